/*
 * Files preview entries into three capped buckets and flattens them in a fixed order, and holds
 * the plain helpers for approval expiry and for unfinished runs. Processed entries and blocked or
 * unchanged entries past their caps are dropped while the search goes on; only a full actionable
 * bucket stops it.
 */
#include <algorithm>
#include <iterator>

#include "engine/preview.hpp"

namespace engine {

namespace {

// A plan with no steps at all also counts as changing nothing, because all_of over an empty range
// is true.
bool changes_nothing(const files::Plan& plan) {
  return std::ranges::all_of(plan.steps, [](const files::PlannedStep& step) { return step.no_op; });
}

}  // namespace

bool PreviewSelection::push(PreviewEntry entry) {
  if (entry.previously_processed) {
    // Processed entries past the 20th are dropped without being counted in omitted.
    if (processed.size() < kMaxProcessed) processed.push_back(std::move(entry));
    return true;
  }
  // A resuming entry with nothing left still has to run, so that its journal is closed.
  if (entry.plan.blocked || (!entry.resuming && changes_nothing(entry.plan))) {
    if (other.size() < kMaxOther) {
      other.push_back(std::move(entry));
    } else {
      ++omitted;
    }
    return true;
  }
  // The 251st actionable entry sets truncated, and so would every later one.
  if (actionable.size() >= kMaxActionable) {
    truncated = true;
    return false;
  }
  actionable.push_back(std::move(entry));
  return true;
}

std::vector<PreviewEntry> PreviewSelection::entries() && {
  std::vector<PreviewEntry> all = std::move(actionable);
  all.reserve(all.size() + other.size() + processed.size());
  std::ranges::move(other, std::back_inserter(all));
  std::ranges::move(processed, std::back_inserter(all));
  other.clear();
  processed.clear();
  return all;
}

bool approval_expired(std::chrono::steady_clock::time_point created, std::chrono::steady_clock::time_point now) {
  if (now < created) return false;
  // duration_cast truncates, so 299.9 seconds counts as 299 and has not expired, while exactly 300
  // seconds has.
  return std::chrono::duration_cast<std::chrono::seconds>(now - created) >= kApprovalLifetime;
}

void expire_approvals(Approvals& table, std::chrono::steady_clock::time_point now) {
  std::erase_if(table, [now](const auto& item) { return approval_expired(item.second.created, now); });
}

std::set<std::string> claimed_fingerprints(const std::vector<store::PendingRun>& runs) {
  std::set<std::string> keys;
  // The set merges keys that several runs hold into one.
  for (const auto& run : runs) keys.insert(run.progress.fingerprints.begin(), run.progress.fingerprints.end());
  return keys;
}

bool pending_run_unchanged(const std::vector<store::PendingRun>& fresh, const store::PendingRun& approved) {
  return std::ranges::any_of(
      fresh, [&](const store::PendingRun& run) { return run.id == approved.id && run.progress == approved.progress; });
}

}  // namespace engine

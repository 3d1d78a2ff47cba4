// Building a preview and storing its approval; discarding one.

#include <algorithm>

#include "engine/admission.hpp"
#include "engine/app_state.hpp"
#include "engine/ops_support.hpp"
#include "engine/preview.hpp"
#include "files/matcher.hpp"
#include "files/scan.hpp"
#include "model/text.hpp"

namespace engine {

namespace {

// An entry that lists a file without planning anything for it.
PreviewEntry unplanned_entry(const files::ScannedFile& file) {
  PreviewEntry entry;
  entry.plan.source = model::lossy_utf8(file.path);
  entry.plan.bytes = file.fingerprint.length;
  entry.plan.fingerprint = file.fingerprint;
  return entry;
}

}  // namespace

model::Result<Preview> AppState::preview(model::Rule rule) {
  auto run = lock(run_lock);
  if (!run) return std::unexpected(run.error());

  auto stored = read_stored_config(*this);
  if (!stored) return std::unexpected(stored.error());
  const model::Config& config = *stored;
  const uint64_t seen_generation = generation.load();

  // The rule is checked as it would be saved: in place of every stored rule of its id.
  model::Config candidate = config;
  std::erase_if(candidate.rules, [&](const model::Rule& r) { return r.id == rule.id; });
  candidate.rules.push_back(rule);
  if (auto valid = candidate.validate(true, off_limits()); !valid) return std::unexpected(valid.error());

  auto folder = config.folder(rule.folder_id);
  if (!folder) return std::unexpected(folder.error());
  auto matcher = files::Matcher::create(rule);
  if (!matcher) return std::unexpected(matcher.error());
  auto revision = model::rule_revision(rule, *folder);
  if (!revision) return std::unexpected(revision.error());

  PreviewSelection selection;
  // Shared by every plan below, so that no two entries are planned onto one destination name.
  files::ReservedSet reserved;

  std::vector<store::PendingRun> pending;
  {
    auto db = lock(store);
    if (!db) return std::unexpected(db.error());
    auto runs = (*db)->pending_runs(rule.id, *revision);
    if (!runs) return std::unexpected(runs.error());
    pending = std::move(*runs);
  }
  const std::set<std::string> claimed = claimed_fingerprints(pending);
  // What the worker's watcher saw answers for the files no lease can be had on.
  auto watcher = watcher_now();
  if (!watcher) return std::unexpected(watcher.error());
  AdmissionContext context{.state = *this,
                           .config = config,
                           .rule = rule,
                           .revision = *revision,
                           .use = Use::Show,
                           .reserved = reserved,
                           .claimed = &claimed,
                           .processed = nullptr,
                           .watcher = watcher->get()};

  for (const store::PendingRun& unfinished : pending) {
    auto admission = admit(context, RunCandidate{unfinished});
    if (!admission) return std::unexpected(admission.error());
    PreviewEntry entry;
    entry.plan = std::move(admission->plan);
    entry.pending = unfinished;
    entry.resuming = true;
    entry.waiting = waiting(admission->verdict);
    if (!selection.push(std::move(entry))) break;
  }

  if (!selection.truncated) {
    auto scanned = files::scan(*folder);
    if (!scanned) return std::unexpected(scanned.error());
    for (const files::ScannedFile& file : *scanned) {
      auto matched = matcher->matches(file.path, file.fingerprint, std::chrono::system_clock::now());
      if (!matched) return std::unexpected(matched.error());
      if (!*matched) continue;
      auto admission = admit(context, FileCandidate{.file = file, .settled = true});
      if (!admission) return std::unexpected(admission.error());
      PreviewEntry entry;
      switch (admission->verdict) {
        case Verdict::Claimed:
          // An unfinished run of this revision holds the file; its resuming entry stands for it.
          continue;
        case Verdict::Gone:
        case Verdict::Changed:
          continue;  // answers to questions a preview does not ask
        case Verdict::Processed:
          entry = unplanned_entry(file);
          entry.previously_processed = true;
          break;
        case Verdict::Settling:
        case Verdict::Written:
        case Verdict::Companion:
          entry.plan = std::move(admission->plan);
          entry.waiting = true;
          break;
        case Verdict::Planned:
          entry.plan = std::move(admission->plan);
          break;
      }
      if (!selection.push(std::move(entry))) break;
    }
  }

  Preview result;
  result.token = model::random_uuid();
  result.rule_name = rule.name;
  result.truncated = selection.truncated;
  result.omitted_entries = selection.omitted;
  result.entries = std::move(selection).entries();

  auto table = lock(previews);
  if (!table) return std::unexpected(table.error());
  expire_approvals(**table, clock->now());
  if ((*table)->size() >= kMaxOpenApprovals) return model::fail("Close older previews before opening another.");
  (*table)->emplace(result.token, Approval{result, std::move(rule), seen_generation, clock->now()});
  return result;
}

model::Status AppState::discard_preview(std::string_view token) {
  auto table = lock(previews);
  if (!table) return std::unexpected(table.error());
  (*table)->erase(std::string(token));
  return {};
}

}  // namespace engine

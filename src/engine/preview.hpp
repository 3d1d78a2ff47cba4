#pragma once
// Previews and their approvals: what a rule would do to the files in its folder right now,
// gathered in bounded buckets, and the stored half that running the preview consumes.
// Plain values; the approvals table lives in engine::AppState behind its own mutex.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/app_state.hpp"
#include "files/plan.hpp"
#include "model/config.hpp"
#include "store/store.hpp"

namespace engine {

// One file or one unfinished run of a preview.
struct PreviewEntry {
  files::Plan plan;
  std::optional<store::PendingRun> pending;  // the run this entry resumes; absent for a fresh plan
  bool previously_processed = false;         // already registered for this rule revision; never run
  bool resuming = false;                     // true exactly when `pending` is present
  // Its file is not settled (engine::waiting): the plan is blocked by why, and running the
  // preview leaves the entry to be taken once the file has settled. Not part of the JSON form.
  bool waiting = false;
};

// What the caller of AppState::preview receives.
struct Preview {
  std::string token;  // random UUID, hyphenated lower case; the key of the approval
  std::string rule_name;
  std::vector<PreviewEntry> entries;  // actionable (resuming first), then blocked or unchanged, then processed
  bool truncated = false;             // more than 250 actionable entries were found
  uint64_t omitted_entries = 0;       // blocked or unchanged entries beyond the first 20
};

// The bounded buckets a preview is gathered in.
struct PreviewSelection {
  static constexpr size_t kMaxActionable = 250;
  static constexpr size_t kMaxOther = 20;
  static constexpr size_t kMaxProcessed = 20;

  std::vector<PreviewEntry> actionable;  // entries that would change files
  std::vector<PreviewEntry> other;       // blocked entries and entries with nothing to change
  std::vector<PreviewEntry> processed;   // previously processed entries
  uint64_t omitted = 0;                  // entries refused by `other`
  bool truncated = false;                // set once an actionable entry was refused

  // Files the entry in its bucket. Returns false only when the entry was refused because the
  // actionable bucket is full, which tells the caller to stop looking for more.
  bool push(PreviewEntry entry);
  // The entries: actionable, then other, then processed, each in the order pushed.
  std::vector<PreviewEntry> entries() &&;
};

// The stored half of a preview, kept in memory only.
struct Approval {
  Preview preview;                                // a complete copy of what the caller received
  model::Rule rule;                               // the rule exactly as previewed (possibly unsaved)
  uint64_t generation = 0;                        // the configuration generation read when the preview began
  std::chrono::steady_clock::time_point created;  // when the approval was inserted
};

// How long an approval stays good, and how many may be open at once.
inline constexpr std::chrono::seconds kApprovalLifetime{300};
inline constexpr size_t kMaxOpenApprovals = 8;

// True once `created` lies 300 whole seconds or more before `now`; a clock that reads earlier
// than `created` never expires it.
bool approval_expired(std::chrono::steady_clock::time_point created, std::chrono::steady_clock::time_point now);

// Removes every approval of the table that has expired at `now`. AppState::previews's table is
// reached only through its lock.
void expire_approvals(Approvals& table, std::chrono::steady_clock::time_point now);

// The fingerprint keys that the given unfinished runs hold.
std::set<std::string> claimed_fingerprints(const std::vector<store::PendingRun>& runs);

// True when some run in `fresh` has the approved run's id and an equal journal; the retry
// flag is not compared.
bool pending_run_unchanged(const std::vector<store::PendingRun>& fresh, const store::PendingRun& approved);

}  // namespace engine

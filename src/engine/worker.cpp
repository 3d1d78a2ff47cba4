#include "engine/worker.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "engine/admission.hpp"
#include "engine/preview.hpp"
#include "files/execute.hpp"
#include "files/journal.hpp"
#include "files/recovery.hpp"
#include "files/ops.hpp"
#include "files/plan.hpp"
#include "model/paths.hpp"
#include "model/time.hpp"

namespace engine {
namespace {

// The error of a failed result or lock, moved out.
template <class Failed>
std::unexpected<model::Error> failed(Failed& result) {
  return std::unexpected(std::move(result.error()));
}

// Stands in for a native watcher that could not be made: every watch fails with the reason, so
// every folder is served by rescans and the reason shows among the issues.
class UnavailableWatcher final : public platform::Watcher {
 public:
  explicit UnavailableWatcher(model::Error reason) : reason_(std::move(reason)) {}
  model::Status watch(const std::string&, bool) override { return std::unexpected(reason_); }
  model::Status unwatch(const std::string&) override { return model::fail("The directory is not watched."); }
  std::size_t directory_count() const override { return 0; }

 private:
  model::Error reason_;
};

bool has_settled(Clock::time_point since, Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - since) >= kSettleTime;
}

// True when `path` is `root` or lies beneath it.
bool at_or_below(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

}  // namespace

void handle_watch_event(const model::Result<platform::WatchEvent>& delivery, WatchWarnings& warnings, LostWatches& lost,
                        SharedNews& news, const WakeSender& wake) {
  if (delivery && delivery->root_lost) {
    // Bounded by the number of watched roots: a root is reported once, and only watched again
    // after the pass has taken the list.
    if (auto list = lock(lost); list && std::ranges::find(**list, delivery->path) == (*list)->end()) {
      (*list)->push_back(delivery->path);
    }
  }
  if (auto known = lock(news)) {
    // Bounded by the entries of the watched folders: a path named again is kept once.
    if (!delivery || delivery->root_lost) {
      (*known)->rescan = true;
    } else {
      (*known)->paths.insert(delivery->path);
    }
  }
  if (!delivery) {
    const std::string text = delivery.error().chain();
    std::fprintf(stderr, "Quorrel watcher: %s\n", text.c_str());
    if (auto list = lock(warnings); list && (*list)->size() < kMaxWatchWarnings) {
      (*list)->push_back("Filesystem watcher: " + text);
    }
  }
  // A full channel already holds a wake-up; a missing receiver means the worker is gone.
  (void)wake.try_send();
}

std::vector<std::string> stale_watches(const std::map<std::string, bool>& watched,
                                       const std::map<std::string, bool>& desired) {
  std::vector<std::string> stale;
  for (const auto& [path, recursive] : watched) {
    auto it = desired.find(path);
    if (it == desired.end() || it->second != recursive) stale.push_back(path);
  }
  return stale;
}

model::Result<std::vector<FolderRule>> folder_rules(const model::Config& config, const model::Folder& folder) {
  std::vector<FolderRule> rules;
  for (const auto& rule : config.rules) {
    if (!rule.enabled || rule.folder_id != folder.id) continue;
    auto matcher = files::Matcher::create(rule);
    if (!matcher) return failed(matcher);
    auto revision = model::rule_revision(rule, folder);
    if (!revision) return failed(revision);
    rules.push_back(FolderRule{.rule = &rule,
                               .matcher = std::move(*matcher),
                               .revision = std::move(*revision),
                               .processed = {},
                               .pending = {},
                               .claimed = {}});
  }
  return rules;
}

bool fingerprint_unchanged(const model::Result<files::Fingerprint>& fresh, const files::Fingerprint& scanned) {
  return fresh && *fresh == scanned;
}

Worker::Worker(std::shared_ptr<AppState> state, WakeReceiver receiver)
    : state_(std::move(state)),
      receiver_(std::move(receiver)),
      warnings_(std::make_shared<WatchWarnings>()),
      lost_(std::make_shared<LostWatches>()),
      news_(std::make_shared<SharedNews>()),
      last_reconcile_(state_->clock->now() - kReconcileInterval),
      last_start_(last_reconcile_),
      last_generation_(std::numeric_limits<uint64_t>::max()) {
  auto made = state_->watcher_factory([warnings = warnings_, lost = lost_, news = news_,
                                       wake = state_->wake](const model::Result<platform::WatchEvent>& delivery) {
    handle_watch_event(delivery, *warnings, *lost, *news, wake);
  });
  if (made) {
    watcher_ = std::move(*made);
  } else {
    watcher_ = std::make_unique<UnavailableWatcher>(std::move(made.error()));
  }
  if (auto lent = lock(state_->live_watcher)) **lent = watcher_;
}

Worker::~Worker() = default;

Clock::duration Worker::wait_time(Clock::time_point now) const {
  Clock::time_point next = now + kWakeWait;
  auto by = [&](Clock::time_point moment) { next = std::min(next, std::max(moment, now)); };
  by(last_reconcile_ + kReconcileInterval);
  if (force_) by(last_reconcile_ + kMinimumPassGap);
  const Clock::time_point look_allowed = last_start_ + kMinimumLookGap;
  if (!named_.empty() || !recheck_.empty()) by(look_allowed);
  for (const auto& [path, moment] : due_) by(std::max(moment, look_allowed));
  return next - now;
}

model::Result<Worker::Tick> Worker::tick() {
  const Clock& clock = *state_->clock;
  auto stopping_or = [&](Tick tick) { return state_->shutting_down.load() ? Tick::Stop : tick; };

  switch (clock.wait(receiver_, wait_time(clock.now()))) {
    case ReceiveResult::Message:
      // A command's wake-up asks for a full pass; an event's says what it named.
      if (state_->rescan_wanted.exchange(false)) force_ = true;
      break;
    case ReceiveResult::Disconnected:
      return Tick::Stop;
    case ReceiveResult::Timeout:
      break;
  }
  // Shutdown's own wake-up would otherwise start a pass, which may wait for the store behind a
  // command's long work, and the exit with it.
  if (state_->shutting_down.load()) return Tick::Stop;
  {
    auto known = lock(*news_);
    if (!known) return failed(known);
    if (std::exchange((*known)->rescan, false)) force_ = true;
    named_.merge((*known)->paths);
    (*known)->paths.clear();
  }
  const uint64_t generation = state_->generation.load();
  if (generation != last_generation_) {
    // After any configuration change every file must settle again.
    observations_.clear();
    due_.clear();
    held_.clear();
    force_ = true;
  }
  const auto now = clock.now();
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last_reconcile_) >= kReconcileInterval) force_ = true;
  for (const auto& path : named_) {
    // What only a rescan can tell: a change to a watched folder itself or to one whose last scan
    // failed, or to what an unfinished run waits for (runs are resumed by full passes).
    if (waiting_runs_.contains(path)) force_ = true;
    for (const auto& view : views_) {
      if (path == view.root || (!view.scanned && at_or_below(path, view.root))) force_ = true;
    }
  }
  if (force_) {
    if (now - last_reconcile_ < kMinimumPassGap) return stopping_or(Tick::Postponed);  // carried by force_
    force_ = false;
    bool aborted = false;
    if (auto done = pass(generation, aborted); !done) return std::unexpected(std::move(done.error()));
    if (aborted) force_ = true;
    return stopping_or(Tick::Pass);
  }
  // Paused, or no folder with enabled rules: nothing is examined until a full pass.
  if (views_.empty()) named_.clear();
  const bool due = std::ranges::any_of(due_, [&](const auto& entry) { return entry.second <= now; });
  if (named_.empty() && recheck_.empty() && !due) return stopping_or(Tick::Idle);
  if (now - last_start_ < kMinimumLookGap) return stopping_or(Tick::Postponed);
  bool aborted = false;
  if (auto done = look(aborted); !done) return std::unexpected(std::move(done.error()));
  if (aborted) force_ = true;
  return stopping_or(Tick::Look);
}

model::Status Worker::pass(uint64_t tick_generation, bool& aborted) {
  state_->passes.fetch_add(1);
  last_start_ = state_->clock->now();
  model::Config config;
  uint64_t read_generation = 0;
  {
    auto db = lock(state_->store);
    if (!db) return failed(db);
    auto stored = (*db)->config();
    if (!stored) return failed(stored);
    config = std::move(*stored);
    read_generation = state_->generation.load();
  }
  last_generation_ = tick_generation;
  if (read_generation != tick_generation) {
    observations_.clear();
    due_.clear();
    held_.clear();
    last_generation_ = read_generation;
  }

  std::vector<std::string> issues;
  {
    auto list = lock(*warnings_);
    if (!list) return failed(list);
    issues = std::exchange(**list, {});
  }
  {
    auto list = lock(*lost_);
    if (!list) return failed(list);
    // The watcher has let these go already; reconciling watches the directory now at the path.
    for (const auto& path : std::exchange(**list, {})) watched_.erase(path);
  }

  reconcile(config, issues);
  last_reconcile_ = state_->clock->now();

  // Everything is looked at afresh; what events named until now is seen by this scan.
  named_.clear();
  recheck_.clear();
  waiting_runs_.clear();
  views_.clear();
  config_ = std::make_unique<model::Config>(std::move(config));
  std::set<std::string> seen;
  if (!config_->paused && !config_->folders.empty()) {
    if (auto done = process_folders(*config_, issues, seen, aborted); !done) return done;
  }
  // Only files seen in this pass keep their settling history. Both are in key order, so one walk
  // along `seen` answers for every observation.
  auto kept = seen.begin();
  std::erase_if(observations_, [&](const auto& entry) {
    while (kept != seen.end() && *kept < entry.first) ++kept;
    return kept == seen.end() || *kept != entry.first;
  });
  std::erase_if(due_, [&](const auto& entry) { return !observations_.contains(entry.first); });
  std::erase_if(held_, [&](const auto& entry) { return !observations_.contains(entry.first); });
  standing_issues_ = issues;
  return publish(*config_, std::move(issues), true);
}

model::Status Worker::look(bool& aborted) {
  state_->looks.fetch_add(1);
  const auto now = state_->clock->now();
  last_start_ = now;
  const std::set<std::string> named = std::exchange(named_, {});
  std::set<std::string> targets = named;
  targets.insert(recheck_.begin(), recheck_.end());
  recheck_.clear();
  for (const auto& [path, moment] : due_) {
    if (moment <= now) targets.insert(path);
  }
  for (const auto& [path, hold] : held_) {
    if (named.contains(hold)) targets.insert(path);
  }

  std::vector<std::string> issues = standing_issues_;
  std::optional<PassPlaces> places;  // resolved when a file first needs them
  for (auto& view : views_) {
    if (!view.scanned) continue;
    std::vector<std::string> paths;
    for (const auto& path : targets) {
      if (path != view.root && at_or_below(path, view.root)) paths.push_back(path);
    }
    if (paths.empty()) continue;
    std::sort(paths.begin(), paths.end(), files::path_less);
    // Runs may have started or ended since the pass read them: a file a run holds is never taken
    // anew, so they are read again.
    for (auto& folder_rule : view.rules) {
      auto db = lock(state_->store);
      if (!db) return failed(db);
      auto runs = (*db)->pending_runs(folder_rule.rule->id, folder_rule.revision);
      if (!runs) return failed(runs);
      folder_rule.pending = std::move(*runs);
      folder_rule.claimed = claimed_fingerprints(folder_rule.pending);
    }
    for (const auto& path : paths) {
      if (state_->shutting_down.load() || state_->generation.load() != last_generation_) {
        aborted = true;
        break;
      }
      auto entry = files::scan_entry(*view.folder, view.root, path);
      if (!entry || entry->kind == files::ScannedEntry::Kind::Directory) {
        // A folder's files, or an error the scan reports as the folder's issue: a full pass tells.
        force_ = true;
        continue;
      }
      if (entry->kind == files::ScannedEntry::Kind::Absent) {
        forget(path);
        continue;
      }
      if (!observations_.contains(path)) {
        // The scan's limit stays the folder's: a file beyond it waits for the pass that says so.
        if (view.files >= files::kMaxScannedFiles) {
          force_ = true;
          continue;
        }
        ++view.files;
      }
      auto hint = observations_.end();
      if (auto done = observe(*config_, view.rules, entry->file, hint, places, issues, aborted); !done) return done;
      if (aborted) break;
    }
    if (aborted) break;
  }
  // A file looked at when due either settled or is due again later; one no folder took any more
  // waits for the next full pass rather than bringing a look every time.
  if (!aborted) std::erase_if(due_, [&](const auto& entry) { return entry.second <= now; });
  return publish(*config_, std::move(issues), false);
}

void Worker::forget(const std::string& path) {
  observations_.erase(path);
  due_.erase(path);
  held_.erase(path);
}

void Worker::reconcile(const model::Config& config, std::vector<std::string>& issues) {
  std::map<std::string, bool> desired;
  for (const auto& folder : config.folders) {
    auto dir = model::directory(folder.path, true);
    if (dir) {
      desired.insert_or_assign(std::move(*dir), folder.recursive);
    } else {
      issues.push_back(folder.name + ": " + dir.error().chain());
    }
  }
  for (const auto& path : stale_watches(watched_, desired)) {
    if (auto detached = watcher_->unwatch(path); !detached) {
      issues.push_back("Could not detach watcher for " + path + ": " + detached.error().chain());
    }
    watched_.erase(path);
  }
  for (const auto& [dir, recursive] : desired) {
    if (watched_.contains(dir)) continue;
    if (auto watching = watcher_->watch(dir, recursive); watching) {
      watched_.emplace(dir, recursive);
    } else {
      issues.push_back(dir + ": native watching unavailable (" + watching.error().chain() +
                       "); using 60-second reconciliation.");
    }
  }
}

model::Status Worker::process_folders(const model::Config& config, std::vector<std::string>& issues,
                                      std::set<std::string>& seen, bool& aborted) {
  // Resolved once for the whole pass; the next pass resolves them afresh.
  std::optional<PassPlaces> places(
      PassPlaces{.off_limits = state_->off_limits(), .directories = {}, .watcher = watcher_.get()});
  for (const auto& folder : config.folders) {
    auto rules = folder_rules(config, folder);
    if (!rules) return failed(rules);
    if (rules->empty()) continue;
    // A configuration saved before these places were kept out is never acted on there.
    if (auto clear = model::locate_folder(folder, places->off_limits); !clear) {
      issues.push_back(folder.name + ": " + clear.error().chain());
      continue;
    }
    for (auto& folder_rule : *rules) {
      auto db = lock(state_->store);
      if (!db) return failed(db);
      auto keys = (*db)->processed_keys(folder_rule.rule->id, folder_rule.revision);
      if (!keys) return failed(keys);
      folder_rule.processed = std::move(*keys);
      auto runs = (*db)->pending_runs(folder_rule.rule->id, folder_rule.revision);
      if (!runs) return failed(runs);
      folder_rule.pending = std::move(*runs);
      folder_rule.claimed = claimed_fingerprints(folder_rule.pending);
    }
    for (const auto& folder_rule : *rules) {
      if (auto done = resume_retries(config, folder_rule, *places, aborted); !done || aborted) return done;
    }
    // Looks until the next pass see this folder as its scan did; a folder whose scan failed is
    // left to full passes.
    auto root = model::directory(folder.path, true);
    FolderView& view = views_.emplace_back(FolderView{.folder = &folder,
                                                      .root = root ? std::move(*root) : folder.path,
                                                      .rules = std::move(*rules),
                                                      .files = 0,
                                                      .scanned = false});
    auto scanned = files::scan(folder);
    if (!scanned) {
      issues.push_back(folder.name + ": " + scanned.error().chain());
      continue;
    }
    view.scanned = true;
    view.files = scanned->size();
    // Within one directory the scan's order is the key order of `seen` and of the observations, so
    // each file comes after the last one seen and its observation, if any, is the one after the
    // previous file's: with these hints each step is a comparison or two instead of a search (a
    // wrong hint costs only the search).
    auto next_observation = observations_.begin();
    for (const auto& file : *scanned) {
      if (state_->shutting_down.load() || state_->generation.load() != last_generation_) {
        aborted = true;
        return {};
      }
      seen.insert(seen.end(), file.path);
      if (auto done = observe(config, view.rules, file, next_observation, places, issues, aborted); !done || aborted) {
        return done;
      }
    }
  }
  return {};
}

model::Status Worker::observe(const model::Config& config, const std::vector<FolderRule>& rules,
                              const files::ScannedFile& file, std::map<std::string, Observation>::iterator& hint,
                              std::optional<PassPlaces>& places, std::vector<std::string>& issues, bool& aborted) {
  const auto now = state_->clock->now();
  const std::size_t known = observations_.size();
  auto it = observations_.try_emplace(hint, file.path, file.fingerprint, now);
  const bool inserted = observations_.size() != known;
  if (!inserted && it->second.fingerprint != file.fingerprint) it->second = Observation{file.fingerprint, now};
  // Nothing below erases an observation but this file's, so the one after it stays valid.
  hint = std::next(it);
  if (auto held = held_.find(file.path); held != held_.end()) {
    // Its writer or companion may have gone at any moment since it was last seen: settling starts
    // again now, and once it is up the hold is asked again.
    held_.erase(held);
    it->second.since = now;
    due_.insert_or_assign(file.path, now + kSettleTime);
    return {};
  }
  due_.erase(file.path);
  return examine(config, rules, file, has_settled(it->second.since, now), places, issues, aborted);
}

// A run killed during its action may have left names of its own among the user's files, each named
// in its journal before it was made, and a step the journal marks as under way. Recovery finishes
// each name on disk (its directory synced) before the journal forgets it, and records what the disk
// proves of the step; what it cannot tell stays for the user or a retry.
//
// What recovery found is told as what it is, never as a failure of its own. A run that it leaves
// with nothing more to do ended well: its result is recorded as the run records it ("success",
// the run's own message with the findings after it, its destinations, its journal removed). A run
// with steps left waits for a retry, as every interrupted run does; the findings are told then
// ("skipped": nothing failed, the run did not go on), or as "error" while the step is still the
// user's to inspect.
model::Result<Worker::Leftovers> Worker::finish_leftovers(const model::Rule& rule, const std::string& revision,
                                                          const store::PendingRun& run) {
  auto held = lock(state_->run_lock);
  if (!held) return failed(held);
  std::optional<store::PendingRun> current;
  {
    auto db = lock(state_->store);
    if (!db) return failed(db);
    // Another run of it may have gone on while the run lock was not held.
    auto fresh = (*db)->pending_runs(rule.id, revision);
    if (!fresh) return failed(fresh);
    auto found = std::ranges::find_if(*fresh, [&](const store::PendingRun& candidate) {
      return candidate.id == run.id && candidate.progress == run.progress;
    });
    if (found == fresh->end()) return Leftovers{.run = std::nullopt, .elsewhere = true};
    current = std::move(*found);
  }
  files::RunProgress progress = current->progress;
  const files::Recovered recovered = files::recover(progress);
  if (recovered.failure) {
    // Kept in the journal for the next pass; the user sees the run as interrupted meanwhile.
    const std::string text = recovered.failure->chain();
    std::fprintf(stderr, "Quorrel recovery: cannot finish the run on %s: %s\n", progress.source.c_str(), text.c_str());
  }
  if (progress == current->progress) return Leftovers{.run = std::move(current)};
  auto db = lock(state_->store);
  if (!db) return failed(db);
  if (recovered.reports.empty()) {
    if (auto kept = (*db)->checkpoint(run.id, rule.id, revision, progress, store::Durability::Synced,
                                      store::RetryRequest::Keep);
        !kept) {
      return std::unexpected(kept.error());
    }
    current->progress = std::move(progress);
    return Leftovers{.run = std::move(current)};
  }
  std::string findings;
  for (const std::string& report : recovered.reports) findings += (findings.empty() ? "" : " ") + report;
  const bool ended = files::remaining_actions(progress) == 0 && !progress.uncertain;
  store::Activity activity{.id = 0,
                           .timestamp = model::now_rfc3339(),
                           .rule_name = rule.name,
                           .source = progress.original_source,
                           .outcome = files::Outcome::Skipped,
                           .message = std::move(findings),
                           .destinations = {}};
  if (ended) {
    activity.outcome = files::Outcome::Success;
    activity.message = files::success_message(progress.completed) + " " + activity.message;
    activity.destinations = progress.destinations;
    // The run answers for every file version it held, as when it ends at a retry.
    std::vector<std::string> keys = progress.fingerprints;
    for (const std::string& key : current->progress.fingerprints) {
      if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
    }
    auto recorded = (*db)->record_result(rule.id, revision, keys, activity, run.id);
    state_->changes.fetch_add(1);
    if (!recorded) return std::unexpected(recorded.error());
    return Leftovers{.run = std::nullopt};
  }
  if (progress.uncertain) activity.outcome = files::Outcome::Error;
  if (progress.destinations.size() > current->progress.destinations.size())
    activity.destinations.push_back(progress.destinations.back());
  const store::JournalSave journal{.run_id = run.id, .progress = progress, .retry = store::RetryRequest::Keep};
  auto recorded = (*db)->record_result(rule.id, revision, {}, activity, std::nullopt, &journal);
  state_->changes.fetch_add(1);
  if (!recorded) return std::unexpected(recorded.error());
  current->progress = std::move(progress);
  return Leftovers{.run = std::move(current)};
}

model::Status Worker::resume_retries(const model::Config& config, const FolderRule& folder_rule, PassPlaces& places,
                                     bool& aborted) {
  const model::Rule& rule = *folder_rule.rule;
  for (const auto& listed : folder_rule.pending) {
    const store::PendingRun* candidate = &listed;
    std::optional<store::PendingRun> finished;
    if (!listed.progress.temporary.empty() || listed.progress.owned || listed.progress.uncertain) {
      auto left = finish_leftovers(rule, folder_rule.revision, listed);
      if (!left) return failed(left);
      // The run went on elsewhere meanwhile; its saved journal is looked at on the next pass.
      if (left->elsewhere) force_ = true;
      if (!left->run) continue;
      finished = std::move(left->run);
      candidate = &*finished;
    }
    const store::PendingRun& run = *candidate;
    if (!run.retry_requested) continue;
    auto held = lock(state_->run_lock);
    if (!held) return failed(held);
    if (state_->shutting_down.load() || state_->generation.load() != last_generation_) {
      aborted = true;
      return {};
    }
    files::ReservedSet reserved;
    AdmissionContext context{.state = *state_,
                             .config = config,
                             .rule = rule,
                             .revision = folder_rule.revision,
                             .use = Use::Act,
                             .reserved = reserved,
                             .claimed = nullptr,
                             .processed = nullptr,
                             .watcher = watcher_.get(),
                             .directories = &places.directories};
    auto admission = admit(context, RunCandidate{run});
    if (!admission) return failed(admission);
    if (waiting(admission->verdict)) {
      // The retry stays asked for; the pass after an event that names its file or the companion
      // beside it, or the next reconciliation, resumes the run once its file has settled.
      waiting_runs_.insert(run.progress.source);
      if (!admission->companion.empty()) waiting_runs_.insert(admission->companion);
      continue;
    }
    if (admission->verdict != Verdict::Planned) continue;
    auto outcome = state_->run_plan(rule, folder_rule.revision, admission->plan, &run, &places);
    if (!outcome) return failed(outcome);
  }
  return {};
}

model::Status Worker::examine(const model::Config& config, const std::vector<FolderRule>& rules,
                              const files::ScannedFile& file, bool settled, std::optional<PassPlaces>& places,
                              std::vector<std::string>& issues, bool& aborted) {
  const FolderRule* chosen = nullptr;
  for (const auto& candidate : rules) {
    auto matches = candidate.matcher.matches(file.path, file.fingerprint, std::chrono::system_clock::now());
    if (!matches) return failed(matches);
    if (*matches) {
      chosen = &candidate;
      break;
    }
  }
  if (chosen == nullptr) return {};
  const model::Rule& rule = *chosen->rule;

  auto held = lock(state_->run_lock);
  if (!held) return failed(held);
  // Every configuration write holds the run lock and raises the generation, so an unchanged
  // generation here means the pass's configuration is still the stored one.
  if (state_->generation.load() != last_generation_) {
    aborted = true;
    return {};
  }
  // A file that may be planned needs the places resolved; one still settling does not.
  if (settled && !places) {
    places.emplace(PassPlaces{.off_limits = state_->off_limits(), .directories = {}, .watcher = watcher_.get()});
  }
  // Each plan of the worker is run at once, so it needs no destination promised to another.
  files::ReservedSet reserved;
  AdmissionContext context{.state = *state_,
                           .config = config,
                           .rule = rule,
                           .revision = chosen->revision,
                           .use = Use::Act,
                           .reserved = reserved,
                           .claimed = &chosen->claimed,
                           .processed = &chosen->processed,
                           .watcher = watcher_.get(),
                           .directories = places ? &places->directories : nullptr};
  auto admission = admit(context, FileCandidate{.file = file, .settled = settled});
  if (!admission) return failed(admission);
  switch (admission->verdict) {
    case Verdict::Claimed:
    case Verdict::Processed:
    case Verdict::Gone:
      return {};  // the observation stays
    case Verdict::Settling:
      // Looked at again when its settling time can be up, unless an event names it first.
      if (auto it = observations_.find(file.path); it != observations_.end()) {
        due_.insert_or_assign(file.path, it->second.since + kSettleTime);
      }
      return {};
    case Verdict::Written:
    case Verdict::Companion:
      // Not settled: settling starts again from now, so the file must be left alone for the whole
      // settling time once its writer or companion is gone. Nothing is looked at again until an
      // event names the file or its companion (a close, a write, a removal, a rename), or the
      // next full pass comes.
      if (auto it = observations_.find(file.path); it != observations_.end()) it->second.since = state_->clock->now();
      held_.insert_or_assign(file.path, admission->companion.empty() ? file.path : admission->companion);
      return {};
    case Verdict::Changed:
      if (!admission->reason.empty()) {
        issues.push_back(file.path + ": " + admission->reason);
      } else {
        recheck_.insert(file.path);
      }
      observations_.erase(file.path);
      return {};
    case Verdict::Planned:
      break;
  }
  {
    auto status = lock(state_->status);
    if (!status) return failed(status);
    (*status)->state = EngineState::Working;
  }
  state_->changes.fetch_add(1);
  auto outcome = state_->run_plan(rule, chosen->revision, admission->plan, nullptr, &*places);
  if (!outcome) return failed(outcome);
  return {};
}

model::Status Worker::publish(const model::Config& config, std::vector<std::string> issues, bool reconciled) {
  std::sort(issues.begin(), issues.end());
  issues.erase(std::unique(issues.begin(), issues.end()), issues.end());
  EngineState word = EngineState::Idle;
  if (config.paused) {
    word = EngineState::Paused;
  } else if (std::any_of(config.rules.begin(), config.rules.end(), [](const model::Rule& r) { return r.enabled; })) {
    word = EngineState::Watching;
  }
  auto status = lock(state_->status);
  if (!status) return failed(status);
  // The last scan is the last reconciliation's time: a look rescans nothing.
  EngineStatus next{.state = word,
                    .last_scan = reconciled ? std::optional(model::now_rfc3339()) : (*status)->last_scan,
                    .issues = std::move(issues),
                    .native_watches = watched_.size()};
  // A look that changed nothing leaves the snapshot as it was.
  if (!reconciled && next == **status) return {};
  **status = std::move(next);
  status.release();
  state_->changes.fetch_add(1);
  return {};
}

model::Status run_worker(std::shared_ptr<AppState> state, WakeReceiver receiver) {
  Worker worker(state, std::move(receiver));
  if (state->shutting_down.load()) return {};
  for (;;) {
    auto tick = worker.tick();
    if (!tick) return std::unexpected(std::move(tick.error()));
    if (*tick == Worker::Tick::Stop) return {};
  }
}

}  // namespace engine

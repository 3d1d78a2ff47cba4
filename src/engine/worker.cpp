#include "engine/worker.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "engine/admission.hpp"
#include "engine/preview.hpp"
#include "files/journal.hpp"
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

}  // namespace

void handle_watch_event(const model::Result<platform::WatchEvent>& delivery, WatchWarnings& warnings, LostWatches& lost,
                        const WakeSender& wake) {
  if (delivery && delivery->root_lost) {
    // Bounded by the number of watched roots: a root is reported once, and only watched again
    // after the pass has taken the list.
    if (auto list = lock(lost); list && std::ranges::find(**list, delivery->path) == (*list)->end()) {
      (*list)->push_back(delivery->path);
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
      last_reconcile_(state_->clock->now() - kReconcileInterval),
      last_generation_(std::numeric_limits<uint64_t>::max()) {
  auto made = state_->watcher_factory(
      [warnings = warnings_, lost = lost_, wake = state_->wake](const model::Result<platform::WatchEvent>& delivery) {
        handle_watch_event(delivery, *warnings, *lost, wake);
      });
  if (made) {
    watcher_ = std::move(*made);
  } else {
    watcher_ = std::make_unique<UnavailableWatcher>(std::move(made.error()));
  }
}

Worker::~Worker() = default;

model::Result<Worker::Tick> Worker::tick() {
  const Clock& clock = *state_->clock;
  auto stopping_or = [&](Tick tick) { return state_->shutting_down.load() ? Tick::Stop : tick; };

  bool dirty = false;
  switch (clock.wait(receiver_, kWakeWait)) {
    case ReceiveResult::Message:
      dirty = true;
      break;
    case ReceiveResult::Disconnected:
      return Tick::Stop;
    case ReceiveResult::Timeout:
      dirty = force_;
      break;
  }
  // Shutdown's own wake-up would otherwise start a pass, which may wait for the store behind a
  // command's long work, and the exit with it.
  if (state_->shutting_down.load()) return Tick::Stop;
  const uint64_t generation = state_->generation.load();
  if (generation != last_generation_) {
    // After any configuration change every file must settle again.
    observations_.clear();
    dirty = true;
  }
  const auto now = clock.now();
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last_reconcile_) >= kReconcileInterval) dirty = true;
  if (!dirty && !revisit_) {
    force_ = false;
    return stopping_or(Tick::Idle);
  }
  if (now - last_reconcile_ < kMinimumPassGap) {
    force_ = dirty;  // postponed, not dropped
    return stopping_or(Tick::Postponed);
  }
  bool aborted = false;
  if (auto done = pass(generation, aborted); !done) return std::unexpected(std::move(done.error()));
  force_ = aborted;
  return stopping_or(Tick::Pass);
}

model::Status Worker::pass(uint64_t tick_generation, bool& aborted) {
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

  std::set<std::string> seen;
  revisit_ = false;
  if (!config.paused && !config.folders.empty()) {
    if (auto done = process_folders(config, issues, seen, aborted); !done) return done;
  }
  // Only files seen in this pass keep their settling history. Both are in key order, so one walk
  // along `seen` answers for every observation.
  auto kept = seen.begin();
  std::erase_if(observations_, [&](const auto& entry) {
    while (kept != seen.end() && *kept < entry.first) ++kept;
    return kept == seen.end() || *kept != entry.first;
  });
  return publish(config, std::move(issues));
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
  PassPlaces places{.off_limits = state_->off_limits(), .directories = {}};
  for (const auto& folder : config.folders) {
    auto rules = folder_rules(config, folder);
    if (!rules) return failed(rules);
    if (rules->empty()) continue;
    // A configuration saved before these places were kept out is never acted on there.
    if (auto clear = model::locate_folder(folder, places.off_limits); !clear) {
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
      if (auto done = resume_retries(config, folder_rule, places, aborted); !done || aborted) return done;
    }
    auto scanned = files::scan(folder);
    if (!scanned) {
      issues.push_back(folder.name + ": " + scanned.error().chain());
      continue;
    }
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
      const auto now = state_->clock->now();
      const std::size_t known = observations_.size();
      auto it = observations_.try_emplace(next_observation, file.path, file.fingerprint, now);
      const bool inserted = observations_.size() != known;
      if (!inserted && it->second.fingerprint != file.fingerprint) it->second = Observation{file.fingerprint, now};
      // examine erases no observation but this file's, so the next one stays valid.
      next_observation = std::next(it);
      if (auto done = examine(config, *rules, file, has_settled(it->second.since, now), places, issues, aborted);
          !done || aborted) {
        return done;
      }
    }
  }
  return {};
}

// A run killed during its action may have left names of its own among the user's files, each named
// in its journal before it was made. Each is finished on disk (its directory synced) before the
// journal forgets it; the run itself stays as it was, for the user or a retry.
model::Status Worker::finish_leftovers(const model::Rule& rule, const std::string& revision,
                                       const store::PendingRun& run) {
  auto held = lock(state_->run_lock);
  if (!held) return failed(held);
  auto db = lock(state_->store);
  if (!db) return failed(db);
  // Another run of it may have gone on while the run lock was not held.
  auto fresh = (*db)->pending_runs(rule.id, revision);
  if (!fresh) return failed(fresh);
  auto current = std::ranges::find_if(*fresh, [&](const store::PendingRun& candidate) {
    return candidate.id == run.id && candidate.progress == run.progress;
  });
  if (current == fresh->end()) return {};
  files::RunProgress progress = current->progress;
  if (!progress.temporary.empty()) {
    if (auto removed = files::remove_leftover_temporary(progress); !removed) return removed;
  }
  std::optional<std::string> report;
  if (progress.owned) {
    auto finished = files::finish_owned(progress);
    if (finished) {
      report = std::move(*finished);
    } else {
      // Kept in the journal for the next pass; the user sees the run as interrupted meanwhile.
      const std::string text = finished.error().chain();
      std::fprintf(stderr, "Quorrel recovery: cannot finish %s: %s\n", progress.owned->path.c_str(), text.c_str());
    }
  }
  if (progress == current->progress) return {};
  if (auto saved = (*db)->checkpoint(run.id, rule.id, revision, progress); !saved) return saved;
  if (!report) return {};
  const store::Activity activity{.id = 0,
                                 .timestamp = model::now_rfc3339(),
                                 .rule_name = rule.name,
                                 .source = progress.original_source,
                                 .outcome = files::Outcome::Error,
                                 .message = std::move(*report),
                                 .destinations = {}};
  return (*db)->record_result(rule.id, revision, {}, activity, std::nullopt);
}

model::Status Worker::resume_retries(const model::Config& config, const FolderRule& folder_rule, PassPlaces& places,
                                     bool& aborted) {
  const model::Rule& rule = *folder_rule.rule;
  for (const auto& run : folder_rule.pending) {
    if (!run.progress.temporary.empty() || run.progress.owned) {
      if (auto finished = finish_leftovers(rule, folder_rule.revision, run); !finished) return finished;
      // What is left of the run is looked at on the next pass, from its saved journal.
      revisit_ = true;
      continue;
    }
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
      // The retry stays asked for; a later pass resumes the run once its file has settled.
      revisit_ = true;
      continue;
    }
    if (admission->verdict != Verdict::Planned) continue;
    auto outcome = state_->run_plan(rule, folder_rule.revision, admission->plan, &run, &places);
    if (!outcome) return failed(outcome);
  }
  return {};
}

model::Status Worker::examine(const model::Config& config, const std::vector<FolderRule>& rules,
                              const files::ScannedFile& file, bool settled, PassPlaces& places,
                              std::vector<std::string>& issues,
                              bool& aborted) {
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
                           .directories = &places.directories};
  auto admission = admit(context, FileCandidate{.file = file, .settled = settled});
  if (!admission) return failed(admission);
  switch (admission->verdict) {
    case Verdict::Claimed:
    case Verdict::Processed:
    case Verdict::Gone:
      return {};  // the observation stays
    case Verdict::Settling:
      revisit_ = true;
      return {};
    case Verdict::Written:
    case Verdict::Companion:
      // Not settled: settling starts again from now, so the file must be left alone for the whole
      // settling time once its writer or companion is gone.
      if (auto it = observations_.find(file.path); it != observations_.end()) it->second.since = state_->clock->now();
      revisit_ = true;
      return {};
    case Verdict::Changed:
      if (!admission->reason.empty()) {
        issues.push_back(file.path + ": " + admission->reason);
      } else {
        revisit_ = true;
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
  auto outcome = state_->run_plan(rule, chosen->revision, admission->plan, nullptr, &places);
  if (!outcome) return failed(outcome);
  return {};
}

model::Status Worker::publish(const model::Config& config, std::vector<std::string> issues) {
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
  **status = EngineStatus{
      .state = word, .last_scan = model::now_rfc3339(), .issues = std::move(issues), .native_watches = watched_.size()};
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

#pragma once
// The background worker: the loop of the thread "quorrel-engine".
//
// The worker keeps the configured folders under native change notification, decides when to make
// a pass, and in each pass resumes the unfinished runs the user asked to retry, scans every folder
// that has an enabled rule, hands each file that has been left alone for 3 seconds to the first
// enabled rule of its folder that matches it, and publishes the engine status.
//
// Waiting costs nothing. A full pass (reconciling the watches and rescanning every folder) comes
// at start, every 60 seconds, after a configuration change, a command's wake-up, a watcher error
// (a queue overflow among them) or a change to a folder inside a watched one: whenever the events
// cannot say what changed. Otherwise a wake-up brings a look: only the entries the events named,
// and the files whose settling time is up, are looked at again, each as the scan would see it. A
// settling file is looked at when its settling time can be up, not before; a file held back (a
// writer still has it open, a companion stands beside it) is looked at again only when an event
// names it or its companion, or by the next full pass: either starts its settling time anew.
//
// A Worker is owned and used by one thread. The only state it shares is the warnings list, the
// lost roots, the news of the events and a copy of the wake sender, all handed to the watcher's
// callback.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/clock.hpp"
#include "engine/lock.hpp"
#include "engine/wake.hpp"
#include "files/fingerprint.hpp"
#include "files/matcher.hpp"
#include "files/scan.hpp"
#include "model/config.hpp"
#include "model/error.hpp"
#include "platform/watcher.hpp"
#include "store/store.hpp"

namespace engine {

inline constexpr std::chrono::milliseconds kWakeWait{500};
inline constexpr std::chrono::seconds kReconcileInterval{60};
inline constexpr std::chrono::milliseconds kMinimumPassGap{750};
inline constexpr std::chrono::seconds kSettleTime{3};
// The least time between the start of one pass or look and the start of a look: events that come
// in a stream (a download written in small pieces) are looked at together, at most ten times a
// second.
inline constexpr std::chrono::milliseconds kMinimumLookGap{100};
inline constexpr std::size_t kMaxWatchWarnings = 20;

// Watcher errors since the last pass; shared by the worker and the watcher's callback.
using WatchWarnings = Mutex<std::vector<std::string>>;
// Watched roots whose directory the watcher lost (deleted, moved or unmounted) since the last
// pass; shared the same way. The pass drops them from its watched set so that it watches again
// whatever directory now stands at the path.
using LostWatches = Mutex<std::vector<std::string>>;
// What the events since the worker last took them said; shared the same way.
struct WatchNews {
  std::set<std::string> paths;  // the entries they named
  bool rescan = false;          // an error (a queue overflow, an unwatchable folder): only a rescan can tell
};
using SharedNews = Mutex<WatchNews>;

// Settling bookkeeping of one file: the last fingerprint a scan saw, and since when.
struct Observation {
  files::Fingerprint fingerprint;
  Clock::time_point since;
};

// An enabled rule of one folder, ready for the pass.
struct FolderRule {
  const model::Rule* rule;  // points into the pass's configuration
  files::Matcher matcher;
  std::string revision;
  // The register's keys of this revision, read once a pass; a key recorded later in the pass is
  // not in it, so a miss still asks the register.
  std::unordered_set<std::string> processed;
  // The unfinished runs of this revision, read once a pass, and the keys they hold. A key leaves
  // a run only with its result recorded, so one no longer held is in the register instead.
  std::vector<store::PendingRun> pending;
  std::set<std::string> claimed;
};

// The watcher's callback (on the watcher's thread): an event's path is noted in `news`, and a lost
// root in `lost`; an error is printed as "Quorrel watcher: {}" on standard error and kept, up to 20
// between two passes, as "Filesystem watcher: {}", and asks for a rescan. Every delivery wakes the
// worker. Never blocks on the worker.
void handle_watch_event(const model::Result<platform::WatchEvent>& delivery, WatchWarnings& warnings, LostWatches& lost,
                        SharedNews& news, const WakeSender& wake);
// The watched directories that are not desired, or desired with another recursion flag.
std::vector<std::string> stale_watches(const std::map<std::string, bool>& watched,
                                       const std::map<std::string, bool>& desired);
// The enabled rules of the folder in configuration order, with matchers and revisions; the first
// error of compiling or computing a revision.
model::Result<std::vector<FolderRule>> folder_rules(const model::Config& config, const model::Folder& folder);
// True exactly when the fresh reading succeeded and equals the scanned fingerprint in all fields.
bool fingerprint_unchanged(const model::Result<files::Fingerprint>& fresh, const files::Fingerprint& scanned);

class Worker {
 public:
  // Pass: a full pass; Look: a look at the files events named and those due.
  enum class Tick { Idle, Postponed, Pass, Look, Stop };

  // Set-up: the warnings list and the watcher (made by the state's watcher factory; when none can
  // be made, every watch fails with its error and folders are served by rescans alone).
  explicit Worker(std::shared_ptr<AppState> state, WakeReceiver receiver);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  // One round of the loop: waits for a wake-up up to 500 ms of the state's clock, or less when a
  // settling file is due sooner, then makes a pass or a look when one is due. Stop once shutting
  // down (or every sender is gone); an error is fatal.
  model::Result<Tick> tick();

  // For tests: the directories under native watch and the settling files.
  const std::map<std::string, bool>& watched() const { return watched_; }
  const std::map<std::string, Observation>& observations() const { return observations_; }

 private:
  // What the last full pass resolved of one folder with enabled rules, for the looks that follow
  // it under the same generation.
  struct FolderView {
    const model::Folder* folder;  // points into `config_`
    std::string root;             // its canonical directory, as the scan resolved it
    std::vector<FolderRule> rules;
    std::size_t files = 0;  // how many files its scan listed, and looks added since
    bool scanned = false;   // its scan succeeded
  };

  // How long the wait for a wake-up may last: until the next moment something is due.
  Clock::duration wait_time(Clock::time_point now) const;
  model::Status pass(uint64_t tick_generation, bool& aborted);
  model::Status look(bool& aborted);
  model::Status process_folders(const model::Config& config, std::vector<std::string>& issues,
                                std::set<std::string>& seen, bool& aborted);
  // One file as a scan or a look found it: its settling bookkeeping, then its examination.
  model::Status observe(const model::Config& config, const std::vector<FolderRule>& rules,
                        const files::ScannedFile& file, std::map<std::string, Observation>::iterator& hint,
                        std::optional<PassPlaces>& places, std::vector<std::string>& issues, bool& aborted);
  // Forgets what is known of a file that is gone.
  void forget(const std::string& path);
  model::Status resume_retries(const model::Config& config, const FolderRule& folder_rule, PassPlaces& places,
                               bool& aborted);
  // What finish_leftovers left of a pending run.
  struct Leftovers {
    std::optional<store::PendingRun> run;  // the run as it is saved now; none once it ended or went on elsewhere
    bool elsewhere = false;                // another run of it went on meanwhile
  };
  // Recovers what an interrupted step of `run` left (files::recover): the names its journal records
  // among the user's files, and the step itself where the disk proves it never began or finished;
  // saves the journal so (a retry asked for still stands) and says in the activity log what was
  // done, or, when the run has nothing more to do, records the run's result and removes its
  // journal. Takes the run lock.
  model::Result<Leftovers> finish_leftovers(const model::Rule& rule, const std::string& revision,
                                            const store::PendingRun& run) QUORREL_EXCLUDES(state_->run_lock);
  model::Status examine(const model::Config& config, const std::vector<FolderRule>& rules,
                        const files::ScannedFile& file, bool settled, std::optional<PassPlaces>& places,
                        std::vector<std::string>& issues, bool& aborted);
  void reconcile(const model::Config& config, std::vector<std::string>& issues);
  // `reconciled`: a full pass, whose time becomes the status's last scan; a look keeps it.
  model::Status publish(const model::Config& config, std::vector<std::string> issues, bool reconciled);

  std::shared_ptr<AppState> state_;
  WakeReceiver receiver_;
  std::shared_ptr<WatchWarnings> warnings_;
  std::shared_ptr<LostWatches> lost_;
  std::shared_ptr<SharedNews> news_;
  std::shared_ptr<platform::Watcher> watcher_;  // also lent to previews through the state
  std::map<std::string, bool> watched_;
  std::map<std::string, Observation> observations_;
  Clock::time_point last_reconcile_;
  Clock::time_point last_start_;  // when the last pass or look began
  uint64_t last_generation_;
  // A full pass is wanted: the first, after an aborted one, or one postponed by the gap.
  bool force_ = true;

  // What the last full pass read and resolved; looks use it while the generation stays.
  std::unique_ptr<model::Config> config_;
  std::vector<FolderView> views_;
  // The last full pass's issues: they stand until the next one. A look shows them with its own.
  std::vector<std::string> standing_issues_;
  // The entries events named since the last pass or look.
  std::set<std::string> named_;
  // Files whose settling time runs, with the moment it can be up: each is looked at then.
  std::map<std::string, Clock::time_point> due_;
  // Files held back by a writer or a companion, each with the entry whose change may end that.
  std::map<std::string, std::string> held_;
  // Files that changed while being examined: looked at again by the next look.
  std::set<std::string> recheck_;
  // The entries an unfinished run waits for (its source, a companion beside it): an event naming
  // one brings a full pass, which resumes runs.
  std::set<std::string> waiting_runs_;
};

// Runs the worker until shutdown (success) or an error it cannot live with (the error).
model::Status run_worker(std::shared_ptr<AppState> state, WakeReceiver receiver);

}  // namespace engine

#pragma once
// The background worker: the loop of the thread "quorrel-engine".
//
// The worker keeps the configured folders under native change notification, decides when to make
// a pass, and in each pass resumes the unfinished runs the user asked to retry, scans every folder
// that has an enabled rule, hands each file that has been left alone for 3 seconds to the first
// enabled rule of its folder that matches it, and publishes the engine status. Notifications only
// wake it; what changed is learned by rescanning.
//
// A Worker is owned and used by one thread. The only state it shares is the warnings list and a
// copy of the wake sender, both handed to the watcher's callback.

#include <chrono>
#include <map>
#include <memory>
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
inline constexpr std::size_t kMaxWatchWarnings = 20;

// Watcher errors since the last pass; shared by the worker and the watcher's callback.
using WatchWarnings = Mutex<std::vector<std::string>>;
// Watched roots whose directory the watcher lost (deleted, moved or unmounted) since the last
// pass; shared the same way. The pass drops them from its watched set so that it watches again
// whatever directory now stands at the path.
using LostWatches = Mutex<std::vector<std::string>>;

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

// The watcher's callback (on the watcher's thread): an event only wakes the worker, and a lost
// root is noted in `lost`; an error is printed as "Quorrel watcher: {}" on standard error and
// kept, up to 20 between two passes, as "Filesystem watcher: {}". Never blocks on the worker.
void handle_watch_event(const model::Result<platform::WatchEvent>& delivery, WatchWarnings& warnings, LostWatches& lost,
                        const WakeSender& wake);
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
  enum class Tick { Idle, Postponed, Pass, Stop };

  // Set-up: the warnings list and the watcher (made by the state's watcher factory; when none can
  // be made, every watch fails with its error and folders are served by rescans alone).
  explicit Worker(std::shared_ptr<AppState> state, WakeReceiver receiver);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  // One round of the loop: waits up to 500 ms of the state's clock for a wake-up, then makes a
  // pass when one is due. Stop once shutting down (or every sender is gone); an error is fatal.
  model::Result<Tick> tick();

  // For tests: the directories under native watch and the settling files.
  const std::map<std::string, bool>& watched() const { return watched_; }
  const std::map<std::string, Observation>& observations() const { return observations_; }

 private:
  model::Status pass(uint64_t tick_generation, bool& aborted);
  model::Status process_folders(const model::Config& config, std::vector<std::string>& issues,
                                std::set<std::string>& seen, bool& aborted);
  model::Status resume_retries(const model::Config& config, const FolderRule& folder_rule, PassPlaces& places,
                               bool& aborted);
  // Finishes the names an interrupted step of `run` left among the user's files, as its journal
  // names them (a hidden temporary file, a source moved aside, a Trash info entry without its file),
  // saves the journal without them and says in the activity log what was done. Takes the run lock.
  model::Status finish_leftovers(const model::Rule& rule, const std::string& revision, const store::PendingRun& run)
      QUORREL_EXCLUDES(state_->run_lock);
  model::Status examine(const model::Config& config, const std::vector<FolderRule>& rules,
                        const files::ScannedFile& file, bool settled, PassPlaces& places,
                        std::vector<std::string>& issues, bool& aborted);
  void reconcile(const model::Config& config, std::vector<std::string>& issues);
  model::Status publish(const model::Config& config, std::vector<std::string> issues);

  std::shared_ptr<AppState> state_;
  WakeReceiver receiver_;
  std::shared_ptr<WatchWarnings> warnings_;
  std::shared_ptr<LostWatches> lost_;
  std::unique_ptr<platform::Watcher> watcher_;
  std::map<std::string, bool> watched_;
  std::map<std::string, Observation> observations_;
  Clock::time_point last_reconcile_;
  uint64_t last_generation_;
  bool force_ = true;
  bool revisit_ = false;
};

// Runs the worker until shutdown (success) or an error it cannot live with (the error).
model::Status run_worker(std::shared_ptr<AppState> state, WakeReceiver receiver);

}  // namespace engine

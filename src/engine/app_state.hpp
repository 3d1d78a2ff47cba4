#pragma once
// The application state: the one object through which the desktop shell and the command tasks
// reach the engine, and through which the engine's parts reach each other.
//
// Ownership: the state is shared by std::shared_ptr; the shell holds one reference, the worker
// thread a second, command tasks borrow it. It owns the store (the one database connection),
// the run lock, the preview approvals, the engine status, the sending end of the worker's wake
// channel and the worker's thread handle. When the last reference goes, the database is closed
// first and a worker thread still in its slot is detached, never joined.
//
// Lock order: run_lock first, held for a whole operation; under it store, previews and status
// one at a time, each only around the access that needs it. The only other nesting is
// snapshot(), which holds store and then takes status. store and previews are never held
// together. live_watcher comes last: it is held only to copy the pointer it guards. worker comes
// before all of them: shutdown holds it while it waits for the worker thread, which takes the
// others. Every mutex is taken through engine::lock (engine/lock.hpp). The order is stated on
// the fields (QUORREL_ACQUIRED_AFTER, QUORREL_ACQUIRED_BEFORE) and the mutexes each function
// needs on its declaration (QUORREL_REQUIRES, QUORREL_EXCLUDES), and the lock analysis of the
// test command checks both; that store and previews are never held together is beyond what the
// attributes can say, and is checked where assertions are (Mutex::keep_apart).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/clock.hpp"
#include "engine/lock.hpp"
#include "engine/wake.hpp"
#include "files/plan.hpp"
#include "model/config.hpp"
#include "model/error.hpp"
#include "model/thread_safety.hpp"
#include "platform/watcher.hpp"
#include "store/store.hpp"

namespace engine {

struct Approval;  // a stored preview (engine/preview.hpp, which includes this header)
struct Preview;   // a preview as its caller receives it (engine/preview.hpp)
using Approvals = std::map<std::string, Approval>;

// What one pass of the worker over its folders resolves once for all the runs it makes: the
// places rules never reach, and the directories that plans and the checks before each action
// resolve. A place may change between passes (a Trash made, a folder replaced by a link), so
// these live for one pass, never longer; within it, each action still checks at the moment it
// acts that its directories are the ones resolved.
struct PassPlaces {
  model::OffLimits off_limits;
  model::DirectoryCache directories;
  // The worker's watcher, asked again right before each action whether the source is still being
  // worked on; none when the worker has none.
  platform::Watcher* watcher = nullptr;
};

// What the worker is doing, as it last published; its words are the window's.
enum class EngineState : uint8_t { Starting, Paused, Watching, Idle, Working, Error };
constexpr auto name_table(EngineState) {
  using enum EngineState;
  return model::make_names<EngineState>("EngineState", {{Starting, "starting"},
                                                        {Paused, "paused"},
                                                        {Watching, "watching"},
                                                        {Idle, "idle"},
                                                        {Working, "working"},
                                                        {Error, "error"}});
}

// What the worker publishes.
struct EngineStatus {
  EngineState state = EngineState::Starting;
  std::optional<std::string> last_scan;  // RFC 3339 in UTC; absent until the first pass ends
  std::vector<std::string> issues;       // sorted by bytes, without duplicates
  uint64_t native_watches = 0;

  bool operator==(const EngineStatus&) const = default;
};

// The engine's answer to get_snapshot.
struct Snapshot {
  model::Config config;
  uint64_t generation = 0;
  EngineStatus status;
  std::vector<store::Activity> activity;  // newest first, at most 200
  uint64_t processed_count = 0;
  std::string profile;  // the profile path as text, invalid UTF-8 replaced by U+FFFD
  bool isolated = false;
};

// The result of running an approved preview.
struct RunSummary {
  uint64_t succeeded = 0;
  uint64_t skipped = 0;
  uint64_t failed = 0;

  bool operator==(const RunSummary&) const = default;
};

// What start() may be given besides the profile; the defaults are the production ones.
struct EngineOptions {
  std::shared_ptr<const Clock> clock;  // null: the steady clock
  platform::WatcherFactory watcher;    // empty: the native watcher
};

class AppState;

// A state built by AppState::open, with the receiving end of its wake channel, and no worker.
struct OpenedState {
  std::shared_ptr<AppState> state;
  WakeReceiver receiver;
};

class AppState {
 public:
  // Fields. Their order is their release order's reverse, except that the destructor closes
  // the store first.
  Mutex<store::Store> store QUORREL_ACQUIRED_AFTER(run_lock);
  Mutex<> run_lock;
  Mutex<Approvals> previews QUORREL_ACQUIRED_AFTER(run_lock);
  Mutex<EngineStatus> status QUORREL_ACQUIRED_AFTER(run_lock, store);
  WakeSender wake;
  // Touched only by start and shutdown.
  Mutex<std::optional<std::thread>> worker QUORREL_ACQUIRED_BEFORE(run_lock, store, previews, status, live_watcher);
  // The worker's watcher while there is one, for previews and approved runs to ask whether a
  // file no lease can be had on is still open (platform::Watcher::writers). Set by the worker.
  Mutex<std::weak_ptr<platform::Watcher>> live_watcher QUORREL_ACQUIRED_AFTER(run_lock, store, previews, status);
  std::string profile;                  // exactly as passed to start
  std::atomic<uint64_t> generation{0};  // raised by 1 by every configuration write
  // Raised after every change that a snapshot shows: a configuration write, a published status,
  // a recorded result, an emptied log. Always raised after the change is in place, so a snapshot
  // taken after reading a value shows at least every change counted in it; a reader that sees
  // the same value again knows the snapshot it built then is still the one to show.
  std::atomic<uint64_t> changes{0};
  // Set by signal(): the wake-up comes from a command (a run, a retry, a configuration write), not
  // from a file-system event, so the worker's next pass rescans every folder rather than looking
  // only at the files events named. Taken (cleared) by the worker.
  std::atomic<bool> rescan_wanted{false};
  // How many full passes (reconciling and rescanning) and how many looks (at the files events
  // named and those whose settling time is up) the worker has made; read by tests and benchmarks.
  std::atomic<uint64_t> passes{0};
  std::atomic<uint64_t> looks{0};
  bool isolated = false;
  std::atomic<bool> shutting_down{false};    // set once by shutdown, never cleared
  std::shared_ptr<const Clock> clock;        // the monotonic clock of the worker and approvals
  platform::WatcherFactory watcher_factory;  // makes the worker's native watcher

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  // Opens the database in `profile` and starts the worker thread "quorrel-engine". Fails with
  // "The profile directory must be absolute." (creating nothing), with the store's error, or with
  // the system's error when the thread cannot be started. Main thread, once.
  static model::Result<std::shared_ptr<AppState>> start(std::string profile, bool isolated, EngineOptions options = {});
  // Steps 1 to 4 of start: the state and its wake channel's receiver, without a worker thread.
  // For start itself and for tests that drive the worker by hand.
  static model::Result<OpenedState> open(std::string profile, bool isolated, EngineOptions options = {});

  // The worker's watcher, held for the caller's use, or none when there is no worker now. Fails
  // with the lock error. Any thread.
  model::Result<std::shared_ptr<platform::Watcher>> watcher_now();
  // Wakes the worker for a full pass. Never blocks, never fails; prints "Quorrel worker is unavailable." on
  // standard error when the worker has ended. Any thread.
  void signal();
  // Sets shutting_down, wakes the worker and waits for it to end. Fails with the lock error, or
  // with "The background worker did not exit normally." when its thread body caught an exception.
  // A second call succeeds at once. Any thread but the worker's, which it waits for (the shell
  // calls it on the main thread, at exit).
  model::Status shutdown();
  // The configuration with its generation, the status, the newest activity and the success count.
  // Takes store, then status. Store errors are returned unchanged. Any thread but the main one.
  model::Result<Snapshot> snapshot();
  // Counts into `changes` a commit another program made to the profile database since the last
  // look (store::Store::written_elsewhere: a check, not a read), so that an answer built from the
  // store before it is not given again; raises `changes` too when the store cannot be asked, for
  // the snapshot itself to report why. Takes store. Any thread but the main one.
  void count_writes_elsewhere();

  // Carries out one file's plan for one rule revision with a synced journal checkpoint right
  // before every action, and records the result (with the journal when it stays); the only place where the engine acts
  // on files. `pending` is the unfinished run being resumed, or null for a fresh run. Returns the
  // outcome; an error means the run could not be carried out
  // or recorded safely, and the journal stays as last saved. `pass` is what the worker's pass
  // resolved, or null to resolve the places for this run alone.
  model::Result<files::Outcome> run_plan(const model::Rule& rule, const std::string& revision, const files::Plan& plan,
                                         const store::PendingRun* pending, PassPlaces* pass = nullptr)
      QUORREL_REQUIRES(run_lock);

  // Where rules must never reach: the profile directory and this user's Trash, located now
  // (the Trash follows $XDG_DATA_HOME as the Trash itself does). Any thread.
  model::OffLimits off_limits() const;
  // "Rules never act on files in {place}: {path}" when `path` (a file or directory) is in one of
  // `places`; checked right before every action.
  // `directories`, when not null, resolves the directory above `path`.
  static model::Status refuse_off_limits(const model::OffLimits& places, std::string_view path,
                                         model::DirectoryCache* directories = nullptr);

  // Set by the worker thread's body when an exception escaped the worker loop.
  std::atomic<bool> worker_failed{false};

  // ---- Previews, approved runs, configuration changes, export and import ----------------------
  // (declared below by their owner; keep this section separate)

  // Called on blocking tasks of the command interface (toggle_pause on the menu's task). Those
  // that exclude run_lock take it for their whole call and wait for the worker's current file.

  // Plans `rule` (possibly unsaved or disabled) against the files now in its folder without
  // touching any, stores an approval under a new token and returns the preview.
  // On any error nothing is stored; with 8 approvals open: "Close older previews before opening
  // another."
  model::Result<Preview> preview(model::Rule rule) QUORREL_EXCLUDES(run_lock);
  // Forgets the approval stored under `token`; an unknown token is no error. Takes only previews.
  model::Status discard_preview(std::string_view token);
  // Consumes the approval, checks its age, generation and the shutting-down flag, and runs its
  // entries in order through run_plan under the rule as previewed. Wakes the worker and returns
  // the counts once every entry was handled; the first error ends the run and returns no counts
  // (entries already run keep their results).
  model::Result<RunSummary> run_preview(std::string_view token) QUORREL_EXCLUDES(run_lock);

  // Writes `config`: as a pause without validation when it equals the stored configuration with
  // `paused` set, otherwise as a validated save. Then raises the generation (still holding
  // store), drops every approval and wakes the worker. A failed write changes none of these.
  model::Status persist(const model::Config& config) QUORREL_REQUIRES(run_lock);
  // Saves the whole configuration that the caller edited at `edited_generation`; a rule keeps a
  // sent `enabled` only when it and its folder are unchanged since stored.
  model::Status save_config(model::Config config, uint64_t edited_generation) QUORREL_EXCLUDES(run_lock);
  // Inverts the stored `paused` flag and persists it; resuming validates with path checks. No
  // generation is compared.
  model::Status toggle_pause() QUORREL_EXCLUDES(run_lock);
  // Empties the activity log; the processed register and unfinished runs stay. Takes only store.
  model::Status clear_activity();
  // Makes failed and skipped file versions eligible again, marks every unfinished run for retry
  // and wakes the worker; the generation and approvals stay.
  model::Status retry_failures() QUORREL_EXCLUDES(run_lock);

  // Writes the stored folders and rules as a pretty-printed bundle (mode 0600) to a new file at
  // the absolute path `target`, never replacing an existing file; on failure nothing is left
  // behind. Takes store only to read the configuration.
  model::Status export_rules(std::string_view target);
  // Reads the bundle file at `path` (a regular file of at most 2 MiB, no symbolic link) and checks
  // it without file-system checks. Uses no state and takes no lock; any thread.
  static model::Result<model::RuleBundle> read_import(std::string_view path);
  // Merges `bundle` into the configuration edited at `edited_generation`, after removing every
  // folder and rule when `replace`: folders are matched by location, rules arrive disabled with
  // new ids. Any failure leaves the configuration untouched.
  model::Status import_rules(model::RuleBundle bundle, bool replace, uint64_t edited_generation)
      QUORREL_EXCLUDES(run_lock);

  // ---- end of that section --------------------------------------------------------------------

 private:
  AppState(store::Store opened, WakeSender sender, std::string profile_path, bool isolated_profile,
           EngineOptions options);
};

// The worker thread's body: runs the worker loop to its end, reports an error on standard error
// and as the status "error", and catches whatever escapes so the process is never ended by it.
void worker_main(std::shared_ptr<AppState> state, WakeReceiver receiver);

}  // namespace engine

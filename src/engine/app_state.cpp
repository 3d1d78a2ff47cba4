/*
 * Opens and owns the engine's shared state, starts the background worker thread, and serves the
 * calls other threads make on it. AppState::open checks the profile path, opens the store and
 * makes the wake channel, then returns the state together with the channel's receiver.
 * AppState::start then hands that receiver to a new worker thread, which keeps its own shared_ptr
 * to the state. Other threads wake the worker through signal, stop it through shutdown, and read
 * it through snapshot. The worker publishes failures into the status and the changes counter.
 */
#include "engine/app_state.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <system_error>

#include "engine/preview.hpp"
#include "engine/worker.hpp"
#include "model/assert.hpp"
#include "model/paths.hpp"
#include "model/text.hpp"
#include "platform/main_thread.hpp"
#include "platform/mounts.hpp"
#include "platform/trash.hpp"

namespace engine {

// Empty options fall back to the steady clock and the native watcher. The status starts as
// Starting, with no scan and no issues.
AppState::AppState(store::Store opened, WakeSender sender, std::string profile_path, bool isolated_profile,
                   EngineOptions options)
    : store(std::move(opened)),
      previews(Approvals{}),
      status(
          EngineStatus{.state = EngineState::Starting, .last_scan = std::nullopt, .issues = {}, .native_watches = 0}),
      wake(std::move(sender)),
      profile(std::move(profile_path)),
      isolated(isolated_profile),
      clock(options.clock ? std::move(options.clock) : steady_clock()),
      watcher_factory(options.watcher ? std::move(options.watcher)
                                      : platform::WatcherFactory(platform::native_watcher)) {
  store.keep_apart(previews);
}

AppState::~AppState() {
  // The database is closed before anything else goes.
  store.destroy();
  // The last reference may be the worker's own (it is then this thread), or the worker may still
  // be running detached from a shell that never called shutdown: never join here.
  if (auto* slot = worker.unguarded(); slot != nullptr && slot->has_value() && (*slot)->joinable()) {
    (*slot)->detach();
  }
}

model::Result<OpenedState> AppState::open(std::string profile, bool isolated, EngineOptions options) {
  // Both "" and "profile" are refused here; the empty check has to come first because front() on
  // an empty string is undefined.
  if (profile.empty() || profile.front() != '/') return model::fail("The profile directory must be absolute.");
  // The channel is made before the store opens: the sender goes into the state and the receiver
  // goes back to the caller.
  auto [sender, receiver] = wake_channel();
  auto opened = store::Store::open(profile);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::shared_ptr<AppState> state(
      new AppState(std::move(*opened), std::move(sender), std::move(profile), isolated, std::move(options)));
  return OpenedState{.state = std::move(state), .receiver = std::move(receiver)};
}

// Main thread only. The worker's lambda holds its own shared_ptr, so the state outlives the
// worker's run and its last reference may be dropped on the worker thread.
model::Result<std::shared_ptr<AppState>> AppState::start(std::string profile, bool isolated, EngineOptions options) {
  QUORREL_ASSERT(platform::on_main_thread());
  auto opened = open(std::move(profile), isolated, std::move(options));
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::shared_ptr<AppState> state = std::move(opened->state);
  try {
    std::thread thread([worker_state = state, receiver = std::move(opened->receiver)]() mutable {
      // "quorrel-engine" is 14 characters, within Linux's limit of 15 for a thread name.
      pthread_setname_np(pthread_self(), "quorrel-engine");
      worker_main(std::move(worker_state), std::move(receiver));
    });
    // The thread is stored under the worker slot's lock, and shutdown takes it from there.
    auto slot = lock(state->worker);
    if (!slot) {
      // Unreachable for a fresh state; the thread is left to run on its own rather than joined.
      thread.detach();
      return std::unexpected(std::move(slot.error()));
    }
    **slot = std::move(thread);
  } catch (const std::system_error& e) {
    return model::fail(model::Error::system(e.code().value()));
  }
  return state;
}

namespace {

// Only a disconnected channel is reported; every other send result stays silent.
void report_unavailable(SendResult result) {
  if (result == SendResult::Disconnected) std::fputs("Quorrel worker is unavailable.\n", stderr);
}

}  // namespace

void AppState::signal() {
  // Before the send, so that the worker that takes the wake-up sees it.
  rescan_wanted.store(true);
  report_unavailable(wake.try_send());
}

// The flag is set before the wake-up so that the worker sees it once woken. std::exchange empties
// the slot, so a later shutdown finds no thread and returns success. The assertion guards against
// the worker joining itself.
model::Status AppState::shutdown() {
  shutting_down.store(true);
  report_unavailable(wake.try_send());
  auto slot = lock(worker);
  if (!slot) return std::unexpected(std::move(slot.error()));
  std::optional<std::thread> thread = std::exchange(**slot, std::nullopt);
  if (!thread) return {};
  QUORREL_ASSERT(thread->get_id() != std::this_thread::get_id());
  // The slot stays held across the wait, so a second shutdown waits for this one.
  if (thread->joinable()) thread->join();
  // This flag is set only when run_worker threw. An error result from run_worker is reported in
  // the status instead, and shutdown still succeeds.
  if (worker_failed.load()) return model::fail("The background worker did not exit normally.");
  return {};
}

// The store is locked before the status, and both locks are released before the Snapshot is built.
model::Result<Snapshot> AppState::snapshot() {
  auto db = lock(store);
  if (!db) return std::unexpected(std::move(db.error()));
  auto config = (*db)->config();
  if (!config) return std::unexpected(std::move(config.error()));
  // Configuration writes raise the generation while holding the store, so this pair belongs together.
  uint64_t seen_generation = generation.load();
  auto published = lock(status);
  if (!published) return std::unexpected(std::move(published.error()));
  EngineStatus status_copy = **published;
  auto activity = (*db)->activity();
  if (!activity) return std::unexpected(std::move(activity.error()));
  auto count = (*db)->success_count();
  if (!count) return std::unexpected(std::move(count.error()));
  db.release();
  published.release();
  return Snapshot{.config = std::move(*config),
                  .generation = seen_generation,
                  .status = std::move(status_copy),
                  .activity = std::move(*activity),
                  .processed_count = *count,
                  .profile = model::lossy_utf8(profile),
                  .isolated = isolated};
}

// A failed lock or a failed query counts as written elsewhere, so an unreadable store still bumps
// changes rather than hiding a change.
void AppState::count_writes_elsewhere() {
  auto db = lock(store);
  auto written = db ? (*db)->written_elsewhere() : model::Result<bool>(true);
  if (!written || *written) changes.fetch_add(1);
}

namespace {

// A place as comparisons need it: resolved when it exists, as written when it does not.
model::Location locate_place(const std::string& path) {
  // When the directory cannot be resolved, for example because it does not exist yet, the path is
  // located as written.
  return model::locate(model::directory(path, false).value_or(path));
}

}  // namespace

model::Result<std::shared_ptr<platform::Watcher>> AppState::watcher_now() {
  auto lent = lock(live_watcher);
  if (!lent) return std::unexpected(std::move(lent.error()));
  return (*lent)->lock();
}

// Gathers the profile, the home trash when there is one, the trash user id, and each mounted
// volume's device number and top.
model::OffLimits AppState::off_limits() const {
  model::OffLimits places;
  places.profile = locate_place(profile);
  if (auto trash = platform::home_trash_directory()) places.home_trash = locate_place(*trash);
  places.user_id = platform::trash_user_id();
  for (platform::MountedVolume& volume : platform::mounted_volumes()) {
    places.volumes.push_back({static_cast<uint64_t>(volume.device), std::move(volume.top)});
  }
  return places;
}

model::Status AppState::refuse_off_limits(const model::OffLimits& places, std::string_view path,
                                          model::DirectoryCache* directories) {
  // The directory above a file is resolved, so that a linked parent cannot hide where it is.
  const size_t slash = path.rfind('/');
  std::string resolved(path);
  // "/a/link/f" becomes the resolved "/a/link" plus "/f". A path like "/f", with its slash at 0,
  // or a path with no slash is checked as written, and so is one whose parent cannot be resolved.
  if (slash != std::string_view::npos && slash > 0) {
    if (auto parent = model::directory(directories, path.substr(0, slash), false)) {
      resolved = *parent + std::string(path.substr(slash));
    }
  }
  if (auto place = model::off_limits_place(places, model::locate(resolved), false)) {
    return model::fail(fmt::format("Rules never act on files in {}: {}", *place, model::lossy_utf8(path)));
  }
  return {};
}

// Either failure, a returned error or a thrown exception, is written to standard error and marks
// the status Error with an issue for the user. The changes bump then tells observers to look
// again, even when the status lock failed.
void worker_main(std::shared_ptr<AppState> state, WakeReceiver receiver) {
  std::optional<model::Error> failure;
  try {
    auto result = run_worker(state, std::move(receiver));
    if (!result) failure = std::move(result.error());
  } catch (...) {
    state->worker_failed.store(true);
    failure = model::Error("The background worker did not exit normally.");
  }
  if (failure) {
    std::string chain = failure->chain();
    std::fprintf(stderr, "Quorrel engine stopped: %s\n", chain.c_str());
    if (auto status = lock(state->status)) {
      (*status)->state = EngineState::Error;
      (*status)->issues = {"Engine stopped: " + chain + ". Restart Quorrel after resolving the error."};
    }
    state->changes.fetch_add(1);
  }
}

}  // namespace engine

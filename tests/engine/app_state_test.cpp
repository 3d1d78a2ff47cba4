#include "engine/app_state.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "engine/preview.hpp"
#include "engine/worker.hpp"
#include "engine_fixture.hpp"

namespace {

using namespace engine_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class AppStateTest : public EngineFixture {};

TEST_F(AppStateTest, StartRefusesAProfileThatIsNotAbsolute) {
  for (std::string bad : {"", "relative/dir"}) {
    auto started = engine::AppState::start(bad, false);
    ASSERT_FALSE(started) << bad;
    EXPECT_EQ(started.error().chain(), "The profile directory must be absolute.");
  }
  EXPECT_FALSE(std::filesystem::exists("relative"));
}

TEST_F(AppStateTest, AFreshStateReportsStartingUntilTheFirstPass) {
  open_state();
  auto snapshot = state->snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().chain();
  EXPECT_EQ(snapshot->status,
            (engine::EngineStatus{
                .state = engine::EngineState::Starting, .last_scan = {}, .issues = {}, .native_watches = 0}));
  EXPECT_EQ(snapshot->generation, 0u);
  EXPECT_EQ(snapshot->config, model::Config{});
  EXPECT_TRUE(snapshot->activity.empty());
  EXPECT_EQ(snapshot->processed_count, 0u);
  EXPECT_EQ(snapshot->profile, profile);
  EXPECT_FALSE(snapshot->isolated);
}

TEST_F(AppStateTest, SignalCoalescesWhilePendingAndReportsAGoneWorker) {
  open_state();
  CaptureStderr();
  state->signal();
  state->signal();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(receiver.try_receive(), engine::ReceiveResult::Message);
  EXPECT_EQ(receiver.try_receive(), engine::ReceiveResult::Timeout);

  receiver = engine::WakeReceiver();
  CaptureStderr();
  state->signal();
  state->signal();
  EXPECT_EQ(GetCapturedStderr(), "Quorrel worker is unavailable.\nQuorrel worker is unavailable.\n");
}

// The previews are never taken while the store is held, nor the store while the previews are:
// where assertions are checked, either order fails at once (in separate bodies, so that the
// compiler's lock analysis does not refuse them first).
TEST_F(AppStateTest, TheStoreAndThePreviewsAreNeverHeldTogether) {
#if defined(QUORREL_ASSERTIONS)
  open_state();
  auto take_previews = [&] { auto table = engine::lock(state->previews); };
  auto take_store = [&] { auto db = engine::lock(state->store); };
  const char* failed = "assertion failed at .*lock\\.hpp:[0-9]+: !mutex\\.other_held_here\\(\\)";
  EXPECT_DEATH(
      {
        auto db = engine::lock(state->store);
        take_previews();
      },
      failed);
  EXPECT_DEATH(
      {
        auto table = engine::lock(state->previews);
        take_store();
      },
      failed);
  // One after the other is how they are meant to be taken.
  take_store();
  take_previews();
#else
  GTEST_SKIP() << "assertions are not checked in this build (QUORREL_ASSERTIONS is off)";
#endif
}

bool thread_named(const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), ::closedir);
  if (!tasks) return false;
  while (dirent* task = ::readdir(tasks.get())) {
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

TEST_F(AppStateTest, StartRunsANamedWorkerThatShutdownStopsPromptly) {
  auto started = engine::AppState::start(profile, true);
  ASSERT_TRUE(started) << started.error().chain();
  std::shared_ptr<engine::AppState> live = *started;
  EXPECT_TRUE(live->isolated);
  EXPECT_TRUE(eventually([] { return thread_named("quorrel-engine"); }));
  // The first pass publishes soon after start.
  EXPECT_TRUE(eventually([&] { return live->snapshot()->status.state == engine::EngineState::Idle; }));

  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(live->shutdown());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_TRUE(live->shutting_down.load());
  CaptureStderr();
  EXPECT_TRUE(live->shutdown());  // a second call returns at once, finding the worker gone
  EXPECT_EQ(GetCapturedStderr(), "Quorrel worker is unavailable.\n");
  EXPECT_FALSE(thread_named("quorrel-engine"));
}

// A command's work holding the store (a long preview, a write waiting out another program's
// lock) does not hold up the exit: the worker stops on shutdown's wake-up without a pass.
TEST_F(AppStateTest, ShutdownDoesNotWaitForWorkHoldingTheStore) {
  auto started = engine::AppState::start(profile, true);
  ASSERT_TRUE(started) << started.error().chain();
  std::shared_ptr<engine::AppState> live = *started;
  ASSERT_TRUE(eventually([&] { return live->snapshot()->status.state == engine::EngineState::Idle; }));
  // Long enough after the first pass that a wake-up would start another at once.
  std::this_thread::sleep_for(engine::kMinimumPassGap + 250ms);
  auto held = engine::lock(live->store);
  ASSERT_TRUE(held);
  auto stopped = std::async(std::launch::async, [&] { return live->shutdown(); });
  // Without the fix the worker's pass waits here for as long as the store is held.
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  held->release();
  EXPECT_TRUE(stopped.get());
}

TEST_F(AppStateTest, AFailedWorkerLoopIsReportedOnceAndNotRestarted) {
  auto started = engine::AppState::start(profile, false);
  ASSERT_TRUE(started) << started.error().chain();
  std::shared_ptr<engine::AppState> live = *started;
  ASSERT_TRUE(eventually([&] { return live->snapshot()->status.state == engine::EngineState::Idle; }));

  // A stored configuration that no longer reads back is fatal for the next pass.
  CaptureStderr();
  exec_sql("UPDATE settings SET json='{' WHERE id=1");
  live->signal();
  ASSERT_TRUE(eventually([&] { return engine::lock(live->status).value()->state == engine::EngineState::Error; }));
  std::string stopped = GetCapturedStderr();

  auto published = engine::lock(live->status);
  ASSERT_TRUE(published);
  ASSERT_EQ((*published)->issues.size(), 1u);
  const std::string& issue = (*published)->issues.front();
  const std::string head = "Engine stopped: ";
  const std::string tail = ". Restart Quorrel after resolving the error.";
  ASSERT_TRUE(issue.starts_with(head + "Saved configuration is invalid; it has not been reset: ")) << issue;
  ASSERT_TRUE(issue.ends_with(tail)) << issue;
  std::string chain = issue.substr(head.size(), issue.size() - head.size() - tail.size());
  EXPECT_EQ(stopped, "Quorrel engine stopped: " + chain + "\n");
  EXPECT_TRUE((*published)->last_scan.has_value());  // kept from the last pass
  published->release();

  EXPECT_TRUE(live->shutdown());
  CaptureStderr();
  live->signal();
  EXPECT_EQ(GetCapturedStderr(), "Quorrel worker is unavailable.\n");
}

TEST_F(AppStateTest, AnExceptionEscapingTheWorkerIsCaughtAndReportedByShutdown) {
  engine::EngineOptions options;
  options.watcher = [](platform::WatchCallback) -> model::Result<std::unique_ptr<platform::Watcher>> {
    throw std::runtime_error("watcher exploded");
  };
  CaptureStderr();
  auto started = engine::AppState::start(profile, false, std::move(options));
  ASSERT_TRUE(started) << started.error().chain();
  std::shared_ptr<engine::AppState> live = *started;
  // The status turns to "error" only after the worker printed its report, so the report is
  // written before shutdown's wake-up finds the worker gone.
  ASSERT_TRUE(eventually([&] {
    auto seen = live->snapshot();
    return live->worker_failed.load() && seen && seen->status.state == engine::EngineState::Error;
  }));
  auto shut = live->shutdown();
  ASSERT_FALSE(shut);
  EXPECT_EQ(shut.error().chain(), "The background worker did not exit normally.");
  // The worker is gone by the time shutdown tries to wake it.
  EXPECT_EQ(GetCapturedStderr(),
            "Quorrel engine stopped: The background worker did not exit normally.\nQuorrel worker is unavailable.\n");
  EXPECT_EQ(live->snapshot()->status.state, engine::EngineState::Error);
}

TEST_F(AppStateTest, TheLastReferenceGoingDetachesAWorkerStillInItsSlot) {
  engine::EngineOptions options;
  options.watcher = [](platform::WatchCallback) -> model::Result<std::unique_ptr<platform::Watcher>> {
    std::this_thread::sleep_for(50ms);
    throw std::runtime_error("gone");
  };
  CaptureStderr();
  auto started = engine::AppState::start(profile, false, std::move(options));
  ASSERT_TRUE(started);
  std::weak_ptr<engine::AppState> weak = *started;
  started->reset();  // no shutdown: the worker's own reference is the last one
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  GetCapturedStderr();
}

TEST_F(AppStateTest, ALockFailedByAThreadFailsEverySnapshot) {
  open_state();
  std::thread failing([&] {
    try {
      auto held = engine::lock(state->status);
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto snapshot = state->snapshot();
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().chain(), "An application lock failed. Restart Quorrel before continuing.");
  }
}

TEST_F(AppStateTest, SnapshotsPairEveryConfigurationWithItsGeneration) {
  open_state();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= 40; ++i) {
      model::Config config = config_with({});
      config.folders[0].name = "g" + std::to_string(i);
      auto db = engine::lock(state->store);
      ASSERT_TRUE((*db)->save(config));
      state->generation.fetch_add(1);
    }
    done = true;
  });
  int checked = 0;
  while (!done.load() || checked == 0) {
    auto snapshot = state->snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().chain();
    if (snapshot->generation == 0) {
      EXPECT_TRUE(snapshot->config.folders.empty());
    } else {
      ASSERT_EQ(snapshot->config.folders.size(), 1u);
      EXPECT_EQ(snapshot->config.folders[0].name, "g" + std::to_string(snapshot->generation));
    }
    ++checked;
  }
  writer.join();
}

}  // namespace

#include "desktop/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/engine_fixture.hpp"

namespace {

using namespace std::chrono_literals;

// A gate the test opens once; tasks wait at it.
class Gate {
 public:
  void wait() {
    std::unique_lock hold(mutex_);
    opened_.wait(hold, [this] { return open_; });
  }
  void open() {
    std::lock_guard hold(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(BlockingPool, EveryWaitingTaskHasAThreadOfItsOwn) {
  desktop::BlockingPool pool;
  Gate gate;
  constexpr int kTasks = 12;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      ++started;
      gate.wait();
      ++finished;
    }));
  }
  // All of them run at once; none waits for another to finish.
  EXPECT_TRUE(engine_test::eventually([&] { return started.load() == kTasks; }));
  EXPECT_EQ(pool.threads(), static_cast<size_t>(kTasks));
  // A task handed in now still runs while the others wait.
  std::promise<void> quick;
  ASSERT_TRUE(pool.submit([&] { quick.set_value(); }));
  EXPECT_EQ(quick.get_future().wait_for(10s), std::future_status::ready);
  gate.open();
  EXPECT_TRUE(engine_test::eventually([&] { return finished.load() == kTasks; }));
}

TEST(BlockingPool, IdleThreadsAreReused) {
  desktop::BlockingPool pool;
  std::thread::id first;
  for (int round = 0; round < 5; ++round) {
    // Once the thread waits for work again, the next task goes to it.
    ASSERT_TRUE(engine_test::eventually([&] { return pool.idle_threads() == pool.threads(); }));
    std::promise<std::thread::id> ran;
    ASSERT_TRUE(pool.submit([&] { ran.set_value(std::this_thread::get_id()); }));
    const std::thread::id id = ran.get_future().get();
    EXPECT_NE(id, std::this_thread::get_id());
    if (round == 0) first = id;
    EXPECT_EQ(id, first) << "round " << round;
  }
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, IdleThreadsEndAfterTheirKeepAlive) {
  desktop::BlockingPool pool(50ms);
  std::promise<void> ran;
  ASSERT_TRUE(pool.submit([&] { ran.set_value(); }));
  ran.get_future().wait();
  EXPECT_TRUE(engine_test::eventually([&] { return pool.threads() == 0; }));
  // After the last thread ended, work still gets a thread, and the ended one is joined.
  std::promise<void> again;
  ASSERT_TRUE(pool.submit([&] { again.set_value(); }));
  EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
}

TEST(BlockingPool, DestructionWaitsForWorkHandedIn) {
  std::atomic<int> done{0};
  {
    desktop::BlockingPool pool;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        std::this_thread::sleep_for(50ms);
        ++done;
      }));
    }
  }
  EXPECT_EQ(done.load(), 4);
}

TEST(BlockingPool, AnEscapingExceptionEndsOnlyItsTask) {
  testing::internal::CaptureStderr();
  {
    desktop::BlockingPool pool;
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("boom"); }));
    std::promise<void> after;
    ASSERT_TRUE(pool.submit([&] { after.set_value(); }));
    EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
  }  // waits for the throwing task too
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Quorrel background task failed: boom\n");
}

}  // namespace

/*
 * Checks the engine's lock wrapper and its wake channel. engine::lock on an engine::Mutex returns
 * an expected-like guard that gives access to the value. A holder that leaves by an exception
 * fails the mutex for good, and every later lock then reports an error. The wake channel is a
 * single-slot signal between copyable senders and one receiver, whose results tell a full slot, a
 * timeout and a vanished peer apart.
 */
#include "engine/lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "engine/wake.hpp"

namespace {

using namespace std::chrono_literals;

// The first guard's scope ends before the second lock, so the second take succeeds and sees the
// incremented value.
TEST(Lock, GuardsItsValueAndReleasesOnScopeExit) {
  engine::Mutex<int> mutex(1);
  {
    auto guard = engine::lock(mutex);
    ASSERT_TRUE(guard);
    **guard += 1;
  }
  auto again = engine::lock(mutex);
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, 2);
}

TEST(Lock, AHolderLeavingByAnExceptionFailsTheMutexForGood) {
  engine::Mutex<int> mutex(0);
  // The guard leaves its scope through the thrown exception; the exception is caught outside that
  // scope, so only the guard's own unwinding is involved.
  std::thread failing([&] {
    try {
      auto guard = engine::lock(mutex);
      **guard = 7;
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
  // Two attempts show that the failure persists rather than being reset once it has been reported.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto guard = engine::lock(mutex);
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error().chain(), "An application lock failed. Restart Quorrel before continuing.");
  }
  EXPECT_TRUE(mutex.failed());
}

// The guard is created inside a destructor that runs while an exception is in flight, and it ends
// normally there, so the mutex must stay usable and keep the written 1.
TEST(Lock, AGuardTakenDuringUnwindingIsNotMarkedByThatUnwinding) {
  engine::Mutex<int> mutex(0);
  struct TakesLockInDestructor {
    engine::Mutex<int>* mutex;
    ~TakesLockInDestructor() {
      auto guard = engine::lock(*mutex);
      if (guard) **guard = 1;
    }
  };
  try {
    TakesLockInDestructor taker{&mutex};
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto guard = engine::lock(mutex);
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 1);
}

// The sanitizer builds define NDEBUG like the others; the project's own checks must still hold
// there, and a second take of a held mutex must fail loudly rather than wait for ever.
TEST(Lock, TakingAMutexThisThreadHoldsFailsTheCheck) {
#if defined(QUORREL_ASSERTIONS)
  engine::Mutex<int> mutex(0);
  // A separate body, so that the compiler's lock analysis does not refuse the second take.
  auto take_again = [&] { auto again = engine::lock(mutex); };
  // The second take runs on the same thread while held is alive; the death message must name the
  // held_here check in lock.hpp.
  EXPECT_DEATH(
      {
        auto held = engine::lock(mutex);
        take_again();
      },
      "assertion failed at .*lock\\.hpp:[0-9]+: !mutex\\.held_here\\(\\)");
#else
  // Without the project's assertions, nothing checks the second take, so the test is skipped.
  GTEST_SKIP() << "assertions are not checked in this build (QUORREL_ASSERTIONS is off)";
#endif
}

// One message fills the channel: a second send, even through a copied sender, reports Full until
// the receiver takes it.
TEST(WakeChannel, HoldsOneMessageAndReportsWhoIsGone) {
  auto [sender, receiver] = engine::wake_channel();
  EXPECT_EQ(sender.try_send(), engine::SendResult::Sent);
  EXPECT_EQ(sender.try_send(), engine::SendResult::Full);
  engine::WakeSender copy = sender;
  EXPECT_EQ(copy.try_send(), engine::SendResult::Full);
  EXPECT_EQ(receiver.try_receive(), engine::ReceiveResult::Message);
  EXPECT_EQ(receiver.try_receive(), engine::ReceiveResult::Timeout);

  // A pending message outlives its senders; then the channel reads as disconnected.
  EXPECT_EQ(copy.try_send(), engine::SendResult::Sent);
  // Replacing both senders with default-constructed ones drops every sender of the channel.
  sender = engine::WakeSender();
  copy = engine::WakeSender();
  EXPECT_EQ(receiver.try_receive(), engine::ReceiveResult::Message);
  // After the pending message has been taken and no sender is left, receive reports Disconnected
  // instead of timing out.
  EXPECT_EQ(receiver.receive(10s), engine::ReceiveResult::Disconnected);

  auto [lonely, gone] = engine::wake_channel();
  { engine::WakeReceiver dropped = std::move(gone); }
  EXPECT_EQ(lonely.try_send(), engine::SendResult::Disconnected);
}

// receive blocks for its timeout when nothing comes, and returns early when another thread sends
// or the last sender goes away.
TEST(WakeChannel, ReceiveWaitsForASendFromAnotherThread) {
  auto [sender, receiver] = engine::wake_channel();
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.receive(20ms), engine::ReceiveResult::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 20ms);

  // The thread gets its own copy of the sender, so the original stays alive for the dropper below.
  std::thread later([s = sender] {
    std::this_thread::sleep_for(20ms);
    (void)s.try_send();
  });
  EXPECT_EQ(receiver.receive(10s), engine::ReceiveResult::Message);
  later.join();

  // The last sender going away wakes a waiting receiver at once.
  std::thread dropper([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    // After later's copy was joined and destroyed, this moved sender is the last one, so resetting
    // it disconnects the channel.
    s = engine::WakeSender();
  });
  begin = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.receive(10s), engine::ReceiveResult::Disconnected);
  // Five seconds is well below the ten-second timeout, so the wake-up came from the disconnect and
  // not from the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  dropper.join();
}

}  // namespace

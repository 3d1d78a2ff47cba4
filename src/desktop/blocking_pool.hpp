#pragma once
// The command interface's own pool of blocking threads.
//
// Commands hand their engine work here, and that work may wait a long time for the engine's
// run lock or for the disk. So the pool never makes a task wait for a thread: every task that
// is handed in while no thread is idle gets a new thread, and a thread that has finished its
// task waits a while for the next one before it ends. A command waiting for the run lock
// therefore holds up no other command. The tray's pause toggle runs here too.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "model/error.hpp"
#include "model/plain_mutex.hpp"

namespace desktop {

class BlockingPool {
 public:
  // How long a finished thread waits for another task before it ends.
  static constexpr std::chrono::milliseconds kDefaultKeepAlive{10'000};

  explicit BlockingPool(std::chrono::milliseconds keep_alive = kDefaultKeepAlive);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Waits for every task handed in, running or about to run, then joins the threads. Tasks
  // must not submit more work to a pool being destroyed.
  ~BlockingPool();

  // Runs `work` on a pool thread, never on the caller's: an idle thread when there is one,
  // else a new thread. Fails only when no thread can be started; `work` is then dropped without
  // running. An exception that escapes `work` is caught on its thread and printed on standard
  // error. Any thread may call.
  model::Status submit(std::function<void()> work);

  // True while a task handed in has not ended (running, or not yet taken by a thread).
  bool busy() const;

  // The number of threads alive now (running or idle), and of those waiting for a task; for tests.
  size_t threads() const;
  size_t idle_threads() const;

 private:
  void serve() QUORREL_EXCLUDES(mutex_);
  // Joins the threads that have ended, rather than letting them join themselves.
  void join_finished() QUORREL_REQUIRES(mutex_);

  const std::chrono::milliseconds keep_alive_;
  mutable model::PlainMutex mutex_;
  std::condition_variable wake_;
  // Tasks not yet taken; never more than idle_.
  std::deque<std::function<void()>> queue_ QUORREL_GUARDED_BY(mutex_);
  size_t idle_ QUORREL_GUARDED_BY(mutex_) = 0;   // threads waiting for a task
  size_t alive_ QUORREL_GUARDED_BY(mutex_) = 0;  // threads started and not yet ended
  bool stopping_ QUORREL_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_ QUORREL_GUARDED_BY(mutex_);  // every thread not yet joined
  // Threads that left serve() and wait to be joined.
  std::vector<std::thread::id> ended_ QUORREL_GUARDED_BY(mutex_);
};

}  // namespace desktop

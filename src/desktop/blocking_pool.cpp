#include "desktop/blocking_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

namespace desktop {

BlockingPool::BlockingPool(std::chrono::milliseconds keep_alive) : keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  std::vector<std::thread> threads;
  {
    model::MutexHold hold(mutex_);
    stopping_ = true;
    wake_.notify_all();
    threads.swap(threads_);
  }
  // The threads drain the queue before they see stopping_, so every task handed in runs.
  for (auto& thread : threads) thread.join();
}

model::Status BlockingPool::submit(std::function<void()> work) {
  model::MutexHold hold(mutex_);
  join_finished();
  queue_.push_back(std::move(work));
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return {};
  }
  try {
    threads_.emplace_back([this] { serve(); });
    ++alive_;
  } catch (const std::system_error& e) {
    queue_.pop_back();
    return model::fail(model::Error::system(e.code().value()).context("Cannot start a thread for background work"));
  }
  return {};
}

bool BlockingPool::busy() const {
  model::MutexHold hold(mutex_);
  return !queue_.empty() || alive_ > idle_;
}

size_t BlockingPool::threads() const {
  model::MutexHold hold(mutex_);
  return alive_;
}

size_t BlockingPool::idle_threads() const {
  model::MutexHold hold(mutex_);
  return idle_;
}

void BlockingPool::join_finished() {
  for (auto id : ended_) {
    auto it = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
    if (it == threads_.end()) continue;
    // The thread has left serve() and only returns now; the join is immediate.
    it->join();
    threads_.erase(it);
  }
  ended_.clear();
}

void BlockingPool::serve() {
  ::pthread_setname_np(::pthread_self(), "quorrel-command");
  model::MutexHold hold(mutex_);
  for (;;) {
    ++idle_;
    const auto deadline = std::chrono::steady_clock::now() + keep_alive_;
    while (queue_.empty() && !stopping_ && mutex_.wait_until(wake_, deadline) == std::cv_status::no_timeout) {
    }
    --idle_;
    if (queue_.empty()) break;  // kept alive long enough, or stopping with nothing left
    auto work = std::move(queue_.front());
    queue_.pop_front();
    model::MutexRelease unlocked(mutex_);
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Quorrel background task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Quorrel background task failed with an unknown exception.\n");
    }
    work = nullptr;  // release what the task owns before the thread may wait again
  }
  --alive_;
  if (!stopping_) ended_.push_back(std::this_thread::get_id());
}

}  // namespace desktop

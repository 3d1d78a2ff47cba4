#pragma once
// A mutex without data of its own, for a class whose fields share one mutex, that Clang's
// analysis knows (model/thread_safety.hpp): the fields say QUORREL_GUARDED_BY(mutex_), the
// functions that need it held QUORREL_REQUIRES(mutex_), and a MutexHold takes it for a scope.
// Not re-entrant. Where the data can be one value, engine::Mutex owns it instead; this one is
// also for the modules below the engine, and for the places that wait on a condition variable.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "model/thread_safety.hpp"

namespace model {

class QUORREL_CAPABILITY("mutex") PlainMutex {
 public:
  void lock() QUORREL_ACQUIRE() { mutex_.lock(); }
  void unlock() QUORREL_RELEASE() { mutex_.unlock(); }

  // Waits on `changed` with the mutex released, as std::condition_variable::wait_until does, and
  // holds it again on return: notified (or woken spuriously), or timed out at `deadline`. The
  // caller holds the mutex and checks in a loop what it waits for.
  template <class Clock, class Duration>
  std::cv_status wait_until(std::condition_variable& changed, const std::chrono::time_point<Clock, Duration>& deadline)
      QUORREL_REQUIRES(this) {
    std::unique_lock held(mutex_, std::adopt_lock);
    const std::cv_status status = changed.wait_until(held, deadline);
    held.release();  // the caller's hold releases it
    return status;
  }

 private:
  std::mutex mutex_;
};

// Holds a PlainMutex from its construction to its destruction.
class QUORREL_SCOPED_CAPABILITY MutexHold {
 public:
  explicit MutexHold(PlainMutex& mutex) QUORREL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexHold() QUORREL_RELEASE() { mutex_.unlock(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  PlainMutex& mutex_;
};

// Releases a held PlainMutex from its construction to its destruction, which takes it again: a
// stretch of work inside a MutexHold's scope that must run without the mutex.
class QUORREL_SCOPED_CAPABILITY MutexRelease {
 public:
  explicit MutexRelease(PlainMutex& mutex) QUORREL_RELEASE(mutex) : mutex_(mutex) { mutex_.unlock(); }
  ~MutexRelease() QUORREL_RELEASE() { mutex_.lock(); }
  MutexRelease(const MutexRelease&) = delete;
  MutexRelease& operator=(const MutexRelease&) = delete;

 private:
  PlainMutex& mutex_;
};

}  // namespace model

#pragma once
// A mutex without data of its own, for a class whose fields share one mutex, that Clang's
// analysis knows (model/thread_safety.hpp): the fields say QUORREL_GUARDED_BY(mutex_), the
// functions that need it held QUORREL_REQUIRES(mutex_), and a MutexHold takes it for a scope.
// Not re-entrant. Where the data can be one value, engine::Mutex owns it instead.

#include <mutex>

#include "model/thread_safety.hpp"

namespace model {

class QUORREL_CAPABILITY("mutex") PlainMutex {
 public:
  void lock() QUORREL_ACQUIRE() { mutex_.lock(); }
  void unlock() QUORREL_RELEASE() { mutex_.unlock(); }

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

}  // namespace model

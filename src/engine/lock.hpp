#pragma once
// The application's mutexes and the one rule for taking them.
//
// Every mutex of the application state is an engine::Mutex and is taken only through
// engine::lock. A thread that leaves a held mutex by an exception marks it failed: the value it
// guards may be half-changed, so every later engine::lock of that mutex fails for the rest of the
// process with kLockFailed. The mark is never cleared.
//
// The value is reached only through what engine::lock returns, so no compiler lets code touch it
// unlocked. For Clang's analysis (model/thread_safety.hpp) a Mutex is a capability and the result
// of engine::lock holds it until the end of its scope or its release(): functions that need a
// mutex held say so with QUORREL_REQUIRES, and the order of taking them with QUORREL_ACQUIRED_AFTER
// on the mutexes themselves. None is re-entrant; where assertions are checked, taking a mutex
// that the same thread holds already fails at once instead of waiting for ever, and so does
// taking one of two mutexes kept apart (keep_apart) while holding the other.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "model/assert.hpp"
#include "model/error.hpp"
#include "model/thread_safety.hpp"

namespace engine {

inline constexpr std::string_view kLockFailed = "An application lock failed. Restart Quorrel before continuing.";

// The data of a mutex that guards no data (the run lock).
struct Nothing {};

template <class T>
class Guard;
template <class T>
class Locked;

// A mutex over one value of T. Not re-entrant. The value is held behind a pointer so that a
// mutex over a type that is only declared can be a member of a class defined in a header; the
// value must be complete where the mutex is constructed.
template <class T = Nothing>
class QUORREL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() : value_(std::make_shared<T>()) {}
  explicit Mutex(T value) : value_(std::make_shared<T>(std::move(value))) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // True once a holder left by an exception. Only a hint when read without the mutex. Takes the
  // mutex for a moment, so the caller must not hold it.
  bool failed() QUORREL_EXCLUDES(this) QUORREL_NO_THREAD_SAFETY_ANALYSIS {
    QUORREL_ASSERT(!held_here());
    std::lock_guard hold(mutex_);
    return failed_;
  }

  // Destroys the value now. Only for an owner that knows no other thread can reach the mutex
  // (the application state's destructor, which closes the database before anything else).
  void destroy() noexcept { value_.reset(); }
  // The value without the mutex, under the same condition as destroy().
  T* unguarded() noexcept { return value_.get(); }

  // For assertions of a precondition the attributes cannot state: whether the calling thread
  // holds the mutex. Exact for the asking thread, which alone stores its own id as the holder.
  bool held_here() const noexcept { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  // Declares that no thread ever holds this mutex and `other` together, which the attributes
  // cannot say (they order two mutexes; they cannot forbid the pair). Where assertions are
  // checked, engine::lock then fails the check when one is taken while the other is held. Only
  // before any thread can take either.
  template <class U>
  void keep_apart(Mutex<U>& other) noexcept {
    apart_ = &other.holder_;
    other.apart_ = &holder_;
  }

 private:
  friend class Guard<T>;
  template <class U>
  friend class Mutex;
  template <class U>
  friend Locked<U> lock(Mutex<U>& mutex);

  bool other_held_here() const noexcept {
    return apart_ != nullptr && apart_->load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  std::mutex mutex_;
  bool failed_ QUORREL_GUARDED_BY(this) = false;
  std::atomic<std::thread::id> holder_{};                // the holding thread, or none
  const std::atomic<std::thread::id>* apart_ = nullptr;  // the holder of the mutex kept apart, if any
  std::shared_ptr<T> value_;
};

// Holds a Mutex until destroyed or released, and reaches its value. Move-only. A guard destroyed
// while an exception is unwinding through the scope that took it marks the mutex failed before
// releasing it. Reached as `*result` of engine::lock.
template <class T>
class Guard {
 public:
  Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)), exceptions_(other.exceptions_) {}
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { release(); }

  // The value; never after the guard was released.
  T& operator*() const {
    QUORREL_ASSERT(mutex_ != nullptr);
    return *mutex_->value_;
  }
  T* operator->() const {
    QUORREL_ASSERT(mutex_ != nullptr);
    return mutex_->value_.get();
  }

  // Releases the mutex before the end of the scope (same failure marking as the destructor).
  // Clang's analysis follows only the release() of what engine::lock returned, which calls this.
  void release() noexcept QUORREL_NO_THREAD_SAFETY_ANALYSIS {
    if (mutex_ == nullptr) return;
    if (std::uncaught_exceptions() > exceptions_) mutex_->failed_ = true;
    mutex_->holder_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_->mutex_.unlock();
    mutex_ = nullptr;
  }

 private:
  friend class Locked<T>;
  template <class U>
  friend Locked<U> lock(Mutex<U>& mutex);
  Guard(Mutex<T>& mutex, int exceptions) : mutex_(&mutex), exceptions_(exceptions) {}

  Mutex<T>* mutex_;
  int exceptions_;  // exceptions in flight when the mutex was taken
};

// What engine::lock returns: the mutex held, as a Guard, or the lock error. Read as a
// model::Result<Guard<T>> is read: `if (!db) return std::unexpected(db.error());`, then
// `(*db)->call()` or `**db`. Neither copied nor moved, so that the scope Clang's analysis sees
// holding the mutex is the one that does.
template <class T>
class QUORREL_SCOPED_CAPABILITY Locked {
 public:
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  ~Locked() QUORREL_RELEASE() {}

  explicit operator bool() const noexcept { return held_.has_value(); }
  bool has_value() const noexcept { return held_.has_value(); }
  Guard<T>& operator*() { return *held_; }
  Guard<T>* operator->() { return &*held_; }
  Guard<T>& value() { return held_.value(); }
  model::Error& error() { return held_.error(); }

  // Releases the mutex before the end of the scope, as the end of the scope would.
  void release() noexcept QUORREL_RELEASE() {
    if (held_) held_->release();
  }

 private:
  template <class U>
  friend Locked<U> lock(Mutex<U>& mutex);
  explicit Locked(model::Result<Guard<T>> held) : held_(std::move(held)) {}

  model::Result<Guard<T>> held_;
};

// Takes the mutex, waiting for it. Returns its guard, or kLockFailed (with the mutex released
// at once) when a thread failed while holding it earlier. Where assertions are checked, a thread
// that holds the mutex already, or the one kept apart from it, fails the check.
template <class T>
Locked<T> lock(Mutex<T>& mutex) QUORREL_ACQUIRE(mutex) QUORREL_NO_THREAD_SAFETY_ANALYSIS {
  QUORREL_ASSERT(!mutex.held_here());
  QUORREL_ASSERT(!mutex.other_held_here());
  mutex.mutex_.lock();
  if (mutex.failed_) {
    mutex.mutex_.unlock();
    return Locked<T>(model::fail(std::string(kLockFailed)));
  }
  mutex.holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return Locked<T>(Guard<T>(mutex, std::uncaught_exceptions()));
}

}  // namespace engine

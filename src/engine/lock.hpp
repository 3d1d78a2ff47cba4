#pragma once
// The application's mutexes and the one rule for taking them.
//
// Every mutex of the application state is an engine::Mutex and is taken only through
// engine::lock. A thread that leaves a held mutex by an exception marks it failed: the value it
// guards may be half-changed, so every later engine::lock of that mutex fails for the rest of the
// process with kLockFailed. The mark is never cleared.

#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "model/error.hpp"

namespace engine {

inline constexpr std::string_view kLockFailed = "An application lock failed. Restart Quorrel before continuing.";

// The data of a mutex that guards no data (the run lock).
struct Nothing {};

template <class T>
class Guard;

// A mutex over one value of T. Not re-entrant. The value is held behind a pointer so that a
// mutex over a type that is only declared can be a member of a class defined in a header; the
// value must be complete where the mutex is constructed.
template <class T = Nothing>
class Mutex {
 public:
  Mutex() : value_(std::make_shared<T>()) {}
  explicit Mutex(T value) : value_(std::make_shared<T>(std::move(value))) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // True once a holder left by an exception. Only a hint when read without the mutex.
  bool failed() {
    std::lock_guard hold(mutex_);
    return failed_;
  }

  // Destroys the value now. Only for an owner that knows no other thread can reach the mutex
  // (the application state's destructor, which closes the database before anything else).
  void destroy() noexcept { value_.reset(); }
  // The value without the mutex, under the same condition as destroy().
  T* unguarded() noexcept { return value_.get(); }

 private:
  friend class Guard<T>;
  template <class U>
  friend model::Result<Guard<U>> lock(Mutex<U>& mutex);

  std::mutex mutex_;
  bool failed_ = false;  // guarded by mutex_
  std::shared_ptr<T> value_;
};

// Holds a Mutex until destroyed. Move-only. A guard destroyed while an exception is unwinding
// through the scope that took it marks the mutex failed before releasing it.
template <class T>
class Guard {
 public:
  Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)), exceptions_(other.exceptions_) {}
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { release(); }

  T& operator*() const { return *mutex_->value_; }
  T* operator->() const { return mutex_->value_.get(); }

  // Releases the mutex before the end of the scope (same failure marking as the destructor).
  void release() noexcept {
    if (mutex_ == nullptr) return;
    if (std::uncaught_exceptions() > exceptions_) mutex_->failed_ = true;
    mutex_->mutex_.unlock();
    mutex_ = nullptr;
  }

 private:
  template <class U>
  friend model::Result<Guard<U>> lock(Mutex<U>& mutex);
  Guard(Mutex<T>& mutex, int exceptions) : mutex_(&mutex), exceptions_(exceptions) {}

  Mutex<T>* mutex_;
  int exceptions_;  // exceptions in flight when the mutex was taken
};

// Takes the mutex, waiting for it. Returns its guard, or kLockFailed (with the mutex released
// at once) when a thread failed while holding it earlier.
template <class T>
model::Result<Guard<T>> lock(Mutex<T>& mutex) {
  mutex.mutex_.lock();
  if (mutex.failed_) {
    mutex.mutex_.unlock();
    return model::fail(std::string(kLockFailed));
  }
  return Guard<T>(mutex, std::uncaught_exceptions());
}

}  // namespace engine

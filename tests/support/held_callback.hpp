#pragma once
// A watcher's callback that the test can hold: the reader thread, held inside a delivery, reads
// nothing more, and the kernel queues (and merges) what comes meanwhile, as it does while a loaded
// machine has not run the reader yet. It also tells which paths were delivered.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/watcher.hpp"

namespace support {

class HeldCallback {
 public:
  // The callback to give the watcher: `inner` (if any) after each release. This object must
  // outlive the watcher, and be released before the watcher is stopped.
  platform::WatchCallback wrap(platform::WatchCallback inner = {}) {
    return [this, inner = std::move(inner)](const model::Result<platform::WatchEvent>& delivery) {
      {
        std::unique_lock hold(mutex_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait(hold, [&] { return !holding_; });
        inside_ = false;
        if (delivery) delivered_.push_back(delivery->path);
        changed_.notify_all();
      }
      if (inner) inner(delivery);
    };
  }

  // Forgets what was delivered so far; hold() does too.
  void forget() {
    std::lock_guard hold(mutex_);
    delivered_.clear();
  }
  // Waits up to `bound` until an event for `path` has been delivered since the last forget() (to
  // the inner callback, once this returns true).
  bool wait_for(const std::string& path, std::chrono::milliseconds bound) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, bound, [&] {
      for (const auto& seen : delivered_) {
        if (seen == path) return true;
      }
      return false;
    });
  }

  // Makes an event in the watched directory `dir` (a hidden file no scan lists) and returns once
  // the reader is held inside a delivery; false when it did not get there within two seconds.
  bool hold(const std::string& dir) {
    std::unique_lock hold(mutex_);
    holding_ = true;
    delivered_.clear();
    std::ofstream(dir + "/.held" + std::to_string(markers_++)) << "x";
    return changed_.wait_for(hold, std::chrono::seconds(2), [&] { return inside_; });
  }
  void release() {
    std::lock_guard hold(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  bool holding() {
    std::lock_guard hold(mutex_);
    return holding_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool inside_ = false;
  int markers_ = 0;
  std::vector<std::string> delivered_;
};

}  // namespace support

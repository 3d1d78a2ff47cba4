#pragma once
// One running Quorrel per profile.
//
// The bus name keeps a second launch from becoming a second instance, but not a launch on another
// bus, one without a bus, or one that starts while the old process is still ending. This advisory
// lock on `quorrel.lock` inside the profile covers every path: it is held as long as the process
// (or the object) lives and goes with it however it ends, a crash included, so no stale lock is
// ever left behind. The file's contents mean nothing.

#include <string>

#include "model/error.hpp"
#include "platform/fd.hpp"

namespace platform {

class ProfileLock {
 public:
  static constexpr const char* kFileName = "quorrel.lock";

  // Creates the profile directory when it is missing (0777 less the umask) and takes the lock
  // without waiting. Fails with kProfileInUse when another process (or another ProfileLock of
  // this one) holds it, else with the system's error. Any thread.
  static model::Result<ProfileLock> acquire(const std::string& profile);

  ProfileLock(ProfileLock&&) noexcept = default;
  ProfileLock& operator=(ProfileLock&&) noexcept = default;

 private:
  explicit ProfileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// "Quorrel is already running with the profile {}. Quit it (its tray menu: \"Quit Quorrel (stops
// rules)\"), or wait until it has ended, then start Quorrel again."
std::string profile_in_use_message(const std::string& profile);

}  // namespace platform

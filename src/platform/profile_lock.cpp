#include "platform/profile_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "model/text.hpp"

namespace platform {

std::string profile_in_use_message(const std::string& profile) {
  return "Quorrel is already running with the profile " + model::lossy_utf8(profile) +
         ". Quit it (its tray menu: \"Quit Quorrel (stops rules)\"), or wait until it has ended, then start "
         "Quorrel again.";
}

model::Result<ProfileLock> ProfileLock::acquire(const std::string& profile) {
  const std::string shown = model::lossy_utf8(profile);
  if (profile.find('\0') != std::string::npos) {
    return model::fail(
        model::Error("file name contained an unexpected NUL byte").context("Cannot lock the profile " + shown));
  }
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  if (ec) return model::fail(model::Error::from_errno("Cannot create local profile " + shown, ec.value()));

  const std::string path = (std::filesystem::path(profile) / kFileName).native();
  // Never through a link: the lock must stand for this profile, not for wherever a link points.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd) return model::fail(model::Error::from_errno("Cannot lock the profile " + shown, errno));
  // flock, not fcntl: its lock belongs to this open file, so it conflicts within one process too,
  // and SQLite's own fcntl locks on the database never meet it.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return model::fail(profile_in_use_message(profile));
    return model::fail(model::Error::from_errno("Cannot lock the profile " + shown, errno));
  }
  return ProfileLock(std::move(fd));
}

}  // namespace platform

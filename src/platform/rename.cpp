#include "platform/rename.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

std::expected<void, int> rename_noreplace(std::string_view from, std::string_view to) {
  if (from.find('\0') != std::string_view::npos || to.find('\0') != std::string_view::npos)
    return std::unexpected(EINVAL);
  const std::string from_z(from);
  const std::string to_z(to);
  if (::renameat2(AT_FDCWD, from_z.c_str(), AT_FDCWD, to_z.c_str(), RENAME_NOREPLACE) == 0) return {};
  return std::unexpected(errno);
}

std::expected<void, RenameFailure> rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return std::unexpected(RenameFailure{errno, false});
  // No exclusive rename here. A link never replaces a name either; it fails where the volume has no
  // hard links (or the entry is a directory), and then the volume cannot do this at all.
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) {
    const int err = errno;
    const bool unsupported = err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK || err == EINVAL;
    return std::unexpected(RenameFailure{err, unsupported});
  }
  struct stat linked {};
  struct stat old {};
  if (::fstatat(to_dir, to, &linked, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(RenameFailure{errno, false});
  if (::fstatat(from_dir, from, &old, AT_SYMLINK_NOFOLLOW) != 0) {
    // Another program removed or renamed the old name meanwhile: the object is under the new one.
    if (errno == ENOENT) return {};
    return std::unexpected(RenameFailure{errno, false});
  }
  // Another object under the old name is not ours to remove; ours is under the new name.
  if (old.st_dev != linked.st_dev || old.st_ino != linked.st_ino) return {};
  if (::unlinkat(from_dir, from, 0) != 0) {
    const int err = errno;
    // The object keeps its old name alone, as if nothing had happened.
    (void)::unlinkat(to_dir, to, 0);
    return std::unexpected(RenameFailure{err, false});
  }
  return {};
}

}  // namespace platform

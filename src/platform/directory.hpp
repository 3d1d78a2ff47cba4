#pragma once
// Directories reached without following links, held open so that later actions in them cannot be
// redirected by another program swapping a path component for a symbolic link.

#include <sys/types.h>

#include <expected>
#include <string_view>

#include "platform/fd.hpp"

namespace platform {

// An open directory and its identity (device and inode), reached from an absolute path in which
// no component may be a symbolic link. Files are then created, linked, renamed and removed
// relative to `fd()`, so they land in this directory whatever its path names meanwhile.
// Move-only; owned by one thread at a time. Reusable across many actions in the same directory.
class Directory {
 public:
  // Opens the absolute `path` for reading (so that it can be synced): openat2 with
  // RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS, or, where the kernel has no openat2 (ENOSYS),
  // a walk from the root that opens each component with O_NOFOLLOW | O_DIRECTORY. A symbolic link
  // in any component fails with ELOOP; a component that is not a directory with ENOTDIR; a path
  // that is not absolute or holds a NUL byte with EINVAL. On failure the error number is returned.
  static std::expected<Directory, int> open(std::string_view path);

  int fd() const { return fd_.get(); }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  // True when `other` is the same directory (device and inode).
  bool same_as(const Directory& other) const { return device_ == other.device_ && inode_ == other.inode_; }
  bool same_as(dev_t device, ino_t inode) const { return device_ == device && inode_ == inode; }

  // Flushes the directory's entries to stable storage, as sync_directory_fd does.
  std::expected<void, int> sync() const;

 private:
  Directory(UniqueFd fd, dev_t device, ino_t inode) : fd_(std::move(fd)), device_(device), inode_(inode) {}

  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Flushes the entries of the open directory `fd` to stable storage (fsync), so that a name
// created, linked, renamed or removed in it survives a power cut; until then it may not. Some FUSE
// and network file systems refuse to sync a directory (EINVAL): their names are as durable as the
// server or the daemon makes them, nothing here can do better, and that refusal counts as success.
// Returns the error number of any other failure.
std::expected<void, int> sync_directory_fd(int fd);

// Opens the absolute `path` with O_PATH (no access to its data) through openat2 with
// RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS: it succeeds only when no component, the last
// included, is a symbolic link, so that a path written without "." or ".." pieces and without
// repeated or trailing slashes is then its own canonical form. The error number on failure:
// ELOOP for a link anywhere, ENOSYS where the kernel has no openat2, EINVAL for a path that is
// not absolute or holds a NUL byte, and the system's others.
std::expected<UniqueFd, int> open_path_without_links(std::string_view path);

}  // namespace platform

/*
 * Opens directories, and O_PATH handles, from absolute paths while refusing every symbolic link.
 * It uses openat2 with resolve flags when the kernel has it; directories otherwise fall back to a
 * walk from "/" that opens one component at a time with O_NOFOLLOW. A directory's device and inode
 * come from fstat on the descriptor it holds. Directory syncs treat EINVAL as success.
 */
#include "platform/directory.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The kernel's openat2; glibc has no wrapper for it here.
int open_resolving_no_links(const std::string& path, int flags = kOpenFlags) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // A failed call returns -1 with errno set, which UniqueFd holds as "none".
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

// For kernels without openat2: one component at a time, never following a link. ".." is refused
// because it would climb out of the directory just reached, not out of the path as written.
std::expected<UniqueFd, int> walk_without_links(std::string_view path) {
  UniqueFd current(::open("/", kOpenFlags));
  if (!current) return std::unexpected(errno);
  // Position 1 skips the leading slash the caller checked: "/a//b/" yields "a", "", "b", "", and
  // the empty pieces are skipped.
  size_t pos = 1;
  while (pos < path.size()) {
    const size_t slash = path.find('/', pos);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string piece(path.substr(pos, end - pos));
    pos = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return std::unexpected(EINVAL);
    // O_NOFOLLOW fails a link component with ELOOP, and O_DIRECTORY fails a non-directory with
    // ENOTDIR.
    UniqueFd next(::openat(current.get(), piece.c_str(), kOpenFlags | O_NOFOLLOW));
    if (!next) return std::unexpected(errno);
    // The move assignment closes the parent's descriptor, so only one is open at a time.
    current = std::move(next);
  }
  return current;
}

}  // namespace

std::expected<Directory, int> Directory::open(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  const std::string path_z(path);
  UniqueFd fd(open_resolving_no_links(path_z));
  if (!fd) {
    // Only ENOSYS falls back to the walk; ELOOP and every other error are final.
    if (errno != ENOSYS) return std::unexpected(errno);
    auto walked = walk_without_links(path);
    if (!walked) return std::unexpected(walked.error());
    fd = std::move(*walked);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  // The identity is read from the descriptor, so it describes the directory actually opened.
  return Directory(std::move(fd), st.st_dev, st.st_ino);
}

std::expected<void, int> Directory::sync() const { return sync_directory_fd(fd_.get()); }

std::expected<void, int> sync_directory_fd(int fd) {
  if (::fsync(fd) == 0 || errno == EINVAL) return {};
  return std::unexpected(errno);
}

std::expected<UniqueFd, int> open_path_without_links(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  // Without openat2 there is no walk here: ENOSYS goes back to the caller.
  UniqueFd fd(open_resolving_no_links(std::string(path), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

}  // namespace platform

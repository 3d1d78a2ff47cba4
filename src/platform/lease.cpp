#include "platform/lease.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/fd.hpp"

namespace platform {
namespace {

// A writer opening the file while the lease is held makes the kernel signal the holder, by
// default with SIGIO, whose default action ends the process. SIGURG is ignored by default and
// used by nothing here, so the notice is dropped; the lease is released at once anyway.
constexpr int kBreakSignal = SIGURG;

Writers lease(int fd) {
  if (::fcntl(fd, F_SETSIG, kBreakSignal) != 0) return Writers::Unknown;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Writers::None;
  // EAGAIN: some descriptor of the file is open for writing. Anything else (EACCES or EPERM for
  // another owner's file without CAP_LEASE, EINVAL where the file system has no leases) leaves
  // the question open, and callers keep to the settling time and the version checks alone.
  return errno == EAGAIN ? Writers::Present : Writers::Unknown;
}

void release(int fd) { (void)::fcntl(fd, F_SETLEASE, F_UNLCK); }

// Whether the kernel may grant this thread a lease on a file of `owner`: its own files, or any with
// CAP_LEASE in effect. When the capabilities cannot be read, the kernel is left to answer.
bool may_lease(uid_t owner) {
  if (owner == ::geteuid()) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return true;
  return (data[CAP_LEASE / 32].effective & (1u << (CAP_LEASE % 32))) != 0;
}

}  // namespace

Writers writers(int fd) {
  const Writers state = lease(fd);
  if (state == Writers::None) release(fd);
  return state;
}

Writers writers(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Writers::Unknown;
  const std::string path_z(path);
  // Another user's file is left unopened where no lease can be had on it: watchers count every
  // open, and the answer would be Unknown all the same.
  struct stat st {};
  if (::lstat(path_z.c_str(), &st) == 0 && !may_lease(st.st_uid)) return Writers::Unknown;
  UniqueFd fd(::open(path_z.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return Writers::Unknown;
  return writers(fd.get());
}

ReadLease ReadLease::take(int fd, Writers& state) {
  state = lease(fd);
  return ReadLease(state == Writers::None ? fd : -1);
}

bool ReadLease::broken() const {
  // While a break is pending the kernel reports the type the lease is being broken to: F_UNLCK
  // for a read lease, whose only break is to none. A lease already taken back reads F_UNLCK too.
  return fd_ >= 0 && ::fcntl(fd_, F_GETLEASE) != F_RDLCK;
}

ReadLease::ReadLease(ReadLease&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadLease::~ReadLease() {
  if (fd_ >= 0) release(fd_);
}

}  // namespace platform

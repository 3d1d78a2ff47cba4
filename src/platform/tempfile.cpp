#include "platform/tempfile.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/file_data.hpp"

namespace platform {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A directory where this many random names are all taken is not one we can use.
constexpr int kAttempts = 100;

std::expected<std::string, int> random_suffix() {
  std::array<unsigned char, 6> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    got += static_cast<size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += kAlphabet[b % kAlphabet.size()];
  return out;
}

std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::expected<TempFile, int> TempFile::create(std::string_view directory, Naming naming) {
  if (directory.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  std::string base(directory);
  UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(errno);
  return create_at(std::move(dir), std::move(base), naming);
}

std::expected<TempFile, int> TempFile::create_in(const Directory& directory, Naming naming) {
  UniqueFd dir(::fcntl(directory.fd(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return std::unexpected(errno);
  std::string base = proc_fd_path(dir.get());
  return create_at(std::move(dir), std::move(base), naming);
}

std::expected<TempFile, int> TempFile::create_at(UniqueFd dir, std::string base, Naming naming) {
  if (naming == Naming::Unnamed) {
    UniqueFd fd(::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd) {
      // Publication links the descriptor by its /proc name; without /proc a named file is used.
      struct stat st {};
      if (::stat(proc_fd_path(fd.get()).c_str(), &st) == 0)
        return TempFile(std::move(dir), std::move(fd), std::string(), std::string());
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return std::unexpected(errno);
    }
  }
  if (base.empty() || base.back() != '/') base += '/';
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto name = private_name(".tmp");
    if (!name) return std::unexpected(name.error());
    int fd = ::openat(dir.get(), name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      std::string path = base + *name;
      return TempFile(std::move(dir), UniqueFd(fd), std::move(path), std::move(*name));
    }
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

TempFile::TempFile(TempFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      published_(other.published_) {
  // The moved-from object must not remove the file it no longer owns.
  other.published_ = true;
}

TempFile::~TempFile() {
  // Closing an unnamed file frees it; a named one must lose its name too.
  fd_.reset();
  if (!published_ && !name_.empty()) ::unlinkat(dir_.get(), name_.c_str(), 0);
}

std::expected<void, int> TempFile::write_all(const char* data, size_t size) {
  return platform::write_all(fd_.get(), data, size);
}

std::expected<void, int> TempFile::set_mode(mode_t mode) {
  if (::fchmod(fd_.get(), mode) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> TempFile::set_modified(int64_t seconds, int64_t nanoseconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  if (::futimens(fd_.get(), times) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> TempFile::sync() {
  if (::fsync(fd_.get()) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> TempFile::publish_to(int directory, const std::string& name) {
  if (unnamed()) {
    // linkat fails with EEXIST on a taken name, as the exclusive rename does.
    if (::linkat(AT_FDCWD, proc_fd_path(fd_.get()).c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return std::unexpected(errno);
    published_ = true;
    // The data was synced before the name appeared; closing can report nothing more that matters,
    // and the published name is never taken back.
    fd_.reset();
    return {};
  }
  // A close error can report a write that failed late (network file systems); such a file is
  // not published.
  if (int err = fd_.close(); err != 0) return std::unexpected(err);
  if (::renameat2(dir_.get(), name_.c_str(), directory, name.c_str(), RENAME_NOREPLACE) != 0)
    return std::unexpected(errno);
  published_ = true;
  return {};
}

std::expected<void, int> TempFile::publish(std::string_view destination) {
  if (destination.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  return publish_to(AT_FDCWD, std::string(destination));
}

std::expected<void, int> TempFile::publish_as(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos)
    return std::unexpected(EINVAL);
  return publish_to(dir_.get(), std::string(name));
}

std::expected<void, int> TempFile::publish_replacing(std::string_view destination) {
  if (path_.empty() || destination.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  if (int err = fd_.close(); err != 0) return std::unexpected(err);
  if (::renameat(dir_.get(), name_.c_str(), AT_FDCWD, std::string(destination).c_str()) != 0)
    return std::unexpected(errno);
  published_ = true;
  return {};
}

std::expected<void, int> sync_directory(std::string_view directory) {
  if (directory.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  const std::string path(directory);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return sync_directory_fd(fd.get());
}

std::expected<std::string, int> private_name(std::string_view prefix) {
  auto suffix = random_suffix();
  if (!suffix) return std::unexpected(suffix.error());
  return std::string(prefix) + *suffix;
}

}  // namespace platform

#include "platform/file_data.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace platform {

std::expected<void, int> write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

bool same_data(int a, int b, size_t chunk) {
  std::string left(chunk, '\0');
  std::string right(chunk, '\0');
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(a, left.data(), left.size(), offset);
    if (n < 0) return false;
    // The other file's chunk is read to the same length; a short read there is a difference.
    ssize_t m = 0;
    while (m < n) {
      const ssize_t got = ::pread(b, right.data() + m, static_cast<size_t>(n - m), offset + m);
      if (got <= 0) return false;
      m += got;
    }
    if (std::memcmp(left.data(), right.data(), static_cast<size_t>(n)) != 0) return false;
    if (n == 0) {
      char extra = 0;
      return ::pread(b, &extra, 1, offset) == 0;
    }
    offset += n;
  }
}

std::expected<void, int> copy_file_data(int from, int to, const std::atomic<bool>& cancel, size_t chunk) {
  if (cancel.load()) return std::unexpected(ECANCELED);
  // Refused across file systems (EXDEV) and where extents cannot be shared (EOPNOTSUPP, EINVAL):
  // the data is then copied.
  if (::ioctl(to, FICLONE, from) == 0) return {};

  auto buffer = std::make_unique_for_overwrite<char[]>(chunk);
  off_t offset = 0;
  for (;;) {
    const off_t data = ::lseek(from, offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole, or nothing, from `offset` to the end
      return std::unexpected(errno);
    }
    const off_t hole = ::lseek(from, data, SEEK_HOLE);
    if (hole < 0) return std::unexpected(errno);
    if (::lseek(from, data, SEEK_SET) < 0 || ::lseek(to, data, SEEK_SET) < 0) return std::unexpected(errno);
    offset = data;
    while (offset < hole) {
      if (cancel.load()) return std::unexpected(ECANCELED);
      const size_t want = static_cast<size_t>(std::min<off_t>(hole - offset, static_cast<off_t>(chunk)));
      const ssize_t n = ::read(from, buffer.get(), want);
      if (n < 0) return std::unexpected(errno);
      if (n == 0) break;  // the file was cut short meanwhile; the checks after the copy see it
      if (auto written = write_all(to, buffer.get(), static_cast<size_t>(n)); !written) return written;
      offset += n;
    }
    if (offset < hole) break;
  }
  // A trailing hole has no data to write; the size says where the file ends.
  const off_t end = ::lseek(from, 0, SEEK_END);
  if (end < 0) return std::unexpected(errno);
  if (::ftruncate(to, end) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace platform

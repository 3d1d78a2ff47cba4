#include "platform/xattr.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view kUserPrefix = "user.";

// Lists the attribute names of an open file; the list may grow between the size query and the
// read, so a too-small buffer is retried.
std::expected<std::vector<char>, int> list_names(int fd) {
  for (;;) {
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::vector<char>{};
      return std::unexpected(errno);
    }
    std::vector<char> names(static_cast<size_t>(size));
    if (size == 0) return names;
    ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      return names;
    }
    if (errno != ERANGE) return std::unexpected(errno);
  }
}

// Reads one value; ENODATA (the attribute is gone) is returned to the caller as is.
std::expected<std::vector<char>, int> read_value(int fd, const char* name) {
  for (;;) {
    ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return std::unexpected(errno);
    std::vector<char> value(static_cast<size_t>(size));
    if (size == 0) return value;
    ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::unexpected(errno);
  }
}

}  // namespace

std::expected<void, XattrFailure> copy_user_xattrs(int from, int to) {
  auto names = list_names(from);
  if (!names) return std::unexpected(XattrFailure{names.error(), {}});
  // The kernel ends every name with a NUL; one more guards the last against a short list.
  names->push_back('\0');
  const char* p = names->data();
  const char* end = p + names->size() - 1;
  while (p < end) {
    std::string_view name(p);
    p += name.size() + 1;
    if (!name.starts_with(kUserPrefix)) continue;
    auto value = read_value(from, name.data());
    if (!value) {
      if (value.error() == ENODATA) continue;
      return std::unexpected(XattrFailure{value.error(), std::string(name)});
    }
    if (::fsetxattr(to, name.data(), value->data(), value->size(), 0) != 0) {
      // EOPNOTSUPP is the same number on Linux: the volume keeps no user attributes at all.
      if (errno == ENOTSUP) continue;
      return std::unexpected(XattrFailure{errno, std::string(name)});
    }
  }
  return {};
}

}  // namespace platform

namespace platform {

std::expected<void, int> set_xattr(std::string_view path, std::string_view name, std::string_view value) {
  if (path.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::unexpected(EINVAL);
  const std::string path_z(path);
  const std::string name_z(name);
  if (::lsetxattr(path_z.c_str(), name_z.c_str(), value.data(), value.size(), 0) != 0) return std::unexpected(errno);
  return {};
}

std::expected<std::string, int> get_xattr(std::string_view path, std::string_view name) {
  if (path.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::unexpected(EINVAL);
  const std::string path_z(path);
  const std::string name_z(name);
  for (;;) {
    ssize_t size = ::lgetxattr(path_z.c_str(), name_z.c_str(), nullptr, 0);
    if (size < 0) return std::unexpected(errno);
    std::string value(static_cast<size_t>(size), '\0');
    if (size == 0) return value;
    ssize_t got = ::lgetxattr(path_z.c_str(), name_z.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::unexpected(errno);
  }
}

}  // namespace platform

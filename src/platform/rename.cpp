#include "platform/rename.hpp"

#include <fcntl.h>
#include <stdio.h>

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

}  // namespace platform

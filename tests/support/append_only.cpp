#include "support/append_only.hpp"

#include <cstdlib>

namespace support {

namespace {

bool chattr(const char* flag, const std::string& path) {
  // Test paths come from mkdtemp and hold no characters the shell would interpret.
  const std::string command = std::string("chattr ") + flag + " '" + path + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

AppendOnlyDir::AppendOnlyDir(std::string path) : path_(std::move(path)) { active_ = chattr("+a", path_); }

AppendOnlyDir::~AppendOnlyDir() {
  if (active_) chattr("-a", path_);
}

}  // namespace support

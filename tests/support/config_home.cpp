/*
 * Creates a uniquely named temporary directory with mkdtemp, resolves it to its canonical path and
 * exports it as XDG_CONFIG_HOME. A function-local static holds the directory, so it is made once
 * per process and removed recursively at exit, with errors ignored.
 */
#include "support/config_home.hpp"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace support {

namespace {

class ConfigHome {
 public:
  ConfigHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorrel-config-XXXXXX").string();
    // Aborts, since this runs before main and no test could report the failure.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = std::filesystem::canonical(pattern).string();
    ::setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
  }
  ~ConfigHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

ConfigHome& instance() {
  static ConfigHome home;
  return home;
}

// Runs during static initialisation, before main and so before any GLib call.
[[maybe_unused]] const bool kInstalled = (instance(), true);

}  // namespace

const std::string& config_home() { return instance().path(); }

}  // namespace support

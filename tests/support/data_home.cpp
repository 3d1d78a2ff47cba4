/*
 * Mirrors the config home setup for XDG_DATA_HOME: a mkdtemp directory is resolved to its
 * canonical path and exported once per process. It is removed recursively at exit through a
 * function-local static.
 */
#include "support/data_home.hpp"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace support {

namespace {

class DataHome {
 public:
  DataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorrel-data-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // canonical resolves any symbolic link in the temporary directory's path, so the exported path
    // matches paths later resolved from files inside it.
    path_ = std::filesystem::canonical(pattern).string();
    ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
  }
  ~DataHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

DataHome& instance() {
  static DataHome home;
  return home;
}

// Runs during static initialisation, before main and so before any GLib call.
[[maybe_unused]] const bool kInstalled = (instance(), true);

}  // namespace

const std::string& data_home() { return instance().path(); }

}  // namespace support

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "support/config_home.hpp"
#include "support/data_home.hpp"

namespace support {

namespace {

// A temporary directory named in one XDG variable for the life of the process.
class XdgHome {
 public:
  XdgHome(const char* variable, const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = std::filesystem::canonical(pattern).string();
    ::setenv(variable, path_.c_str(), 1);
  }
  ~XdgHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  XdgHome(const XdgHome&) = delete;
  XdgHome& operator=(const XdgHome&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

XdgHome& data_instance() {
  static XdgHome home("XDG_DATA_HOME", "quorrel-data");
  return home;
}

XdgHome& config_instance() {
  static XdgHome home("XDG_CONFIG_HOME", "quorrel-config");
  return home;
}

// Runs during static initialisation, before main and so before any GLib call.
[[maybe_unused]] const bool kInstalled = (data_instance(), config_instance(), true);

}  // namespace

const std::string& data_home() { return data_instance().path(); }
const std::string& config_home() { return config_instance().path(); }

}  // namespace support

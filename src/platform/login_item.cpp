#include "platform/login_item.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "model/text.hpp"
#include "platform/fd.hpp"
#include "platform/tempfile.hpp"

namespace platform {

namespace {

// An entry larger than this is no entry of ours; reading stops there.
constexpr size_t kMaxEntryBytes = 64 * 1024;
constexpr const char* kGroup = "Desktop Entry";

struct FreeKeyFile {
  void operator()(GKeyFile* file) const noexcept { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, FreeKeyFile>;

struct FreeGlib {
  void operator()(void* data) const noexcept { g_free(data); }
};
using GlibText = std::unique_ptr<char, FreeGlib>;

// GLib allocates the lock of its error domains lazily on first use, published with atomics that
// a race detector cannot see. Taking that first use once under call_once orders every later use
// after it, whichever thread comes first.
void prepare_glib() {
  static std::once_flag once;
  std::call_once(once, [] { g_error_free(g_error_new_literal(G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_PARSE, "")); });
}

std::string shown(std::string_view path) { return model::lossy_utf8(path); }

std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

// The whole file, or the error number; ENOENT when it does not exist.
std::expected<std::string, int> read_small_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  std::string data;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
    if (data.size() > kMaxEntryBytes) return std::unexpected(EFBIG);
  }
  return data;
}

// The characters that oblige an Exec argument to be quoted.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";

bool reserved_in_exec(char c) { return kReservedInExec.find(c) != std::string_view::npos; }

// The boolean under `key`, or `fallback` when it is missing or not a boolean.
bool boolean_or(GKeyFile* file, const char* key, bool fallback) {
  GError* raw = nullptr;
  gboolean value = g_key_file_get_boolean(file, kGroup, key, &raw);
  if (raw != nullptr) {
    g_error_free(raw);
    return fallback;
  }
  return value != FALSE;
}

// Whether GLib's desktop-entry reader, through which the session's autostart reads the entry,
// accepts it: it refuses more than the key-file syntax does, such as a program it cannot find
// as written, where a "%" of the path is still doubled.
bool desktop_would_start(GKeyFile* file) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(file);
  if (info == nullptr) return false;
  g_object_unref(info);
  return true;
}

std::string string_or_empty(GKeyFile* file, const char* key) {
  GlibText value(g_key_file_get_string(file, kGroup, key, nullptr));
  return value ? std::string(value.get()) : std::string();
}

}  // namespace

LoginItem::LoginItem(std::string autostart_dir, std::string executable)
    : directory_(std::move(autostart_dir)), executable_(std::move(executable)) {}

LoginItem LoginItem::for_user(std::string executable) {
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (std::string home = home_directory(); !home.empty()) {
    config = home + "/.config";
  }
  std::string directory = config.empty() ? std::string() : config + "/autostart";
  return LoginItem(std::move(directory), std::move(executable));
}

std::string LoginItem::path() const {
  if (directory_.empty()) return {};
  std::string out = directory_;
  if (out.back() != '/') out += '/';
  out += kFileName;
  return out;
}

std::string LoginItem::exec_line() const { return quote_exec_argument(executable_) + " --background"; }

model::Status LoginItem::usable() const {
  if (directory_.empty()) {
    return model::fail("Cannot find the autostart folder: neither XDG_CONFIG_HOME nor HOME names a directory.");
  }
  return {};
}

model::Result<bool> LoginItem::query() const {
  if (auto ok = usable(); !ok) return std::unexpected(ok.error());
  const std::string entry = path();
  prepare_glib();
  auto data = read_small_file(entry);
  if (!data) {
    if (data.error() == ENOENT || data.error() == ENOTDIR) return false;
    return model::fail(model::Error::from_errno("Cannot read " + shown(entry), data.error()));
  }
  KeyFile file(g_key_file_new());
  // A file the key-file parser refuses is skipped by the session too: not registered.
  if (!g_key_file_load_from_data(file.get(), data->data(), data->size(), G_KEY_FILE_NONE, nullptr)) return false;
  if (string_or_empty(file.get(), "Type") != "Application") return false;
  if (boolean_or(file.get(), "Hidden", false)) return false;
  if (!boolean_or(file.get(), "X-GNOME-Autostart-enabled", true)) return false;
  if (string_or_empty(file.get(), "Exec") != exec_line()) return false;
  return desktop_would_start(file.get());
}

model::Status LoginItem::enable() const {
  if (auto ok = usable(); !ok) return ok;
  if (executable_.empty() || executable_.front() != '/') {
    return model::fail("A login item needs the program's absolute path, not " + shown(executable_) + ".");
  }
  // Key-file values are UTF-8 text; a path that is not cannot be written into the entry.
  if (!model::is_valid_utf8(executable_) || executable_.find('\0') != std::string::npos) {
    return model::fail("A login item cannot name the program path " + shown(executable_) +
                       ", which is not valid UTF-8 text.");
  }
  const std::string entry = path();
  if (g_mkdir_with_parents(directory_.c_str(), 0700) != 0) {
    return model::fail(model::Error::from_errno("Cannot create the autostart folder " + shown(directory_), errno));
  }

  prepare_glib();
  KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, "Type", "Application");
  g_key_file_set_string(file.get(), kGroup, "Name", "Quorrel");
  g_key_file_set_string(file.get(), kGroup, "Comment", "Keep local folders tidy by rules");
  g_key_file_set_string(file.get(), kGroup, "Exec", exec_line().c_str());
  g_key_file_set_string(file.get(), kGroup, "Icon", "com.brisvane.quorrel");
  g_key_file_set_boolean(file.get(), kGroup, "Terminal", FALSE);
  g_key_file_set_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  GlibText text(g_key_file_to_data(file.get(), &length, nullptr));
  // Read back as the session will read the file: an entry the desktop refuses would count as
  // registered and never start anything, so it is not written.
  KeyFile written(g_key_file_new());
  if (!g_key_file_load_from_data(written.get(), text.get(), length, G_KEY_FILE_NONE, nullptr) ||
      !desktop_would_start(written.get())) {
    return model::fail(login_item_refused_message(executable_));
  }

  const std::string failed = "Cannot write the login item " + shown(entry);
  // A named temporary file: the entry is ours and replaced in place, which a link cannot do.
  auto temp = TempFile::create(directory_, TempFile::Naming::Named);
  if (!temp) return model::fail(model::Error::from_errno(failed, temp.error()));
  if (auto r = temp->write_all(text.get(), length); !r) return model::fail(model::Error::from_errno(failed, r.error()));
  if (auto r = temp->sync(); !r) return model::fail(model::Error::from_errno(failed, r.error()));
  if (auto r = temp->publish_replacing(entry); !r) return model::fail(model::Error::from_errno(failed, r.error()));
  // The entry is in place; a directory that cannot be flushed only risks it after a crash.
  (void)sync_directory(directory_);
  return {};
}

model::Status LoginItem::disable() const {
  if (auto ok = usable(); !ok) return ok;
  const std::string entry = path();
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return model::fail(model::Error::from_errno("Cannot remove the login item " + shown(entry), errno));
  }
  return {};
}

std::string login_item_refused_message(std::string_view executable) {
  std::string message = "The desktop would not start " + shown(executable) + " at login";
  if (executable.find('%') != std::string_view::npos) {
    return message +
           ": its autostart refuses a program path that contains \"%\". Move Quorrel to a folder "
           "whose path has no \"%\", then turn login startup on again.";
  }
  return message + ": it finds no program it can run there.";
}

std::string quote_exec_argument(std::string_view argument) {
  bool quote = argument.empty();
  for (char c : argument) quote = quote || reserved_in_exec(c);
  std::string out;
  if (quote) out += '"';
  for (char c : argument) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

model::Result<std::string> executable_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return model::fail(model::Error::from_errno("Cannot find the running program's path", errno));
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform

#include "platform/trash.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/directory.hpp"
#include "platform/fd.hpp"
#include "platform/file_data.hpp"
#include "platform/rename.hpp"
#include "platform/tempfile.hpp"

namespace platform {
namespace {

// A Trash where this many names are all taken is not one we can use.
constexpr int kMaxAttempts = 10000;

constexpr std::string_view kInfoSuffix = ".trashinfo";
// The longest name in files/ whose info entry still fits in a file name (NAME_MAX bytes).
constexpr size_t kMaxTrashName = NAME_MAX - kInfoSuffix.size();

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

std::unexpected<model::Error> system_failure(int err) { return std::unexpected(model::Error::system(err)); }
std::unexpected<model::Error> failure(std::string message, int err) {
  return std::unexpected(model::Error::from_errno(std::move(message), err));
}

// What own_directory reports for a symbolic link where a Trash directory belongs: ELOOP would
// read as a loop, and ENOTDIR as something that is no directory at all.
constexpr int kLinkInPlace = -1;

std::unexpected<model::Error> unusable(const std::string& dir, int err) {
  if (err == kLinkInPlace) {
    return std::unexpected(model::Error("It is a symbolic link").context("Cannot use the Trash directory " + dir));
  }
  return failure("Cannot use the Trash directory " + dir, err);
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

std::string join(const std::string& dir, std::string_view name) {
  return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

// The user's data home: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::optional<std::string> data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else {
    std::array<char, 16384> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      return std::nullopt;
    }
    home = found->pw_dir;
  }
  return join(home, ".local/share");
}

// The directories whose entries a trashing changed by creating a directory in them. A new
// directory survives a power cut only once its parent is synced; each is synced once, before the
// Trash records anything in the directories it made.
class NewDirectories {
 public:
  void created(const std::string& path) {
    const std::string parent = parent_of(path);
    for (const std::string& known : parents_)
      if (known == parent) return;
    parents_.push_back(parent);
  }
  model::Status sync() {
    for (const std::string& parent : parents_) {
      if (auto synced = sync_directory(parent); !synced)
        return failure("Cannot sync the folder " + parent, synced.error());
    }
    parents_.clear();
    return {};
  }

 private:
  std::vector<std::string> parents_;
};

// Creates each missing directory of an absolute path with `mode`.
int make_directories(const std::string& path, mode_t mode, NewDirectories& made) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    if (::mkdir(prefix.c_str(), mode) == 0) {
      made.created(prefix);
    } else if (errno != EEXIST) {
      return errno;
    }
    if (slash == std::string::npos) return 0;
  }
}

// A directory of this user, reached without a symbolic link in its last component, created with
// mode 0700 when missing. Returns 0, an error number, or kLinkInPlace.
int own_directory(const std::string& path, NewDirectories& made) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    made.created(path);
  } else if (errno != EEXIST) {
    return errno;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return kLinkInPlace;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid != ::geteuid()) return EPERM;
  return 0;
}

model::Status trash_subdirectories(const std::string& trash, NewDirectories& made) {
  for (const char* sub : {"files", "info"}) {
    const std::string dir = join(trash, sub);
    if (int err = own_directory(dir, made); err != 0) return unusable(dir, err);
  }
  return made.sync();
}

// The top directory of the mount that holds `dir` (a canonical directory on device `dev`): the
// highest directory above it that is still on that device.
std::string mount_top(std::string dir, dev_t dev) {
  while (dir != "/") {
    const std::string up = parent_of(dir);
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    dir = up;
  }
  return dir;
}

// The escaping of a trash entry's Path: every byte but RFC 2396's unreserved characters and the
// slash becomes %XX, so other desktop tools can restore the file.
std::string escaped(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("-_.!~*'()/").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::array<char, 32> text{};
  const size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &local);
  return std::string(text.data(), n);
}

// Reserves info/NAME.trashinfo for the first free name, then moves the entry `name` of the open
// directory `from` (whose path is `from_path`) to files/NAME with the exclusive rename; a taken
// name on either side gives the reservation back and moves on. Succeeds only once the three
// directories are synced: info/ before the rename, so that a crash never leaves a trashed file
// without its origin, then files/ and the file's own directory.
model::Status move_into(int from, const std::string& from_path, const std::string& name, const std::string& trash,
                        const std::string& recorded_path) {
  const std::string info_dir = join(trash, "info");
  const std::string files_dir = join(trash, "files");
  UniqueFd info(::open(info_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!info) return failure("Cannot use the Trash directory " + info_dir, errno);
  UniqueFd files(::open(files_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!files) return failure("Cannot use the Trash directory " + files_dir, errno);
  const std::string content =
      "[Trash Info]\nPath=" + escaped(recorded_path) + "\nDeletionDate=" + deletion_date() + "\n";

  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    const std::string candidate = trash_name(name, attempt);
    const std::string entry = candidate + std::string(kInfoSuffix);
    UniqueFd reserved(::openat(info.get(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!reserved) {
      if (errno == EEXIST) continue;
      return failure("Cannot record the file in " + info_dir, errno);
    }
    auto give_back = [&] { ::unlinkat(info.get(), entry.c_str(), 0); };
    const auto written = write_all(reserved.get(), content.data(), content.size());
    int err = written ? 0 : written.error();
    // The record must be durable before the file is moved, so a crash never leaves a trashed
    // file without its origin.
    if (err == 0 && ::fsync(reserved.get()) != 0) err = errno;
    if (err == 0) err = reserved.close();
    if (err == 0) {
      if (auto synced = sync_directory_fd(info.get()); !synced) err = synced.error();
    }
    if (err != 0) {
      give_back();
      return failure("Cannot record the file in " + info_dir, err);
    }
    auto renamed = rename_noreplace_at(from, name.c_str(), files.get(), candidate.c_str());
    if (renamed) {
      if (auto synced = sync_directory_fd(files.get()); !synced)
        return failure("Cannot sync the folder " + files_dir, synced.error());
      if (auto synced = sync_directory_fd(from); !synced)
        return failure("Cannot sync the folder " + from_path, synced.error());
      return {};
    }
    err = renamed.error().error;
    give_back();
    if (err == EEXIST) continue;
    if (renamed.error().unsupported) {
      return failure("The volume at " + volume_top(files_dir) + " does not support renaming without replacing", err);
    }
    if (err == EXDEV) {
      return failure("The Trash directory " + files_dir + " is on another volume; the file was not copied", err);
    }
    return system_failure(err);
  }
  return failure("No free name in the Trash directory " + files_dir, EEXIST);
}

}  // namespace

std::string trash_name(std::string_view name, int attempt) {
  const std::string number = attempt <= 1 ? std::string() : "." + std::to_string(attempt);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  std::string_view stem = name.substr(0, dot);
  std::string_view extension = name.substr(dot);
  // An extension too long to keep is cut with the rest of the name.
  if (extension.size() + number.size() >= kMaxTrashName) {
    stem = name;
    extension = {};
  }
  if (stem.size() + number.size() + extension.size() > kMaxTrashName) {
    size_t keep = kMaxTrashName - number.size() - extension.size();
    // Never in the middle of a UTF-8 sequence, so the shortened name stays readable.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem = stem.substr(0, keep);
  }
  return std::string(stem) + number + std::string(extension);
}

model::Result<std::string> volume_trash_directory(const std::string& top) {
  NewDirectories made;
  const std::string uid = trash_user_id();
  const std::string shared = join(top, ".Trash");
  struct stat st {};
  // A shared Trash counts only when no one could have swapped it for a link or left it open to
  // renames by others.
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    const std::string mine = join(shared, uid);
    if (own_directory(mine, made) == 0 && trash_subdirectories(mine, made)) return mine;
  }
  const std::string own = join(top, ".Trash-" + uid);
  if (int err = own_directory(own, made); err != 0) return unusable(own, err);
  if (auto ok = trash_subdirectories(own, made); !ok) return std::unexpected(std::move(ok.error()));
  return own;
}

std::optional<std::string> home_trash_directory() {
  auto home = data_home();
  if (!home) return std::nullopt;
  return join(*home, "Trash");
}

std::string trash_user_id() { return std::to_string(::geteuid()); }

namespace {

// Where a trash of one file goes: the file's directory (its resolved path), the Trash directory on
// its volume, the name it is trashed under before any numbering, and the origin its info entry
// records. Creates a missing Trash, its new directories synced.
struct Destination {
  std::string directory;
  std::string trash;
  std::string name;
  std::string recorded;
};

model::Result<Destination> destination_of(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return system_failure(EINVAL);
  std::string given(path);
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  struct stat target {};
  if (::lstat(given.c_str(), &target) != 0) return system_failure(errno);

  // The original location, recorded with its directory resolved so it can be restored.
  const size_t slash = given.rfind('/');
  const std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : given.substr(0, slash);
  if (name.empty() || name == "." || name == "..") return system_failure(EINVAL);
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(parent.c_str(), nullptr));
  if (!resolved) return system_failure(errno);
  const std::string directory(resolved.get());
  const std::string original = join(directory, name);
  const dev_t dev = target.st_dev;

  if (auto home = data_home()) {
    const std::string home_trash = join(*home, "Trash");
    NewDirectories made;
    int err = make_directories(*home, 0700, made);
    if (err == 0) err = own_directory(home_trash, made);
    struct stat st {};
    if (err == 0 && ::stat(home_trash.c_str(), &st) == 0 && st.st_dev == dev) {
      if (auto ok = trash_subdirectories(home_trash, made); !ok) return std::unexpected(std::move(ok.error()));
      return Destination{directory, home_trash, name, original};
    }
    // A home Trash made on the way is this call's change too, although the file goes elsewhere.
    if (auto ok = made.sync(); !ok) return std::unexpected(std::move(ok.error()));
    // A file of the home volume has no other Trash to go to.
    if (err != 0 && ::stat(home->c_str(), &st) == 0 && st.st_dev == dev) {
      return unusable(home_trash, err);
    }
  }

  const std::string top = mount_top(directory, dev);
  auto trash_dir = volume_trash_directory(top);
  if (!trash_dir) return std::unexpected(std::move(trash_dir.error()));
  // In a volume's own Trash the origin is recorded relative to the volume's top directory.
  const std::string relative = top == "/" ? original.substr(1) : original.substr(top.size() + 1);
  return Destination{directory, *trash_dir, name, relative};
}

}  // namespace

model::Status trash(std::string_view path) {
  auto to = destination_of(path);
  if (!to) return std::unexpected(std::move(to.error()));
  std::string given(path);
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  const size_t slash = given.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : given.substr(0, slash);
  // The file's directory is held open: it is renamed out of it, and that directory is synced.
  UniqueFd from(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from) return system_failure(errno);
  return move_into(from.get(), to->directory, to->name, to->trash, to->recorded);
}

model::Result<TrashSlot> trash_slot(std::string_view path) {
  auto to = destination_of(path);
  if (!to) return std::unexpected(std::move(to.error()));
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    const std::string candidate = trash_name(to->name, attempt);
    const std::string info = join(join(to->trash, "info"), candidate + std::string(kInfoSuffix));
    const std::string file = join(join(to->trash, "files"), candidate);
    struct stat st {};
    if (::lstat(info.c_str(), &st) == 0 || errno != ENOENT) continue;
    if (::lstat(file.c_str(), &st) == 0 || errno != ENOENT) continue;
    return TrashSlot{info, file};
  }
  return failure("No free name in the Trash directory " + join(to->trash, "files"), EEXIST);
}

std::string trash_entry_file(const std::string& info) {
  const std::string info_dir = parent_of(info);
  std::string name = info.substr(info_dir.size() + 1);
  if (name.ends_with(kInfoSuffix)) name.resize(name.size() - kInfoSuffix.size());
  return join(join(parent_of(info_dir), "files"), name);
}

model::Result<TrashEntry> trash_entry(const std::string& info, std::string_view original) {
  if (!info.ends_with(kInfoSuffix)) return system_failure(EINVAL);
  const std::string info_dir = parent_of(info);
  struct stat st {};
  if (::lstat(trash_entry_file(info).c_str(), &st) == 0) return TrashEntry::Arrived;
  if (errno != ENOENT) return system_failure(errno);
  UniqueFd fd(::open(info.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errno == ENOENT ? model::Result<TrashEntry>(TrashEntry::Gone) : system_failure(errno);
  std::string content(4096, '\0');
  const ssize_t n = ::read(fd.get(), content.data(), content.size());
  if (n < 0) return system_failure(errno);
  content.resize(static_cast<size_t>(n));
  auto to = destination_of(original);
  const bool same_trash = to && to->trash == parent_of(info_dir);
  if (!same_trash || !content.starts_with("[Trash Info]\nPath=" + escaped(to->recorded) + "\nDeletionDate=")) {
    return TrashEntry::Foreign;
  }
  return TrashEntry::Unfinished;
}

model::Result<bool> remove_unfinished_entry(const std::string& info, std::string_view original) {
  auto found = trash_entry(info, original);
  if (!found) return std::unexpected(std::move(found.error()));
  switch (*found) {
    case TrashEntry::Arrived:
    case TrashEntry::Gone:
    case TrashEntry::Foreign:
      return false;
    case TrashEntry::Unfinished:
      break;
  }
  const std::string info_dir = parent_of(info);
  UniqueFd dir(::open(info_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return errno == ENOENT ? model::Result<bool>(false) : system_failure(errno);
  if (::unlinkat(dir.get(), info.substr(info_dir.size() + 1).c_str(), 0) != 0) {
    return errno == ENOENT ? model::Result<bool>(false) : system_failure(errno);
  }
  // The removal is what recovery reports; it must not come back after a power cut.
  if (auto synced = sync_directory_fd(dir.get()); !synced) return failure("Cannot sync the folder " + info_dir, synced.error());
  return true;
}

}  // namespace platform

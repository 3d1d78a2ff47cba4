#include "model/paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "model/text.hpp"

namespace model {

namespace {

constexpr size_t kMaxPathBytes = 4096;

// Messages quote the caller's text as text: ill-formed bytes show as U+FFFD.
std::string quoted(std::string_view message, std::string_view path) { return std::string(message) + lossy_utf8(path); }

std::string relative_message(std::string_view path) {
  return quoted("Choose an absolute folder path without '.' or '..': ", path);
}

// The path as lstat must see it for its last component to be inspected itself: a name followed by
// a slash (or by "/.") makes the system resolve a symbolic link there, so "link/" would pass as the
// directory it points at. Trailing slashes and single-dot pieces are dropped; the text keeps at
// least its leading slash.
std::string_view last_component_form(std::string_view path) {
  for (;;) {
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() > 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      return path;
    }
  }
}

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

}  // namespace

Result<std::string> absolute_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes || path.find('\0') != std::string_view::npos)
    return fail("Folder paths must contain between 1 and 4,096 bytes.");
  if (path.front() != '/') return fail(relative_message(path));
  bool has_component = false;
  size_t pos = 0;
  while (pos < path.size()) {
    const size_t slash = path.find('/', pos);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view piece = path.substr(pos, end - pos);
    if (piece == "..") return fail(relative_message(path));
    if (!piece.empty() && piece != ".") has_component = true;
    pos = end + 1;
  }
  if (!has_component) return fail("A filesystem root cannot be a watched folder or destination.");
  return std::string(path);
}

Result<std::string> directory(std::string_view path, bool must_exist) {
  auto absolute = absolute_path(path);
  if (!absolute) return absolute;
  // NUL-free, so safe as a C string.
  const std::string text(last_component_form(*absolute));
  struct stat info {};
  if (::lstat(text.c_str(), &info) != 0) {
    const int err = errno;
    if (!must_exist && err == ENOENT) return absolute;
    return fail(Error::from_errno(quoted("Folder is unavailable: ", path), err));
  }
  if (!S_ISDIR(info.st_mode)) return fail(quoted("Not a regular directory (links are not allowed): ", path));
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(text.c_str(), nullptr));
  if (!resolved) return fail(Error::from_errno(quoted("Cannot resolve folder ", path), errno));
  return std::string(resolved.get());
}

Result<std::string> DirectoryCache::directory(std::string_view path, bool must_exist) {
  auto& kept = kept_[must_exist ? 1 : 0];
  const std::string key(path);
  if (auto found = kept.find(key); found != kept.end()) return found->second;
  auto resolved = model::directory(path, must_exist);
  if (resolved) kept.emplace(key, *resolved);
  return resolved;
}

Result<std::string> directory(DirectoryCache* cache, std::string_view path, bool must_exist) {
  return cache != nullptr ? cache->directory(path, must_exist) : directory(path, must_exist);
}

std::string path_key(std::string_view path) {
  std::string text = lossy_utf8(path);
  for (char& ch : text)
    if (ch == '\\') ch = '/';
  std::string key = to_lower(text);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

namespace {

bool key_within(std::string_view child, std::string_view parent) {
  if (child == parent) return true;
  return child.size() > parent.size() && child.starts_with(parent) && child[parent.size()] == '/';
}

}  // namespace

bool is_within(std::string_view child, std::string_view parent) {
  return key_within(path_key(child), path_key(parent));
}

bool is_watched_destination(std::string_view destination, std::string_view folder, bool recursive) {
  const std::string destination_key = path_key(destination);
  const std::string folder_key = path_key(folder);
  if (destination_key == folder_key) return true;
  return recursive && key_within(destination_key, folder_key);
}

Location locate(std::string_view path) {
  Location out{std::string(path), std::nullopt, {}};
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return out;
  std::string text(last_component_form(path));
  for (bool first = true;; first = false) {
    struct stat info {};
    if (::stat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      const DirectoryId id{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
      if (first) out.self = id;
      out.chain.push_back(id);
    }
    if (text == "/") return out;
    const size_t slash = text.rfind('/');
    text.resize(slash == 0 ? 1 : slash);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
  }
}

bool lies_within(const Location& child, const Location& parent) {
  if (is_within(child.path, parent.path)) return true;
  return parent.self && std::ranges::find(child.chain, *parent.self) != child.chain.end();
}

bool is_watched_location(const Location& destination, const Location& folder, bool recursive) {
  if (is_watched_destination(destination.path, folder.path, recursive)) return true;
  if (destination.self && folder.self && *destination.self == *folder.self) return true;
  return recursive && lies_within(destination, folder);
}

bool is_watched_location(std::string_view destination, std::string_view folder, bool recursive) {
  return is_watched_location(locate(destination), locate(folder), recursive);
}

namespace {

// True when a component of the key is this user's Trash at a volume's top: ".trash-ID", or ID
// right after ".trash" (keys are lower case).
bool names_volume_trash(std::string_view key, std::string_view user_id) {
  const std::string own = ".trash-" + std::string(user_id);
  std::string_view previous;
  size_t pos = 0;
  while (pos < key.size()) {
    const size_t slash = key.find('/', pos);
    const size_t end = slash == std::string_view::npos ? key.size() : slash;
    const std::string_view piece = key.substr(pos, end - pos);
    if (piece == own || (previous == ".trash" && piece == user_id)) return true;
    if (!piece.empty()) previous = piece;
    pos = end + 1;
  }
  return false;
}

// True when a recursive scan of `folder` could reach `place`, which lies inside it: a scan never
// enters a hidden folder, so the profile under ~/.local is out of reach of a watched home folder.
bool scan_reaches(const Location& place, const Location& folder) {
  std::vector<std::string_view> components;
  for (size_t pos = 0; pos < place.path.size();) {
    const size_t slash = place.path.find('/', pos);
    const size_t end = slash == std::string::npos ? place.path.size() : slash;
    if (end > pos) components.emplace_back(place.path.data() + pos, end - pos);
    pos = end + 1;
  }
  // How many of the place's last components lie below the folder: by text, or else by identity
  // (the folder is the place's ancestor that many levels up).
  size_t below = components.size() + 1;
  const std::string place_key = path_key(place.path);
  const std::string folder_key = path_key(folder.path);
  if (place_key == folder_key) {
    below = 0;
  } else if (key_within(place_key, folder_key)) {
    below = static_cast<size_t>(std::ranges::count(std::string_view(place_key).substr(folder_key.size()), '/'));
    if (folder_key == "/") ++below;
  } else if (folder.self) {
    const auto found = std::ranges::find(place.chain, *folder.self);
    if (found != place.chain.end()) below = static_cast<size_t>(found - place.chain.begin());
  }
  if (below > components.size()) return true;  // cannot tell: count it as reached
  for (size_t i = components.size() - below; i < components.size(); ++i) {
    if (components[i].starts_with('.')) return false;
  }
  return true;
}

// The identity of an existing directory at `path`.
std::optional<DirectoryId> directory_id(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return DirectoryId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool in_chain(const Location& path, const std::optional<DirectoryId>& id) {
  return id && std::ranges::find(path.chain, *id) != path.chain.end();
}

// True when `path` is or lies inside a Trash directory, or its files/ or info/, reached under a
// name that tells nothing (a bind mount of one of them elsewhere): compared by identity.
bool reaches_trash_by_identity(const OffLimits& places, const Location& path) {
  const auto trash_and_parts = [&](const std::string& trash) {
    for (const char* part : {"", "/files", "/info"}) {
      if (in_chain(path, directory_id(trash + part))) return true;
    }
    return false;
  };
  if (!places.home_trash.path.empty() && trash_and_parts(places.home_trash.path)) return true;
  if (places.user_id.empty()) return false;
  std::vector<uint64_t> devices;
  for (const DirectoryId& id : path.chain) {
    if (std::ranges::find(devices, id.device) == devices.end()) devices.push_back(id.device);
  }
  // Only the volumes that the path is on are looked at, so no unrelated (perhaps hung) volume is.
  for (const Volume& volume : places.volumes) {
    if (std::ranges::find(devices, volume.device) == devices.end()) continue;
    const std::string top = volume.top == "/" ? std::string() : volume.top;
    if (trash_and_parts(top + "/.Trash-" + places.user_id) || trash_and_parts(top + "/.Trash/" + places.user_id))
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> off_limits_place(const OffLimits& places, const Location& path, bool or_contains) {
  const std::pair<const Location*, std::string_view> owned[] = {{&places.profile, kProfilePlace},
                                                                {&places.home_trash, kTrashPlace}};
  for (const auto& [place, name] : owned) {
    if (place->path.empty()) continue;
    if (lies_within(path, *place)) return name;
    if (or_contains && lies_within(*place, path) && scan_reaches(*place, path)) return name;
  }
  if (!places.user_id.empty() && names_volume_trash(path_key(path.path), places.user_id)) return kTrashPlace;
  if (reaches_trash_by_identity(places, path)) return kTrashPlace;
  return std::nullopt;
}

}  // namespace model

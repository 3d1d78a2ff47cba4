#pragma once
// Path rules: which texts are acceptable folder paths, their canonical form, and path comparison.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/error.hpp"

namespace model {

// The text unchanged when it is an acceptable absolute path, or the first rule it breaks.
Result<std::string> absolute_path(std::string_view path);
// The canonical directory a folder path names (or the text unchanged when it is missing and
// `must_exist` is false). Only inspects; never creates.
Result<std::string> directory(std::string_view path, bool must_exist);

// model::directory with its answers kept: a place asked about again is answered without resolving
// it again (resolving walks every component with readlink). Only answers that succeeded are kept;
// a failure is tried afresh each time. A place may change at any time, so a cache lives only as
// long as its owner may treat the places as fixed (the engine keeps one for a pass of its worker,
// and checks right before each action that the directory it acts in is still the one resolved).
// Not thread-safe.
class DirectoryCache {
 public:
  Result<std::string> directory(std::string_view path, bool must_exist);

 private:
  std::unordered_map<std::string, std::string> kept_[2];  // by must_exist
};
// Through `cache` when it is not null, else model::directory.
Result<std::string> directory(DirectoryCache* cache, std::string_view path, bool must_exist);
// The comparison key of a path; two paths are the same location exactly when keys are equal.
std::string path_key(std::string_view path);
bool is_within(std::string_view child, std::string_view parent);
bool is_watched_destination(std::string_view destination, std::string_view folder, bool recursive);

// A directory's identity: device and inode. Every alias of a directory (a bind mount, a path that
// differs in ways path keys keep apart) has the same identity.
struct DirectoryId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const DirectoryId&) const = default;
};

// A path as comparisons across aliases need it. Made by `locate`, which inspects the file system
// (following links, as resolution does) but never creates anything.
struct Location {
  std::string path;                 // as given
  std::optional<DirectoryId> self;  // when the path is an existing directory
  std::vector<DirectoryId> chain;   // the path and every directory above it that exists, innermost first
};
Location locate(std::string_view path);

// is_within and is_watched_destination by path key, or else by identity: `child` (or a directory
// above it) is the very directory `parent` (or `folder`) names. Pass resolved paths, so that the
// directories above a path are the ones its text names.
bool lies_within(const Location& child, const Location& parent);
bool is_watched_location(const Location& destination, const Location& folder, bool recursive);
// The same for two paths, each located afresh.
bool is_watched_location(std::string_view destination, std::string_view folder, bool recursive);

// A mounted volume: its device and the directory its top is mounted at.
struct Volume {
  uint64_t device = 0;
  std::string top;
};

// The places that no watched folder, destination or export may be in, and where no action takes a
// file: Quorrel's own profile and this user's Trash. An empty field is not checked.
struct OffLimits {
  Location profile;     // the profile directory, resolved
  Location home_trash;  // $XDG_DATA_HOME/Trash, resolved
  std::string user_id;  // names this user's Trash at a volume's top: .Trash-ID, or ID inside .Trash
  // The mounted volumes, whose Trash directories at their tops (with `user_id`) are compared by
  // identity, so that one reached under another name (a bind mount) is still known.
  std::vector<Volume> volumes = {};
};

// The off-limits place (kProfilePlace or kTrashPlace) that `path` is or lies inside, or, with
// `or_contains`, that lies inside `path` where a scan of `path` could reach it (through no hidden
// folder); none when it is clear. `path` should be resolved. A
// volume's Trash is recognised by its name alone and counts only when `path` is or lies inside
// it: its hidden name keeps every folder scan out of it. Every Trash directory and its files/ and
// info/ also count by identity (device and inode), wherever `path` names them: the home Trash's,
// and on each device that `path` or a directory above it is on, that volume's.
inline constexpr std::string_view kProfilePlace = "Quorrel's profile";
inline constexpr std::string_view kTrashPlace = "the Trash";
std::optional<std::string_view> off_limits_place(const OffLimits& places, const Location& path, bool or_contains);

}  // namespace model

#pragma once
// The folder scan: the files of a watched folder that rules may act on, each with its fingerprint.
//
// A plain function on the caller's thread (the worker or a blocking command task); it holds no lock and
// changes nothing. The result is all or nothing: one bad entry fails the whole scan.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/fingerprint.hpp"
#include "model/config.hpp"

namespace files {

inline constexpr std::size_t kMaxScannedFiles = 10'000;
inline constexpr int kMaxScanDepth = 64;

struct ScannedFile {
  std::string path;  // absolute, under the folder's canonical directory, valid UTF-8
  Fingerprint fingerprint;
  // The path of another program's companion that stood beside the file when its directory was
  // listed (see Companions); none when the file stood alone.
  std::optional<std::string> companion = std::nullopt;

  bool operator==(const ScannedFile&) const = default;
};

// The eligible regular files under the folder's canonical directory (direct entries only unless the folder
// is recursive), hidden and unfinished names (files/unfinished_names.hpp) passed over, sorted by `path_less`, each with
// the companion beside it, if any. Errors: those of model::directory unchanged, "Cannot enumerate {root}" (with the
// walker's error), "Folder nesting exceeds the 64-level safety limit.", "Folder exceeds 10000 eligible files. Choose a
// narrower watched folder.", "A filename is not valid Unicode; rename it before watching this folder.", and fingerprint
// errors.
model::Result<std::vector<ScannedFile>> scan(const model::Folder& folder);

// What the scan would make of one path, looked at now: `File` with `file` (its companion left
// out: the caller asks `companion_of` when it needs one), `Absent` when the scan would not list it
// (nothing there, not a regular file, a passed-over name or inside a passed-over or linked folder,
// deeper than the folder's recursion reaches, outside the folder), `Directory` for a folder the
// scan would enter, whose files only a scan can tell.
struct ScannedEntry {
  enum class Kind { File, Absent, Directory };
  Kind kind = Kind::Absent;
  ScannedFile file;
};

// The scan's answer for the one path `path` under `root`, the folder's canonical directory as the
// scan resolves it, without listing any directory. For a caller that learned which entries changed
// and needs no rescan; the folder's limit on its number of files is the caller's to keep. Errors:
// the scan's own for that entry ("Cannot enumerate {root}" with the walker's error, the nesting
// limit, a name that is not valid Unicode, the fingerprint's errors).
model::Result<ScannedEntry> scan_entry(const model::Folder& folder, std::string_view root, std::string_view path);

// Other programs mark a file they have not finished with by an entry beside it: a download's part,
// control or state file, a database's log, an editor's or office suite's lock or swap file. Such a
// file is not settled, whatever its own age: its data is incomplete, only whole together with the
// entry beside it, or open in a program that will save over it. And the entry beside it is bound
// to the file in turn: moving either alone loses data. Every form, with the program that leaves
// it, is in one table in scan.cpp.
//
// The names of one directory's entries, indexed for that question. A plain value; any thread.
class Companions {
 public:
  explicit Companions(const std::vector<std::string>& names);
  // The name of an entry of the directory that marks the entry `name` unfinished or bound to
  // another file, or none.
  std::optional<std::string> of(std::string_view name) const;

 private:
  struct Beside {
    std::size_t rank;  // the companion's form in the table; Firefox's part names come last
    std::string name;
  };
  std::unordered_set<std::string> names_;
  // The entries that are some entry's companion, by the name of the file they stand beside.
  std::unordered_map<std::string, Beside> beside_;
};

// The same question for the entry `name` of the open directory `dir_fd` (which is not consumed and
// whose position is not moved), its entries read now. The error number when they cannot be read.
std::expected<std::optional<std::string>, int> companion_in(int dir_fd, std::string_view name);

// The same for the file at `path`, its directory read now: the path of the companion beside it, or
// none. Errors: "Cannot inspect {path}" over the system's error.
model::Result<std::optional<std::string>> companion_of(std::string_view path);

// The order of scan results: paths compared component by component, each component as bytes
// (so "a/z.txt" sorts before "a.txt").
bool path_less(std::string_view a, std::string_view b);

}  // namespace files

#pragma once
// The folder scan: the files of a watched folder that rules may act on, each with its fingerprint.
//
// A plain function on the caller's thread (the worker or a blocking command task); it holds no lock and
// changes nothing. The result is all or nothing: one bad entry fails the whole scan.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/fingerprint.hpp"
#include "model/config.hpp"

namespace files {

inline constexpr std::size_t kMaxScannedFiles = 10'000;
inline constexpr int kMaxScanDepth = 64;

struct ScannedFile {
  std::string path;  // absolute, under the folder's canonical directory, valid UTF-8
  Fingerprint fingerprint;

  bool operator==(const ScannedFile&) const = default;
};

// The eligible regular files under the folder's canonical directory (direct entries only unless the folder
// is recursive), hidden and partial-download names passed over, sorted by `path_less`. Errors: those of
// model::directory unchanged, "Cannot enumerate {root}" (with the walker's error),
// "Folder nesting exceeds the 64-level safety limit.",
// "Folder exceeds 10000 eligible files. Choose a narrower watched folder.",
// "A filename is not valid Unicode; rename it before watching this folder.", and fingerprint errors.
model::Result<std::vector<ScannedFile>> scan(const model::Folder& folder);

// The order of scan results: paths compared component by component, each component as bytes
// (so "a/z.txt" sorts before "a.txt").
bool path_less(std::string_view a, std::string_view b);

}  // namespace files

#pragma once
// The exclusive rename: gives an entry a new name only when that name is free.

#include <expected>
#include <string_view>

namespace platform {

// Renames `from` to `to` atomically, failing with EEXIST when `to` exists; never replaces a file.
// EXDEV means the two paths lie on different volumes. A file system that cannot rename
// exclusively fails with its own error (typically EINVAL); there is no fallback to a plain rename.
// A path holding a NUL byte fails with EINVAL. On failure the error number is returned.
// Any thread may call.
std::expected<void, int> rename_noreplace(std::string_view from, std::string_view to);

// Why rename_noreplace_at failed: the error number of the failing call, and whether the volume
// itself cannot give an entry a new name without possibly replacing another (it refused both the
// exclusive rename and a hard link).
struct RenameFailure {
  int error = 0;
  bool unsupported = false;
};

// Gives the entry `from` of the open directory `from_dir` the name `to` in the open directory
// `to_dir`, failing with EEXIST when that name exists; never replaces an entry, on any volume.
// Where the file system refuses the exclusive rename with EINVAL (FUSE volumes: NTFS drives through
// ntfs-3g, sshfs, bindfs), the entry is linked under the new name, which never replaces one either,
// and the old name is then removed if it still names that object; when another program put another
// object under the old name in the moment between, that one stays and the rename still counts as
// done. A volume that refuses the link too (no hard links) fails with `unsupported` set and the
// link's error, having changed nothing. Neither directory is synced here. Any thread may call.
std::expected<void, RenameFailure> rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to);

}  // namespace platform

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

}  // namespace platform

#pragma once
// Extended attributes of open files.

#include <expected>
#include <string>
#include <string_view>

namespace platform {

// Copies every attribute of the `user.` namespace from the open file `from` to the open file
// `to`, in the order the system lists them: each value is read from `from` and set on `to`.
// Other namespaces are left to the system: `system.` holds access-control lists, which copies do
// not carry, and `security.` belongs to the security modules. An attribute that disappears
// between listing and reading is passed over; a source file system without extended attributes
// has none to copy; an attribute that the destination's file system refuses to hold (ENOTSUP, as
// USB sticks and many network shares do for the `user.` namespace) is left behind, as other
// copying tools do. Any other failure returns its error number and the attribute's name (empty
// when listing failed); some attributes may have been set by then. Any thread may call.
struct XattrFailure {
  int error = 0;
  std::string name;
};
std::expected<void, XattrFailure> copy_user_xattrs(int from, int to);

// Sets one attribute of the file at `path` (not following a final symbolic link), replacing its
// value. Returns the error number on failure.
std::expected<void, int> set_xattr(std::string_view path, std::string_view name, std::string_view value);
// One attribute's value of the file at `path`; ENODATA when it has none by that name.
std::expected<std::string, int> get_xattr(std::string_view path, std::string_view name);

}  // namespace platform

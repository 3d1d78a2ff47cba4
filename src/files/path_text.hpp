#pragma once
// Path arithmetic on byte strings, with the component rules of POSIX paths: separators are slashes, empty
// pieces and "." pieces after the first are ignored, so "/a//b/./c/" has the components a, b, c.
// Pure functions; nothing here touches the file system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// The components after the root ("/" is not a component): "/a/./b//" gives a, b; "/a/../b" gives a, .., b.
std::vector<std::string_view> path_components(std::string_view path);

// The last component when it is a normal one; none for the root, an empty path, or a path ending in "..".
std::optional<std::string_view> file_name(std::string_view path);

// The path without its last component ("/a/b" gives "/a", "/a" gives "/"); none for the root or empty.
std::optional<std::string_view> parent_path(std::string_view path);
// The same, for a path known to have a parent: one through which an entry was already reached
// (its directory opened). Where assertions are checked, a path without one fails the check.
std::string_view known_parent(std::string_view path);

// `dir` joined with a single name by one slash.
std::string join_path(std::string_view dir, std::string_view name);

// An absolute path with no empty, "." or ".." piece and no trailing slash: once it is reached
// without links, it is its own canonical form.
bool is_plain_absolute(std::string_view path);

// The same components in the same order, and both absolute or both relative ("/a//b/" equals "/a/b").
bool same_components(std::string_view a, std::string_view b);

}  // namespace files

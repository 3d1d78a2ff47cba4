#pragma once
// Path rules: which texts are acceptable folder paths, their canonical form, and path comparison.

#include <string>
#include <string_view>

#include "model/error.hpp"

namespace model {

// The text unchanged when it is an acceptable absolute path, or the first rule it breaks.
Result<std::string> absolute_path(std::string_view path);
// The canonical directory a folder path names (or the text unchanged when it is missing and
// `must_exist` is false). Only inspects; never creates.
Result<std::string> directory(std::string_view path, bool must_exist);
// The comparison key of a path; two paths are the same location exactly when keys are equal.
std::string path_key(std::string_view path);
bool is_within(std::string_view child, std::string_view parent);
bool is_watched_destination(std::string_view destination, std::string_view folder, bool recursive);

}  // namespace model

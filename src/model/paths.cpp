#include "model/paths.hpp"

namespace model {

Result<std::string> absolute_path(std::string_view) { return fail("not implemented"); }
Result<std::string> directory(std::string_view, bool) { return fail("not implemented"); }
std::string path_key(std::string_view path) { return std::string(path); }
bool is_within(std::string_view, std::string_view) { return false; }
bool is_watched_destination(std::string_view, std::string_view, bool) { return false; }

}  // namespace model

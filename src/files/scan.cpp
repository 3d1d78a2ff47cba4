#include "files/scan.hpp"

#include "files/path_text.hpp"

namespace files {

model::Result<std::vector<ScannedFile>> scan(const model::Folder&) { return model::fail("not implemented"); }

bool path_less(std::string_view a, std::string_view b) { return path_components(a) < path_components(b); }

}  // namespace files

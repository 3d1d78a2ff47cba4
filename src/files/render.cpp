#include "files/render.hpp"

namespace files {

model::Result<std::string> render_name(std::string_view, std::string_view, const Fingerprint&) {
  return model::fail("not implemented");
}

std::string normalized_name(std::string_view, char) { return {}; }

model::Status validate_filename(std::string_view) { return model::fail("not implemented"); }

NameParts split_name(std::string_view file_name) { return {file_name, std::nullopt}; }

}  // namespace files

#include "model/config.hpp"

namespace model {

Result<std::string> rule_revision(const Rule&, const Folder&) { return fail("not implemented"); }

Status validate_template(std::string_view) { return fail("not implemented"); }

}  // namespace model

#include "model/config.hpp"

namespace model {

Status Config::validate(bool) const { return fail("not implemented"); }

Result<Folder> Config::folder(std::string_view) const { return fail("not implemented"); }

RuleBundle RuleBundle::from_config(const Config&) { return {}; }

Status RuleBundle::validate(bool) const { return fail("not implemented"); }

}  // namespace model

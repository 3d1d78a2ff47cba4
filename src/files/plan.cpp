#include "files/plan.hpp"

namespace files {

void write_planned_steps(const std::vector<PlannedStep>&, std::string& out) { out += "[]"; }

model::Result<PlannedStep> read_planned_step(const json::Value&) { return model::fail("not implemented"); }

model::Result<std::vector<PlannedStep>> read_planned_steps(const json::Value&) {
  return model::fail("not implemented");
}

void Plan::write_members(std::string&) const {}

model::Result<Plan> plan_file_reserved(const model::Config&, const model::Rule&, std::string_view, const Fingerprint&,
                                       ReservedSet&) {
  return model::fail("not implemented");
}

model::Result<Plan> plan_file(const model::Config& config, const model::Rule& rule, std::string_view source,
                              const Fingerprint& expected) {
  ReservedSet reserved;
  return plan_file_reserved(config, rule, source, expected, reserved);
}

model::Result<std::string> resolve_target(std::string_view, std::string_view, bool, const ReservedSet&) {
  return model::fail("not implemented");
}

}  // namespace files

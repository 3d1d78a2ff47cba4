#include "files/execute.hpp"

namespace files {

model::Result<ExecutionResult> execute(const Plan&, const CancelFlag&) { return model::fail("not implemented"); }
model::Status check_step(const RunProgress&, const PlannedStep&, const CancelFlag&) {
  return model::fail("not implemented");
}
model::Status perform_step(RunProgress&, const PlannedStep&, const CancelFlag&, bool&) {
  return model::fail("not implemented");
}
void complete_step(RunProgress&) {}
uint64_t remaining_actions(const RunProgress&) { return 0; }
std::string success_message(uint64_t) { return {}; }
std::string error_message(const RunProgress&, std::string_view) { return {}; }

}  // namespace files

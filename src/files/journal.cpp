#include "files/journal.hpp"

namespace files {

model::Result<RunProgress> RunProgress::create(const Plan&) { return model::fail("not implemented"); }
Plan RunProgress::plan() const { return {}; }
model::Status RunProgress::verify() const { return model::fail("not implemented"); }
void RunProgress::serialize(std::string&) const {}
std::string RunProgress::to_json() const { return {}; }
model::Result<RunProgress> RunProgress::read_text(std::string_view) { return model::fail("not implemented"); }
model::Result<RunProgress> RunProgress::read_value(const json::Value&) { return model::fail("not implemented"); }
void write_destinations(const std::vector<std::string>&, std::string&) {}
void write_copies(const std::vector<CopyRecord>&, std::string&) {}
model::Result<std::vector<CopyRecord>> read_copies(const json::Value&) { return model::fail("not implemented"); }
Plan recovery_plan(const RunProgress& progress, const model::Config&, ReservedSet&) { return progress.plan(); }

}  // namespace files

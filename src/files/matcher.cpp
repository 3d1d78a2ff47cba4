#include "files/matcher.hpp"

namespace files {

model::Result<CompiledCondition> compile_condition(const model::Condition&) { return model::fail("not implemented"); }

model::Result<Matcher> Matcher::create(const model::Rule&) { return model::fail("not implemented"); }

model::Result<bool> Matcher::matches(std::string_view, const Fingerprint&,
                                     std::chrono::system_clock::time_point) const {
  return model::fail("not implemented");
}

}  // namespace files

/*
 * Builds test plans from real files on disk. fingerprint_of reads a file's current fingerprint,
 * failing the running test and returning a default fingerprint on error; plan_for uses it for the
 * plan's fingerprint and takes the byte count from its length.
 */
#include "support/plans.hpp"

#include <gtest/gtest.h>

namespace support {

files::Fingerprint fingerprint_of(const std::string& path) {
  auto result = files::fingerprint(path);
  // The ternary touches result.error() only when the fingerprint failed.
  EXPECT_TRUE(result) << path << ": " << (result ? "" : result.error().chain());
  return result.value_or(files::Fingerprint{});
}

std::string chain(const model::Status& status) { return status ? "success" : status.error().chain(); }

files::PlannedStep step(model::ActionKind kind, std::string source, std::optional<std::string> destination,
                        bool no_op) {
  return {kind, std::move(source), std::move(destination), no_op};
}

files::Plan plan_for(const std::string& source, std::vector<files::PlannedStep> steps) {
  files::Plan plan;
  plan.source = source;
  plan.fingerprint = fingerprint_of(source);
  plan.bytes = plan.fingerprint.length;
  plan.steps = std::move(steps);
  return plan;
}

}  // namespace support

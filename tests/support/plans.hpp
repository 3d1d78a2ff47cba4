#pragma once
// Building fingerprints and plans of real files for tests of the file operations.

#include <optional>
#include <string>
#include <vector>

#include "files/fingerprint.hpp"
#include "files/plan.hpp"
#include "model/error.hpp"

namespace support {

// The file's fingerprint; a failure fails the current test and gives an empty fingerprint.
files::Fingerprint fingerprint_of(const std::string& path);

// The whole error chain, or "success".
std::string chain(const model::Status& status);

files::PlannedStep step(model::ActionKind kind, std::string source, std::optional<std::string> destination,
                        bool no_op = false);

// An unblocked plan of `steps` for the file at `source` as it is now.
files::Plan plan_for(const std::string& source, std::vector<files::PlannedStep> steps);

}  // namespace support

#pragma once
// The JSON answers of the four commands that have a result. Compact JSON, members in
// declaration order, every member written, an absent optional as null. Records that have a
// writer of their own elsewhere (the configuration, planned steps, a plan's members, the rule
// bundle) are written by it, so one record always has one text. Plain functions; any thread.

#include <string>

#include "desktop/startup.hpp"
#include "engine/app_state.hpp"
#include "engine/preview.hpp"

namespace desktop {

// The answer of get_snapshot: the snapshot's members at the top level, then "startup".
struct NativeSnapshot {
  engine::Snapshot snapshot;
  StartupStatus startup;
};

void write_snapshot(const NativeSnapshot& value, std::string& out);
void write_preview(const engine::Preview& value, std::string& out);
void write_run_summary(const engine::RunSummary& value, std::string& out);
// The bundle as its compact writer has it.
void write_bundle(const model::RuleBundle& value, std::string& out);

}  // namespace desktop

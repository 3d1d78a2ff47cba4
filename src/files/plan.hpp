#pragma once
// Planning one file: the chain of a rule's actions worked out without touching the file, with collision
// handling that never plans an overwrite.
//
// Plain functions on the caller's thread; the caller holds the engine's run lock. The file system may
// change between planning and execution, which re-checks every source and destination.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "files/fingerprint.hpp"
#include "files/json_read.hpp"
#include "model/config.hpp"
#include "model/paths.hpp"

namespace files {

struct PlannedStep {
  model::ActionKind kind = model::ActionKind::Move;  // JSON "kind": its word
  std::string source;                                // the file's path at this point of the chain
  std::optional<std::string> destination;            // the resolved target; none for a trash step
  bool no_op = false;                                // JSON "noOp": the target is the step's own source

  bool operator==(const PlannedStep&) const = default;
};

// A kind this build does not know is refused on reading, never carried out as another.
constexpr auto json_form(std::type_identity<PlannedStep>) {
  return model::tolerant_record<PlannedStep>(
      "PlannedStep", model::field("kind", &PlannedStep::kind).unknown("Unknown file action."),
      model::field("source", &PlannedStep::source), model::defaulted("destination", &PlannedStep::destination),
      model::field("noOp", &PlannedStep::no_op));
}

// Appends a JSON array of compact step objects {"kind","source","destination","noOp"} ([] when empty).
void write_planned_steps(const std::vector<PlannedStep>& steps, std::string& out);
// Reads one step (object or array of four values; `destination` may be null or absent in an object);
// the expectation text of messages is "struct PlannedStep", and a kind that names none of the four
// is "Unknown file action.".
model::Result<PlannedStep> read_planned_step(const json::Value& value);
// Reads a JSON array of steps.
model::Result<std::vector<PlannedStep>> read_planned_steps(const json::Value& value);

struct Plan {
  std::string source;                  // the source path as text
  uint64_t bytes = 0;                  // the fingerprint's length
  std::vector<PlannedStep> steps;      // the planned actions in rule order
  std::optional<std::string> blocked;  // why the chain cannot run; steps then hold those planned before it
  Fingerprint fingerprint;             // the file version the plan was made for

  bool operator==(const Plan&) const = default;

  // Appends the members "source","bytes","steps","blocked" (null when none) into an object being written,
  // as previews show a plan; the fingerprint is not written.
  void write_members(std::string& out) const;
};

constexpr auto json_form(std::type_identity<Plan>) {
  return model::record<Plan>("Plan", model::field("source", &Plan::source), model::field("bytes", &Plan::bytes),
                             model::field("steps", &Plan::steps), model::field("blocked", &Plan::blocked));
}

// Path keys (model::path_key) of targets already promised to earlier plans of one preview.
using ReservedSet = std::unordered_set<std::string>;

// Plans the rule's actions for the file at `source`, which must still have the `expected` fingerprint.
// A target that cannot be resolved blocks the plan (its outermost message becomes `blocked`); any other
// problem is an error. Only a plan that is not blocked adds its targets to `reserved`. The folder
// and destination directories are resolved through `directories` when it is not null.
model::Result<Plan> plan_file_reserved(const model::Config& config, const model::Rule& rule, std::string_view source,
                                       const Fingerprint& expected, ReservedSet& reserved,
                                       model::DirectoryCache* directories = nullptr);
// The same with a fresh empty reserved set.
model::Result<Plan> plan_file(const model::Config& config, const model::Rule& rule, std::string_view source,
                              const Fingerprint& expected, model::DirectoryCache* directories = nullptr);

// The target to use for `candidate`: the candidate when free; the file itself when the candidate names the
// same file as `current`; else with keep-both the first free "stem (n).ext" for n up to 9999; else
// "Destination already exists; nothing will be overwritten: {candidate}". Never changes `reserved`.
model::Result<std::string> resolve_target(std::string_view candidate, std::string_view current, bool keep_both,
                                          const ReservedSet& reserved);

}  // namespace files

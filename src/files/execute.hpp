#pragma once
// Carrying out one file's plan step by step, and the step rules that the engine's checkpointed runs
// share: what a step does, when a run stops, when a failure leaves an uncertain state, and the words
// of the summary.
//
// Runs on the caller's thread under the engine's run lock; only the cancel flag is shared.

#include <cstdint>
#include <string>
#include <vector>

#include "files/journal.hpp"
#include "files/ops.hpp"
#include "files/plan.hpp"
#include "model/error.hpp"

namespace files {

struct ExecutionResult {
  std::string outcome;                    // "success", "error" or "skipped"
  std::string message;                    // the summary for the activity log
  std::vector<std::string> destinations;  // destinations of completed steps, in completion order
  std::vector<std::string> fingerprints;  // keys to record: the starting version, then each move or rename

  bool operator==(const ExecutionResult&) const = default;
};

// Carries out the plan without saving a journal. A blocked plan touches nothing and is "skipped"
// with its reason. A failing step ends the run with "error"; steps after it are not attempted and
// nothing completed is undone. Fails only when a fingerprint key cannot be computed.
model::Result<ExecutionResult> execute(const Plan& plan, const CancelFlag& cancel);

// The checks before a step acts: the cancel flag ("Operation cancelled."), the chain (the step's
// source must be the progress's current source: "Invalid action chain."), then verification.
model::Status check_step(const RunProgress& progress, const PlannedStep& step, const CancelFlag& cancel);

// Records in `progress.owned` the name the action of `step` may make among the user's files (the
// private name a move across volumes moves its source to, the Trash info entry of a trash), before
// the progress is saved as uncertain; clears it otherwise. Only inspects, apart from creating a
// missing Trash.
void prepare_step(RunProgress& progress, const PlannedStep& step);

// Carries out the action of `step`, the progress's front step, and on success records what it
// produced in `progress` (a copy in `copies`; after a move or rename the new key in `fingerprints`
// and the new current source and fingerprint). `in_flight` (false on entry) becomes true from the
// point at which the action may have changed files; when the action fails, `uncertain` must take
// its value. Does not touch `completed`, `destinations`, `steps` or `uncertain`.
model::Status perform_step(RunProgress& progress, const PlannedStep& step, const CancelFlag& cancel, bool& in_flight);

// Records the success of the front step: `completed` raised, its destination appended, the step
// removed, `uncertain` and `owned` cleared.
void complete_step(RunProgress& progress);

// The number of steps left whose noOp is false.
uint64_t remaining_actions(const RunProgress& progress);

// "Already matches; no changes needed." for nothing completed, else "{n} action{s} completed.".
std::string success_message(uint64_t completed);
// "{completed} actions completed; {remaining} remain. {failure}", with the inspection sentence
// appended while the progress is uncertain.
std::string error_message(const RunProgress& progress, std::string_view failure);

}  // namespace files

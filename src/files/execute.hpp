#pragma once
// Carrying out one file's plan step by step: the one loop through which every run acts on files,
// with what a step does, when a run stops, when a failure leaves an uncertain state, and the words
// of the summary. The caller saves the journal between steps through the checkpoint it supplies.
//
// Runs on the caller's thread under the engine's run lock; only the cancel flag is shared.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/journal.hpp"
#include "files/ops.hpp"
#include "files/outcome.hpp"
#include "files/plan.hpp"
#include "model/error.hpp"

namespace files {

struct ExecutionResult {
  Outcome outcome = Outcome::Success;
  std::string message;                    // the summary for the activity log
  std::vector<std::string> destinations;  // destinations of completed steps, in completion order
  std::vector<std::string> fingerprints;  // keys to record: the starting version, then each move or rename

  bool operator==(const ExecutionResult&) const = default;
};

// When a saved journal must be on stable storage. BeforeAction: before the checkpoint returns,
// since it is what keeps a crash during the action from being mistaken for "not started".
// Deferred: it may wait for the next write that is kept (the next BeforeAction checkpoint or the
// run's recorded result), as long as writes reach the disk in the order they were made.
enum class Checkpoint { Deferred, BeforeAction };

// What the caller adds to the loop. Both are called on the loop's thread, and both may be empty.
struct StepHooks {
  // Saves the journal as it stands. A failure ends the run at once, with nothing further started;
  // the loop returns that failure.
  std::function<model::Status(const RunProgress&, Checkpoint)> save;
  // A last refusal of the step about to act, after the chain and verification checks; a failure
  // ends the run with "error" like those checks do.
  std::function<model::Status(const PlannedStep&)> admit;
};

// The result of a blocked plan: "skipped" with its reason and the key of the plan's fingerprint;
// nothing is touched and nothing is saved. Fails only when the key cannot be computed.
model::Result<ExecutionResult> skip_blocked(const Plan& plan);

// Carries out the steps of `progress` in order, no-op steps only dropped, and leaves `progress`
// as the run left it. Verification comes first; when it refuses, nothing is saved. Otherwise the
// journal is saved before the first step, as uncertain (BeforeAction) right before every action,
// again (BeforeAction) with the copy of a move across volumes before the copy is published, and
// after every step. A failing step ends the run with "error"; steps after it are not
// attempted and nothing completed is undone. Returns the error of `hooks.save` unchanged, after
// which nothing further was started.
model::Result<ExecutionResult> run_steps(RunProgress& progress, const CancelFlag& cancel, const StepHooks& hooks);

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
// its value. Does not touch `completed`, `destinations`, `steps` or `uncertain`. `staged` is handed
// to a move (move_noclobber), which tells it its copy before publishing it.
model::Status perform_step(RunProgress& progress, const PlannedStep& step, const CancelFlag& cancel, bool& in_flight,
                           const StagedCopy& staged = {});

// Records in `progress` what the front step `step` produced once its action is done: a copy's
// destination with its fingerprint in `copies`; after a move or rename the new version's key in
// `fingerprints` and the destination as the current source with its fingerprint. The error of
// fingerprinting the destination, after which `progress` is unchanged.
model::Status record_step_result(RunProgress& progress, const PlannedStep& step);

// Records the success of the front step: `completed` raised, its destination appended, the step
// removed, `uncertain`, `owned` and `staged` cleared.
void complete_step(RunProgress& progress);

// The number of steps left whose noOp is false.
uint64_t remaining_actions(const RunProgress& progress);

// "Already matches; no changes needed." for nothing completed, else "{n} action{s} completed.".
std::string success_message(uint64_t completed);
// "{completed} actions completed; {remaining} remain. {failure}", with the inspection sentence
// appended while the progress is uncertain.
std::string error_message(const RunProgress& progress, std::string_view failure);

}  // namespace files

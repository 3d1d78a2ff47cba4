// Running one plan with a journal checkpoint before the first action and after every action.

#include <algorithm>
#include <optional>

#include "engine/app_state.hpp"
#include "files/execute.hpp"
#include "files/journal.hpp"
#include "model/time.hpp"

namespace engine {
namespace {

// Saves the journal. A failure here means the next action must not start: what is on disk is
// only known up to the previous checkpoint.
model::Status checkpoint_progress(AppState& state, const std::string& run_id, const model::Rule& rule,
                                  const std::string& revision, const files::RunProgress& progress,
                                  store::Durability durability) {
  auto db = lock(state.store);
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto saved = (*db)->checkpoint(run_id, rule.id, revision, progress, durability); !saved) {
    return std::unexpected(saved.error().context("Cannot save action progress; no further actions were started."));
  }
  return {};
}

// Neither the file an action takes nor the place it puts it may be in the profile or the Trash,
// whatever the configuration allowed when it was saved.
model::Status check_places(const model::OffLimits& places, const files::PlannedStep& step) {
  if (auto clear = AppState::refuse_off_limits(places, step.source); !clear) return clear;
  if (step.destination) return AppState::refuse_off_limits(places, *step.destination);
  return {};
}

struct RunOutcome {
  std::string outcome;
  std::string message;
  std::vector<std::string> destinations;
  std::vector<std::string> fingerprints;
  bool remove_journal = false;
};

// Carries out the steps of `progress`, saving it around every action. Returns how the run ended,
// or the error of a checkpoint, after which nothing further was started.
//
// Only the checkpoint that marks an action uncertain must reach the disk before the action starts:
// it is what keeps a crash during the action from being mistaken for "not started". Every other
// checkpoint is deferred: the next thing the run writes is either such a synced checkpoint or the
// synced record of its result, and the database's log keeps commits in order, so a power loss
// can only take the journal back to an earlier saved state, never past an action. That holds for
// the files as well as the database because an action returns only once every directory whose
// entries it changed is synced (the destination's after a copy, both after a move, the Trash's
// info/ before the file goes into files/, each directory it created and that one's parent), so
// whatever a later commit records done is already on the disk. A power loss during the action
// leaves it uncertain, for the user to inspect, and it is never repeated. On a file system that
// refuses to sync a directory (some FUSE and network volumes) the names are only as durable as it
// makes them.
model::Result<RunOutcome> carry_out(AppState& state, const std::string& run_id, const model::Rule& rule,
                                    const std::string& revision, files::RunProgress& progress) {
  auto save = [&](store::Durability durability = store::Durability::Deferred) {
    return checkpoint_progress(state, run_id, rule, revision, progress, durability);
  };
  std::optional<std::string> failure;
  if (auto verified = progress.verify(); !verified) {
    // Nothing was started, so nothing is saved: the run ends here with the reason.
    failure = verified.error().chain();
  } else {
    if (auto saved = save(); !saved) return std::unexpected(std::move(saved.error()));
    const model::OffLimits places = state.off_limits();
    while (!progress.steps.empty()) {
      const files::PlannedStep step = progress.steps.front();
      if (step.no_op) {
        progress.steps.erase(progress.steps.begin());
        if (auto saved = save(); !saved) return std::unexpected(std::move(saved.error()));
        continue;
      }
      if (auto ready = files::check_step(progress, step, state.shutting_down); !ready) {
        failure = ready.error().chain();
        break;
      }
      if (auto clear = check_places(places, step); !clear) {
        failure = clear.error().chain();
        break;
      }
      // Saved as uncertain before acting, so a crash during the action is never mistaken for
      // "not started", and with the name the action may leave behind, for recovery to finish.
      files::prepare_step(progress, step);
      progress.uncertain = true;
      if (auto saved = save(store::Durability::Synced); !saved) return std::unexpected(std::move(saved.error()));
      bool in_flight = false;
      auto done = files::perform_step(progress, step, state.shutting_down, in_flight);
      if (done) {
        files::complete_step(progress);
        if (auto saved = save(); !saved) return std::unexpected(std::move(saved.error()));
        continue;
      }
      progress.uncertain = in_flight;
      if (auto saved = save(); !saved) return std::unexpected(std::move(saved.error()));
      failure = done.error().chain();
      break;
    }
  }
  RunOutcome out;
  out.outcome = failure ? "error" : "success";
  out.message = failure ? files::error_message(progress, *failure) : files::success_message(progress.completed);
  out.remove_journal = !failure || (progress.completed == 0 && !progress.uncertain);
  out.destinations = progress.destinations;
  out.fingerprints = progress.fingerprints;
  return out;
}

}  // namespace

model::Result<std::string> AppState::run_plan(const model::Rule& rule, const std::string& revision,
                                              const files::Plan& plan, const store::PendingRun* pending) {
  const std::string run_id = pending != nullptr ? pending->id : model::random_uuid();
  if (pending != nullptr) {
    auto db = lock(store);
    if (!db) return std::unexpected(std::move(db.error()));
    if (auto cleared = (*db)->clear_retry_request(run_id); !cleared) return std::unexpected(std::move(cleared.error()));
  }

  RunOutcome result;
  if (plan.blocked) {
    // A blocked plan is recorded as skipped without touching anything, and a resumed run that
    // is blocked keeps its journal for the user to inspect.
    auto executed = files::execute(plan, shutting_down);
    if (!executed) return std::unexpected(std::move(executed.error()));
    result = RunOutcome{.outcome = executed->outcome,
                        .message = executed->message,
                        .destinations = executed->destinations,
                        .fingerprints = executed->fingerprints,
                        .remove_journal = false};
  } else {
    files::RunProgress progress;
    if (pending != nullptr) {
      progress = pending->progress;
    } else {
      auto fresh = files::RunProgress::create(plan);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      progress = std::move(*fresh);
    }
    auto carried = carry_out(*this, run_id, rule, revision, progress);
    if (!carried) return std::unexpected(std::move(carried.error()));
    result = std::move(*carried);
  }

  // A resumed run also answers for every file version its earlier attempts held.
  if (pending != nullptr) {
    for (const auto& key : pending->progress.fingerprints) {
      if (std::find(result.fingerprints.begin(), result.fingerprints.end(), key) == result.fingerprints.end()) {
        result.fingerprints.push_back(key);
      }
    }
  }

  store::Activity activity{.id = 0,
                           .timestamp = model::now_rfc3339(),
                           .rule_name = rule.name,
                           .source = pending != nullptr ? pending->progress.original_source : plan.source,
                           .outcome = result.outcome,
                           .message = result.message,
                           .destinations = result.destinations};
  auto db = lock(store);
  if (!db) return std::unexpected(std::move(db.error()));
  std::optional<std::string_view> removed_run;
  if (result.remove_journal) removed_run = run_id;
  if (auto recorded = (*db)->record_result(rule.id, revision, result.fingerprints, activity, removed_run); !recorded) {
    return std::unexpected(recorded.error().context(
        "File actions finished, but recording their result failed. Inspect files before retrying."));
  }
  return result.outcome;
}

}  // namespace engine

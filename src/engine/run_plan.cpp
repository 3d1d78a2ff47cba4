// Running one plan: the journal saved, synced, right before every action, and the result recorded after the last.

#include <algorithm>
#include <cstdio>
#include <optional>

#include "engine/admission.hpp"
#include "engine/app_state.hpp"
#include "files/execute.hpp"
#include "files/journal.hpp"
#include "files/recovery.hpp"
#include "model/text.hpp"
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
// whatever the configuration allowed when it was saved. And the file must still be left alone: a
// writer may have opened it since it was admitted (the action's own checks ask the lease again,
// not the watcher). The refusal says what was seen, as the admission's reason does.
model::Status check_places(PassPlaces& places, const files::PlannedStep& step) {
  if (auto clear = AppState::refuse_off_limits(places.off_limits, step.source, &places.directories); !clear) {
    return clear;
  }
  if (places.watcher != nullptr) {
    switch (being_written(places.watcher, step.source)) {
      case platform::Writers::Present:
        return model::fail("Source is still open for writing: " + model::lossy_utf8(step.source) +
                           ". No further action was taken.");
      case platform::Writers::Open:
        return model::fail("Source is still open: " + model::lossy_utf8(step.source) +
                           ". No further action was taken.");
      case platform::Writers::None:
      case platform::Writers::Unknown:
        break;
    }
  }
  if (step.destination) return AppState::refuse_off_limits(places.off_limits, *step.destination, &places.directories);
  return {};
}

struct RunOutcome {
  files::Outcome outcome = files::Outcome::Success;
  std::string message;
  std::vector<std::string> destinations;
  std::vector<std::string> fingerprints;
  bool remove_journal = false;
  // The journal as the run left it is newer than its last commit, and is saved with the result.
  bool save_journal = false;
};

// Carries out the steps of `progress` through the one step loop, saving it around every action.
// Returns how the run ended, or the error of a checkpoint, after which nothing further was started.
//
// Only the checkpoint that marks an action uncertain is a commit of its own, synced before the
// action starts: it is what keeps a crash during the action from being mistaken for "not
// started". The loop's other checkpoints are not written when the loop asks for them: the next
// write of the run always follows, and is either such a synced checkpoint, which saves the whole
// journal anyway, or the synced record of the run's result, which removes the journal or saves it
// in its own transaction. Each of those holds everything the skipped checkpoint held, and a crash
// before it leaves the journal as its last commit said: nothing at all before the first action
// (the file was never touched, and no result was recorded, so it is simply planned again), or the
// action marked uncertain, for the user to inspect, and never repeated. What a skipped checkpoint
// would have told recovery besides, that an action finished, the crash may take in any case (it
// was never synced), and an action that finished is never taken for one that did not start.
// That holds for the files as well as the database because an action returns only once every
// directory whose entries it changed is synced (the destination's after a copy, both after a move,
// the Trash's info/ before the file goes into files/, each directory it created and that one's
// parent), so whatever a later commit records done is already on the disk. On a file system that
// refuses to sync a directory (some FUSE and network volumes) the names are only as durable as it
// makes them.
model::Result<RunOutcome> carry_out(AppState& state, const std::string& run_id, const model::Rule& rule,
                                    const std::string& revision, files::RunProgress& progress, PassPlaces& places) {
  bool unsaved = false;
  const files::StepHooks hooks{
      .save =
          [&](const files::RunProgress& saved, files::Checkpoint when) -> model::Status {
            switch (when) {
              case files::Checkpoint::BeforeAction:
                unsaved = false;
                return checkpoint_progress(state, run_id, rule, revision, saved, store::Durability::Synced);
              case files::Checkpoint::Deferred:
                unsaved = true;
                return {};
            }
            return {};
          },
      .admit = [&](const files::PlannedStep& step) { return check_places(places, step); },
  };
  auto ran = files::run_steps(progress, state.shutting_down, hooks);
  if (!ran) return std::unexpected(std::move(ran.error()));
  RunOutcome out;
  out.outcome = std::move(ran->outcome);
  out.message = std::move(ran->message);
  out.remove_journal = out.outcome == files::Outcome::Success || (progress.completed == 0 && !progress.uncertain);
  out.save_journal = unsaved && !out.remove_journal;
  out.destinations = std::move(ran->destinations);
  out.fingerprints = std::move(ran->fingerprints);
  return out;
}

}  // namespace

model::Result<files::Outcome> AppState::run_plan(const model::Rule& rule, const std::string& revision,
                                                 const files::Plan& plan, const store::PendingRun* pending,
                                                 PassPlaces* pass) {
  const std::string run_id = pending != nullptr ? pending->id : model::random_uuid();
  if (pending != nullptr) {
    auto db = lock(store);
    if (!db) return std::unexpected(std::move(db.error()));
    if (auto cleared = (*db)->clear_retry_request(run_id); !cleared) return std::unexpected(std::move(cleared.error()));
  }

  RunOutcome result;
  files::RunProgress progress;
  if (plan.blocked) {
    // A blocked plan is recorded as skipped without touching anything, and a resumed run that
    // is blocked keeps its journal for the user to inspect.
    auto executed = files::skip_blocked(plan);
    if (!executed) return std::unexpected(std::move(executed.error()));
    result = RunOutcome{.outcome = executed->outcome,
                        .message = executed->message,
                        .destinations = executed->destinations,
                        .fingerprints = executed->fingerprints,
                        .remove_journal = false};
  } else {
    std::vector<std::string> recovered;
    if (pending != nullptr) {
      // What a crash left of the run is finished first: its names, and its step where the disk
      // proves it never began (the run goes on with it) or finished (recorded done).
      progress = pending->progress;
      auto finished = files::recover(progress);
      if (finished.failure) {
        const std::string text = finished.failure->chain();
        std::fprintf(stderr, "Quorrel recovery: cannot finish the run on %s: %s\n", progress.source.c_str(),
                     text.c_str());
      }
      recovered = std::move(finished.reports);
    } else {
      auto fresh = files::RunProgress::create(plan);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      progress = std::move(*fresh);
    }
    std::optional<PassPlaces> own;
    if (pass == nullptr) pass = &own.emplace(PassPlaces{.off_limits = off_limits(), .directories = {}});
    auto carried = carry_out(*this, run_id, rule, revision, progress, *pass);
    if (!carried) return std::unexpected(std::move(carried.error()));
    result = std::move(*carried);
    for (const std::string& report : recovered) result.message += " " + report;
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
  const store::JournalSave journal{.run_id = run_id, .progress = progress};
  auto recorded = (*db)->record_result(rule.id, revision, result.fingerprints, activity, removed_run,
                                       result.save_journal ? &journal : nullptr);
  changes.fetch_add(1);
  if (!recorded) {
    return std::unexpected(recorded.error().context(
        "File actions finished, but recording their result failed. Inspect files before retrying."));
  }
  return result.outcome;
}

}  // namespace engine

#include "files/execute.hpp"

#include <fmt/format.h>

#include <optional>

#include "model/text.hpp"
#include "platform/tempfile.hpp"
#include "platform/trash.hpp"

namespace files {

model::Status check_step(const RunProgress& progress, const PlannedStep& step, const CancelFlag& cancel) {
  if (cancel.load()) return model::fail("Operation cancelled.");
  if (step.source != progress.source) return model::fail("Invalid action chain.");
  return progress.verify();
}

void prepare_step(RunProgress& progress, const PlannedStep& step) {
  progress.owned.reset();
  if (step.kind == model::ActionKind::Move) {
    // A move across volumes moves its source aside before removing it; which, only the rename
    // tells, so every move names the place.
    if (auto name = aside_name(progress.source)) progress.owned = OwnedName{OwnedKind::MovedSource, std::move(*name)};
  } else if (step.kind == model::ActionKind::Trash) {
    // Without a slot the trash fails too, and says why.
    if (auto slot = platform::trash_slot(progress.source)) {
      progress.owned = OwnedName{OwnedKind::TrashInfo, std::move(slot->info)};
    }
  }
}

model::Status perform_step(RunProgress& progress, const PlannedStep& step, const CancelFlag& cancel, bool& in_flight,
                           const StagedCopy& staged) {
  switch (step.kind) {
    case model::ActionKind::Copy: {
      if (!step.destination) return model::fail("Copy has no destination.");
      const std::string& destination = *step.destination;
      if (auto ok = copy_noclobber(progress.source, destination, progress.fingerprint, cancel, in_flight,
                                   progress.temporary);
          !ok)
        return ok;
      return record_step_result(progress, step);
    }
    case model::ActionKind::Move:
    case model::ActionKind::Rename: {
      if (!step.destination) return model::fail("Move has no destination.");
      const std::string& destination = *step.destination;
      std::string_view aside;
      if (progress.owned && progress.owned->kind == OwnedKind::MovedSource) {
        aside = progress.owned->path;
        aside.remove_prefix(aside.rfind('/') + 1);
      }
      if (auto ok = move_noclobber(progress.source, destination, progress.fingerprint, cancel, in_flight,
                                   progress.temporary, aside, staged);
          !ok)
        return ok;
      return record_step_result(progress, step);
    }
    case model::ActionKind::Trash: {
      if (auto alone = check_companions(progress.source); !alone) return alone;
      if (auto ok = trash(progress.source); !ok) {
        // A refusal that left the file where it was, as it was, changed nothing; anything else may
        // be a file the Trash took after all.
        in_flight = !check_source(progress.source, progress.fingerprint);
        return std::unexpected(std::move(ok.error())
                                   .context("The operating system could not trash " +
                                            model::lossy_utf8(progress.source) +
                                            "; no permanent-delete fallback was used"));
      }
      return {};
    }
  }
  return model::fail("Unknown file action.");  // unreachable: every kind is a case above
}

model::Status record_step_result(RunProgress& progress, const PlannedStep& step) {
  switch (step.kind) {
    case model::ActionKind::Copy:
    case model::ActionKind::Move:
    case model::ActionKind::Rename:
      break;
    case model::ActionKind::Trash:
      return {};
  }
  if (!step.destination) return {};
  const std::string& destination = *step.destination;
  auto made = fingerprint(destination);
  if (!made) return std::unexpected(std::move(made.error()));
  if (step.kind == model::ActionKind::Copy) {
    progress.copies.push_back({model::lossy_utf8(destination), std::move(*made)});
    return {};
  }
  auto key = made->key();
  if (!key) return std::unexpected(std::move(key.error()));
  progress.fingerprints.push_back(std::move(*key));
  progress.source = model::lossy_utf8(destination);
  progress.fingerprint = std::move(*made);
  return {};
}

void complete_step(RunProgress& progress) {
  if (progress.steps.empty()) return;
  progress.completed += 1;
  if (progress.steps.front().destination) progress.destinations.push_back(*progress.steps.front().destination);
  progress.steps.erase(progress.steps.begin());
  progress.uncertain = false;
  // A finished step leaves no name of its own behind.
  progress.owned.reset();
  progress.staged.reset();
}

uint64_t remaining_actions(const RunProgress& progress) {
  uint64_t count = 0;
  for (const PlannedStep& step : progress.steps) count += step.no_op ? 0 : 1;
  return count;
}

std::string success_message(uint64_t completed) {
  if (completed == 0) return "Already matches; no changes needed.";
  return fmt::format("{} action{} completed.", completed, completed == 1 ? "" : "s");
}

std::string error_message(const RunProgress& progress, std::string_view failure) {
  std::string message =
      fmt::format("{} actions completed; {} remain. {}", progress.completed, remaining_actions(progress), failure);
  if (progress.uncertain)
    message += " Inspect files before recovering manually; the uncertain action will not be retried.";
  return message;
}

model::Result<ExecutionResult> skip_blocked(const Plan& plan) {
  auto key = plan.fingerprint.key();
  if (!key) return std::unexpected(std::move(key.error()));
  return ExecutionResult{Outcome::Skipped, plan.blocked.value_or(""), {}, {std::move(*key)}};
}

model::Result<ExecutionResult> run_steps(RunProgress& progress, const CancelFlag& cancel, const StepHooks& hooks) {
  auto save = [&](Checkpoint when) -> model::Status {
    if (!hooks.save) return {};
    return hooks.save(progress, when);
  };
  std::optional<std::string> failure;
  if (auto verified = progress.verify(); !verified) {
    // Nothing was started, so nothing is saved: the run ends here with the reason.
    failure = verified.error().chain();
  } else {
    if (auto saved = save(Checkpoint::Deferred); !saved) return std::unexpected(std::move(saved.error()));
    while (!progress.steps.empty()) {
      const PlannedStep step = progress.steps.front();
      if (step.no_op) {
        progress.steps.erase(progress.steps.begin());
        if (auto saved = save(Checkpoint::Deferred); !saved) return std::unexpected(std::move(saved.error()));
        continue;
      }
      if (auto ready = check_step(progress, step, cancel); !ready) {
        failure = ready.error().chain();
        break;
      }
      if (hooks.admit) {
        if (auto admitted = hooks.admit(step); !admitted) {
          failure = admitted.error().chain();
          break;
        }
      }
      // Saved as uncertain before acting, so a crash during the action is never mistaken for
      // "not started", and with the names the action may leave behind, for recovery to finish.
      prepare_step(progress, step);
      progress.uncertain = true;
      // A copy into a volume without unnamed temporary files writes a hidden named one; its name is
      // saved with the uncertain checkpoint, so that a kill during the copy leaves nothing that
      // recovery cannot find.
      if (step.kind == model::ActionKind::Copy || step.kind == model::ActionKind::Move) {
        auto name = platform::private_name(".tmp");
        if (!name) return std::unexpected(model::Error::system(name.error()));
        progress.temporary = std::move(*name);
      }
      if (auto saved = save(Checkpoint::BeforeAction); !saved) return std::unexpected(std::move(saved.error()));
      bool in_flight = false;
      // A move across volumes records its copy, synced, before the copy gets the destination's
      // name: after a crash from then on, the destination can be proven to be that copy, and the
      // move finished by removing its source as the move would have.
      std::optional<model::Error> unsaved;
      const StagedCopy staged = [&](const Fingerprint& copy) -> model::Status {
        progress.staged = copy;
        auto saved = save(Checkpoint::BeforeAction);
        if (!saved) unsaved = saved.error();
        return saved;
      };
      auto done = perform_step(progress, step, cancel, in_flight, staged);
      if (unsaved) return std::unexpected(std::move(*unsaved));
      // The step removed its temporary file or gave it the destination's name.
      progress.temporary.clear();
      // Nothing was published without it.
      if (!in_flight) progress.staged.reset();
      if (done) {
        complete_step(progress);
        if (auto saved = save(Checkpoint::Deferred); !saved) return std::unexpected(std::move(saved.error()));
        continue;
      }
      progress.uncertain = in_flight;
      if (auto saved = save(Checkpoint::Deferred); !saved) return std::unexpected(std::move(saved.error()));
      failure = done.error().chain();
      break;
    }
  }

  ExecutionResult result;
  result.outcome = failure ? Outcome::Error : Outcome::Success;
  result.message = failure ? error_message(progress, *failure) : success_message(progress.completed);
  result.destinations = progress.destinations;
  result.fingerprints = progress.fingerprints;
  return result;
}

}  // namespace files

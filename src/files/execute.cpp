#include "files/execute.hpp"

#include <fmt/format.h>

#include <optional>

#include "model/text.hpp"
#include "platform/trash.hpp"

namespace files {

model::Status check_step(const RunProgress& progress, const PlannedStep& step, const CancelFlag& cancel) {
  if (cancel.load()) return model::fail("Operation cancelled.");
  if (step.source != progress.source) return model::fail("Invalid action chain.");
  return progress.verify();
}

void prepare_step(RunProgress& progress, const PlannedStep& step) {
  progress.owned.reset();
  if (step.kind == "move") {
    // A move across volumes moves its source aside before removing it; which, only the rename
    // tells, so every move names the place.
    if (auto name = aside_name(progress.source)) progress.owned = OwnedName{OwnedKind::MovedSource, std::move(*name)};
  } else if (step.kind == "trash") {
    // Without a slot the trash fails too, and says why.
    if (auto slot = platform::trash_slot(progress.source)) {
      progress.owned = OwnedName{OwnedKind::TrashInfo, std::move(slot->info)};
    }
  }
}

model::Status perform_step(RunProgress& progress, const PlannedStep& step, const CancelFlag& cancel, bool& in_flight) {
  if (step.kind == "copy") {
    if (!step.destination) return model::fail("Copy has no destination.");
    const std::string& destination = *step.destination;
    if (auto ok = copy_noclobber(progress.source, destination, progress.fingerprint, cancel, in_flight); !ok) return ok;
    auto copied = fingerprint(destination);
    if (!copied) return std::unexpected(std::move(copied.error()));
    progress.copies.push_back({model::lossy_utf8(destination), std::move(*copied)});
    return {};
  }
  if (step.kind == "move" || step.kind == "rename") {
    if (!step.destination) return model::fail("Move has no destination.");
    const std::string& destination = *step.destination;
    std::string_view aside;
    if (progress.owned && progress.owned->kind == OwnedKind::MovedSource) {
      aside = progress.owned->path;
      aside.remove_prefix(aside.rfind('/') + 1);
    }
    if (auto ok = move_noclobber(progress.source, destination, progress.fingerprint, cancel, in_flight, aside); !ok)
      return ok;
    auto moved = fingerprint(destination);
    if (!moved) return std::unexpected(std::move(moved.error()));
    auto key = moved->key();
    if (!key) return std::unexpected(std::move(key.error()));
    progress.fingerprints.push_back(std::move(*key));
    progress.source = model::lossy_utf8(destination);
    progress.fingerprint = std::move(*moved);
    return {};
  }
  if (step.kind == "trash") {
    if (auto ok = trash(progress.source); !ok) {
      // A refusal that left the file where it was, as it was, changed nothing; anything else may
      // be a file the Trash took after all.
      in_flight = !check_source(progress.source, progress.fingerprint);
      return std::unexpected(std::move(ok.error())
                                 .context("The operating system could not trash " + model::lossy_utf8(progress.source) +
                                          "; no permanent-delete fallback was used"));
    }
    return {};
  }
  return model::fail("Unknown file action.");
}

void complete_step(RunProgress& progress) {
  if (progress.steps.empty()) return;
  progress.completed += 1;
  if (progress.steps.front().destination) progress.destinations.push_back(*progress.steps.front().destination);
  progress.steps.erase(progress.steps.begin());
  progress.uncertain = false;
  // A finished step leaves no name of its own behind.
  progress.owned.reset();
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

model::Result<ExecutionResult> execute(const Plan& plan, const CancelFlag& cancel) {
  if (plan.blocked) {
    auto key = plan.fingerprint.key();
    if (!key) return std::unexpected(std::move(key.error()));
    return ExecutionResult{"skipped", *plan.blocked, {}, {std::move(*key)}};
  }
  auto created = RunProgress::create(plan);
  if (!created) return std::unexpected(std::move(created.error()));
  RunProgress progress = std::move(*created);

  std::optional<std::string> failure;
  if (auto ok = progress.verify(); !ok) failure = ok.error().chain();
  while (!failure && !progress.steps.empty()) {
    const PlannedStep step = progress.steps.front();
    if (step.no_op) {
      progress.steps.erase(progress.steps.begin());
      continue;
    }
    if (auto ok = check_step(progress, step, cancel); !ok) {
      failure = ok.error().chain();
      break;
    }
    prepare_step(progress, step);
    progress.uncertain = true;
    bool in_flight = false;
    if (auto ok = perform_step(progress, step, cancel, in_flight); !ok) {
      progress.uncertain = in_flight;
      failure = ok.error().chain();
      break;
    }
    complete_step(progress);
  }

  ExecutionResult result;
  result.outcome = failure ? "error" : "success";
  result.message = failure ? error_message(progress, *failure) : success_message(progress.completed);
  result.destinations = std::move(progress.destinations);
  result.fingerprints = std::move(progress.fingerprints);
  return result;
}

}  // namespace files

// Running an approved preview: exactly the plans that were shown, under the rule as previewed.

#include <algorithm>

#include "engine/admission.hpp"
#include "engine/app_state.hpp"
#include "engine/ops_support.hpp"
#include "engine/preview.hpp"

namespace engine {

namespace {

constexpr const char* kRecoveryChanged = "Recovery changed since approval. Preview again before continuing.";

bool has_work(const files::Plan& plan) {
  return std::ranges::any_of(plan.steps, [](const files::PlannedStep& step) { return !step.no_op; });
}

}  // namespace

model::Result<RunSummary> AppState::run_preview(std::string_view token) {
  auto run = lock(run_lock);
  if (!run) return std::unexpected(run.error());

  // The token is good for one attempt: the approval leaves the table before any check.
  Approval approval;
  {
    auto table = lock(previews);
    if (!table) return std::unexpected(table.error());
    auto found = (*table)->find(std::string(token));
    if (found == (*table)->end()) return model::fail("Preview expired or was already used. Preview again.");
    approval = std::move(found->second);
    (*table)->erase(found);
  }
  if (approval_expired(approval.created, clock->now())) {
    return model::fail("Preview expired. Preview again.");
  }
  if (approval.generation != generation.load()) return model::fail(kGenerationChanged);
  if (shutting_down.load()) return model::fail(kShuttingDown);

  auto config = read_stored_config(*this);
  if (!config) return std::unexpected(config.error());
  const model::Rule& rule = approval.rule;
  auto folder = config->folder(rule.folder_id);
  if (!folder) return std::unexpected(folder.error());
  auto revision = model::rule_revision(rule, *folder);
  if (!revision) return std::unexpected(revision.error());

  RunSummary summary;
  // Approved plans run as they were shown: nothing is planned here, and no destination promised.
  files::ReservedSet reserved;
  auto watcher = watcher_now();
  if (!watcher) return std::unexpected(watcher.error());
  AdmissionContext context{.state = *this,
                           .config = *config,
                           .rule = rule,
                           .revision = *revision,
                           .use = Use::Run,
                           .reserved = reserved,
                           .claimed = nullptr,
                           .processed = nullptr,
                           .watcher = watcher->get()};
  for (const PreviewEntry& entry : approval.preview.entries) {
    if (shutting_down.load()) return model::fail("Run cancelled because Quorrel is quitting.");
    // Shown as waiting for its file to settle: never run from this preview, nor recorded, so the
    // file is taken once it has settled.
    if (entry.previously_processed || entry.waiting) {
      ++summary.skipped;
      continue;
    }
    model::Result<Admission> admission;
    if (entry.resuming) {
      if (!entry.pending) return model::fail(kRecoveryChanged);
      admission = admit(context, RunCandidate{*entry.pending});
    } else {
      const files::ScannedFile file{
          .path = entry.plan.source, .fingerprint = entry.plan.fingerprint, .companion = std::nullopt};
      admission = admit(context, FileCandidate{.file = file, .settled = true});
    }
    if (!admission) return std::unexpected(admission.error());
    switch (admission->verdict) {
      case Verdict::Gone:
        return model::fail(kRecoveryChanged);
      case Verdict::Claimed:
      case Verdict::Processed:
        // Another run of this revision handled the file version since the preview.
      case Verdict::Settling:
      case Verdict::Written:
      case Verdict::Companion:
        // Not settled since the approval: left for the worker, or for the next preview.
      case Verdict::Changed:
        ++summary.skipped;
        continue;
      case Verdict::Planned:
        break;
    }

    // The watcher is asked again right before each action.
    PassPlaces places{.off_limits = off_limits(), .directories = {}, .watcher = watcher->get()};
    auto outcome = run_plan(rule, *revision, entry.plan, entry.pending ? &*entry.pending : nullptr, &places);
    if (!outcome) return std::unexpected(outcome.error());
    switch (*outcome) {
      case files::Outcome::Success:
        if (entry.resuming || has_work(entry.plan)) {
          ++summary.succeeded;
        } else {
          ++summary.skipped;
        }
        break;
      case files::Outcome::Skipped:
        ++summary.skipped;
        break;
      case files::Outcome::Error:
        ++summary.failed;
        break;
    }
  }
  signal();
  return summary;
}

}  // namespace engine

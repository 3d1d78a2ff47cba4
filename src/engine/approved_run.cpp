// Running an approved preview: exactly the plans that were shown, under the rule as previewed.

#include <algorithm>

#include "engine/app_state.hpp"
#include "engine/ops_support.hpp"
#include "engine/preview.hpp"

namespace engine {

namespace {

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
  for (const PreviewEntry& entry : approval.preview.entries) {
    if (shutting_down.load()) return model::fail("Run cancelled because Quorrel is quitting.");
    if (!entry.resuming) {
      if (entry.previously_processed) {
        ++summary.skipped;
        continue;
      }
      auto db = lock(store);
      if (!db) return std::unexpected(db.error());
      auto key = entry.plan.fingerprint.key();
      if (!key) return std::unexpected(key.error());
      auto known = (*db)->has_processed(rule.id, *revision, *key);
      if (!known) return std::unexpected(known.error());
      // Another run of this revision handled the file version since the preview.
      if (*known) {
        ++summary.skipped;
        continue;
      }
    } else {
      std::vector<store::PendingRun> fresh;
      {
        auto db = lock(store);
        if (!db) return std::unexpected(db.error());
        auto runs = (*db)->pending_runs(rule.id, *revision);
        if (!runs) return std::unexpected(runs.error());
        fresh = std::move(*runs);
      }
      if (!entry.pending || !pending_run_unchanged(fresh, *entry.pending)) {
        return model::fail("Recovery changed since approval. Preview again before continuing.");
      }
    }

    auto outcome = run_plan(rule, *revision, entry.plan, entry.pending ? &*entry.pending : nullptr);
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

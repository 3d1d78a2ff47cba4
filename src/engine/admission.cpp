#include "engine/admission.hpp"

#include <algorithm>

#include "engine/preview.hpp"
#include "files/fingerprint.hpp"
#include "files/journal.hpp"
#include "files/recovery.hpp"
#include "model/assert.hpp"
#include "model/text.hpp"
#include "platform/lease.hpp"

namespace engine {
namespace {

// The error of a failed result or lock, moved out.
template <class Failed>
std::unexpected<model::Error> failed(Failed& result) {
  return std::unexpected(std::move(result.error()));
}

Admission verdict_only(Verdict verdict, std::string reason = {}) {
  return Admission{.verdict = verdict, .reason = std::move(reason), .companion = {}, .plan = {}};
}

std::string companion_reason(const std::string& companion) {
  return "Not settled: " + model::lossy_utf8(companion) + " stands beside it, and the file waits until that is gone.";
}

constexpr const char* kWrittenReason =
    "Not settled: the file is still open for writing and waits until its writer closes it.";
constexpr const char* kOpenReason = "Not settled: the file is still open and waits until it is closed.";

// Why the file at `path` is not settled, from the companion seen beside it and the writer signal;
// none when it is.
std::optional<Admission> hold_back(const std::optional<std::string>& companion, const std::string& path,
                                   platform::Watcher* watcher) {
  if (companion) {
    Admission held = verdict_only(Verdict::Companion, companion_reason(*companion));
    held.companion = *companion;
    return held;
  }
  switch (being_written(watcher, path)) {
    case platform::Writers::Present:
      return verdict_only(Verdict::Written, kWrittenReason);
    case platform::Writers::Open:
      return verdict_only(Verdict::Written, kOpenReason);
    case platform::Writers::None:
    case platform::Writers::Unknown:
      break;
  }
  return std::nullopt;
}

// The plan of a fresh file; a planning error becomes a blocked plan, recorded as skipped with the
// reason when run, so that this file version is not tried again until the user retries failures.
files::Plan plan_or_block(const AdmissionContext& context, const files::ScannedFile& file,
                          files::ReservedSet& reserved) {
  auto planned = files::plan_file_reserved(context.config, context.rule, file.path, file.fingerprint, reserved,
                                           context.directories);
  if (planned) return std::move(*planned);
  return files::Plan{.source = model::lossy_utf8(file.path),
                     .bytes = file.fingerprint.length,
                     .steps = {},
                     .blocked = planned.error().chain(),
                     .fingerprint = file.fingerprint};
}

// A waiting candidate as a preview shows it: the plan it would get, promising no destination to
// it, blocked by why it waits, so that it is never run from this preview.
Admission shown_waiting(Admission held, files::Plan plan) {
  plan.blocked = held.reason;
  held.plan = std::move(plan);
  return held;
}

model::Result<Admission> admit_file(AdmissionContext& context, const FileCandidate& candidate) {
  const files::ScannedFile& file = candidate.file;
  auto key = file.fingerprint.key();
  if (!key) return failed(key);
  if (context.claimed != nullptr && context.claimed->contains(*key)) return verdict_only(Verdict::Claimed);
  if (context.processed != nullptr && context.processed->contains(*key)) return verdict_only(Verdict::Processed);
  {
    auto db = lock(context.state.store);
    if (!db) return failed(db);
    auto known = (*db)->has_processed(context.rule.id, context.revision, *key);
    if (!known) return failed(known);
    if (*known) return verdict_only(Verdict::Processed);
  }
  if (!candidate.settled) return verdict_only(Verdict::Settling);

  std::optional<std::string> companion = file.companion;
  if (context.use != Use::Show) {
    // Right before the run: a companion may have appeared since the scan, or since the approval.
    auto now = files::companion_of(file.path);
    if (now) {
      companion = std::move(*now);
    } else if (context.use == Use::Act) {
      return verdict_only(Verdict::Changed, now.error().chain());
    }
  }
  if (context.use == Use::Act) {
    auto fresh = files::fingerprint(file.path);
    if (!fresh) return verdict_only(Verdict::Changed, fresh.error().chain());
    if (*fresh != file.fingerprint) return verdict_only(Verdict::Changed);
  }
  if (auto held = hold_back(companion, file.path, context.watcher)) {
    if (context.use != Use::Show) return std::move(*held);
    files::ReservedSet scratch = context.reserved;
    return shown_waiting(std::move(*held), plan_or_block(context, file, scratch));
  }
  if (context.use == Use::Run) return verdict_only(Verdict::Planned);
  return Admission{.verdict = Verdict::Planned, .reason = {}, .companion = {}, .plan = plan_or_block(context, file, context.reserved)};
}

model::Result<Admission> admit_run(AdmissionContext& context, const RunCandidate& candidate) {
  const store::PendingRun& run = candidate.run;
  if (context.use != Use::Show) {
    // A preview run, or the worker, may have resumed or changed it while the run lock was not held.
    std::vector<store::PendingRun> fresh;
    {
      auto db = lock(context.state.store);
      if (!db) return failed(db);
      auto runs = (*db)->pending_runs(context.rule.id, context.revision);
      if (!runs) return failed(runs);
      fresh = std::move(*runs);
    }
    // The worker resumes only what the user still asks to retry; an approved run stands for itself.
    const bool unchanged =
        context.use == Use::Run
            ? pending_run_unchanged(fresh, run)
            : std::ranges::any_of(fresh, [&](const store::PendingRun& current) {
                return current.id == run.id && current.progress == run.progress && current.retry_requested;
              });
    if (!unchanged) return verdict_only(Verdict::Gone);
  }
  // Where the run stopped, the file it works on is the one that must be settled. A directory that
  // cannot be read leaves the question to the action's own checks, which report it.
  const std::string& path = run.progress.source;
  auto companion = files::companion_of(path);
  if (auto held = hold_back(companion ? *companion : std::nullopt, path, context.watcher)) {
    if (context.use != Use::Show) return std::move(*held);
    files::ReservedSet scratch = context.reserved;
    return shown_waiting(std::move(*held), files::recovery_plan(run.progress, context.config, scratch));
  }
  if (context.use == Use::Run) return verdict_only(Verdict::Planned);
  return Admission{.verdict = Verdict::Planned,
                   .reason = {},
                   .companion = {},
                   .plan = files::recovery_plan(run.progress, context.config, context.reserved)};
}

}  // namespace

// A download that stalls keeps its size and time for longer than the settling time, but its
// writer still holds it open: it is not settled. A refused read lease says a writer holds the
// file, and a lease had says none does, whoever reads it. Where no lease can be had, the
// watcher's events tell of a file written (or created) and not closed for writing since, or only
// opened and not closed since. Where neither can tell, the settling time alone decides, with the
// version checks of the actions behind it.
//
// The watcher is asked before the lease's probe opens the file, and reads every event queued by
// then: the kernel merges an open with an identical one queued right before it and not read yet,
// so the probe's open could otherwise swallow another process's, and the probe's close would then
// count as that process's. What is left is an open made in the instant between the two. Asked
// again after the probe, the watcher has counted the probe's open and close both.
platform::Writers being_written(platform::Watcher* watcher, const std::string& path) {
  using platform::Writers;
  const Writers watched = watcher != nullptr ? watcher->writers(path) : Writers::Unknown;
  const Writers leased = platform::writers(path);
  if (leased != Writers::Unknown) return leased == Writers::Present ? Writers::Present : Writers::None;
  if (watched == Writers::Present || watched == Writers::Open) return watched;
  const Writers again = watcher != nullptr ? watcher->writers(path) : Writers::Unknown;
  return again == Writers::Present || again == Writers::Open ? again : Writers::None;
}

bool waiting(Verdict verdict) {
  switch (verdict) {
    case Verdict::Settling:
    case Verdict::Written:
    case Verdict::Companion:
      return true;
    case Verdict::Claimed:
    case Verdict::Processed:
    case Verdict::Changed:
    case Verdict::Gone:
    case Verdict::Planned:
      return false;
  }
  return false;
}

model::Result<Admission> admit(AdmissionContext& context, const Candidate& candidate) {
  // The context reaches the state through a reference, which the lock analysis cannot follow.
  QUORREL_ASSERT(context.state.run_lock.held_here());
  struct Visitor {
    AdmissionContext& context;
    model::Result<Admission> operator()(const FileCandidate& file) const { return admit_file(context, file); }
    model::Result<Admission> operator()(const RunCandidate& run) const { return admit_run(context, run); }
  };
  return std::visit(Visitor{context}, candidate);
}

}  // namespace engine

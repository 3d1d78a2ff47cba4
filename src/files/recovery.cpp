#include "files/recovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "files/execute.hpp"
#include "files/ops.hpp"
#include "files/path_text.hpp"
#include "model/assert.hpp"
#include "model/paths.hpp"
#include "model/text.hpp"
#include "platform/fd.hpp"
#include "platform/file_data.hpp"
#include "platform/trash.hpp"

namespace files {
namespace {

constexpr size_t kCompareChunk = 128 * 1024;

std::string shown(std::string_view path) { return model::lossy_utf8(path); }

// What stands at a path, without following a link: nothing, something (with its status), or the
// disk could not say.
struct Entry {
  enum class Is { Absent, Present, Unknown } is = Is::Unknown;
  struct stat st {};

  bool present() const { return is == Is::Present; }
  bool absent() const { return is == Is::Absent; }
};

Entry entry_at(const std::string& path) {
  Entry entry;
  if (::lstat(path.c_str(), &entry.st) == 0) {
    entry.is = Entry::Is::Present;
  } else if (errno == ENOENT) {
    entry.is = Entry::Is::Absent;
  }
  return entry;
}

// The file the journal knows, in the version it knows: the same object (device and inode), not
// written to since. A rename keeps all of it.
bool is_journal_version(const struct stat& st, const Fingerprint& fp) {
  return S_ISREG(st.st_mode) &&
         file_id_text(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)) == fp.file_id &&
         static_cast<uint64_t>(st.st_size) == fp.length && st.st_mtim.tv_sec == fp.modified_seconds &&
         static_cast<uint32_t>(st.st_mtim.tv_nsec) == fp.modified_nanos;
}

// A copy of the journal's version keeps its length and modification time; whole seconds only,
// since some volumes keep no finer time.
bool may_be_copy(const struct stat& st, const Fingerprint& fp) {
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == fp.length &&
         st.st_mtim.tv_sec == fp.modified_seconds;
}

// The device of the journal's version, as its file id names it.
std::optional<uint64_t> journal_device(const Fingerprint& fp) {
  uint64_t device = 0;
  if (std::sscanf(fp.file_id.c_str(), "Inode { device_id: %" SCNu64 ",", &device) != 1) return std::nullopt;
  return device;
}

// The copy a move across volumes published, by what it keeps of the journal's version: its length
// and its modification time to the nanosecond, on another device than the version's own.
bool is_moved_copy(const struct stat& st, const Fingerprint& fp) {
  const auto device = journal_device(fp);
  return S_ISREG(st.st_mode) && device && *device != static_cast<uint64_t>(st.st_dev) &&
         static_cast<uint64_t>(st.st_size) == fp.length && st.st_mtim.tv_sec == fp.modified_seconds &&
         static_cast<uint32_t>(st.st_mtim.tv_nsec) == fp.modified_nanos;
}

// Whether two files hold the same bytes; false whenever either cannot be opened or read to the end.
bool same_bytes(const std::string& a_path, const std::string& b_path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  const platform::UniqueFd a(::open(a_path.c_str(), kFlags));
  const platform::UniqueFd b(::open(b_path.c_str(), kFlags));
  return a && b && platform::same_data(a.get(), b.get(), kCompareChunk);
}

// The step the journal marks as under way, when it is one the run would act on now.
const PlannedStep* uncertain_step(const RunProgress& progress) {
  if (!progress.uncertain || progress.steps.empty()) return nullptr;
  const PlannedStep& step = progress.steps.front();
  if (step.no_op || step.source != progress.source) return nullptr;
  return &step;
}

// Where the temporary file the journal names is: in the front step's destination folder, under a
// name of one component (anything else was never written by this program).
std::optional<std::pair<std::string, std::string>> temporary_place(const RunProgress& progress) {
  const std::string& name = progress.temporary;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  if (progress.steps.empty() || !progress.steps.front().destination) return std::nullopt;
  const auto parent = parent_path(*progress.steps.front().destination);
  if (!parent) return std::nullopt;
  return std::pair{std::string(*parent), name};
}

NameDecision decide_temporary(const RunProgress& progress) {
  const auto place = temporary_place(progress);
  if (!place) return NameDecision::Forget;
  const Entry entry = entry_at(place->first + "/" + place->second);
  if (entry.absent()) return NameDecision::Forget;
  if (!entry.present()) return NameDecision::Keep;
  return S_ISREG(entry.st.st_mode) ? NameDecision::Remove : NameDecision::Forget;
}

NameDecision decide_hidden(const RunProgress& progress, const std::string& hidden) {
  const Entry entry = entry_at(hidden);
  if (entry.absent()) return NameDecision::Forget;
  if (!entry.present()) return NameDecision::Keep;
  const Fingerprint& fp = progress.fingerprint;
  // Only the run's own file, by identity.
  if (!S_ISREG(entry.st.st_mode) ||
      file_id_text(static_cast<uint64_t>(entry.st.st_dev), static_cast<uint64_t>(entry.st.st_ino)) != fp.file_id) {
    return NameDecision::Forget;
  }
  const PlannedStep* step = progress.steps.empty() ? nullptr : &progress.steps.front();
  if (step != nullptr && step->destination && is_journal_version(entry.st, fp)) {
    const Entry copy = entry_at(*step->destination);
    if (copy.present() && S_ISREG(copy.st.st_mode) && copy.st.st_size == entry.st.st_size &&
        copy.st.st_mtim.tv_sec == entry.st.st_mtim.tv_sec && copy.st.st_mtim.tv_nsec == entry.st.st_mtim.tv_nsec &&
        same_bytes(hidden, *step->destination)) {
      return NameDecision::Remove;
    }
  }
  return NameDecision::PutBack;
}

NameDecision decide_trash_info(const RunProgress& progress, const std::string& info) {
  auto found = platform::trash_entry(info, progress.source);
  if (!found) return NameDecision::Keep;
  switch (*found) {
    case platform::TrashEntry::Arrived:
      return NameDecision::Keep;
    case platform::TrashEntry::Gone:
    case platform::TrashEntry::Foreign:
      return NameDecision::Forget;
    case platform::TrashEntry::Unfinished:
      return NameDecision::Remove;
  }
  return NameDecision::Keep;  // unreachable: every entry state is a case above
}

// With the source the journal's version in its place: the step never began when nothing at its
// destination can be what it makes, and the disk cannot tell otherwise.
StepDecision source_in_place(const PlannedStep& step, const Fingerprint& fp) {
  if (!step.destination) return StepDecision::NeverBegan;
  const Entry destination = entry_at(*step.destination);
  if (destination.absent()) return StepDecision::NeverBegan;
  if (!destination.present()) return StepDecision::Ask;
  return may_be_copy(destination.st, fp) ? StepDecision::Ask : StepDecision::NeverBegan;
}

StepDecision decide_copy(const RunProgress& progress, const PlannedStep& step) {
  if (!check_source(progress.source, progress.fingerprint) || !step.destination) return StepDecision::Ask;
  const StepDecision found = source_in_place(step, progress.fingerprint);
  if (found != StepDecision::Ask) return found;
  const Entry destination = entry_at(*step.destination);
  // A copy is a file of its own, never another name of the source.
  if (!destination.present() || is_journal_version(destination.st, progress.fingerprint)) return StepDecision::Ask;
  return same_bytes(progress.source, *step.destination) ? StepDecision::Finished : StepDecision::Ask;
}

// The private name a move across volumes moves its source to before removing it, as the journal
// recorded it: a name of the source's own directory.
std::optional<std::string> recorded_aside(const RunProgress& progress) {
  if (!progress.owned || progress.owned->kind != OwnedKind::MovedSource) return std::nullopt;
  const auto parent = parent_path(progress.owned->path);
  const auto name = file_name(progress.owned->path);
  if (!parent || !name || parent != parent_path(progress.source)) return std::nullopt;
  return std::string(*name);
}

// A move across volumes cut after its copy was published and before its source was removed: the
// destination is the very file the journal recorded before publishing it (same object, same
// version) and holds the source's bytes, and the private name the removal takes is free.
bool copy_published(const RunProgress& progress, const PlannedStep& step) {
  if (step.kind != model::ActionKind::Move || !progress.staged || !recorded_aside(progress) ||
      !entry_at(progress.owned->path).absent()) {
    return false;
  }
  const Entry destination = entry_at(*step.destination);
  return destination.present() && is_journal_version(destination.st, *progress.staged) &&
         same_bytes(progress.source, *step.destination);
}

StepDecision decide_move(const RunProgress& progress, const PlannedStep& step, std::optional<NameDecision> hidden) {
  const Fingerprint& fp = progress.fingerprint;
  if (!step.destination) return StepDecision::Ask;
  const Entry source = entry_at(progress.source);
  if (source.present()) {
    if (!check_source(progress.source, fp)) return StepDecision::Ask;
    const StepDecision found = source_in_place(step, fp);
    if (found != StepDecision::Ask) return found;
    return copy_published(progress, step) ? StepDecision::RemoveSource : StepDecision::Ask;
  }
  if (!source.absent()) return StepDecision::Ask;
  if (hidden) {
    switch (*hidden) {
      case NameDecision::Remove:
        return StepDecision::Finished;  // the source's own bytes are in the destination
      case NameDecision::PutBack:
        // Back under its free name, the source is in place again when it is the journal's version.
        if (const Entry aside = entry_at(progress.owned->path); aside.present() && is_journal_version(aside.st, fp))
          return source_in_place(step, fp);
        return StepDecision::Ask;
      case NameDecision::Keep:
        return StepDecision::Ask;
      case NameDecision::Forget:
        break;
    }
  }
  const Entry destination = entry_at(*step.destination);
  if (!destination.present()) return StepDecision::Ask;
  if (is_journal_version(destination.st, fp)) return StepDecision::Finished;
  if (step.kind == model::ActionKind::Move && is_moved_copy(destination.st, fp)) return StepDecision::Finished;
  return StepDecision::Ask;
}

StepDecision decide_trash(const RunProgress& progress) {
  const Entry source = entry_at(progress.source);
  if (source.present())
    return check_source(progress.source, progress.fingerprint) ? StepDecision::NeverBegan : StepDecision::Ask;
  if (!source.absent() || !progress.owned || progress.owned->kind != OwnedKind::TrashInfo) return StepDecision::Ask;
  const Entry trashed = entry_at(platform::trash_entry_file(progress.owned->path));
  return trashed.present() && is_journal_version(trashed.st, progress.fingerprint) ? StepDecision::Finished
                                                                                   : StepDecision::Ask;
}

StepDecision decide_step(const RunProgress& progress, const PlannedStep& step, std::optional<NameDecision> hidden) {
  switch (step.kind) {
    case model::ActionKind::Copy:
      return decide_copy(progress, step);
    case model::ActionKind::Move:
    case model::ActionKind::Rename:
      return decide_move(progress, step, hidden);
    case model::ActionKind::Trash:
      return decide_trash(progress);
  }
  return StepDecision::Ask;  // unreachable: every kind is a case above
}

// Applies the step's decision to the journal. A finished step whose result cannot be read back
// (its destination's fingerprint) is not recorded, and stays for the user.
std::optional<StepDecision> apply_step(RunProgress& progress, StepDecision decision) {
  switch (decision) {
    case StepDecision::NeverBegan:
      progress.uncertain = false;
      progress.temporary.clear();
      progress.owned.reset();
      progress.staged.reset();
      return decision;
    case StepDecision::Finished:
    case StepDecision::RemoveSource: {
      const PlannedStep step = progress.steps.front();
      if (!record_step_result(progress, step)) return StepDecision::Ask;
      complete_step(progress);
      progress.temporary.clear();
      return decision;
    }
    case StepDecision::Ask:
      return decision;
  }
  return decision;  // unreachable: every decision is a case above
}

// What finish_name may be given: a decision that inspect takes for that kind of leftover (only a
// hidden source is put back), about a name the journal still records, and for a hidden source
// that is removed, the destination its report names.
[[maybe_unused]] bool finishable(const RunProgress& progress, Leftover leftover, NameDecision decision) {
  switch (leftover) {
    case Leftover::TemporaryFile:
      return decision != NameDecision::PutBack && !progress.temporary.empty();
    case Leftover::HiddenSource:
      return progress.owned && progress.owned->kind == OwnedKind::MovedSource &&
             (decision != NameDecision::Remove || (!progress.steps.empty() && progress.steps.front().destination));
    case Leftover::TrashInfo:
      return decision != NameDecision::PutBack && progress.owned && progress.owned->kind == OwnedKind::TrashInfo;
  }
  return false;
}

// Carries out the decision for one name and clears its record (Keep keeps both). Returns the
// report for the activity log, if any.
model::Result<std::optional<std::string>> finish_name(RunProgress& progress, Leftover leftover, NameDecision decision) {
  QUORREL_ASSERT(finishable(progress, leftover, decision));
  std::optional<std::string> report;
  switch (decision) {
    case NameDecision::Keep:
      return report;
    case NameDecision::Forget:
      break;
    case NameDecision::Remove:
    case NameDecision::PutBack:
      switch (leftover) {
        case Leftover::TemporaryFile: {
          const auto place = temporary_place(progress);
          if (!place) break;
          if (auto removed = remove_temporary(place->first, place->second); !removed)
            return std::unexpected(std::move(removed.error()));
          break;
        }
        case Leftover::HiddenSource: {
          const std::string hidden = progress.owned->path;
          if (decision == NameDecision::Remove) {
            if (auto removed = remove_moved_aside(hidden, progress.fingerprint); !removed)
              return std::unexpected(std::move(removed.error()));
            report = "An interrupted move left its source under the hidden name " + shown(hidden) + "; its copy " +
                     shown(*progress.steps.front().destination) + " holds the same version, so it was removed.";
          } else {
            const auto own_name = file_name(progress.source);
            if (!own_name) break;
            auto restored = put_back_moved_aside(hidden, *own_name);
            if (!restored) return std::unexpected(std::move(restored.error()));
            report = "An interrupted move left its source under the hidden name " + shown(hidden) +
                     "; it was put back as " + shown(*restored) +
                     ". Inspect the source and destinations before recovering manually.";
          }
          break;
        }
        case Leftover::TrashInfo: {
          const std::string info = progress.owned->path;
          auto removed = platform::remove_unfinished_entry(info, progress.source);
          if (!removed) return std::unexpected(std::move(removed.error()));
          if (*removed) {
            report = "An interrupted trash left the Trash entry " + shown(info) +
                     " without its file, so it was removed; the file stayed at " + shown(progress.source) + ".";
          }
          break;
        }
      }
      break;
  }
  switch (leftover) {
    case Leftover::TemporaryFile:
      progress.temporary.clear();
      break;
    case Leftover::HiddenSource:
    case Leftover::TrashInfo:
      progress.owned.reset();
      break;
  }
  return report;
}

// The file check_remaining puts into a folder the rule names, which may since have become watched.
bool files_into_folder(model::ActionKind kind) {
  switch (kind) {
    case model::ActionKind::Move:
    case model::ActionKind::Copy:
      return true;
    case model::ActionKind::Rename:
    case model::ActionKind::Trash:
      return false;
  }
  return false;
}

// The remaining destinations of a run must still be usable exactly as planned; the first problem is
// the reason the run cannot continue.
model::Status check_remaining(const RunProgress& progress, const model::Config& config, ReservedSet& working) {
  if (auto ok = progress.verify(); !ok) return ok;
  for (const PlannedStep& step : progress.steps) {
    if (step.no_op || !step.destination) continue;
    const std::string& destination = *step.destination;
    if (auto ok = check_parent(destination); !ok) return ok;
    if (files_into_folder(step.kind)) {
      const auto parent = parent_path(destination);
      if (!parent) return model::fail("Missing destination parent.");
      for (const model::Folder& folder : config.folders) {
        auto dir = model::directory(folder.path, false);
        if (!dir) return std::unexpected(std::move(dir.error()));
        if (model::is_watched_location(*parent, *dir, folder.recursive))
          return model::fail("A recovery destination is now inside a watched location.");
      }
    }
    // Recovery continues under the names the run chose; it never picks a numbered one.
    auto target = resolve_target(destination, step.source, false, working);
    if (!target) return std::unexpected(std::move(target.error()));
    working.insert(model::path_key(destination));
  }
  return {};
}

}  // namespace

Findings inspect(const RunProgress& progress) {
  Findings out;
  if (!progress.temporary.empty()) out.names.emplace_back(Leftover::TemporaryFile, decide_temporary(progress));
  std::optional<NameDecision> hidden;
  if (progress.owned) {
    switch (progress.owned->kind) {
      case OwnedKind::MovedSource:
        hidden = decide_hidden(progress, progress.owned->path);
        out.names.emplace_back(Leftover::HiddenSource, *hidden);
        break;
      case OwnedKind::TrashInfo:
        out.names.emplace_back(Leftover::TrashInfo, decide_trash_info(progress, progress.owned->path));
        break;
    }
  }
  if (progress.uncertain) {
    const PlannedStep* step = uncertain_step(progress);
    out.step = step != nullptr ? decide_step(progress, *step, hidden) : StepDecision::Ask;
  }
  return out;
}

std::string finished_report(const RunProgress& progress) {
  if (progress.steps.empty()) return {};
  const PlannedStep& step = progress.steps.front();
  std::string what;
  switch (step.kind) {
    case model::ActionKind::Copy:
      what = "copy to " + shown(step.destination.value_or(""));
      break;
    case model::ActionKind::Move:
      what = "move to " + shown(step.destination.value_or(""));
      break;
    case model::ActionKind::Rename:
      what = "rename to " + shown(step.destination.value_or(""));
      break;
    case model::ActionKind::Trash:
      what = "trash of " + shown(step.source);
      break;
  }
  return "Recovery found that the interrupted " + what + " had finished, and recorded it done.";
}

Recovered recover(RunProgress& progress) {
  Recovered out;
  const Findings findings = inspect(progress);
  // Finishing the names forgets the private name, which the removal of a published move's source
  // takes; it comes back with a removal that fails, whose source may be under it then.
  const std::optional<OwnedName> owned = progress.owned;
  const std::optional<std::string> aside = recorded_aside(progress);
  for (const auto& [leftover, decision] : findings.names) {
    auto finished = finish_name(progress, leftover, decision);
    if (!finished) {
      out.failure = std::move(finished.error());
      return out;
    }
    if (*finished) out.reports.push_back(std::move(**finished));
  }
  if (!findings.step) return out;
  std::string report = finished_report(progress);
  if (*findings.step == StepDecision::RemoveSource) {
    const std::string& destination = *progress.steps.front().destination;
    if (auto removed = remove_copied_source(progress.source, destination, progress.fingerprint, aside.value_or(""));
        !removed) {
      progress.owned = owned;
      out.failure = std::move(removed.error());
      return out;
    }
    report = "Recovery finished the interrupted move to " + shown(destination) +
             ": its copy holds the same version as " + shown(progress.source) +
             ", so the source was removed and the move recorded done.";
  }
  out.step = apply_step(progress, *findings.step);
  if (out.step == StepDecision::Finished || out.step == StepDecision::RemoveSource) out.reports.push_back(report);
  return out;
}

RunProgress resumable(const RunProgress& progress) {
  RunProgress out = progress;
  if (const Findings findings = inspect(progress); findings.step) (void)apply_step(out, *findings.step);
  return out;
}

Plan recovery_plan(const RunProgress& journal, const model::Config& config, ReservedSet& reserved) {
  const RunProgress progress = resumable(journal);
  Plan plan = progress.plan();
  ReservedSet working = reserved;
  if (auto ok = check_remaining(progress, config, working); !ok) {
    plan.blocked = ok.error().chain();
    return plan;
  }
  reserved = std::move(working);
  return plan;
}

}  // namespace files

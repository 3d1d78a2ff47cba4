#include "files/recovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files/execute.hpp"
#include "files/ops.hpp"
#include "platform/fd.hpp"
#include "support/bind_mount.hpp"
#include "support/data_home.hpp"
#include "support/plans.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using files::Leftover;
using files::NameDecision;
using files::StepDecision;
using support::chain;
using support::listing;
using support::step;
using support::read_file;
using support::set_mtime;
using support::write_file;

// A file of the user's, in a folder of the user's, and where its rule files it.
struct Disk {
  explicit Disk(const support::TempDir& dir) : root(dir) {
    fs::create_directory(root / "in");
    fs::create_directory(root / "out");
    write_file(src, "data");
    set_mtime(src, 1'600'000'000, 7);
  }
  const support::TempDir& root;
  const std::string src = root / "in/a.txt";
  const std::string copy = root / "out/a.txt";
  const std::string renamed = root / "in/b.txt";
};

// The journal of a one-step run on the disk's file as a crash right after its uncertain
// checkpoint leaves it, with the names it records as the step loop records them.
files::RunProgress interrupted(model::ActionKind kind, const std::string& source, std::optional<std::string> to) {
  auto progress = files::RunProgress::create(support::plan_for(source, {step(kind, source, std::move(to))}));
  EXPECT_TRUE(progress);
  files::RunProgress out = progress.value_or(files::RunProgress{});
  files::prepare_step(out, out.steps.front());
  if (kind == model::ActionKind::Copy || kind == model::ActionKind::Move) out.temporary = ".tmpKilled";
  out.uncertain = true;
  return out;
}

std::string hidden_of(const files::RunProgress& progress) { return progress.owned ? progress.owned->path : ""; }

}  // namespace

namespace files {
// Findings as a test failure shows them: "TemporaryFile Remove, ... | step NeverBegan".
void PrintTo(const Findings& findings, std::ostream* out) {
  static constexpr const char* kLeftovers[] = {"TemporaryFile", "HiddenSource", "TrashInfo"};
  static constexpr const char* kNames[] = {"Forget", "Keep", "Remove", "PutBack"};
  static constexpr const char* kSteps[] = {"NeverBegan", "Finished", "RemoveSource", "Ask"};
  for (const auto& [leftover, decision] : findings.names)
    *out << kLeftovers[static_cast<int>(leftover)] << ' ' << kNames[static_cast<int>(decision)] << ", ";
  *out << "| step " << (findings.step ? kSteps[static_cast<int>(*findings.step)] : "none");
}
}  // namespace files

namespace {

const std::string kUncertain = "An interrupted action may have changed files.";

// Carries out what the disk left on `progress` and checks that the journal then says what the
// decision means, that nothing is left to decide, and what a resumed run would get.
void expect_recovered(files::RunProgress progress, const files::Findings& found) {
  const files::RunProgress before = progress;
  const files::Recovered recovered = files::recover(progress);
  ASSERT_FALSE(recovered.failure) << recovered.failure->chain();
  files::ReservedSet reserved;
  const std::optional<std::string> blocked = files::recovery_plan(progress, model::Config{}, reserved).blocked;
  EXPECT_EQ(recovered.step, found.step);
  switch (found.step.value_or(StepDecision::Ask)) {
    case StepDecision::NeverBegan:
      EXPECT_FALSE(progress.uncertain);
      EXPECT_EQ(progress.completed, 0u);
      // Resumed as not started, it meets the same checks as a fresh run (a taken name blocks it).
      EXPECT_FALSE(blocked && blocked->starts_with(kUncertain)) << *blocked;
      break;
    case StepDecision::Finished:
    case StepDecision::RemoveSource:
      EXPECT_FALSE(progress.uncertain);
      EXPECT_EQ(progress.completed, 1u);
      EXPECT_TRUE(progress.steps.empty());
      EXPECT_FALSE(progress.staged);
      if (before.steps.front().destination) {
        EXPECT_EQ(progress.destinations, std::vector<std::string>{*before.steps.front().destination});
      }
      if (found.step == StepDecision::Finished) {
        EXPECT_EQ(recovered.reports.back(), files::finished_report(before));
      } else {
        // Removed as the move removes it: through its private name, which is left free.
        EXPECT_EQ(recovered.reports.back(), "Recovery finished the interrupted move to " +
                                                *before.steps.front().destination +
                                                ": its copy holds the same version as " + before.source +
                                                ", so the source was removed and the move recorded done.");
        EXPECT_FALSE(fs::exists(before.source));
        EXPECT_FALSE(fs::exists(hidden_of(before)));
        EXPECT_EQ(progress.source, *before.steps.front().destination);
      }
      EXPECT_FALSE(blocked) << *blocked;
      break;
    case StepDecision::Ask:
      EXPECT_EQ(progress.uncertain, before.uncertain);
      EXPECT_EQ(progress.completed, 0u);
      if (before.uncertain) {
        EXPECT_TRUE(blocked && blocked->starts_with(kUncertain)) << blocked.value_or("not blocked");
      }
      break;
  }
  // Recovered once: only what the disk cannot tell is left, and names kept as they are.
  const files::Findings again = files::inspect(progress);
  for (const auto& [leftover, decision] : again.names) EXPECT_EQ(decision, NameDecision::Keep);
  EXPECT_EQ(again.step, found.step == StepDecision::Ask ? found.step : std::nullopt);
}

// A crash can stop a run anywhere in its action; each row is what the disk shows then. Recovery
// decides each leftover from that and the journal alone, and takes only proofs.
TEST(Recovery, DecidesEachLeftoverFromWhatTheDiskProves) {
  using K = model::ActionKind;
  struct Row {
    const char* name;
    K kind;
    std::function<void(const Disk&, files::RunProgress&)> crash;
    files::Findings expected;
  };
  auto copied = [](const Disk& d) {
    std::atomic<bool> no{false};
    ASSERT_EQ(chain(files::copy_noclobber(d.src, d.copy, support::fingerprint_of(d.src), no)), "success");
  };
  auto aside = [](const Disk& d, const files::RunProgress& p) {
    ASSERT_EQ(::rename(d.src.c_str(), hidden_of(p).c_str()), 0);
  };
  auto look_alike = [](const Disk& d) {  // same length and modification time, other bytes
    write_file(d.copy, "dat!");
    set_mtime(d.copy, 1'600'000'000, 7);
  };
  // A move across volumes records its copy before it publishes it; here the copy, on the same
  // volume, stands for it, proven by what the record holds of it, as the other volume's would be.
  auto published = [&](const Disk& d, files::RunProgress& p) {
    copied(d);
    p.staged = support::fingerprint_of(d.copy);
  };
  const std::pair temporary_gone{Leftover::TemporaryFile, NameDecision::Forget};
  const std::pair hidden_gone{Leftover::HiddenSource, NameDecision::Forget};
  const Row rows[] = {
      {"copy not started", K::Copy, [](auto&, auto&) {}, {{temporary_gone}, StepDecision::NeverBegan}},
      {"copy killed while writing its temporary file",
       K::Copy,
       [](const Disk& d, auto&) { write_file(d.root / "out/.tmpKilled", "da"); },
       {{{Leftover::TemporaryFile, NameDecision::Remove}}, StepDecision::NeverBegan}},
      {"copy's name holds another file",
       K::Copy,
       [](const Disk& d, auto&) { write_file(d.copy, "other file"); },
       {{temporary_gone}, StepDecision::NeverBegan}},
      {"copy's name is a folder",
       K::Copy,
       [](const Disk& d, auto&) { fs::create_directory(d.copy); },
       {{temporary_gone}, StepDecision::NeverBegan}},
      {"copy published", K::Copy, [&](const Disk& d, auto&) { copied(d); }, {{temporary_gone}, StepDecision::Finished}},
      {"copy's look-alike with other bytes",
       K::Copy,
       [&](const Disk& d, auto&) { look_alike(d); },
       {{temporary_gone}, StepDecision::Ask}},
      {"copy published, source rewritten since",
       K::Copy,
       [&](const Disk& d, auto&) {
         copied(d);
         write_file(d.src, "edited");
       },
       {{temporary_gone}, StepDecision::Ask}},

      {"move not started", K::Move, [](auto&, auto&) {}, {{temporary_gone, hidden_gone}, StepDecision::NeverBegan}},
      {"move within the volume done",
       K::Move,
       [](const Disk& d, auto&) { fs::rename(d.src, d.copy); },
       {{temporary_gone, hidden_gone}, StepDecision::Finished}},
      {"moved elsewhere by someone else",
       K::Move,
       [](const Disk& d, auto&) { fs::rename(d.src, d.root / "in/elsewhere.txt"); },
       {{temporary_gone, hidden_gone}, StepDecision::Ask}},
      {"source rewritten",
       K::Move,
       [](const Disk& d, auto&) { write_file(d.src, "edited"); },
       {{temporary_gone, hidden_gone}, StepDecision::Ask}},
      {"copy across volumes published, source in place, the journal without its record",
       K::Move,
       [&](const Disk& d, auto&) { copied(d); },
       {{temporary_gone, hidden_gone}, StepDecision::Ask}},
      {"copy across volumes published as recorded, source in place",
       K::Move,
       published,
       {{temporary_gone, hidden_gone}, StepDecision::RemoveSource}},
      {"recorded copy replaced by another file with its bytes and time",
       K::Move,
       [&](const Disk& d, files::RunProgress& p) {
         published(d, p);
         const std::string other = d.root / "out/other";
         fs::copy_file(d.copy, other);
         set_mtime(other, 1'600'000'000, 7);
         fs::rename(other, d.copy);
       },
       {{temporary_gone, hidden_gone}, StepDecision::Ask}},
      {"recorded copy rewritten, its time put back",
       K::Move,
       [&](const Disk& d, files::RunProgress& p) {
         published(d, p);
         look_alike(d);
       },
       {{temporary_gone, hidden_gone}, StepDecision::Ask}},
      {"source rewritten beside the recorded copy, its time put back",
       K::Move,
       [&](const Disk& d, files::RunProgress& p) {
         published(d, p);
         write_file(d.src, "dat!");
         set_mtime(d.src, 1'600'000'000, 7);
       },
       {{temporary_gone, hidden_gone}, StepDecision::Ask}},
      {"recorded copy, the private name taken by another file",
       K::Move,
       [&](const Disk& d, files::RunProgress& p) {
         published(d, p);
         write_file(hidden_of(p), "theirs");
       },
       {{temporary_gone, hidden_gone}, StepDecision::Ask}},
      {"copy published, source moved aside",
       K::Move,
       [&](const Disk& d, const files::RunProgress& p) {
         copied(d);
         aside(d, p);
       },
       {{temporary_gone, {Leftover::HiddenSource, NameDecision::Remove}}, StepDecision::Finished}},
      {"look-alike copy, source moved aside",
       K::Move,
       [&](const Disk& d, const files::RunProgress& p) {
         look_alike(d);
         aside(d, p);
       },
       {{temporary_gone, {Leftover::HiddenSource, NameDecision::PutBack}}, StepDecision::Ask}},
      {"source moved aside, its copy removed by the user",
       K::Move,
       [&](const Disk& d, const files::RunProgress& p) { aside(d, p); },
       {{temporary_gone, {Leftover::HiddenSource, NameDecision::PutBack}}, StepDecision::NeverBegan}},
      {"a copy on the source's own volume, source gone",
       K::Move,
       [&](const Disk& d, auto&) {
         copied(d);
         fs::remove(d.src);
       },
       {{temporary_gone, hidden_gone}, StepDecision::Ask}},

      {"rename not started", K::Rename, [](auto&, auto&) {}, {{}, StepDecision::NeverBegan}},
      {"rename done",
       K::Rename,
       [](const Disk& d, auto&) { fs::rename(d.src, d.renamed); },
       {{}, StepDecision::Finished}},
      {"rename's name taken by a hard link",
       K::Rename,
       [](const Disk& d, auto&) { fs::create_hard_link(d.src, d.renamed); },
       {{}, StepDecision::Ask}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const support::TempDir root;
    const Disk disk(root);
    const std::string to = row.kind == K::Rename ? disk.renamed : disk.copy;
    files::RunProgress progress = interrupted(row.kind, disk.src, to);
    row.crash(disk, progress);
    EXPECT_EQ(files::inspect(progress), row.expected);
    expect_recovered(progress, row.expected);
  }
}

// The Trash renames a file within its volume, so what became of a trash is in two places: the
// source's name and the Trash slot the journal recorded.
TEST(Recovery, DecidesATrashFromTheSourceAndTheTrashSlot) {
  const std::string trash = support::data_home() + "/Trash";
  struct Row {
    const char* name;
    std::function<void(const std::string& src, const std::string& trashed)> crash;
    files::Findings expected;
  };
  const Row rows[] = {
      {"trash not started",
       [](auto&, auto&) {},
       {{{Leftover::TrashInfo, NameDecision::Forget}}, StepDecision::NeverBegan}},
      {"cut between the info entry and the rename",
       [](const std::string& src, const std::string& trashed) {
         ASSERT_EQ(chain(files::trash(src)), "success");
         ASSERT_EQ(::rename(trashed.c_str(), src.c_str()), 0);
       },
       {{{Leftover::TrashInfo, NameDecision::Remove}}, StepDecision::NeverBegan}},
      {"trash done",
       [](const std::string& src, auto&) { ASSERT_EQ(chain(files::trash(src)), "success"); },
       {{{Leftover::TrashInfo, NameDecision::Keep}}, StepDecision::Finished}},
      // Without the file at either place, the entry cannot be proven this trash's: left alone.
      {"trashed, then taken out of the Trash",
       [](const std::string& src, const std::string& trashed) {
         ASSERT_EQ(chain(files::trash(src)), "success");
         fs::remove(trashed);
       },
       {{{Leftover::TrashInfo, NameDecision::Forget}}, StepDecision::Ask}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const support::TempDir root;
    const std::string stem = "cut-" + fs::path(root.path()).filename().string();
    const std::string src = root / (stem + ".junk");
    write_file(src, "junk");
    const files::RunProgress progress = interrupted(model::ActionKind::Trash, src, std::nullopt);
    ASSERT_TRUE(progress.owned);
    EXPECT_EQ(progress.owned->path, trash + "/info/" + stem + ".junk.trashinfo");
    row.crash(src, trash + "/files/" + stem + ".junk");
    EXPECT_EQ(files::inspect(progress), row.expected);
    expect_recovered(progress, row.expected);
    fs::remove(trash + "/files/" + stem + ".junk");
    fs::remove(progress.owned->path);
  }
}

// Across volumes a move's copy is another object; what proves it is the version the journal holds
// to the nanosecond on another device, once the source is gone.
TEST(Recovery, AMoveAcrossVolumesIsFinishedOnceItsSourceIsGone) {
  const support::TempDir root;
  const Disk disk(root);
  fs::create_directory(root / "vol");
  const support::VolumeMount volume("tmpfs", root / "vol");
  if (!volume.active()) GTEST_SKIP() << volume.why();
  const std::string to = root / "vol/a.txt";
  const files::RunProgress progress = interrupted(model::ActionKind::Move, disk.src, to);
  std::atomic<bool> no{false};
  ASSERT_EQ(chain(files::copy_noclobber(disk.src, to, support::fingerprint_of(disk.src), no)), "success");
  const std::pair temporary_gone{Leftover::TemporaryFile, NameDecision::Forget};
  const std::pair hidden_gone{Leftover::HiddenSource, NameDecision::Forget};
  EXPECT_EQ(files::inspect(progress), (files::Findings{{temporary_gone, hidden_gone}, StepDecision::Ask}));
  ASSERT_EQ(::unlink(disk.src.c_str()), 0);
  const files::Findings finished{{temporary_gone, hidden_gone}, StepDecision::Finished};
  EXPECT_EQ(files::inspect(progress), finished);
  expect_recovered(progress, finished);
  // The same file with its time cut to the second is not proof enough.
  set_mtime(to, 1'600'000'000, 0);
  EXPECT_EQ(files::inspect(progress).step, StepDecision::Ask);
}

// A move across volumes records its copy in the journal, synced, before publishing it; a cut after
// that leaves the source beside the very copy the journal names, and recovery removes the source as
// the move would have. Here the move's own private rename is refused (its name taken), which leaves
// the disk as a crash there leaves it; the name then freed, the journal of that save decides.
TEST(Recovery, AMoveAcrossVolumesCutBesideItsRecordedCopyIsFinished) {
  const support::TempDir root;
  const Disk disk(root);
  fs::create_directory(root / "vol");
  const support::VolumeMount volume("tmpfs", root / "vol");
  if (!volume.active()) GTEST_SKIP() << volume.why();
  std::atomic<bool> no{false};
  auto run = [&](const std::string& src, const std::string& to, std::function<model::Status(size_t)> on_save,
                 std::vector<files::RunProgress>& synced) {
    auto progress = files::RunProgress::create(support::plan_for(src, {step(model::ActionKind::Move, src, to)}));
    EXPECT_TRUE(progress);
    const files::StepHooks hooks{.save = [&](const files::RunProgress& saved, files::Checkpoint when) -> model::Status {
                                   if (when != files::Checkpoint::BeforeAction) return {};
                                   synced.push_back(saved);
                                   return on_save(synced.size());
                                 },
                                 .admit = {}};
    return files::run_steps(*progress, no, hooks);
  };

  const std::string to = root / "vol/a.txt";
  std::vector<files::RunProgress> synced;
  auto ran = run(
      disk.src, to,
      [&](size_t n) {
        if (n == 1) write_file(synced[0].owned->path, "in the way");
        return model::Status();
      },
      synced);
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(ran->message, "0 actions completed; 1 remain. Destination " + to +
                              " was preserved, but the source could not be removed: File exists Inspect files before "
                              "recovering manually; the uncertain action will not be retried.");
  ASSERT_EQ(synced.size(), 2u);
  const files::RunProgress& cut = synced[1];
  ASSERT_TRUE(cut.staged);
  EXPECT_EQ(*cut.staged, support::fingerprint_of(to));
  EXPECT_TRUE(cut.uncertain);
  EXPECT_EQ(files::inspect(cut).step, StepDecision::Ask) << "the private name is not free";
  fs::remove(cut.owned->path);
  const files::Findings found{
      {{Leftover::TemporaryFile, NameDecision::Forget}, {Leftover::HiddenSource, NameDecision::Forget}},
      StepDecision::RemoveSource};
  EXPECT_EQ(files::inspect(cut), found);
  expect_recovered(cut, found);
  EXPECT_EQ(read_file(to), "data");
  EXPECT_EQ(listing(root / "in"), std::vector<std::string>{});

  // A record that cannot be saved stops the move before its copy has a name.
  write_file(root / "in/b.txt", "more");
  synced.clear();
  ran = run(
      root / "in/b.txt", root / "vol/b.txt",
      [](size_t n) { return n == 2 ? model::fail("the disk is full") : model::Status(); }, synced);
  EXPECT_EQ(ran ? std::string("ran") : ran.error().chain(), "the disk is full");
  EXPECT_EQ(listing(root / "vol"), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read_file(root / "in/b.txt"), "more");
}

// Recovery removes a published move's source only as the move itself would: through the held
// descriptor, whose bytes must be the copy's, never while another program writes it or keeps a
// companion beside it; each refusal leaves both files as they are.
TEST(Recovery, RemovesTheSourceOfAPublishedMoveOnlyAsTheMoveWould) {
  struct Row {
    const char* name;
    std::function<void(const Disk&, std::optional<platform::UniqueFd>&)> before;
    std::string refusal;  // {S}: the source; empty: removed
  };
  const std::string kept = "Destination {D} was preserved, but the source changed and was not removed: ";
  const Row rows[] = {
      {"the copy's version", [](auto&, auto&) {}, ""},
      {"other bytes under the same version",
       [](const Disk& d, auto&) {
         write_file(d.copy, "dat!");
         set_mtime(d.copy, 1'600'000'000, 7);
       },
       kept + "Source changed since approval: {S}. No further action was taken."},
      {"held open for writing",
       [](const Disk& d, std::optional<platform::UniqueFd>& writer) {
         writer.emplace(::open(d.src.c_str(), O_WRONLY | O_CLOEXEC));
       },
       kept + "Source is still open for writing: {S}. No further action was taken."},
      {"a download's part file beside it", [](const Disk& d, auto&) { write_file(d.src + ".part", ""); },
       kept + "Source is not settled: {S}.part stands beside it. No further action was taken."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const support::TempDir root;
    const Disk disk(root);
    std::atomic<bool> no{false};
    ASSERT_EQ(chain(files::copy_noclobber(disk.src, disk.copy, support::fingerprint_of(disk.src), no)), "success");
    std::optional<platform::UniqueFd> writer;
    row.before(disk, writer);
    const std::string copy = read_file(disk.copy);
    std::string refusal = row.refusal;
    for (const auto& [mark, value] : {std::pair{"{S}", disk.src}, {"{D}", disk.copy}}) {
      for (size_t at = refusal.find(mark); at != std::string::npos; at = refusal.find(mark))
        refusal.replace(at, 3, value);
    }
    EXPECT_EQ(chain(files::remove_copied_source(disk.src, disk.copy, support::fingerprint_of(disk.src), ".tmpAside1")),
              refusal.empty() ? "success" : refusal);
    EXPECT_EQ(fs::exists(disk.src), !refusal.empty());
    EXPECT_EQ(read_file(disk.copy), copy);
    EXPECT_FALSE(fs::exists(root / "in/.tmpAside1"));
  }
}

// A source a crash left under its hidden name is removed only when its copy is the same version,
// else put back under its name, or beside it when that was taken meanwhile; finished once.
TEST(Recovery, FinishesASourceACrashLeftMovedAside) {
  struct Case {
    const char* name;
    const char* copy;  // the destination's content, nullptr: none
    bool name_taken;   // another file took the source's name meanwhile
    const char* left;  // what the source's directory then holds
  };
  const Case cases[] = {
      {"copy proven", "data", false, ""},
      {"copy differs", "dat!", false, "a.txt"},
      {"no copy", nullptr, false, "a.txt"},
      {"name taken", nullptr, true, "a (1).txt,a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const support::TempDir root;
    const Disk disk(root);
    files::RunProgress progress = interrupted(model::ActionKind::Move, disk.src, disk.copy);
    const std::string hidden = hidden_of(progress);
    EXPECT_EQ(fs::path(hidden).parent_path(), fs::path(root / "in"));
    EXPECT_TRUE(fs::path(hidden).filename().string().starts_with(".tmp"));
    if (c.copy != nullptr) {
      write_file(disk.copy, c.copy);
      set_mtime(disk.copy, 1'600'000'000, 7);
    }
    ASSERT_EQ(::rename(disk.src.c_str(), hidden.c_str()), 0);
    if (c.name_taken) write_file(disk.src, "newer");

    const files::Recovered recovered = files::recover(progress);
    ASSERT_FALSE(recovered.failure) << recovered.failure->chain();
    ASSERT_FALSE(recovered.reports.empty());
    const std::string leftover = "An interrupted move left its source under the hidden name " + hidden;
    if (c.left[0] == '\0') {
      EXPECT_EQ(recovered.reports[0],
                leftover + "; its copy " + disk.copy + " holds the same version, so it was removed.");
    } else {
      const std::string back = c.name_taken ? root / "in/a (1).txt" : disk.src;
      EXPECT_EQ(recovered.reports[0], leftover + "; it was put back as " + back +
                                          ". Inspect the source and destinations before recovering manually.");
      EXPECT_EQ(read_file(back), "data");
    }
    std::string names;
    for (const auto& name : listing(root / "in")) names += (names.empty() ? "" : ",") + name;
    EXPECT_EQ(names, c.left);
    EXPECT_FALSE(progress.owned);
    EXPECT_TRUE(files::recover(progress).reports.empty()) << "finished once";
  }
}

// Only the Trash entry the journal names, as this trash wrote it, and only while its file never
// arrived: not one whose file did, not another program's under the same name or beside it.
TEST(Recovery, RemovesOnlyTheTrashEntryOfItsOwnUnfinishedTrash) {
  const support::TempDir root;
  const std::string trash = support::data_home() + "/Trash";
  const std::string stem = "own-" + fs::path(root.path()).filename().string();
  const std::string src = root / (stem + ".junk");
  write_file(src, "junk");
  files::RunProgress progress = interrupted(model::ActionKind::Trash, src, std::nullopt);
  progress.uncertain = false;  // the entry alone
  const std::string info = progress.owned->path;
  const std::string foreign = trash + "/info/" + stem + ".other.trashinfo";
  write_file(foreign, "[Trash Info]\nPath=/elsewhere/" + stem + ".other\nDeletionDate=2026-01-01T00:00:00\n");
  ASSERT_EQ(chain(files::trash(src)), "success");
  ASSERT_EQ(::rename((trash + "/files/" + stem + ".junk").c_str(), src.c_str()), 0);

  files::RunProgress theirs = progress;
  const files::Recovered recovered = files::recover(progress);
  ASSERT_FALSE(recovered.failure) << recovered.failure->chain();
  EXPECT_EQ(recovered.reports,
            std::vector<std::string>{"An interrupted trash left the Trash entry " + info +
                                     " without its file, so it was removed; the file stayed at " + src + "."});
  EXPECT_FALSE(fs::exists(info));
  EXPECT_EQ(read_file(src), "junk");
  EXPECT_TRUE(fs::exists(foreign));

  // Another program's entry under the name the journal holds is not ours.
  write_file(info, "[Trash Info]\nPath=/elsewhere/" + stem + ".junk\nDeletionDate=2026-01-01T00:00:00\n");
  EXPECT_EQ(files::inspect(theirs).names, (std::vector{std::pair{Leftover::TrashInfo, NameDecision::Forget}}));
  EXPECT_TRUE(files::recover(theirs).reports.empty());
  EXPECT_TRUE(fs::exists(info));
  fs::remove(info);
  fs::remove(foreign);
}

}  // namespace

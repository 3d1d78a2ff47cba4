/*
 * Tests run plans through files::run_steps and its helpers against a real temporary directory. The
 * fixture creates empty B and C folders and a source report.pdf holding "content". run() turns a
 * plan into a RunProgress, runs it with a save hook that records every checkpoint, and returns the
 * ExecutionResult. Each test checks the outcome, the message, the destinations and the fingerprint
 * keys, then checks the disk to confirm what was and was not touched. Tests that need the system
 * to refuse an operation use an append-only directory or a second volume, and skip when the
 * machine cannot provide one.
 */
#include "files/execute.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/fingerprint.hpp"
#include "support/append_only.hpp"
#include "support/data_home.hpp"
#include "support/plans.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using support::chain;
using support::read_file;
using support::step;
using support::write_file;

// Fingerprint key of whatever file is at path now; "?" stands in when no key comes back, so a
// comparison with an expected key fails visibly instead of throwing.
std::string key(const std::string& path) { return support::fingerprint_of(path).key().value_or("?"); }

// error_message appends this sentence only when progress.uncertain is set, as the last test shows.
// The leading space is needed because it is joined straight onto the failure text. Certain
// failures must not end with it.
constexpr const char* kUncertain =
    " Inspect files before recovering manually; the uncertain action will not be retried.";

class Execute : public ::testing::Test {
 protected:
  // Every test starts with B and C empty, so B/report.pdf and C/report.pdf are free names, and
  // with src holding "content".
  void SetUp() override {
    fs::create_directory(dir / "B");
    fs::create_directory(dir / "C");
    write_file(src, "content");
  }

  files::Plan plan(std::vector<files::PlannedStep> steps) { return support::plan_for(src, std::move(steps)); }

  // Runs the plan through the step loop, keeping every checkpoint it asks for.
  files::ExecutionResult run(const files::Plan& p) {
    auto created = files::RunProgress::create(p);
    EXPECT_TRUE(created) << created.error().chain();
    progress = created.value_or(files::RunProgress{});
    // Cleared so that a test calling run() more than once sees only the checkpoints of its latest
    // run.
    saved.clear();
    const files::StepHooks hooks{.save =
                                     [this](const files::RunProgress& journal, files::Checkpoint when) {
                                       // The journal is copied into Saved at the moment of the
                                       // save, so later changes by run_steps do not alter earlier
                                       // records.
                                       saved.push_back({journal, when});
                                       return model::Status{};
                                     },
                                 .admit = {}};
    auto result = files::run_steps(progress, cancel, hooks);
    EXPECT_TRUE(result) << result.error().chain();
    return result.value_or(files::ExecutionResult{});
  }

  struct Saved {
    files::RunProgress journal;
    files::Checkpoint when;
  };

  support::TempDir dir;
  // Declared after dir on purpose: members are initialised in declaration order, so dir already
  // exists when src is built from it.
  std::string src = dir / "report.pdf";
  // Read by run_steps between steps; a test that sets it before run() gets a cancelled run with
  // nothing done.
  std::atomic<bool> cancel{false};
  files::RunProgress progress;
  std::vector<Saved> saved;
};

// A step built with true counts as no action: the result uses success_message(0), lists no
// destination, and carries only the starting key.
TEST_F(Execute, NoOpOnlyPlanAlreadyMatches) {
  const std::string start = key(src);
  auto result = run(plan({step(model::ActionKind::Rename, src, src, true)}));
  EXPECT_EQ(result,
            (files::ExecutionResult{files::Outcome::Success, "Already matches; no changes needed.", {}, {start}}));
  EXPECT_EQ(read_file(src), "content");
}

TEST_F(Execute, CopyThenMoveProducesBothFiles) {
  const std::string start = key(src);
  auto result = run(plan({step(model::ActionKind::Copy, src, dir / "B/report.pdf"),
                          step(model::ActionKind::Move, src, dir / "C/report.pdf")}));
  EXPECT_EQ(result.outcome, files::Outcome::Success);
  EXPECT_EQ(result.message, "2 actions completed.");
  EXPECT_EQ(result.destinations, (std::vector<std::string>{dir / "B/report.pdf", dir / "C/report.pdf"}));
  // A copy adds a destination but no fingerprint; the move adds the key of the moved file, so the
  // list is the starting key followed by the key of C/report.pdf.
  EXPECT_EQ(result.fingerprints, (std::vector<std::string>{start, key(dir / "C/report.pdf")}));
  EXPECT_EQ(read_file(dir / "B/report.pdf"), "content");
  EXPECT_EQ(read_file(dir / "C/report.pdf"), "content");
  EXPECT_FALSE(fs::exists(src));
}

// The journal is saved before the first step, after every step, and as uncertain on stable
// storage right before each action, while the action has not yet touched anything.
TEST_F(Execute, JournalIsSavedAroundEveryAction) {
  const std::string copied = dir / "B/report.pdf";
  const std::string moved = dir / "C/report.pdf";
  struct Seen {
    files::Checkpoint when;
    size_t steps;
    uint64_t completed;
    bool uncertain;
    bool copied_exists;
    bool source_exists;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  auto created = files::RunProgress::create(
      plan({step(model::ActionKind::Rename, src, src, true), step(model::ActionKind::Copy, src, copied),
            step(model::ActionKind::Move, src, moved)}));
  ASSERT_TRUE(created);
  const files::StepHooks hooks{.save =
                                   [&](const files::RunProgress& journal, files::Checkpoint when) {
                                     // Each save records whether the copy and the source exist at
                                     // that moment, which proves that every BeforeAction save
                                     // happens before its action touches the disk.
                                     seen.push_back({when, journal.steps.size(), journal.completed, journal.uncertain,
                                                     fs::exists(copied), fs::exists(src)});
                                     return model::Status{};
                                   },
                               .admit = {}};
  auto result = files::run_steps(*created, cancel, hooks);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->message, "2 actions completed.");
  using enum files::Checkpoint;
  // Trace: the first Deferred save sees all 3 steps. The no-op is dropped with only a Deferred
  // save (2 steps, 0 completed) and no BeforeAction. The copy gets BeforeAction with uncertain set
  // and no copy yet, then Deferred with 1 completed and the copy present. The move follows the
  // same pattern and ends with 0 steps, 2 completed and the source gone. Uncertain is false in
  // every Deferred save.
  EXPECT_EQ(seen, (std::vector<Seen>{{Deferred, 3, 0, false, false, true},
                                     {Deferred, 2, 0, false, false, true},
                                     {BeforeAction, 2, 0, true, false, true},
                                     {Deferred, 1, 1, false, true, true},
                                     {BeforeAction, 1, 1, true, true, true},
                                     {Deferred, 0, 2, false, true, false}}));
}

// A checkpoint that cannot be saved ends the run before the action it guards; a refusal by the
// caller ends it with "error" before anything is saved as uncertain.
TEST_F(Execute, FailedCheckpointOrRefusalStartsNothing) {
  const std::string dst = dir / "B/report.pdf";
  auto created = files::RunProgress::create(plan({step(model::ActionKind::Copy, src, dst)}));
  ASSERT_TRUE(created);
  files::RunProgress journal = *created;
  // Only the BeforeAction save fails, so the initial Deferred save succeeds and the run stops just
  // before the copy. The failure comes back as an error from run_steps itself, not as an Error
  // outcome.
  const files::StepHooks failing{.save = [](const files::RunProgress&, files::Checkpoint when) -> model::Status {
                                   if (when == files::Checkpoint::BeforeAction) return model::fail("disk full");
                                   return {};
                                 },
                                 .admit = {}};
  auto stopped = files::run_steps(journal, cancel, failing);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().chain(), "disk full");
  EXPECT_FALSE(fs::exists(dst));

  // Starts the second half from the freshly created journal, because the stopped run may have
  // changed this copy.
  journal = *created;
  bool saved_uncertain = false;
  const files::StepHooks refusing{
      .save =
          [&](const files::RunProgress& j, files::Checkpoint) {
            // Stays false unless some save marks the journal uncertain; a refusal by admit must
            // stop the run before any such save.
            saved_uncertain = saved_uncertain || j.uncertain;
            return model::Status{};
          },
      .admit = [](const files::PlannedStep&) { return model::fail("Rules never act here"); }};
  // Unlike a failed save, a refusal is a normal result with Outcome::Error. The refusal's text
  // follows the counts in the message.
  auto refused = files::run_steps(journal, cancel, refusing);
  ASSERT_TRUE(refused) << refused.error().chain();
  EXPECT_EQ(refused->outcome, files::Outcome::Error);
  EXPECT_EQ(refused->message, "0 actions completed; 1 remain. Rules never act here");
  EXPECT_FALSE(saved_uncertain);
  EXPECT_FALSE(fs::exists(dst));
}

TEST_F(Execute, TrashCompletesOneAction) {
  // The Trash is shared by the whole test process, so the name is unique to this test's directory.
  const std::string name = "trash-" + fs::path(dir.path()).filename().string() + ".pdf";
  fs::rename(src, dir / name);
  src = dir / name;
  // Trash takes no destination; the result lists none, and its only fingerprint is the one the
  // plan recorded.
  files::Plan p = plan({step(model::ActionKind::Trash, src, std::nullopt)});
  auto result = run(p);
  EXPECT_EQ(result, (files::ExecutionResult{
                        files::Outcome::Success, "1 action completed.", {}, {p.fingerprint.key().value()}}));
  EXPECT_FALSE(fs::exists(src));
  // The trashed file keeps its name under Trash/files in support::data_home().
  EXPECT_EQ(read_file(support::data_home() + "/Trash/files/" + name), "content");
}

TEST_F(Execute, BlockedPlanTouchesNothing) {
  files::Plan p = plan({step(model::ActionKind::Move, src, dir / "B/report.pdf")});
  // Set by hand here; skip_blocked does not test the disk but reports this text as the Skipped
  // message, together with the source's key.
  p.blocked = "Destination already exists; nothing will be overwritten: /B/report.pdf";
  auto result = files::skip_blocked(p);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(*result, (files::ExecutionResult{files::Outcome::Skipped, *p.blocked, {}, {key(src)}}));
  EXPECT_TRUE(fs::exists(src));
  EXPECT_FALSE(fs::exists(dir / "B/report.pdf"));
}

// Failures that leave no doubt about the files: the counts and the failure, and no inspection sentence.
TEST_F(Execute, CertainFailuresStopTheRun) {
  // Every row checks that this file still says "other", proving no action overwrote it.
  write_file(dir / "B/taken.pdf", "other");
  struct Case {
    const char* name;
    std::vector<files::PlannedStep> steps;
    bool cancelled;
    std::string message;
  };
  const std::string taken = dir / "B/taken.pdf";
  const std::string moved = dir / "C/report.pdf";
  // In the first row the no-op after the failing copy is not counted, so 2 steps give "1 remain".
  // In the broken chain the rename still names src after the move has taken the file away.
  // Cancellation is set before the run, so no action starts. "actions" stays plural even for a
  // count of 1.
  const Case cases[] = {
      {"copy onto a taken name",
       {step(model::ActionKind::Copy, src, taken), step(model::ActionKind::Rename, src, src, true)},
       false,
       "0 actions completed; 1 remain. Cannot publish " + taken +
           "; existing files are never overwritten: File exists"},
      {"move onto a taken name",
       {step(model::ActionKind::Move, src, taken)},
       false,
       "0 actions completed; 1 remain. Cannot move " + src + " to " + taken +
           "; existing files are never overwritten: File exists"},
      {"broken chain after one move",
       {step(model::ActionKind::Move, src, moved), step(model::ActionKind::Rename, src, dir / "x.pdf")},
       false,
       "1 actions completed; 1 remain. Invalid action chain."},
      {"cancelled",
       {step(model::ActionKind::Copy, src, dir / "B/c.pdf"), step(model::ActionKind::Move, src, moved)},
       true,
       "0 actions completed; 2 remain. Operation cancelled."},
      {"copy without destination",
       {step(model::ActionKind::Copy, src, std::nullopt)},
       false,
       "0 actions completed; 1 remain. Copy has no destination."},
      {"rename without destination",
       {step(model::ActionKind::Rename, src, std::nullopt)},
       false,
       "0 actions completed; 1 remain. Move has no destination."},
  };
  for (const Case& c : cases) {
    // Each row starts from the source in its place.
    if (fs::exists(moved)) fs::rename(moved, src);
    // Reset on every row so cancellation does not leak from the cancelled row into the rows after
    // it.
    cancel = c.cancelled;
    auto result = run(plan(c.steps));
    EXPECT_EQ(result.outcome, files::Outcome::Error) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(read_file(taken), "other") << c.name;
  }
}

TEST_F(Execute, ChangedSourceFailsVerificationBeforeAnyStep) {
  files::Plan p = plan({step(model::ActionKind::Copy, src, dir / "B/report.pdf"),
                        step(model::ActionKind::Move, src, dir / "C/report.pdf")});
  // Rewriting the file changes its size and time, so it no longer matches the plan's fingerprint
  // and verification fails before the first copy. fingerprints keeps only the plan's key.
  write_file(src, "edited after planning");
  auto result = run(p);
  EXPECT_EQ(result.outcome, files::Outcome::Error);
  EXPECT_EQ(result.message,
            "0 actions completed; 2 remain. Source changed since approval: " + src + ". No further action was taken.");
  EXPECT_EQ(result.fingerprints, std::vector<std::string>{p.fingerprint.key().value()});
  EXPECT_FALSE(fs::exists(dir / "B/report.pdf"));
}

// A refusal that left the file where it was changed nothing, so the run is not uncertain and
// may be tried again.
TEST_F(Execute, RefusedTrashThatKeptTheFileIsNotUncertain) {
  // Makes dir append-only, so files in it cannot be removed or renamed out; active() is false when
  // the system refuses, and the test is skipped.
  support::AppendOnlyDir locked(dir.path());
  if (!locked.active()) GTEST_SKIP() << "chattr +a is refused here, so the Trash cannot be made to fail";
  const files::ExecutionResult result = run(plan({step(model::ActionKind::Trash, src, std::nullopt)}));
  EXPECT_EQ(result.outcome, files::Outcome::Error);
  // The file cannot leave its append-only directory; the system's refusal is the cause.
  EXPECT_EQ(result.message, "0 actions completed; 1 remain. The operating system could not trash " + src +
                                "; no permanent-delete fallback was used: Operation not permitted");
  EXPECT_EQ(read_file(src), "content");
}

TEST_F(Execute, CrossVolumeMoveWhoseSourceStaysIsUncertain) {
  // A directory on another device, so the move must copy and then remove the source; the
  // append-only source directory makes the removal fail, leaving both files and an uncertain run.
  auto volume = support::other_volume();
  if (!volume) GTEST_SKIP() << "no second volume: /dev/shm is missing or on the temporary directory's device";
  support::TempDir there(*volume);
  support::AppendOnlyDir locked(dir.path());
  if (!locked.active()) GTEST_SKIP() << "chattr +a is refused here, so removal cannot be made to fail";
  const std::string dst = there / "report.pdf";
  auto result = run(plan({step(model::ActionKind::Move, src, dst)}));
  EXPECT_EQ(result.outcome, files::Outcome::Error);
  EXPECT_EQ(result.message, "0 actions completed; 1 remain. Destination " + dst +
                                " was preserved, but the source could not be removed: Operation not permitted" +
                                kUncertain);
  EXPECT_EQ(read_file(src), "content");
  EXPECT_EQ(read_file(dst), "content");
}

TEST(ExecuteMessages, WordsFollowTheCounts) {
  // 0 means no action was needed, and 1 takes the singular.
  EXPECT_EQ(files::success_message(0), "Already matches; no changes needed.");
  EXPECT_EQ(files::success_message(1), "1 action completed.");
  EXPECT_EQ(files::success_message(3), "3 actions completed.");

  files::RunProgress progress;
  progress.completed = 1;
  progress.steps = {step(model::ActionKind::Move, "/a", "/b"), step(model::ActionKind::Rename, "/b", "/b", true),
                    step(model::ActionKind::Trash, "/b", std::nullopt)};
  // Of the 3 steps, the no-op is not counted, giving 2; completed does not reduce this count.
  EXPECT_EQ(files::remaining_actions(progress), 2u);
  EXPECT_EQ(files::error_message(progress, "Operation cancelled."),
            "1 actions completed; 2 remain. Operation cancelled.");
  progress.uncertain = true;
  EXPECT_EQ(files::error_message(progress, "X"), std::string("1 actions completed; 2 remain. X") + kUncertain);
}

}  // namespace

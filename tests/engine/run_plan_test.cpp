/*
 * Drives AppState::run_plan directly on single planned files and checks what it leaves on disk, in
 * the activity log, in the journal of pending runs and in the records of processed versions. Each
 * test plans a.txt in the watched folder for a rule, then runs the plan while holding run_lock, as
 * run_plan's callers must. Journals come either from a run or from a RunProgress checkpointed by
 * hand, and a resumed run passes its PendingRun together with a plan from recovery_plan. Failures
 * are forced with SQL triggers, the shutting_down flag, tampered plans, and a child process that
 * the kernel kills in the middle of a run.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "engine_fixture.hpp"
#include "files/execute.hpp"
#include "files/fingerprint.hpp"
#include "files/journal.hpp"
#include "files/recovery.hpp"
#include "files/plan.hpp"
#include "support/data_home.hpp"

namespace {

using namespace engine_test;
namespace fs = std::filesystem;

class RunPlanTest : public EngineFixture {
 protected:
  // Opens the state and writes a.txt with known content before each test.
  void SetUp() override {
    EngineFixture::SetUp();
    open_state();
    source = watched + "/a.txt";
    write(source, "content");
  }

  // Stores the rule's configuration and plans the source for it.
  files::Plan plan_for(const model::Rule& r) {
    // The stored configuration must match the one the plan is made against, so the rule is saved
    // before planning.
    save(config_with({r}));
    auto fingerprint = files::fingerprint(source);
    EXPECT_TRUE(fingerprint) << fingerprint.error().chain();
    auto plan = files::plan_file(config_with({r}), r, source, *fingerprint);
    EXPECT_TRUE(plan) << plan.error().chain();
    return plan ? *plan : files::Plan{};
  }
  // Returns Error also when the run_plan call itself fails, so callers compare outcomes only; the
  // expectation reports the call's error.
  files::Outcome run(const model::Rule& r, const files::Plan& plan, const store::PendingRun* resumed = nullptr) {
    auto held = engine::lock(state->run_lock);  // run_plan's caller holds it
    auto outcome = state->run_plan(r, revision_of(r), plan, resumed);
    EXPECT_TRUE(outcome) << outcome.error().chain();
    return outcome ? *outcome : files::Outcome::Error;
  }
  // True only when the query succeeds and finds a record for this rule revision and the
  // fingerprint's key.
  bool processed(const model::Rule& r, const files::Fingerprint& fingerprint) {
    auto db = engine::lock(state->store);
    auto answer = (*db)->has_processed(r.id, revision_of(r), fingerprint.key().value());
    return answer && *answer;
  }
  // An unfinished run after its first completed move, as a quit between two actions leaves it.
  store::PendingRun after_first_move(model::Rule& r) {
    // Both further destinations must exist before planning.
    fs::create_directories(dest + "/b");
    fs::create_directories(dest + "/c");
    r.actions = {move_to(dest), move_to(dest + "/b"), move_to(dest + "/c")};
    files::Plan plan = plan_for(r);
    auto progress = files::RunProgress::create(plan).value();
    bool in_flight = false;
    // Performs the first move for real, marks it completed, and checkpoints the journal as run-1,
    // like a run that stopped right after that move.
    EXPECT_TRUE(files::perform_step(progress, progress.steps.front(), state->shutting_down, in_flight));
    files::complete_step(progress);
    {
      auto db = engine::lock(state->store);
      EXPECT_TRUE((*db)->checkpoint("run-1", r.id, revision_of(r), progress));
      // retry_failures sets retry_requested on the journal; the tests that resume it check this
      // flag.
      EXPECT_TRUE((*db)->retry_failures());
    }
    return pending(revision_of(r)).at(0);
  }

  std::string source;
};

// Copy, rename and move: the log lists the three destinations in order, and both the original
// version and the renamed one count as processed.
TEST_F(RunPlanTest, ASuccessfulRunRecordsEveryVersionAndRemovesItsJournal) {
  model::Rule r = rule;
  r.actions = {copy_to(dest), rename_to("renamed{ext}"), move_to(dir.path())};
  files::Plan plan = plan_for(r);
  ASSERT_EQ(plan.steps.size(), 3u);
  EXPECT_EQ(run(r, plan), files::Outcome::Success);

  EXPECT_EQ(support::read_file(dest + "/a.txt"), "content");
  EXPECT_EQ(support::read_file(dir / "renamed.txt"), "content");
  EXPECT_FALSE(fs::exists(source));
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, files::Outcome::Success);
  EXPECT_EQ(entries[0].message, "3 actions completed.");
  EXPECT_EQ(entries[0].rule_name, r.name);
  EXPECT_EQ(entries[0].source, source);
  EXPECT_EQ(entries[0].destinations,
            (std::vector<std::string>{dest + "/a.txt", watched + "/renamed.txt", dir / "renamed.txt"}));
  EXPECT_TRUE(pending(revision_of(r)).empty());
  EXPECT_TRUE(processed(r, plan.fingerprint));
  // The version produced by the rename, which the final move put in dir, is recorded as processed
  // as well.
  EXPECT_TRUE(processed(r, files::fingerprint(dir / "renamed.txt").value()));
}

// Renaming a file to its own name plans one no-op step. The run succeeds, reports that nothing
// needed changing, keeps no journal and leaves the file in place.
TEST_F(RunPlanTest, APlanOfNoOpsAlreadyMatches) {
  model::Rule r = rule;
  r.actions = {rename_to("{name}{ext}")};
  files::Plan plan = plan_for(r);
  ASSERT_EQ(plan.steps.size(), 1u);
  ASSERT_TRUE(plan.steps[0].no_op);
  EXPECT_EQ(run(r, plan), files::Outcome::Success);
  EXPECT_EQ(activity().at(0).message, "Already matches; no changes needed.");
  EXPECT_TRUE(pending(revision_of(r)).empty());
  EXPECT_TRUE(fs::exists(source));
}

// A plan already blocked at planning is recorded as Skipped with the block reason and no
// destinations, yet its version is still marked processed.
TEST_F(RunPlanTest, ABlockedPlanIsSkippedWithItsReasonAndLeavesNoJournal) {
  write(dest + "/a.txt", "taken");
  files::Plan plan = plan_for(rule);
  ASSERT_TRUE(plan.blocked.has_value());
  EXPECT_EQ(run(rule, plan), files::Outcome::Skipped);
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "Destination already exists; nothing will be overwritten: " + dest + "/a.txt");
  EXPECT_TRUE(entries[0].destinations.empty());
  EXPECT_TRUE(pending(revision_of(rule)).empty());
  EXPECT_TRUE(processed(rule, plan.fingerprint));
  EXPECT_EQ(support::read_file(dest + "/a.txt"), "taken");
}

TEST_F(RunPlanTest, FailuresKeepTheJournalOnlyWhenSomethingWasDoneOrMayHaveBeen) {
  // A copy whose name was taken after planning fails before anything is published.
  model::Rule copier = rule;
  copier.actions = {copy_to(dest)};
  files::Plan plan = plan_for(copier);
  // The destination is taken after the plan was made, so the copy fails when it is published.
  write(dest + "/a.txt", "taken");
  EXPECT_EQ(run(copier, plan), files::Outcome::Error);
  EXPECT_EQ(activity().at(0).message, "0 actions completed; 1 remain. Cannot publish " + dest +
                                          "/a.txt; existing files are never overwritten: File exists");
  // No step completed, so no journal is kept.
  EXPECT_TRUE(pending(revision_of(copier)).empty());
  EXPECT_EQ(support::read_file(dest + "/a.txt"), "taken");
  fs::remove(dest + "/a.txt");

  // A chain broken after one completed move keeps its journal for inspection.
  model::Rule mover = rule;
  fs::create_directories(dest + "/b");
  mover.actions = {move_to(dest), move_to(dest + "/b")};
  plan = plan_for(mover);
  ASSERT_EQ(plan.steps.size(), 2u);
  // The second step's source no longer follows from the first step's destination, which makes the
  // chain invalid after one move.
  plan.steps[1].source = source;
  EXPECT_EQ(run(mover, plan), files::Outcome::Error);
  EXPECT_EQ(activity().at(0).message, "1 actions completed; 1 remain. Invalid action chain.");
  auto kept = pending(revision_of(mover));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].progress.completed, 1u);
  EXPECT_FALSE(kept[0].progress.uncertain);
  // The kept journal's source is where the completed move left the file.
  EXPECT_EQ(kept[0].progress.source, dest + "/a.txt");
}

// The content changes between planning and running. The fingerprint check refuses before the first
// move, records the version as processed and keeps no journal.
TEST_F(RunPlanTest, AFileChangedSincePlanningIsRefusedWithoutAJournal) {
  model::Rule r = rule;
  fs::create_directories(dest + "/b");
  r.actions = {move_to(dest), move_to(dest + "/b")};
  files::Plan plan = plan_for(r);
  write(source, "changed content");
  EXPECT_EQ(run(r, plan), files::Outcome::Error);
  EXPECT_EQ(activity().at(0).message, "0 actions completed; 2 remain. Source changed since approval: " + source +
                                          ". No further action was taken.");
  EXPECT_TRUE(pending(revision_of(r)).empty());
  EXPECT_TRUE(processed(r, plan.fingerprint));
  EXPECT_TRUE(fs::exists(source));
}

TEST_F(RunPlanTest, AQuitBetweenActionsLeavesAResumableJournal) {
  model::Rule r = rule;
  store::PendingRun run_1 = after_first_move(r);
  ASSERT_TRUE(run_1.retry_requested);
  files::ReservedSet reserved;
  // Resumes from the journal's progress; the reserved set starts empty.
  files::Plan plan = files::recovery_plan(run_1.progress, config_with({r}), reserved);
  // Set before running, so the first remaining step is cancelled.
  state->shutting_down = true;
  EXPECT_EQ(run(r, plan, &run_1), files::Outcome::Error);
  EXPECT_EQ(activity().at(0).message, "1 actions completed; 2 remain. Operation cancelled.");
  auto kept = pending(revision_of(r));
  ASSERT_EQ(kept.size(), 1u);
  // Cancelling clears the retry request but keeps the two remaining moves.
  EXPECT_FALSE(kept[0].retry_requested);
  EXPECT_FALSE(kept[0].progress.uncertain);
  EXPECT_EQ(kept[0].progress.steps.size(), 2u);
  EXPECT_TRUE(fs::exists(dest + "/a.txt"));
}

TEST_F(RunPlanTest, AResumedRunContinuesWhereItStoppedAndReportsItsOriginalSource) {
  model::Rule r = rule;
  store::PendingRun run_1 = after_first_move(r);
  files::ReservedSet reserved;
  files::Plan plan = files::recovery_plan(run_1.progress, config_with({r}), reserved);
  ASSERT_FALSE(plan.blocked.has_value()) << *plan.blocked;
  // The resumed run performs the two remaining moves, ending in dest/c.
  EXPECT_EQ(run(r, plan, &run_1), files::Outcome::Success);
  EXPECT_TRUE(fs::exists(dest + "/c/a.txt"));
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "3 actions completed.");  // the earlier attempt's action counts
  // The run is reported by the file's starting path, not by dest/a.txt where the resumed run found
  // it.
  EXPECT_EQ(entries[0].source, source);
  EXPECT_TRUE(pending(revision_of(r)).empty());
  // Every version the run ever held is processed, the one it started from included.
  for (const auto& key : run_1.progress.fingerprints) {
    auto db = engine::lock(state->store);
    EXPECT_TRUE((*db)->has_processed(r.id, revision_of(r), key).value());
  }
}

// A crash right after the synced "uncertain" checkpoint: where the disk still shows the file in
// its place and nothing at the destination the retry files it, once; where it shows the move done
// the retry records it done and says so; only what the disk cannot tell stays for the user.
TEST_F(RunPlanTest, AnUncertainRunIsResumedOrRecordedDoneOnlyAsTheDiskShows) {
  // Shared by all three cases, as one recovery plan is made after another.
  files::ReservedSet reserved;
  // A run on a new file `name` saved as under way, what the crash did, and its recovery plan.
  auto crashed = [&](const std::string& name, const std::function<void()>& crash) {
    source = watched + "/" + name;
    write(source, "content");
    // Journals the fresh plan as uncertain with nothing completed, as a crash would leave it after
    // the synced checkpoint.
    files::RunProgress saved = files::RunProgress::create(plan_for(rule)).value();
    saved.uncertain = true;
    {
      auto db = engine::lock(state->store);
      EXPECT_TRUE((*db)->checkpoint("run-" + name, rule.id, revision_of(rule), saved));
      EXPECT_TRUE((*db)->retry_failures());
    }
    crash();
    // at(0) finds this case's journal because the earlier cases left none behind.
    store::PendingRun run = pending(revision_of(rule)).at(0);
    return std::pair{run, files::recovery_plan(run.progress, config_with({rule}), reserved)};
  };
  auto [run_1, plan_1] = crashed("a.txt", [] {});
  ASSERT_FALSE(plan_1.blocked.has_value()) << *plan_1.blocked;
  EXPECT_EQ(run(rule, plan_1, &run_1), files::Outcome::Success);
  EXPECT_EQ(support::read_file(dest + "/a.txt"), "content");
  EXPECT_FALSE(fs::exists(source));
  // dest holds exactly one entry: the retry moved the file once and left nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
  ASSERT_EQ(activity().size(), 1u);
  EXPECT_EQ(activity().at(0).message, "1 action completed.");
  EXPECT_TRUE(pending(revision_of(rule)).empty());

  auto [run_2, plan_2] = crashed("b.txt", [&] { fs::rename(source, dest + "/b.txt"); });
  ASSERT_FALSE(plan_2.blocked.has_value()) << *plan_2.blocked;
  // The move is already done on disk, so recovery plans no steps and the run only records it.
  EXPECT_TRUE(plan_2.steps.empty());
  EXPECT_EQ(run(rule, plan_2, &run_2), files::Outcome::Success);
  EXPECT_EQ(activity().at(0).message, "1 action completed. Recovery found that the interrupted move to " + dest +
                                          "/b.txt had finished, and recorded it done.");
  EXPECT_EQ(activity().at(0).destinations, std::vector<std::string>{dest + "/b.txt"});
  EXPECT_TRUE(pending(revision_of(rule)).empty());

  // The file has gone somewhere recovery cannot account for. The plan is blocked, the run is
  // skipped, and the uncertain journal stays.
  auto [run_3, plan_3] = crashed("c.txt", [&] { fs::rename(source, watched + "/elsewhere.txt"); });
  ASSERT_TRUE(plan_3.blocked.has_value());
  EXPECT_EQ(run(rule, plan_3, &run_3), files::Outcome::Skipped);
  ASSERT_EQ(pending(revision_of(rule)).size(), 1u);
  EXPECT_TRUE(pending(revision_of(rule)).at(0).progress.uncertain);
}

TEST_F(RunPlanTest, AResumedRunThatIsBlockedKeepsItsJournalWithoutItsRetryRequest) {
  model::Rule r = rule;
  store::PendingRun run_1 = after_first_move(r);
  // Another file now holds the second move's destination, so recovery blocks the plan.
  write(dest + "/b/a.txt", "someone else");
  files::ReservedSet reserved;
  files::Plan plan = files::recovery_plan(run_1.progress, config_with({r}), reserved);
  ASSERT_TRUE(plan.blocked.has_value());
  EXPECT_EQ(run(r, plan, &run_1), files::Outcome::Skipped);
  auto kept = pending(revision_of(r));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FALSE(kept[0].retry_requested);
  // The progress is unchanged; only the retry request was cleared.
  EXPECT_EQ(kept[0].progress, run_1.progress);
  EXPECT_EQ(support::read_file(dest + "/b/a.txt"), "someone else");
}

TEST_F(RunPlanTest, ACheckpointThatCannotBeSavedStopsTheRunWithTheLastSavedJournal) {
  model::Rule r = rule;
  fs::create_directories(dest + "/b");
  r.actions = {move_to(dest), move_to(dest + "/b")};
  files::Plan plan = plan_for(r);
  // The first checkpoint after the move: the one marking the second move uncertain.
  exec_sql(
      "CREATE TRIGGER fail_after_action BEFORE UPDATE ON pending_runs "
      "WHEN json_extract(NEW.json,'$.completed')=1 "
      "BEGIN SELECT RAISE(ABORT,'disk full'); END");
  // Called directly rather than through run(), because the expected result is a failed call, not
  // an Error outcome.
  auto held = engine::lock(state->run_lock);  // run_plan's caller holds it
  auto outcome = state->run_plan(r, revision_of(r), plan, nullptr);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().chain(), "Cannot save action progress; no further actions were started: disk full");
  auto kept = pending(revision_of(r));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].progress.uncertain);  // saved just before the move that then happened
  EXPECT_EQ(kept[0].progress.completed, 0u);
  EXPECT_EQ(kept[0].progress.steps.size(), 2u);
  EXPECT_TRUE(fs::exists(dest + "/a.txt"));
  EXPECT_FALSE(fs::exists(dest + "/b/a.txt"));  // no further action was started
  // A run stopped this way writes no activity entry.
  EXPECT_TRUE(activity().empty());
}

// The move finishes but the insert into activity is aborted, so run_plan fails with the message
// asking for inspection.
TEST_F(RunPlanTest, AResultThatCannotBeRecordedIsAnError) {
  files::Plan plan = plan_for(rule);
  exec_sql("CREATE TRIGGER no_activity BEFORE INSERT ON activity BEGIN SELECT RAISE(ABORT,'disk full'); END");
  auto held = engine::lock(state->run_lock);  // run_plan's caller holds it
  auto outcome = state->run_plan(rule, revision_of(rule), plan, nullptr);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().chain(),
            "File actions finished, but recording their result failed. Inspect files before retrying: disk full");
  EXPECT_TRUE(fs::exists(dest + "/a.txt"));
  // The journal stays as the last checkpoint left it, so the file version stays claimed.
  EXPECT_EQ(pending(revision_of(rule)).size(), 1u);
  EXPECT_TRUE(processed(rule, plan.fingerprint));
}

// The last check before every action: whatever was planned or journalled, no action takes a file
// in the profile or the Trash, or puts one there.
TEST_F(RunPlanTest, NoActionTouchesTheProfileOrTheTrash) {
  // A file of its own, since the database changes with every checkpoint of the run.
  const std::string database = profile + "/quorrel.txt";
  // The profile and Trash files are real, so fingerprinting them succeeds and only the final check
  // before acting can refuse.
  write(database, "profile data");
  const std::string trash = support::data_home() + "/Trash/files";
  fs::create_directories(trash);
  // Named after the temporary directory, so the file in the shared Trash belongs to this run
  // alone.
  const std::string in_trash = trash + "/" + fs::path(dir.path()).filename().string() + ".txt";
  write(in_trash, "trashed");
  model::Rule r = rule;
  r.actions = {move_to(dest)};
  struct Case {
    std::string source;
    files::PlannedStep step;
    std::string refusal;
  };
  // Three cases, each planned by hand and so bypassing the planner's own checks: a source in the
  // profile, a source in the Trash, and a destination in the profile.
  const Case cases[] = {
      {database,
       {model::ActionKind::Move, database, dest + "/quorrel.txt", false},
       "Rules never act on files in Quorrel's profile: " + database},
      {in_trash,
       {model::ActionKind::Trash, in_trash, std::nullopt, false},
       "Rules never act on files in the Trash: " + in_trash},
      {source,
       {model::ActionKind::Copy, source, profile + "/a.txt", false},
       "Rules never act on files in Quorrel's profile: " + profile + "/a.txt"},
  };
  save(config_with({r}));
  for (const Case& c : cases) {
    files::Plan plan{.source = c.source,
                     .bytes = 0,
                     .steps = {c.step},
                     .blocked = std::nullopt,
                     .fingerprint = files::fingerprint(c.source).value()};
    // bytes must equal the fingerprint's length, so it is filled in after the fingerprint is
    // taken.
    plan.bytes = plan.fingerprint.length;
    EXPECT_EQ(run(r, plan), files::Outcome::Error) << c.source;
    EXPECT_EQ(activity().front().message, "0 actions completed; 1 remain. " + c.refusal);
    EXPECT_TRUE(fs::exists(c.source));
  }
  // No case moved or copied anything, and no journal was kept.
  EXPECT_TRUE(fs::is_empty(dest));
  EXPECT_FALSE(fs::exists(profile + "/a.txt"));
  EXPECT_TRUE(pending(revision_of(r)).empty());
}

// Copy, then trash: the source is gone, the copy stays, and only the copy is listed as a
// destination.
TEST_F(RunPlanTest, TrashIsTheLastStepOfARun) {
  model::Rule r = rule;
  r.actions = {copy_to(dest), model::Action{model::Action::Trash{}}};
  files::Plan plan = plan_for(r);
  EXPECT_EQ(run(r, plan), files::Outcome::Success);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(fs::exists(dest + "/a.txt"));
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "2 actions completed.");
  EXPECT_EQ(entries[0].destinations, std::vector<std::string>{dest + "/a.txt"});
}

// The run a killed process leaves: started under strace by the test below, on its profile, it is
// killed by the kernel as it enters its first renameat2, the rename of the run's move.
constexpr char kKilledRunProfile[] = "QUORREL_TEST_KILLED_RUN_PROFILE";

// Runs in the re-executed child. It exits with 4 when setup fails and with 3 if run_plan returns,
// so only a kill during the run leaves neither code; _Exit skips destructors and stream flushing.
[[noreturn]] void run_until_killed(const std::string& profile) {
  auto opened = engine::AppState::open(profile, false, {});
  if (!opened) std::_Exit(4);
  auto state = opened->state;
  auto config = (*engine::lock(state->store))->config();
  if (!config || config->rules.empty() || config->folders.empty()) std::_Exit(4);
  const model::Rule& r = config->rules.front();
  const std::string source = config->folders.front().path + "/a.txt";
  auto fingerprint = files::fingerprint(source);
  if (!fingerprint) std::_Exit(4);
  auto plan = files::plan_file(*config, r, source, *fingerprint);
  if (!plan) std::_Exit(4);
  auto held = engine::lock(state->run_lock);  // run_plan's caller holds it
  (void)state->run_plan(r, model::rule_revision(r, config->folders.front()).value(), *plan, nullptr);
  std::_Exit(3);  // the run ended without being killed at its move
}

// The journal's own commits are few (the checkpoints between steps are folded into the next synced
// write): a kill as the move starts must still find the copy before it recorded and the move
// uncertain, never the run as not started or as gone.
TEST_F(RunPlanTest, AKillAsAnActionStartsLeavesItUncertainAndTheEarlierOneDone) {
  // In the child, the environment variable holds the parent's profile. The child first drops its
  // own fixture state and directory, since run_until_killed never returns.
  if (const char* child = std::getenv(kKilledRunProfile)) {
    state.reset();
    fs::remove_all(dir.path());  // the child's own fixture, which its kill would leave behind
    run_until_killed(child);
  }
  // Without strace, the kill cannot be injected.
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/strace to kill the run at its move";
  fs::create_directories(dest + "/b");
  model::Rule r = rule;
  // A copy that finishes first, then a move whose rename is the first renameat2 call and is
  // killed.
  r.actions = {copy_to(dest), move_to(dest + "/b")};
  save(config_with({r}));
  // Released before the child opens the same profile.
  state.reset();

  // The child re-runs this test binary, filtered to this one test.
  const std::string self = fs::read_symlink("/proc/self/exe");
  const std::string filter =
      std::string("--gtest_filter=") + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
      "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, strace starts the binary, follows its forks and sends SIGKILL at the first
  // renameat2; status 127 marks a failed exec.
  if (pid == 0) {
    ::setenv(kKilledRunProfile, profile.c_str(), 1);
    ::execl("/usr/bin/strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
            "inject=renameat2:signal=KILL:when=1", self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Codes 3 and 4 mean the child finished or failed its setup without being killed, which is a
  // real failure.
  ASSERT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4))
      << "the run was not killed at its move (" << WEXITSTATUS(status) << ")";
  // Either a kill signal or exit status 137 counts as killed. Anything else, such as 127 from a
  // failed exec, means tracing did not work here, and the test is skipped.
  if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) && !(WIFEXITED(status) && WEXITSTATUS(status) == 137)) {
    GTEST_SKIP() << "strace could not trace the run here (status " << status << ")";
  }

  // Reopening the profile shows what the killed run left behind.
  open_state();
  auto runs = pending(revision_of(r));
  ASSERT_EQ(runs.size(), 1u);
  // The copy is recorded as complete and the move that was starting as uncertain, with the copy as
  // its only destination; no activity was written, and both files exist.
  EXPECT_TRUE(runs[0].progress.uncertain);
  EXPECT_EQ(runs[0].progress.completed, 1u);
  ASSERT_EQ(runs[0].progress.steps.size(), 1u);
  EXPECT_EQ(runs[0].progress.steps[0].kind, model::ActionKind::Move);
  EXPECT_EQ(runs[0].progress.destinations, std::vector<std::string>{dest + "/a.txt"});
  EXPECT_TRUE(activity().empty());
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(fs::exists(dest + "/a.txt"));
}

}  // namespace

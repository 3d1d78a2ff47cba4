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

std::string key(const std::string& path) { return support::fingerprint_of(path).key().value_or("?"); }

constexpr const char* kUncertain =
    " Inspect files before recovering manually; the uncertain action will not be retried.";

class Execute : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir / "B");
    fs::create_directory(dir / "C");
    write_file(src, "content");
  }

  files::Plan plan(std::vector<files::PlannedStep> steps) { return support::plan_for(src, std::move(steps)); }

  files::ExecutionResult run(const files::Plan& p) {
    auto result = files::execute(p, cancel);
    EXPECT_TRUE(result) << result.error().chain();
    return result.value_or(files::ExecutionResult{});
  }

  support::TempDir dir;
  std::string src = dir / "report.pdf";
  std::atomic<bool> cancel{false};
};

TEST_F(Execute, NoOpOnlyPlanAlreadyMatches) {
  const std::string start = key(src);
  auto result = run(plan({step("rename", src, src, true)}));
  EXPECT_EQ(result, (files::ExecutionResult{"success", "Already matches; no changes needed.", {}, {start}}));
  EXPECT_EQ(read_file(src), "content");
}

TEST_F(Execute, CopyThenMoveProducesBothFiles) {
  const std::string start = key(src);
  auto result = run(plan({step("copy", src, dir / "B/report.pdf"), step("move", src, dir / "C/report.pdf")}));
  EXPECT_EQ(result.outcome, "success");
  EXPECT_EQ(result.message, "2 actions completed.");
  EXPECT_EQ(result.destinations, (std::vector<std::string>{dir / "B/report.pdf", dir / "C/report.pdf"}));
  EXPECT_EQ(result.fingerprints, (std::vector<std::string>{start, key(dir / "C/report.pdf")}));
  EXPECT_EQ(read_file(dir / "B/report.pdf"), "content");
  EXPECT_EQ(read_file(dir / "C/report.pdf"), "content");
  EXPECT_FALSE(fs::exists(src));
}

TEST_F(Execute, TrashCompletesOneAction) {
  // The Trash is shared by the whole test process, so the name is unique to this test's directory.
  const std::string name = "trash-" + fs::path(dir.path()).filename().string() + ".pdf";
  fs::rename(src, dir / name);
  src = dir / name;
  files::Plan p = plan({step("trash", src, std::nullopt)});
  auto result = run(p);
  EXPECT_EQ(result, (files::ExecutionResult{"success", "1 action completed.", {}, {p.fingerprint.key().value()}}));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_file(support::data_home() + "/Trash/files/" + name), "content");
}

TEST_F(Execute, BlockedPlanTouchesNothing) {
  files::Plan p = plan({step("move", src, dir / "B/report.pdf")});
  p.blocked = "Destination already exists; nothing will be overwritten: /B/report.pdf";
  auto result = run(p);
  EXPECT_EQ(result, (files::ExecutionResult{"skipped", *p.blocked, {}, {key(src)}}));
  EXPECT_TRUE(fs::exists(src));
  EXPECT_FALSE(fs::exists(dir / "B/report.pdf"));
}

// Failures that leave no doubt about the files: the counts and the failure, and no inspection sentence.
TEST_F(Execute, CertainFailuresStopTheRun) {
  write_file(dir / "B/taken.pdf", "other");
  struct Case {
    const char* name;
    std::vector<files::PlannedStep> steps;
    bool cancelled;
    std::string message;
  };
  const std::string taken = dir / "B/taken.pdf";
  const std::string moved = dir / "C/report.pdf";
  const Case cases[] = {
      {"copy onto a taken name",
       {step("copy", src, taken), step("rename", src, src, true)},
       false,
       "0 actions completed; 1 remain. Cannot publish " + taken +
           "; existing files are never overwritten: File exists"},
      {"move onto a taken name",
       {step("move", src, taken)},
       false,
       "0 actions completed; 1 remain. Cannot move " + src + " to " + taken +
           "; existing files are never overwritten: File exists"},
      {"broken chain after one move",
       {step("move", src, moved), step("rename", src, dir / "x.pdf")},
       false,
       "1 actions completed; 1 remain. Invalid action chain."},
      {"cancelled",
       {step("copy", src, dir / "B/c.pdf"), step("move", src, moved)},
       true,
       "0 actions completed; 2 remain. Operation cancelled."},
      {"copy without destination",
       {step("copy", src, std::nullopt)},
       false,
       "0 actions completed; 1 remain. Copy has no destination."},
      {"rename without destination",
       {step("rename", src, std::nullopt)},
       false,
       "0 actions completed; 1 remain. Move has no destination."},
      {"unknown kind",
       {step("delete", src, std::nullopt)},
       false,
       "0 actions completed; 1 remain. Unknown file action."},
  };
  for (const Case& c : cases) {
    // Each row starts from the source in its place.
    if (fs::exists(moved)) fs::rename(moved, src);
    cancel = c.cancelled;
    auto result = run(plan(c.steps));
    EXPECT_EQ(result.outcome, "error") << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(read_file(taken), "other") << c.name;
  }
}

TEST_F(Execute, ChangedSourceFailsVerificationBeforeAnyStep) {
  files::Plan p = plan({step("copy", src, dir / "B/report.pdf"), step("move", src, dir / "C/report.pdf")});
  write_file(src, "edited after planning");
  auto result = run(p);
  EXPECT_EQ(result.outcome, "error");
  EXPECT_EQ(result.message,
            "0 actions completed; 2 remain. Source changed since approval: " + src + ". No further action was taken.");
  EXPECT_EQ(result.fingerprints, std::vector<std::string>{p.fingerprint.key().value()});
  EXPECT_FALSE(fs::exists(dir / "B/report.pdf"));
}

// A refusal that left the file where it was changed nothing, so the run is not uncertain and
// may be tried again.
TEST_F(Execute, RefusedTrashThatKeptTheFileIsNotUncertain) {
  support::AppendOnlyDir locked(dir.path());
  if (!locked.active()) GTEST_SKIP() << "chattr +a is refused here, so the Trash cannot be made to fail";
  const files::ExecutionResult result = run(plan({step("trash", src, std::nullopt)}));
  EXPECT_EQ(result.outcome, "error");
  // The file cannot leave its append-only directory; the system's refusal is the cause.
  EXPECT_EQ(result.message, "0 actions completed; 1 remain. The operating system could not trash " + src +
                                "; no permanent-delete fallback was used: Operation not permitted");
  EXPECT_EQ(read_file(src), "content");
}

TEST_F(Execute, CrossVolumeMoveWhoseSourceStaysIsUncertain) {
  auto volume = support::other_volume();
  if (!volume) GTEST_SKIP() << "no second volume: /dev/shm is missing or on the temporary directory's device";
  support::TempDir there(*volume);
  support::AppendOnlyDir locked(dir.path());
  if (!locked.active()) GTEST_SKIP() << "chattr +a is refused here, so removal cannot be made to fail";
  const std::string dst = there / "report.pdf";
  auto result = run(plan({step("move", src, dst)}));
  EXPECT_EQ(result.outcome, "error");
  EXPECT_EQ(result.message, "0 actions completed; 1 remain. Destination " + dst +
                                " was preserved, but the source could not be removed: Operation not permitted" +
                                kUncertain);
  EXPECT_EQ(read_file(src), "content");
  EXPECT_EQ(read_file(dst), "content");
}

TEST(ExecuteMessages, WordsFollowTheCounts) {
  EXPECT_EQ(files::success_message(0), "Already matches; no changes needed.");
  EXPECT_EQ(files::success_message(1), "1 action completed.");
  EXPECT_EQ(files::success_message(3), "3 actions completed.");

  files::RunProgress progress;
  progress.completed = 1;
  progress.steps = {step("move", "/a", "/b"), step("rename", "/b", "/b", true), step("trash", "/b", std::nullopt)};
  EXPECT_EQ(files::remaining_actions(progress), 2u);
  EXPECT_EQ(files::error_message(progress, "Operation cancelled."),
            "1 actions completed; 2 remain. Operation cancelled.");
  progress.uncertain = true;
  EXPECT_EQ(files::error_message(progress, "X"), std::string("1 actions completed; 2 remain. X") + kUncertain);
}

}  // namespace

/*
 * Tests RunProgress, the journal of a run, and recovery_plan, which rebuilds a plan from a saved
 * journal. A journal is created from a plan and advanced one step at a time by check_step,
 * perform_step and complete_step. It is written with to_json and read back with read_text, in
 * object or array form. recovery_plan either continues from where the file now is or returns a
 * blocked plan, and it reserves destination names in a ReservedSet shared across calls, so two
 * recoveries cannot claim the same name.
 */
#include "files/journal.hpp"
#include "files/recovery.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/execute.hpp"
#include "files/fingerprint.hpp"
#include "model/paths.hpp"
#include "support/plans.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using support::chain;
using support::step;
using support::write_file;

// Tests vary only the watched path and whether it is recursive.
model::Folder folder(std::string path, bool recursive) { return {"f", "Inbox", std::move(path), recursive}; }

class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "B");
    fs::create_directory(dir / "C");
    write_file(src, "pdf");
    // The source lies inside this recursively watched folder; recovery refuses destinations that
    // fall inside a watched folder.
    config.folders = {folder(dir / "in", true)};
  }

  files::RunProgress start(std::vector<files::PlannedStep> steps) {
    auto progress = files::RunProgress::create(support::plan_for(src, std::move(steps)));
    EXPECT_TRUE(progress);
    return progress.value_or(files::RunProgress{});
  }

  // Carries out the front step the way a run does, without the checkpoints.
  void advance(files::RunProgress& progress) {
    const files::PlannedStep front = progress.steps.front();
    ASSERT_TRUE(files::check_step(progress, front, cancel));
    bool in_flight = false;
    auto done = files::perform_step(progress, front, cancel, in_flight);
    ASSERT_TRUE(done) << done.error().chain();
    files::complete_step(progress);
  }

  support::TempDir dir;
  const std::string src = dir / "in/x.pdf";
  model::Config config;
  std::atomic<bool> cancel{false};
};

TEST_F(Journal, InterruptedAfterAMoveResumesFromTheMovedFile) {
  auto progress = start({step(model::ActionKind::Move, src, dir / "B/x.pdf"),
                         step(model::ActionKind::Copy, dir / "B/x.pdf", dir / "C/x.pdf")});
  EXPECT_EQ(progress.original_source, src);
  const std::string start_key = support::fingerprint_of(src).key().value();
  EXPECT_EQ(progress.fingerprints, std::vector<std::string>{start_key});
  advance(progress);

  // original_source keeps the starting path while source follows the file to B, and fingerprints
  // gains the key of the moved file.
  EXPECT_EQ(progress.original_source, src);
  EXPECT_EQ(progress.source, dir / "B/x.pdf");
  EXPECT_EQ(progress.fingerprints,
            (std::vector<std::string>{start_key, support::fingerprint_of(dir / "B/x.pdf").key().value()}));
  EXPECT_EQ(progress.destinations, std::vector<std::string>{dir / "B/x.pdf"});
  EXPECT_EQ(progress.completed, 1u);
  EXPECT_FALSE(progress.uncertain);

  files::ReservedSet reserved;
  // Recovery starts from B/x.pdf with only the pending copy, reads a fresh fingerprint there, and
  // reserves C/x.pdf by its path_key.
  const files::Plan plan = files::recovery_plan(progress, config, reserved);
  EXPECT_EQ(plan.blocked, std::nullopt);
  EXPECT_EQ(plan.source, dir / "B/x.pdf");
  ASSERT_EQ(plan.steps.size(), 1u);
  EXPECT_EQ(plan.steps[0].source, dir / "B/x.pdf");
  EXPECT_EQ(plan.fingerprint, support::fingerprint_of(dir / "B/x.pdf"));
  EXPECT_EQ(reserved, files::ReservedSet{model::path_key(dir / "C/x.pdf")});
}

TEST_F(Journal, RecoveryIsBlockedWhenItCannotContinueSafely) {
  const std::string verify_uncertain =
      "An interrupted action may have changed files. Inspect the source and destinations before recovering "
      "manually; this run will not be repeated.";
  struct Case {
    const char* name;
    std::vector<files::PlannedStep> steps;
    std::function<void(files::RunProgress&)> meddle;
    std::string blocked;
  };
  const std::string copy = dir / "B/x.pdf";
  // Each row breaks one assumption of the recovery: an uncertain journal whose source vanished, a
  // completed copy removed, a source rewritten, a destination filled, a destination that became
  // watched, and a destination folder that never existed.
  const Case cases[] = {
      {"uncertain, the file moved away by someone else",
       {step(model::ActionKind::Move, src, dir / "C/x.pdf")},
       [&](auto& p) {
         p.uncertain = true;
         fs::rename(src, dir / "in/elsewhere.pdf");
       },
       verify_uncertain},
      {"copy deleted by the user",
       {step(model::ActionKind::Copy, src, copy), step(model::ActionKind::Move, src, dir / "C/x.pdf")},
       [&](auto&) { fs::remove(copy); },
       "A completed copy changed or is missing. Inspect files before recovering manually: Cannot inspect " + copy +
           ": No such file or directory"},
      {"source changed",
       {step(model::ActionKind::Move, src, dir / "C/x.pdf")},
       [&](auto&) { write_file(src, "edited"); },
       "Source changed since approval: " + src + ". No further action was taken."},
      {"destination taken meanwhile",
       {step(model::ActionKind::Move, src, dir / "C/x.pdf")},
       [&](auto&) { write_file(dir / "C/x.pdf", "someone else's"); },
       "Destination already exists; nothing will be overwritten: " + (dir / "C/x.pdf")},
      {"destination now watched",
       {step(model::ActionKind::Move, src, dir / "C/x.pdf")},
       [&](auto&) { config.folders.push_back(folder(dir / "C", false)); },
       "A recovery destination is now inside a watched location."},
      {"destination directory gone",
       {step(model::ActionKind::Rename, src, dir / "gone/y.pdf")},
       [](auto&) {},
       "Folder is unavailable: " + (dir / "gone") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the folders, the source and the watch list, because each row's meddling would
    // otherwise carry over into the next row.
    fs::remove_all(dir / "B");
    fs::remove_all(dir / "C");
    fs::create_directory(dir / "B");
    fs::create_directory(dir / "C");
    write_file(src, "pdf");
    config.folders = {folder(dir / "in", true)};

    auto progress = start(c.steps);
    // Only the two-step row advances, so it has a completed copy whose loss can be detected.
    if (c.steps.size() > 1) advance(progress);
    c.meddle(progress);
    files::ReservedSet reserved{"kept"};
    const files::Plan plan = files::recovery_plan(progress, config, reserved);
    EXPECT_EQ(plan.blocked, c.blocked);
    // A blocked plan keeps the journal's steps unchanged and adds nothing to reserved; "kept" must
    // be the only entry left.
    EXPECT_EQ(plan.steps, progress.steps);
    EXPECT_EQ(reserved, files::ReservedSet{"kept"});
  }
}

TEST_F(Journal, TwoRecoveriesCannotPromiseTheSameName) {
  write_file(dir / "in/y.pdf", "other");
  auto first = start({step(model::ActionKind::Move, src, dir / "B/x.pdf")});
  auto second =
      files::RunProgress::create(
          support::plan_for(dir / "in/y.pdf", {step(model::ActionKind::Move, dir / "in/y.pdf", dir / "B/x.pdf")}))
          .value();

  files::ReservedSet reserved;
  EXPECT_EQ(files::recovery_plan(first, config, reserved).blocked, std::nullopt);
  // Nothing exists at B/x.pdf on disk; the reservation made by the first plan alone blocks the
  // second, with the same wording as an existing file.
  EXPECT_EQ(files::recovery_plan(second, config, reserved).blocked,
            "Destination already exists; nothing will be overwritten: " + (dir / "B/x.pdf"));
}

TEST_F(Journal, JsonRoundTripAndExactForm) {
  auto progress = start({step(model::ActionKind::Copy, src, dir / "B/x.pdf"),
                         step(model::ActionKind::Rename, src, src, true), step(model::ActionKind::Trash, src, {})});
  advance(progress);
  // Both OwnedKind values must survive a round trip, and writing again must give identical text,
  // so the output is stable.
  for (auto owned : {files::OwnedKind::MovedSource, files::OwnedKind::TrashInfo}) {
    progress.owned = files::OwnedName{owned, dir / "A/.tmpAbc123"};
    const std::string text = progress.to_json();
    auto back = files::RunProgress::read_text(text);
    ASSERT_TRUE(back) << back.error().chain();
    EXPECT_EQ(*back, progress);
    EXPECT_EQ(back->to_json(), text);
  }

  files::RunProgress small;
  small.original_source = "/a/\"q\".pdf";
  small.source = "/b/x.pdf";
  small.fingerprint = {3, -1, 500'000'000, "Inode { device_id: 1, inode_number: 2 }"};
  small.steps = {step(model::ActionKind::Trash, "/b/x.pdf", std::nullopt)};
  small.fingerprints = {"k0", "k1"};
  small.destinations = {"/b/x.pdf"};
  small.copies = {{"/c/x.pdf", small.fingerprint}};
  small.completed = 1;
  const std::string fingerprint =
      R"({"length":3,"modifiedSeconds":-1,"modifiedNanos":500000000,"fileId":"Inode { device_id: 1, inode_number: 2 }"})";
  // Exact bytes: the key order is fixed, the quotes in the path are escaped, the step kind is
  // lower case, and each copy is a two-element array of a path and a fingerprint.
  EXPECT_EQ(small.to_json(), R"({"original_source":"/a/\"q\".pdf","source":"/b/x.pdf","fingerprint":)" + fingerprint +
                                 R"(,"steps":[{"kind":"trash","source":"/b/x.pdf","destination":null,"noOp":false}],)"
                                 R"("fingerprints":["k0","k1"],"destinations":["/b/x.pdf"],"copies":[["/c/x.pdf",)" +
                                 fingerprint + R"(]],"completed":1,"uncertain":false})");
  small.owned = files::OwnedName{files::OwnedKind::TrashInfo, "/t/info/x.pdf.trashinfo"};
  // owned is written after uncertain, and only when it is set.
  EXPECT_TRUE(small.to_json().ends_with(
      R"("uncertain":false,"owned":{"kind":"trashInfo","path":"/t/info/x.pdf.trashinfo"}})"));
}

TEST_F(Journal, TheNamedTemporaryFileIsSavedOnlyWhileAStepHasOne) {
  auto progress = start({step(model::ActionKind::Copy, src, dir / "B/x.pdf")});
  progress.uncertain = true;
  progress.temporary = ".tmpAbC123";
  const std::string text = progress.to_json();
  // temporary is written after uncertain only when it is non-empty; once cleared, the key
  // disappears.
  EXPECT_NE(text.find(R"("uncertain":true,"temporary":".tmpAbC123"})"), std::string::npos) << text;
  auto back = files::RunProgress::read_text(text);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, progress);
  back->temporary.clear();
  EXPECT_EQ(back->to_json().find("temporary"), std::string::npos);
}

TEST(JournalReader, AcceptsArraysAndUnknownKeysAndRefusesTheRest) {
  const std::string fingerprint = R"({"length":1,"modifiedSeconds":2,"modifiedNanos":3,"fileId":"i"})";
  const std::string members = R"("original_source":"/a","source":"/a","fingerprint":)" + fingerprint +
                              R"(,"steps":[],"fingerprints":["k"],"destinations":[],"copies":[["/c",)" + fingerprint +
                              R"(]],"completed":0)";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The array form has 9 positional members, with owned as an optional tenth. Unknown keys are
  // ignored, but missing, repeated, null and wrongly sized members are refused, as is an unknown
  // owned kind.
  const Case cases[] = {
      {"{" + members + R"(,"uncertain":false})", ""},
      {"{" + members + R"(,"uncertain":false,"note":{"any":[1]}})", ""},
      {R"(["/a","/a",)" + fingerprint + R"(,[],["k"],[],[],0,false])", ""},
      {"{" + members + "}", "missing field `uncertain`"},
      {"{" + members + R"(,"uncertain":false,"completed":1})", "duplicate field `completed`"},
      {R"(["/a","/a",)" + fingerprint + R"(,[],["k"],[],[],0])",
       "invalid length 8, expected struct RunProgress with 9 elements"},
      {"7", "invalid type: integer `7`, expected struct RunProgress"},
      {"{" + std::string(R"("original_source":"/a","source":"/a","fingerprint":)") + fingerprint +
           R"(,"steps":[],"fingerprints":[],"destinations":[],"copies":[["/c"]],"completed":0,"uncertain":false})",
       "invalid length 1, expected a tuple of size 2"},
      {"{" + members + R"(,"uncertain":null})", "invalid type: null, expected a boolean"},
      {"{" + members + R"(,"uncertain":true,"owned":{"kind":"movedSource","path":"/.tmpX"}})", ""},
      {R"(["/a","/a",)" + fingerprint + R"(,[],["k"],[],[],0,true,["trashInfo","/i"]])", ""},
      {"{" + members + R"(,"uncertain":true,"owned":{"kind":"other","path":"/.tmpX"}})",
       "unknown variant `other`, expected `movedSource` or `trashInfo`"},
  };
  for (const Case& c : cases) {
    auto read = files::RunProgress::read_text(c.text);
    // An empty expected error means the text must read successfully.
    EXPECT_EQ(read ? std::string() : read.error().chain(), c.error) << c.text;
  }
}

}  // namespace

/*
 * Tests how a file's rule actions become concrete planned steps before anything runs. The Planning
 * fixture makes a temporary folder with a watched "watch" subfolder and destinations A and B,
 * registers it as folder f1 and points rule r1 at it. Its plan helper fingerprints the source and
 * calls plan_file_reserved with a ReservedSet that callers may share across calls, as one preview
 * plans many files. Other tests drive resolve_target, the JSON form of steps and Plan, and races
 * against link swaps and unmounted volumes.
 */
#include "files/plan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "files/ops.hpp"
#include "files/scan.hpp"
#include "model/paths.hpp"
#include "support/bind_mount.hpp"
#include "support/plans.hpp"
#include "support/temp_dir.hpp"

namespace {

using model::Action;
using support::step;

class Planning : public ::testing::Test {
 protected:
  // f1 starts recursive; the Errors and bind-mount tests flip that flag through
  // folders[0].recursive.
  Planning() {
    for (const char* sub : {"watch", "A", "B"}) std::filesystem::create_directory(dir_ / sub);
    config_.folders.push_back({"f1", "Inbox", watch(), true});
    rule_.id = "r1";
    rule_.folder_id = "f1";
    rule_.name = "Tidy";
  }

  std::string watch() const { return dir_ / "watch"; }
  std::string a() const { return dir_ / "A"; }
  std::string b() const { return dir_ / "B"; }

  // Intermediate folders are created so names like "x/report.pdf" work; the default content is
  // four bytes, the size the first test expects.
  std::string file(const std::string& relative, std::string_view content = "data") {
    const std::string path = watch() + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    support::write_file(path, content);
    return path;
  }

  // The fingerprint is taken just before planning, so the plan sees an unchanged file. EXPECT is
  // used because gtest's fatal assertions only compile in functions returning void.
  model::Result<files::Plan> plan(const std::string& source, files::ReservedSet& reserved) {
    auto print = files::fingerprint(source);
    EXPECT_TRUE(print) << print.error().chain();
    return files::plan_file_reserved(config_, rule_, source, *print, reserved);
  }
  model::Result<files::Plan> plan(const std::string& source) {
    files::ReservedSet reserved;
    return plan(source, reserved);
  }

  support::TempDir dir_;
  model::Config config_;
  model::Rule rule_;
};

// A successful move records the destination's path_key in the set, so later plans in the same
// preview treat that name as taken before anything exists there.
TEST_F(Planning, MovePlansTheFreeNameAndReservesIt) {
  const std::string source = file("report.pdf");
  rule_.actions = {{Action::Move{a()}}};
  files::ReservedSet reserved;
  auto planned = plan(source, reserved);
  ASSERT_TRUE(planned) << planned.error().chain();
  EXPECT_EQ(planned->source, source);
  EXPECT_EQ(planned->bytes, 4u);
  EXPECT_EQ(planned->fingerprint, files::fingerprint(source).value());
  EXPECT_FALSE(planned->blocked);
  EXPECT_EQ(planned->steps, std::vector{step(model::ActionKind::Move, source, a() + "/report.pdf")});
  EXPECT_EQ(reserved, files::ReservedSet{model::path_key(a() + "/report.pdf")});
}

TEST_F(Planning, TakenNameBlocksUnderSkipAndIsNumberedUnderKeepBoth) {
  const std::string source = file("report.pdf");
  support::write_file(a() + "/report.pdf", "old");
  rule_.actions = {{Action::Move{a()}}};

  // The set starts with an unrelated entry to show that a blocked plan keeps existing reservations
  // and adds none.
  files::ReservedSet reserved{"unrelated"};
  auto skipped = plan(source, reserved);
  ASSERT_TRUE(skipped) << skipped.error().chain();
  EXPECT_EQ(skipped->blocked, "Destination already exists; nothing will be overwritten: " + a() + "/report.pdf");
  EXPECT_TRUE(skipped->steps.empty());
  EXPECT_EQ(reserved, files::ReservedSet{"unrelated"});

  // With report.pdf and report (1).pdf both present, the first free number is 2.
  rule_.collision = model::CollisionPolicy::KeepBoth;
  support::write_file(a() + "/report (1).pdf", "old");
  auto kept = plan(source);
  ASSERT_TRUE(kept) << kept.error().chain();
  EXPECT_FALSE(kept->blocked);
  EXPECT_EQ(kept->steps, std::vector{step(model::ActionKind::Move, source, a() + "/report (2).pdf")});
}

// Both sources are named report.pdf; nothing exists in A, so only the first plan's reservation
// makes the second collide.
TEST_F(Planning, OnePreviewNeverPlansTheSameDestinationTwice) {
  const std::string first = file("x/report.pdf");
  const std::string second = file("y/report.pdf");
  rule_.actions = {{Action::Move{a()}}};

  rule_.collision = model::CollisionPolicy::KeepBoth;
  files::ReservedSet reserved;
  EXPECT_EQ(plan(first, reserved)->steps.at(0).destination, a() + "/report.pdf");
  EXPECT_EQ(plan(second, reserved)->steps.at(0).destination, a() + "/report (1).pdf");

  rule_.collision = model::CollisionPolicy::Skip;
  files::ReservedSet skip_reserved;
  EXPECT_FALSE(plan(first, skip_reserved)->blocked);
  EXPECT_EQ(plan(second, skip_reserved)->blocked,
            "Destination already exists; nothing will be overwritten: " + a() + "/report.pdf");
}

// The move to A is planned, then the copy into B hits the existing B/report.pdf and blocks the
// plan. The move is still reported, but A/report.pdf is not reserved, so the second file can take
// that name.
TEST_F(Planning, ABlockedPlanReservesNothing) {
  const std::string first = file("x/report.pdf");
  const std::string second = file("y/report.pdf");
  support::write_file(b() + "/report.pdf", "taken");
  rule_.actions = {{Action::Move{a()}}, {Action::Copy{b()}}};

  files::ReservedSet reserved;
  auto blocked = plan(first, reserved);
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(blocked->blocked);
  EXPECT_EQ(blocked->steps,
            std::vector{step(model::ActionKind::Move, first, a() + "/report.pdf")});  // steps before the block
  EXPECT_TRUE(reserved.empty());
  EXPECT_EQ(plan(second, reserved)->steps.at(0).destination, a() + "/report.pdf");
}

// Rows show which path each later action sees: after a copy the file is still in the watched
// folder, so the rename acts there; a move carries it into B; a rename then trash trashes the
// renamed path. Rendering the unchanged name yields a step flagged as no-op, once per rename.
TEST_F(Planning, ChainsFollowTheFileThroughItsActions) {
  const std::string source = file("report.pdf");
  const struct {
    std::vector<Action> actions;
    std::vector<files::PlannedStep> steps;
  } cases[] = {
      {{{Action::Copy{b()}}, {Action::Rename{"{name:upper}{ext}"}}},
       {step(model::ActionKind::Copy, source, b() + "/report.pdf"),
        step(model::ActionKind::Rename, source, watch() + "/REPORT.pdf")}},
      {{{Action::Move{b()}}, {Action::Rename{"{name:upper}{ext}"}}},
       {step(model::ActionKind::Move, source, b() + "/report.pdf"),
        step(model::ActionKind::Rename, b() + "/report.pdf", b() + "/REPORT.pdf")}},
      {{{Action::Rename{"done-{name}{ext}"}}, {Action::Trash{}}},
       {step(model::ActionKind::Rename, source, watch() + "/done-report.pdf"),
        step(model::ActionKind::Trash, watch() + "/done-report.pdf", {})}},
      {{{Action::Rename{"{name}{ext}"}}}, {step(model::ActionKind::Rename, source, source, true)}},
      {{{Action::Rename{"{name}{ext}"}}, {Action::Rename{"{name}{ext}"}}},
       {step(model::ActionKind::Rename, source, source, true), step(model::ActionKind::Rename, source, source, true)}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    rule_.actions = cases[i].actions;
    files::ReservedSet reserved;
    auto planned = plan(source, reserved);
    ASSERT_TRUE(planned) << "row " << i << ": " << planned.error().chain();
    EXPECT_FALSE(planned->blocked) << "row " << i << ": " << *planned->blocked;
    EXPECT_EQ(planned->steps, cases[i].steps) << "row " << i;
    // No-op targets are reserved too.
    for (const auto& s : cases[i].steps) {
      if (s.destination) {
        EXPECT_TRUE(reserved.contains(model::path_key(*s.destination))) << "row " << i;
      }
    }
  }
}

// Only the extension's letter case changes, yet this is a normal rename, not a no-op, so that
// check compares names case-sensitively.
TEST_F(Planning, ChangingOnlyLetterCaseIsARealRename) {
  const std::string source = file("report.PDF");
  rule_.actions = {{Action::Rename{"{name}.pdf"}}};
  auto planned = plan(source);
  ASSERT_TRUE(planned) << planned.error().chain();
  EXPECT_EQ(planned->steps, std::vector{step(model::ActionKind::Rename, source, watch() + "/report.pdf")});
}

// A second folder f2 watches B without subfolders, and f1's flag is set per row, so only the first
// row sees f1 as non-recursive. The "(!)" stem renders to nothing in snake case, so the message
// ends right after the colon.
TEST_F(Planning, Errors) {
  const std::string nested = file("sub/report.pdf");
  const std::string top = file("top.pdf");
  const std::string punctuation = file("(!).pdf");
  support::write_file(dir_ / "outside.pdf", "x");
  std::filesystem::create_directories(watch() + "/inner");
  config_.folders.push_back({"f2", "Other", b(), false});
  std::filesystem::create_directories(b() + "/below");

  struct Case {
    std::string name;
    std::string source;
    std::vector<Action> actions;
    std::string chain;
    bool non_recursive = false;
  };
  const Case cases[] = {
      {"source in a subfolder of a non-recursive folder",
       nested,
       {{Action::Trash{}}},
       "Source is outside the rule's watched folder.",
       true},
      {"source outside the folder",
       dir_ / "outside.pdf",
       {{Action::Trash{}}},
       "Source is outside the rule's watched folder."},
      {"destination is a watched folder",
       top,
       {{Action::Move{b()}}},
       "A destination is now inside a watched location."},
      {"destination inside a recursively watched folder",
       top,
       {{Action::Copy{watch() + "/inner"}}},
       "A destination is now inside a watched location."},
      {"destination missing",
       top,
       {{Action::Move{dir_ / "gone"}}},
       "Folder is unavailable: " + (dir_ / "gone") + ": No such file or directory"},
      {"template that renders an empty name",
       punctuation,
       {{Action::Rename{"{name:snake}"}}, {Action::Trash{}}},
       "The rename result is not a portable, visible filename: "},
  };
  // A destination inside a folder watched without subfolders is allowed.
  rule_.actions = {{Action::Move{b() + "/below"}}};
  // B itself is refused because it is watched, but B/below is allowed because f2 does not watch
  // subfolders.
  EXPECT_TRUE(plan(top).has_value());

  for (const Case& c : cases) {
    config_.folders[0].recursive = !c.non_recursive;
    rule_.actions = c.actions;
    auto planned = plan(c.source);
    ASSERT_FALSE(planned) << c.name;
    EXPECT_EQ(planned.error().chain(), c.chain) << c.name;
  }
}

// A copy to another path of the watched folder itself (a bind mount) would multiply the file
// on every pass.
TEST_F(Planning, ADestinationThatIsTheWatchedFolderUnderAnotherPathIsRefused) {
  const std::string source = file("report.pdf");
  // The watched folder is bind-mounted onto A, making A another path to the same directory; the
  // test is skipped with the helper's reason when the mount is not active.
  support::BindMount alias(watch(), a());
  if (!alias.active()) GTEST_SKIP() << alias.why();
  for (const bool recursive : {false, true}) {
    config_.folders[0].recursive = recursive;
    // A itself is refused either way; A/inner is a subfolder of the watched folder, so it is
    // refused only when subfolders are watched. Creating A/inner also creates it in the watched
    // folder through the mount.
    for (const std::string& destination : {a(), a() + "/inner"}) {
      std::filesystem::create_directories(destination);
      rule_.actions = {{Action::Copy{destination}}};
      auto planned = plan(source);
      if (!recursive && destination != a()) {
        EXPECT_TRUE(planned) << destination;
        continue;
      }
      ASSERT_FALSE(planned) << destination << (recursive ? " recursive" : "");
      EXPECT_EQ(planned.error().chain(), "A destination is now inside a watched location.");
    }
  }
}

TEST_F(Planning, RefusesAChangedSourceAndAMissingFolder) {
  const std::string source = file("report.pdf");
  rule_.actions = {{Action::Trash{}}};
  auto before = files::fingerprint(source).value();
  // Longer content changes the file after its fingerprint was taken, so planning refuses rather
  // than plan from stale data.
  support::write_file(source, "longer content");
  auto changed = files::plan_file(config_, rule_, source, before);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().chain(), "File changed while planning; preview again.");

  rule_.folder_id = "F1";  // identifiers compare as exact text
  auto gone = plan(source);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().chain(), "Watched folder no longer exists.");
}

TEST_F(Planning, ANumberedNameOverTheLengthLimitBlocksAtOnce) {
  // The 236-letter stem plus ".pdf" is a 240-character name that is taken in A; the first numbered
  // candidate adds " (1)" for 244 characters, which fails the name check, and the plan is blocked
  // with that name rather than trying higher numbers.
  const std::string stem(236, 's');
  const std::string source = file(stem + ".pdf");
  support::write_file(a() + "/" + stem + ".pdf", "taken");
  rule_.actions = {{Action::Move{a()}}};
  rule_.collision = model::CollisionPolicy::KeepBoth;
  auto planned = plan(source);
  ASSERT_TRUE(planned) << planned.error().chain();
  EXPECT_EQ(planned->blocked, "The rename result is not a portable, visible filename: " + stem + " (1).pdf");
}

// The number goes before the last extension only, and a name without a dot gets it at the end. A
// trailing dot keeps the number before that dot, and .env is numbered at its end, so both results
// fail the filename check. Files pile up in one folder across rows.
TEST(ResolveTarget, NumberedNames) {
  support::TempDir dir;
  const struct {
    const char* taken;
    std::string expected;  // a path, or the error chain
  } cases[] = {
      {"archive.tar.gz", dir / "archive.tar (1).gz"},
      {"notes", dir / "notes (1)"},
      {"report.", "The rename result is not a portable, visible filename: report (1)."},
      {".env", "The rename result is not a portable, visible filename: .env (1)"},
  };
  for (const auto& c : cases) {
    support::write_file(dir / c.taken, "x");
    // The current path "elsewhere" does not exist, so no candidate counts as the file itself.
    auto resolved = files::resolve_target(dir / c.taken, dir / "elsewhere", true, {});
    EXPECT_EQ(resolved ? *resolved : resolved.error().chain(), c.expected) << c.taken;
  }
}

TEST(ResolveTarget, ReservedNamesCountAsTakenAndNumbersRunOut) {
  support::TempDir dir;
  const std::string candidate = dir / "n.txt";
  files::ReservedSet reserved{model::path_key(candidate)};
  // A reserved key counts as taken though nothing is on disk: with numbering the next free name is
  // n (1).txt; without it, the same overwrite message as for an existing file comes back as an
  // error.
  EXPECT_EQ(files::resolve_target(candidate, dir / "x", true, reserved).value(), dir / "n (1).txt");
  auto skipped = files::resolve_target(candidate, dir / "x", false, reserved);
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().chain(), "Destination already exists; nothing will be overwritten: " + candidate);

  // With n (1) to n (9999) all reserved, numbering gives up with its own error.
  for (int n = 1; n <= 9999; ++n) reserved.insert(model::path_key(dir / ("n (" + std::to_string(n) + ").txt")));
  auto exhausted = files::resolve_target(candidate, dir / "x", true, reserved);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().chain(), "Too many filename collisions; choose another destination.");
}

TEST(ResolveTarget, TheFileItselfIsNoCollision) {
  support::TempDir dir;
  const std::string current = dir / "report.pdf";
  support::write_file(current, "x");
  // A candidate that is the current path is no collision, even with numbering off.
  EXPECT_EQ(files::resolve_target(current, current, false, {}).value(), current);

  // Another name for the same file that differs only in letter case, as a case-insensitive volume shows it.
  ASSERT_EQ(::link(current.c_str(), (dir / "Report.pdf").c_str()), 0);
  // The hard link shares the file's inode, so the differently cased name is returned as it is
  // rather than counted as taken.
  EXPECT_EQ(files::resolve_target(dir / "Report.pdf", current, false, {}).value(), dir / "Report.pdf");

  // A name reserved only by the file's own planned place (it is not on disk yet) is free; reserved by
  // another plan while the file is on disk, it is a collision.
  const files::ReservedSet own{model::path_key(dir / "moved.pdf")};
  EXPECT_EQ(files::resolve_target(dir / "MOVED.pdf", dir / "moved.pdf", false, own).value(), dir / "MOVED.pdf");
  const files::ReservedSet others{model::path_key(current)};
  // Here report.pdf is on disk and its key is reserved by another plan, so the upper-case
  // candidate is refused; reservation keys are thus matched across names that differ only in
  // letter case.
  EXPECT_FALSE(files::resolve_target(dir / "REPORT.PDF", current, false, others));

  // REPORT.pdf is a separate file with its own content, so it is a real collision and, without
  // numbering, an error naming it.
  support::write_file(dir / "REPORT.pdf", "another file");
  auto other = files::resolve_target(dir / "REPORT.pdf", current, false, {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().chain(), "Destination already exists; nothing will be overwritten: " + (dir / "REPORT.pdf"));
}

TEST(PlannedSteps, JsonFormRoundTrips) {
  const std::vector<files::PlannedStep> steps = {step(model::ActionKind::Rename, "/w/a \"q\".txt", "/w/b.txt", true),
                                                 step(model::ActionKind::Copy, "/w/b.txt", "/c/b.txt"),
                                                 step(model::ActionKind::Move, "/w/b.txt", "/m/b.txt"),
                                                 step(model::ActionKind::Trash, "/m/b.txt", std::nullopt)};
  std::string json;
  // Writing emits kind, source, destination and noOp in that order, escapes quotes in paths and
  // writes null for a trash step's destination; reading the output gives equal steps back.
  files::write_planned_steps(steps, json);
  EXPECT_EQ(json, R"([{"kind":"rename","source":"/w/a \"q\".txt","destination":"/w/b.txt","noOp":true},)"
                  R"({"kind":"copy","source":"/w/b.txt","destination":"/c/b.txt","noOp":false},)"
                  R"({"kind":"move","source":"/w/b.txt","destination":"/m/b.txt","noOp":false},)"
                  R"({"kind":"trash","source":"/m/b.txt","destination":null,"noOp":false}])");
  EXPECT_EQ(files::read_planned_steps(files::json::parse(json).value()).value(), steps);

  std::string empty;
  files::write_planned_steps({}, empty);
  EXPECT_EQ(empty, "[]");

  // Reading also accepts members in any order, ignores unknown ones such as extra, takes an absent
  // destination as none, and accepts a four-element array of kind, source, destination and noOp.
  auto forms =
      files::json::parse(R"([{"noOp":false,"source":"/s","kind":"trash","extra":[1]},["move","/s","/d",false]])");
  EXPECT_EQ(
      files::read_planned_steps(forms.value()).value(),
      (std::vector{step(model::ActionKind::Trash, "/s", std::nullopt), step(model::ActionKind::Move, "/s", "/d")}));

  // Each bad input yields its own message: a missing kind or noOp, a wrong type, an array of the
  // wrong length or a bare string. Kinds match exact lower-case words, so "Move" is as unknown as
  // "delete".
  const struct {
    const char* json;
    const char* error;
  } bad[] = {
      {R"({"source":"/s","noOp":false})", "missing field `kind`"},
      {R"({"kind":"move","source":"/s","destination":"/d"})", "missing field `noOp`"},
      {R"({"kind":"move","source":"/s","destination":3,"noOp":false})", "invalid type: integer `3`, expected a string"},
      {R"(["move","/s",false])", "invalid length 3, expected struct PlannedStep with 4 elements"},
      {R"("move")", R"(invalid type: string "move", expected struct PlannedStep)"},
      // A kind this build does not know is refused on reading, never carried out as another.
      {R"({"kind":"delete","source":"/s","destination":null,"noOp":false})", "Unknown file action."},
      {R"(["Move","/s","/d",false])", "Unknown file action."},
  };
  for (const auto& c : bad) {
    auto read = files::read_planned_step(files::json::parse(c.json).value());
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().chain(), c.error) << c.json;
  }
}

TEST(Plan, WritesItsPreviewMembers) {
  // write_members writes members without enclosing braces, so the caller supplies them; the fifth
  // member, empty here, is not written, and blocked is null until it holds a reason.
  files::Plan plan{"/w/a.pdf", 7, {step(model::ActionKind::Trash, "/w/a.pdf", std::nullopt)}, std::nullopt, {}};
  std::string out;
  plan.write_members(out);
  EXPECT_EQ(out, R"("source":"/w/a.pdf","bytes":7,"steps":[{"kind":"trash","source":"/w/a.pdf","destination":null,)"
                 R"("noOp":false}],"blocked":null)");
  plan.blocked = "Taken";
  plan.steps.clear();
  out.clear();
  plan.write_members(out);
  EXPECT_EQ(out, R"("source":"/w/a.pdf","bytes":7,"steps":[],"blocked":"Taken")");
}

// Another process keeps exchanging the destination with a symbolic link to another folder: a plan
// names the folder the rule names, or planning refuses; it never plans the link's target.
TEST_F(Planning, ADestinationSwappedForALinkIsPlannedAsNamedOrRefused) {
  std::filesystem::create_directory(dir_ / "elsewhere");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "swap");
  const std::string source = file("report.pdf");
  rule_.actions = {{Action::Move{a()}}};
  // The forked child exchanges A and the link to elsewhere atomically in an endless loop, so at
  // any moment the path A is either the real folder or a link; it ends only when killed.
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    const std::string link = dir_ / "swap";
    for (;;) ::renameat2(AT_FDCWD, a().c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  }
  int planned = 0;
  // Each of 2000 plans must refuse with one of the two link messages or name A/report.pdf exactly;
  // a positive count shows that some attempts saw the real folder.
  for (int i = 0; i < 2000; ++i) {
    auto result = plan(source);
    if (!result) {
      const std::string text = result.error().chain();
      EXPECT_TRUE(text == "The destination directory changed to a symbolic link." ||
                  text == "Not a regular directory (links are not allowed): " + a())
          << text;
      continue;
    }
    ++planned;
    EXPECT_EQ(result->steps, std::vector{step(model::ActionKind::Move, source, a() + "/report.pdf")});
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_GT(planned, 0);
}

// A destination on a volume of the file-system table that is not mounted: its bare mount point
// is a folder of the disk below, where filed files would vanish from sight once the volume is
// mounted again. Neither planning nor acting puts anything there.
TEST_F(Planning, NothingIsFiledIntoTheMountPointOfAVolumeThatIsNotMounted) {
  const std::string point = dir_ / "backup";
  std::filesystem::create_directory(point);
  // The private table lists a tmpfs at the backup folder with noauto, and the variable points
  // planning at it; the Restore guard unsets it on every exit, a skip included.
  support::write_file(dir_ / "fstab", "# a table of its own\ntmpfs " + point + " tmpfs noauto,size=1m 0 0\n");
  ::setenv("QUORREL_FSTAB", (dir_ / "fstab").c_str(), 1);
  struct Restore {
    ~Restore() { ::unsetenv("QUORREL_FSTAB"); }
  } restore;
  if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs (needs the privilege to mount): " << std::strerror(errno);
  // The Unmount guard detaches the volume at scope exit if the test stops before its own unmount.
  struct Unmount {
    std::string point;
    ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
  } unmount{point};
  const std::string source = file("report.pdf");
  const std::atomic<bool> cancel{false};
  rule_.actions = {{Action::Copy{point}}};
  // While the volume is mounted, planning and copying into it succeed, and the copy lands on the
  // tmpfs.
  ASSERT_TRUE(plan(source)) << plan(source).error().chain();
  ASSERT_EQ(
      support::chain(files::copy_noclobber(source, point + "/report.pdf", files::fingerprint(source).value(), cancel)),
      "success");
  // Detaching it exposes the bare folder below, where that copy is not visible; sub is made in the
  // bare folder.
  ASSERT_EQ(::umount2(point.c_str(), MNT_DETACH), 0);
  std::filesystem::create_directory(point + "/sub");

  // The message names the folder alone at the mount point, and names the volume as well for a
  // folder below it.
  const std::string unmounted = "Folder is unavailable: " + point + " (its volume is not mounted)";
  const std::string inside = "Folder is unavailable: " + point + "/sub (its volume " + point + " is not mounted)";
  const auto print = files::fingerprint(source).value();
  auto planned = plan(source);
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error().chain(), unmounted);
  rule_.actions = {{Action::Move{point + "/sub"}}};
  planned = plan(source);
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error().chain(), inside);
  // A planned or journalled action that reaches the bare mount point is refused as well.
  EXPECT_EQ(support::chain(files::copy_noclobber(source, point + "/report.pdf", print, cancel)), unmounted);
  bool published = false;
  EXPECT_EQ(support::chain(files::move_noclobber(source, point + "/sub/report.pdf", print, cancel, published)), inside);
  // Nothing was published, the source stays, and the bare folder holds only the empty sub, so
  // neither call wrote there.
  EXPECT_FALSE(published);
  EXPECT_TRUE(std::filesystem::exists(source));
  EXPECT_EQ(support::listing(point), std::vector<std::string>{"sub"});
  EXPECT_TRUE(std::filesystem::is_empty(point + "/sub"));
  // The table is read again once it changed: without its entry the folder is an ordinary one.
  support::write_file(dir_ / "fstab", "# a table of its own\n");
  planned = plan(source);
  EXPECT_TRUE(planned) << planned.error().chain();
}

}  // namespace

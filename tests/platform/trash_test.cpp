/*
 * Tests moving files into the desktop Trash. trash moves a file into the home Trash, or into its
 * own volume's Trash, and writes a files entry plus a matching info entry that records the
 * original path and the deletion date. trash_name picks the names: later attempts add a number
 * before the extension, and long names are shortened so the info entry still fits. A name is taken
 * only when it is free in both files and info, so other programs' entries are never replaced.
 * volume_trash_directory picks a shared sticky .Trash/uid or a per-user .Trash-uid, and refuses
 * links or non-directories in their place.
 */
#include "platform/trash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/data_home.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using support::read_file;
using support::write_file;

// The effective user id, which the volume Trash names contain.
const std::string kUid = std::to_string(::geteuid());

std::string home_trash() { return support::data_home() + "/Trash"; }

// The info entry: its header, Path, then a local DeletionDate to the second (YYYY-MM-DDThh:mm:ss).
void expect_info(const std::string& info_path, const std::string& recorded) {
  const std::string info = read_file(info_path);
  const std::string head = "[Trash Info]\nPath=" + recorded + "\nDeletionDate=";
  ASSERT_TRUE(info.starts_with(head)) << info;
  const std::string date = info.substr(head.size());
  // Each d stands for a digit; every other character, the final newline included, must match
  // exactly.
  const std::string shape = "dddd-dd-ddTdd:dd:dd\n";
  ASSERT_EQ(date.size(), shape.size()) << info;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[i]))) << info;
    } else {
      EXPECT_EQ(date[i], shape[i]) << info;
    }
  }
}

// The Trash is shared by every test of the process, so each test's names are its own.
std::string unique(const support::TempDir& dir, const std::string& name) {
  // The prefix is the temporary folder's own name, so names from different tests never meet in the
  // shared Trash.
  return fs::path(dir.path()).filename().string() + "-" + name;
}

TEST(Trash, MovesTheFileIntoTheHomeTrashWithItsEscapedOrigin) {
  support::TempDir dir;
  // The name holds a space, a percent sign and non-ASCII bytes, all of which the info entry's Path
  // must percent-encode.
  const std::string name = unique(dir, "a b%\xC3\xA9.txt");
  write_file(dir / name, "keep me");

  auto trashed = platform::trash(dir / name);
  ASSERT_TRUE(trashed) << trashed.error().chain();
  EXPECT_FALSE(fs::exists(dir / name));
  EXPECT_EQ(read_file(home_trash() + "/files/" + name), "keep me");
  // In the expected Path, the space is %20, the % is %25 and each non-ASCII byte is %XX, while the
  // slashes stay as they are.
  expect_info(home_trash() + "/info/" + name + ".trashinfo",
              dir.path() + "/" + fs::path(dir.path()).filename().string() + "-a%20b%25%C3%A9.txt");
}

// Entries of another program (a file without its info entry, a file with one, an info entry
// alone) keep their names and contents; the new file takes the next free name.
TEST(Trash, NeverReplacesOrphanedOrPairedEntries) {
  support::TempDir dir;
  const std::string files = home_trash() + "/files/";
  const std::string info = home_trash() + "/info/";
  fs::create_directories(files);
  fs::create_directories(info);
  const std::string orphan = unique(dir, "orphan"), paired = unique(dir, "paired"), lonely = unique(dir, "lonely");
  write_file(files + orphan + ".junk", "old orphan");
  write_file(files + paired + ".junk", "old paired");
  write_file(info + paired + ".junk.trashinfo", "[Trash Info]\nPath=/elsewhere\n");
  write_file(info + lonely + ".junk.trashinfo", "[Trash Info]\nPath=/gone\n");

  // Each stem collides in files only, in both, or in info only. In every case the first name is
  // passed over and stem.2.junk is taken.
  for (const std::string& stem : {orphan, paired, lonely}) {
    SCOPED_TRACE(stem);
    write_file(dir / (stem + ".junk"), "new " + stem);
    auto trashed = platform::trash(dir / (stem + ".junk"));
    ASSERT_TRUE(trashed) << trashed.error().chain();
    EXPECT_EQ(read_file(files + stem + ".2.junk"), "new " + stem);
    expect_info(info + stem + ".2.junk.trashinfo", dir / (stem + ".junk"));
  }
  EXPECT_EQ(read_file(files + orphan + ".junk"), "old orphan");
  EXPECT_FALSE(fs::exists(info + orphan + ".junk.trashinfo"));  // the reservation was given back
  EXPECT_EQ(read_file(files + paired + ".junk"), "old paired");
  EXPECT_EQ(read_file(info + paired + ".junk.trashinfo"), "[Trash Info]\nPath=/elsewhere\n");
  // The lonely info entry keeps its name to itself: nothing is written under the matching files
  // name.
  EXPECT_FALSE(fs::exists(files + lonely + ".junk"));
  EXPECT_EQ(read_file(info + lonely + ".junk.trashinfo"), "[Trash Info]\nPath=/gone\n");
}

TEST(Trash, RacingTrashingsOfOneNameTakeDifferentNames) {
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<support::TempDir>> dirs;
  for (int i = 0; i < kThreads; ++i) dirs.push_back(std::make_unique<support::TempDir>());
  const std::string stem = unique(*dirs[0], "race");
  for (int i = 0; i < kThreads; ++i) write_file(*dirs[i] / (stem + ".txt"), "from " + std::to_string(i));

  // The barrier releases all the threads together, so their trash calls race for the same name.
  std::barrier start(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto trashed = platform::trash(*dirs[i] / (stem + ".txt"));
      if (!trashed) errors[i] = trashed.error().chain();
    });
  }
  for (auto& t : threads) t.join();

  std::vector<bool> seen(kThreads, false);
  // Attempts 1 through 8 must each hold a different thread's file. That shows no two threads took
  // the same name and none was lost.
  for (int n = 1; n <= kThreads; ++n) {
    const std::string name = platform::trash_name(stem + ".txt", n);
    SCOPED_TRACE(name);
    EXPECT_EQ(errors[n - 1], "");
    const std::string content = read_file(home_trash() + "/files/" + name);
    ASSERT_TRUE(content.starts_with("from ")) << content;
    // The content tells which thread's file this is, so its info entry can be checked against that
    // thread's folder.
    const int from = std::stoi(content.substr(5));
    ASSERT_TRUE(from >= 0 && from < kThreads);
    EXPECT_FALSE(seen[from]);
    seen[from] = true;
    expect_info(home_trash() + "/info/" + name + ".trashinfo", *dirs[from] / (stem + ".txt"));
  }
}

// A file on another volume goes to that volume's own Trash, recorded relative to the volume's top
// directory, and takes the next name there too; it never reaches the home Trash.
TEST(Trash, AFileOnAnotherVolumeStaysOnItsVolume) {
  auto volume = support::other_volume();
  if (!volume) GTEST_SKIP() << "no second volume: /dev/shm is missing or on the temporary directory's device";
  const fs::path top = *volume;  // /dev/shm is a mount of its own
  // This is remembered so that the volume Trash is removed afterwards only if this test created
  // it.
  const bool had_trash = fs::exists(top / (".Trash-" + kUid)) || fs::exists(top / ".Trash");
  support::TempDir dir(top);
  auto trash_dir = platform::volume_trash_directory(top);
  ASSERT_TRUE(trash_dir) << trash_dir.error().chain();
  const std::string name = unique(dir, "shm.txt");
  const std::string next = platform::trash_name(name, 2);
  // An orphan under the first name on the volume forces the second name there. That shows the
  // volume Trash's own entries are checked, not the home Trash's.
  write_file(*trash_dir + "/files/" + name, "orphan there");
  write_file(dir / name, "elsewhere");

  auto trashed = platform::trash(dir / name);
  ASSERT_TRUE(trashed) << trashed.error().chain();
  EXPECT_FALSE(fs::exists(dir / name));
  EXPECT_FALSE(fs::exists(home_trash() + "/files/" + next));
  EXPECT_EQ(read_file(*trash_dir + "/files/" + name), "orphan there");
  EXPECT_EQ(read_file(*trash_dir + "/files/" + next), "elsewhere");
  // On a volume, Path is relative to the top directory: the test folder's name, then the file
  // name, with no leading slash.
  expect_info(*trash_dir + "/info/" + next + ".trashinfo", fs::path(dir.path()).filename().string() + "/" + name);

  std::error_code ec;
  // Cleanup passes an error_code, so a failed removal does not throw.
  for (const std::string& n : {name, next}) fs::remove(*trash_dir + "/files/" + n, ec);
  fs::remove(*trash_dir + "/info/" + next + ".trashinfo", ec);
  if (!had_trash) fs::remove_all(*trash_dir, ec);
}

TEST(Trash, AVolumeTrashIsASharedStickyTrashOrTheUsersOwn) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& top);
    const char* expected;  // below the top directory; $uid stands for the user's number
  };
  // With no .Trash, the per-user .Trash-uid is used. A .Trash with mode 01777 gives .Trash/uid
  // inside it. Without the sticky bit, or when .Trash is a link, the shared one is passed over for
  // .Trash-uid.
  const Case cases[] = {
      {"nothing there", [](const std::string&) {}, ".Trash-$uid"},
      {"sticky shared Trash",
       [](const std::string& top) {
         fs::create_directory(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 01777);
       },
       ".Trash/$uid"},
      {"shared Trash without the sticky bit",
       [](const std::string& top) {
         fs::create_directory(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 0777);
       },
       ".Trash-$uid"},
      {"shared Trash that is a link",
       [](const std::string& top) {
         fs::create_directory(top + "/real");
         ::chmod((top + "/real").c_str(), 01777);
         fs::create_directory_symlink(top + "/real", top + "/.Trash");
       },
       ".Trash-$uid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir top;
    c.prepare(top.path());
    auto dir = platform::volume_trash_directory(top.path());
    ASSERT_TRUE(dir) << dir.error().chain();
    std::string expected = c.expected;
    // Only the first $uid is replaced, which is enough because each pattern has one.
    expected.replace(expected.find("$uid"), 4, kUid);
    EXPECT_EQ(*dir, top / expected);
    struct stat st {};
    // lstat is used rather than stat, so a link at the result could not pass as a directory.
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The directory is private to the user, mode 0700, and has both files and info inside it
    // ready.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_directory(*dir + "/files") && fs::is_directory(*dir + "/info"));
  }
  support::TempDir top;
  // A file in .Trash-uid's place is reported as an error.
  write_file(top / (".Trash-" + kUid), "not a directory");
  auto refused = platform::volume_trash_directory(top.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(),
            "Cannot use the Trash directory " + (top / (".Trash-" + kUid)) + ": Not a directory");
  // A link in its place is refused as what it is, even when it points at a directory of this user.
  support::TempDir linked;
  fs::create_directory(linked / "real");
  fs::create_directory_symlink(linked / "real", linked / (".Trash-" + kUid));
  auto link = platform::volume_trash_directory(linked.path());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().chain(),
            "Cannot use the Trash directory " + (linked / (".Trash-" + kUid)) + ": It is a symbolic link");
  // Nothing was created through the link: the directory it points to stays empty.
  EXPECT_TRUE(fs::is_empty(linked / "real"));
}

TEST(Trash, NextNamesKeepTheExtension) {
  const struct {
    const char* name;
    int attempt;
    const char* expected;
  } cases[] = {
      {"a.junk", 1, "a.junk"}, {"a.junk", 2, "a.2.junk"},   {"archive.tar.gz", 3, "archive.tar.3.gz"},
      {"notes", 2, "notes.2"}, {".bashrc", 2, ".bashrc.2"}, {"trailing.", 2, "trailing.2."},
  };
  // Attempt 1 keeps the name. Later attempts insert .N before the last extension, so
  // archive.tar.gz at attempt 3 becomes archive.tar.3.gz. .bashrc, whose only dot leads, gets .2
  // appended. "trailing." keeps its empty extension after .2.
  for (const auto& c : cases) EXPECT_EQ(platform::trash_name(c.name, c.attempt), c.expected) << c.name;
}

// An info entry is the name and ".trashinfo", so names longer than 245 bytes are shortened before
// their extension, never inside a character.
TEST(Trash, LongNamesAreShortenedToLeaveRoomForTheInfoEntry) {
  const std::string euro = "\xe2\x82\xac";  // three bytes
  std::string euros;
  for (int i = 0; i < 83; ++i) euros += euro;  // 249 bytes
  // A 242-character stem plus .pdf is 246 bytes, one over 245, so the stem drops to 241. With
  // .3.pdf the stem gets 245 - 6 = 239. 255 n with .12 keeps 242. An extension too long to keep is
  // cut plainly at 245. 249 euro bytes plus .txt cut to 240, a multiple of three, not 241.
  const struct {
    std::string name;
    int attempt;
    std::string expected;
  } cases[] = {
      {std::string(241, 'a') + ".pdf", 1, std::string(241, 'a') + ".pdf"},
      {std::string(242, 'a') + ".pdf", 1, std::string(241, 'a') + ".pdf"},
      {std::string(251, 'a') + ".pdf", 3, std::string(239, 'a') + ".3.pdf"},
      {std::string(255, 'n'), 1, std::string(245, 'n')},
      {std::string(255, 'n'), 12, std::string(242, 'n') + ".12"},
      {"a." + std::string(253, 'x'), 1, ("a." + std::string(253, 'x')).substr(0, 245)},
      {euros + ".txt", 1, euros.substr(0, 240) + ".txt"},
  };
  for (const auto& c : cases) {
    const std::string named = platform::trash_name(c.name, c.attempt);
    EXPECT_EQ(named, c.expected) << c.name.size() << " bytes, attempt " << c.attempt;
    // Every result leaves the info entry's name within 255 bytes.
    EXPECT_LE(named.size() + std::string(".trashinfo").size(), 255u);
  }
}

TEST(Trash, AFileWithTheLongestNameGoesToTheTrash) {
  support::TempDir first;
  support::TempDir second;
  const std::string prefix = unique(first, "");
  // The name is exactly 255 bytes, so every name it takes in the Trash must be shortened.
  const std::string name = prefix + std::string(255 - prefix.size() - 4, 'n') + ".pdf";
  ASSERT_EQ(name.size(), 255u);
  for (const support::TempDir* dir : {&first, &second}) write_file(*dir / name, "from " + dir->path());

  for (const support::TempDir* dir : {&first, &second}) {
    auto trashed = platform::trash(*dir / name);
    ASSERT_TRUE(trashed) << trashed.error().chain();
    EXPECT_FALSE(fs::exists(*dir / name));
  }
  // Two entries of one shortened name, each recording its whole original path.
  for (int attempt : {1, 2}) {
    // Both entries come from the same shortened base; the second has .2 before .pdf.
    const std::string entry = platform::trash_name(name, attempt);
    const support::TempDir& origin = attempt == 1 ? first : second;
    EXPECT_EQ(read_file(home_trash() + "/files/" + entry), "from " + origin.path());
    expect_info(home_trash() + "/info/" + entry + ".trashinfo", origin / name);
  }
}

TEST(Trash, MissingFileFailsWithTheSystemText) {
  support::TempDir dir;
  auto result = platform::trash(dir / "absent.txt");
  ASSERT_FALSE(result);
  // The error chain is exactly the system's text for the missing file.
  EXPECT_EQ(result.error().chain(), "No such file or directory");
}

}  // namespace

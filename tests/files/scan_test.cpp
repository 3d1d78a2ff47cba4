/*
 * Tests files::scan, which lists the eligible regular files of a watched folder, and the helpers
 * that must agree with it: scan_entry, path_less, fingerprint and companion_of. Each test builds a
 * tree in a support::TempDir, scans a model::Folder pointing at it, and compares the listed paths
 * relative to that root. The cases fix which entries are passed over (hidden or unfinished names,
 * links, special files), the component-wise byte order of results, the 10,000-file and 64-level
 * limits, failure of the whole scan on a bad name or unreadable folder, and the companion recorded
 * for a listed file.
 */
#include "files/scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include "support/temp_dir.hpp"

namespace {

// Only the path and recursion flag vary; the other folder fields are fixed values.
model::Folder folder_at(const std::string& path, bool recursive) { return {"id", "Inbox", path, recursive}; }

// Drops the root and the slash after it, so root "/t" and "/t/keep/inner.txt" give
// "keep/inner.txt"; each path must start with the root plus a slash.
std::vector<std::string> relative_paths(const std::vector<files::ScannedFile>& found, const std::string& root) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.path.substr(root.size() + 1));
  return out;
}

// Names ending in an unfinished-download or temporary suffix are skipped in any letter case, but
// only as the last suffix: "e.part.txt" and "notes.tmpl" stay. A #-wrapped name is skipped while
// "#", "##", "#f.txt" and "g.txt#" stay. The directories "archive.download" and ".git" are not
// entered, so only "keep/inner.txt" appears from below.
TEST(Scan, PassesOverHiddenAndUnfinishedNamesAndDoesNotEnterThem) {
  support::TempDir dir;
  for (const char* name : {"Invoice.PDF.PART", "movie.crdownload", ".DS_Store", "notes.tmpl", "a.partial", "b.TeMp",
                           "c.download", "d.tmp", "e.part.txt", "#notes.txt#", "#", "##", "#f.txt", "g.txt#"}) {
    support::write_file(dir / name, "x");
  }
  for (const char* sub : {"archive.download", ".git", "keep"}) {
    std::filesystem::create_directory(dir / sub);
    support::write_file(dir / (std::string(sub) + "/inner.txt"), "x");
  }

  auto found = files::scan(folder_at(dir.path(), true));
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(relative_paths(*found, dir.path()),
            (std::vector<std::string>{"#", "##", "#f.txt", "e.part.txt", "g.txt#", "keep/inner.txt", "notes.tmpl"}));
  // The files are unchanged between the two calls, so the scan's recorded fingerprint must equal a
  // fresh one.
  for (const auto& f : *found) EXPECT_EQ(f.fingerprint, files::fingerprint(f.path).value()) << f.path;
}

TEST(Scan, NonRecursiveFolderListsOnlyItsDirectEntries) {
  support::TempDir dir;
  support::write_file(dir / "top.txt", "x");
  std::filesystem::create_directories(dir / "sub/deeper");
  support::write_file(dir / "sub/below.txt", "x");
  auto found = files::scan(folder_at(dir.path(), false));
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(relative_paths(*found, dir.path()), std::vector<std::string>{"top.txt"});
}

// The hidden-name rule applies to entries below the watched folder, not to the folder itself.
TEST(Scan, HiddenWatchedFolderItselfIsScanned) {
  support::TempDir dir;
  std::filesystem::create_directory(dir / ".hidden");
  support::write_file(dir / ".hidden/file.txt", "x");
  auto found = files::scan(folder_at(dir / ".hidden", false));
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(found->size(), 1u);
}

// File links, a dangling link, a directory link and a FIFO are all omitted without an error.
// Because "dlink" is not followed, "d/in.txt" appears once.
TEST(Scan, SkipsLinksAndSpecialFilesSilently) {
  support::TempDir dir;
  support::write_file(dir / "real.txt", "x");
  std::filesystem::create_directory(dir / "d");
  support::write_file(dir / "d/in.txt", "x");
  std::filesystem::create_symlink(dir / "real.txt", dir / "link.txt");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.txt");
  std::filesystem::create_directory_symlink(dir / "d", dir / "dlink");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto found = files::scan(folder_at(dir.path(), true));
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(relative_paths(*found, dir.path()), (std::vector<std::string>{"d/in.txt", "real.txt"}));
}

// Ordering compares path components, not whole strings: "B" sorts before "a" as bytes, and the
// directory "a" precedes "a.txt". As one string "a.txt" would come first, since '.' is a smaller
// byte than '/'.
TEST(Scan, SortsComponentWise) {
  support::TempDir dir;
  std::filesystem::create_directory(dir / "a");
  support::write_file(dir / "a/z.txt", "x");
  support::write_file(dir / "a.txt", "x");
  support::write_file(dir / "B.txt", "x");
  auto found = files::scan(folder_at(dir.path(), true));
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(relative_paths(*found, dir.path()), (std::vector<std::string>{"B.txt", "a/z.txt", "a.txt"}));
}

// A shorter path that is a component prefix sorts first, and equal paths are not less. Bytes from
// 0x80 sort after 'z'. A doubled slash does not make "/r//a" sort before "/r/a", as it would if an
// empty component were compared.
TEST(PathLess, ComparesComponentsAsBytes) {
  const struct {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"/r/a/z.txt", "/r/a.txt", true}, {"/r/a.txt", "/r/a/z.txt", false}, {"/r/a", "/r/a/b", true},
      {"/r/a/b", "/r/a", false},        {"/r/a", "/r/a", false},           {"/r/Z", "/r/a", true},
      {"/r/\xc3\xa9", "/r/z", false},   {"/r//a", "/r/a", false},          {"/r/a/./b", "/r/a/c", true},
  };
  for (const auto& c : cases) EXPECT_EQ(files::path_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// 10,000 is an inclusive limit, and the 50 hidden files do not count toward it. One more eligible
// file fails the whole scan rather than truncating the list.
TEST(Scan, CountsAtMostTenThousandEligibleFiles) {
  support::TempDir dir;
  for (int i = 0; i < 10'000; ++i) support::write_file(dir / ("f" + std::to_string(i)), "");
  for (int i = 0; i < 50; ++i) support::write_file(dir / (".h" + std::to_string(i)), "");
  auto found = files::scan(folder_at(dir.path(), false));
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(found->size(), 10'000u);

  support::write_file(dir / "one-more", "");
  auto over = files::scan(folder_at(dir.path(), false));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().chain(), "Folder exceeds 10000 eligible files. Choose a narrower watched folder.");
}

// The loop appends 63 "/d" components, so deep.txt sits at depth 64, counting the root's direct
// entries as depth 1. A directory at depth 64 fails the scan even when empty.
TEST(Scan, DescendsSixtyFourLevelsAndNoFurther) {
  support::TempDir dir;
  std::string path = dir.path();
  for (int depth = 1; depth < 64; ++depth) path += "/d";
  std::filesystem::create_directories(path);
  support::write_file(path + "/deep.txt", "x");  // at depth 64
  auto found = files::scan(folder_at(dir.path(), true));
  ASSERT_TRUE(found) << found.error().chain();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().path, path + "/deep.txt");

  std::filesystem::create_directory(path + "/d");  // a directory at depth 64
  auto nested = files::scan(folder_at(dir.path(), true));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().chain(), "Folder nesting exceeds the 64-level safety limit.");
  // A hidden directory at that depth is passed over before the limit applies.
  std::filesystem::rename(path + "/d", path + "/.d");
  EXPECT_TRUE(files::scan(folder_at(dir.path(), true)));
}

// One invalid-UTF-8 name fails the scan even though "ok.txt" is eligible. A missing root reports
// its path and the system's error text.
TEST(Scan, FailsAsAWhole) {
  support::TempDir dir;
  support::write_file(dir / "ok.txt", "x");
  support::write_file(dir / "bad-\xff.txt", "x");
  auto bad_name = files::scan(folder_at(dir.path(), false));
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().chain(), "A filename is not valid Unicode; rename it before watching this folder.");

  auto missing = files::scan(folder_at(dir / "gone", false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "Folder is unavailable: " + (dir / "gone") + ": No such file or directory");
}

TEST(Scan, UnreadableSubfolderFailsTheScan) {
  // Root bypasses permission bits, so the locked folder would stay readable and the test could not
  // fail the scan.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: permission bits do not stop reading";
  support::TempDir dir;
  std::filesystem::create_directory(dir / "locked");
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  auto found = files::scan(folder_at(dir.path(), true));
  ASSERT_FALSE(found);
  // The outermost message names the watched root, not the locked subfolder, and the innermost is
  // the system's error text.
  EXPECT_EQ(found.error().messages().front(), "Cannot enumerate " + dir.path());
  EXPECT_EQ(found.error().messages().back(), "Permission denied");
}

// Other programs' companions, each beside the file it belongs to, and names that only look like
// them. Each row is its own folder; the scan marks the file, and the companion that is itself
// listed is bound to the file in turn.
TEST(Scan, MarksFilesBesideAnotherProgramsCompanion) {
  // Each row is written as empty files into a fresh folder and scanned non-recursively. A hidden
  // or unfinished companion is never listed itself, so only its main file is marked. Listed
  // control files are bound back to the main file; app.db gets -wal, while -shm also points to
  // app.db. A random part of seven characters, another file's stem, an upper-case suffix, or a
  // control file without its main file leaves files unmarked.
  struct Row {
    const char* program;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> marked;  // listed file, the companion beside it
    std::vector<std::string> alone;                           // listed files with no companion
  };
  const std::vector<Row> rows = {
      {"Firefox", {"stem.iso", "stem.AbC12xyz.iso.part"}, {{"stem.iso", "stem.AbC12xyz.iso.part"}}, {}},
      {"Firefox, no extension", {"notes", "notes.q-9_Zk0a.part"}, {{"notes", "notes.q-9_Zk0a.part"}}, {}},
      {"Firefox, two dots", {"a.tar.gz", "a.tar.Xy7LmN2p.gz.part"}, {{"a.tar.gz", "a.tar.Xy7LmN2p.gz.part"}}, {}},
      {"part file", {"film.mkv", "film.mkv.part"}, {{"film.mkv", "film.mkv.part"}}, {}},
      {"Chromium", {"setup.exe", "setup.exe.crdownload"}, {{"setup.exe", "setup.exe.crdownload"}}, {}},
      {"aria2", {"disk.img", "disk.img.aria2"}, {{"disk.img", "disk.img.aria2"}, {"disk.img.aria2", "disk.img"}}, {}},
      {"SQLite log",
       {"app.db", "app.db-wal", "app.db-shm"},
       {{"app.db", "app.db-wal"}, {"app.db-wal", "app.db"}, {"app.db-shm", "app.db"}},
       {}},
      {"SQLite journal",
       {"app.db", "app.db-journal"},
       {{"app.db", "app.db-journal"}, {"app.db-journal", "app.db"}},
       {}},
      {"lftp's pget",
       {"big.iso", "big.iso.lftp-pget-status"},
       {{"big.iso", "big.iso.lftp-pget-status"}, {"big.iso.lftp-pget-status", "big.iso"}},
       {}},
      {"axel", {"big.iso", "big.iso.st"}, {{"big.iso", "big.iso.st"}, {"big.iso.st", "big.iso"}}, {}},
      {"LibreOffice's lock", {"report.odt", ".~lock.report.odt#"}, {{"report.odt", ".~lock.report.odt#"}}, {}},
      {"Emacs's lock", {"notes.txt", ".#notes.txt"}, {{"notes.txt", ".#notes.txt"}}, {}},
      {"Vim's swap file", {"notes.txt", ".notes.txt.swp"}, {{"notes.txt", ".notes.txt.swp"}}, {}},
      {"Vim's later swap files",
       {"a.txt", ".a.txt.swo", "b.txt", ".b.txt.swa", "c.txt", ".c.txt.svz", "d.txt", ".d.txt.saa"},
       {{"a.txt", ".a.txt.swo"}, {"b.txt", ".b.txt.swa"}, {"c.txt", ".c.txt.svz"}, {"d.txt", ".d.txt.saa"}},
       {}},
      {"Kate's swap file", {"notes.txt", ".notes.txt.kate-swp"}, {{"notes.txt", ".notes.txt.kate-swp"}}, {}},
      {"a lock and a swap file: the table's first",
       {"notes.txt", ".notes.txt.swp", ".#notes.txt"},
       {{"notes.txt", ".#notes.txt"}},
       {}},
      {"names that only look like locks and swap files",
       {"a.txt", ".a.txt.swq", "b.txt", ".b.txt.sxa", "c.txt", "c.txt.swp", "d.txt", ".~lock.d.txt", "e.txt", "#e.txt",
        "f", ".#", ".f.SWP"},
       {},
       {"a.txt", "b.txt", "c.txt", "c.txt.swp", "d.txt", "e.txt", "f"}},
      {"seven random characters", {"stem.iso", "stem.AbC12xy.iso.part"}, {}, {"stem.iso"}},
      {"another file's part", {"other.iso", "stem.AbC12xyz.iso.part"}, {}, {"other.iso"}},
      {"another case",
       {"app.db", "app.DB-WAL", "x.iso", "x.iso.ARIA2"},
       {},
       {"app.DB-WAL", "app.db", "x.iso", "x.iso.ARIA2"}},
      {"a control file alone", {"gone.iso.aria2"}, {}, {"gone.iso.aria2"}},
  };
  for (const Row& row : rows) {
    // Labels any failure with the row's name.
    SCOPED_TRACE(row.program);
    support::TempDir dir;
    for (const std::string& name : row.names) support::write_file(dir / name, "");
    auto found = files::scan(folder_at(dir.path(), false));
    ASSERT_TRUE(found) << found.error().chain();
    // Unlisted names read through operator[] get nullopt, so a marked file the scan omitted fails
    // as a mismatch.
    std::map<std::string, std::optional<std::string>> companions;
    for (const auto& f : *found) companions[f.path.substr(dir.path().size() + 1)] = f.companion;
    for (const auto& [name, beside] : row.marked) EXPECT_EQ(companions[name], dir / beside) << name;
    for (const auto& name : row.alone) {
      // contains is checked first because operator[] would insert nullopt and let an unlisted
      // "alone" name pass the next check.
      ASSERT_TRUE(companions.contains(name)) << name;
      EXPECT_EQ(companions[name], std::nullopt) << name;
    }
    // Asked of the directory as it is now, for one file.
    for (const auto& [name, beside] : row.marked) EXPECT_EQ(files::companion_of(dir / name).value(), dir / beside);
    for (const auto& name : row.alone) EXPECT_EQ(files::companion_of(dir / name).value(), std::nullopt);
  }
}

}  // namespace

// Looking at one path says what the scan would: every entry of a tree of each kind, and paths the
// scan never reaches, in both recursion modes.
TEST(ScanEntry, AgreesWithTheScanOnEveryEntry) {
  // The expected kind is derived independently. File means the scan listed the path. Directory
  // means a recursive scan would enter it: a real directory, not a link, not the root, no hidden
  // component, no ".download" ending. Anything else, including missing paths, skipped files,
  // links, the FIFO, the root itself and paths outside it, must be Absent.
  support::TempDir dir;
  const std::string root = dir.path();
  for (const char* name : {"top.txt", ".hidden.txt", "movie.iso.part", "keep/inner.txt", "keep/deeper/low.txt",
                           ".git/config", "archive.download/inner.txt", "real/in.txt"}) {
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    support::write_file(dir / name, "x");
  }
  std::filesystem::create_symlink(dir / "top.txt", dir / "link.txt");
  std::filesystem::create_directory_symlink(dir / "real", dir / "dlink");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // root + "x/top.txt" checks that a sibling whose name merely starts with the root's text is not
  // treated as inside it.
  std::vector<std::string> paths = {root + "/gone.txt", root + "/keep/gone/x.txt", root, dir.path() + "x/top.txt",
                                    "/elsewhere/top.txt"};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) paths.push_back(entry.path());

  for (const bool recursive : {false, true}) {
    const model::Folder folder = folder_at(root, recursive);
    auto scanned = files::scan(folder);
    ASSERT_TRUE(scanned) << scanned.error().chain();
    std::map<std::string, files::Fingerprint> listed;
    for (const auto& file : *scanned) listed.emplace(file.path, file.fingerprint);
    for (const auto& path : paths) {
      auto entry = files::scan_entry(folder, root, path);
      ASSERT_TRUE(entry) << path << ": " << entry.error().chain();
      // symlink_status keeps "dlink" from counting as a directory, matching a scan that does not
      // follow links.
      const bool is_dir = std::filesystem::is_directory(std::filesystem::symlink_status(path));
      // Any "/." matches a hidden component such as ".git" or ".hidden.txt".
      const bool entered = recursive && is_dir && path != root && path.find("/.") == std::string::npos &&
                           !path.ends_with(".download");
      const auto want = listed.contains(path) ? files::ScannedEntry::Kind::File
                        : entered             ? files::ScannedEntry::Kind::Directory
                                              : files::ScannedEntry::Kind::Absent;
      EXPECT_EQ(entry->kind, want) << path << (recursive ? " (recursive)" : "");
      if (listed.contains(path)) {
        EXPECT_EQ(entry->file.fingerprint, listed.at(path)) << path;
      }
    }
  }
  // Deeper than the scan reads, and a name the scan refuses, fail as the scan does.
  std::string deep = root;
  // 64 components put x.txt's parent at depth 64; none of these directories exist, so scan_entry
  // judges depth from the path text alone.
  for (int depth = 0; depth < 64; ++depth) deep += "/d";
  auto too_deep = files::scan_entry(folder_at(root, true), root, deep + "/x.txt");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().chain(), "Folder nesting exceeds the 64-level safety limit.");
  // The bad name is created in the root, where scan_entry must refuse it as the scan does.
  support::write_file(dir / "bad\xff.txt", "x");
  auto bad = files::scan_entry(folder_at(root, false), root, root + "/bad\xff.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(), "A filename is not valid Unicode; rename it before watching this folder.");
}

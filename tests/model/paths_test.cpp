/*
 * Tests the path rules for watched folders and destinations. absolute_path checks folder text in a
 * fixed order (length and NUL bytes, then absoluteness and ".." components, then roots) and
 * returns accepted text unchanged. directory resolves a real directory, refusing links and
 * non-directories, and accepts a missing path when must_exist is false. path_key builds a
 * comparison key from which is_within and is_watched_destination decide containment.
 */
#include "model/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace {

// The whole error chain, or "ok:" and the value.
std::string outcome(const model::Result<std::string>& result) {
  // Merges success and error into one string, so each table row compares a single expected text.
  return result ? "ok:" + *result : result.error().chain();
}

TEST(AbsolutePath, RulesInOrder) {
  // 4,096 bytes in all, the longest accepted; one more 'a' is refused.
  const std::string longest = "/" + std::string(4095, 'a');
  struct Case {
    std::string path;
    std::string expected;
  };
  // Length comes first, so "rel\0" gets the length message rather than the relative one. Single
  // "." components and doubled slashes pass, but a path made only of slashes and "." counts as a
  // root. Names like "..." and "..b" are not "..".
  const Case cases[] = {
      {"", "Folder paths must contain between 1 and 4,096 bytes."},
      {"/" + std::string(4096, 'a'), "Folder paths must contain between 1 and 4,096 bytes."},
      {std::string("/a\0b", 4), "Folder paths must contain between 1 and 4,096 bytes."},
      {std::string("rel\0", 4), "Folder paths must contain between 1 and 4,096 bytes."},
      {longest, "ok:" + longest},
      {"relative/dir", "Choose an absolute folder path without '.' or '..': relative/dir"},
      {"~/Downloads", "Choose an absolute folder path without '.' or '..': ~/Downloads"},
      {"/a/../b", "Choose an absolute folder path without '.' or '..': /a/../b"},
      {"/a/..", "Choose an absolute folder path without '.' or '..': /a/.."},
      {"/..", "Choose an absolute folder path without '.' or '..': /.."},
      {"/", "A filesystem root cannot be a watched folder or destination."},
      {"//", "A filesystem root cannot be a watched folder or destination."},
      {"/.", "A filesystem root cannot be a watched folder or destination."},
      {"/././/", "A filesystem root cannot be a watched folder or destination."},
      {"/a/./b/", "ok:/a/./b/"},
      {"//a//b", "ok://a//b"},
      {"/a/...", "ok:/a/..."},
      {"/a/..b", "ok:/a/..b"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(model::absolute_path(c.path)), c.expected) << c.path;
}

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh tree: real/sub, file.txt, and "link" pointing at the real directory.
    std::filesystem::create_directories(dir / "real/sub");
    support::write_file(dir / "file.txt", "x");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  }
  support::TempDir dir;
};

TEST_F(DirectoryTest, ResolvesOnlyRealDirectories) {
  const std::string real = dir / "real";
  struct Case {
    std::string path;
    bool must_exist;
    std::string expected;
  };
  // Existing paths come back canonical, without "." components, doubled or trailing slashes or
  // linked parents. Missing paths with must_exist false come back as written. Errors quote the
  // path as given, and ".." is refused before the filesystem is consulted.
  const Case cases[] = {
      {dir / "real", true, "ok:" + real},
      {dir / "real/./sub/../", false,
       "Choose an absolute folder path without '.' or '..': " + (dir / "real/./sub/../")},
      {dir / "real//sub/./", true, "ok:" + real + "/sub"},
      // A directory reached through a linked parent comes back with the link resolved.
      {dir / "link/sub", true, "ok:" + real + "/sub"},
      // A link in the last component is refused even though it points at a directory.
      {dir / "link", false, "Not a regular directory (links are not allowed): " + (dir / "link")},
      // Written with a trailing slash (or "/."), the link is still the last component.
      {dir / "link/", false, "Not a regular directory (links are not allowed): " + (dir / "link/")},
      {dir / "link//", true, "Not a regular directory (links are not allowed): " + (dir / "link//")},
      {dir / "link/.", true, "Not a regular directory (links are not allowed): " + (dir / "link/.")},
      {dir / "real/", true, "ok:" + real},
      {dir / "real/./", true, "ok:" + real},
      {dir / "file.txt", false, "Not a regular directory (links are not allowed): " + (dir / "file.txt")},
      {"/dev/null", false, "Not a regular directory (links are not allowed): /dev/null"},
      {dir / "missing", false, "ok:" + (dir / "missing")},
      {dir / "missing/deeper/", false, "ok:" + (dir / "missing/deeper/")},
      {dir / "missing", true, "Folder is unavailable: " + (dir / "missing") + ": No such file or directory"},
      // Below a regular file the system reports ENOTDIR, not a missing path.
      {dir / "file.txt/sub", false, "Folder is unavailable: " + (dir / "file.txt/sub") + ": Not a directory"},
      {"relative", false, "Choose an absolute folder path without '.' or '..': relative"},
      // Ill-formed bytes of the caller's text are quoted as U+FFFD.
      {dir / "missing\xff", true,
       "Folder is unavailable: " + (dir / "missing\xef\xbf\xbd") + ": No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(model::directory(c.path, c.must_exist)), c.expected) << c.path;
}

TEST_F(DirectoryTest, UnreadableParentIsUnavailable) {
  // Root bypasses permission bits, so lstat on the inner folder would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: permission bits do not stop lstat";
  const std::string locked = dir / "locked";
  std::filesystem::create_directories(locked + "/inner");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // Access is restored before checking, so a failing expectation cannot leave the directory
  // unreadable.
  const auto result = model::directory(locked + "/inner", false);
  ::chmod(locked.c_str(), 0700);
  EXPECT_EQ(outcome(result), "Folder is unavailable: " + locked + "/inner: Permission denied");
}

// Keys lower-case with the full mapping, turn backslashes into slashes and drop trailing slashes,
// but keep doubled slashes and "." components, so "/a//b" and "/a/b" differ. The root becomes an
// empty key.
TEST(PathKey, CaseSlashesAndNothingElse) {
  EXPECT_EQ(model::path_key("/Users/Ann/Inbox/"), "/users/ann/inbox");
  EXPECT_EQ(model::path_key("/users/ann/inbox"), "/users/ann/inbox");
  EXPECT_EQ(model::path_key("\\Users\\Ann\\Inbox\\\\"), "/users/ann/inbox");
  EXPECT_NE(model::path_key("/a//b"), model::path_key("/a/b"));
  EXPECT_NE(model::path_key("/a/./b"), model::path_key("/a/b"));
  EXPECT_EQ(model::path_key("/"), "");
  EXPECT_EQ(model::path_key("///"), "");
  EXPECT_EQ(model::path_key("/ a "), "/ a ");
  // Full lower-case mapping: final sigma, and one character becoming two.
  EXPECT_EQ(model::path_key("/\xce\x9f\xce\xa3"), "/\xce\xbf\xcf\x82");
  EXPECT_EQ(model::path_key("/\xc4\xb0"), "/i\xcc\x87");
  // Ill-formed bytes still give a key.
  EXPECT_EQ(model::path_key("/A\xff"), "/a\xef\xbf\xbd");
}

// Containment works on whole components: "/a/bc" is not within "/a/b", a path is within itself,
// and everything is within "/". A flat watched folder counts only as itself as a destination,
// while a recursive one covers everything within it.
TEST(PathKey, WithinAndWatchedDestination) {
  struct Case {
    const char* child;
    const char* parent;
    bool within;
    bool watched_flat;
    bool watched_recursive;
  };
  const Case cases[] = {
      {"/A/B/c.txt", "/a/b", true, false, true},
      {"/a/b", "/a/b/", true, true, true},
      {"/W", "/w", true, true, true},
      {"/a/b", "/a/b/c", false, false, false},
      {"/a/bc", "/a/b", false, false, false},
      {"/w/sub", "/w", true, false, true},
      {"/anything", "/", true, false, true},
      {"/", "/", true, true, true},
      {"\\w\\sub", "/w", true, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model::is_within(c.child, c.parent), c.within) << c.child << " in " << c.parent;
    EXPECT_EQ(model::is_watched_destination(c.child, c.parent, false), c.watched_flat) << c.child << " " << c.parent;
    EXPECT_EQ(model::is_watched_destination(c.child, c.parent, true), c.watched_recursive)
        << c.child << " " << c.parent;
  }
}

}  // namespace

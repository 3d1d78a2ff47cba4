/*
 * Checks that platform::Directory::open refuses a path when any of its components is a symbolic
 * link, with ELOOP, and returns ENOTDIR for a file and EINVAL for a relative path. It also checks
 * that spelling the path with . and a trailing slash opens the same directory.
 */
#include "platform/directory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace {

// Reduces an open result to 0 on success or its errno, so each failure can be compared as one
// number.
int error_of(const std::expected<platform::Directory, int>& opened) { return opened ? 0 : opened.error(); }

TEST(Directory, RefusesALinkInAnyComponent) {
  support::TempDir dir;
  std::filesystem::create_directories(dir / "real/sub");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  support::write_file(dir / "file", "");
  auto real = platform::Directory::open(dir / "real/sub");
  ASSERT_TRUE(real);
  EXPECT_EQ(error_of(platform::Directory::open(dir / "link/sub")), ELOOP);
  EXPECT_EQ(error_of(platform::Directory::open(dir / "link")), ELOOP);
  EXPECT_EQ(error_of(platform::Directory::open(dir / "file")), ENOTDIR);
  EXPECT_EQ(error_of(platform::Directory::open("relative")), EINVAL);
  auto again = platform::Directory::open(dir / "real/./sub/");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->same_as(*real));
}

}  // namespace

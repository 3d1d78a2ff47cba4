/*
 * Tests two building blocks for writing files without overwriting others. rename_noreplace moves a
 * name only onto a free one and returns the errno when it refuses. TempFile holds new content,
 * either as an unnamed file or as a hidden named one, until publish gives it its final name. A
 * TempFile that goes out of scope unpublished leaves nothing behind in its folder. publish keeps
 * the same no-replace rule, so an existing target keeps its content.
 */
#include "platform/rename.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/tempfile.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::read_file;
using support::write_file;

TEST(RenameNoReplace, RenamesOnlyOntoAFreeName) {
  support::TempDir dir;
  write_file(dir / "a", "A");
  write_file(dir / "b", "B");

  auto taken = platform::rename_noreplace(dir / "a", dir / "b");
  ASSERT_FALSE(taken);
  // The refusal reports EEXIST and leaves both files untouched.
  EXPECT_EQ(taken.error(), EEXIST);
  EXPECT_EQ(read_file(dir / "a"), "A");
  EXPECT_EQ(read_file(dir / "b"), "B");

  ASSERT_TRUE(platform::rename_noreplace(dir / "a", dir / "c"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(read_file(dir / "c"), "A");

  using namespace std::string_literals;
  // A path with an embedded NUL would be cut short if it were passed as a C string, so it is
  // refused with EINVAL instead.
  auto nul = platform::rename_noreplace(dir / "c", dir / "d\0e"s);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), EINVAL);
}

TEST(RenameNoReplace, ReportsAnotherVolume) {
  auto other = support::other_volume();
  if (!other) GTEST_SKIP() << "no second volume (/dev/shm on another device than the temporary directory)";
  support::TempDir here;
  support::TempDir there(*other);
  write_file(here / "a", "A");
  auto moved = platform::rename_noreplace(here / "a", there / "a");
  ASSERT_FALSE(moved);
  // A rename cannot cross devices: the error is EXDEV, and the source stays where it was.
  EXPECT_EQ(moved.error(), EXDEV);
  EXPECT_EQ(read_file(here / "a"), "A");
}

using Naming = platform::TempFile::Naming;

TEST(TempFile, AnUnnamedFileIsInvisibleUntilPublished) {
  support::TempDir dir;
  {
    auto temp = platform::TempFile::create(dir.path());
    ASSERT_TRUE(temp);
    // unnamed() tells whether an unnamed file was obtained; this test applies only when one was.
    if (!temp->unnamed()) GTEST_SKIP() << "O_TMPFILE is refused on " << dir.path();
    struct stat st {};
    ASSERT_EQ(::fstat(temp->fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_TRUE(temp->write_all("data", 4));
    // Writing data does not make the file appear in the folder.
    EXPECT_TRUE(support::listing(dir.path()).empty());
  }
  EXPECT_TRUE(support::listing(dir.path()).empty());
}

TEST(TempFile, ANamedFileIsPrivateHiddenAndRemovedUnlessPublished) {
  support::TempDir dir;
  std::string path;
  {
    auto temp = platform::TempFile::create(dir.path(), Naming::Named);
    ASSERT_TRUE(temp);
    EXPECT_FALSE(temp->unnamed());
    path = temp->path();
    const std::string name = std::filesystem::path(path).filename();
    // The name is ten characters: ".tmp" and six letters or digits. The leading dot hides it from
    // ordinary listings.
    ASSERT_EQ(name.size(), 10u);
    EXPECT_EQ(name.substr(0, 4), ".tmp");
    for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_TRUE(temp->write_all("data", 4));
  }
  // Leaving the scope without publishing removes the named file.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(support::listing(dir.path()).size(), 0u);
}

TEST(TempFile, PublishesWithoutReplacing) {
  for (Naming naming : {Naming::Unnamed, Naming::Named}) {
    SCOPED_TRACE(naming == Naming::Unnamed ? "unnamed" : "named");
    support::TempDir dir;
    write_file(dir / "taken", "old");
    {
      auto temp = platform::TempFile::create(dir.path(), naming);
      ASSERT_TRUE(temp);
      ASSERT_TRUE(temp->write_all("new", 3));
      ASSERT_TRUE(temp->sync());
      auto refused = temp->publish(dir / "taken");
      ASSERT_FALSE(refused);
      // A refused publish returns EEXIST, and the temporary is discarded at the end of the scope,
      // so only "taken" remains.
      EXPECT_EQ(refused.error(), EEXIST);
    }
    EXPECT_EQ(read_file(dir / "taken"), "old");
    EXPECT_EQ(support::listing(dir.path()).size(), 1u);

    {
      auto temp = platform::TempFile::create(dir.path(), naming);
      ASSERT_TRUE(temp);
      ASSERT_TRUE(temp->write_all("new", 3));
      // Read-only bits and the modification time are set before publication and survive it.
      ASSERT_TRUE(temp->set_mode(0440));
      ASSERT_TRUE(temp->set_modified(1'000'000'000, 123'456'789));
      ASSERT_TRUE(temp->sync());
      ASSERT_TRUE(temp->publish(dir / "fresh"));
    }
    EXPECT_EQ(read_file(dir / "fresh"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0440u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);
    // A single link shows that the temporary's own name is gone after publishing, so the file is
    // not left under two names.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(support::listing(dir.path()), (std::vector<std::string>{"fresh", "taken"}));
  }
}

TEST(TempFile, FailsInAMissingDirectory) {
  support::TempDir dir;
  for (Naming naming : {Naming::Unnamed, Naming::Named}) {
    auto temp = platform::TempFile::create(dir / "missing", naming);
    ASSERT_FALSE(temp);
    // Both namings report ENOENT for a folder that does not exist.
    EXPECT_EQ(temp.error(), ENOENT);
  }
}

}  // namespace

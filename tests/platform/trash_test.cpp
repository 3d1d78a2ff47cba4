#include "platform/trash.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "support/data_home.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Trash, MovesTheFileIntoTheHomeTrashWithItsOrigin) {
  support::TempDir dir;
  // The name is unique to this test directory, since the Trash is shared by the whole process.
  const std::string name = "doc-" + fs::path(dir.path()).filename().string() + ".txt";
  support::write_file(dir / name, "keep me");

  ASSERT_TRUE(platform::trash(dir / name)) << "trash failed";
  EXPECT_FALSE(fs::exists(dir / name));
  const std::string trash = support::data_home() + "/Trash";
  EXPECT_EQ(support::read_file(trash + "/files/" + name), "keep me");
  const std::string info = support::read_file(trash + "/info/" + name + ".trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
  EXPECT_NE(info.find("Path="), std::string::npos) << info;
}

// A file on another volume goes to that volume's own Trash directory, or, where the system refuses
// one (GLib does on internal mounts such as /dev/shm), stays where it is: it is never copied to the
// home Trash and deleted.
TEST(Trash, FileOnAnotherVolumeIsNeverDeleted) {
  auto volume = support::other_volume();
  if (!volume) GTEST_SKIP() << "no second volume: /dev/shm is missing or on the temporary directory's device";
  const fs::path volume_trash = *volume / (".Trash-" + std::to_string(::getuid()));
  const bool had_trash = fs::exists(volume_trash);
  support::TempDir dir(*volume);
  const std::string name = "shm-" + fs::path(dir.path()).filename().string() + ".txt";
  support::write_file(dir / name, "elsewhere");

  auto result = platform::trash(dir / name);
  EXPECT_FALSE(fs::exists(support::data_home() + "/Trash/files/" + name));
  if (result) {
    EXPECT_FALSE(fs::exists(dir / name));
    EXPECT_EQ(support::read_file(volume_trash / "files" / name), "elsewhere");
  } else {
    std::cout << "the system refused a Trash on " << volume->string() << ": " << result.error().chain() << "\n";
    EXPECT_EQ(support::read_file(dir / name), "elsewhere");
  }
  std::error_code ec;
  fs::remove(volume_trash / "files" / name, ec);
  fs::remove(volume_trash / "info" / (name + ".trashinfo"), ec);
  if (!had_trash) fs::remove_all(volume_trash, ec);
}

TEST(Trash, MissingFileFailsWithTheSystemText) {
  support::TempDir dir;
  auto result = platform::trash(dir / "absent.txt");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().messages().size(), 1u);
  EXPECT_FALSE(result.error().message().empty());
}

}  // namespace

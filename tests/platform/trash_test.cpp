#include "platform/trash.hpp"

#include <gtest/gtest.h>

#include <filesystem>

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

TEST(Trash, MissingFileFailsWithTheSystemText) {
  support::TempDir dir;
  auto result = platform::trash(dir / "absent.txt");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().messages().size(), 1u);
  EXPECT_FALSE(result.error().message().empty());
}

}  // namespace

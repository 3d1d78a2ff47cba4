/*
 * Checks the text-only path helpers: file_name and parent_path over a table of absolute, relative,
 * trailing-slash and dot-ending inputs, then join_path and comparison part by part.
 */
#include "files/path_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PathText, NameAndParent) {
  const struct {
    const char* path;
    std::optional<std::string_view> name;
    std::optional<std::string_view> parent;
  } cases[] = {
      {"/a/b.txt", "b.txt", "/a"},
      {"/a/b/", "b", "/a"},
      {"/a//b", "b", "/a"},
      {"/a/b/.", "b", "/a"},
      {"/a", "a", "/"},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"/a/..", std::nullopt, "/a"},
      {"rel/x", "x", "rel"},
      {"x", "x", ""},
  };
  // Each expectation streams the input so a failing row names itself; "/a/.." shows ".." kept as a
  // nameless last part, and "x" has an empty, not absent, parent.
  for (const auto& c : cases) {
    EXPECT_EQ(files::file_name(c.path), c.name) << c.path;
    EXPECT_EQ(files::parent_path(c.path), c.parent) << c.path;
  }
}

TEST(PathText, JoinAndComponentEquality) {
  EXPECT_EQ(files::join_path("/a", "b"), "/a/b");
  EXPECT_EQ(files::join_path("/", "b"), "/b");
  EXPECT_EQ(files::join_path("/a/", "b"), "/a/b");

  // Doubled slashes, a trailing slash and "." parts drop out before comparing.
  EXPECT_TRUE(files::same_components("/a//b/", "/a/b"));
  EXPECT_TRUE(files::same_components("/a/./b", "/a/b"));
  EXPECT_FALSE(files::same_components("/a/../b", "/b"));  // ".." is a component, never resolved
  EXPECT_FALSE(files::same_components("/A/b", "/a/b"));   // letter case counts
  EXPECT_FALSE(files::same_components("a/b", "/a/b"));
  EXPECT_EQ(files::path_components("/a/./b//c/"), (std::vector<std::string_view>{"a", "b", "c"}));
}

}  // namespace

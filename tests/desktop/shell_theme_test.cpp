// Which answers of the page's commands carry the theme that the window's own widgets follow.

#include "desktop/shell_theme.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using desktop::Answer;
using desktop::chosen_theme;
using model::ThemeMode;
using nlohmann::json;

// Every row is one call of chosen_theme: a save takes its theme from the arguments' config, but
// only when the answer is ok, and a snapshot takes it from the answer's text; a refused answer, a
// missing or unknown word, unparsable text or any other command gives no theme.
TEST(ShellTheme, ReadsTheThemeOfASavedConfigurationOrOfASnapshot) {
  const json save_dark = {{"config", {{"schemaVersion", 1}, {"theme", "dark"}}}, {"generation", 3}};
  // The theme sits inside the answer's config object, beside members that are ignored.
  const Answer snapshot_system{.ok = true, .text = R"({"config":{"paused":false,"theme":"system"},"generation":4})"};
  struct Row {
    const char* what;
    std::string command;
    json args;
    Answer answer;
    std::optional<ThemeMode> expected;
  } rows[] = {
      {"a saved dark theme", "save_config", save_dark, {.ok = true, .text = "null"}, ThemeMode::Dark},
      {"a save the backend refused",
       "save_config",
       save_dark,
       {.ok = false, .text = "The configuration changed."},
       std::nullopt},
      {"a saved light theme", "save_config", {{"config", {{"theme", "light"}}}}, {true, "null"}, ThemeMode::Light},
      {"a save without a theme", "save_config", {{"config", {{"paused", true}}}}, {true, "null"}, std::nullopt},
      {"a save of an unknown theme", "save_config", {{"config", {{"theme", "sepia"}}}}, {true, "null"}, std::nullopt},
      {"a snapshot", "get_snapshot", json::object(), snapshot_system, ThemeMode::System},
      {"a snapshot that is not JSON", "get_snapshot", json::object(), {true, "{\"config\":"}, std::nullopt},
      {"a failed snapshot", "get_snapshot", json::object(), {false, "Store is busy"}, std::nullopt},
      {"another command", "import_rules", save_dark, {true, "null"}, std::nullopt},
  };
  // The row's description is streamed onto a failure, so a failing case is named by what it stands
  // for.
  for (const auto& row : rows) {
    EXPECT_EQ(chosen_theme(row.command, row.args, row.answer), row.expected) << row.what;
  }
}

}  // namespace

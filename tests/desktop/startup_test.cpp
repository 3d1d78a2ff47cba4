/*
 * Drives set_startup and get_snapshot through the commands fixture and checks both the snapshot's
 * startup member and the login entry file under the fixture's autostart folder. Switching writes
 * or removes that file, and repeating either direction succeeds. A directory in the file's place
 * makes every switch fail with the read error, which the snapshot also shows. A host over a
 * profile opened as isolated reports startup as unavailable, refuses both directions and leaves an
 * existing entry in place.
 */
#include "desktop/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop/commands_fixture.hpp"

namespace desktop_test {
namespace {

using nlohmann::json;

class Startup : public CommandsFixture {
 protected:
  std::string entry() const { return autostart + "/com.brisvane.quorrel.desktop"; }
  // The "startup" member of a snapshot answer.
  std::string snapshot_startup() {
    auto answer = call("get_snapshot");
    EXPECT_TRUE(answer.ok) << answer.text;
    // rfind takes the last `,"startup":`, so the member must be the snapshot's final one; 11 skips
    // that key text and the length drops the one closing brace after it, so
    // `...,"startup":{"enabled":false}}` yields `{"enabled":false}`.
    auto at = answer.text.rfind(",\"startup\":");
    EXPECT_NE(at, std::string::npos);
    return answer.text.substr(at + 11, answer.text.size() - at - 12);
  }
};

TEST_F(Startup, SwitchingOnAndOffIsWhatTheNextSnapshotReports) {
  EXPECT_EQ(snapshot_startup(), R"({"enabled":false,"available":true,"message":null})");
  EXPECT_EQ(call("set_startup", R"({"enabled":true})"), ok("null"));
  EXPECT_TRUE(std::filesystem::exists(entry()));
  EXPECT_EQ(snapshot_startup(), R"({"enabled":true,"available":true,"message":null})");
  // Enabling what is enabled registers it again.
  EXPECT_EQ(call("set_startup", R"({"enabled":true})"), ok("null"));
  EXPECT_EQ(call("set_startup", R"({"enabled":false})"), ok("null"));
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_EQ(snapshot_startup(), R"({"enabled":false,"available":true,"message":null})");
  // Disabling when nothing is registered succeeds.
  EXPECT_EQ(call("set_startup", R"({"enabled":false})"), ok("null"));
}

TEST_F(Startup, AnUnreadableRegistrationIsShownAndRefusesSwitching) {
  // A directory where the entry file belongs makes reading it fail with "Is a directory", the
  // error that the status, both switches and the final check all depend on.
  std::filesystem::create_directories(entry());
  const std::string message = "Cannot read the OS login registration: Cannot read " + entry() + ": Is a directory";
  EXPECT_EQ(snapshot_startup(), R"({"enabled":false,"available":false,"message":)" + json_string(message) + "}");
  EXPECT_EQ(call("set_startup", R"({"enabled":true})"), error(message));
  EXPECT_EQ(call("set_startup", R"({"enabled":false})"), error(message));
  EXPECT_TRUE(std::filesystem::is_directory(entry()));
}

TEST_F(Startup, AnIsolatedProfileCannotStartAtLogin) {
  auto opened = engine::AppState::open(dir / "isolated", true, {.clock = clock, .watcher = {}});
  ASSERT_TRUE(opened) << opened.error().chain();
  // A second host over the same login registration and pool, with the isolated state registered,
  // so its snapshot ends with the isolated flag followed by the startup member.
  desktop::CommandHost isolated(login(), pool);
  isolated.register_state(opened->state);
  const std::string message =
      "Login startup is available in the packaged app's normal profile, not in development or isolated profiles.";

  auto snapshot = isolated.call("get_snapshot", json::object());
  ASSERT_TRUE(snapshot.ok) << snapshot.text;
  EXPECT_NE(snapshot.text.find(R"(,"isolated":true,"startup":{"enabled":false,"available":false,"message":)" +
                               json_string(message) + "}}"),
            std::string::npos)
      << snapshot.text;
  for (bool enabled : {true, false}) {
    EXPECT_EQ(isolated.call("set_startup", json{{"enabled", enabled}}), error(message));
  }
  // Even an entry that is there is not consulted.
  ASSERT_TRUE(login().enable());
  // The entry enabled directly through login() exists, yet the status for an isolated profile
  // still reads disabled and unavailable, and applying a value fails without removing the file.
  EXPECT_EQ(desktop::startup(login(), true),
            (desktop::StartupStatus{.enabled = false, .available = false, .message = message}));
  EXPECT_EQ(desktop::apply_startup(login(), true, false).error().chain(), message);
  EXPECT_TRUE(std::filesystem::exists(entry()));
}

}  // namespace
}  // namespace desktop_test

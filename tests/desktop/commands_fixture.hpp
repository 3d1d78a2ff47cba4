#pragma once
// A command host over a real profile in a temporary directory, with its own autostart folder.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "desktop/blocking_pool.hpp"
#include "desktop/commands.hpp"
#include "engine/engine_fixture.hpp"
#include "platform/login_item.hpp"

namespace desktop {
inline void PrintTo(const Answer& answer, std::ostream* out) { *out << (answer.ok ? "ok " : "error ") << answer.text; }
}  // namespace desktop

namespace desktop_test {

class CommandsFixture : public engine_test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    autostart = dir / "autostart";
    open_state();
    host.emplace(login(), pool);
    host->register_state(state);
  }
  void TearDown() override {
    // Work still on the pool holds the state; let it finish before the fixture goes.
    host.reset();
  }

  // The test program itself stands for Quorrel: the desktop accepts an entry only for a program
  // that is there.
  platform::LoginItem login() const { return platform::LoginItem(autostart, platform::executable_path().value()); }

  // Calls a command with arguments given as JSON text, parsed as the bridge parses a message.
  desktop::Answer call(std::string_view name, std::string_view args = "{}") {
    return host->call(name, nlohmann::json::parse(args));
  }
  desktop::Answer ok(std::string text) { return desktop::Answer{.ok = true, .text = std::move(text)}; }
  desktop::Answer error(std::string text) { return desktop::Answer{.ok = false, .text = std::move(text)}; }

  // The stored configuration, read straight from the store.
  model::Config stored() {
    auto db = engine::lock(state->store);
    auto config = (*db)->config();
    EXPECT_TRUE(config) << config.error().chain();
    return config ? *config : model::Config{};
  }

  std::string autostart;
  desktop::BlockingPool pool;
  std::optional<desktop::CommandHost> host;
};

// A JSON string literal, as the compact writers write it.
inline std::string json_string(std::string_view text) {
  std::string out;
  model::write_string(text, out);
  return out;
}

}  // namespace desktop_test

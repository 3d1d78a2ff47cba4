/*
 * Gives engine tests a clock they control and a fixture that builds a temporary directory, one
 * non-recursive watched folder, a destination and one rule moving .txt files into it. SetUp only
 * builds paths and model values, and open_state must run before any helper that touches state,
 * since state is empty until then. The store helpers lock state->store and report failures as test
 * failures, returning empty results.
 */
#pragma once
// Shared pieces of the engine's tests: a clock the test drives, and a state on a fresh profile
// with one watched folder and a destination folder.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/clock.hpp"
#include "model/config.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace engine_test {

using namespace std::chrono_literals;

// Time stands still until the test advances it; waiting never blocks, it only takes a pending
// wake-up.
class ManualClock final : public engine::Clock {
 public:
  // The atomic tick count is read as a duration since the clock's epoch; it starts 1000 hours in,
  // so a time an hour before now is still after the epoch.
  time_point now() const override { return time_point(duration(ticks_.load())); }
  // The timeout is ignored: a wake already sent is taken at once, and otherwise the result of an
  // empty receive comes back without blocking.
  engine::ReceiveResult wait(engine::WakeReceiver& receiver, duration) const override { return receiver.try_receive(); }
  // Ticks only move forward when a test calls advance.
  void advance(duration by) { ticks_ += by.count(); }

 private:
  std::atomic<duration::rep> ticks_{std::chrono::duration_cast<duration>(std::chrono::hours(1000)).count()};
};

inline model::Condition extension(std::string list) {
  return model::Condition{model::Condition::Extension{std::move(list)}};
}
inline model::Action move_to(std::string dir) { return model::Action{model::Action::Move{std::move(dir)}}; }
inline model::Action copy_to(std::string dir) { return model::Action{model::Action::Copy{std::move(dir)}}; }
inline model::Action rename_to(std::string pattern) { return model::Action{model::Action::Rename{std::move(pattern)}}; }

// Polls a condition with a bound.
template <class F>
bool eventually(F condition, std::chrono::milliseconds bound = 10s) {
  // The condition is polled every 10 ms until the bound runs out, then checked once more, so one
  // that becomes true during the last sleep still counts.
  for (auto deadline = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

inline void write(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class EngineFixture : public ::testing::Test {
 protected:
  // The profile directory is only named here; the state opened on it by open_state uses it.
  void SetUp() override {
    profile = dir / "profile";
    watched = dir / "watched";
    dest = dir / "dest";
    std::filesystem::create_directories(watched);
    std::filesystem::create_directories(dest);
    folder = model::Folder{.id = model::random_uuid(), .name = "Inbox", .path = watched, .recursive = false};
    rule = model::Rule{.id = model::random_uuid(),
                       .folder_id = folder.id,
                       .name = "File text",
                       .enabled = true,
                       .match_mode = model::MatchMode::All,
                       .conditions = {extension("txt")},
                       .actions = {move_to(dest)},
                       .collision = model::CollisionPolicy::Skip};
  }

  // The configuration holds only the fixture's folder, so any rule passed in must point at
  // folder.id.
  model::Config config_with(std::vector<model::Rule> rules, bool paused = false) const {
    return model::Config{.schema_version = 1,
                         .folders = {folder},
                         .rules = std::move(rules),
                         .paused = paused,
                         .theme = model::ThemeMode::Light};
  }

  // Opens the state without a worker thread, on the manual clock.
  void open_state(engine::EngineOptions options = {}) {
    // By default the state shares the fixture's clock, so advancing it moves the engine's time.
    if (!options.clock) options.clock = clock;
    auto opened = engine::AppState::open(profile, false, std::move(options));
    ASSERT_TRUE(opened) << opened.error().chain();
    state = std::move(opened->state);
    receiver = std::move(opened->receiver);
  }

  // Stores a configuration as a configuration write does: under the store, raising the generation
  // and the change count.
  void save(const model::Config& config) {
    // Like a real write, the generation and the change count rise only after the store accepted
    // the configuration.
    auto db = engine::lock(state->store);
    ASSERT_TRUE(db);
    auto saved = (*db)->save(config);
    ASSERT_TRUE(saved) << saved.error().chain();
    state->generation.fetch_add(1);
    state->changes.fetch_add(1);
  }

  std::vector<store::Activity> activity() {
    auto db = engine::lock(state->store);
    auto entries = (*db)->activity();
    EXPECT_TRUE(entries) << entries.error().chain();
    return entries ? *entries : std::vector<store::Activity>{};
  }
  std::vector<store::PendingRun> pending(const std::string& revision) {
    auto db = engine::lock(state->store);
    // The query always uses the fixture rule's id, whatever rule the revision came from.
    auto runs = (*db)->pending_runs(rule.id, revision);
    EXPECT_TRUE(runs) << runs.error().chain();
    return runs ? *runs : std::vector<store::PendingRun>{};
  }
  engine::EngineStatus status() {
    auto published = engine::lock(state->status);
    // A state whose status cannot be locked reads as a default status.
    return published ? **published : engine::EngineStatus{};
  }
  std::string revision_of(const model::Rule& r) {
    auto revision = model::rule_revision(r, folder);
    EXPECT_TRUE(revision);
    return revision ? *revision : std::string();
  }

  // Runs SQL on a second connection to the profile database (to stage faults).
  void exec_sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((profile + "/quorrel.sqlite3").c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    // The return code is checked only after the connection is closed, because a failed ASSERT
    // returns at once and would leave it open.
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }

  // Members are destroyed in reverse order, so the temporary directory outlives state and is
  // removed only after the state is released.
  support::TempDir dir;
  std::string profile, watched, dest;
  model::Folder folder;
  model::Rule rule;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<engine::AppState> state;
  engine::WakeReceiver receiver;
};

}  // namespace engine_test

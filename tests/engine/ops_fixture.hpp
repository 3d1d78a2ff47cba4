#pragma once
// A real application state for the tests of previews, runs, configuration changes and rule
// files: a profile database in a fresh temporary directory, one watched folder "Inbox" (with
// subfolders) and a destination folder beside it, a clock the test moves by hand, and no
// worker thread, so that nothing acts on the folders unless the test asks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/preview.hpp"
#include "files/fingerprint.hpp"
#include "files/journal.hpp"
#include "files/plan.hpp"
#include "model/config.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace ops_test {

// Starts where the steady clock stood when it was made and moves only when told.
class ManualClock final : public engine::Clock {
 public:
  time_point now() const override { return start_ + std::chrono::nanoseconds(offset_.load()); }
  engine::ReceiveResult wait(engine::WakeReceiver& receiver, duration timeout) const override {
    return receiver.receive(timeout);
  }
  void advance(std::chrono::nanoseconds by) { offset_ += by.count(); }

 private:
  time_point start_ = std::chrono::steady_clock::now();
  std::atomic<int64_t> offset_{0};
};

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(inbox);
    std::filesystem::create_directories(dest);
    auto opened = engine::AppState::open(dir / "profile", true, {clock, {}});
    ASSERT_TRUE(opened) << opened.error().chain();
    receiver = std::move(opened->receiver);
    state = opened->state;
    folder = {model::random_uuid(), "Inbox", inbox, true};
    model::Config config;
    config.folders.push_back(folder);
    save(config);
  }

  // Saves through the engine with the current generation; the test fails on an error.
  void save(const model::Config& config) {
    auto saved = state->save_config(config, state->generation.load());
    ASSERT_TRUE(saved) << saved.error().chain();
  }

  model::Config stored() {
    auto db = engine::lock(state->store);
    EXPECT_TRUE(db);
    auto config = (*db)->config();
    EXPECT_TRUE(config) << config.error().chain();
    return *config;
  }

  size_t open_approvals() {
    auto table = engine::lock(state->previews);
    EXPECT_TRUE(table);
    return (*table)->size();
  }

  // True when a wake-up was pending; takes it.
  bool woken() { return receiver.try_receive() == engine::ReceiveResult::Message; }

  // A disabled rule of the Inbox for files with extension `ext`.
  model::Rule rule(std::string ext, std::vector<model::Action> actions,
                   model::CollisionPolicy collision = model::CollisionPolicy::Skip) {
    model::Rule r;
    r.id = model::random_uuid();
    r.folder_id = folder.id;
    r.name = "Tidy " + ext;
    r.conditions = {model::Condition{model::Condition::Extension{ext}}};
    r.actions = std::move(actions);
    r.collision = collision;
    return r;
  }
  model::Action move_to(const std::string& path) { return {model::Action::Move{path}}; }
  model::Action copy_to(const std::string& path) { return {model::Action::Copy{path}}; }

  // Journals an unfinished run of `r` on inbox/a.pdf, as a run cut short before its first action.
  files::RunProgress start_run(const model::Rule& r) {
    auto fp = files::fingerprint(inbox + "/a.pdf");
    EXPECT_TRUE(fp);
    auto plan = files::plan_file(stored(), r, inbox + "/a.pdf", *fp);
    EXPECT_TRUE(plan);
    auto progress = files::RunProgress::create(*plan);
    EXPECT_TRUE(progress);
    checkpoint(r, *progress);
    return *progress;
  }
  void checkpoint(const model::Rule& r, const files::RunProgress& progress) {
    auto revision = model::rule_revision(r, folder);
    ASSERT_TRUE(revision);
    auto db = engine::lock(state->store);
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->checkpoint("run-1", r.id, *revision, progress));
  }

  engine::Preview preview(const model::Rule& r) {
    auto result = state->preview(r);
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : engine::Preview{};
  }

  support::TempDir dir;
  std::string inbox = dir / "inbox";
  std::string dest = dir / "dest";
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  engine::WakeReceiver receiver;
  std::shared_ptr<engine::AppState> state;
  model::Folder folder;
};

}  // namespace ops_test

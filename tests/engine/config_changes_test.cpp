/*
 * Exercises the engine's configuration writes through the shared state. save_config takes the
 * generation the caller's snapshot was built on and refuses a mismatch or an invalid
 * configuration, leaving the generation, the stored configuration and open approvals untouched. A
 * successful write raises the generation by one, closes open approvals and wakes the worker. A
 * write that pauses skips validation, while toggle_pause validates before it resumes. Saving keeps
 * a rule's enabled flag only when the rule is unchanged, and the history operations keep or forget
 * the register of processed files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/ops_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

using ConfigChangesTest = ops_test::OpsTest;

// Tests compare the whole error chain, so this text must match the engine's stale-generation
// refusal exactly.
constexpr const char* kStale = "Configuration changed elsewhere. Refresh and review before saving or running.";

// Only an unchanged rule keeps the enabled flag it was sent with, and a reorder counts as
// unchanged. A new name, condition, folder, folder name, folder recursion or id stores the rule
// disabled.
TEST_F(ConfigChangesTest, SentEnabledFlagStandsOnlyForUnchangedRules) {
  std::filesystem::create_directories(dir / "other");
  const model::Folder other{model::random_uuid(), "Other", dir / "other", false};
  const auto tidy = rule("pdf", {move_to(dest)});
  const auto second = rule("txt", {move_to(dest)});

  struct Case {
    const char* name;
    std::function<void(model::Config&)> edit;
    bool enabled;
  };
  const Case cases[] = {
      {"unchanged", [](model::Config&) {}, true},
      {"reordered", [](model::Config& c) { std::swap(c.rules[0], c.rules[1]); }, true},
      {"renamed", [](model::Config& c) { c.rules[0].name = "Renamed"; }, false},
      {"condition changed", [](model::Config& c) { c.rules[0].conditions[0] = {model::Condition::Extension{"doc"}}; },
       false},
      {"moved to another folder", [&](model::Config& c) { c.rules[0].folder_id = other.id; }, false},
      {"folder renamed", [](model::Config& c) { c.folders[0].name = "Renamed"; }, false},
      {"folder made flat", [](model::Config& c) { c.folders[0].recursive = false; }, false},
      {"new id", [](model::Config& c) { c.rules[0].id = model::random_uuid(); }, false},
  };
  // Each case starts from a fresh base, so an earlier case's edit or stored flag cannot carry over
  // into the next.
  for (const Case& c : cases) {
    model::Config base;
    base.folders = {folder, other};
    base.rules = {tidy, second};
    save(base);  // stored disabled (or left as it was)
    for (auto& r : base.rules) r.enabled = true;
    save(base);  // unchanged apart from the flag: now stored enabled
    ASSERT_TRUE(stored().rules[0].enabled) << c.name;

    // The copy keeps the flags set to true, so any false read back comes from the save and not
    // from the edit.
    model::Config edited = base;
    c.edit(edited);
    save(edited);
    const model::Config now = stored();
    // The rule is found by id, not by position: a reorder moves it, and the new-id case gives it
    // an id the store has never seen.
    auto found = std::ranges::find_if(now.rules, [&](const model::Rule& r) { return r.id == edited.rules[0].id; });
    ASSERT_NE(found, now.rules.end()) << c.name;
    EXPECT_EQ(found->enabled, c.enabled) << c.name;
  }
}

// A write must name the generation it was built on, and a refused write changes nothing.
TEST_F(ConfigChangesTest, WritesOnlyUnderTheEditedGeneration) {
  const auto r = rule("pdf", {move_to(dest)});
  const auto token = preview(r).token;
  (void)woken();
  const uint64_t seen = state->generation.load();
  model::Config config = stored();
  config.theme = model::ThemeMode::Dark;

  // A generation one ahead of the current one is refused just like an old one, so the check wants
  // an exact match.
  auto refused = state->save_config(config, seen + 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), kStale);
  EXPECT_EQ(state->generation.load(), seen);
  // The approval from the preview survives the refused write.
  EXPECT_EQ(open_approvals(), 1u);
  EXPECT_FALSE(woken());

  ASSERT_TRUE(state->save_config(config, seen));
  EXPECT_EQ(state->generation.load(), seen + 1);
  EXPECT_EQ(stored().theme, model::ThemeMode::Dark);
  EXPECT_EQ(open_approvals(), 0u);
  EXPECT_TRUE(woken());
  // The preview's token was issued before the write, and it can no longer run.
  EXPECT_FALSE(state->run_preview(token));

  // A second save built on the same snapshot is stale now.
  refused = state->save_config(config, seen);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), kStale);

  // Shutdown refuses a write even when its generation is current.
  state->shutting_down = true;
  refused = state->save_config(config, state->generation.load());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Quorrel is shutting down.");
}

TEST_F(ConfigChangesTest, InvalidConfigurationChangesNothing) {
  const auto token = preview(rule("pdf", {move_to(dest)})).token;
  const uint64_t seen = state->generation.load();
  model::Config config = stored();
  // The added rule moves files into inbox, a watched folder, so validation fails.
  config.rules.push_back(rule("pdf", {move_to(inbox)}));
  auto refused = state->save_config(config, seen);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(),
            "Move/copy destinations cannot be watched folders or recursively watched subfolders.");
  EXPECT_EQ(state->generation.load(), seen);
  // The preview did not store its rule, so an empty rule list shows the refused write stored
  // nothing.
  EXPECT_TRUE(stored().rules.empty());
  EXPECT_EQ(open_approvals(), 1u);
  EXPECT_TRUE(state->discard_preview(token));
}

// A folder at the profile with a rule that moves the database away from its log would leave an
// empty profile at the next start.
TEST_F(ConfigChangesTest, TheProfileCannotBeWatched) {
  const std::string profile = dir / "profile";
  const std::string refusal = "Watched folders must not overlap Quorrel's profile: " + profile;
  model::Config config = stored();
  config.folders.push_back({model::random_uuid(), "Profile", profile, false});
  model::Rule database = rule("sqlite3", {move_to(dest)});
  database.folder_id = config.folders.back().id;
  config.rules.push_back(database);
  const uint64_t seen = state->generation.load();
  auto refused = state->save_config(config, seen);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), refusal);

  // Resuming a configuration stored before these checks is refused too, and watching stays paused.
  config.paused = true;
  {
    // Writing through the store skips save_config's checks, which stages the overlapping
    // configuration as stored and paused.
    auto db = engine::lock(state->store);
    ASSERT_TRUE((*db)->save(config));
  }
  // The stored configuration is paused, so this toggle is a resume, and a resume validates.
  auto resumed = state->toggle_pause();
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().chain(), refusal);
  EXPECT_TRUE(stored().paused);
  EXPECT_EQ(state->generation.load(), seen);
  // The refused resume left the database in place under the profile.
  EXPECT_TRUE(std::filesystem::exists(profile + "/quorrel.sqlite3"));
}

TEST_F(ConfigChangesTest, PauseIsWrittenWithoutValidationAndResumeValidates) {
  // The watched folder's path now names a regular file: no save would pass validation.
  std::filesystem::remove_all(inbox);
  // A regular file now stands where the watched folder was.
  support::write_file(inbox, "not a folder");

  model::Config paused = stored();
  paused.paused = true;
  const uint64_t seen = state->generation.load();
  // A paused configuration is stored even though validation would fail, and it still raises the
  // generation.
  ASSERT_TRUE(state->save_config(paused, seen));
  EXPECT_TRUE(stored().paused);
  EXPECT_EQ(state->generation.load(), seen + 1);

  // Saving the stored configuration again while paused takes the pause path too.
  ASSERT_TRUE(state->save_config(stored(), seen + 1));
  EXPECT_EQ(state->generation.load(), seen + 2);

  auto resumed = state->toggle_pause();
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().chain(), "Not a regular directory (links are not allowed): " + inbox);
  EXPECT_TRUE(stored().paused);
  EXPECT_EQ(state->generation.load(), seen + 2);

  // With the folder a directory again, both toggles succeed, and each raises the generation: seen
  // + 2 becomes seen + 4.
  std::filesystem::remove(inbox);
  std::filesystem::create_directories(inbox);
  ASSERT_TRUE(state->toggle_pause());
  EXPECT_FALSE(stored().paused);
  ASSERT_TRUE(state->toggle_pause());
  EXPECT_TRUE(stored().paused);
  EXPECT_EQ(state->generation.load(), seen + 4);
}

// Of the two files, a.pdf is copied and b.pdf is skipped because dest already holds a file of that
// name.
TEST_F(ConfigChangesTest, HistoryOperationsKeepOrForgetTheRegister) {
  support::write_file(inbox + "/a.pdf", "a");
  support::write_file(inbox + "/b.pdf", "b");
  support::write_file(dest + "/b.pdf", "taken");
  const auto r = rule("pdf", {copy_to(dest)});
  EXPECT_EQ(state->run_preview(preview(r).token), (engine::RunSummary{1, 1, 0}));
  const uint64_t seen = state->generation.load();

  // The token is taken before the history operations so that its approval counts among the open
  // ones below.
  const auto token = preview(r).token;
  ASSERT_TRUE(state->clear_activity());
  auto snapshot = state->snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->activity.empty());
  auto after_clear = preview(r);
  ASSERT_EQ(after_clear.entries.size(), 2u);
  EXPECT_TRUE(after_clear.entries[0].previously_processed);
  EXPECT_TRUE(after_clear.entries[1].previously_processed);

  (void)woken();
  // retry_failures keeps the generation and the open approvals (this token and after_clear's), and
  // it wakes the worker.
  ASSERT_TRUE(state->retry_failures());
  EXPECT_TRUE(woken());
  EXPECT_EQ(state->generation.load(), seen);
  EXPECT_EQ(open_approvals(), 2u);
  const auto after_retry = preview(r);
  ASSERT_EQ(after_retry.entries.size(), 2u);
  // The skipped file is eligible again; the copied one stays processed.
  EXPECT_EQ(after_retry.entries[0].plan.source, inbox + "/b.pdf");
  EXPECT_TRUE(after_retry.entries[0].plan.blocked);
  EXPECT_FALSE(after_retry.entries[0].previously_processed);
  EXPECT_EQ(after_retry.entries[1].plan.source, inbox + "/a.pdf");
  EXPECT_TRUE(after_retry.entries[1].previously_processed);
  EXPECT_TRUE(state->discard_preview(token));
}

}  // namespace

/*
 * Tests that running an approved preview through AppState::run_preview executes each approved plan
 * at most once, records outcomes in the store's activity log and wakes the worker. A preview from
 * the fixture yields a token; run_preview consumes it and returns a RunSummary whose fields, as
 * the checks below show, count succeeded, skipped and failed plans in that order. Approvals are
 * refused when they have expired, were already used, lost a generation match or meet a shutdown.
 * Other tests cover resuming a pending journal and commands racing the running worker.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/ops_fixture.hpp"
#include "files/journal.hpp"
#include "files/plan.hpp"
#include "support/data_home.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using ApprovedRunTest = ops_test::OpsTest;

// Turns a run's result into its error chain, or "(no error)" on success, so a test can compare one
// string and a wrong success still prints something readable.
std::string run_error(engine::AppState& state, const std::string& token) {
  auto result = state.run_preview(token);
  return result ? "(no error)" : result.error().chain();
}

// Reads the activity log under the store lock; a failed read records a test failure and yields an
// empty list, so callers' size checks fail instead of going on with bad data.
std::vector<store::Activity> activity(engine::AppState& state) {
  auto db = engine::lock(state.store);
  EXPECT_TRUE(db);
  auto entries = (*db)->activity();
  EXPECT_TRUE(entries) << entries.error().chain();
  return entries ? *entries : std::vector<store::Activity>{};
}

// Chromium's empty placeholder beside its download in progress is previewed with the plan it
// would get, blocked by why it waits; a companion that appears after the approval (aria2 resuming
// into the other file) holds that one back at the run. Neither is run or recorded, so both are
// taken once their companions are gone.
TEST_F(ApprovedRunTest, FilesBesideACompanionAreShownWaitingAndLeftUnrecorded) {
  support::write_file(inbox + "/a.pdf", "");
  support::write_file(inbox + "/a.pdf.crdownload", "half a download");
  support::write_file(inbox + "/b.pdf", "b");
  const auto r = rule("pdf", {move_to(dest)});
  // The empty placeholder is still previewed: it gets a full plan with its destination, plus the
  // reason it is blocked.
  const auto p = preview(r);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].plan.source, inbox + "/b.pdf");
  EXPECT_FALSE(p.entries[0].plan.blocked);
  const auto& waiting = p.entries[1];
  EXPECT_EQ(waiting.plan.source, inbox + "/a.pdf");
  EXPECT_EQ(waiting.plan.blocked,
            "Not settled: " + inbox + "/a.pdf.crdownload stands beside it, and the file waits until that is gone.");
  ASSERT_EQ(waiting.plan.steps.size(), 1u);
  EXPECT_EQ(waiting.plan.steps[0].destination, dest + "/a.pdf");

  // The companion appears only after the approval, so b is held back at run time although its
  // preview entry was not blocked.
  support::write_file(inbox + "/b.pdf.aria2", "control");
  // Both files count as skipped, and nothing is moved or logged.
  EXPECT_EQ(state->run_preview(p.token), (engine::RunSummary{0, 2, 0}));
  EXPECT_TRUE(activity(*state).empty());
  EXPECT_TRUE(std::filesystem::is_empty(dest));

  std::filesystem::remove(inbox + "/b.pdf.aria2");
  // Renaming the partial file over the placeholder removes the companion and gives a.pdf its
  // content; a fresh preview is needed because the old token was used.
  std::filesystem::rename(inbox + "/a.pdf.crdownload", inbox + "/a.pdf");
  const auto again = preview(r);
  EXPECT_EQ(state->run_preview(again.token), (engine::RunSummary{2, 0, 0}));
  EXPECT_EQ(support::read_file(dest + "/a.pdf"), "half a download");
}

TEST_F(ApprovedRunTest, RunsExactlyTheApprovedPlansOnce) {
  support::write_file(inbox + "/a.pdf", "a");
  support::write_file(inbox + "/b.pdf", "b");
  support::write_file(dest + "/b.pdf", "taken");
  support::write_file(inbox + "/c.pdf", "c");
  // Never saved: its results are recorded under its own id and revision.
  auto r = rule("pdf", {{model::Action::Rename{"{name}{ext}"}}, move_to(dest)});
  const auto p = preview(r);
  ASSERT_EQ(p.entries.size(), 3u);
  (void)woken();

  // woken() was drained above, so a true result after the run shows that the run itself woke the
  // worker.
  auto summary = state->run_preview(p.token);
  ASSERT_TRUE(summary) << summary.error().chain();
  // a and c are moved; b is blocked by the taken name and registered as skipped.
  EXPECT_EQ(*summary, (engine::RunSummary{2, 1, 0}));
  EXPECT_TRUE(woken());
  EXPECT_EQ(support::read_file(dest + "/a.pdf"), "a");
  EXPECT_EQ(support::read_file(dest + "/b.pdf"), "taken");
  EXPECT_TRUE(std::filesystem::exists(inbox + "/b.pdf"));
  const auto log = activity(*state);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].rule_name, "Tidy pdf");

  // A token is used once: the second run finds it gone.
  EXPECT_EQ(run_error(*state, p.token), "Preview expired or was already used. Preview again.");
  // a and c have left the inbox; b is previewed again and marked as previously processed because
  // its skip was recorded.
  const auto again = preview(r);
  ASSERT_EQ(again.entries.size(), 1u);
  EXPECT_TRUE(again.entries[0].previously_processed);
  EXPECT_EQ(again.entries[0].plan.source, inbox + "/b.pdf");
}

TEST_F(ApprovedRunTest, RefusesStaleApprovalsBeforeTouchingFiles) {
  support::write_file(inbox + "/a.pdf", "a");
  const auto r = rule("pdf", {move_to(dest)});

  auto p = preview(r);
  // Past the token's lifetime, the first attempt reports the expiry and the second finds the token
  // gone.
  clock->advance(300s);
  EXPECT_EQ(run_error(*state, p.token), "Preview expired. Preview again.");
  EXPECT_EQ(run_error(*state, p.token), "Preview expired or was already used. Preview again.");

  p = preview(r);
  {
    // Bumping the generation stored with the approval makes it look as if the configuration
    // changed after the preview; the braces drop the previews lock before run_preview takes it.
    auto table = engine::lock(state->previews);
    ASSERT_TRUE(table);
    (*table)->at(p.token).generation += 1;
  }
  EXPECT_EQ(run_error(*state, p.token),
            "Configuration changed elsewhere. Refresh and review before saving or running.");

  p = preview(r);
  save(stored());  // every configuration write drops the open approvals
  EXPECT_EQ(run_error(*state, p.token), "Preview expired or was already used. Preview again.");

  p = preview(r);
  // Setting the flag by hand is enough for run_preview to refuse.
  state->shutting_down = true;
  EXPECT_EQ(run_error(*state, p.token), "Quorrel is shutting down.");

  // None of the refusals touched the file or wrote activity.
  EXPECT_TRUE(std::filesystem::exists(inbox + "/a.pdf"));
  EXPECT_TRUE(activity(*state).empty());
}

TEST_F(ApprovedRunTest, FileHandledSinceThePreviewIsSkipped) {
  support::write_file(inbox + "/a.pdf", "a");
  const auto r = rule("pdf", {copy_to(dest)});
  const auto first = preview(r);
  // Two previews approve the same file; once the first copies it, the second counts it as skipped
  // rather than writing "a (1).pdf".
  const auto second = preview(r);
  EXPECT_EQ(state->run_preview(first.token), (engine::RunSummary{1, 0, 0}));
  EXPECT_EQ(state->run_preview(second.token), (engine::RunSummary{0, 1, 0}));
  EXPECT_FALSE(std::filesystem::exists(dest + "/a (1).pdf"));
  EXPECT_EQ(activity(*state).size(), 1u);
}

TEST_F(ApprovedRunTest, FileChangedSinceThePreviewFailsUntouched) {
  support::write_file(inbox + "/a.pdf", "a");
  const auto p = preview(rule("pdf", {move_to(dest)}));
  // The content changes after approval: the plan fails, the file keeps the new content and the
  // error is logged.
  support::write_file(inbox + "/a.pdf", "changed");
  EXPECT_EQ(state->run_preview(p.token), (engine::RunSummary{0, 0, 1}));
  EXPECT_EQ(support::read_file(inbox + "/a.pdf"), "changed");
  const auto log = activity(*state);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].outcome, files::Outcome::Error);
}

TEST_F(ApprovedRunTest, FileAlreadyInPlaceCountsAsSkipped) {
  support::write_file(inbox + "/a.pdf", "a");
  // Renaming to "{name}{ext}" leaves the name as it is, so the plan counts as skipped but is
  // logged as a success with a message.
  const auto p = preview(rule("pdf", {{model::Action::Rename{"{name}{ext}"}}}));
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_EQ(state->run_preview(p.token), (engine::RunSummary{0, 1, 0}));
  const auto log = activity(*state);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].outcome, files::Outcome::Success);
  EXPECT_EQ(log[0].message, "Already matches; no changes needed.");
}

TEST_F(ApprovedRunTest, TrashActionUsesTheDesktopTrash) {
  support::write_file(inbox + "/old.log", "bye");
  const auto p = preview(rule("log", {{model::Action::Trash{}}}));
  EXPECT_EQ(state->run_preview(p.token), (engine::RunSummary{1, 0, 0}));
  EXPECT_FALSE(std::filesystem::exists(inbox + "/old.log"));
  EXPECT_EQ(support::read_file(support::data_home() + "/Trash/files/old.log"), "bye");
}

TEST_F(ApprovedRunTest, EmptyPreviewRunsAndWakesTheWorker) {
  const auto p = preview(rule("pdf", {move_to(dest)}));
  (void)woken();
  EXPECT_EQ(state->run_preview(p.token), (engine::RunSummary{0, 0, 0}));
  EXPECT_TRUE(woken());
}

class ResumingRunTest : public ops_test::OpsTest {
 protected:
  // Counts the unfinished runs journaled for the rule's id at its current revision, or 0 if the
  // store read fails.
  size_t pending(const model::Rule& r) {
    auto db = engine::lock(state->store);
    auto runs = (*db)->pending_runs(r.id, *model::rule_revision(r, folder));
    EXPECT_TRUE(runs);
    return runs ? runs->size() : 0;
  }
};

TEST_F(ResumingRunTest, ResumesTheUnchangedJournal) {
  support::write_file(inbox + "/a.pdf", "a");
  const auto r = rule("pdf", {move_to(dest)});
  // A run is left pending before the preview; running the approval resumes it, and no journal
  // stays pending afterwards.
  start_run(r);
  const auto p = preview(r);
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_EQ(state->run_preview(p.token), (engine::RunSummary{1, 0, 0}));
  EXPECT_EQ(support::read_file(dest + "/a.pdf"), "a");
  EXPECT_EQ(pending(r), 0u);
}

TEST_F(ResumingRunTest, RefusesAJournalChangedSinceApproval) {
  support::write_file(inbox + "/a.pdf", "a");
  const auto r = rule("pdf", {move_to(dest)});
  auto progress = start_run(r);
  const auto p = preview(r);
  // Changing the journal's destinations after approval makes run_preview refuse; the file stays
  // and the journal is still pending.
  progress.destinations.push_back("/elsewhere");
  checkpoint(r, progress);
  EXPECT_EQ(run_error(*state, p.token), "Recovery changed since approval. Preview again before continuing.");
  EXPECT_TRUE(std::filesystem::exists(inbox + "/a.pdf"));
  EXPECT_EQ(pending(r), 1u);
}

// Commands from several threads beside the running worker: every lock is taken in order (the
// sanitizer build checks the data accesses) and no file is ever copied twice.
TEST(OpsConcurrency, CommandsInterleaveWithTheWorker) {
  support::TempDir dir;
  const std::string inbox = dir / "inbox", dest = dir / "dest";
  std::filesystem::create_directories(inbox);
  std::filesystem::create_directories(dest);
  for (int i = 0; i < 10; ++i) support::write_file(inbox + "/f" + std::to_string(i) + ".pdf", "x");
  // A real AppState with its own worker thread and a profile inside the temporary directory.
  auto started = engine::AppState::start(dir / "profile", true);
  ASSERT_TRUE(started) << started.error().chain();
  auto state = *started;
  const model::Folder folder{model::random_uuid(), "Inbox", inbox, false};
  model::Config config;
  config.folders.push_back(folder);
  // Saving against the current generation is accepted, which makes the folder the rules refer to
  // exist.
  ASSERT_TRUE(state->save_config(config, state->generation.load()));
  model::Rule r;
  r.id = model::random_uuid();
  r.folder_id = folder.id;
  r.name = "Copy";
  r.conditions = {model::Condition{model::Condition::Extension{"pdf"}}};
  r.actions.push_back({model::Action::Copy{dest}});

  // Only lock failures are counted; any other error a command returns is ignored here.
  std::atomic<int> lock_failures{0};
  auto note = [&](const model::Error& e) {
    if (e.message().starts_with("An application lock failed")) ++lock_failures;
  };
  std::thread runner([&] {
    for (int i = 0; i < 15; ++i) {
      auto p = state->preview(r);
      if (!p) {
        note(p.error());
        continue;
      }
      if (auto ran = state->run_preview(p->token); !ran) note(ran.error());
    }
  });
  // An even number of toggles, so the pause state ends as it began.
  std::thread pauser([&] {
    for (int i = 0; i < 6; ++i) {
      if (auto toggled = state->toggle_pause(); !toggled) note(toggled.error());
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < 40; ++i) {
      // An unknown token, clearing activity and snapshots touch the previews, store and status
      // paths while the runner works.
      if (auto d = state->discard_preview("not-a-token"); !d) note(d.error());
      if (auto c = state->clear_activity(); !c) note(c.error());
      if (auto s = state->snapshot(); !s) note(s.error());
    }
  });
  runner.join();
  pauser.join();
  reader.join();
  EXPECT_EQ(lock_failures.load(), 0);

  // After the threads join, one more preview and run must fail nothing.
  auto last = state->preview(r);
  ASSERT_TRUE(last) << last.error().chain();
  EXPECT_EQ(state->run_preview(last->token)->failed, 0u);
  // A "(" in any destination name would mean a copy was written under a second name, so a file was
  // copied twice.
  for (const auto& e : std::filesystem::directory_iterator(dest)) {
    EXPECT_EQ(e.path().filename().string().find('('), std::string::npos) << e.path();
  }
  EXPECT_TRUE(std::filesystem::exists(dest + "/f9.pdf"));
  // Shutdown must still succeed after the concurrent commands.
  EXPECT_TRUE(state->shutdown());
}

}  // namespace

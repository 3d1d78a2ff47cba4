#include <gtest/gtest.h>

#include <filesystem>

#include "engine/ops_fixture.hpp"
#include "files/journal.hpp"
#include "files/plan.hpp"
#include "support/data_home.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using ApprovedRunTest = ops_test::OpsTest;

std::string run_error(engine::AppState& state, const std::string& token) {
  auto result = state.run_preview(token);
  return result ? "(no error)" : result.error().chain();
}

std::vector<store::Activity> activity(engine::AppState& state) {
  auto db = engine::lock(state.store);
  EXPECT_TRUE(db);
  auto entries = (*db)->activity();
  EXPECT_TRUE(entries) << entries.error().chain();
  return entries ? *entries : std::vector<store::Activity>{};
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

  EXPECT_EQ(run_error(*state, p.token), "Preview expired or was already used. Preview again.");
  const auto again = preview(r);
  ASSERT_EQ(again.entries.size(), 1u);
  EXPECT_TRUE(again.entries[0].previously_processed);
  EXPECT_EQ(again.entries[0].plan.source, inbox + "/b.pdf");
}

TEST_F(ApprovedRunTest, RefusesStaleApprovalsBeforeTouchingFiles) {
  support::write_file(inbox + "/a.pdf", "a");
  const auto r = rule("pdf", {move_to(dest)});

  auto p = preview(r);
  clock->advance(300s);
  EXPECT_EQ(run_error(*state, p.token), "Preview expired. Preview again.");
  EXPECT_EQ(run_error(*state, p.token), "Preview expired or was already used. Preview again.");

  p = preview(r);
  {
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
  state->shutting_down = true;
  EXPECT_EQ(run_error(*state, p.token), "Quorrel is shutting down.");

  EXPECT_TRUE(std::filesystem::exists(inbox + "/a.pdf"));
  EXPECT_TRUE(activity(*state).empty());
}

TEST_F(ApprovedRunTest, FileHandledSinceThePreviewIsSkipped) {
  support::write_file(inbox + "/a.pdf", "a");
  const auto r = rule("pdf", {copy_to(dest)});
  const auto first = preview(r);
  const auto second = preview(r);
  EXPECT_EQ(state->run_preview(first.token), (engine::RunSummary{1, 0, 0}));
  EXPECT_EQ(state->run_preview(second.token), (engine::RunSummary{0, 1, 0}));
  EXPECT_FALSE(std::filesystem::exists(dest + "/a (1).pdf"));
  EXPECT_EQ(activity(*state).size(), 1u);
}

TEST_F(ApprovedRunTest, FileChangedSinceThePreviewFailsUntouched) {
  support::write_file(inbox + "/a.pdf", "a");
  const auto p = preview(rule("pdf", {move_to(dest)}));
  support::write_file(inbox + "/a.pdf", "changed");
  EXPECT_EQ(state->run_preview(p.token), (engine::RunSummary{0, 0, 1}));
  EXPECT_EQ(support::read_file(inbox + "/a.pdf"), "changed");
  const auto log = activity(*state);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].outcome, "error");
}

TEST_F(ApprovedRunTest, FileAlreadyInPlaceCountsAsSkipped) {
  support::write_file(inbox + "/a.pdf", "a");
  const auto p = preview(rule("pdf", {{model::Action::Rename{"{name}{ext}"}}}));
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_EQ(state->run_preview(p.token), (engine::RunSummary{0, 1, 0}));
  const auto log = activity(*state);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].outcome, "success");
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
  progress.destinations.push_back("/elsewhere");
  checkpoint(r, progress);
  EXPECT_EQ(run_error(*state, p.token), "Recovery changed since approval. Preview again before continuing.");
  EXPECT_TRUE(std::filesystem::exists(inbox + "/a.pdf"));
  EXPECT_EQ(pending(r), 1u);
}

}  // namespace

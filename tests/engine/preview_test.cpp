/*
 * Tests how previews are built. PreviewSelection sorts entries into bounded buckets, approvals
 * expire by age, and AppState::preview plans a rule against the Inbox without touching files,
 * recording an approval under its token. Entries come out actionable first, then blocked or
 * unchanged ones, then previously processed ones, and only the actionable bucket ends the
 * selection when it is full. The approval table holds at most eight entries, which are freed by
 * discarding a token or by expiry, and expiry is applied only when a later preview is made.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/ops_fixture.hpp"
#include "files/journal.hpp"
#include "files/plan.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using ops_test::OpsTest;

// Builds a one-step move of `name` to a fixed destination; no_op marks a step that changes
// nothing.
engine::PreviewEntry entry(std::string name, bool no_op = false) {
  engine::PreviewEntry e;
  e.plan.source = std::move(name);
  e.plan.steps.push_back({model::ActionKind::Move, e.plan.source, "/d/x", no_op});
  return e;
}

std::vector<std::string> sources(const std::vector<engine::PreviewEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.plan.source);
  return out;
}

// Fills each bucket past its limit (250 actionable, 20 others, 20 processed), with one entry more
// that ends the selection.
TEST(PreviewSelection, FilesEntriesIntoBoundedBuckets) {
  engine::PreviewSelection selection;
  auto resuming_no_op = entry("resume", true);
  resuming_no_op.pending = store::PendingRun{};
  resuming_no_op.resuming = true;
  EXPECT_TRUE(selection.push(resuming_no_op));  // a resuming entry always has work
  EXPECT_TRUE(selection.push(entry("same", true)));
  // Clearing the steps leaves an entry with no work, which is filed with the unchanged ones.
  auto no_steps = entry("empty");
  no_steps.plan.steps.clear();
  EXPECT_TRUE(selection.push(no_steps));
  // Pushes 25 blocked and 25 processed entries: push keeps accepting them after their buckets hold
  // 20, and drops the extras.
  for (int i = 0; i < 25; ++i) {
    auto blocked = entry("blocked" + std::to_string(i));
    blocked.plan.blocked = "Destination already exists; nothing will be overwritten: /d/x";
    EXPECT_TRUE(selection.push(blocked));
    auto processed = entry("processed" + std::to_string(i));
    processed.previously_processed = true;
    EXPECT_TRUE(selection.push(processed));
  }
  // 249 work entries plus the resuming one fill the 250 actionable slots exactly, so nothing is
  // truncated yet; the next actionable push is refused and sets truncated.
  for (int i = 1; i < 250; ++i) EXPECT_TRUE(selection.push(entry("work" + std::to_string(i))));
  EXPECT_FALSE(selection.truncated);
  EXPECT_FALSE(selection.push(entry("work250")));

  EXPECT_TRUE(selection.truncated);
  EXPECT_EQ(selection.actionable.size(), 250u);
  EXPECT_EQ(selection.other.size(), 20u);
  EXPECT_EQ(selection.processed.size(), 20u);
  EXPECT_EQ(selection.omitted, 7u);  // 27 blocked or unchanged, 20 kept; dropped processed are not counted

  // entries() concatenates the buckets: 250 actionable at indices 0 to 249, then "same", "empty"
  // and blocked0 to blocked17 at 250 to 269, then processed0 to processed19 at 270 to 289.
  const auto all = sources(std::move(selection).entries());
  ASSERT_EQ(all.size(), 290u);
  EXPECT_EQ(all[0], "resume");
  EXPECT_EQ(all[249], "work249");
  EXPECT_EQ(all[250], "same");
  EXPECT_EQ(all[251], "empty");
  EXPECT_EQ(all[252], "blocked0");
  EXPECT_EQ(all[270], "processed0");
  EXPECT_EQ(all[289], "processed19");
}

// An approval is kept just under 300 s, dropped at exactly 300 s, and kept when created after now.
TEST(Approvals, ExpireAtThreeHundredWholeSeconds) {
  const auto now = std::chrono::steady_clock::now();
  engine::Approvals table;
  table["young"].created = now - 299'999ms;
  table["old"].created = now - 300s;
  table["future"].created = now + 1s;  // a clock that reads earlier than the creation keeps it
  engine::expire_approvals(table, now);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.contains("young"));
  EXPECT_TRUE(table.contains("future"));
}

using PreviewTest = OpsTest;

// Two pdf files match. b.pdf is blocked because dest already holds a file of that name, and
// notes.txt does not match, so it is not listed.
TEST_F(PreviewTest, PlansMatchingFilesWithoutTouchingThem) {
  support::write_file(inbox + "/a.pdf", "a");
  support::write_file(inbox + "/b.pdf", "b");
  support::write_file(inbox + "/notes.txt", "n");
  support::write_file(dest + "/b.pdf", "taken");
  const auto r = rule("pdf", {move_to(dest)});

  const engine::Preview p = preview(r);
  EXPECT_EQ(p.token.size(), 36u);
  EXPECT_EQ(p.rule_name, "Tidy pdf");
  EXPECT_FALSE(p.truncated);
  EXPECT_EQ(p.omitted_entries, 0u);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].plan.source, inbox + "/a.pdf");
  ASSERT_EQ(p.entries[0].plan.steps.size(), 1u);
  EXPECT_EQ(p.entries[0].plan.steps[0].destination, dest + "/a.pdf");
  EXPECT_FALSE(p.entries[0].resuming);
  EXPECT_EQ(p.entries[1].plan.source, inbox + "/b.pdf");
  EXPECT_EQ(p.entries[1].plan.blocked, "Destination already exists; nothing will be overwritten: " + dest + "/b.pdf");

  // Previewing leaves the source in place and creates nothing at the destination.
  EXPECT_TRUE(std::filesystem::exists(inbox + "/a.pdf"));
  EXPECT_FALSE(std::filesystem::exists(dest + "/a.pdf"));
  auto table = engine::lock(state->previews);
  ASSERT_TRUE(table);
  ASSERT_EQ((*table)->size(), 1u);
  // The approval keeps the exact rule, the generation current at preview time and the whole
  // preview.
  const engine::Approval& approval = (*table)->at(p.token);
  EXPECT_EQ(approval.rule, r);
  EXPECT_EQ(approval.generation, state->generation.load());
  EXPECT_EQ(approval.preview.entries.size(), 2u);
}

// Two files share a name in different subfolders of the recursive Inbox, so the second file's
// destination must take the first file's planned target into account even though neither exists
// yet.
TEST_F(PreviewTest, EntriesOfOnePreviewNeverShareADestination) {
  std::filesystem::create_directories(inbox + "/x");
  std::filesystem::create_directories(inbox + "/y");
  support::write_file(inbox + "/x/report.pdf", "1");
  support::write_file(inbox + "/y/report.pdf", "2");

  const auto both = preview(rule("pdf", {move_to(dest)}, model::CollisionPolicy::KeepBoth));
  ASSERT_EQ(both.entries.size(), 2u);
  EXPECT_EQ(both.entries[0].plan.steps.at(0).destination, dest + "/report.pdf");
  // KeepBoth gives the second file a numbered name; Skip blocks it instead.
  EXPECT_EQ(both.entries[1].plan.steps.at(0).destination, dest + "/report (1).pdf");

  const auto skip = preview(rule("pdf", {move_to(dest)}));
  ASSERT_EQ(skip.entries.size(), 2u);
  EXPECT_FALSE(skip.entries[0].plan.blocked);
  EXPECT_TRUE(skip.entries[1].plan.blocked);
}

// Previewing a changed copy of a stored rule validates it in place of the stored one, without
// saving it or changing the generation.
TEST_F(PreviewTest, ValidatesThePreviewedRuleInPlaceOfTheStoredOne) {
  auto r = rule("pdf", {move_to(dest)});
  model::Config config = stored();
  config.rules.push_back(r);
  save(config);
  const uint64_t generation = state->generation.load();

  r.name = "Edited";  // same id: replaces the stored rule, so no duplicate id
  EXPECT_EQ(preview(r).rule_name, "Edited");

  auto stray = rule("pdf", {move_to(dest)});
  // A folder id that no stored folder has.
  stray.folder_id = model::random_uuid();
  stray.name = "Stray";
  auto refused = state->preview(stray);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Rule 'Stray' refers to a missing watched folder.");

  auto into_watched = rule("pdf", {move_to(inbox + "/sub")});
  refused = state->preview(into_watched);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(),
            "Move/copy destinations cannot be watched folders or recursively watched subfolders.");

  EXPECT_EQ(stored().rules.at(0).name, "Tidy pdf");
  EXPECT_EQ(state->generation.load(), generation);
  // Only the first preview succeeded; the two refused ones opened no approval.
  EXPECT_EQ(open_approvals(), 1u);
}

// 252 matching files are named f1000 to f1251. The preview stops after the 250th in name order,
// f1249, and marks the result truncated; the two files left out are not counted as omitted.
TEST_F(PreviewTest, StopsAtTwoHundredFiftyFilesWithWork) {
  for (int i = 0; i < 252; ++i) support::write_file(inbox + "/f" + std::to_string(1000 + i) + ".pdf", "x");
  const auto p = preview(rule("pdf", {move_to(dest)}));
  EXPECT_TRUE(p.truncated);
  EXPECT_EQ(p.omitted_entries, 0u);
  ASSERT_EQ(p.entries.size(), 250u);
  EXPECT_EQ(p.entries.back().plan.source, inbox + "/f1249.pdf");
}

// A journalled unfinished run on a.pdf turns that file's entry into a resuming one that carries
// the pending run, while b.pdf is planned normally.
TEST_F(PreviewTest, UnfinishedRunStandsForTheFileItHolds) {
  support::write_file(inbox + "/a.pdf", "a");
  support::write_file(inbox + "/b.pdf", "b");
  const auto r = rule("pdf", {move_to(dest)});
  start_run(r);

  const auto p = preview(r);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_TRUE(p.entries[0].resuming);
  ASSERT_TRUE(p.entries[0].pending);
  EXPECT_EQ(p.entries[0].pending->id, "run-1");
  EXPECT_EQ(p.entries[0].plan.source, inbox + "/a.pdf");
  EXPECT_FALSE(p.entries[0].plan.blocked);
  EXPECT_EQ(p.entries[1].plan.source, inbox + "/b.pdf");
  EXPECT_FALSE(p.entries[1].resuming);
}

// Eight previews fill the table, and a ninth is refused until one is discarded or expires.
TEST_F(PreviewTest, AtMostEightApprovalsStayOpen) {
  const auto r = rule("pdf", {move_to(dest)});
  std::vector<std::string> tokens;
  for (int i = 0; i < 8; ++i) tokens.push_back(preview(r).token);
  auto ninth = state->preview(r);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().chain(), "Close older previews before opening another.");
  EXPECT_EQ(open_approvals(), 8u);

  // Discarding an unknown token succeeds quietly; discarding a real one frees its slot for exactly
  // one more preview.
  EXPECT_TRUE(state->discard_preview("never-issued"));
  EXPECT_TRUE(state->discard_preview(tokens[0]));
  EXPECT_TRUE(state->preview(r));
  EXPECT_FALSE(state->preview(r));

  // Old approvals keep their slots until a later preview sweeps them out.
  clock->advance(299s);
  // After 299 s every approval is still younger than 300 s, so the table stays full.
  EXPECT_FALSE(state->preview(r));
  clock->advance(1s);
  // At 300 s all eight approvals expire together when this preview sweeps the table, leaving only
  // the new one.
  EXPECT_TRUE(state->preview(r));
  EXPECT_EQ(open_approvals(), 1u);
}

}  // namespace

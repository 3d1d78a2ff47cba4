// The processed register, the activity log and the journal of pending runs.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/store.hpp"
#include "store_fixture.hpp"

namespace {

using store_test::database_file;
using store_test::open_store;
using store_test::RawDb;
using store_test::root;
using store_test::TempDir;

// Keys and revisions are opaque texts to the store; short ones keep the expectations readable.
files::RunProgress progress(std::vector<std::string> keys, uint64_t completed = 0) {
  // With completed above zero the run is shown part-way: its source already reads /out/a.pdf and
  // one destination is listed, so completed=1 pairs with one destination; with the default 0 the
  // source is still the original and no destination is listed.
  files::RunProgress p;
  p.original_source = "/in/a.pdf";
  p.source = completed > 0 ? "/out/a.pdf" : "/in/a.pdf";
  p.fingerprint = files::Fingerprint{12, 1700000000, 5, "Inode { device_id: 1, inode_number: 2 }"};
  p.steps.push_back(files::PlannedStep{model::ActionKind::Move, p.source, "/out/b/a.pdf", false});
  p.fingerprints = std::move(keys);
  if (completed > 0) p.destinations.push_back("/out/a.pdf");
  p.completed = completed;
  return p;
}

store::Activity entry(files::Outcome outcome, std::string message = "Done.") {
  store::Activity a;
  a.id = 777;  // ignored: the database assigns identifiers
  a.timestamp = "2026-01-02T03:04:05+00:00";
  a.rule_name = "Invoices";
  a.source = "/in/a.pdf";
  a.outcome = outcome;
  a.message = std::move(message);
  return a;
}

class StoreRegisters : public ::testing::Test {
 protected:
  // Members are built in declaration order, tmp_ first, so the store has opened its database file
  // inside the temporary directory before the raw connection opens that same file.
  StoreRegisters() : store_(open_store(root(tmp_))), db_(database_file(root(tmp_))) {}

  // EXPECT rather than ASSERT because gtest's ASSERT cannot return a value; an error is reported
  // and read as false, so the test goes on.
  bool processed(std::string_view rule, std::string_view revision, std::string_view key) {
    auto answer = store_.has_processed(rule, revision, key);
    EXPECT_TRUE(answer) << answer.error().chain();
    return answer.value_or(false);
  }

  // ASSERT_TRUE here returns only from this helper, not from the test that called it.
  void record(std::string_view rule, std::string_view revision, std::vector<std::string> keys,
              const store::Activity& activity, std::optional<std::string_view> run = std::nullopt) {
    auto recorded = store_.record_result(rule, revision, keys, activity, run);
    ASSERT_TRUE(recorded) << recorded.error().chain();
  }

  void checkpoint(std::string_view run, std::string_view rule, std::string_view revision, const files::RunProgress& p,
                  store::Durability durability = store::Durability::Synced) {
    auto saved = store_.checkpoint(run, rule, revision, p, durability);
    ASSERT_TRUE(saved) << saved.error().chain();
  }

  // On error the failed expectation is reported and an empty list is returned, so a caller's size
  // check fails instead of reading a missing value.
  std::vector<store::PendingRun> pending(std::string_view rule, std::string_view revision) {
    auto runs = store_.pending_runs(rule, revision);
    EXPECT_TRUE(runs) << runs.error().chain();
    return runs.value_or(std::vector<store::PendingRun>{});
  }

  // The registers as another connection sees them, for comparing before and after a failure.
  std::vector<std::string> registers() const {
    // Each row is prefixed with its query, so a row that changes table still shows as a
    // difference; sqlite_sequence is read so that an autoincrement counter moved by an undone
    // insert is caught too.
    std::vector<std::string> all;
    for (const char* query : {"SELECT * FROM processed ORDER BY 1,2,3", "SELECT * FROM pending_runs ORDER BY id",
                              "SELECT * FROM pending_files ORDER BY 1,2", "SELECT * FROM activity ORDER BY id",
                              "SELECT * FROM sqlite_sequence"}) {
      // The parentheses make ": " + row a std::string first; two bare character pointers could not
      // be added.
      for (auto& row : db_.rows(query)) all.push_back(query + (": " + row));
    }
    return all;
  }

  // Declared first, so it is built before and destroyed after the store and the raw connection
  // that use the file inside it.
  TempDir tmp_;
  store::Store store_;
  RawDb db_;
};

// A key counts as processed under a rule and revision when it was recorded with any outcome or
// claimed by a pending run's checkpoint; another revision or rule sees none of these.
TEST_F(StoreRegisters, HasProcessedAnswersForRecordedAndClaimedVersionsOfTheSameRevisionOnly) {
  record("rule", "rev1", {"recorded-error"}, entry(files::Outcome::Error));
  record("rule", "rev1", {"recorded-skipped"}, entry(files::Outcome::Skipped));
  checkpoint("run", "rule", "rev1", progress({"claimed"}));

  const struct {
    const char* rule;
    const char* revision;
    const char* key;
    bool expected;
  } cases[] = {
      {"rule", "rev1", "recorded-error", true}, {"rule", "rev1", "recorded-skipped", true},
      {"rule", "rev1", "claimed", true},        {"rule", "rev2", "recorded-error", false},
      {"rule", "rev2", "claimed", false},       {"other", "rev1", "recorded-error", false},
      {"other", "rev1", "claimed", false},      {"rule", "rev1", "never-seen", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(processed(c.rule, c.revision, c.key), c.expected) << c.rule << " " << c.revision << " " << c.key;
  }
  // Read all at once, the keys are exactly those the lookup answers true for.
  auto keys = store_.processed_keys("rule", "rev1");
  ASSERT_TRUE(keys) << keys.error().chain();
  EXPECT_EQ(*keys, (std::unordered_set<std::string>{"recorded-error", "recorded-skipped", "claimed"}));
  // The non-empty fallback tells an error apart from an empty answer: an error would give
  // {"failed"} and fail the comparison.
  EXPECT_EQ(store_.processed_keys("rule", "rev2").value_or(std::unordered_set<std::string>{"failed"}),
            std::unordered_set<std::string>{});

  // Once the run's result is recorded with its identifier, the claim is gone with the run.
  record("rule", "rev1", {}, entry(files::Outcome::Success), "run");
  // The result names the run "run" and carries no keys, so the claim is dropped and "claimed" is
  // not recorded in its place.
  EXPECT_FALSE(processed("rule", "rev1", "claimed"));
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM pending_files"), "0");

  // The kept lookup holds no read open between calls: another connection's write is seen at once.
  db_.exec("INSERT INTO processed VALUES('rule','rev1','elsewhere','success','t')");
  // The raw insert goes through another connection; a read kept open by the store would still see
  // the older state and answer false.
  EXPECT_TRUE(processed("rule", "rev1", "elsewhere"));
}

TEST_F(StoreRegisters, RecordResultKeepsTheLatestOutcomeAndTheActivityEntry) {
  // k1 is recorded twice: the second result replaces its outcome and time, while k2 keeps the
  // first; each result adds its own activity row.
  record("rule", "rev", {"k1", "k2"}, entry(files::Outcome::Error, "Copy failed."));
  store::Activity later = entry(files::Outcome::Success, "1 action completed.");
  later.timestamp = "2026-01-02T03:04:06.500+00:00";
  // Quote, backslash, newline, a control byte and non-ASCII letters; the expected JSON escapes the
  // first four and keeps the letters as they are.
  later.destinations = {"/out/quote\"back\\slash", "/out/line\nbreak\x01", "/out/ünïcode/slash"};
  record("rule", "rev", {"k1"}, later);

  EXPECT_EQ(
      db_.rows("SELECT fingerprint, outcome, processed_at FROM processed ORDER BY fingerprint"),
      (std::vector<std::string>{"k1|success|2026-01-02T03:04:06.500+00:00", "k2|error|2026-01-02T03:04:05+00:00"}));
  // Destinations are kept as a compact JSON array, escaped only where JSON needs it.
  EXPECT_EQ(
      db_.rows("SELECT destinations FROM activity ORDER BY id"),
      (std::vector<std::string>{"[]", R"(["/out/quote\"back\\slash","/out/line\nbreak\u0001","/out/ünïcode/slash"])"}));

  // The log is read newest first, so index 0 is the later result.
  auto log = store_.activity();
  ASSERT_TRUE(log) << log.error().chain();
  ASSERT_EQ(log->size(), 2u);
  store::Activity expected = later;
  // Identifiers come from the database, so the later entry's id is one past the earlier one's, not
  // the 777 set by entry().
  expected.id = (*log)[1].id + 1;
  EXPECT_EQ((*log)[0], expected);
  EXPECT_EQ((*log)[1].message, "Copy failed.");
}

TEST_F(StoreRegisters, RecordResultWithoutKeysStillLogsTrimsAndRemovesTheRun) {
  checkpoint("run", "rule", "rev", progress({"k"}));
  // No keys, so nothing enters the processed register, yet the activity entry is written and the
  // run named "run" is removed.
  record("rule", "rev", {}, entry(files::Outcome::Error, "Nothing was done."), "run");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM processed"), "0");
  EXPECT_EQ(db_.value("SELECT message FROM activity"), "Nothing was done.");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM pending_runs"), "0");

  // Without the identifier the run stays pending.
  checkpoint("run2", "rule", "rev", progress({"k"}));
  record("rule", "rev", {"k"}, entry(files::Outcome::Error));
  // run2 is checkpointed but never named in a result, so it is still listed.
  EXPECT_EQ(pending("rule", "rev").size(), 1u);
}

TEST_F(StoreRegisters, ActivityLogKeepsTheNewest1000AndIdentifiersOnlyGrow) {
  // Recorded in bulk behind the store's back, then one result through it: the trim runs with every result.
  db_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)"
      " INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations)"
      " SELECT 't','r','/s/' || i, CASE WHEN i%4=0 THEN 'error' ELSE 'success' END,'m','[]' FROM n");
  record("rule", "rev", {"k"}, entry(files::Outcome::Success, "newest"));
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM activity"), "1000");
  EXPECT_EQ(db_.value("SELECT MIN(id) || '-' || MAX(id) FROM activity"), "2-1001");

  auto count = store_.success_count();
  ASSERT_TRUE(count) << count.error().chain();
  EXPECT_EQ(*count, 750u);  // ids 2..1000 hold 749 successes (every fourth is an error), plus the newest

  auto log = store_.activity();
  ASSERT_TRUE(log) << log.error().chain();
  // activity() returns at most 200 entries, newest first: 1001 down to 1001 - 199 = 802.
  ASSERT_EQ(log->size(), 200u);
  EXPECT_EQ(log->front().id, 1001);
  EXPECT_EQ(log->front().message, "newest");
  EXPECT_EQ(log->back().id, 802);
  // Consecutive entries differ by exactly one id, so nothing in the newest 200 is skipped.
  for (size_t i = 1; i < log->size(); ++i) EXPECT_EQ((*log)[i].id, (*log)[i - 1].id - 1);

  ASSERT_TRUE(store_.clear_activity());
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM activity"), "0");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM processed"), "1");  // the register is kept
  count = store_.success_count();
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  record("rule", "rev", {}, entry(files::Outcome::Success));
  // After clearing, ids go on from 1001 rather than starting at 1, because the table's
  // sqlite_sequence entry keeps the highest id given out.
  EXPECT_EQ(db_.value("SELECT id FROM activity"), "1002");
}

TEST_F(StoreRegisters, UnreadableDestinationsFailTheWholeActivityList) {
  // One row exists, so the unqualified UPDATE below always has something to rewrite.
  record("rule", "rev", {}, entry(files::Outcome::Success));
  const struct {
    const char* stored;
    bool readable;
  } cases[] = {
      {" \t[\"/a\", \"/b\"]\r\n ", true},
      {"[]", true},
      {"[\"/a\"] x", false},
      {"not json", false},
      {"{\"a\":\"b\"}", false},
      {"[1]", false},
      {"\"/a\"", false},
      {"[\"/a\",null]", false},
      {"\xEF\xBB\xBF[\"/a\"]", false},
      {"\xEF\xBB\xBF[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Bound rather than spliced into SQL, since the cases hold quotes and raw control bytes;
    // SQLITE_STATIC holds because c.stored outlives the step.
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(), "UPDATE activity SET destinations=?1", -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_text(stmt, 1, c.stored, -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);

    auto log = store_.activity();
    if (c.readable) {
      EXPECT_TRUE(log) << log.error().chain();
    } else {
      ASSERT_FALSE(log);
      EXPECT_EQ(log.error().message(), "Activity contains invalid destination data.");
      // The error carries two messages: the one checked here and one beneath it.
      EXPECT_EQ(log.error().messages().size(), 2u) << log.error().chain();
    }
  }
}

TEST_F(StoreRegisters, CheckpointsReplaceTheJournalButKeepRuleAndClaims) {
  checkpoint("run", "rule", "rev", progress({"k1"}));
  // Set before a plain checkpoint to show that a later checkpoint resets it to 0.
  db_.exec("UPDATE pending_runs SET retry_requested=1");
  const files::RunProgress advanced = progress({"k1", "k2"}, 1);
  // A later checkpoint naming another rule does not move the run; a deferred one is stored alike.
  checkpoint("run", "other", "rev9", advanced, store::Durability::Deferred);

  // The run keeps the rule and revision of its first checkpoint; the later one names "other" and
  // "rev9" yet only its journal is stored.
  EXPECT_EQ(db_.value("SELECT rule_id || '|' || revision || '|' || retry_requested FROM pending_runs"), "rule|rev|0");
  EXPECT_EQ(db_.value("SELECT json FROM pending_runs"), advanced.to_json());
  EXPECT_EQ(db_.rows("SELECT fingerprint FROM pending_files ORDER BY fingerprint"),
            (std::vector<std::string>{"k1", "k2"}));
  EXPECT_TRUE(pending("other", "rev9").empty());

  // Claims of earlier checkpoints stay even when a later journal no longer lists them.
  checkpoint("run", "rule", "rev", progress({"k3"}));
  // k1, k2 and k3: claims are added, never removed, by checkpoints.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM pending_files"), "3");
  EXPECT_TRUE(processed("rule", "rev", "k1"));

  // Recovery rewriting the journal keeps a retry the user asked for, in both of its saves.
  db_.exec("UPDATE pending_runs SET retry_requested=1");
  ASSERT_TRUE(store_.checkpoint("run", "rule", "rev", progress({"k4"}), store::Durability::Synced,
                                store::RetryRequest::Keep));
  const store::Activity report{.id = 0, .timestamp = "t", .rule_name = "r", .source = "s",
                               .outcome = files::Outcome::Error, .message = "m", .destinations = {}};
  const files::RunProgress recovered = progress({"k5"});
  const store::JournalSave journal{.run_id = "run", .progress = recovered, .retry = store::RetryRequest::Keep};
  // The journal save is passed with no run identifier, so the run stays pending and its journal is
  // rewritten in the same call.
  ASSERT_TRUE(store_.record_result("rule", "rev", {}, report, std::nullopt, &journal));
  EXPECT_EQ(db_.value("SELECT retry_requested || json FROM pending_runs"), "1" + recovered.to_json());
  // k1 to k5, each claimed by one checkpoint or journal save.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM pending_files"), "5");
}

TEST_F(StoreRegisters, PendingRunsComeBackInTheOrderOfTheirFirstCheckpoint) {
  checkpoint("b-run", "rule", "rev", progress({"k1"}));
  checkpoint("a-run", "rule", "rev", progress({"k2"}));
  checkpoint("c-other", "rule", "rev2", progress({"k3"}));
  // Rewriting b-run does not move it behind a-run, although it was saved last.
  checkpoint("b-run", "rule", "rev", progress({"k1", "k4"}, 1));  // rewritten later, keeps its place
  // Any nonzero stored value reads back as a requested retry.
  db_.exec("UPDATE pending_runs SET retry_requested=7 WHERE id='a-run'");

  const auto runs = pending("rule", "rev");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (store::PendingRun{"b-run", progress({"k1", "k4"}, 1), false}));
  EXPECT_EQ(runs[1], (store::PendingRun{"a-run", progress({"k2"}), true}));

  ASSERT_TRUE(store_.clear_retry_request("a-run"));
  EXPECT_FALSE(pending("rule", "rev")[1].retry_requested);
}

TEST_F(StoreRegisters, DamagedJournalFailsOnlyItsRuleRevision) {
  checkpoint("good", "rule", "rev", progress({"k1"}));
  checkpoint("bad", "rule", "rev", progress({"k2"}));
  checkpoint("elsewhere", "rule", "rev2", progress({"k3"}));
  const struct {
    const char* name;
    std::string json;
  } damages[] = {
      {"cut short", progress({"k2"}).to_json().substr(0, 40)},
      {"a field missing", R"({"original_source":"/a"})"},
      {"not an object", "[]"},
      {"a byte-order mark before it", "\xEF\xBB\xBF" + progress({"k2"}).to_json()},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    // Each damage overwrites the same row, and every one is invalid on its own, so the cases do
    // not depend on each other.
    db_.exec("UPDATE pending_runs SET json='" + d.json + "' WHERE id='bad'");
    auto runs = store_.pending_runs("rule", "rev");
    ASSERT_FALSE(runs);
    EXPECT_EQ(runs.error().message(), "Saved recovery state is invalid; inspect files before retrying.");
    EXPECT_EQ(runs.error().messages().size(), 2u) << runs.error().chain();
    // The damaged journal under rev makes only that revision's read fail; rev2 still reads.
    EXPECT_EQ(pending("rule", "rev2").size(), 1u);
  }
}

TEST_F(StoreRegisters, RetryFailuresReopensFailedAndSkippedVersionsAndMarksEveryRun) {
  record("rule", "rev", {"ok"}, entry(files::Outcome::Success));
  record("rule", "rev", {"failed"}, entry(files::Outcome::Error));
  record("other", "rev", {"skipped"}, entry(files::Outcome::Skipped));
  // An outcome other than error or skipped, written directly, to show that retry_failures leaves
  // it in place.
  db_.exec("INSERT INTO processed VALUES('rule','rev','old','legacy_error','t')");
  checkpoint("run1", "rule", "rev", progress({"a"}));
  checkpoint("run2", "other", "rev3", progress({"b"}));

  // Error and skipped entries are removed under every rule, and every pending run is marked,
  // whatever its rule or revision.
  ASSERT_TRUE(store_.retry_failures());
  EXPECT_EQ(db_.rows("SELECT fingerprint || '|' || outcome FROM processed ORDER BY fingerprint"),
            (std::vector<std::string>{"ok|success", "old|legacy_error"}));
  EXPECT_EQ(db_.rows("SELECT retry_requested FROM pending_runs"), (std::vector<std::string>{"1", "1"}));
  EXPECT_FALSE(processed("rule", "rev", "failed"));
}

// Every transaction is all or nothing: a statement refused halfway leaves the registers as they were.
TEST_F(StoreRegisters, FailedTransactionsLeaveTheRegistersUntouched) {
  record("rule", "rev", {"k0"}, entry(files::Outcome::Error));
  checkpoint("run", "rule", "rev", progress({"k0"}));
  // A skipped entry beside the error entry k0, so that retry_failures has more than one row to
  // delete under "rule".
  db_.exec("INSERT INTO processed VALUES('rule','rev','skipped','skipped','t')");
  const struct {
    const char* name;
    const char* trigger;  // refuses the statement that comes after others of the same transaction
    std::function<model::Status(store::Store&)> call;
  } cases[] = {
      {"checkpoint of a new run, claiming its second key", "BEFORE INSERT ON pending_files WHEN NEW.fingerprint='k2'",
       [](store::Store& s) {
         return s.checkpoint("new", "rule", "rev", progress({"k1", "k2"}));
       }},
      {"checkpoint of an existing run", "BEFORE INSERT ON pending_files",
       [](store::Store& s) {
         return s.checkpoint("run", "rule", "rev", progress({"k0", "k5"}, 1));
       }},
      {"deferred checkpoint of an existing run", "BEFORE INSERT ON pending_files",
       [](store::Store& s) {
         return s.checkpoint("run", "rule", "rev", progress({"k0", "k5"}, 1), store::Durability::Deferred);
       }},
      {"record_result removing its run", "BEFORE DELETE ON pending_runs",
       [](store::Store& s) {
         return s.record_result("rule", "rev", {"k0", "k1"}, entry(files::Outcome::Success), "run");
       }},
      {"record_result trimming the log", "BEFORE DELETE ON activity",
       [](store::Store& s) {
         return s.record_result("rule", "rev", {"k1"}, entry(files::Outcome::Success), std::nullopt);
       }},
      {"retry_failures marking runs", "BEFORE UPDATE ON pending_runs",
       [](store::Store& s) { return s.retry_failures(); }},
  };
  // The trim deletes nothing until the log is full; fill it so that its trigger fires.
  db_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<999)"
      " INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations)"
      " SELECT 't','r','/s','success','m','[]' FROM n");
  // Cases run in order on shared state: each successful repeat keeps its changes, so the run "new"
  // from the first case is still pending when retry_failures must update a row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // RAISE(ABORT) undoes only the refused statement; leaving the earlier statements undone is up
    // to the store's transaction.
    db_.exec(std::string("CREATE TRIGGER refuse ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto before = registers();
    auto result = c.call(store_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), "refused");
    // Read through the raw connection, so anything committed by the failed call would show.
    EXPECT_EQ(registers(), before);
    db_.exec("DROP TRIGGER refuse");
    // Nothing is left open on the store's connection: the same call now succeeds.
    auto again = c.call(store_);
    EXPECT_TRUE(again) << again.error().chain();
  }
  // The database file stays consistent after every refused and repeated call.
  EXPECT_EQ(db_.value("PRAGMA integrity_check"), "ok");
}

}  // namespace

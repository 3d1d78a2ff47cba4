// The processed register, the activity log and the journal of pending runs.

#include <sqlite3.h>

#include <string>

#include "files/json_read.hpp"
#include "model/config.hpp"
#include "store/sqlite.hpp"
#include "store/statements.hpp"
#include "store/store.hpp"

namespace store {
namespace {

using namespace statements;

// A JSON array of strings, white space allowed around it and nothing else after it.
model::Result<std::vector<std::string>> read_destinations(std::string_view text) {
  // Parse errors come back without context of their own; activity() adds "Activity contains
  // invalid destination data." to any failure from here.
  auto value = files::json::parse(text);
  if (!value) return model::fail(std::move(value.error()));
  return files::json::read<std::vector<std::string>>(*value);
}

}  // namespace

// The transaction argument is never read; requiring it means a caller can only reach this from
// inside an open transaction. The run's row is saved first, then one claim row per fingerprint.
// The first failing statement returns its error at once, and nothing here undoes the rows already
// written.
model::Status Store::save_journal(const sql::Transaction& /*within*/, std::string_view run_id, std::string_view rule_id,
                                  std::string_view revision, const files::RunProgress& progress, RetryRequest retry) {
  sqlite3* db = db_.get();
  const std::string json = progress.to_json();
  const char* statement = kSaveRun;
  // Clear saves with kSaveRun; Keep switches to kSaveRunKeepingRetry, which gets the same four
  // parameters.
  switch (retry) {
    case RetryRequest::Clear:
      break;
    case RetryRequest::Keep:
      statement = kSaveRunKeepingRetry;
      break;
  }
  if (auto saved = kept_->run(db, statement, {run_id, rule_id, revision, json}); !saved) return saved;
  for (const auto& key : progress.fingerprints) {
    if (auto claimed = kept_->run(db, kClaimFile, {run_id, key}); !claimed) return claimed;
  }
  return {};
}

model::Status Store::checkpoint(std::string_view run_id, std::string_view rule_id, std::string_view revision,
                                const files::RunProgress& progress, Durability durability, RetryRequest retry) {
  sqlite3* db = db_.get();
  // The connection syncs every commit (FULL); a deferred write commits under NORMAL, which in
  // write-ahead-log mode flushes nothing at commit, and the setting is restored at once. A pragma
  // takes effect when it is compiled, not when it runs, so these two are never kept compiled; the
  // engine's filing saves no deferred checkpoint of its own (it folds them into the next synced
  // write), so they are not compiled for every filed file.
  if (durability == Durability::Deferred) {
    // If NORMAL cannot be set, the call returns before anything is written, so the synchronous
    // setting is still untouched.
    if (auto set = sql::execute(db, "PRAGMA synchronous=NORMAL"); !set) return set;
  }
  // The save sits in a lambda so that every early return inside it still passes through the
  // restore of FULL below.
  const auto save = [&]() -> model::Status {
    auto tx = sql::Transaction::begin(*kept_, db);
    if (!tx) return model::fail(std::move(tx.error()));
    if (auto saved = save_journal(*tx, run_id, rule_id, revision, progress, retry); !saved) return saved;
    return tx->commit();
  };
  // The result is held until FULL has been restored. A failed restore replaces this result, even
  // when the save itself had failed.
  auto saved = save();
  if (durability == Durability::Deferred) {
    // Left at NORMAL, every later write would lose its sync silently; failing to restore is an error.
    if (auto restored = sql::execute(db, "PRAGMA synchronous=FULL"); !restored) return restored;
  }
  return saved;
}

// Column 0 is the run id, 1 its progress JSON, and 2 the retry flag, where any nonzero value means
// true. A single row with unreadable progress fails the whole call, and the error tells the user
// to inspect files first.
model::Result<std::vector<PendingRun>> Store::pending_runs(std::string_view rule_id, std::string_view revision) {
  auto stmt = sql::Statement::prepare(db_.get(), kPendingRuns, {rule_id, revision});
  if (!stmt) return model::fail(std::move(stmt.error()));
  std::vector<PendingRun> runs;
  for (;;) {
    auto row = stmt->step();
    if (!row) return model::fail(std::move(row.error()));
    if (!*row) return runs;
    auto id = stmt->text(0);
    if (!id) return model::fail(std::move(id.error()));
    auto json = stmt->text(1);
    if (!json) return model::fail(std::move(json.error()));
    auto progress = files::RunProgress::read_text(*json);
    if (!progress) {
      return model::fail(
          std::move(progress.error()).context("Saved recovery state is invalid; inspect files before retrying."));
    }
    auto retry = stmt->integer(2);
    if (!retry) return model::fail(std::move(retry.error()));
    runs.push_back(PendingRun{std::move(*id), std::move(*progress), *retry != 0});
  }
}

// The statement is compiled on the first call and kept in has_processed_. Each later call rebinds
// it and resets it after the step, so the next call finds it ready. The answer is the step's
// result: true when some row matches.
model::Result<bool> Store::has_processed(std::string_view rule_id, std::string_view revision,
                                         std::string_view fingerprint_key) {
  if (!has_processed_) {
    auto stmt = sql::Statement::prepare(db_.get(), kHasProcessed);
    if (!stmt) return model::fail(std::move(stmt.error()));
    has_processed_ = std::make_unique<sql::Statement>(std::move(*stmt));
  }
  sql::Statement& stmt = *has_processed_;
  if (auto bound = stmt.rebind({rule_id, revision, fingerprint_key}); !bound) return model::fail(std::move(bound.error()));
  auto answer = stmt.step();
  stmt.reset();
  return answer;
}

// The keys go into a set, so a key stored more than once appears only once.
model::Result<std::unordered_set<std::string>> Store::processed_keys(std::string_view rule_id,
                                                                    std::string_view revision) {
  auto stmt = sql::Statement::prepare(db_.get(), kProcessedKeys, {rule_id, revision});
  if (!stmt) return model::fail(std::move(stmt.error()));
  std::unordered_set<std::string> keys;
  for (;;) {
    auto row = stmt->step();
    if (!row) return model::fail(std::move(row.error()));
    if (!*row) return keys;
    auto key = stmt->text(0);
    if (!key) return model::fail(std::move(key.error()));
    keys.insert(std::move(*key));
  }
}

// Everything below commits together or not at all. It records one processed row per fingerprint
// key, then the activity entry, then the trim, the optional journal save and the optional run
// removal. With no keys, only the activity is logged.
model::Status Store::record_result(std::string_view rule_id, std::string_view revision,
                                   const std::vector<std::string>& fingerprint_keys, const Activity& activity,
                                   std::optional<std::string_view> run_id, const JournalSave* journal) {
  sqlite3* db = db_.get();
  auto tx = sql::Transaction::begin(*kept_, db);
  if (!tx) return model::fail(std::move(tx.error()));
  // The outcome is stored as its to_string name; activity() maps it back with from_string and
  // fails on any name it does not know.
  const std::string_view outcome = model::to_string(activity.outcome);
  for (const auto& key : fingerprint_keys) {
    if (auto recorded = kept_->run(db, kRecordProcessed, {rule_id, revision, key, outcome, activity.timestamp});
        !recorded) {
      return recorded;
    }
  }
  std::string destinations;
  // The destinations are stored as text that activity() reads back through read_destinations as a
  // JSON array of strings.
  files::write_destinations(activity.destinations, destinations);
  if (auto logged = kept_->run(
          db, kRecordActivity,
          {activity.timestamp, activity.rule_name, activity.source, outcome, activity.message, destinations});
      !logged) {
    return logged;
  }
  // The trim takes no parameters and runs after every insert, inside the same transaction.
  if (auto trimmed = kept_->run(db, kTrimActivity, {}); !trimmed) return trimmed;
  if (journal != nullptr) {
    if (auto saved = save_journal(*tx, journal->run_id, rule_id, revision, journal->progress, journal->retry);
        !saved) return saved;
  }
  if (run_id) {
    // The run's claimed file versions go with it through the foreign key's cascade.
    if (auto removed = kept_->run(db, kRemoveRun, {*run_id}); !removed) return removed;
  }
  return tx->commit();
}

model::Result<uint64_t> Store::success_count() {
  auto stmt = sql::Statement::prepare(db_.get(), "SELECT COUNT(*) FROM activity WHERE outcome='success'");
  if (!stmt) return model::fail(std::move(stmt.error()));
  if (auto row = stmt->first_row(); !row) return model::fail(std::move(row.error()));
  auto count = stmt->integer(0);
  if (!count) return model::fail(std::move(count.error()));
  // A negative count is refused rather than cast: -1 would otherwise become 18446744073709551615.
  if (*count < 0) {
    return model::fail(
        model::Error("out of range integral type conversion attempted").context("Activity count is invalid."));
  }
  return static_cast<uint64_t>(*count);
}

// Column 0 is the id, columns 1 to 5 are texts, and column 6 is the destinations JSON. Any bad row
// fails the whole listing.
model::Result<std::vector<Activity>> Store::activity() {
  auto stmt = sql::Statement::prepare(db_.get(), kActivity);
  if (!stmt) return model::fail(std::move(stmt.error()));
  std::vector<Activity> entries;
  for (;;) {
    auto row = stmt->step();
    if (!row) return model::fail(std::move(row.error()));
    if (!*row) return entries;
    Activity entry;
    auto id = stmt->integer(0);
    if (!id) return model::fail(std::move(id.error()));
    entry.id = *id;
    std::string outcome;
    // The order of these pointers must match columns 1 to 5; column 4, for example, lands in
    // texts[3], the outcome.
    std::string* texts[] = {&entry.timestamp, &entry.rule_name, &entry.source, &outcome, &entry.message};
    for (int column = 1; column <= 5; ++column) {
      auto text = stmt->text(column);
      if (!text) return model::fail(std::move(text.error()));
      *texts[column - 1] = std::move(*text);
    }
    const std::optional<files::Outcome> named = model::from_string<files::Outcome>(outcome);
    if (!named) return model::fail("Activity contains an unknown outcome: " + outcome);
    entry.outcome = *named;
    auto json = stmt->text(6);
    if (!json) return model::fail(std::move(json.error()));
    auto destinations = read_destinations(*json);
    if (!destinations) {
      return model::fail(std::move(destinations.error()).context("Activity contains invalid destination data."));
    }
    entry.destinations = std::move(*destinations);
    entries.push_back(std::move(entry));
  }
}

// Every activity row is deleted in one statement, whatever its outcome.
model::Status Store::clear_activity() { return sql::run(db_.get(), "DELETE FROM activity", {}); }

// Both changes share one transaction. Removing the error and skipped rows makes has_processed
// answer false for those files again. Every pending run, not only failed ones, is marked for
// retry. This transaction is begun without kept_, unlike the ones above.
model::Status Store::retry_failures() {
  sqlite3* db = db_.get();
  auto tx = sql::Transaction::begin(db);
  if (!tx) return model::fail(std::move(tx.error()));
  if (auto deleted = sql::run(db, "DELETE FROM processed WHERE outcome IN ('error','skipped')", {}); !deleted) {
    return deleted;
  }
  if (auto marked = sql::run(db, "UPDATE pending_runs SET retry_requested=1", {}); !marked) return marked;
  return tx->commit();
}

model::Status Store::clear_retry_request(std::string_view run_id) {
  // Only the run with this id has its flag cleared; pending_runs reports it as false afterwards.
  return sql::run(db_.get(), "UPDATE pending_runs SET retry_requested=0 WHERE id=?1", {run_id});
}

}  // namespace store

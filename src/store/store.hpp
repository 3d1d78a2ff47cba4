#pragma once
// The profile database: the configuration row, the register of processed file versions, the
// activity log and the journal of unfinished runs, all in one SQLite file inside the profile
// directory.
//
// Threads: a Store has no lock of its own and must be used by one thread at a time; the engine
// keeps it behind a mutex. Every statement is prepared afresh for each call. A change of several
// statements runs in one transaction; when any of its statements fails the transaction is rolled
// back and the database is left exactly as it was. Database errors are returned as SQLite's own
// message, without a context of their own; callers add theirs.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "files/journal.hpp"
#include "files/outcome.hpp"
#include "model/config.hpp"
#include "model/error.hpp"

struct sqlite3;

namespace store {
namespace sql {
class Statement;
class StatementCache;
class Transaction;
}  // namespace sql

// One entry of the activity log.
struct Activity {
  int64_t id = 0;         // assigned by the database on insertion; a value carried by a new entry is ignored
  std::string timestamp;  // RFC 3339 in UTC
  std::string rule_name;
  std::string source;
  files::Outcome outcome = files::Outcome::Success;  // stored as its word
  std::string message;
  std::vector<std::string> destinations;

  bool operator==(const Activity&) const = default;
};

// One unfinished run read back from the journal of pending runs.
struct PendingRun {
  std::string id;  // the run identifier chosen by the engine
  files::RunProgress progress;
  bool retry_requested = false;

  bool operator==(const PendingRun&) const = default;
};

// How soon a write reaches stable storage. Synced: before the call returns (the write-ahead log is
// flushed with fsync at commit). Deferred: with the next synced write, or the log's next
// checkpoint into the database file. A crash of the process loses neither; a power loss may lose
// deferred writes, but only ever the newest ones: the log replays its commits in order, so a
// deferred write is never lost while a later synced write is kept.
enum class Durability { Synced, Deferred };

// Whether saving a pending run's journal clears its retry request: the run's own checkpoints do
// (the run is under way, which is what the request asked for); recovery rewriting what a crash
// left keeps it, so that the retry still resumes the run.
enum class RetryRequest { Clear, Keep };

// A run's journal that record_result saves in the transaction of the result, as checkpoint would
// save it: for a run that stays pending, whose last state need not be a commit of its own.
struct JournalSave {
  std::string_view run_id;
  const files::RunProgress& progress;
  RetryRequest retry = RetryRequest::Clear;
};

// "Cannot use the profile database {database} (it was left as it is; close any other program that
// has it open, or move it aside to start with an empty profile)".
std::string cannot_use_message(std::string_view database);

// Closes a connection; never throws.
struct CloseConnection {
  void operator()(sqlite3* db) const noexcept;
};

class Store {
 public:
  // The name of the database file inside the profile directory.
  static constexpr std::string_view kDatabaseName = "quorrel.sqlite3";
  // The largest configuration JSON kept in the settings row, in bytes.
  static constexpr size_t kMaxConfigBytes = 2'097'152;

  // Creates the profile directory with its missing parents, opens (or creates) the database in
  // it, brings the schema up to date, stores the default configuration when none is stored, and
  // reads the stored configuration back and validates it without path checks. A stored
  // configuration that cannot be read or fails validation is returned as the error; it is never
  // replaced. The database file must not be a symbolic link. On failure no connection stays open.
  // A database error of the connection's set-up or schema comes wrapped in cannot_use_message,
  // so that a start-up failure names the file and what the user may do. Another connection's
  // write is waited out up to the busy timeout.
  static model::Result<Store> open(const std::filesystem::path& profile);

  // A store that was moved from may only be destroyed or assigned to.
  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();  // closes the connection

  // The stored configuration, read strictly but not validated.
  model::Result<model::Config> config();
  // Validates `config` with path checks and stores it; in the same transaction, removes the
  // processed rows and pending runs of every rule that `config` no longer holds.
  model::Status save(const model::Config& config);
  // Stores the stored configuration again with `paused` set, without validation or clean-up.
  model::Status pause();
  // Whether another connection (another program, or another store on the same file) committed
  // to the database since the previous call; the first call answers true. This store's own writes
  // do not count. A check of the log's header (SQLite's data version), not a read of any table.
  model::Result<bool> written_elsewhere();

  // Saves a run's journal: creates the pending run (retry not requested) or replaces its journal
  // and clears its retry request unless `retry` keeps it; an existing run keeps its rule id and
  // revision. Every key of
  // the journal's `fingerprints` is claimed by the run; keys claimed earlier stay claimed.
  // Every other write of the store is synced.
  model::Status checkpoint(std::string_view run_id, std::string_view rule_id, std::string_view revision,
                           const files::RunProgress& progress, Durability durability = Durability::Synced,
                           RetryRequest retry = RetryRequest::Clear);
  // The unfinished runs of one rule revision in the order of their first checkpoint. One
  // unreadable journal fails the whole call.
  model::Result<std::vector<PendingRun>> pending_runs(std::string_view rule_id, std::string_view revision);
  // True when a result is recorded for the file version under this rule revision, whatever the
  // outcome, or when an unfinished run of the same rule and revision claims it.
  model::Result<bool> has_processed(std::string_view rule_id, std::string_view revision,
                                    std::string_view fingerprint_key);
  // Every key has_processed answers true for under this rule revision, read in one query: the
  // worker's pass asks once instead of once a file.
  model::Result<std::unordered_set<std::string>> processed_keys(std::string_view rule_id, std::string_view revision);
  // Records one result in one transaction: a processed row per key (the latest outcome and time
  // win), one activity entry (the log keeps its newest 1,000 entries) and, when `run_id` is given,
  // the removal of that pending run with its claimed keys; when `journal` is given, that run's
  // journal saved (under `rule_id` and `revision` when new) as checkpoint saves it.
  model::Status record_result(std::string_view rule_id, std::string_view revision,
                              const std::vector<std::string>& fingerprint_keys, const Activity& activity,
                              std::optional<std::string_view> run_id, const JournalSave* journal = nullptr);
  // The number of "success" entries still in the activity log.
  model::Result<uint64_t> success_count();
  // The newest 200 activity entries, newest first. One unreadable row fails the whole call.
  model::Result<std::vector<Activity>> activity();
  // Empties the activity log; identifiers continue after the highest ever used.
  model::Status clear_activity();
  // Makes the file versions that failed or were skipped eligible again and marks every pending
  // run for resumption, in one transaction.
  model::Status retry_failures();
  // Clears the retry request of one pending run (the engine does this when it resumes the run).
  model::Status clear_retry_request(std::string_view run_id);

 private:
  explicit Store(std::unique_ptr<sqlite3, CloseConnection> db);
  // The writes of checkpoint, inside the caller's transaction `within`.
  model::Status save_journal(const sql::Transaction& within, std::string_view run_id, std::string_view rule_id,
                             std::string_view revision, const files::RunProgress& progress, RetryRequest retry);

  std::unique_ptr<sqlite3, CloseConnection> db_;
  // has_processed runs for every settled file of every pass of the worker, so its statement is
  // compiled once, on first use, and kept (always rewound after use, so it holds no read open).
  std::unique_ptr<sql::Statement> has_processed_;
  // The statements of checkpoint and record_result, run several times for every filed file.
  std::unique_ptr<sql::StatementCache> kept_;
  // The data version written_elsewhere saw last.
  std::optional<int64_t> data_version_;
};

}  // namespace store

// Opening the profile database and the configuration row.

#include "store/store.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <system_error>
#include <unordered_set>

#include "model/text.hpp"
#include "store/sqlite.hpp"

namespace store {
namespace {

// Open read-write, create when missing, URI file names, no per-connection mutex: the store is
// used by one thread at a time behind the engine's own mutex.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

constexpr int kBusyTimeoutMs = 5000;

// Idempotent, so it runs on every opening; the text is also what sqlite_master keeps.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "               id INTEGER PRIMARY KEY CHECK(id=1), json TEXT NOT NULL\n"
    "             );\n"
    "             CREATE TABLE IF NOT EXISTS processed (\n"
    "               rule_id TEXT NOT NULL, revision TEXT NOT NULL, fingerprint TEXT NOT NULL,\n"
    "               outcome TEXT NOT NULL, processed_at TEXT NOT NULL,\n"
    "               PRIMARY KEY(rule_id, revision, fingerprint)\n"
    "             );\n"
    "             CREATE TABLE IF NOT EXISTS activity (\n"
    "               id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT NOT NULL,\n"
    "               rule_name TEXT NOT NULL, source TEXT NOT NULL, outcome TEXT NOT NULL,\n"
    "               message TEXT NOT NULL, destinations TEXT NOT NULL\n"
    "             );\n"
    "             CREATE TABLE IF NOT EXISTS pending_runs (\n"
    "               id TEXT PRIMARY KEY, rule_id TEXT NOT NULL, revision TEXT NOT NULL,\n"
    "               json TEXT NOT NULL, retry_requested INTEGER NOT NULL DEFAULT 0\n"
    "             );\n"
    "             CREATE TABLE IF NOT EXISTS pending_files (\n"
    "               run_id TEXT NOT NULL REFERENCES pending_runs(id) ON DELETE CASCADE,\n"
    "               fingerprint TEXT NOT NULL, PRIMARY KEY(run_id, fingerprint)\n"
    "             );\n"
    "             CREATE INDEX IF NOT EXISTS pending_rules ON pending_runs(rule_id,revision);";

// Failures recorded before the run journal existed cannot be resumed; keep them out of
// automatic retry and tell the user why.
constexpr char kMigration[] =
    "UPDATE processed SET outcome='legacy_error' WHERE outcome='error';"
    "UPDATE activity SET message=message || ' This result predates resumable recovery. Inspect and finish it "
    "manually; automatic retry is disabled.' WHERE outcome='error'";

model::Result<bool> journal_table_exists(sqlite3* db) {
  auto stmt = sql::Statement::prepare(
      db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='pending_runs')");
  if (!stmt) return model::fail(std::move(stmt.error()));
  if (auto row = stmt->first_row(); !row) return model::fail(std::move(row.error()));
  auto value = stmt->integer(0);
  if (!value) return model::fail(std::move(value.error()));
  return *value != 0;
}

// Everything of the opening that runs on the connection, in one transaction after the probe.
model::Status prepare_database(sqlite3* db) {
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) return model::fail(sql::last_error(db));
  if (auto set = sql::execute(db, "PRAGMA journal_mode='WAL'"); !set) return set;
  // Every commit reaches stable storage before it returns, whatever the library's default; only
  // journal checkpoints that a later synced write covers ask for less (Durability::Deferred).
  if (auto set = sql::execute(db, "PRAGMA synchronous=FULL"); !set) return set;
  if (auto set = sql::execute(db, "PRAGMA foreign_keys=1"); !set) return set;

  // Probed outside the transaction: the schema below creates the table the probe looks for.
  auto existed = journal_table_exists(db);
  if (!existed) return model::fail(std::move(existed.error()));

  // The schema reads before the migration and the default row write: begun as a write, so that
  // another connection's write makes this one wait for the busy timeout rather than fail at once.
  auto tx = sql::Transaction::begin(db, sql::Transaction::Mode::Immediate);
  if (!tx) return model::fail(std::move(tx.error()));
  if (auto created = sql::execute(db, kSchema); !created) return created;
  if (!*existed) {
    if (auto migrated = sql::execute(db, kMigration); !migrated) return migrated;
  }
  const std::string defaults = model::Config{}.to_json();
  if (auto inserted = sql::run(db, "INSERT OR IGNORE INTO settings(id,json) VALUES(1,?1)", {defaults}); !inserted) {
    return inserted;
  }
  return tx->commit();
}

}  // namespace

std::string cannot_use_message(std::string_view database) {
  return "Cannot use the profile database " + std::string(database) +
         " (it was left as it is; close any other program that has it open, or move it aside to start with an empty "
         "profile)";
}

void CloseConnection::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

Store::Store(std::unique_ptr<sqlite3, CloseConnection> db)
    : db_(std::move(db)), kept_(std::make_unique<sql::StatementCache>()) {}

Store::Store(Store&&) noexcept = default;

// Kept statements go before their connection (close_v2 would otherwise leave it open until then).
Store& Store::operator=(Store&& other) noexcept {
  has_processed_.reset();
  kept_.reset();
  db_ = std::move(other.db_);
  has_processed_ = std::move(other.has_processed_);
  kept_ = std::move(other.kept_);
  data_version_ = other.data_version_;
  return *this;
}

Store::~Store() {
  has_processed_.reset();
  kept_.reset();
  db_.reset();
}

model::Result<Store> Store::open(const std::filesystem::path& profile) {
  const std::string cannot_create = "Cannot create local profile " + model::lossy_utf8(profile.native());
  // The system calls below would stop at a NUL byte and silently work on a shorter path.
  if (profile.native().find('\0') != std::string::npos) {
    return model::fail(model::Error("file name contained an unexpected NUL byte").context(cannot_create));
  }
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  if (ec) return model::fail(model::Error::from_errno(cannot_create, ec.value()));

  const std::filesystem::path path = profile / kDatabaseName;
  const std::string shown = model::lossy_utf8(path.native());
  // A link could send the database, and everything written to it, anywhere on the disk.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return model::fail("The profile database must not be a symbolic link.");
  }

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  std::unique_ptr<sqlite3, CloseConnection> db(raw);
  if (rc != SQLITE_OK) {
    model::Error cause = db ? sql::last_error(db.get()) : model::Error(sqlite3_errstr(rc));
    return model::fail(std::move(cause).context("Cannot open " + shown));
  }

  if (auto prepared = prepare_database(db.get()); !prepared) {
    return model::fail(std::move(prepared.error()).context(cannot_use_message(shown)));
  }

  Store store(std::move(db));
  // A stored configuration that does not read back or validate keeps the application from
  // starting; replacing it by a default would silently throw the user's rules away.
  auto config = store.config();
  if (!config) return model::fail(std::move(config.error()));
  if (auto valid = config->validate(false); !valid) return model::fail(std::move(valid.error()));
  return store;
}

model::Result<model::Config> Store::config() {
  auto stmt = sql::Statement::prepare(db_.get(), "SELECT json FROM settings WHERE id=1");
  if (!stmt) return model::fail(std::move(stmt.error()));
  if (auto row = stmt->first_row(); !row) return model::fail(std::move(row.error()));
  auto text = stmt->text(0);
  if (!text) return model::fail(std::move(text.error()));
  if (text->size() > kMaxConfigBytes) return model::fail("Stored configuration exceeds the supported size.");
  auto config = model::Config::read_text(*text);
  if (!config)
    return model::fail(std::move(config.error()).context("Saved configuration is invalid; it has not been reset."));
  return config;
}

model::Result<bool> Store::written_elsewhere() {
  auto stmt = sql::Statement::prepare(db_.get(), "PRAGMA data_version");
  if (!stmt) return model::fail(std::move(stmt.error()));
  if (auto row = stmt->first_row(); !row) return model::fail(std::move(row.error()));
  auto version = stmt->integer(0);
  if (!version) return model::fail(std::move(version.error()));
  const bool changed = data_version_ != *version;
  data_version_ = *version;
  return changed;
}

model::Status Store::save(const model::Config& config) {
  if (auto valid = config.validate(true); !valid) return valid;
  const std::string json = config.to_json();
  if (json.size() > kMaxConfigBytes) return model::fail("Configuration exceeds 2 MiB.");

  sqlite3* db = db_.get();
  auto tx = sql::Transaction::begin(db);
  if (!tx) return model::fail(std::move(tx.error()));
  if (auto updated = sql::run(db, "UPDATE settings SET json=?1 WHERE id=1", {json}); !updated) return updated;

  // Every identifier is read before anything is deleted, so the deletions cannot disturb the query.
  std::vector<std::string> registered;
  {
    auto stmt = sql::Statement::prepare(db, "SELECT rule_id FROM processed UNION SELECT rule_id FROM pending_runs");
    if (!stmt) return model::fail(std::move(stmt.error()));
    for (;;) {
      auto row = stmt->step();
      if (!row) return model::fail(std::move(row.error()));
      if (!*row) break;
      auto id = stmt->text(0);
      if (!id) return model::fail(std::move(id.error()));
      registered.push_back(std::move(*id));
    }
  }

  std::unordered_set<std::string_view> kept;
  for (const auto& rule : config.rules) kept.insert(rule.id);
  for (const auto& id : registered) {
    if (kept.contains(id)) continue;
    if (auto deleted = sql::run(db, "DELETE FROM processed WHERE rule_id=?1", {id}); !deleted) return deleted;
    // The run's claimed file versions go with it through the foreign key's cascade.
    if (auto deleted = sql::run(db, "DELETE FROM pending_runs WHERE rule_id=?1", {id}); !deleted) return deleted;
  }
  return tx->commit();
}

model::Status Store::pause() {
  auto config = this->config();
  if (!config) return model::fail(std::move(config.error()));
  config->paused = true;
  // Deliberately unvalidated: pausing must work even when the stored rules no longer pass the
  // path checks (a folder that was removed meanwhile, say).
  const std::string json = config->to_json();
  return sql::run(db_.get(), "UPDATE settings SET json=?1 WHERE id=1", {json});
}

}  // namespace store

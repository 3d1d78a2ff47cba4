/*
 * Wraps the SQLite C API calls the store makes. Statement compiles SQL, binds text by reference,
 * steps through rows and reads typed columns. StatementCache keeps statements compiled under the
 * address of their text and rewinds each after it runs. Transaction begins with its mode's BEGIN
 * text and commits; its destructor rolls back while the connection is still inside. Every error is
 * the connection's sqlite3_errmsg, so it must be read before another call on that connection
 * replaces it.
 */
#include "store/sqlite.hpp"

#include <fmt/format.h>

#include "model/names.hpp"

namespace store::sql {

model::Error last_error(sqlite3* db) { return model::Error(sqlite3_errmsg(db)); }

model::Status execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return model::fail(last_error(db));
  }
  return {};
}

model::Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql,
                                            std::initializer_list<std::string_view> params) {
  sqlite3_stmt* raw = nullptr;
  // On failure `raw` is null or a statement to discard, and finalizing a null pointer does
  // nothing, so both cases are released.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return model::fail(last_error(db));
  }
  Statement stmt(db, raw);
  // SQLite numbers parameters from 1, so the first text binds to ?1, the second to ?2, and so on.
  int index = 1;
  for (std::string_view param : params) {
    // On a bind failure the statement is finalized by its destructor on return, after bind_text
    // has already taken the connection's error.
    if (auto bound = stmt.bind_text(index++, param); !bound) return model::fail(std::move(bound.error()));
  }
  return stmt;
}

model::Status run(sqlite3* db, std::string_view sql, std::initializer_list<std::string_view> params) {
  auto stmt = Statement::prepare(db, sql, params);
  if (!stmt) return model::fail(std::move(stmt.error()));
  return stmt->run();
}

model::Status Statement::bind_text(int index, std::string_view text) {
  // A text beyond SQLite's length limit is refused with SQLite's own error.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    return model::fail(last_error(db_));
  }
  return {};
}

void Statement::rewind() {
  // Resetting ends the statement's read of the database. Clearing sets every parameter to NULL, so
  // no pointer to a caller's text stays bound.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

model::Status Statement::rebind(std::initializer_list<std::string_view> params) {
  rewind();
  int index = 1;
  for (std::string_view param : params) {
    if (auto bound = bind_text(index++, param); !bound) return bound;
  }
  return {};
}

model::Result<bool> Statement::step() {
  // A step after SQLITE_DONE starts the statement over, so callers stop at the first false.
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return model::fail(last_error(db_));
  }
}

model::Status Statement::first_row() {
  auto row = step();
  if (!row) return model::fail(std::move(row.error()));
  if (!*row) return model::fail("Query returned no rows");
  return {};
}

model::Status Statement::run() {
  // Loops until SQLITE_DONE, so a statement returning three rows steps four times and discards
  // those rows.
  for (;;) {
    auto row = step();
    if (!row) return model::fail(std::move(row.error()));
    if (!*row) return {};
  }
}

model::Error Statement::type_error(int column) const {
  const char* type = "Null";
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      type = "Integer";
      break;
    case SQLITE_FLOAT:
      type = "Real";
      break;
    case SQLITE_TEXT:
      type = "Text";
      break;
    case SQLITE_BLOB:
      type = "Blob";
      break;
    // SQLITE_NULL lands here and keeps "Null".
    default:
      break;
  }
  const char* name = sqlite3_column_name(stmt_, column);
  // sqlite3_column_name can return null, for example when out of memory; an empty name is shown
  // then.
  return model::Error(fmt::format("Invalid column type {} at index: {}, name: {}", type, column, name ? name : ""));
}

model::Result<std::string> Statement::text(int column) const {
  // Checked first because sqlite3_column_text would otherwise convert an integer or real to text.
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return model::fail(type_error(column));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Read after sqlite3_column_text so that the size is that of the text just returned.
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) return model::fail(last_error(db_));  // out of memory while converting
  return std::string(data, static_cast<size_t>(size));
}

model::Result<int64_t> Statement::integer(int column) const {
  // There is no conversion, so a REAL 1.0 is an error rather than 1.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return model::fail(type_error(column));
  return sqlite3_column_int64(stmt_, column);
}

Statement* StatementCache::kept(sqlite3* db, const char* sql) {
  // Lookup compares addresses, not text: two equal texts at different addresses compile two
  // statements.
  auto found = kept_.find(sql);
  if (found == kept_.end()) {
    auto stmt = Statement::prepare(db, sql);  // a failure leaves its error on the connection
    if (!stmt) return nullptr;
    found = kept_.emplace(sql, std::make_unique<Statement>(std::move(*stmt))).first;
  }
  return found->second.get();
}

model::Status StatementCache::run(sqlite3* db, const char* sql, std::initializer_list<std::string_view> params) {
  Statement* kept_stmt = kept(db, sql);
  if (kept_stmt == nullptr) return model::fail(last_error(db));
  Statement& stmt = *kept_stmt;
  auto done = stmt.rebind(params);
  if (done) done = stmt.run();
  // Rewound even after a failure, so the kept statement holds no read open and no pointer to
  // `params` once this returns.
  stmt.rewind();
  return done;
}

// The statement that begins a transaction of each mode. The texts are literals, so each is one
// NUL-terminated string at one address, which the statement cache keeps its statements under.
constexpr auto name_table(Transaction::Mode) {
  using enum Transaction::Mode;
  return model::make_names<Transaction::Mode>("Mode", {{Deferred, "BEGIN DEFERRED"}, {Immediate, "BEGIN IMMEDIATE"}});
}

model::Result<Transaction> Transaction::begin(sqlite3* db, Mode mode) {
  if (auto begun = execute(db, model::to_string(mode).data()); !begun) return model::fail(std::move(begun.error()));
  // With no cache, commit falls back to execute.
  return Transaction(db, nullptr);
}

namespace {
// One array at one address, so every commit through a cache finds the same kept statement.
constexpr char kCommit[] = "COMMIT";
}  // namespace

model::Result<Transaction> Transaction::begin(StatementCache& cache, sqlite3* db, Mode mode) {
  if (auto begun = cache.run(db, model::to_string(mode).data(), {}); !begun)
    return model::fail(std::move(begun.error()));
  return Transaction(db, &cache);
}

Transaction::~Transaction() {
  // Autocommit is 0 only inside a transaction. When SQLite has already ended a failed one, nothing
  // is rolled back. A null db_ means committed or moved from.
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

model::Status Transaction::commit() {
  auto committed = cache_ != nullptr ? cache_->run(db_, kCommit, {}) : execute(db_, kCommit);
  // db_ stays set, so the destructor rolls the transaction back.
  if (!committed) return committed;  // still open: rolled back later
  db_ = nullptr;
  return {};
}

}  // namespace store::sql

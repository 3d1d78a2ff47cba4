#pragma once
// Thin owners over the SQLite C API, used only inside the store: a prepared statement and a
// transaction. Each owns exactly one SQLite object and releases it in its destructor, which never
// throws. Errors carry sqlite3_errmsg's text as their only message.

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/error.hpp"

namespace store::sql {

// The connection's latest error as a one-message error.
model::Error last_error(sqlite3* db);

// Runs one or more statements that return no values the caller needs (pragmas, BEGIN, the schema).
model::Status execute(sqlite3* db, const char* sql);

class Statement;
// Prepares one statement, binds `params` to ?1, ?2, ... as text and runs it to its end.
model::Status run(sqlite3* db, std::string_view sql, std::initializer_list<std::string_view> params);

class Statement {
 public:
  // Compiles the first statement of `sql` and binds `params` to ?1, ?2, ... as text; the texts
  // must outlive every step of the statement.
  static model::Result<Statement> prepare(sqlite3* db, std::string_view sql,
                                          std::initializer_list<std::string_view> params = {});

  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  // Binds text by reference: the text must outlive every step of the statement.
  model::Status bind_text(int index, std::string_view text);
  // For a statement kept for reuse: rewinds it and binds `params` afresh to ?1, ?2, ...
  model::Status rebind(std::initializer_list<std::string_view> params);
  // Rewinds the statement, which ends its read of the database; its bindings stay.
  void reset() { sqlite3_reset(stmt_); }
  // Rewinds the statement and clears its bindings.
  void rewind();

  // Advances to the next row: true when a row is ready, false when the statement is done.
  model::Result<bool> step();
  // Advances to the first row of a query that must return one; none is an error.
  model::Status first_row();
  // Runs the statement to its end, passing over any rows it returns.
  model::Status run();

  // The value of a column of the current row, which must hold that type; any other type (NULL
  // included) is an error naming the column.
  model::Result<std::string> text(int column) const;
  model::Result<int64_t> integer(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  model::Error type_error(int column) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Statements compiled once per connection and kept, keyed by the address of their constant text,
// for the writes made for every filed file: compiling them again each time cost more than running
// them. Each is rewound and its bindings cleared after every use, so a kept statement holds no
// read open and no pointer to a caller's text. The owner clears the cache before closing the
// connection.
class StatementCache {
 public:
  // Runs `sql` (a constant text that outlives the cache) to its end with `params` bound to ?1,
  // ?2, ... as text, compiling it on its first use.
  model::Status run(sqlite3* db, const char* sql, std::initializer_list<std::string_view> params);
  // `sql` compiled once and kept, rewound and without bindings; null with the error left on `db`.
  Statement* kept(sqlite3* db, const char* sql);
  void clear() { kept_.clear(); }

 private:
  std::unordered_map<const char*, std::unique_ptr<Statement>> kept_;
};

// A transaction begun with "BEGIN DEFERRED" or "BEGIN IMMEDIATE". Unless commit() succeeded, the destructor rolls it
// back, and only while the connection is still inside it (SQLite ends some failed transactions
// by itself).
class Transaction {
 public:
  // Deferred takes the write lock at the first write. A deferred transaction that reads first
  // and writes later gets SQLITE_BUSY at once when another connection writes meanwhile, without
  // waiting out the busy timeout; Immediate takes the write lock at the start, waiting for it.
  enum class Mode { Deferred, Immediate };
  static model::Result<Transaction> begin(sqlite3* db, Mode mode = Mode::Deferred);
  // The same, with BEGIN and COMMIT kept compiled in `cache`, for the transactions of every filed
  // file; `cache` must outlive the transaction.
  static model::Result<Transaction> begin(StatementCache& cache, sqlite3* db, Mode mode = Mode::Deferred);

  Transaction(Transaction&& other) noexcept : db_(other.db_), cache_(other.cache_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  model::Status commit();

 private:
  Transaction(sqlite3* db, StatementCache* cache) : db_(db), cache_(cache) {}

  sqlite3* db_;  // null once committed
  StatementCache* cache_;  // where COMMIT is kept compiled, or null
};

}  // namespace store::sql

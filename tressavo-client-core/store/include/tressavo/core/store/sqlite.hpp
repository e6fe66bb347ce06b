#pragma once
// A thin RAII layer over the system SQLite: one connection, a small LRU cache of prepared
// statements, statement uses that always reset, and a transaction guard that rolls back when it
// is dropped. Every failure becomes CoreError::Store with SQLite's own description.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/core/model/errors.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tressavo::core::store {

using model::CoreError;
template <class T>
using Result = common::Result<T, CoreError>;

using Bytes = std::vector<std::uint8_t>;

inline constexpr int OPEN_FLAGS_WRITER = 0x8046;  // read-write, create, URI, no mutex
inline constexpr int OPEN_FLAGS_READER = 0x8001;  // read-only, no mutex
inline constexpr std::size_t STATEMENT_CACHE_CAPACITY = 16;
inline constexpr std::int64_t SQL_INT_MAX = 9223372036854775807;

// Unsigned counts and sequence numbers go to SQL as signed integers, clamped at the top.
constexpr std::int64_t clamp_to_sql(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(SQL_INT_MAX) ? SQL_INT_MAX : static_cast<std::int64_t>(v);
}

// The column type codes of SQLite (SQLITE_INTEGER ... SQLITE_NULL).
enum class ColumnType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

class Connection;

// One use of a prepared statement. Dropping it resets the statement and clears its bindings,
// so a cached SELECT never keeps an old read snapshot open.
class StatementUse {
 public:
  StatementUse(Connection& conn, std::shared_ptr<sqlite3_stmt> stmt);
  StatementUse(StatementUse&&) noexcept;
  StatementUse& operator=(StatementUse&&) = delete;
  ~StatementUse();

  Result<void> bind_int(int index, std::int64_t v);
  Result<void> bind_null(int index);
  Result<void> bind_text(int index, std::string_view v);
  Result<void> bind_blob(int index, std::span<const std::uint8_t> v);
  Result<void> bind_optional_int(int index, std::optional<std::int64_t> v) {
    return v ? bind_int(index, *v) : bind_null(index);
  }

  // true: a row is ready; false: the statement is done.
  Result<bool> step();
  // Runs the statement to its end, for statements that return no rows.
  Result<void> run();
  // Makes the statement ready to run again (bindings stay).
  void reset();
  // Rows changed by the last step (sqlite3_changes of the connection).
  std::int64_t changes() const;

  ColumnType column_type(int col) const;
  std::int64_t column_int(int col) const;
  // Copies the value; fails with SQLite's type error unless the column holds a BLOB.
  Result<Bytes> column_blob(int col) const;
  // Fails unless the column holds TEXT.
  Result<std::string> column_text(int col) const;

 private:
  Result<void> check_bind(int rc);
  Connection* conn_;
  std::shared_ptr<sqlite3_stmt> stmt_;
};

class Connection {
 public:
  // Runs after every (re)open; the store's pragmas live there.
  using Setup = std::function<Result<void>(Connection&)>;

  static Result<std::unique_ptr<Connection>> open(std::string path, int flags, Setup setup = {});
  // A connection whose handle is opened, with its setup, by the first open_if_closed.
  static std::unique_ptr<Connection> unopened(std::string path, int flags, Setup setup = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a script of one or more statements without results.
  Result<void> exec(std::string_view sql);
  // A statement from the cache (prepared once, kept while in steady use).
  Result<StatementUse> cached(std::string_view sql);
  // A statement prepared for this one use.
  Result<StatementUse> prepare(std::string_view sql);

  bool is_open() const { return db_ != nullptr; }
  Result<void> open_if_closed();
  bool in_transaction() const;
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  const std::string& path() const { return path_; }
  bool is_memory() const { return path_ == ":memory:"; }
  sqlite3* raw() const { return db_; }

  // The error for the last failure on this connection, with SQLite's message.
  CoreError last_error(int rc) const;

  // Leaves any transaction a failed holder left open. A rollback that does not take is tried
  // once more; if the connection is still inside a transaction, a file connection is closed and
  // opened afresh (SQLite rolls back on close), so a broken holder never wedges the store.
  Result<void> recover();

  std::size_t cached_count() const { return cache_.size(); }

 private:
  Connection(std::string path, int flags, Setup setup)
      : path_(std::move(path)), flags_(flags), setup_(std::move(setup)) {}
  Result<void> open_handle();
  void close_handle();
  Result<std::shared_ptr<sqlite3_stmt>> prepare_raw(std::string_view sql, bool persistent);

  struct CacheEntry {
    std::string sql;
    std::shared_ptr<sqlite3_stmt> stmt;
    std::uint64_t last_use = 0;
  };

  std::string path_;
  int flags_;
  Setup setup_;
  sqlite3* db_ = nullptr;
  std::vector<CacheEntry> cache_;
  std::uint64_t use_clock_ = 0;
};

// BEGIN IMMEDIATE ... COMMIT: the write lock is taken at the start, where a lock held by another
// connection is waited out by the busy timeout; a transaction that has already read cannot wait
// for it and would fail at once. Dropping an uncommitted guard rolls back; a rollback that fails is
// handed to Connection::recover, so the connection is never left inside a transaction.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  // BEGIN DEFERRED, for reads that are to see one committed state: the read lock on the log is
  // taken once, at the first statement, instead of by every statement. Dropping the guard ends it.
  static Result<Transaction> begin_read(Connection& conn);
  Transaction(Transaction&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();
  void rollback();

 private:
  explicit Transaction(Connection& c) : conn_(&c) {}
  Connection* conn_;
};

}  // namespace tressavo::core::store

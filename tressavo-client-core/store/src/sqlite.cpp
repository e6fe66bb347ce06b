/*
 * Wraps SQLite connections, statements and transactions so that failures come back as Result
 * values. A Connection opens its handle, runs the optional setup on it and lends statements as
 * StatementUse objects, which share ownership of the statement and reset it when they go away.
 * Statements from cached are kept for later calls, while those from prepare end with their use. A
 * Transaction first calls recover, so it starts on an open connection with nothing left over, and
 * it rolls back on destruction unless commit was called.
 */
#include "tressavo/core/store/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "tressavo/common/log.hpp"
#include "tressavo/common/result.hpp"

namespace tressavo::core::store {

namespace {

// The handle's own message belongs to its latest call, so it is used only while the handle still
// reports rc; otherwise the generic text for rc has to do.
std::string describe(sqlite3* db, int rc) {
  std::string text =
      db != nullptr && sqlite3_errcode(db) == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return text;
}

}  // namespace

// ---- StatementUse ----

StatementUse::StatementUse(Connection& conn, std::shared_ptr<sqlite3_stmt> stmt)
    : conn_(&conn), stmt_(std::move(stmt)) {}

StatementUse::StatementUse(StatementUse&& o) noexcept : conn_(o.conn_), stmt_(std::move(o.stmt_)) {}

// A moved-from use holds no statement and skips this. Reset alone keeps the bindings, so they are
// cleared too, or the next borrower of a cached statement would inherit them.
StatementUse::~StatementUse() {
  if (stmt_) {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
  }
}

Result<void> StatementUse::check_bind(int rc) {
  if (rc != SQLITE_OK) return std::unexpected(conn_->last_error(rc));
  return {};
}

Result<void> StatementUse::bind_int(int index, std::int64_t v) {
  return check_bind(sqlite3_bind_int64(stmt_.get(), index, v));
}

Result<void> StatementUse::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_.get(), index));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
Result<void> StatementUse::bind_text(int index, std::string_view v) {
  return check_bind(
      sqlite3_bind_text64(stmt_.get(), index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> StatementUse::bind_blob(int index, std::span<const std::uint8_t> v) {
  // A zero-length blob must still be a BLOB, not NULL: give SQLite a valid pointer.
  static const std::uint8_t empty = 0;
  const void* p = v.empty() ? &empty : v.data();
  return check_bind(sqlite3_bind_blob64(stmt_.get(), index, p, v.size(), SQLITE_TRANSIENT));
}

// True means a row is ready for the column methods, false means the statement has finished; every
// other code, busy included, is an error.
Result<bool> StatementUse::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(conn_->last_error(rc));
}

Result<void> StatementUse::run() {
  while (true) {
    auto more = TRY(step());
    if (!more) return {};
  }
}

// Keeps the bindings. The result is ignored because sqlite3_reset only repeats the failure that
// the last step already returned.
void StatementUse::reset() { sqlite3_reset(stmt_.get()); }

std::int64_t StatementUse::changes() const { return conn_->changes(); }

// The cast holds only while the values of ColumnType equal SQLite's own type codes.
ColumnType StatementUse::column_type(int col) const {
  return static_cast<ColumnType>(sqlite3_column_type(stmt_.get(), col));
}

// Does no type check, unlike the blob and text readers: SQLite converts, so NULL reads as 0.
std::int64_t StatementUse::column_int(int col) const {
  return sqlite3_column_int64(stmt_.get(), col);
}

namespace {
const char* type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer:
      return "INTEGER";
    case ColumnType::Float:
      return "REAL";
    case ColumnType::Text:
      return "TEXT";
    case ColumnType::Blob:
      return "BLOB";
    case ColumnType::Null:
      return "NULL";
  }
  return "unknown";
}
}  // namespace

// The type is checked before the value is fetched, since SQLite would otherwise convert a number
// or text to bytes without an error.
Result<Bytes> StatementUse::column_blob(int col) const {
  ColumnType t = column_type(col);
  if (t != ColumnType::Blob) {
    return std::unexpected(CoreError::store(std::string("invalid column type ") + type_name(t) +
                                            " at index " + std::to_string(col) +
                                            ", expected BLOB"));
  }
  auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.get(), col));
  int n = sqlite3_column_bytes(stmt_.get(), col);
  // SQLite gives a null pointer for a zero-length BLOB, so that case becomes empty bytes, not an
  // error.
  if (p == nullptr || n <= 0) return Bytes{};
  return Bytes(p, p + n);
}

Result<std::string> StatementUse::column_text(int col) const {
  ColumnType t = column_type(col);
  if (t != ColumnType::Text) {
    return std::unexpected(CoreError::store(std::string("invalid column type ") + type_name(t) +
                                            " at index " + std::to_string(col) +
                                            ", expected TEXT"));
  }
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
  // The length is asked for after the text, because fetching the text may convert it to UTF-8 and
  // change its size. Copying by length also keeps embedded NULs.
  int n = sqlite3_column_bytes(stmt_.get(), col);
  if (p == nullptr || n <= 0) return std::string{};
  return std::string(p, static_cast<std::size_t>(n));
}

// ---- Connection ----

Result<std::unique_ptr<Connection>> Connection::open(std::string path, int flags, Setup setup) {
  std::unique_ptr<Connection> c(new Connection(std::move(path), flags, std::move(setup)));
  TRY_VOID(c->open_handle());
  return c;
}

// Cannot fail, as nothing is opened yet; an error in opening or setup appears later, from
// open_if_closed or recover.
std::unique_ptr<Connection> Connection::unopened(std::string path, int flags, Setup setup) {
  return std::unique_ptr<Connection>(new Connection(std::move(path), flags, std::move(setup)));
}

Result<void> Connection::open_if_closed() {
  if (db_ != nullptr) return {};
  return open_handle();
}

Result<void> Connection::open_handle() {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &db, flags_, nullptr);
  if (rc != SQLITE_OK) {
    CoreError e = CoreError::store(describe(db, rc));
    // SQLite can hand back a handle even when opening fails. It must be closed, but only after
    // describe has read its message.
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 0);
  // Set before setup runs, because setup works through this same connection.
  db_ = db;
  if (setup_) {
    if (auto r = setup_(*this); !r) {
      // A connection whose setup failed is not kept: db_ returns to null, so the next
      // open_if_closed starts again from the beginning.
      close_handle();
      return r;
    }
  }
  return {};
}

void Connection::close_handle() {
  cache_.clear();  // finalizes every statement nobody borrows
  // The v2 call accepts statements that are still borrowed and frees the handle once the last of
  // them is finalized.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Connection::~Connection() { close_handle(); }

CoreError Connection::last_error(int rc) const { return CoreError::store(describe(db_, rc)); }

Result<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string t = msg != nullptr ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return std::unexpected(CoreError::store(t));
  }
  return {};
}

Result<std::shared_ptr<sqlite3_stmt>> Connection::prepare_raw(std::string_view sql,
                                                              bool persistent) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  // Blank or comment-only SQL compiles without an error but yields no statement.
  if (stmt == nullptr) return std::unexpected(CoreError::store("empty statement"));
  return std::shared_ptr<sqlite3_stmt>(stmt, [](sqlite3_stmt* s) { sqlite3_finalize(s); });
}

// use_clock_ counts calls and dates the entries: in a full cache with entries last used at 3, 7
// and 5, the one at 3 goes. Two uses of the same SQL share one statement, so a caller must finish
// the first before borrowing it again.
Result<StatementUse> Connection::cached(std::string_view sql) {
  ++use_clock_;
  for (auto& e : cache_) {
    if (e.sql == sql) {
      e.last_use = use_clock_;
      return StatementUse(*this, e.stmt);
    }
  }
  auto stmt = TRY(prepare_raw(sql, true));
  if (cache_.size() >= STATEMENT_CACHE_CAPACITY) {
    auto oldest = std::min_element(
        cache_.begin(), cache_.end(),
        [](const CacheEntry& a, const CacheEntry& b) { return a.last_use < b.last_use; });
    // A borrowed statement stays alive through its use's own reference.
    cache_.erase(oldest);
  }
  cache_.push_back(CacheEntry{std::string(sql), stmt, use_clock_});
  return StatementUse(*this, stmt);
}

Result<StatementUse> Connection::prepare(std::string_view sql) {
  auto stmt = TRY(prepare_raw(sql, false));
  return StatementUse(*this, std::move(stmt));
}

bool Connection::in_transaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Success means the handle is open and no transaction is active. It opens a closed handle, tries
// ROLLBACK up to twice, and as a last resort replaces the handle.
Result<void> Connection::recover() {
  if (db_ == nullptr) return open_handle();
  if (!in_transaction()) return {};
  for (int attempt = 0; attempt < 2 && in_transaction(); ++attempt) {
    // Statements still stepping would make ROLLBACK fail with SQLITE_BUSY on older releases.
    for (auto& e : cache_) sqlite3_reset(e.stmt.get());
    (void)exec("ROLLBACK");
  }
  if (!in_transaction()) return {};
  // Closing an in-memory database would lose its contents, so here the error is returned instead.
  if (is_memory()) {
    common::log_error("store connection stuck in a transaction");
    return std::unexpected(CoreError::store("connection stuck in a transaction"));
  }
  common::log_warn("store connection reopened after a failed rollback");
  close_handle();
  return open_handle();
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn) {
  // A holder that failed half-way may have left a transaction open; take over cleanly.
  TRY_VOID(conn.recover());
  // IMMEDIATE takes the write lock now, so a busy database shows up here and not halfway through
  // the writes.
  TRY_VOID(conn.exec("BEGIN IMMEDIATE"));
  return Transaction(conn);
}

Result<Transaction> Transaction::begin_read(Connection& conn) {
  TRY_VOID(conn.recover());
  // DEFERRED takes no lock yet; the snapshot begins with the first read.
  TRY_VOID(conn.exec("BEGIN DEFERRED"));
  return Transaction(conn);
}

Result<void> Transaction::commit() {
  Connection* c = conn_;
  // Cleared first so that the destructor does not roll back after this. It also means commit may
  // be called only once.
  conn_ = nullptr;
  if (auto r = c->exec("COMMIT"); !r) {
    // A failed COMMIT, for example a busy one, can leave the transaction open, so it is ended
    // before the error is returned.
    if (c->in_transaction()) {
      (void)c->exec("ROLLBACK");
      (void)c->recover();
    }
    return r;
  }
  return {};
}

void Transaction::rollback() {
  Connection* c = conn_;
  conn_ = nullptr;
  // Already committed, rolled back or moved from, so there is nothing to undo.
  if (c == nullptr) return;
  (void)c->exec("ROLLBACK");
  if (c->in_transaction()) (void)c->recover();
}

Transaction::~Transaction() { rollback(); }

}  // namespace tressavo::core::store

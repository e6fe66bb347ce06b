#pragma once
// The account database: where its file lives, how its connections are opened and configured,
// the schema with its version rule, and the two lock-protected connections of a store.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "tressavo/common/result.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/store/sqlite.hpp"

namespace tressavo::core::store {

// Every statement is idempotent, so the script runs at every open and only adds what is missing.
// The full-text table keeps its own copy of the text: the system SQLite has no deletable
// contentless index, and deleting from a contentless one by rowid alone would corrupt it.
inline constexpr std::string_view SCHEMA_SQL =
    "CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS channels (id BLOB PRIMARY KEY, data BLOB NOT NULL) WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS users (id BLOB PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT "
    "NULL, data BLOB NOT NULL) WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS messages (rid INTEGER PRIMARY KEY, channel BLOB NOT NULL, seq "
    "INTEGER NOT NULL, thread_root INTEGER, created_at INTEGER NOT NULL, data BLOB NOT NULL);\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS messages_seq ON messages (channel, seq);\n"
    "CREATE INDEX IF NOT EXISTS messages_thread ON messages (channel, thread_root, seq) WHERE "
    "thread_root IS NOT NULL;\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS fts USING fts5(text, tokenize = 'unicode61 "
    "remove_diacritics 2');\n"
    "CREATE TABLE IF NOT EXISTS images (k TEXT PRIMARY KEY, mime TEXT NOT NULL, data BLOB NOT "
    "NULL, used_at INTEGER NOT NULL) WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS outbox (ord INTEGER PRIMARY KEY AUTOINCREMENT, id BLOB NOT NULL "
    "UNIQUE, data BLOB NOT NULL);\n";

inline constexpr std::string_view UNKNOWN_SCHEMA_VERSION = "unknown schema version";

// One connection behind its own lock. A holder that failed half-way leaves the lock free and the
// connection as it was; the next transaction recovers it (Connection::recover).
struct LockedConnection {
  std::mutex mutex;
  std::unique_ptr<Connection> conn;
};

// <data_dir>/accounts/<account id>.sqlite. Creates nothing.
std::filesystem::path account_db_path(const std::filesystem::path& data_dir,
                                      const common::Uuid& account_id);

// The pragmas of every connection, each on its own; `wal` only for the writer of a file store.
// A writable connection also turns on secure_delete, so deleted rows leave no readable bytes.
Result<void> configure_connection(Connection& conn, bool wal);
// The 'schema' row: written when absent, version 1 accepted, anything else refused.
Result<void> check_schema_version(Connection& conn);

// Creates the missing parent folders (0700) and the database file (0600) when absent, then
// opens the writer (schema, version rule). The read-only reader comes unopened: it opens the
// first time a read finds the writer in use.
struct OpenedConnections {
  std::shared_ptr<LockedConnection> writer;
  std::shared_ptr<LockedConnection> reader;
};
Result<OpenedConnections> open_file_connections(const std::filesystem::path& path);
// One ":memory:" connection in both roles.
Result<OpenedConnections> open_memory_connections();

}  // namespace tressavo::core::store

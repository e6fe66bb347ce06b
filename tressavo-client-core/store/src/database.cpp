#include "tressavo/core/store/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tressavo::core::store {

namespace {

constexpr std::array<std::uint8_t, 8> SCHEMA_VERSION_1 = {1, 0, 0, 0, 0, 0, 0, 0};

// Creates every missing folder of `dir` with mode 0700; existing folders are left as they are.
Result<void> create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    TRY_VOID(create_private_dirs(dir.parent_path()));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(
        CoreError::store(std::error_code(errno, std::generic_category()).message()));
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(
        CoreError::store(std::error_code(ENOTDIR, std::generic_category()).message()));
  }
  return {};
}

// SQLite gives its -wal and -shm files the main file's mode, so the main file decides for all.
Result<void> create_private_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(
        CoreError::store(std::error_code(errno, std::generic_category()).message()));
  (void)::fchmod(fd, 0600);
  ::close(fd);
  return {};
}

}  // namespace

std::filesystem::path account_db_path(const std::filesystem::path& data_dir,
                                      const common::Uuid& account_id) {
  return data_dir / "accounts" / (common::to_string(account_id) + ".sqlite");
}

Result<void> configure_connection(Connection& conn, bool wal) {
  if (wal) {
    // journal_mode answers with the mode it took; a file that cannot do WAL is an error.
    auto st = TRY(conn.prepare("PRAGMA journal_mode = WAL"));
    bool row = TRY(st.step());
    if (row) {
      auto mode = TRY(st.column_text(0));
      if (mode != "wal")
        return std::unexpected(CoreError::store("journal mode " + mode + " instead of wal"));
    }
  }
  TRY_VOID(conn.exec("PRAGMA synchronous = NORMAL"));
  TRY_VOID(conn.exec("PRAGMA cache_size = -2048"));
  TRY_VOID(conn.exec("PRAGMA temp_store = MEMORY"));
  if (int rc = sqlite3_busy_timeout(conn.raw(), 5000); rc != SQLITE_OK) {
    return std::unexpected(conn.last_error(rc));
  }
  if (sqlite3_db_readonly(conn.raw(), "main") == 0)
    TRY_VOID(conn.exec("PRAGMA secure_delete = ON"));
  return {};
}

Result<void> check_schema_version(Connection& conn) {
  auto st = TRY(conn.prepare("SELECT v FROM meta WHERE k = 'schema'"));
  bool row = TRY(st.step());
  if (!row) {
    auto ins = TRY(conn.prepare("INSERT INTO meta (k, v) VALUES ('schema', ?1)"));
    TRY_VOID(ins.bind_blob(1, SCHEMA_VERSION_1));
    return ins.run();
  }
  auto v = TRY(st.column_blob(0));
  if (v.size() != SCHEMA_VERSION_1.size() ||
      !std::equal(v.begin(), v.end(), SCHEMA_VERSION_1.begin())) {
    return std::unexpected(CoreError::store(UNKNOWN_SCHEMA_VERSION));
  }
  return {};
}

namespace {

Result<std::shared_ptr<LockedConnection>> lock(std::unique_ptr<Connection> c) {
  auto l = std::make_shared<LockedConnection>();
  l->conn = std::move(c);
  return l;
}

// A store already at this schema version skips the schema statements: parsing them is most
// of the cost of opening a store, and the core opens every account's store at start.
bool schema_is_current(Connection& c) {
  auto st = c.prepare("SELECT v FROM meta WHERE k = 'schema'");
  if (!st) return false;
  auto row = st->step();
  if (!row || !*row) return false;
  auto v = st->column_blob(0);
  return v && v->size() == SCHEMA_VERSION_1.size() &&
         std::equal(v->begin(), v->end(), SCHEMA_VERSION_1.begin());
}

Result<void> setup_writer(Connection& c, bool wal) {
  TRY_VOID(configure_connection(c, wal));
  if (schema_is_current(c)) return {};
  TRY_VOID(c.exec(SCHEMA_SQL));
  return check_schema_version(c);
}

}  // namespace

Result<OpenedConnections> open_file_connections(const std::filesystem::path& path) {
  TRY_VOID(create_private_dirs(path.parent_path()));
  TRY_VOID(create_private_file(path));
  // The setups also run when a connection is reopened after a failed rollback.
  auto writer = TRY(Connection::open(path.string(), OPEN_FLAGS_WRITER,
                                     [](Connection& c) { return setup_writer(c, true); }));
  // Opening a connection reads and parses the whole schema; the reader waits until a read
  // first needs it (SqliteStore::read), so a store whose reads never meet a write keeps one.
  auto reader = Connection::unopened(path.string(), OPEN_FLAGS_READER,
                                     [](Connection& c) { return configure_connection(c, false); });
  OpenedConnections out;
  out.writer = TRY(lock(std::move(writer)));
  out.reader = TRY(lock(std::move(reader)));
  return out;
}

Result<OpenedConnections> open_memory_connections() {
  auto conn = TRY(Connection::open(":memory:", OPEN_FLAGS_WRITER,
                                   [](Connection& c) { return setup_writer(c, false); }));
  OpenedConnections out;
  out.writer = TRY(lock(std::move(conn)));
  out.reader = out.writer;
  return out;
}

}  // namespace tressavo::core::store

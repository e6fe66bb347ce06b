/*
 * Opens the store on a file or in memory, and runs the image, retention and log-truncation work on
 * its connections. Lookups go through read and changes through write, which pass a connection to
 * the helper that does the work; truncate_wal instead locks the writer itself.
 */
#include "tressavo/core/store/sqlite_store.hpp"

#include "tressavo/common/log.hpp"
#include "tressavo/core/store/message_rows.hpp"

namespace tressavo::core::store {

Result<SqliteStore> open_store_file(const std::filesystem::path& path) {
  return SqliteStore(TRY(open_file_connections(path)));
}

Result<SqliteStore> open_store_memory() { return SqliteStore(TRY(open_memory_connections())); }

Result<std::optional<CachedImage>> SqliteStore::image(std::string_view key) {
  return read([&](Connection& c) { return read_image(c, key); });
}

Result<void> SqliteStore::put_image(std::string_view key, std::string_view mime,
                                    std::span<const std::uint8_t> data, std::uint64_t cap) {
  // Read before write is entered, so waiting for the writer does not shift the stamp.
  common::Timestamp at = now();
  return write([&](Connection& c) { return store_image(c, key, mime, data, cap, at); });
}

Result<std::uint64_t> SqliteStore::apply_retention(Timestamp cutoff) {
  return write([&](Connection& c) -> Result<std::uint64_t> {
    // Only deleted messages are counted in the result; deleted pictures are not.
    std::uint64_t n = TRY(delete_messages_before(c, cutoff));
    TRY_VOID(delete_pictures_before(c, cutoff));
    return n;
  });
}

void SqliteStore::truncate_wal() {
  std::lock_guard lock(writer_->mutex);
  Connection& c = *writer_->conn;
  // An in-memory database has no write-ahead log to empty.
  if (c.is_memory()) return;
  // The checkpoint answers (busy, log frames, checkpointed frames); busy means a reader held
  // an old snapshot past the busy timeout and the log was not emptied.
  auto r = [&]() -> Result<bool> {
    auto st = TRY(c.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
    // No answer row counts as success. Otherwise column 0 is the busy flag: 0 gives true, 1 gives
    // false and the warning below.
    if (!TRY(st.step())) return true;
    return st.column_int(0) == 0;
  }();
  if (!r) {
    common::log_warn("write-ahead log not truncated after a wipe", {{"reason", r.error().text()}});
  } else if (!*r) {
    common::log_warn("write-ahead log not truncated after a wipe", {{"reason", "busy"}});
  }
}

}  // namespace tressavo::core::store

#pragma once
// The account's SQLite store: a writer connection and a read-only reader on a file, or one
// in-memory connection in both roles, each behind its own lock. No operation holds both locks.
// A file store opens its reader when a read first finds a write under way; reads before that
// run on the idle writer. A read never waits for a write.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "tressavo/common/result.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/core/store/database.hpp"
#include "tressavo/core/store/image_cache.hpp"
#include "tressavo/core/store/store.hpp"

namespace tressavo::core::store {

using Clock = std::function<common::Timestamp()>;

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(OpenedConnections c)
      : writer_(std::move(c.writer)), reader_(std::move(c.reader)) {}
  SqliteStore(SqliteStore&&) = default;
  SqliteStore& operator=(SqliteStore&&) = default;
  // The writer closes last: the last connection to close folds the log back into the file,
  // and the read-only one cannot.
  ~SqliteStore() override {
    reader_.reset();
    writer_.reset();
  }

  // The time image entries are stamped with; tests inject their own.
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  common::Timestamp now() const { return clock_ ? clock_() : common::now_micros(); }

  // Runs f(Connection&), which returns a Result<T>: on the reader once it is open; until then
  // on the writer when its lock is free and no transaction is left on it, else on the reader,
  // opened now. Opening a connection parses the whole schema, most of a store's cost at start.
  template <class F>
  auto read(F&& f) -> std::invoke_result_t<F, Connection&> {
    using R = std::invoke_result_t<F, Connection&>;
    {
      std::lock_guard lock(reader_->mutex);
      if (reader_->conn->is_open()) return f(*reader_->conn);
    }
    {
      std::unique_lock lock(writer_->mutex, std::try_to_lock);
      if (lock.owns_lock() && writer_->conn->is_open() && !writer_->conn->in_transaction())
        return f(*writer_->conn);
    }
    std::lock_guard lock(reader_->mutex);
    if (auto opened = reader_->conn->open_if_closed(); !opened)
      return R(std::unexpect, std::move(opened).error());
    return f(*reader_->conn);
  }

  // Runs f(Connection&) inside one transaction under the writer lock: committed when f succeeds,
  // rolled back when f or the commit fails. f returns a Result<T>.
  template <class F>
  auto write(F&& f) -> std::invoke_result_t<F, Connection&> {
    using R = std::invoke_result_t<F, Connection&>;
    std::lock_guard lock(writer_->mutex);
    auto txn = Transaction::begin(*writer_->conn);
    if (!txn) return R(std::unexpect, std::move(txn).error());
    R result = f(*writer_->conn);
    if (!result) return result;  // the guard rolls back
    if (auto c = txn->commit(); !c) return R(std::unexpect, std::move(c).error());
    return result;
  }

  // ---- Store ----
  Result<AccountMeta> load_meta() override;
  Result<std::vector<ChannelRecord>> channels() override;
  Result<std::optional<ChannelRecord>> channel(const Uuid& id) override;
  Result<void> write_batch(std::span<const StoreWrite> writes) override;
  Result<std::vector<model::User>> users(std::span<const Uuid> ids) override;
  Result<std::vector<model::User>> search_users(std::string_view query,
                                                std::uint64_t limit) override;
  Result<std::optional<model::Message>> message(const Uuid& channel, std::uint64_t seq) override;
  Result<std::vector<model::Message>> message_page(const Uuid& channel, const PageAnchor& anchor,
                                                   std::uint64_t limit) override;
  Result<std::vector<model::Message>> thread_replies(const Uuid& channel, std::uint64_t root_seq,
                                                     std::uint64_t limit) override;
  Result<std::optional<model::Message>> latest_message(const Uuid& channel) override;
  Result<std::vector<model::Message>> search_messages(std::string_view query,
                                                      std::uint64_t limit) override;
  Result<std::vector<OutboxRow>> outbox() override;
  Result<std::uint64_t> prune(Timestamp acked_before, Timestamp messages_before) override;
  // Messages created before the cutoff with their full-text rows, and pictures not stored since.
  Result<std::uint64_t> apply_retention(Timestamp cutoff) override;
  Result<std::optional<CachedImage>> image(std::string_view key) override;
  Result<void> put_image(std::string_view key, std::string_view mime,
                         std::span<const std::uint8_t> data, std::uint64_t cap) override;

  // After a wipe: moves the write-ahead log into the file and truncates it, so nothing of the
  // deleted rows stays readable in the log.
  void truncate_wal();

  const std::shared_ptr<LockedConnection>& writer_connection() const { return writer_; }
  const std::shared_ptr<LockedConnection>& reader_connection() const { return reader_; }

 private:
  std::shared_ptr<LockedConnection> writer_;
  std::shared_ptr<LockedConnection> reader_;
  Clock clock_;
};

Result<SqliteStore> open_store_file(const std::filesystem::path& path);
Result<SqliteStore> open_store_memory();

// ---- The operations behind the store, on one connection ----
// Applies one write inside the transaction open on `conn`.
Result<void> store_apply_write(Connection& conn, const StoreWrite& write);
// The row's rid and message; none when the channel has no such message, or when its row does
// not decode (logged: a cached copy the server can send again).
Result<std::optional<std::pair<std::int64_t, model::Message>>> load_message_row(Connection& conn,
                                                                                const Uuid& channel,
                                                                                std::uint64_t seq);
Result<void> rewrite_message_row(Connection& conn, std::int64_t rid, const model::Message& message);
// The full-text row of rid follows `body`: its markup's plain text, none for an empty body.
Result<void> reindex_message(Connection& conn, std::int64_t rid, std::string_view body);

}  // namespace tressavo::core::store

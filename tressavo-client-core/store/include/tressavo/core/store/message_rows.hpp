#pragma once
// The statements of the messages table and its full-text index, on encoded rows. The typed
// store operations are built on these; the benchmarks measure them against plain SQL.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/store/sqlite.hpp"

namespace tressavo::core::store {

// Ids are stored as their 16 bytes.
inline std::span<const std::uint8_t> id_bytes(const common::Uuid& id) { return id.bytes; }

// Where a page of message_page starts.
struct PageAnchor {
  struct Latest {
    friend bool operator==(const Latest&, const Latest&) = default;
  };
  struct Before {
    std::uint64_t seq = 0;
    friend bool operator==(const Before&, const Before&) = default;
  };
  struct After {
    std::uint64_t seq = 0;
    friend bool operator==(const After&, const After&) = default;
  };
  struct Around {
    std::uint64_t seq = 0;
    friend bool operator==(const Around&, const Around&) = default;
  };
  std::variant<Latest, Before, After, Around> value;
  friend bool operator==(const PageAnchor&, const PageAnchor&) = default;
};

inline constexpr std::uint64_t DEFAULT_PAGE_LIMIT = 200;
inline constexpr std::uint64_t DEFAULT_SEARCH_LIMIT = 50;

// A limit that does not fit a signed 64-bit number takes the operation's default.
constexpr std::int64_t sql_limit(std::uint64_t limit, std::uint64_t fallback) {
  return limit > static_cast<std::uint64_t>(SQL_INT_MAX) ? static_cast<std::int64_t>(fallback)
                                                         : static_cast<std::int64_t>(limit);
}

// The indexed columns of one message row.
struct MessageRowKey {
  common::Uuid channel;
  std::uint64_t seq = 0;
  std::optional<std::uint64_t> thread_root;
  common::Timestamp created_at;
};

struct MessageRow {
  std::int64_t rid = 0;
  Bytes data;
};

// Inserts or replaces the row of (channel, seq); a replaced row keeps its rid. Returns the rid.
Result<std::int64_t> upsert_message_row(Connection& conn, const MessageRowKey& key,
                                        std::span<const std::uint8_t> data);
// Replaces only `data` of the row.
Result<void> rewrite_message_data(Connection& conn, std::int64_t rid,
                                  std::span<const std::uint8_t> data);
// Makes the full-text row of rid hold `plain_text`; none removes it.
Result<void> write_index_text(Connection& conn, std::int64_t rid,
                              std::optional<std::string_view> plain_text);
Result<std::optional<MessageRow>> load_message_row_raw(Connection& conn,
                                                       const common::Uuid& channel,
                                                       std::uint64_t seq);
// The channel's record, its messages and their full-text rows.
Result<void> delete_channel_rows(Connection& conn, const common::Uuid& channel);
// Messages created before the cutoff and their full-text rows; returns the messages deleted.
Result<std::uint64_t> delete_messages_before(Connection& conn, common::Timestamp cutoff);

// Encoded rows in ascending sequence order.
Result<std::vector<Bytes>> message_page_rows(Connection& conn, const common::Uuid& channel,
                                             const PageAnchor& anchor, std::uint64_t limit);
Result<std::vector<Bytes>> thread_reply_rows(Connection& conn, const common::Uuid& channel,
                                             std::uint64_t root_seq, std::uint64_t limit);
Result<std::optional<Bytes>> latest_message_row(Connection& conn, const common::Uuid& channel);
// Encoded rows matching every word of `text`, newest stored first; empty without words.
Result<std::vector<Bytes>> search_message_rows(Connection& conn, std::string_view text,
                                               std::uint64_t limit);

}  // namespace tressavo::core::store

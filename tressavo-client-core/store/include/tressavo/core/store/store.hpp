#pragma once
// The account's local database as the rest of the core sees it. Every operation returns its
// result or a CoreError; a caller holds a shared handle.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tressavo/core/store/image_cache.hpp"
#include "tressavo/core/store/message_rows.hpp"
#include "tressavo/core/store/store_write.hpp"

namespace tressavo::core::store {

class Store {
 public:
  virtual ~Store() = default;

  // The default record when none is stored.
  virtual Result<AccountMeta> load_meta() = 0;
  virtual Result<std::vector<ChannelRecord>> channels() = 0;
  virtual Result<std::optional<ChannelRecord>> channel(const Uuid& id) = 0;
  // All or nothing, in list order.
  virtual Result<void> write_batch(std::span<const StoreWrite> writes) = 0;
  // One user per id that has a row, in the order of the ids.
  virtual Result<std::vector<model::User>> users(std::span<const Uuid> ids) = 0;
  virtual Result<std::vector<model::User>> search_users(std::string_view query,
                                                        std::uint64_t limit) = 0;
  virtual Result<std::optional<model::Message>> message(const Uuid& channel, std::uint64_t seq) = 0;
  // Top-level messages in ascending sequence order.
  virtual Result<std::vector<model::Message>> message_page(const Uuid& channel,
                                                           const PageAnchor& anchor,
                                                           std::uint64_t limit) = 0;
  virtual Result<std::vector<model::Message>> thread_replies(const Uuid& channel,
                                                             std::uint64_t root_seq,
                                                             std::uint64_t limit) = 0;
  virtual Result<std::optional<model::Message>> latest_message(const Uuid& channel) = 0;
  // Messages matching every word as a prefix, most recently stored first.
  virtual Result<std::vector<model::Message>> search_messages(std::string_view query,
                                                              std::uint64_t limit) = 0;
  // Every entry in insertion order, `order` taken from the row.
  virtual Result<std::vector<OutboxRow>> outbox() = 0;
  // Acknowledged entries older than acked_before, and messages created before messages_before.
  virtual Result<std::uint64_t> prune(Timestamp acked_before, Timestamp messages_before) = 0;
  virtual Result<std::uint64_t> apply_retention(Timestamp cutoff) = 0;
  virtual Result<std::optional<CachedImage>> image(std::string_view key) = 0;
  virtual Result<void> put_image(std::string_view key, std::string_view mime,
                                 std::span<const std::uint8_t> data, std::uint64_t cap) = 0;
};

using StoreHandle = std::shared_ptr<Store>;

}  // namespace tressavo::core::store

#pragma once
// Read marks and read receipts. A read mark moves locally at once and waits in the account's
// persisted pending reads (its meta record) until the server confirms its receipt, so a mark made
// offline or lost with a connection is sent on a later session. What is held here is the pacing
// of the receipts: when each was last sent and which channels are refused for now.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/engine/engine_context.hpp"
#include "tressavo/core/engine/instant.hpp"

namespace tressavo::core::model {
class CoreError;
struct ErrorBody;
struct Read;
}  // namespace tressavo::core::model

namespace tressavo::core::store {
struct AccountMeta;
struct ChannelRecord;
struct PendingRead;
}  // namespace tressavo::core::store

namespace tressavo::core::engine {

struct PendingRequest;

class ReadMarks {
 public:
  // Replaces the pending read of the same channel and thread; fails only without a random source.
  static common::Result<void, model::CoreError> queue_pending_read(
      std::vector<store::PendingRead>& pending, model::Read read, common::Timestamp wall_now);
  // The channel's own pending read, if any, laid over the server's read position.
  static void apply_pending_reads(const std::vector<store::PendingRead>& pending,
                                  store::ChannelRecord& record);

  // The server took the receipt: its pending read is dropped and the meta record written.
  common::Result<void, model::CoreError> confirm_pending_read(EngineContext c,
                                                              store::AccountMeta& meta,
                                                              const PendingRequest& pending);
  // Sends the receipts that are due while live: one in flight per channel and thread, at most
  // one per interval (marking unread is not held back), none while the channel is refused.
  void flush_reads(EngineContext c, const std::vector<store::PendingRead>& pending, bool live,
                   std::chrono::milliseconds interval, Instant now);
  // True in the value: the generic step of the error code follows.
  common::Result<bool, model::CoreError> read_mark_refused(EngineContext c,
                                                           store::AccountMeta& meta,
                                                           const PendingRequest& pending,
                                                           const model::ErrorBody& error,
                                                           Instant now);
  // The channel is gone from this account: its pacing goes with it.
  void forget_channel(const common::Uuid& channel);

 private:
  std::map<common::Uuid, Instant> read_retry_at_;  // read marks refused for now, keyed by channel
  // The last receipt sent per channel and thread root (none: the channel's own read mark).
  std::map<std::pair<common::Uuid, std::optional<std::uint64_t>>, Instant> reads_sent_at_;
};

}  // namespace tressavo::core::engine

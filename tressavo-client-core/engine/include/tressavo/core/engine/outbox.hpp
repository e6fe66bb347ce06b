#pragma once
// The outbox: the account's sends, edits, deletions and reactions until the server takes them.
// Its rows are the stored ones in creation order; every change is written before it is shown.
// One entry per channel is in flight at a time, a transient refusal holds its entry back for a
// while, and a planned message waits for its time. An acknowledged message stays while a move
// to another server cell may still have to send it again.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tressavo/common/result.hpp"
#include "tressavo/common/time.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/core/engine/engine_context.hpp"
#include "tressavo/core/engine/instant.hpp"

namespace tressavo::core::model {
class CoreError;
struct ErrorBody;
}  // namespace tressavo::core::model

namespace tressavo::core::protocol {
struct Limits;
struct MessageAck;
}  // namespace tressavo::core::protocol

namespace tressavo::core::store {
struct OutboxRow;
struct StoreWrite;
}  // namespace tressavo::core::store

namespace tressavo::core::engine {

struct PendingRequest;

// What the outbox's steps read of the rest of the engine: whether the connection is live, the
// server's limits and the wall clock's time.
struct OutboxConditions {
  bool live = false;
  const protocol::Limits& limits;
  common::Timestamp wall;
};

class Outbox {
 public:
  using Result = common::Result<void, model::CoreError>;

  Outbox();
  // The stored rows, as loaded at start.
  explicit Outbox(std::vector<store::OutboxRow> rows);
  Outbox(Outbox&&) noexcept;
  Outbox& operator=(Outbox&&) noexcept;
  ~Outbox();

  const std::vector<store::OutboxRow>& rows() const { return rows_; }
  // Entry (client message id) → not sent before.
  const std::map<common::Uuid, Instant>& retry_holds() const { return retry_after_; }
  // Channel → the id of its entry in flight.
  const std::map<common::Uuid, common::Uuid>& in_flight() const { return inflight_by_channel_; }

  // A new entry, already stored.
  void add(store::OutboxRow entry);
  // The entry is not sent again before `until`.
  void hold(const common::Uuid& entry, Instant until);
  // The tick's step: holds whose time is over go.
  void drop_lapsed_holds(Instant now);

  // Sends what may go now: per channel the oldest entry that is due and not held back, while
  // live. Acknowledged entries past the resend window leave, an entry too large for a frame
  // fails.
  void pump(EngineContext c, const OutboxConditions& now_as, Instant now);
  // The server took an entry (ack: what it made of a new message, none for other changes).
  // me: the user's own id as the meta record knows it, for an ack that arrives before the
  // shared state has it.
  Result apply_ack(EngineContext c, const PendingRequest& pending, const protocol::MessageAck* ack,
                   const std::optional<common::Uuid>& me, const OutboxConditions& now_as,
                   Instant now);
  Result apply_refusal(EngineContext c, const PendingRequest& pending,
                       const model::ErrorBody& error, const OutboxConditions& now_as, Instant now);
  // A channel event brought the server's copy of an entry's message: the entry is acknowledged
  // (not yet stored). The changed row, or none when no entry waits for this id.
  const store::OutboxRow* acknowledge_by_event(const common::Uuid& client_msg_id, std::uint64_t seq,
                                               common::Timestamp wall);
  // The channel has no entry in flight any more.
  void end_in_flight(const common::Uuid& channel);
  // At the end of a connection: entries in flight go back to queued.
  void requeue_in_flight(EngineContext c);
  // The welcome's resend of sent messages when the account moved to another server cell.
  void resend_after_cell_change(EngineContext c, std::uint64_t old_cell_epoch,
                                std::uint64_t new_cell_epoch, const OutboxConditions& now_as);
  // A queued planned message is due by `wall`.
  bool planned_due(common::Timestamp wall) const;
  // The planned messages due by `due_by`, and `only` whatever its time ("send now").
  Result release_planned(EngineContext c, common::Timestamp due_by,
                         const std::optional<common::Uuid>& only, const OutboxConditions& now_as,
                         Instant now);
  // A failed entry is queued again.
  Result retry(EngineContext c, const common::Uuid& id, const OutboxConditions& now_as,
               Instant now);
  // An entry that is not in flight leaves the outbox.
  Result discard(EngineContext c, const common::Uuid& id);
  // The channel is gone from this account: its entries go, their deletions added to `writes`.
  void forget_channel(const common::Uuid& channel, std::vector<store::StoreWrite>& writes);

  // Shows one unsent entry to the views again ("messagesChanged" with its pending row).
  static void emit_pending(EngineContext c, const store::OutboxRow& entry, common::Timestamp wall);

 private:
  std::vector<store::OutboxRow> rows_;
  std::map<common::Uuid, Instant> retry_after_;
  std::map<common::Uuid, common::Uuid> inflight_by_channel_;
};

}  // namespace tressavo::core::engine

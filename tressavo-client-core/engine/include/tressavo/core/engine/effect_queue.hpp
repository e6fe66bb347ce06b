#pragma once
// The engine's outgoing side: the effects queued for the session task, the requests waiting for
// their reply and the fetches under way. Every component queues through it.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/engine/effect.hpp"
#include "tressavo/core/engine/instant.hpp"

namespace tressavo::core::engine {

// What a request id stands for until its reply frame arrives.
struct PendingRequest {
  enum class Kind : std::uint8_t {
    ReadMark,       // channel, thread root when a thread's
    ChannelRepair,  // "channel.events_since" of channel
    Outbox,         // an outbox operation; client_msg_id names the entry
    AuthRefresh,
    CallRing,  // channel, call_id
    Ping,
    Other,
  };
  Kind kind = Kind::Other;
  std::optional<Uuid> channel;
  std::optional<std::uint64_t> thread_root;
  std::optional<Uuid> client_msg_id;
  std::optional<std::string> call_id;
  Instant sent_at{};
  bool operator==(const PendingRequest&) const = default;
};

class EffectQueue {
 public:
  void push_event(CoreEvent event);
  // An event that may alert the user (EmitAlert).
  void push_alert(CoreEvent event);
  // A signal that expects no answer.
  void push_op(protocol::ClientOp op, Instant now);
  // The answer to the server's request r (a pong).
  void reply_op(protocol::ClientOp op, std::uint32_t r, Instant now);
  // An operation that expects an answer: a fresh request id (never 0) tracked until its reply.
  std::uint32_t send_op(protocol::ClientOp op, PendingRequest pending, Instant now);
  void push_close(std::uint16_t code);
  void push_notice(SessionNotice notice);
  // Queues a fetch unless an equal one is still pending.
  void request_fetch(FetchRequest request);
  // A fetch's result was applied or dropped: an equal request may be queued again.
  void fetch_finished(const FetchRequest& request) { pending_fetches.erase(request); }
  // Takes the whole queue, leaving it empty.
  Effects take();
  std::optional<PendingRequest> take_pending(std::uint32_t r);

  // Where the queue stands, and taking back what was queued after it (a failed command's
  // effects, so that what its caller was told failed does not half happen).
  std::size_t mark() const { return effects_.size(); }
  void drop_after(std::size_t mark);

  std::map<std::uint32_t, PendingRequest> pending_requests;
  std::set<FetchRequest> pending_fetches;
  // The last traffic on the connection either way; the liveness check pings after a quiet spell.
  Instant last_activity{};

 private:
  Effects effects_;
  std::uint32_t next_request_id_ = 1;
};

}  // namespace tressavo::core::engine

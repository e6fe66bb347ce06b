#pragma once
// Presence, typing and the ringing of calls: the short-lived social signals of the live
// session. Typing entries live in the shared state (the views read them); the rings and the
// presence subscription's pacing live here.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/engine/engine_context.hpp"
#include "tressavo/core/engine/instant.hpp"

namespace tressavo::core::protocol {
struct Presence;
struct Typing;
struct CallRinging;
struct CallUpdate;
}  // namespace tressavo::core::protocol

namespace tressavo::core::engine {

struct PendingRequest;

// A call this client rings or is rung for, until it is answered or its ring expires.
struct RingingCall {
  common::Uuid channel;
  Instant expires;
  bool operator==(const RingingCall&) const = default;
};

class PresenceAndCalls {
 public:
  enum class CallEnd : std::uint8_t { Answered, Declined, Cancelled, Missed, Failed };

  void apply_presence(EngineContext c, std::span<const protocol::Presence> entries);
  void apply_typing(EngineContext c, const protocol::Typing& typing, Instant now);
  void emit_typing(EngineContext c, const common::Uuid& channel,
                   std::optional<std::uint64_t> thread_root);
  // The tick's step: typing entries past their expiry are removed and reported.
  void expire_typing(EngineContext c, Instant now);

  void incoming_call(EngineContext c, const protocol::CallRinging& ring, Instant now);
  // me: the user's own id, when known.
  void end_call(EngineContext c, const protocol::CallUpdate& update, CallEnd how,
                const std::optional<common::Uuid>& me);
  void ring_refused(EngineContext c, const PendingRequest& pending);
  // The tick's step: rings past their expiry end as missed.
  void expire_rings(EngineContext c, Instant now);

  // Sends the subscription when it is due and the connection is live, at most once a second.
  void refresh_presence_subscription(EngineContext c, bool live,
                                     const std::optional<common::Uuid>& me, Instant now);
  // A new connection's channel list is complete: the subscription goes out again at once.
  void renew_presence_subscription(EngineContext c, bool live,
                                   const std::optional<common::Uuid>& me, Instant now);
  // The subscription is to be sent again at the next refresh.
  void mark_presence_dirty() { presence_dirty_ = true; }
  bool presence_dirty() const { return presence_dirty_; }

  // By call id.
  std::map<std::string, RingingCall> incoming_calls;
  std::map<std::string, RingingCall> outgoing_calls;

 private:
  bool presence_dirty_ = false;
  std::optional<Instant> presence_subscribed_at_;
};

}  // namespace tressavo::core::engine

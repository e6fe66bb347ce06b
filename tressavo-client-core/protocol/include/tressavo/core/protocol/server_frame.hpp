#pragma once
// Decoding the server's live-session messages: one MessagePack map {t, r, d} per binary
// WebSocket message. `t` picks the payload record, `r` (when present, never 0) names the client
// request the frame answers. A message is at most FRAME_MAX_BYTES long, nests at most 31 maps
// and arrays (the envelope included, skipped values too) and holds nothing after the map.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/error_reply.hpp"
#include "tressavo/core/protocol/frame_error.hpp"
#include "tressavo/core/protocol/server_frame_events.hpp"
#include "tressavo/core/protocol/server_frame_records.hpp"

namespace tressavo::core {

// The variants in order; the index of ServerFrame::Value.
enum class ServerFrameType : std::uint8_t {
  Welcome,
  UserEvents,
  ResyncRequired,
  ChannelsState,
  ChannelEvents,
  ChannelEvent,
  ChannelBump,
  UserEvent,
  MessageAck,
  Ack,
  Presence,
  PresenceList,
  Typing,
  CallRinging,
  CallAnswered,
  CallDeclined,
  CallCancelled,
  AuthRefreshed,
  SessionExpired,
  SessionRevoked,
  Moved,
  Ping,
  Pong,
  Error,
  Unknown,
};

// The frame type text of each variant but Unknown, by index.
inline constexpr std::string_view SERVER_FRAME_TYPES[] = {"welcome",
                                                          "user.events",
                                                          "resync.required",
                                                          "channels.state",
                                                          "channel.events",
                                                          "channel.event",
                                                          "channel.bump",
                                                          "user.event",
                                                          "msg.ack",
                                                          "ack",
                                                          "presence",
                                                          "presence.list",
                                                          "typing",
                                                          "call.ring",
                                                          "call.answer",
                                                          "call.decline",
                                                          "call.cancel",
                                                          "auth.refreshed",
                                                          "session.expired",
                                                          "session.revoked",
                                                          "moved",
                                                          "ping",
                                                          "pong",
                                                          "error"};

struct ServerFrame {
  // The large payloads sit behind owning pointers so that a frame stays small.
  using Value =
      std::variant<std::unique_ptr<Welcome>, UserEvents, ResyncRequired, ChannelsState,
                   ChannelEvents, std::unique_ptr<ChannelEvent>, ChannelBump,
                   std::unique_ptr<UserEvent>, MessageAck, Ack, std::unique_ptr<Presence>,
                   PresenceList, Typing, CallRinging, std::unique_ptr<CallUpdate>,
                   std::unique_ptr<CallUpdate>, std::unique_ptr<CallUpdate>, AuthRefreshed, Empty,
                   SessionRevoked, Moved, Empty, Empty, std::unique_ptr<model::ErrorBody>,
                   std::string /* Unknown: the type text as received */>;
  Value value;

  ServerFrameType type() const { return static_cast<ServerFrameType>(value.index()); }
  // The type text: the table's, or the received one for Unknown.
  std::string_view type_text() const;

  // The payload of variant K, or nullptr when the frame is another variant.
  template <ServerFrameType K>
  auto* get() const {
    constexpr auto I = static_cast<std::size_t>(K);
    const auto* p = std::get_if<I>(&value);
    using A = std::variant_alternative_t<I, Value>;
    if constexpr (requires { typename A::element_type; }) {
      return p ? p->get() : static_cast<const typename A::element_type*>(nullptr);
    } else {
      return p;
    }
  }
};

struct IncomingFrame {
  ServerFrame frame;
  std::uint32_t r = 0;  // the request id, 0 when the envelope had none
};

// Reads the payload value the reader stands at with the record of frame type `t`; an unknown
// type reads past the value (it must still be well-formed) and keeps a copy of `t`. On success
// the reader stands right after the value.
wire::Result<ServerFrame> decode_server_frame(std::string_view t, wire::MsgpackReader& reader);

// One complete binary message. Keeps no state between calls.
std::expected<IncomingFrame, CodecError> decode_frame_message(std::span<const std::uint8_t> bytes);

}  // namespace tressavo::core

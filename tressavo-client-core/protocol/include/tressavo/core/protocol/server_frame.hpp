#pragma once
// Decoding the server's live-session messages: one MessagePack map {t, r, d} per binary
// WebSocket message. `t` picks the payload record, `r` (when present, never 0) names the client
// request the frame answers. A message is at most FRAME_MAX_BYTES long, nests at most 31 maps
// and arrays (the envelope included, skipped values too) and holds nothing after the map.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "tressavo/common/value_members.hpp"
#include "tressavo/core/model/codec.hpp"
#include "tressavo/core/model/error_reply.hpp"
#include "tressavo/core/protocol/codec_error.hpp"
#include "tressavo/core/protocol/server_frame_events.hpp"
#include "tressavo/core/protocol/server_frame_records.hpp"

namespace tressavo::core::protocol {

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

// A frame kind's payload: a type of its own per kind, so that std::visit tells the kinds apart
// (three kinds carry a CallUpdate, three carry nothing). It is the record it derives from
// wherever that record is asked for.
template <ServerFrameType K, class P>
struct FramePayload : P {
  using record = P;
  static constexpr ServerFrameType frame_type = K;
  FramePayload() = default;
  FramePayload(P p) : P(std::move(p)) {}  // NOLINT: a payload is its record
};

// A large payload behind an owning pointer (so that a frame stays small), again a type of its
// own per kind.
template <ServerFrameType K, class P>
class BoxedPayload {
 public:
  using element_type = P;
  static constexpr ServerFrameType frame_type = K;
  BoxedPayload(std::unique_ptr<P> p) : p_(std::move(p)) {}  // NOLINT: a payload is its record
  const P* get() const { return p_.get(); }
  const P& operator*() const { return *p_; }
  const P* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<P> p_;
};

// A frame whose type this client does not know: the type text as received.
struct UnknownFrame {
  UnknownFrame() = default;
  UnknownFrame(std::string t) : type(std::move(t)) {}  // NOLINT: a frame from its type text
  std::string type;
  bool operator==(const UnknownFrame&) const = default;
};

}  // namespace tressavo::core::protocol

namespace tressavo::core::wire {
// A payload is written as its record.
template <protocol::ServerFrameType K, class P>
struct Codec<protocol::FramePayload<K, P>> : Codec<P> {};
}  // namespace tressavo::core::wire

namespace tressavo::core::protocol {

// The type text of a frame kind, as a template argument.
template <std::size_t N>
struct FrameText {
  char text[N];
  constexpr FrameText(const char (&t)[N]) {  // NOLINT: written as a literal in the list
    for (std::size_t k = 0; k < N; ++k) text[k] = t[k];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// One frame kind: its enumerator, its type text, its payload record, and whether the payload
// sits behind an owning pointer (the large ones, so that a frame stays small).
template <ServerFrameType K, FrameText Text, class P, bool Boxed = false>
struct FrameKind {
  static constexpr ServerFrameType type = K;
  static constexpr std::string_view text = Text.view();
  using record = P;
  static constexpr bool boxed = Boxed;
  using stored = std::conditional_t<Boxed, BoxedPayload<K, P>, FramePayload<K, P>>;
};

template <class... Ks>
struct FrameKinds {
  static constexpr std::size_t size = sizeof...(Ks);
  // The enumerators name the positions of the list.
  static constexpr bool in_order = [] {
    std::size_t k = 0;
    return ((static_cast<std::size_t>(Ks::type) == k++) && ...);
  }();
  static constexpr std::array<std::string_view, size> texts{Ks::text...};
  using Value = std::variant<typename Ks::stored..., UnknownFrame>;
};

// THE list of frame kinds: the variant, the type texts and the reader table come from it.
using ServerFrameKinds =
    FrameKinds<FrameKind<ServerFrameType::Welcome, "welcome", Welcome, true>,
               FrameKind<ServerFrameType::UserEvents, "user.events", UserEvents>,
               FrameKind<ServerFrameType::ResyncRequired, "resync.required", ResyncRequired>,
               FrameKind<ServerFrameType::ChannelsState, "channels.state", ChannelsState>,
               FrameKind<ServerFrameType::ChannelEvents, "channel.events", ChannelEvents>,
               FrameKind<ServerFrameType::ChannelEvent, "channel.event", ChannelEvent, true>,
               FrameKind<ServerFrameType::ChannelBump, "channel.bump", ChannelBump>,
               FrameKind<ServerFrameType::UserEvent, "user.event", UserEvent, true>,
               FrameKind<ServerFrameType::MessageAck, "msg.ack", MessageAck>,
               FrameKind<ServerFrameType::Ack, "ack", Ack>,
               FrameKind<ServerFrameType::Presence, "presence", Presence, true>,
               FrameKind<ServerFrameType::PresenceList, "presence.list", PresenceList>,
               FrameKind<ServerFrameType::Typing, "typing", Typing>,
               FrameKind<ServerFrameType::CallRinging, "call.ring", CallRinging>,
               FrameKind<ServerFrameType::CallAnswered, "call.answer", CallUpdate, true>,
               FrameKind<ServerFrameType::CallDeclined, "call.decline", CallUpdate, true>,
               FrameKind<ServerFrameType::CallCancelled, "call.cancel", CallUpdate, true>,
               FrameKind<ServerFrameType::AuthRefreshed, "auth.refreshed", AuthRefreshed>,
               FrameKind<ServerFrameType::SessionExpired, "session.expired", Empty>,
               FrameKind<ServerFrameType::SessionRevoked, "session.revoked", SessionRevoked>,
               FrameKind<ServerFrameType::Moved, "moved", Moved>,
               FrameKind<ServerFrameType::Ping, "ping", Empty>,
               FrameKind<ServerFrameType::Pong, "pong", Empty>,
               FrameKind<ServerFrameType::Error, "error", model::ErrorBody, true>>;
static_assert(ServerFrameKinds::in_order, "the frame kinds are listed in enumerator order");
static_assert(ServerFrameKinds::size == static_cast<std::size_t>(ServerFrameType::Unknown));

// The frame type text of each variant but Unknown, by index.
inline constexpr auto SERVER_FRAME_TYPES = ServerFrameKinds::texts;

struct ServerFrame {
  using Value = ServerFrameKinds::Value;
  Value value;
  TRESSAVO_VALUE_FROM_ALTERNATIVES(ServerFrame)
  TRESSAVO_VALUE_MOVE_ONLY(ServerFrame);

  ServerFrameType type() const { return static_cast<ServerFrameType>(value.index()); }
  // The type text: the table's, or the received one for Unknown.
  std::string_view type_text() const;

  // The payload record of variant K, or nullptr when the frame is another variant.
  template <ServerFrameType K>
  auto* get() const {
    constexpr auto I = static_cast<std::size_t>(K);
    const auto* p = std::get_if<I>(&value);
    using A = std::variant_alternative_t<I, Value>;
    if constexpr (requires { typename A::element_type; }) {
      return p ? p->get() : static_cast<const typename A::element_type*>(nullptr);
    } else if constexpr (requires { typename A::record; }) {
      return static_cast<const typename A::record*>(p);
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
common::Result<IncomingFrame, CodecError> decode_frame_message(std::span<const std::uint8_t> bytes);

}  // namespace tressavo::core::protocol

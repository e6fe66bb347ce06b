#pragma once
// What the client says on the live session: one operation per frame, written as the MessagePack
// map {"t": type, "r": request id (only when not 0), "d": payload}. Payload maps count only the
// fields present; an absent optional field is left out, never written as nil.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tressavo/common/secret.hpp"
#include "tressavo/common/uuid.hpp"
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/model/attachment.hpp"
#include "tressavo/core/model/read_mark.hpp"
#include "tressavo/core/protocol/codec_error.hpp"

namespace tressavo::core::protocol {

struct ClientOp {
  // The first operation of every connection. The session token is a credential: it is only
  // ever written into the frame, never into a log or a text about the operation.
  struct Hello {
    common::Secret session;
    common::Uuid device_id;
    std::uint64_t user_seq = 0;
    std::string client_version;
    std::vector<std::string> capabilities;  // always {"guest-v1"} from the engine
    bool operator==(const Hello&) const = default;
  };
  struct AuthRefresh {
    common::Secret token;  // a fresh access token
    bool operator==(const AuthRefresh&) const = default;
  };
  struct ChannelsWarm {
    std::vector<common::Uuid> ids;
    bool operator==(const ChannelsWarm&) const = default;
  };
  struct ChannelEventsSince {
    common::Uuid channel;
    std::uint64_t seq = 0;
    std::optional<std::uint32_t> limit;
    bool operator==(const ChannelEventsSince&) const = default;
  };
  struct MsgSend {
    common::Uuid channel;
    common::Uuid client_msg_id;
    std::string body;
    std::optional<std::uint64_t> thread_root_seq;
    std::optional<std::vector<model::Attachment>> attachments;
    bool operator==(const MsgSend&) const = default;
  };
  struct MsgEdit {
    common::Uuid channel;
    std::uint64_t seq = 0;
    std::string body;
    std::optional<std::vector<model::Attachment>> attachments;
    bool operator==(const MsgEdit&) const = default;
  };
  struct MsgDelete {
    common::Uuid channel;
    std::uint64_t seq = 0;
    bool operator==(const MsgDelete&) const = default;
  };
  struct ReactionAdd {
    common::Uuid channel;
    std::uint64_t seq = 0;
    std::string emoji;
    bool operator==(const ReactionAdd&) const = default;
  };
  struct ReactionRemove {
    common::Uuid channel;
    std::uint64_t seq = 0;
    std::string emoji;
    bool operator==(const ReactionRemove&) const = default;
  };
  using Read = model::Read;
  struct Typing {
    common::Uuid channel;
    std::optional<std::uint64_t> thread_root_seq;
    bool operator==(const Typing&) const = default;
  };
  struct PresenceSub {
    std::vector<common::Uuid> users;
    bool operator==(const PresenceSub&) const = default;
  };
  struct CallRing {
    common::Uuid channel;
    common::Uuid call_id;
    std::string url;
    bool operator==(const CallRing&) const = default;
  };
  struct CallAnswer {
    common::Uuid channel;
    common::Uuid call_id;
    bool operator==(const CallAnswer&) const = default;
  };
  struct CallDecline {
    common::Uuid channel;
    common::Uuid call_id;
    std::optional<std::string> reply;
    bool operator==(const CallDecline&) const = default;
  };
  struct CallCancel {
    common::Uuid channel;
    common::Uuid call_id;
    bool operator==(const CallCancel&) const = default;
  };
  struct Ping {
    bool operator==(const Ping&) const = default;
  };
  struct Pong {
    bool operator==(const Pong&) const = default;
  };
  // An operation this build has no payload for: its own type text and an empty payload.
  struct Other {
    std::string type;
    bool operator==(const Other&) const = default;
  };

  using Value = std::variant<Hello, AuthRefresh, ChannelsWarm, ChannelEventsSince, MsgSend, MsgEdit,
                             MsgDelete, ReactionAdd, ReactionRemove, Read, Typing, PresenceSub,
                             CallRing, CallAnswer, CallDecline, CallCancel, Ping, Pong, Other>;
  Value value;
  TRESSAVO_VALUE_FROM_ALTERNATIVES(ClientOp)
  TRESSAVO_VALUE_COPY_MOVE(ClientOp);

  bool operator==(const ClientOp&) const;
};

// The frame type text "t" of an operation ("hello", "msg.send", ...).
std::string_view client_op_type(const ClientOp& op);

// One operation with its request id (0: none) as the bytes of one binary WebSocket message.
// Fails with CodecError::Encode when a length does not fit MessagePack and with
// CodecError::FrameTooLarge when the frame exceeds FRAME_MAX_BYTES.
common::Result<std::vector<std::uint8_t>, CodecError> encode_client_op(const ClientOp& op,
                                                                       std::uint32_t request_id);

// Shows only the type text: payloads carry tokens and message bodies, neither belongs in a log.
std::ostream& operator<<(std::ostream& os, const ClientOp& op);

}  // namespace tressavo::core::protocol

// The protocol's unions copied, moved, destroyed and compared here once (value_members.hpp).
#include "tressavo/common/value_members.hpp"
#include "tressavo/core/protocol/client_op.hpp"
#include "tressavo/core/protocol/server_frame.hpp"
#include "tressavo/core/protocol/server_frame_events.hpp"
#include "tressavo/core/protocol/ws_frame.hpp"

namespace tressavo::core::protocol {

TRESSAVO_VALUE_COPY_MOVE_DEFAULT(ClientOp, ClientOp::Value);
// Two operations are equal only if they hold the same alternative with equal data.
bool ClientOp::operator==(const ClientOp&) const = default;

TRESSAVO_VALUE_TYPE_DEFAULT(ChannelEventBody);
TRESSAVO_VALUE_TYPE_DEFAULT(UserEventBody);

WsMessage::WsMessage() = default;
TRESSAVO_VALUE_COPY_MOVE_DEFAULT(WsMessage, WsMessage::Value);
bool operator==(const WsMessage&, const WsMessage&) = default;

// Move-only because boxed payloads are held by unique_ptr, which cannot be copied; a frame
// therefore has one owner.
TRESSAVO_VALUE_MOVE_ONLY_DEFAULT(ServerFrame, ServerFrame::Value);

}  // namespace tressavo::core::protocol

#pragma once
// WebSocket frames as this client writes them, the messages it hands on, and the close-code rule.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "tressavo/common/value_members.hpp"

namespace tressavo::core::protocol {

enum class WsOpcode : std::uint8_t {
  Continuation = 0,
  Text = 1,
  Binary = 2,
  Close = 8,
  Ping = 9,
  Pong = 10,
};

inline constexpr std::size_t ws_max_message = 65536;
inline constexpr std::size_t ws_max_control_payload = 125;
inline constexpr std::size_t ws_frame_buffer_capacity = 1024;
// A frame buffer grown to this capacity is replaced after the write, so one large frame does not
// pin its memory for the rest of the connection.
inline constexpr std::size_t ws_frame_buffer_reset = 16385;

using WsMask = std::array<std::uint8_t, 4>;

// XORs data with the mask, byte i with mask[(offset + i) % 4].
void apply_ws_mask(std::span<std::uint8_t> data, const WsMask& mask, std::size_t offset = 0);

// Replaces buf's content with one complete masked frame: FIN set, no reserved bits, the shortest
// length form, the mask key, the masked payload.
void encode_ws_frame(std::vector<std::uint8_t>& buf, WsOpcode opcode,
                     std::span<const std::uint8_t> payload, const WsMask& mask);

// Close codes. The 1000 range is the WebSocket protocol's; from 4000 the chat server's own, and
// 4009 ours: the peer stopped answering.
inline constexpr std::uint16_t ws_close_normal = 1000;
inline constexpr std::uint16_t ws_close_no_status = 1005;
inline constexpr std::uint16_t ws_close_abnormal = 1006;
inline constexpr std::uint16_t ws_close_policy = 1008;
inline constexpr std::uint16_t ws_close_unauthorized = 4001;
inline constexpr std::uint16_t ws_close_session_expired = 4002;
inline constexpr std::uint16_t ws_close_session_revoked = 4003;
inline constexpr std::uint16_t ws_close_moved = 4004;
inline constexpr std::uint16_t ws_close_client_too_old = 4006;
inline constexpr std::uint16_t ws_close_liveness = 4009;

// One complete message as the reader hands it on.
struct WsMessage {
  struct Binary {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  struct Ping {
    std::vector<std::uint8_t> payload;
    friend bool operator==(const Ping&, const Ping&) = default;
  };
  struct Close {
    std::uint16_t code = ws_close_no_status;
    friend bool operator==(const Close&, const Close&) = default;
  };
  using Value = std::variant<Binary, Ping, Close>;
  Value value;
  WsMessage();
  TRESSAVO_VALUE_FROM_ALTERNATIVES(WsMessage)
  TRESSAVO_VALUE_COPY_MOVE(WsMessage);

  friend bool operator==(const WsMessage&, const WsMessage&);
};

// The code a close frame carries for the session's close code, or none when no frame is sent
// (1006). Codes that may not appear on the wire, and the application range from 4000 except our
// own 4009, go out as 1000.
std::optional<std::uint16_t> ws_close_code_to_send(std::uint16_t code);

}  // namespace tressavo::core::protocol

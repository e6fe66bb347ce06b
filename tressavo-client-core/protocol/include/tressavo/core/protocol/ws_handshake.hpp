#pragma once
// The client side of the WebSocket upgrade, without any socket: the request bytes, the end of
// the response head and the checks of the response.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tressavo/common/result.hpp"
#include "tressavo/core/protocol/ws_error.hpp"

namespace tressavo::core::protocol {

inline constexpr std::string_view ws_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
inline constexpr std::size_t ws_key_bytes = 16;
inline constexpr std::size_t ws_head_initial_capacity = 256;
inline constexpr std::size_t ws_head_max = 8192;

// Standard Base64 with padding.
std::string ws_base64(std::span<const std::uint8_t> bytes);

// Base64 of SHA-1(key + GUID): the value the server must answer in Sec-WebSocket-Accept.
std::string websocket_accept_key(std::string_view key);

// The Host header value: the host alone on the scheme's default port, else host:port.
std::string ws_host_value(std::string_view host, std::uint16_t port, bool tls);

// The complete upgrade request, CR LF line ends, ending with the empty line.
std::string build_upgrade_request(std::string_view host_value, std::string_view path,
                                  std::string_view key);

enum class WsHeadState { Incomplete, Complete, TooLarge };

// Called after each byte appended to the response buffer.
WsHeadState ws_response_head_state(std::string_view buffer);

// Checks a complete response head: status 101 and the accept value for key.
common::Result<void, WsError> check_upgrade_response(std::string_view head, std::string_view key);

// UTF-8 with each invalid sequence replaced by one U+FFFD: a lone or misplaced byte on its own,
// a sequence cut short as a whole (the Unicode standard's maximal-subpart rule).
std::string ws_utf8_lossy(std::string_view bytes);

}  // namespace tressavo::core::protocol

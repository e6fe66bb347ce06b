#include "tressavo/core/protocol/ws_frame.hpp"

namespace tressavo::core::protocol {

void apply_ws_mask(std::span<std::uint8_t> data, const WsMask& mask, std::size_t offset) {
  for (std::size_t i = 0; i < data.size(); ++i) data[i] ^= mask[(offset + i) & 3];
}

void encode_ws_frame(std::vector<std::uint8_t>& buf, WsOpcode opcode,
                     std::span<const std::uint8_t> payload, const WsMask& mask) {
  buf.clear();
  buf.push_back(static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode)));
  const std::uint64_t n = payload.size();
  if (n <= 125) {
    buf.push_back(static_cast<std::uint8_t>(0x80 | n));
  } else if (n <= 0xFFFF) {
    buf.push_back(0xFE);
    buf.push_back(static_cast<std::uint8_t>(n >> 8));
    buf.push_back(static_cast<std::uint8_t>(n));
  } else {
    buf.push_back(0xFF);
    for (int shift = 56; shift >= 0; shift -= 8)
      buf.push_back(static_cast<std::uint8_t>(n >> shift));
  }
  buf.insert(buf.end(), mask.begin(), mask.end());
  const std::size_t start = buf.size();
  buf.insert(buf.end(), payload.begin(), payload.end());
  apply_ws_mask(std::span<std::uint8_t>(buf).subspan(start), mask);
}

std::optional<std::uint16_t> ws_close_code_to_send(std::uint16_t code) {
  if (code == ws_close_abnormal) return std::nullopt;
  if (code == ws_close_liveness) return code;
  // Codes a peer may send on the wire below the application range: the registered ones without
  // the three that only describe a state (1004 reserved, 1005 none, 1006 lost) and 1015 (TLS),
  // plus the library range 3000-3999.
  const bool registered = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
  const bool library = code >= 3000 && code <= 3999;
  return (registered || library) ? code : ws_close_normal;
}

}  // namespace tressavo::core::protocol

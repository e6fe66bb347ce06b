#pragma once
// WebSocket frames as a server would put them on the wire, including the malformed ones a
// reader must refuse (masked, reserved bits, over-long length forms).
#include <cstdint>

#include "tressavo/testing/bytes.hpp"

namespace tressavo::testing {

struct FrameOpts {
  bool fin = true;
  std::uint8_t rsv = 0;  // bits 4-6 of the first byte
  bool masked = false;   // with the all-zero key, so the payload reads the same
  int length_form = 0;   // 0 shortest, 2 or 8 forces an extended form
};

inline Bytes frame(std::uint8_t opcode, const Bytes& payload, FrameOpts o = {}) {
  Bytes out;
  out.push_back(static_cast<std::uint8_t>((o.fin ? 0x80 : 0) | o.rsv | opcode));
  const std::uint8_t mask_bit = o.masked ? 0x80 : 0;
  const std::uint64_t n = payload.size();
  int form = o.length_form;
  if (form == 0) form = n <= 125 ? 1 : n <= 0xFFFF ? 2 : 8;
  if (form == 1) {
    out.push_back(static_cast<std::uint8_t>(mask_bit | n));
  } else if (form == 2) {
    out.push_back(mask_bit | 126);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    out.push_back(mask_bit | 127);
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
  }
  if (o.masked) out.insert(out.end(), {0, 0, 0, 0});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace tressavo::testing

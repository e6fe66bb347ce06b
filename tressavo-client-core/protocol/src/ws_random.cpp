/*
 * Fills a caller's buffer from OpenSSL's random generator; an empty buffer succeeds at once.
 */
#include "tressavo/core/protocol/ws_random.hpp"

#include <openssl/rand.h>

#include <climits>

namespace tressavo::core::protocol {

common::Result<void, WsError> fill_random(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  // RAND_bytes takes an int length, so larger sizes fail before the cast.
  if (out.size() > static_cast<std::size_t>(INT_MAX) ||
      RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return std::unexpected(WsError::network("websocket: random source failed"));
  }
  return {};
}

}  // namespace tressavo::core::protocol

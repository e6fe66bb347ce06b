/*
 * Renders a WsError as text: a prefix chosen by its kind, then the stored text; timeouts read as
 * network errors.
 */
#include "tressavo/core/protocol/ws_error.hpp"

namespace tressavo::core::protocol {

std::string WsError::display() const {
  switch (kind) {
    case WsErrorKind::Protocol:
      return "protocol: " + text;
    case WsErrorKind::Invalid:
      return "invalid: " + text;
    case WsErrorKind::Network:
    case WsErrorKind::TimedOut:
      break;
  }
  return "network: " + text;
}

}  // namespace tressavo::core::protocol

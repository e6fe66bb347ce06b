#pragma once
// The connection's failures as the client core's error value (link tressavo_core_model). A passed
// deadline is a network failure there; callers that drop it silently check WsErrorKind::TimedOut
// before converting.
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/protocol/ws_error.hpp"

namespace tressavo::core {

inline model::CoreError to_core_error(const WsError& e) {
  switch (e.kind) {
    case WsErrorKind::Protocol:
      return model::CoreError::protocol(e.text);
    case WsErrorKind::Invalid:
      return model::CoreError::invalid(e.text);
    case WsErrorKind::Network:
    case WsErrorKind::TimedOut:
      break;
  }
  return model::CoreError::network(e.text);
}

}  // namespace tressavo::core

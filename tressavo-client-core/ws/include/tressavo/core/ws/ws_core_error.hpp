#pragma once
// The connection's failures as the client core's error value (link tressavo_core_model). A passed
// deadline is a network failure there; callers that drop it silently check WsErrorKind::TimedOut
// before converting.
#include "tressavo/core/model/errors.hpp"
#include "tressavo/core/protocol/ws_error.hpp"

namespace tressavo::core::ws {

inline model::CoreError to_core_error(const protocol::WsError& e) {
  switch (e.kind) {
    case protocol::WsErrorKind::Protocol:
      return model::CoreError::protocol(e.text);
    case protocol::WsErrorKind::Invalid:
      return model::CoreError::invalid(e.text);
    case protocol::WsErrorKind::Network:
    case protocol::WsErrorKind::TimedOut:
      break;
  }
  return model::CoreError::network(e.text);
}

}  // namespace tressavo::core::ws

#pragma once
// The failure of the live-session connection. Its kinds match the client core's error kinds of
// the same names, so the layer above converts one-to-one; TimedOut is a network failure that the
// session drops without a log entry.
#include <string>

namespace tressavo::core::protocol {

enum class WsErrorKind { Network, Protocol, Invalid, TimedOut };

struct WsError {
  WsErrorKind kind = WsErrorKind::Network;
  std::string text;

  static WsError network(std::string t) { return {WsErrorKind::Network, std::move(t)}; }
  static WsError protocol(std::string t) { return {WsErrorKind::Protocol, std::move(t)}; }
  static WsError invalid(std::string t) { return {WsErrorKind::Invalid, std::move(t)}; }

  // The text as the core shows it: "network: …", "protocol: …", "invalid: …".
  std::string display() const;

  friend bool operator==(const WsError&, const WsError&) = default;
};

}  // namespace tressavo::core::protocol

/*
 * Checks that turning a WsError into the core error keeps its text, with the prefix for its kind.
 */
#include <gtest/gtest.h>

#include "tressavo/core/ws/ws_core_error.hpp"

namespace tressavo::core::ws {
namespace {

TEST(WsCoreError, KindsMapAndTextsKeepTheirPrefix) {
  struct Case {
    protocol::WsError error;
    std::string text;
  };
  // Built as a network error and then switched to TimedOut, because a timeout has to show the same
  // "network: " prefix.
  protocol::WsError timed_out = protocol::WsError::network("websocket connect: deadline passed");
  timed_out.kind = protocol::WsErrorKind::TimedOut;
  const Case cases[] = {
      {protocol::WsError::network("websocket: early eof"), "network: websocket: early eof"},
      {protocol::WsError::protocol("websocket: text frame"), "protocol: websocket: text frame"},
      {protocol::WsError::invalid("invalid TLS server name"), "invalid: invalid TLS server name"},
      {timed_out, "network: websocket connect: deadline passed"},
  };
  // Both texts are compared with one expected string, so they cannot drift apart.
  for (const auto& c : cases) {
    EXPECT_EQ(to_core_error(c.error).text(), c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

}  // namespace
}  // namespace tressavo::core::ws

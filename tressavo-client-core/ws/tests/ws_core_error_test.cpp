#include <gtest/gtest.h>

#include "tressavo/core/ws/ws_core_error.hpp"

namespace tressavo::core {
namespace {

TEST(WsCoreError, KindsMapAndTextsKeepTheirPrefix) {
  struct Case {
    WsError error;
    std::string text;
  };
  WsError timed_out = WsError::network("websocket connect: deadline passed");
  timed_out.kind = WsErrorKind::TimedOut;
  const Case cases[] = {
      {WsError::network("websocket: early eof"), "network: websocket: early eof"},
      {WsError::protocol("websocket: text frame"), "protocol: websocket: text frame"},
      {WsError::invalid("invalid TLS server name"), "invalid: invalid TLS server name"},
      {timed_out, "network: websocket connect: deadline passed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_core_error(c.error).text(), c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

}  // namespace
}  // namespace tressavo::core

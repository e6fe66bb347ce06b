/*
 * Checks the client's half of the WebSocket opening handshake as pure text functions, with no
 * connection involved. It covers the values that go into the upgrade request, the request itself,
 * the decision whether a response head is complete, and the verdict on that head. The key and
 * accept value proved to match in the first test are used again for the response checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "tressavo/core/protocol/ws_handshake.hpp"

namespace tressavo::core::protocol {
namespace {

TEST(WsHandshake, AcceptValueOfTheWellKnownSampleKey) {
  EXPECT_EQ(websocket_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// 15 of the 16 bytes give 20 characters; the last byte gives two more and "==", which makes 24.
TEST(WsHandshake, KeyIsTwentyFourCharactersOfPaddedBase64) {
  const std::uint8_t bytes[16] = {0x74, 0x68, 0x65, 0x20, 0x73, 0x61, 0x6d, 0x70,
                                  0x6c, 0x65, 0x20, 0x6e, 0x6f, 0x6e, 0x63, 0x65};
  EXPECT_EQ(ws_base64(bytes), "dGhlIHNhbXBsZSBub25jZQ==");
  EXPECT_EQ(ws_base64({}), "");
}

TEST(WsHandshake, HostValueOmitsOnlyTheSchemesDefaultPort) {
  struct Case {
    std::uint16_t port;
    bool tls;
    const char* want;
  };
  // Port 80 is dropped only without TLS and 443 only with it; crossed over, both must stay in the
  // value.
  const Case cases[] = {
      {8080, false, "127.0.0.1:8080"}, {80, false, "127.0.0.1"},      {443, true, "127.0.0.1"},
      {80, true, "127.0.0.1:80"},      {443, false, "127.0.0.1:443"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws_host_value("127.0.0.1", c.port, c.tls), c.want) << c.port << " " << c.tls;
  }
  EXPECT_EQ(ws_host_value("[::1]", 8443, true), "[::1]:8443");
}

TEST(WsHandshake, RequestCarriesExactlyTheUpgradeHeaders) {
  // The whole text is compared, so header order, spelling, line ends and the closing empty line
  // are all fixed, and an extra header fails.
  EXPECT_EQ(build_upgrade_request("chat.example:8443", "/v1/ws", "dGhlIHNhbXBsZSBub25jZQ=="),
            "GET /v1/ws HTTP/1.1\r\n"
            "Host: chat.example:8443\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "\r\n");
}

TEST(WsHandshake, HeadLimitCountsTheFinalEmptyLine) {
  // The four bytes of the terminator are part of the limit: a head of exactly ws_head_max bytes is
  // accepted, but the same length without a terminator is too large, and one byte less still waits
  // for more.
  std::string exact(ws_head_max - 4, 'x');
  exact += "\r\n\r\n";
  EXPECT_EQ(ws_response_head_state(exact), WsHeadState::Complete);
  EXPECT_EQ(ws_response_head_state(std::string(ws_head_max, 'x')), WsHeadState::TooLarge);
  EXPECT_EQ(ws_response_head_state(std::string(ws_head_max - 1, 'x')), WsHeadState::Incomplete);
  EXPECT_EQ(ws_response_head_state("\r\n\r"), WsHeadState::Incomplete);
}

constexpr const char* key = "dGhlIHNhbXBsZSBub25jZQ==";

TEST(WsHandshake, ResponseChecks) {
  // This is the accept value for the key above; the two must be changed together.
  const std::string ok = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  struct Case {
    const char* name;
    std::string head;
    std::optional<WsError> want;  // none: accepted
  };
  const WsError bad_accept = WsError::protocol("websocket handshake: bad Sec-WebSocket-Accept");
  // Header names match in any case and spaces around the value are dropped, but a space before the
  // colon spoils the name. A wrong accept line does not hide a right one after it. The status is
  // judged before the accept value: the 200 reply carries the right value and is still refused, as
  // a network error quoting its status line.
  const Case cases[] = {
      {"plain", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + ok + "\r\n\r\n",
       std::nullopt},
      {"capitals and spacing",
       "HTTP/1.1 101 Switching Protocols\r\nSEC-WEBSOCKET-ACCEPT:  " + ok + " \r\n\r\n",
       std::nullopt},
      {"first matching line wins over a wrong one",
       "HTTP/1.1 101 x\r\nSec-WebSocket-Accept: nope\r\nsec-websocket-accept:" + ok + "\r\n\r\n",
       std::nullopt},
      {"status without reason", "HTTP/1.1 101\r\nSec-WebSocket-Accept: " + ok + "\r\n\r\n",
       std::nullopt},
      {"space before colon",
       "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept : " + ok + "\r\n\r\n", bad_accept},
      {"missing header", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n",
       bad_accept},
      {"value of another key",
       "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " +
           websocket_accept_key("AAAAAAAAAAAAAAAAAAAAAA==") + "\r\n\r\n",
       bad_accept},
      {"value with a suffix",
       "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + ok + "x\r\n\r\n", bad_accept},
      {"status 200 names the whole status line",
       "HTTP/1.1 200 OK fine\r\nSec-WebSocket-Accept: " + ok + "\r\n\r\n",
       WsError::network("websocket upgrade refused: HTTP/1.1 200 OK fine")},
      {"two spaces before the status", "HTTP/1.1  101 Switching\r\n\r\n",
       WsError::network("websocket upgrade refused: HTTP/1.1  101 Switching")},
      {"invalid UTF-8 is replaced", "HTTP/1.1 403 \xff\xfe\r\n\r\n",
       WsError::network("websocket upgrade refused: HTTP/1.1 403 \xEF\xBF\xBD\xEF\xBF\xBD")},
  };
  for (const auto& c : cases) {
    const auto got = check_upgrade_response(c.head, key);
    if (!c.want) {
      // The streamed text is evaluated only when the check fails, so error() is not called on an
      // accepted response.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().text;
    } else {
      // ASSERT leaves the test here, because error() below needs a result without a value.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.want) << c.name << ": " << got.error().text;
    }
  }
}

TEST(WsHandshake, LossyUtf8KeepsValidSequences) {
  EXPECT_EQ(ws_utf8_lossy("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
            "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  // Overlong form, a lone surrogate and a truncated sequence.
  EXPECT_EQ(ws_utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // 0xA0 cannot follow 0xED, so no two bytes belong together and each of the three is replaced
  // alone.
  EXPECT_EQ(ws_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // 0xE2 0x82 is a valid beginning cut short, so both bytes share one replacement.
  EXPECT_EQ(ws_utf8_lossy("a\xE2\x82"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tressavo::core::protocol

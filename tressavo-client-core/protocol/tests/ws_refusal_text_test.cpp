// Decoding of the upgrade response's status line for the refusal text: invalid sequences of
// every shape, each replaced once.
#include <gtest/gtest.h>

#include <string>

#include "tressavo/core/protocol/ws_handshake.hpp"

namespace tressavo::core::protocol {
namespace {

// UTF-8 form of U+FFFD, the replacement character.
constexpr const char* fffd = "\xEF\xBF\xBD";

TEST(WsUtf8Lossy, EachInvalidSequenceBecomesOneReplacement) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::string r = fffd;
  // Bytes that form a valid beginning are replaced together: 0xF0 0x9F 0x98 before "!" gives one
  // mark, and the "!" survives. Where the second byte is already impossible, each byte gets its
  // own, so 0xF4 0x90 0x80 0x80 gives four. A start byte that interrupts another is not swallowed:
  // 0xE2 gives one mark and the complete sequence after it is kept.
  const Case cases[] = {
      {"valid text", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"two-byte start at the end", "a\xC3", "a" + r},
      {"three-byte sequence cut short at the end", "a\xE2\x82", "a" + r},
      {"three-byte sequence cut short before ASCII", "\xE2\x82z", r + "z"},
      {"four-byte sequence cut short after three", "\xF0\x9F\x98!", r + "!"},
      {"four-byte sequence cut short after two", "\xF0\x9F", r},
      {"lone continuation bytes", "\x80\xBF", r + r},
      {"overlong form", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"bytes that start nothing", "\xFF\xFE", r + r},
      {"a start followed by another start", "\xE2\xE2\x82\xAC", r + "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_utf8_lossy(c.in), c.want) << c.name;
}

TEST(WsUtf8Lossy, RefusalNamesTheStatusLineWithOneReplacementPerSequence) {
  const auto got =
      check_upgrade_response("HTTP/1.1 403 caf\xE2\x82\r\n\r\n", "AAAAAAAAAAAAAAAAAAAAAA==");
  ASSERT_FALSE(got.has_value());
  // The carriage return cuts the sequence short, so its two bytes become one mark, and the line
  // end stays out of the error text.
  EXPECT_EQ(got.error(),
            WsError::network(std::string("websocket upgrade refused: HTTP/1.1 403 caf") + fffd));
}

}  // namespace
}  // namespace tressavo::core::protocol

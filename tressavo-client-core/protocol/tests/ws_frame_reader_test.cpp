/*
 * Runs the frame reader over hand-built byte sequences and compares what it reports. The table in
 * cases() pairs each input with its expected texts; run() pushes the input through a new reader in
 * windows, and describe() turns each event into one text. Those texts carry only sizes and codes,
 * so the two later tests call feed directly to check the consumed count and the payload bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tressavo/core/protocol/ws_frame_reader.hpp"
#include "tressavo/testing/ws_wire.hpp"

namespace tressavo::core::protocol {
namespace {

using tressavo::testing::Bytes;
using tressavo::testing::cat;
using tressavo::testing::fill;
using tressavo::testing::frame;

// Renders events as short texts so a table can state them.
std::string describe(const WsReadResult& r) {
  if (!r) return "error " + r.error().display();
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, WsMessage::Binary>) {
          return "binary " + std::to_string(m.bytes.size());
        } else if constexpr (std::is_same_v<T, WsMessage::Ping>) {
          return "ping " + std::to_string(m.payload.size());
        } else {
          // Whatever is neither Binary nor Ping lands here, so a further alternative in the
          // variant would need its own branch.
          return "close " + std::to_string(m.code);
        }
      },
      r->value);
}

// Feeds input in chunks of the given size (0: all at once) and lists the events.
std::vector<std::string> run(const Bytes& input, std::size_t chunk) {
  WsFrameReader reader;
  std::vector<std::string> events;
  std::size_t pos = 0;
  while (pos < input.size() && !reader.finished()) {
    const std::size_t len = chunk == 0 ? input.size() - pos : std::min(chunk, input.size() - pos);
    std::span<const std::uint8_t> window(input.data() + pos, len);
    // A feed can stop at an event before the window ends, so the rest is offered again until it is
    // used up or the reader has finished.
    while (!window.empty() && !reader.finished()) {
      auto step = reader.feed(window);
      window = window.subspan(step.consumed);
      pos += step.consumed;
      if (step.event) events.push_back(describe(*step.event));
      if (step.consumed == 0 && !step.event) break;
    }
  }
  // A close or an error finishes the reader, so those cases list no eof text; otherwise the end of
  // input adds one last entry.
  if (!reader.finished()) events.push_back("eof " + reader.end_of_stream().display());
  return events;
}

struct Case {
  const char* name;
  Bytes input;
  std::vector<std::string> want;
};

// Expected when the input ends between frames, after one head byte or inside a payload; only a cut
// extended length gives the other text.
const std::string eof_clean = "eof network: websocket: early eof";

std::vector<Case> cases() {
  // The limit is 65536 payload bytes, summed over fragments: 40000 + 25536 passes, 40000 + 25537
  // does not. A ping in mid-message is added to the bytes already held, so 65530 + 7 = 65537 fails
  // too.
  const auto too_large = "error protocol: websocket: message too large";
  const auto illegal = "error protocol: websocket: illegal control frame";
  const auto unexpected = "error protocol: websocket: unexpected opcode";
  // Close codes are big-endian, so 0x03, 0xE9 is 1001; with fewer than two bytes the code reported
  // is 1005. Fragments of 10, 5 and 1 bytes give one "binary 16", listed after the ping that came
  // between them, while the pong gives no event. In the cut inputs, length 126 announces two more
  // length bytes but one follows.
  return {
      {"one binary frame", frame(2, fill(3)), {"binary 3", eof_clean}},
      {"empty binary frame", frame(2, {}), {"binary 0", eof_clean}},
      {"fragments with a ping and a pong between",
       cat({frame(2, fill(10), {.fin = false}), frame(9, fill(4)),
            frame(0, fill(5), {.fin = false}), frame(10, fill(2)), frame(0, fill(1))}),
       {"ping 4", "binary 16", eof_clean}},
      {"65536 bytes in one frame", frame(2, fill(65536)), {"binary 65536", eof_clean}},
      {"65536 bytes over fragments",
       cat({frame(2, fill(40000), {.fin = false}), frame(0, fill(25536))}),
       {"binary 65536", eof_clean}},
      {"65537 bytes over fragments",
       cat({frame(2, fill(40000), {.fin = false}), frame(0, fill(25537))}),
       {too_large}},
      {"65537 bytes in one frame", frame(2, fill(65537)), {too_large}},
      {"a ping counts against a nearly full message",
       cat({frame(2, fill(65530), {.fin = false}), frame(9, fill(7))}),
       {too_large}},
      {"64-bit length with the top bit set",
       Bytes{0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1},
       {too_large}},
      {"longer length forms than needed",
       cat({frame(2, fill(5), {.length_form = 2}), frame(2, fill(6), {.length_form = 8})}),
       {"binary 5", "binary 6", eof_clean}},
      {"ping of 125 bytes", frame(9, fill(125)), {"ping 125", eof_clean}},
      {"ping of 126 bytes", frame(9, fill(126)), {illegal}},
      {"ping without FIN", frame(9, fill(1), {.fin = false}), {illegal}},
      {"close without payload", frame(8, {}), {"close 1005"}},
      {"close with one byte", frame(8, {3}), {"close 1005"}},
      {"close 1001 with a reason", frame(8, {0x03, 0xE9, 'b', 'y', 'e'}), {"close 1001"}},
      {"close 4001", frame(8, {0x0F, 0xA1}), {"close 4001"}},
      {"nothing is read after close",
       cat({frame(8, {0x03, 0xE8}), frame(2, fill(1))}),
       {"close 1000"}},
      {"close between fragments",
       cat({frame(2, fill(3), {.fin = false}), frame(8, {0x03, 0xE8})}),
       {"close 1000"}},
      {"text frame", frame(1, fill(3, 'a')), {"error protocol: websocket: text frame"}},
      {"reserved opcode 3", frame(3, {}), {unexpected}},
      {"reserved opcode 11", frame(11, {}), {unexpected}},
      {"continuation without a message", frame(0, fill(2)), {unexpected}},
      {"binary inside a message",
       cat({frame(2, fill(2), {.fin = false}), frame(2, fill(2))}),
       {unexpected}},
      {"reserved bit",
       frame(2, fill(1), {.rsv = 0x40}),
       {"error protocol: websocket: reserved bits set"}},
      {"masked server frame",
       frame(2, fill(1), {.masked = true}),
       {"error protocol: websocket: server frames must not be masked"}},
      {"end inside a head", Bytes{0x82}, {eof_clean}},
      {"end inside an extended length",
       Bytes{0x82, 126, 0},
       {"eof network: websocket: unexpected end of file"}},
      {"end inside a payload", Bytes{0x82, 3, 1}, {eof_clean}},
  };
}

TEST(WsFrameReader, EventsAreTheSameForEveryChunking) {
  for (const auto& c : cases()) {
    // 0 sends everything at once, 1 splits every multi-byte field, and 7 cuts inside longer heads,
    // such as the 10-byte one with a 64-bit length.
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      EXPECT_EQ(run(c.input, chunk), c.want) << c.name << " (chunk " << chunk << ")";
    }
  }
}

TEST(WsFrameReader, StopsAtEachMessageSoTheCallerControlsThePace) {
  // The frames take 2 + 1 and 2 + 2 bytes, so the first feed must consume 3 although 7 are
  // offered, and the second then starts at the next head.
  const Bytes input = cat({frame(2, {1}), frame(2, {2, 2})});
  WsFrameReader reader;
  auto first = reader.feed(input);
  ASSERT_TRUE(first.event && first.event->has_value());
  EXPECT_EQ(first.consumed, 3u);
  auto second = reader.feed(std::span(input).subspan(first.consumed));
  ASSERT_TRUE(second.event && second.event->has_value());
  EXPECT_EQ(std::get<WsMessage::Binary>((*second.event)->value).bytes, (Bytes{2, 2}));
}

TEST(WsFrameReader, PayloadBytesArriveIntact) {
  Bytes a = {1, 2, 3}, b = {4, 5};
  const Bytes input = cat({frame(2, a, {.fin = false}), frame(9, {9, 9}), frame(0, b)});
  WsFrameReader reader;
  std::vector<WsMessage> got;
  std::span<const std::uint8_t> rest(input);
  while (!rest.empty()) {
    auto step = reader.feed(rest);
    rest = rest.subspan(step.consumed);
    if (step.event) got.push_back(**step.event);
  }
  ASSERT_EQ(got.size(), 2u);
  // The ping comes first because the binary message is complete only with its last fragment.
  EXPECT_EQ(got[0], (WsMessage{WsMessage::Ping{{9, 9}}}));
  EXPECT_EQ(got[1], (WsMessage{WsMessage::Binary{{1, 2, 3, 4, 5}}}));
}

}  // namespace
}  // namespace tressavo::core::protocol

/*
 * Checks the sending side: the frame encoder with its masking, the choice of the close code to
 * send back, and the random filler. The encoder tests compare whole buffers, or undo the mask with
 * the same function that applied it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tressavo/core/protocol/ws_frame.hpp"
#include "tressavo/core/protocol/ws_random.hpp"

namespace tressavo::core::protocol {
namespace {

// The sizes sit on both sides of each switch of length form. The second byte is the mask bit plus
// the length: 0x80 + 125 = 0xFD, while 0xFE and 0xFF announce a length in two or eight further
// bytes.
TEST(WsFrameWriter, LengthFormsAndMaskBit) {
  struct Case {
    std::size_t size;
    std::vector<std::uint8_t> head;  // bytes before the mask key
  };
  const Case cases[] = {
      {0, {0x82, 0x80}},
      {125, {0x82, 0xFD}},
      {126, {0x82, 0xFE, 0x00, 0x7E}},
      {65535, {0x82, 0xFE, 0xFF, 0xFF}},
      {65536, {0x82, 0xFF, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
  };
  const WsMask mask = {0x11, 0x22, 0x33, 0x44};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> payload(c.size);
    for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> buf;
    encode_ws_frame(buf, WsOpcode::Binary, payload, mask);
    ASSERT_EQ(buf.size(), c.head.size() + 4 + c.size) << c.size;
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + c.head.size()), c.head);
    EXPECT_EQ(
        std::vector<std::uint8_t>(buf.begin() + c.head.size(), buf.begin() + c.head.size() + 4),
        std::vector<std::uint8_t>(mask.begin(), mask.end()));
    std::vector<std::uint8_t> body(buf.begin() + c.head.size() + 4, buf.end());
    // Masking is an XOR, so applying the same key again restores the payload.
    apply_ws_mask(body, mask);
    EXPECT_EQ(body, payload) << c.size;
  }
}

TEST(WsFrameWriter, ReusedBufferHoldsOnlyTheNewFrame) {
  std::vector<std::uint8_t> buf;
  const std::vector<std::uint8_t> big(300, 1);
  encode_ws_frame(buf, WsOpcode::Binary, big, {1, 2, 3, 4});
  const std::uint8_t code[2] = {0x03, 0xE8};
  // The first frame was over 300 bytes long; anything left of it would make the buffer longer than
  // 2 + 4 + 2 = 8 bytes.
  encode_ws_frame(buf, WsOpcode::Close, code, {0, 0, 0, 0});
  EXPECT_EQ(buf, (std::vector<std::uint8_t>{0x88, 0x82, 0, 0, 0, 0, 0x03, 0xE8}));
}

TEST(WsFrameWriter, MaskOffsetContinuesTheKey) {
  std::vector<std::uint8_t> data = {0, 0, 0, 0, 0};
  apply_ws_mask(std::span(data).subspan(0, 3), {1, 2, 3, 4});
  // Offset 3 makes the first byte here use key byte 4, and the next one wraps round to 1, as if
  // the data had been masked in one call.
  apply_ws_mask(std::span(data).subspan(3), {1, 2, 3, 4}, 3);
  EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2, 3, 4, 1}));
}

TEST(WsCloseCode, OnlyWireLegalCodesAreEchoed) {
  struct Case {
    std::uint16_t code;
    std::optional<std::uint16_t> sent;
  };
  // 1006 yields no code at all, while other refused values become 1000. The 4000 range is not
  // treated alike: 4009 is kept, 4000, 4001 and 4004 are not.
  const Case cases[] = {
      {1000, 1000}, {1001, 1001}, {1003, 1003}, {1004, 1000},  {1005, 1000}, {1006, std::nullopt},
      {1007, 1007}, {1008, 1008}, {1011, 1011}, {1014, 1014},  {1015, 1000}, {1016, 1000},
      {999, 1000},  {0, 1000},    {2999, 1000}, {3000, 3000},  {3999, 3999}, {4000, 1000},
      {4001, 1000}, {4004, 1000}, {4009, 4009}, {65535, 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_close_code_to_send(c.code), c.sent) << c.code;
}

TEST(WsRandom, FillsAndDiffers) {
  // Both arrays start zeroed, so a filler that reports success without writing leaves them equal
  // and fails the test.
  std::uint8_t a[16] = {}, b[16] = {};
  ASSERT_TRUE(fill_random(a).has_value());
  ASSERT_TRUE(fill_random(b).has_value());
  EXPECT_NE(std::vector<std::uint8_t>(a, a + 16), std::vector<std::uint8_t>(b, b + 16));
  EXPECT_TRUE(fill_random({}).has_value());
}

}  // namespace
}  // namespace tressavo::core::protocol

/*
 * Pins the MessagePack bytes written for a Read, the map and array forms it reads from, and the
 * lower bound of unread_position. Written marks are also decoded again and compared, while the
 * read cases start from handwritten hex.
 */
#include "tressavo/core/model/read_mark.hpp"

#include <gtest/gtest.h>

#include "message_test_support.hpp"

namespace tressavo::core::model {
namespace {

using testing::hex;
using testing::to_hex;

const auto kChannel = *common::Uuid::parse("0190b6a2-1c3d-7e4f-8a9b-0c1d2e3f4a5b");
// The same id as kChannel, behind the header for 16 binary bytes; change both together.
const char* kChannelHex = "c4 10 01 90 b6 a2 1c 3d 7e 4f 8a 9b 0c 1d 2e 3f 4a 5b";

TEST(Read, WrittenBytes) {
  struct Case {
    Read mark;
    std::string bytes;
  };
  const std::string ch = std::string("a7 63 68 61 6e 6e 65 6c ") + kChannelHex;
  const std::string seq = " a3 73 65 71";
  const std::string root = " af 74 68 72 65 61 64 5f 72 6f 6f 74 5f 73 65 71";
  const std::string unread = " a6 75 6e 72 65 61 64 c3";
  // The leading byte counts the keys present: an empty root and a false unread are left out, but a
  // root of 0 is a value and is written, giving 83 rather than 82.
  const Case cases[] = {
      {{kChannel, 42, {}, false}, "82 " + ch + seq + " 2a"},
      {{kChannel, 0, 0, false}, "83 " + ch + seq + " 00" + root + " 00"},
      {{kChannel, 300, 7, true}, "84 " + ch + seq + " cd 01 2c" + root + " 07" + unread},
      {{kChannel, 5, {}, true}, "83 " + ch + seq + " 05" + unread},
  };
  for (const auto& c : cases) {
    auto bytes = encode_msgpack(c.mark);
    EXPECT_EQ(to_hex(bytes), to_hex(hex(c.bytes)));
    auto back = decode_msgpack<Read>(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.mark);
  }
}

TEST(Read, ReadForms) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Read> expected;
  };
  const std::string ch = kChannelHex;
  // Integer keys stand for field positions, so key 1 beside "seq" is a duplicate and fails even
  // with equal values. Nil suits the root but not unread, and the float is refused although it is
  // exactly 42.
  const Case cases[] = {
      {"array [channel, seq]", "92 " + ch + " 2a", Read{kChannel, 42, {}, false}},
      {"array of 3", "93 " + ch + " 2a 01", Read{kChannel, 42, 1, false}},
      {"array of 4, nil root", "94 " + ch + " 2a c0 c3", Read{kChannel, 42, {}, true}},
      {"array of 1", "91 " + ch, std::nullopt},
      {"array of 0", "90", std::nullopt},
      {"array of 5", "95 " + ch + " 2a c0 c3 c3", std::nullopt},
      {"map without seq", "81 a7 63 68 61 6e 6e 65 6c " + ch, std::nullopt},
      {"position keys", "82 00 " + ch + " 01 2a", Read{kChannel, 42, {}, false}},
      {"seq by name and by position", "83 00 " + ch + " 01 2a a3 73 65 71 2a", std::nullopt},
      {"unread nil", "83 00 " + ch + " 01 2a 03 c0", std::nullopt},
      {"negative seq", "82 00 " + ch + " 01 ff", std::nullopt},
      {"float seq", "82 00 " + ch + " 01 cb 40 45 00 00 00 00 00 00", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = decode_msgpack<Read>(hex(c.bytes));
    // Stops on a mismatch, so c.expected holds a value wherever it is dereferenced below.
    ASSERT_EQ(r.has_value(), c.expected.has_value())
        << c.name << ": " << (r ? "read" : r.error().message());
    if (r) {
      EXPECT_EQ(*r, *c.expected) << c.name;
    }
  }
}

// Position 0 has no predecessor and stays 0, the same result as for 1.
TEST(Read, UnreadPositionDoesNotWrap) {
  EXPECT_EQ(unread_position(10), 9u);
  EXPECT_EQ(unread_position(1), 0u);
  EXPECT_EQ(unread_position(0), 0u);
}

}  // namespace
}  // namespace tressavo::core::model

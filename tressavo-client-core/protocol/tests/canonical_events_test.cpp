// Event data in the usual MessagePack form (a message as a map, keys in declaration order) is
// read in place by the readers of that form, under the event rules. Whatever they take or leave,
// the in-place reading of a body must give exactly what its buffered copy gives: the same body
// (or fallback, with the same warning), the reader at the same place, or both fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../model/tests/sample_message.hpp"
#include "frame_test_support.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/protocol/server_frame.hpp"

namespace tressavo::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

int warnings = 0;
void count_warnings(common::LogLevel level, std::string_view, std::span<const common::LogField>) {
  if (level >= common::LogLevel::warn) ++warnings;
}

class CanonicalEventData : public ::testing::Test {
 protected:
  void SetUp() override { common::set_log_sink(&count_warnings); }
  void TearDown() override { common::set_log_sink(nullptr); }
};

// {"kind": "message.new", "data": {"message": <message>}}
Bytes message_new(const Bytes& message) {
  wire::MsgpackWriter w;
  w.map(2);
  w.key("kind");
  w.str("message.new");
  w.key("data");
  w.map(1);
  w.key("message");
  w.raw(message.data(), message.size());
  return w.take();
}

struct Outcome {
  wire::Result<ChannelEventBody> body;
  std::size_t end;
  int warnings;
};

Outcome in_place(const Bytes& b, unsigned budget) {
  warnings = 0;
  wire::MsgpackReader r(b, budget);
  wire::Head h;
  if (!r.head(h)) return {wire::fail(r.error()), 0, 0};
  auto body = read_channel_event_body(h, r);
  return {std::move(body), static_cast<std::size_t>(r.position() - b.data()), warnings};
}

Outcome buffered(const Bytes& b, unsigned budget) {
  warnings = 0;
  wire::MsgpackReader r(b, budget);
  auto c = wire::buffer_msgpack(r);
  if (!c) return {std::unexpected(c.error()), 0, 0};
  auto body = read_channel_event_body(c->root());
  return {std::move(body), static_cast<std::size_t>(r.position() - b.data()), warnings};
}

// Returns the in-place reading.
Outcome expect_same(const Bytes& b, unsigned budget, const std::string& what) {
  auto a = in_place(b, budget);
  auto c = buffered(b, budget);
  EXPECT_EQ(a.body.has_value(), c.body.has_value())
      << what << ": " << (a.body ? c.body.error().message : a.body.error().message);
  if (a.body && c.body) {
    EXPECT_EQ(*a.body, *c.body) << what;
    EXPECT_EQ(a.end, c.end) << what;
    EXPECT_EQ(a.warnings, c.warnings) << what;
  }
  return a;
}

Bytes sample_bytes() { return wire::encode_msgpack(model::testing::sample_message()); }

// The sample with the bytes at `at` (found by searching for `from`) replaced by `to`.
Bytes patched(const std::string& from, const std::string& to) {
  Bytes b = sample_bytes();
  const Bytes f = testing::hex(from), t = testing::hex(to);
  auto it = std::search(b.begin(), b.end(), f.begin(), f.end());
  EXPECT_NE(it, b.end()) << from;
  if (it == b.end()) return b;
  b.erase(it, it + static_cast<std::ptrdiff_t>(f.size()));
  b.insert(it, t.begin(), t.end());
  return b;
}

TEST_F(CanonicalEventData, SampleMessageAndItsVariations) {
  // author_kind "bot": a4 'author_kind' ... a3 'bot'
  const std::string kind = "ab 61 75 74 68 6f 72 5f 6b 69 6e 64 a3 62 6f 74";
  const std::string kind_key = "ab 61 75 74 68 6f 72 5f 6b 69 6e 64 ";
  struct Case {
    const char* name;
    Bytes message;
    bool known;  // message.new with the message, else the fallback (logged)
  };
  const Case cases[] = {
      {"as written", sample_bytes(), true},
      {"author kind as str 8", patched(kind, kind_key + "d9 03 62 6f 74"), true},
      {"author kind by position", patched(kind, kind_key + "02"), false},
      {"author kind as binary", patched(kind, kind_key + "c4 03 62 6f 74"), false},
      {"author kind as {bot: nil}", patched(kind, kind_key + "81 a3 62 6f 74 c0"), true},
      {"author kind as {bot: {}}", patched(kind, kind_key + "81 a3 62 6f 74 80"), false},
      {"author kind unknown", patched(kind, kind_key + "a3 63 61 74"), false},
      // pinned: true -> nil
      {"nil for a required flag", patched("a6 70 69 6e 6e 65 64 c3", "a6 70 69 6e 6e 65 64 c0"),
       false},
      // The reaction count 5 as uint 32, then as a value above u32.
      {"count as uint 32", patched("a5 63 6f 75 6e 74 05", "a5 63 6f 75 6e 74 ce 00 00 00 05"),
       true},
      {"count above u32",
       patched("a5 63 6f 75 6e 74 05", "a5 63 6f 75 6e 74 cf 00 00 00 01 00 00 00 00"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes body = message_new(c.message);
    auto a = expect_same(body, wire::MSGPACK_DEFAULT_BUDGET, c.name);
    ASSERT_TRUE(a.body) << a.body.error();
    EXPECT_EQ(a.body->value.index() == 0, c.known);
    EXPECT_EQ(a.warnings, c.known ? 0 : 1);
    EXPECT_EQ(channel_event_kind(*a.body), "message.new");
    if (c.known) {
      EXPECT_EQ(std::get<0>(a.body->value).message.seq, 48'213u);
    }
    for (unsigned budget = 0; budget < 14; ++budget)
      expect_same(body, budget, std::string(c.name) + ", budget " + std::to_string(budget));
  }
}

// The body adds 2 levels to the message's 8: a budget of 11 reads it; below, nothing reads.
TEST_F(CanonicalEventData, SampleAtTheNestingBudget) {
  const Bytes body = message_new(sample_bytes());
  for (unsigned budget = 0; budget < 14; ++budget) {
    auto a = expect_same(body, budget, "budget " + std::to_string(budget));
    EXPECT_EQ(a.body.has_value(), budget >= 11) << budget;
  }
}

TEST_F(CanonicalEventData, EveryPrefixOfTheSampleBodyFails) {
  const Bytes body = message_new(sample_bytes());
  for (std::size_t n = 0; n < body.size(); ++n) {
    const Bytes prefix(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
    auto a = expect_same(prefix, wire::MSGPACK_DEFAULT_BUDGET, "prefix " + std::to_string(n));
    EXPECT_FALSE(a.body) << n;
    if (HasFailure()) break;  // one prefix says enough
  }
}

}  // namespace
}  // namespace tressavo::core

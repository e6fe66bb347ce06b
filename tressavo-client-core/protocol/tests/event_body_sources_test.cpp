// Event bodies from their two sources: read straight from the frame's bytes, under the event
// rules, and from a buffered copy. For the usual form (a message as a map, keys in declaration
// order) and every variation, both must give the same body (or fallback, with the same
// warning), the reader at the same place, or both fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../model/tests/sample_message.hpp"
#include "frame_test_support.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/protocol/server_frame.hpp"

namespace tressavo::core::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

int warnings = 0;
void count_warnings(common::LogLevel level, std::string_view, std::span<const common::LogField>) {
  if (level >= common::LogLevel::warn) ++warnings;
}

class EventBodySources : public ::testing::Test {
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

// The frame's record around a body: {"channel", "seq", "at", "event": body}.
Bytes channel_event(const Bytes& body) {
  wire::MsgpackWriter w;
  w.map(4);
  w.key("channel");
  w.bin(testing::id(0xaa).bytes);
  w.key("seq");
  w.uint(3);
  w.key("at");
  w.uint(99);
  w.key("event");
  w.raw(body.data(), body.size());
  return w.take();
}

// Returns the in-place reading. The record around the body, one level more, must read it the
// same way too.
Outcome expect_same(const Bytes& b, unsigned budget, const std::string& what) {
  warnings = 0;
  auto record = wire::decode_msgpack<ChannelEvent>(channel_event(b), budget + 1);
  const int record_warnings = warnings;
  auto a = in_place(b, budget);
  auto c = buffered(b, budget);
  EXPECT_EQ(record.has_value(), c.body.has_value()) << what << " (in a record)";
  if (record && c.body) {
    EXPECT_EQ(record->event, *c.body) << what << " (in a record)";
    EXPECT_EQ(record_warnings, c.warnings) << what << " (in a record)";
  }
  EXPECT_EQ(a.body.has_value(), c.body.has_value())
      << what << ": " << (a.body ? c.body.error().message() : a.body.error().message());
  if (a.body && c.body) {
    EXPECT_EQ(*a.body, *c.body) << what;
    EXPECT_EQ(a.end, c.end) << what;
    EXPECT_EQ(a.warnings, c.warnings) << what;
  }
  return a;
}

Bytes sample_bytes() { return wire::encode_msgpack(model::testing::sample_message()); }

// The sample with its first run of the bytes `from` replaced by `to`.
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

TEST_F(EventBodySources, SampleMessageAndItsVariations) {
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

// The body's own shape around usual-form data: only {kind, data} in that order, with fixstr keys
// and kind, is the usual form; every other shape must still read as its buffered copy does.
TEST_F(EventBodySources, BodyShapes) {
  std::string data = "82 a7 6d73675f736571 07 a2 6279 c4 10";  // {"msg_seq": 7, "by": id}
  for (int k = 0; k < 16; ++k) data += " 22";
  data += ' ';
  const std::string kind = "a4 6b696e64 a7 70696e2e616464";  // "kind": "pin.add"
  const std::string key = "a4 64617461 ";                    // "data"
  struct Case {
    const char* name;
    std::string hex;
    int index;  // -1: fails; 11: the fallback
  };
  const Case cases[] = {
      {"usual form", "82 " + kind + key + data, 5},
      {"an extra entry after data", "83 " + kind + key + data + " a1 78 01", 5},
      {"an extra entry first", "83 a1 78 01 " + kind + key + data, 5},
      {"data first", "82 " + key + data + kind, 5},
      {"map 16", "de 00 02 " + kind + key + data, 5},
      {"kind as str 8", "82 a4 6b696e64 d9 07 70696e2e616464 " + key + data, 5},
      {"kind by position", "82 00 a7 70696e2e616464 01 " + data, 5},
      {"kind twice", "83 " + kind + kind + key + data, -1},
      {"unknown kind", "82 a4 6b696e64 a4 706f6c6c " + key + data, 11},
      {"data of another kind", "82 a4 6b696e64 ac 7265616374696f6e2e616464 " + key + data, 11},
      {"without data", "81 " + kind, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes body = testing::hex(c.hex);
    auto a = expect_same(body, wire::MSGPACK_DEFAULT_BUDGET, c.name);
    ASSERT_EQ(a.body.has_value(), c.index >= 0) << (a.body ? "read" : a.body.error().message());
    if (a.body) {
      EXPECT_EQ(static_cast<int>(a.body->value.index()), c.index);
      EXPECT_EQ(a.end, body.size());
    }
    for (unsigned budget = 0; budget < 6; ++budget)
      expect_same(body, budget, std::string(c.name) + ", budget " + std::to_string(budget));
  }
}

// The body adds 2 levels to the message's 8: a budget of 11 reads it; below, nothing reads.
TEST_F(EventBodySources, SampleAtTheNestingBudget) {
  const Bytes body = message_new(sample_bytes());
  for (unsigned budget = 0; budget < 14; ++budget) {
    auto a = expect_same(body, budget, "budget " + std::to_string(budget));
    EXPECT_EQ(a.body.has_value(), budget >= 11) << budget;
  }
}

TEST_F(EventBodySources, EveryPrefixOfTheSampleBodyFails) {
  const Bytes body = message_new(sample_bytes());
  for (std::size_t n = 0; n < body.size(); ++n) {
    const Bytes prefix(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
    auto a = expect_same(prefix, wire::MSGPACK_DEFAULT_BUDGET, "prefix " + std::to_string(n));
    EXPECT_FALSE(a.body) << n;
    if (HasFailure()) break;  // one prefix says enough
  }
}

}  // namespace
}  // namespace tressavo::core::protocol

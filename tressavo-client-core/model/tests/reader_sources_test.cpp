// The record reader on MessagePack bytes, form by form: the usual form (keys in declaration order)
// and every other form a peer may send, from the plain and the narrow source, from the value's
// head and through read_value, against buffered content and decode_msgpack. The usual form must
// read alike everywhere; any other form must give the same result (value or error, and the same
// warnings) whichever way it is entered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec_test_util.hpp"
#include "sample_message.hpp"
#include "tressavo/common/log.hpp"
#include "tressavo/core/model/attachment.hpp"
#include "tressavo/core/model/card.hpp"
#include "tressavo/core/model/card_block.hpp"
#include "tressavo/core/model/message.hpp"

namespace tressavo::core::model {
namespace {

using Bytes = std::vector<std::uint8_t>;
using codec_test::Mode;
using codec_test::Sample;
using common::Timestamp;
using common::Uuid;
using tressavo::testing::cat;
using tressavo::testing::hex;

// ---- Fixture types beyond codec_test::Sample ----

// Every unsigned width, to find each bound.
struct Widths {
  std::uint8_t a = 0;
  std::uint16_t b = 0;
  std::uint32_t c = 0;
  std::uint64_t d = 0;
  bool operator==(const Widths&) const = default;
};
// The empty tag parameter only picks the overload by type. The order of the fields is the
// declaration order that the usual form must follow, so the entries in
// EveryUnsignedWidthAndItsBound are listed a, b, c, d as well.
constexpr auto wire_schema(wire::Tag<Widths>) {
  using namespace wire::fields;
  return wire::record("Widths", req("a", &Widths::a), req("b", &Widths::b), req("c", &Widths::c),
                      req("d", &Widths::d));
}

// An enum whose other texts read as a fallback.
enum class Tone { low, high, other };
// Tone::other has no text in the table, so it can only come from the fallback. An unlisted
// position reads too, as the case with position 9 in EnumWithFallback shows.
constexpr auto wire_enum(wire::Tag<Tone>) {
  return wire::enum_spec<Tone>("Tone", {{Tone::low, "low"}, {Tone::high, "high"}})
      .with_fallback(Tone::other);
}
struct Tuned {
  Tone tone = Tone::low;
  std::optional<Tone> alt;
  bool operator==(const Tuned&) const = default;
};
constexpr auto wire_schema(wire::Tag<Tuned>) {
  using namespace wire::fields;
  // The two members differ in what nil means: it fails for the required tone and reads for the
  // optional alt. Both go through the same fallback for an unknown text.
  return wire::record("Tuned", req("tone", &Tuned::tone), opt("alt", &Tuned::alt));
}

// A record member whose default is not the member type's own: a missing `dflt` field of the
// inner record must keep the outer record's default.
struct SourcesInner {
  // Zero here and 7 in Outer must stay different, or a reader that reset the inner record to its
  // own default would go unnoticed.
  std::uint64_t n = 0;
  std::string s;
  bool operator==(const SourcesInner&) const = default;
};
constexpr auto wire_schema(wire::Tag<SourcesInner>) {
  using namespace wire::fields;
  // Only n may be left out. The required s gives the inner map one entry, so the record is really
  // read rather than skipped.
  return wire::record("Inner", dflt("n", &SourcesInner::n), req("s", &SourcesInner::s));
}
struct Outer {
  // A missing n must leave this 7 in place, which requires the inner record to be filled where it
  // stands and not replaced by a fresh SourcesInner.
  SourcesInner inner{7, ""};
  bool operator==(const Outer&) const = default;
};
constexpr auto wire_schema(wire::Tag<Outer>) {
  using namespace wire::fields;
  return wire::record("Outer", req("inner", &Outer::inner));
}

// ---- Byte builders ----

Bytes written(const auto& f) {
  // f appends to a writer that starts empty, and take() then hands over the bytes, so each call
  // yields one self-contained piece that can be joined to others.
  wire::MsgpackWriter w;
  f(w);
  return w.take();
}
Bytes str(std::string_view t) {
  return written([&](wire::MsgpackWriter& w) { w.str(t); });
}
// The writer chooses the width here. Cases that need a given width use uint_width instead.
Bytes num(std::uint64_t v) {
  return written([&](wire::MsgpackWriter& w) { w.uint(v); });
}
// Goes through the writer's signed call. A non-negative number in a signed form, such as 5 as int
// 8, is spelled out in hex by the cases that need it.
Bytes sint(std::int64_t v) {
  return written([&](wire::MsgpackWriter& w) { w.sint(v); });
}
Bytes text_bytes(std::string_view t) { return Bytes(t.begin(), t.end()); }
// A text in a longer form than it needs.
Bytes str8(std::string_view t) {
  // The length is a single byte, so the text must be shorter than 256 bytes; a longer one would
  // get a header that does not match it.
  return cat({{0xd9, static_cast<std::uint8_t>(t.size())}, text_bytes(t)});
}
Bytes str16(std::string_view t) {
  // The length follows the marker as two bytes, high byte first: "hi" becomes da 00 02 68 69.
  return cat({{0xda, static_cast<std::uint8_t>(t.size() >> 8), static_cast<std::uint8_t>(t.size())},
              text_bytes(t)});
}
Bytes str32(std::string_view t) {
  // The upper two of the four length bytes are fixed at zero, so this form holds at most 65535
  // bytes of text.
  return cat(
      {{0xdb, 0, 0, static_cast<std::uint8_t>(t.size() >> 8), static_cast<std::uint8_t>(t.size())},
       text_bytes(t)});
}
Bytes bin(std::string_view t) {
  // Same layout as str8 with the binary marker 0xc4, so the reader sees the same characters under
  // another type. The limit of 255 bytes holds here too.
  return cat({{0xc4, static_cast<std::uint8_t>(t.size())}, text_bytes(t)});
}
// v in exactly `width` bytes after the marker (0: positive fixint).
Bytes uint_width(unsigned width, std::uint64_t v) {
  // With width 0 the value is its own marker, so v must be at most 0x7f; a larger byte would start
  // some other type.
  if (width == 0) return {static_cast<std::uint8_t>(v)};
  // Any width other than 1, 2 or 4 ends up at the 8-byte marker, so callers must pass 0, 1, 2, 4
  // or 8 for marker and length to match.
  Bytes b{static_cast<std::uint8_t>(width == 1   ? 0xcc
                                    : width == 2 ? 0xcd
                                    : width == 4 ? 0xce
                                                 : 0xcf)};
  // Writes the high byte first, as MessagePack requires. For width 2 and v = 300, k = 1 gives 0x01
  // and k = 0 gives 0x2c, so the result is cd 01 2c. The decrement inside the condition lets the
  // unsigned k stop after 0 without wrapping.
  for (unsigned k = width; k-- > 0;) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  return b;
}
const Bytes kNil{0xc0}, kTrue{0xc3}, kFalse{0xc2};

// Sixteen bytes under a bin 8 header, the form the encoder itself uses for an id; the byte
// comparison at the start of RecordKeysAndPresence would fail otherwise.
Bytes id_bin(const Uuid& u) { return cat({{0xc4, 16}, Bytes(u.bytes.begin(), u.bytes.end())}); }

// The short form keeps the count in the low four bits, so it holds at most 15 items. With 16, 0x90
// | 16 is still 0x90, an empty array followed by stray bytes, which is why the cases with 16
// integers pass wide = true.
Bytes array(const std::vector<Bytes>& items, bool wide = false) {
  Bytes b = wide ? Bytes{0xdc, static_cast<std::uint8_t>(items.size() >> 8),
                         static_cast<std::uint8_t>(items.size())}
                 : Bytes{static_cast<std::uint8_t>(0x90 | items.size())};
  for (const auto& x : items) b.insert(b.end(), x.begin(), x.end());
  return b;
}

// The entries of a map, to write in one form or another after small changes.
struct Entries {
  // A vector of encoded pairs rather than a map: order and repeated keys survive, and a key can be
  // any bytes, including ones that are not a text.
  std::vector<std::pair<Bytes, Bytes>> items;

  // Keys are given as names and encoded here as texts, while values arrive already encoded.
  Entries(std::initializer_list<std::pair<std::string_view, Bytes>> named) {
    for (const auto& [k, v] : named) items.emplace_back(str(k), v);
  }
  // Returns a changed copy, like the other editing methods, so a shared constant such as kSample
  // is never altered and calls can be chained. A name that matches no key changes nothing and
  // raises no error, so a misspelt name would leave the case equal to its base.
  Entries set(std::string_view name, Bytes v) const {
    Entries e = *this;
    for (auto& [k, x] : e.items)
      if (k == str(name)) x = v;
    return e;
  }
  Entries drop(std::string_view name) const {
    Entries e = *this;
    std::erase_if(e.items, [&](const auto& kv) { return kv.first == str(name); });
    return e;
  }
  // Replaces only the key and leaves the value and its place in the order, so a case tests the
  // form of the key alone. The new key is passed encoded, which allows binary and integer keys.
  Entries rekey(std::string_view name, Bytes key) const {
    Entries e = *this;
    for (auto& [k, x] : e.items)
      if (k == str(name)) k = key;
    return e;
  }
  // Appends without looking for the key, which is how the cases with a key given twice are made.
  Entries add(Bytes key, Bytes v) const {
    Entries e = *this;
    e.items.emplace_back(std::move(key), std::move(v));
    return e;
  }
  // The stable partition keeps the other entries in their order, so front("seq") on kSample gives
  // seq, id, title and so on: exactly one key is out of place.
  Entries front(std::string_view name) const {
    Entries e = *this;
    std::stable_partition(e.items.begin(), e.items.end(),
                          [&](const auto& kv) { return kv.first == str(name); });
    return e;
  }
  // The short header holds at most 15 entries in its low four bits. The wide one writes a zero
  // high byte, so it is right up to 255 entries.
  Bytes map(bool wide = false) const {
    Bytes b = wide ? Bytes{0xde, 0, static_cast<std::uint8_t>(items.size())}
                   : Bytes{static_cast<std::uint8_t>(0x80 | items.size())};
    for (const auto& [k, v] : items) {
      b.insert(b.end(), k.begin(), k.end());
      b.insert(b.end(), v.begin(), v.end());
    }
    return b;
  }
  // The array form of a record: the keys go and each value is known only by its place, so the
  // entries must be in declaration order with none left out in the middle. It uses the short array
  // header and so takes at most 15 values.
  Bytes values() const {
    std::vector<Bytes> vs;
    for (const auto& kv : items) vs.push_back(kv.second);
    return array(vs);
  }
};

// ---- The check ----

int g_warnings = 0;
// Installed as the log sink by the fixture. It adds to one global counter, which each reading sets
// to zero before it starts, so readings must run one after another.
void count_warnings(common::LogLevel level, std::string_view, std::span<const common::LogField>) {
  if (level >= common::LogLevel::warn) ++g_warnings;
}

// The outcome of one reading, kept in full so that two of them can be compared. The error is
// filled only on failure; the value means something only when ok is true, since a failed reading
// may have filled part of it.
template <class T>
struct Reading {
  bool ok = false;
  T value{};
  std::string error;
  // Counted in bytes from the start of the input. It shows whether a reader consumed exactly its
  // value, even when more bytes follow.
  std::size_t end = 0;  // where the reader stopped
  int warnings = 0;
};

// The value's head, then the codec.
template <class T, class Src>
Reading<T> general(const Bytes& b, unsigned budget) {
  // Takes the two steps by hand: the source reads the head, then read_into fills the value from
  // that head. The budget goes to the underlying reader in both branches, so the two sources run
  // under the same nesting limit.
  Reading<T> out;
  g_warnings = 0;
  wire::MsgpackReader r(b, budget);
  wire::Head h;
  if constexpr (std::is_same_v<Src, wire::MsgpackReader>) {
    out.ok = r.head(h) && wire::detail::read_into(h, r, out.value);
  } else {
    // The narrow source is built on r, so the position and the error are taken from r afterwards
    // whichever source did the reading.
    Src s(r);
    out.ok = s.head(h) && wire::detail::read_into(h, s, out.value);
  }
  out.end = static_cast<std::size_t>(r.position() - b.data());
  if (!out.ok) out.error = r.error().message();
  out.warnings = g_warnings;
  return out;
}

// read_value, from the same source.
template <class T, class Src>
Reading<T> with_try(const Bytes& b, unsigned budget) {
  // The counterpart of general: read_value takes the head itself and returns a Result, and its
  // outcome is put into the same Reading so that expect_same can hold the two side by side.
  Reading<T> out;
  g_warnings = 0;
  wire::MsgpackReader r(b, budget);
  // The lambda is called at once, so that v is built directly from whichever branch applies. The
  // narrow source ends with the lambda, but r outlives it and still knows where reading stopped.
  wire::Result<T> v = [&] {
    if constexpr (std::is_same_v<Src, wire::MsgpackReader>) {
      return wire::read_value<T>(r);
    } else {
      Src s(r);
      return wire::read_value<T>(s);
    }
  }();
  out.ok = v.has_value();
  if (v)
    out.value = std::move(*v);
  else
    out.error = v.error().message();
  out.end = static_cast<std::size_t>(r.position() - b.data());
  out.warnings = g_warnings;
  return out;
}

// Compares two outcomes in full. Where a failed reading stopped is not compared; its message is,
// so two readers must fail for the same stated reason.
template <class T>
void expect_same(const Reading<T>& a, const Reading<T>& b, const std::string& what) {
  // The message shows the error of the side that failed. ASSERT_EQ only leaves this function, so
  // the caller goes on with its remaining comparisons.
  ASSERT_EQ(a.ok, b.ok) << what << ": " << (a.ok ? b.error : a.error);
  if (a.ok) {
    EXPECT_TRUE(a.value == b.value) << what;
    EXPECT_EQ(a.end, b.end) << what;
  } else {
    EXPECT_EQ(a.error, b.error) << what;
  }
  EXPECT_EQ(a.warnings, b.warnings) << what;
}

// Runs every comparison on `b` under `budget`; returns whether it read as the usual form: the
// same value and end from the plain and the narrow source, without a warning.
template <class T>
bool expect_agree(const Bytes& b, unsigned budget, const std::string& what) {
  // These two are the references for all that follows: each read_value result is held against the
  // reading from its own source, never against the other source.
  const auto plain = general<T, wire::MsgpackReader>(b, budget);
  const auto narrow = general<T, NarrowMsgpackReader>(b, budget);
  // A difference between the two sources is no failure here, since a form other than the usual one
  // may make them differ. It only makes the result false, and the caller decides whether that is
  // wrong.
  const bool usual = plain.ok && narrow.ok && plain.value == narrow.value &&
                     plain.end == narrow.end && plain.warnings == 0 && narrow.warnings == 0;
  if (usual) {
    // Buffered content reads the same value.
    auto c = wire::content_from_msgpack(std::span(b.data(), plain.end), budget);
    EXPECT_TRUE(c) << what << ": does not buffer: " << c.error();
    if (c) {
      auto v = wire::decode_content<T>(*c);
      EXPECT_TRUE(v && *v == plain.value)
          << what << ": buffered reading differs: " << (v ? "another value" : v.error().message());
    }
  }
  // From the value's head or from read_value: the same result, from both sources.
  expect_same(with_try<T, wire::MsgpackReader>(b, budget), plain, what + " (plain, read_value)");
  expect_same(with_try<T, NarrowMsgpackReader>(b, budget), narrow, what + " (narrow, read_value)");
  // The entry point: the codec's result, then nothing after it.
  g_warnings = 0;
  // Must log as often as the plain reading did. The counter is reset just above because the
  // readings before it have used it.
  auto d = wire::decode_msgpack<T>(b, budget);
  EXPECT_EQ(g_warnings, plain.warnings) << what << " (decode_msgpack)";
  // decode_msgpack may succeed only if the value was read and ended at the last byte. A value
  // followed by one more byte gives plain.ok but not whole.
  const bool whole = plain.ok && plain.end == b.size();
  EXPECT_EQ(d.has_value(), whole) << what << " (decode_msgpack): "
                                  << (d ? std::string("read") : d.error().message());
  // Both conditions are tested again because the EXPECT above does not stop the function, and
  // reading *d without a value would be undefined.
  if (d && whole) {
    EXPECT_TRUE(*d == plain.value) << what << " (decode_msgpack)";
  }
  if (!d && !whole) {
    // There are two ways to fail: the value itself did not read, and then the message must be the
    // plain reader's, or it read and bytes were left over, which has a message of its own.
    EXPECT_EQ(d.error().message(), plain.ok ? "trailing bytes after the value" : plain.error)
        << what << " (decode_msgpack)";
  }
  return usual;
}

// One input with what is expected of it. The two flags are independent: the case "trailing bytes"
// has reads = false and fast = true, because its value reads alike everywhere while the input as a
// whole is refused.
struct SourceCase {
  std::string name;
  Bytes bytes;
  bool reads;         // decode_msgpack gives a value
  bool fast = false;  // the usual form: reads alike from every source
};

// Each case under the default budget, where its expectations hold, and under every small
// budget, where the readings must still agree.
template <class T>
void check_cases(const std::vector<SourceCase>& cases) {
  // The trace adds the case's name to any failure raised inside the helpers, where the line number
  // alone would not tell which input was at fault.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool took = expect_agree<T>(c.bytes, wire::MSGPACK_DEFAULT_BUDGET, c.name);
    // Checked in one direction only: a case not marked fast may still read alike from both
    // sources, and that is not reported.
    if (c.fast) {
      EXPECT_TRUE(took) << c.name << ": not read alike from every source";
    }
    EXPECT_EQ(wire::decode_msgpack<T>(c.bytes).has_value(), c.reads) << c.name;
    // The return value is dropped on purpose, as a small budget may refuse the input. What counts
    // is the comparisons inside expect_agree: a budget that runs out must give the same error from
    // the head and from read_value.
    for (unsigned budget = 0; budget < 12; ++budget)
      expect_agree<T>(c.bytes, budget, c.name + ", budget " + std::to_string(budget));
  }
}

// Tests that compare warnings need this fixture: without the sink the counter would stay at zero
// and those comparisons would hold trivially.
class ReaderSources : public ::testing::Test {
 protected:
  void SetUp() override { common::set_log_sink(&count_warnings); }
  // Takes the counter out again, so that later tests in the same program do not log into it.
  void TearDown() override { common::set_log_sink(nullptr); }
};

// ---- Records: keys, presence, forms ----

constexpr std::uint64_t kAt = 1'700'000'000'123'456;
// Listed in declaration order, which also gives the position keys: id is 0, seq is 1, title is 2.
// The nil for count is part of the usual form, since the encoder writes that entry rather than
// leaving it out.
const Entries kSample = {{"id", id_bin(codec_test::SAMPLE_ID)},
                         {"seq", num(300)},
                         {"title", str("hi")},
                         {"unread", kTrue},
                         {"tags", array({str("a")})},
                         {"mode", str("bold")},
                         {"at", num(kAt)},
                         {"count", kNil}};

TEST_F(ReaderSources, RecordKeysAndPresence) {
  const Entries& s = kSample;
  const Bytes usual = s.map();
  // Ties the hand-made entries to the encoder. If Sample gains or reorders a field, the test stops
  // here instead of running cases whose base is no longer the usual form.
  ASSERT_EQ(usual, wire::encode_msgpack(codec_test::sample()));
  // The entries without their one-byte map header, so that cases can put another count in front.
  // With 0x89 the reader looks for a ninth entry beyond the input; with 0x87 the record reads
  // without its optional count, and that entry is left over as trailing bytes.
  const Bytes entries(usual.begin() + 1, usual.end());
  // Unknown keys are skipped, even when their value is not valid UTF-8, while a field given twice
  // fails, also when one key is the name and the other the position. The key "se" counts as
  // unknown, so that case fails because seq is then missing.
  check_cases<Sample>({
      {"as written", s.map(), true, true},
      {"required fields only", s.drop("title").drop("unread").drop("tags").drop("count").map(),
       true, true},
      {"map 16", s.map(true), true, true},
      {"keys out of order", s.front("seq").map(), true},
      {"last key first", s.front("count").map(), true},
      {"unknown key at the end", s.add(str("zz"), num(1)).map(), true},
      {"unknown key first", s.add(str("zz"), array({kNil})).front("zz").map(), true},
      {"unknown key holding invalid UTF-8", s.add(str("zz"), hex("a2 c3 28")).map(), true},
      {"key given twice", s.add(str("seq"), num(301)).map(), false},
      {"key given by name and by position", s.add(num(1), num(301)).map(), false},
      {"position key", s.rekey("seq", num(1)).map(), true},
      {"position key as uint 16", s.rekey("seq", uint_width(2, 1)).map(), true},
      {"binary key", s.rekey("seq", bin("seq")).map(), true},
      {"key as str 8", s.rekey("seq", str8("seq")).map(), true},
      {"key that is a prefix of a field name", s.rekey("seq", str("se")).map(), false},
      {"integer key", s.rekey("seq", sint(-1)).map(), false},
      {"required field missing", s.drop("at").map(), false},
      {"nil for a required field", s.set("seq", kNil).map(), false},
      {"nil for an optional field", s.set("title", kNil).map(), true, true},
      {"nil for a flag", s.set("unread", kNil).map(), false},
      {"false for a flag", s.set("unread", kFalse).map(), true, true},
      {"nil for a default list", s.set("tags", kNil).map(), false},
      {"empty default list", s.set("tags", array({})).map(), true, true},
      {"array form", s.values(), true},
      {"array form, trailing fields missing",
       s.drop("count").drop("at").drop("mode").drop("tags").values(), false},
      {"a map count beyond the entries", cat({{0x89}, entries}), false},
      {"a map count short of the entries", cat({{0x87}, entries}), false},
      {"not a map", str("Sample"), false},
      {"map 32", cat({hex("df 00 00 00 08"), entries}), true},
      {"empty input", {}, false},
      {"trailing bytes", cat({s.map(), kNil}), false, true},
  });
}

TEST_F(ReaderSources, ScalarForms) {
  const Entries& s = kSample;
  // The bound lies below the top of 64 bits, so max_at + 1 is still a well-formed integer and must
  // be refused for its value, not for its encoding.
  const auto max_at = static_cast<std::uint64_t>(common::TIMESTAMP_MAX.micros);
  // Each case changes one value of the sample and leaves the rest in the usual form. In the last
  // one count is dropped so that at comes last: cf announces eight bytes, only two follow, and the
  // input ends inside the number.
  check_cases<Sample>({
      {"title as str 8", s.set("title", str8("hi")).map(), true, true},
      {"title as str 16", s.set("title", str16("hi")).map(), true, true},
      {"title as str 32", s.set("title", str32("hi")).map(), true},
      {"title of 40 bytes", s.set("title", str(std::string(40, 'x'))).map(), true, true},
      {"title as binary", s.set("title", bin("hi")).map(), true},
      {"title with invalid UTF-8", s.set("title", hex("a2 c3 28")).map(), false},
      {"title with an overlong encoding", s.set("title", hex("a2 c0 af")).map(), false},
      {"title with a surrogate", s.set("title", hex("a3 ed a0 80")).map(), false},
      {"tag with invalid UTF-8", s.set("tags", array({hex("a1 ff")})).map(), false},
      {"tags as array 16", s.set("tags", array({str("a"), str("b")}, true)).map(), true, true},
      {"tags as binary", s.set("tags", bin("ab")).map(), false},
      {"tags as a text", s.set("tags", str("a")).map(), false},
      {"tags counted beyond the input", s.set("tags", hex("dc ff ff a1 61")).map(), false},
      {"id as text", s.set("id", str("00112233-4455-6677-8899-aabbccddeeff")).map(), true},
      {"id as 16 integers", s.set("id", array(std::vector<Bytes>(16, num(0x11)), true)).map(),
       true},
      {"id as 16 uint 8 integers",
       s.set("id", array(std::vector<Bytes>(16, uint_width(1, 0xee)), true)).map(), true},
      {"id of 15 bytes", s.set("id", cat({{0xc4, 15}, Bytes(15, 1)})).map(), false},
      {"id as bin 16", s.set("id", cat({{0xc5, 0, 16}, Bytes(16, 1)})).map(), true},
      {"id as invalid text", s.set("id", str("not an id")).map(), false},
      {"mode as str 8", s.set("mode", str8("bold")).map(), true, true},
      {"mode unknown (no fallback)", s.set("mode", str("italic")).map(), false},
      {"mode in other case", s.set("mode", str("Bold")).map(), false},
      {"mode by position", s.set("mode", num(1)).map(), true},
      {"mode position out of range", s.set("mode", num(2)).map(), false},
      {"mode as binary", s.set("mode", bin("bold")).map(), true},
      {"mode as a one-entry map", s.set("mode", Entries{{"bold", kNil}}.map()).map(), true},
      {"mode nil", s.set("mode", kNil).map(), false},
      {"at as uint 32", s.set("at", uint_width(4, 5)).map(), true, true},
      {"at as fixint", s.set("at", uint_width(0, 5)).map(), true, true},
      {"at at the maximum", s.set("at", num(max_at)).map(), true, true},
      {"at above the maximum", s.set("at", num(max_at + 1)).map(), false},
      {"at as 2^64 - 1", s.set("at", num(~std::uint64_t{0})).map(), false},
      {"at negative", s.set("at", sint(-5)).map(), true},
      {"at as int 8 holding 5", s.set("at", hex("d0 05")).map(), true},
      {"at as text", s.set("at", str("2023-11-14T22:13:20.123456Z")).map(), true},
      {"at as float", s.set("at", hex("cb 40 14 00 00 00 00 00 00")).map(), false},
      {"seq as int 64 holding 300", s.set("seq", hex("d3 00 00 00 00 00 00 01 2c")).map(), true},
      {"seq negative", s.set("seq", sint(-1)).map(), false},
      {"seq as bool", s.set("seq", kTrue).map(), false},
      {"unread as 1", s.set("unread", num(1)).map(), false},
      {"count at 2^32 - 1", s.set("count", num(0xffff'ffff)).map(), true, true},
      {"count at 2^32", s.set("count", num(0x1'0000'0000)).map(), false},
      {"truncated uint 64", s.drop("count").set("at", hex("cf 00 00")).map(), false},
  });
}

TEST_F(ReaderSources, EveryUnsignedWidthAndItsBound) {
  // Each field starts at 1, which fits every width, so only the field a case replaces can decide
  // whether it reads.
  const Entries w = {{"a", num(1)}, {"b", num(1)}, {"c", num(1)}, {"d", num(1)}};
  const std::pair<std::string_view, std::uint64_t> bounds[] = {
      {"a", 0xff}, {"b", 0xffff}, {"c", 0xffff'ffff}, {"d", ~std::uint64_t{0}}};
  std::vector<SourceCase> cases;
  for (const auto& [field, max] : bounds) {
    // Every field is written in every width, also in ones wider than its type, because a peer need
    // not use the shortest form.
    for (unsigned width : {0u, 1u, 2u, 4u, 8u}) {
      // The largest number the width can hold: 0xff for one byte, 0xffff for two. Eight bytes are
      // handled apart because shifting a 64-bit value by 64 is undefined.
      const std::uint64_t top = width == 0   ? 0x7f
                                : width == 8 ? ~std::uint64_t{0}
                                             : (std::uint64_t{1} << (8 * width)) - 1;
      for (std::uint64_t v : {std::uint64_t{0}, top}) {
        // Only the value decides, not the width: a = 0 in eight bytes reads and is still the usual
        // form, while a = 65535 in two bytes fails because it exceeds 0xff.
        cases.push_back(
            {std::string(field) + " = " + std::to_string(v) + " in width " + std::to_string(width),
             w.set(field, uint_width(width, v)).map(), v <= max, v <= max});
      }
    }
    // Skips d, where max + 1 would wrap to 0 and read. For a this adds 256, the first value that
    // does not fit.
    if (max != ~std::uint64_t{0})
      cases.push_back(
          {std::string(field) + " one above its maximum", w.set(field, num(max + 1)).map(), false});
  }
  check_cases<Widths>(cases);
}

TEST_F(ReaderSources, EnumWithFallback) {
  const Entries t = {{"tone", str("high")}, {"alt", str("low")}};
  // The fallback covers whatever text or position is not in the table, even a text that is not
  // valid UTF-8. It does not cover nil, which still fails for the required field.
  check_cases<Tuned>({
      {"known texts", t.map(), true, true},
      {"alt nil", t.set("alt", kNil).map(), true, true},
      {"unknown text", t.set("tone", str("loud")).map(), true},
      {"unknown text in the optional", t.set("alt", str("loud")).map(), true},
      {"unknown position", t.set("tone", num(9)).map(), true},
      {"unknown text with invalid UTF-8", t.set("tone", hex("a2 c3 28")).map(), true},
      {"nil", t.set("tone", kNil).map(), false},
  });
  // The cases above show only that the readers agree and that a value comes back; this checks that
  // the value is the fallback.
  auto v = wire::decode_msgpack<Tuned>(t.set("tone", str("loud")).map());
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->tone, Tone::other);
}

// A record inside a record keeps the outer record's default for what the inner one leaves out,
// whichever reader reads it (buffered content and JSON keep it too).
TEST_F(ReaderSources, InnerRecordKeepsTheOuterDefault) {
  // The inner map leaves out n, so whatever value n has afterwards can only be a default.
  const Bytes usual = Entries{{"s", str("x")}}.map();
  // Apart from the first, each case departs from the usual form at one place, in the outer map, in
  // the inner map or in the inner text, so the default must survive wherever the departure occurs.
  const std::vector<SourceCase> cases = {
      {"usual form", Entries{{"inner", usual}}.map(), true, true},
      {"outer with an unknown key", Entries{{"zz", kNil}, {"inner", usual}}.map(), true},
      {"inner with an unknown key",
       Entries{{"inner", Entries{{"s", str("x")}, {"zz", kNil}}.map()}}.map(), true},
      {"inner text as str 32", Entries{{"inner", Entries{{"s", str32("x")}}.map()}}.map(), true},
  };
  check_cases<Outer>(cases);
  for (const auto& c : cases) {
    // Agreement alone would also hold if every reader gave 0, so the value 7 is checked for each
    // case.
    auto v = wire::decode_msgpack<Outer>(c.bytes);
    ASSERT_TRUE(v) << c.name << ": " << v.error();
    EXPECT_EQ(v->inner.n, 7u) << c.name;
  }
}

// ---- Attachments ----

const Uuid kNode = testing::sample_id(5);
// Two members are left empty. The encoder omits them, which is why kFileEntries has no keys for
// them.
const DriveFile kDriveFile{"https://drive.example.test",
                           kNode,
                           testing::sample_id(6),
                           "notes.pdf",
                           184'322,
                           "application/pdf",
                           {},
                           true,
                           {}};

// An attachment is a map of two entries, the kind and then its data. The data is passed encoded,
// so a case can pair a kind with content that does not fit it.
Bytes attachment(std::string_view kind, const Bytes& data) {
  return Entries{{"kind", str(kind)}, {"data", data}}.map();
}
Bytes file_data() { return wire::encode_msgpack(kDriveFile); }
// The same file as kDriveFile, but as separate entries, so that a case can change a single field
// of the data.
const Entries kFileEntries = {{"drive", str("https://drive.example.test")},
                              {"node_id", id_bin(kNode)},
                              {"version", id_bin(testing::sample_id(6))},
                              {"name", str("notes.pdf")},
                              {"size", num(184'322)},
                              {"mime", str("application/pdf")},
                              {"received", kTrue}};

TEST_F(ReaderSources, Attachments) {
  // If this fails, the altered copies below would no longer differ from the encoder's output by
  // one field only.
  ASSERT_EQ(kFileEntries.map(), file_data());
  const Bytes call = wire::encode_msgpack(CallCard{"https://call.example.test", Timestamp{5}});
  const Bytes event = wire::encode_msgpack(
      EventCard{"u1", "Planning", Timestamp{10}, Timestamp{20}, false, "Room 4", {}, "ana"});
  const Bytes mail = wire::encode_msgpack(
      MailCard{"a@example.test", "Ana", "Hello", "Hi there", Timestamp{30}, kDriveFile});
  const Bytes unfurl =
      wire::encode_msgpack(LinkPreview{"https://example.test/a", "A", "About A", "Example", {}});
  const Bytes card = wire::encode_msgpack(MessageCard{
      "good", {}, {CardBlock{CardBlock::Header{"Hi"}}, CardBlock{CardBlock::Divider{}}}});
  // A known kind whose data is missing, nil or unfit still reads, as does an unknown kind. What
  // fails is the frame itself: a kind that is not UTF-8, a kind given twice, or no map at all. In
  // the 16-bit position key case, 4 is the place of size, counted from drive at 0.
  check_cases<Attachment>({
      {"file", attachment("file", file_data()), true, true},
      {"call", attachment("call", call), true, true},
      {"event", attachment("event", event), true, true},
      {"mail with its file", attachment("mail", mail), true, true},
      {"unfurl", attachment("unfurl", unfurl), true, true},
      {"card", attachment("card", card), true, true},
      {"unknown kind", attachment("poll", Entries{{"q", str("?")}}.map()), true},
      {"unknown kind without data", Entries{{"kind", str("poll")}}.map(), true},
      {"kind in other case", attachment("File", file_data()), true},
      {"kind with invalid UTF-8", attachment("\xc3\x28", file_data()), false},
      {"file whose data does not fit", attachment("file", Entries{{"drive", str("d")}}.map()),
       true},
      {"file whose id is 16 integers",
       attachment("file",
                  kFileEntries.set("node_id", array(std::vector<Bytes>(16, num(1)), true)).map()),
       true},
      // The attachment falls back to its kind's unknown form (and its list stays).
      {"file with invalid UTF-8 in its name",
       attachment("file", kFileEntries.set("name", hex("a2 c3 28")).map()), true},
      {"file whose data is nil", attachment("file", kNil), true},
      {"call without data", Entries{{"kind", str("call")}}.map(), true},
      {"file with its keys out of order", attachment("file", kFileEntries.front("size").map()),
       true},
      {"file with a 16-bit position key in its data",
       attachment("file", kFileEntries.rekey("size", uint_width(2, 4)).map()), true},
      {"data before kind", Entries{{"data", file_data()}, {"kind", str("file")}}.map(), true},
      {"kind as str 8", Entries{{"kind", str8("file")}, {"data", file_data()}}.map(), true},
      {"kind by position", Entries{{"kind", num(0)}, {"data", file_data()}}.map(), true},
      {"keys by position", Bytes(cat({{0x82, 0x00}, str("file"), {0x01}, file_data()})), true},
      {"an extra entry", Entries{{"kind", str("file")}, {"data", file_data()}, {"x", kNil}}.map(),
       true},
      {"as map 16", Entries{{"kind", str("file")}, {"data", file_data()}}.map(true), true},
      {"kind twice",
       Entries{{"kind", str("file")}, {"kind", str("call")}, {"data", file_data()}}.map(), false},
      {"array form", array({str("file"), file_data()}), true},
      {"not a map", str("file"), false},
  });
}

TEST_F(ReaderSources, KnownKindWhoseDataDoesNotFitIsLoggedAndKept) {
  // The good file comes first, so the test also shows that the bad one after it does not take the
  // rest of the list with it.
  const Bytes list = array(
      {attachment("file", file_data()), attachment("file", kFileEntries.drop("node_id").map())});
  check_cases<std::vector<Attachment>>({{"two files, the second without its id", list, true}});
  // check_cases has left its own count behind, so the counter must be cleared before the single
  // decode whose warnings are checked.
  g_warnings = 0;
  auto v = wire::decode_msgpack<std::vector<Attachment>>(list);
  ASSERT_TRUE(v) << v.error();
  // Exactly one: the second file is logged, the first is not.
  EXPECT_EQ(g_warnings, 1);
  ASSERT_EQ(v->size(), 2u);
  EXPECT_EQ((*v)[0], Attachment{kDriveFile});
  // The fallback keeps the kind's text, so it still tells which kind of attachment could not be
  // read.
  EXPECT_EQ((*v)[1], Attachment{UnknownKind{"file"}});
}

// ---- Card blocks ----

TEST_F(ReaderSources, CardBlocks) {
  // Unlike an attachment, a block keeps its fields in the same map as its tag, with no data entry
  // between them. The type goes in front because the usual form has it first; a case moves it away
  // with front("text").
  auto block = [](std::string_view type, const Entries& fields) {
    Entries e = fields;
    e.items.insert(e.items.begin(), {str("type"), str(type)});
    return e;
  };
  const Bytes button =
      wire::encode_msgpack(CardButton{"Ship", ButtonStyle::primary, {}, "ship", "3"});
  // All the fields of a text block in the usual order, the base for the case that sets the image
  // to nil.
  const Entries text = {{"text", str("Hi")},
                        {"image", Entries{{"src", str("s")}, {"alt", str("a")}}.map()},
                        {"button", button},
                        {"block_id", str("b1")}};
  // Only two of the button's fields: the others may be left out, and the style is there to be
  // rewritten in other forms.
  const Entries button_fields = {{"text", str("Ship")}, {"style", str("danger")}};
  const Bytes none = Bytes{0x80};
  // Blocks are stricter than attachments: a known type whose fields do not fit, such as a header
  // without text, fails instead of falling back, and only an unknown type is let through. A style
  // given by position fails here, although Sample's mode reads that way.
  check_cases<CardBlock>({
      {"header", block("header", {{"text", str("Hi")}}).map(), true, true},
      {"text", block("text", text).map(), true, true},
      {"fields",
       block("fields", {{"fields", array({wire::encode_msgpack(CardField{"T", "x", true}),
                                          wire::encode_msgpack(CardField{{}, "y", false})})}})
           .map(),
       true, true},
      {"image",
       block("image",
             {{"image", Entries{{"src", str("s")}, {"alt", str("")}}.map()}, {"title", str("t")}})
           .map(),
       true, true},
      {"context", block("context", {{"text", str("c")}, {"time", num(99)}}).map(), true, true},
      {"divider", block("divider", {}).map(), true, true},
      {"actions", block("actions", {{"buttons", array({button, button_fields.map()})}}).map(), true,
       true},
      {"actions as map 16", block("actions", {{"buttons", array({})}}).map(true), true, true},
      {"text with nil image", block("text", text.set("image", kNil)).map(), true, true},
      {"button style as str 8",
       block("actions", {{"buttons", array({button_fields.set("style", str8("danger")).map()})}})
           .map(),
       true, true},
      {"button style as a one-entry map",
       block("actions",
             {{"buttons",
               array({button_fields.set("style", Entries{{"danger", kNil}}.map()).map()})}})
           .map(),
       true},
      {"button style by position",
       block("actions", {{"buttons", array({button_fields.set("style", num(1)).map()})}}).map(),
       false},
      {"button style unknown",
       block("actions", {{"buttons", array({button_fields.set("style", str("big")).map()})}}).map(),
       false},
      {"unknown type", block("poll", {{"q", str("?")}}).map(), true},
      {"the type `unknown`", block("unknown", {}).map(), true},
      // A tag is no text field: a type that is not UTF-8 is one this client does not know.
      {"type with invalid UTF-8", block("\xc3\x28", {}).map(), true},
      {"divider with extra entries", block("divider", {{"x", num(1)}}).map(), true},
      {"divider with a second type", block("divider", {{"type", str("header")}}).map(), false},
      {"header with an unknown key", block("header", {{"text", str("Hi")}, {"x", none}}).map(),
       true},
      {"header with a second type",
       block("header", {{"text", str("Hi")}, {"type", str("x")}}).map(), false},
      {"header without text", block("header", {}).map(), false},
      {"type not first", block("header", {{"text", str("Hi")}}).front("text").map(), true},
      {"type as str 8", block("header", {{"text", str("Hi")}}).rekey("type", str8("type")).map(),
       true},
      {"type by position", Bytes(cat({{0x82}, str("type"), {0x00}, str("text"), str("Hi")})), true},
      {"type missing", Entries{{"text", str("Hi")}}.map(), false},
      {"empty map", none, false},
      {"array form", array({str("header"), str("Hi")}), true},
      {"text with image of 16-bit position keys",
       block("text",
             {{"text", str("a")},
              {"image", cat({{0x82}, uint_width(2, 0), str("s"), uint_width(2, 1), str("a")})}})
           .map(),
       false},
  });
}

// ---- A realistic message ----

using testing::sample_message;

TEST_F(ReaderSources, SampleMessage) {
  const Bytes b = wire::encode_msgpack(sample_message());
  // In the second case the value reads like the first, so it is marked fast, but the extra byte
  // makes decode_msgpack refuse the input.
  check_cases<Message>(
      {{"sample", b, true, true}, {"sample, then a byte", cat({b, {0x00}}), false, true}});
  // The cases compare readings only with each other; this compares the result with the message
  // that was encoded.
  auto v = wire::decode_msgpack<Message>(b);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, sample_message());
}

// The sample nests 8 levels deep: a budget of 9 reads it, 8 does not, whichever reader reads it.
TEST_F(ReaderSources, SampleMessageAtTheNestingBudget) {
  const Bytes b = wire::encode_msgpack(sample_message());
  // Both sides of the limit are run. Below 9 expect_agree still does its work, since the error of
  // an exhausted budget must be the same from every entry.
  for (unsigned budget = 0; budget <= 33; ++budget) {
    const bool took = expect_agree<Message>(b, budget, "budget " + std::to_string(budget));
    EXPECT_EQ(took, budget >= 9) << budget;
    EXPECT_EQ(wire::decode_msgpack<Message>(b, budget).has_value(), budget >= 9) << budget;
  }
}

// The default budget: 31 nested levels read, 32 fail; an unknown key's value counts too.
TEST_F(ReaderSources, DefaultBudgetInAnUnknownValue) {
  // Arrays of one element around an empty one: nested(3) is 91 91 90. levels must be at least 1,
  // because levels - 1 is unsigned and would wrap at 0.
  auto nested = [](unsigned levels) {
    Bytes b(levels - 1, 0x91);
    b.push_back(0x90);
    return b;
  };
  // The record's own map is one level.
  check_cases<Sample>(
      {{"30 levels under the record", kSample.add(str("zz"), nested(30)).map(), true},
       {"31 levels under the record", kSample.add(str("zz"), nested(31)).map(), false}});
}

TEST_F(ReaderSources, EveryPrefixOfTheSampleFails) {
  const Bytes b = wire::encode_msgpack(sample_message());
  // Starts with the empty input and stops one byte short of the whole, so each end of input inside
  // a header, a text or a number is met.
  for (std::size_t n = 0; n < b.size(); ++n) {
    // A buffer of its own rather than a view into b, so that the rest of the sample does not
    // follow the prefix in memory.
    const Bytes prefix(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    expect_agree<Message>(prefix, wire::MSGPACK_DEFAULT_BUDGET, "prefix " + std::to_string(n));
    EXPECT_FALSE(wire::decode_msgpack<Message>(prefix)) << n;
    // Neighbouring prefixes would likely fail for the same cause, and each failure prints several
    // messages.
    if (::testing::Test::HasFailure()) break;  // one prefix says enough
  }
}

}  // namespace
}  // namespace tressavo::core::model

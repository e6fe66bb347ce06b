// Records through the field tables: map, array, position-key and binary-key forms, duplicates,
// unknown keys, presence kinds, identifiers, time stamps and plain enums, from every source.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "codec_test_util.hpp"

namespace {
using namespace codec_test;

// The expected bytes of sample(), which several tests share. 88 opens a map of eight entries: id
// as bin 16 (c4 10), seq as uint 16 (cd 01 2c, 300), title, unread as true (c3), tags with one
// text, mode by its name, at as uint 64 and count as nil (c0). The binary list test searches this
// text for the tags entry, so the spacing between bytes matters as well as the bytes.
const char* const MAP_HEX =
    "88 a2 69 64 c4 10 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff a3 73 65 71 cd 01 2c a5 74 "
    "69 74 "
    "6c 65 a2 68 69 a6 75 6e 72 65 61 64 c3 a4 74 61 67 73 91 a1 61 a4 6d 6f 64 65 a4 62 6f 6c 64 "
    "a2 61 "
    "74 cf 00 06 0a 24 18 20 22 40 a5 63 6f 75 6e 74 c0";

// One record, read the same from every form a peer or a store row may use.
TEST(RecordForms, OneRecordFromEveryForm) {
  // The decoding runs while the table is built, so every result exists before the first check;
  // what only names the form in a failure message.
  struct Case {
    const char* what;
    wire::Result<Sample> got;
  };
  // Positions follow declaration order: id 0, seq 1, title 2, unread 3, tags 4, mode 5, at 6,
  // count 7. The positions form can be checked against this: key 06 comes first and carries the
  // time, and 05 carries 01, the number of bold. Count is absent there and in the binary-key form,
  // yet must read the same as the nil written here.
  const auto map = hex(MAP_HEX);
  // Array form in declaration order, count written as nil.
  const auto array =
      hex("98 c4 10 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff cd 01 2c a2 68 69 c3 91 a1 61 "
          "a4 62 6f "
          "6c 64 cf 00 06 0a 24 18 20 22 40 c0");
  // Keys as positions, out of order, the enum by its number, plus a position past the last
  // field (99) whose value is skipped.
  const auto positions =
      hex("88 06 cf 00 06 0a 24 18 20 22 40 00 c4 10 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee "
          "ff 05 01 "
          "01 cd 01 2c 02 a2 68 69 03 c3 04 91 a1 61 63 81 a1 78 91 01");
  // Keys and texts as binary data; the id as upper-case text; the time stamp as RFC 3339 text.
  const auto binary =
      hex("87 c4 02 69 64 d9 24 30 30 31 31 32 32 33 33 2d 34 34 35 35 2d 36 36 37 37 2d 38 38 39 "
          "39 2d 41 "
          "41 42 42 43 43 44 44 45 45 46 46 c4 03 73 65 71 cd 01 2c c4 05 74 69 74 6c 65 c4 02 68 "
          "69 c4 06 "
          "75 6e 72 65 61 64 c3 c4 04 74 61 67 73 91 a1 61 c4 04 6d 6f 64 65 c4 04 62 6f 6c 64 c4 "
          "02 61 74 "
          "bb 32 30 32 33 2d 31 31 2d 31 34 54 32 32 3a 31 33 3a 32 30 2e 31 32 33 34 35 36 5a");
  // Here the id is 32 upper-case digits without hyphens, seq comes before id, mode is a map of one
  // entry with a null value, and the unknown key other holds nested data that has to be skipped as
  // a whole.
  const std::string json =
      R"({"seq":300,"id":"00112233445566778899AABBCCDDEEFF","title":"hi","unread":true,"tags":["a"],)"
      R"("mode":{"bold":null},"at":"2023-11-14T22:13:20.123456Z","count":null,"other":{"x":[1,{}]}})";
  // Seven elements for eight fields: count is the last one and optional, so an array may end
  // before it. The id is in braces and the time is a plain number of microseconds.
  const std::string json_array =
      R"(["{00112233-4455-6677-8899-aabbccddeeff}",300,"hi",true,["a"],"bold",1700000000123456])";
  // Via content means the bytes are first buffered and then read from the buffer, a second reading
  // path that has to agree with the direct one for each of these MessagePack forms.
  const Case cases[] = {
      {"map", wire::decode_msgpack<Sample>(map)},
      {"map via content", via_content<Sample>(map)},
      {"array", wire::decode_msgpack<Sample>(array)},
      {"array via content", via_content<Sample>(array)},
      {"positions", wire::decode_msgpack<Sample>(positions)},
      {"positions via content", via_content<Sample>(positions)},
      {"binary keys", wire::decode_msgpack<Sample>(binary)},
      {"binary keys via content", via_content<Sample>(binary)},
      {"json text", wire::decode_json_text<Sample>(json)},
      {"json array", wire::decode_json_text<Sample>(json_array)},
      {"json tree", wire::decode_json_value<Sample>(nlohmann::json::parse(json))},
  };
  for (const auto& c : cases) {
    // A failed result has no value to compare, so the test stops here before the next line
    // dereferences it.
    ASSERT_TRUE(c.got) << c.what << ": " << c.got.error();
    EXPECT_EQ(*c.got, sample()) << c.what;
  }
}

// Pins the exact output, not just that it reads back: a change in field order, in integer width or
// in which empty fields are left out breaks these comparisons even if the decoder would accept the
// new bytes.
TEST(RecordForms, WriterBytesAndOrder) {
  EXPECT_EQ(to_hex(wire::encode_msgpack(sample())), to_hex(hex(MAP_HEX)));
  // Absent optional left out, false flag and empty list left out, count written as nil.
  Sample s;
  // Only the id is set. Of the eight fields, title, unread and tags are then left out, which makes
  // the header 85: id, seq 0, mode plain, at 0 and count as nil.
  s.id = SAMPLE_ID;
  EXPECT_EQ(to_hex(wire::encode_msgpack(s)),
            "85 a2 69 64 c4 10 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff a3 73 65 71 00 a4 "
            "6d 6f 64 "
            "65 a5 70 6c 61 69 6e a2 61 74 00 a5 63 6f 75 6e 74 c0");
  // JSON text keeps declaration order; a value tree sorts its keys.
  EXPECT_EQ(
      wire::encode_json_text(s),
      R"({"id":"00112233-4455-6677-8899-aabbccddeeff","seq":0,"mode":"plain","at":"1970-01-01T00:00:00Z","count":null})");
  // The same five entries as in the text above, but at comes first and seq last because the tree
  // is sorted by key. Code that needs declaration order has to use the text or the ordered tree,
  // which the next check holds equal to each other.
  EXPECT_EQ(
      wire::encode_json_value(s).dump(),
      R"({"at":"1970-01-01T00:00:00Z","count":null,"id":"00112233-4455-6677-8899-aabbccddeeff","mode":"plain","seq":0})");
  EXPECT_EQ(wire::encode_json_ordered(s).dump(), wire::encode_json_text(s));
}

// 16 optional fields: the map header counts only the entries written.
struct Wide {
  // Sixteen is one more than a fixmap header can count, so filling all of the fields crosses into
  // the longer header form.
  std::optional<std::uint8_t> f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15;
};
// The Tag parameter ties this table to its type. Each entry pairs a wire name with a member, and
// their order is the order in which fields are written.
constexpr auto wire_schema(wire::Tag<Wide>) {
  using namespace wire::fields;
  return wire::record("Wide", opt("f0", &Wide::f0), opt("f1", &Wide::f1), opt("f2", &Wide::f2),
                      opt("f3", &Wide::f3), opt("f4", &Wide::f4), opt("f5", &Wide::f5),
                      opt("f6", &Wide::f6), opt("f7", &Wide::f7), opt("f8", &Wide::f8),
                      opt("f9", &Wide::f9), opt("f10", &Wide::f10), opt("f11", &Wide::f11),
                      opt("f12", &Wide::f12), opt("f13", &Wide::f13), opt("f14", &Wide::f14),
                      opt("f15", &Wide::f15));
}

TEST(RecordForms, MapHeaderCountsWrittenEntries) {
  Wide w;
  // No field is set, so a header taken from the size of the table would announce sixteen entries
  // that never follow; 80 is a map of none.
  EXPECT_EQ(to_hex(wire::encode_msgpack(w)), "80");
  // Fifteen entries are the most that fit in the low four bits of a fixmap header: 0x80 + 15 =
  // 0x8f.
  w.f0 = w.f1 = w.f2 = w.f3 = w.f4 = w.f5 = w.f6 = w.f7 = w.f8 = w.f9 = w.f10 = w.f11 = w.f12 =
      w.f13 = w.f14 = 1;
  EXPECT_EQ(wire::encode_msgpack(w)[0], 0x8f);
  w.f15 = 1;
  auto b = wire::encode_msgpack(w);
  // With the sixteenth field the header becomes map 16: de, then the count as two big-endian
  // bytes, 00 10. Only these three bytes are compared, since the entries are not the point here.
  EXPECT_EQ(to_hex({b.begin(), b.begin() + 3}), "de 00 10");
}

// Each input breaks one rule and the whole message is compared. Many of them also lack required
// fields, so the table fixes precedence too: a bad value, a repeated key or a wrong length is
// reported before a missing field.
TEST(RecordForms, DecodeErrors) {
  struct Case {
    const char* what;
    std::string got, want;
  };
  // In the array cases all elements are nil, which id would refuse, yet the length error is the
  // one expected: the length is judged before any element is read. With two elements, positions 2
  // to 4 (title, unread, tags) may be absent, so mode at 5 is the first one lacking; with six
  // elements it is at, position 6.
  const Case cases[] = {
      {"missing required, first in declaration order",
       error_of(wire::decode_msgpack<Sample>(hex("81 a4 6d 6f 64 65 a4 62 6f 6c 64"))),
       "missing field `id`"},
      {"name twice",
       error_of(wire::decode_msgpack<Sample>(hex("82 a3 73 65 71 01 a3 73 65 71 02"))),
       "duplicate field `seq`"},
      {"position and name of one field",
       error_of(wire::decode_msgpack<Sample>(hex("82 01 01 a3 73 65 71 02"))),
       "duplicate field `seq`"},
      {"duplicate via content",
       error_of(via_content<Sample>(hex("82 a3 73 65 71 01 a3 73 65 71 02"))),
       "duplicate field `seq`"},
      {"nil for a required field", error_of(wire::decode_msgpack<Sample>(hex("81 a3 73 65 71 c0"))),
       "invalid type: null, expected u64"},
      {"nil for a flag", error_of(wire::decode_msgpack<Sample>(hex("81 a6 75 6e 72 65 61 64 c0"))),
       "invalid type: null, expected a boolean"},
      {"nil for a default list",
       error_of(wire::decode_msgpack<Sample>(hex("81 a4 74 61 67 73 c0"))),
       "invalid type: null, expected a sequence"},
      {"array one too long",
       error_of(wire::decode_msgpack<Sample>(hex("99 c0 c0 c0 c0 c0 c0 c0 c0 c0"))),
       "array had incorrect length, expected 8"},
      // The number is the position of the first required field the array does not reach.
      {"array lacking a required field", error_of(wire::decode_msgpack<Sample>(hex("92 c0 c0"))),
       "invalid length 5, expected struct Sample with 8 elements"},
      {"array ending before the last required field",
       error_of(wire::decode_msgpack<Sample>(hex("96 c0 c0 c0 c0 c0 c0"))),
       "invalid length 6, expected struct Sample with 8 elements"},
      {"not a record", error_of(wire::decode_msgpack<Sample>(hex("a1 78"))),
       "invalid type: string \"x\", expected struct Sample"},
      {"nil key", error_of(wire::decode_msgpack<Sample>(hex("81 c0 01"))),
       "invalid type: null, expected field identifier"},
      {"negative key", error_of(wire::decode_msgpack<Sample>(hex("81 ff 01"))),
       "invalid type: integer `-1`, expected field identifier"},
      {"bin 15 for an id",
       error_of(
           wire::decode_msgpack<Uuid>(hex("c4 0f 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e"))),
       "invalid length 15, expected 16 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(RecordForms, PositionKeyWidths) {
  // {seq: 7} with the position 1 as uint 16: accepted straight from the bytes, refused from
  // buffered content, where only fixint, uint 8 and uint 64 name a position.
  struct Seq {
    std::uint64_t seq = 0;
    std::optional<std::string> label;
    bool operator==(const Seq&) const = default;
  };
  struct Holder {
    std::optional<std::uint64_t> first;
    std::uint64_t seq = 0;
  };
  const auto u16 = hex("82 00 c0 cd 00 01 07");
  const auto u8 = hex("82 00 c0 cc 01 07");
  const auto u64 = hex("82 00 c0 cf 00 00 00 00 00 00 00 01 07");
  const auto u32 = hex("82 00 c0 ce 00 00 00 01 07");
  // The missing id is the good outcome: the uint 16 key was accepted and its value 7 read, and
  // only then did the record turn out incomplete. A refused key would give the field identifier
  // error instead.
  EXPECT_EQ(wire::decode_msgpack<Sample>(hex("81 cd 00 01 07")).error().message(),
            "missing field `id`");
  // Three keys of wider types: uint 16 zero for id, uint 16 one for seq and uint 32 five for mode.
  // Had one of the first two been skipped as unknown, id or seq would be reported missing, as both
  // come before at in declaration order.
  auto direct = wire::decode_msgpack<Sample>(
      hex("83 cd 00 00 c4 10 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee "
          "ff cd 00 01 07 ce 00 00 00 05 a4 62 6f 6c 64"));
  EXPECT_EQ(error_of(direct), "missing field `at`");  // every key was taken as a position
  // The same bytes that were read directly above now go through the buffer and fail on the key
  // itself, before the missing id can be noticed.
  EXPECT_EQ(error_of(via_content<Sample>(hex("81 cd 00 01 07"))),
            "invalid type: integer `1`, expected field identifier");
  EXPECT_EQ(error_of(via_content<Sample>(hex("81 ce 00 00 00 01 07"))),
            "invalid type: integer `1`, expected field identifier");
  // Uint 8 and uint 64 keys do name a position in buffered content, so these two get past the key
  // and end at the missing id, as the direct read does.
  EXPECT_EQ(error_of(via_content<Sample>(hex("81 cc 01 07"))), "missing field `id`");
  EXPECT_EQ(error_of(via_content<Sample>(hex("81 cf 00 00 00 00 00 00 00 01 07"))),
            "missing field `id`");
  (void)u16, (void)u8, (void)u64, (void)u32;
}

// Checks the text parser alone, then the same text as a JSON string and as a MessagePack string,
// so that both decoders accept exactly the forms the parser does. After that come the written
// forms and the integer array that only one source takes.
TEST(Identifiers, TextFormsBinaryAndArrays) {
  // The lengths are 36, 36, 32, 38 and 45 characters, the four that the length error further down
  // lists. Hex digits may be in either case, even mixed within one text.
  const std::string forms[] = {
      "00112233-4455-6677-8899-aabbccddeeff",
      "00112233-4455-6677-8899-AABBCCDDEEFF",
      "00112233445566778899aabbccddeeff",
      "{00112233-4455-6677-8899-aabbccddeeff}",
      "urn:uuid:00112233-4455-6677-8899-AabbCCddEEff",
  };
  for (const auto& f : forms) {
    EXPECT_EQ(Uuid::parse(f), SAMPLE_ID) << f;
    EXPECT_EQ(wire::decode_json_text<Uuid>("\"" + f + "\""), SAMPLE_ID) << f;
    // Each form has at least 32 characters, one more than a fixstr can hold, so the writer has to
    // use a str header with a separate length byte.
    wire::MsgpackWriter w;
    w.str(f);
    EXPECT_EQ(wire::decode_msgpack<Uuid>(w.bytes()), SAMPLE_ID) << f;
  }
  // A right length is not enough: the bracketed text has 38 characters and the one with uuiX has
  // 45, and both must fail on what surrounds the digits. The empty text must fail as well rather
  // than give an all-zero identifier.
  const std::string bad[] = {
      "00112233-4455-6677-8899-aabbccddeef",    // 35 characters
      "00112233-4455-6677-8899-aabbccddeeff0",  // 37
      "00112233x4455-6677-8899-aabbccddeeff",   // hyphen missing
      "0011223g-4455-6677-8899-aabbccddeeff",   // not hex
      "[00112233-4455-6677-8899-aabbccddeeff]", "urn:uuiX:00112233-4455-6677-8899-aabbccddeeff", "",
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(Uuid::parse(b)) << b;
    EXPECT_FALSE(wire::decode_json_text<Uuid>("\"" + b + "\"")) << b;
  }
  EXPECT_EQ(error_of(wire::decode_json_text<Uuid>(R"("00112233-4455-6677-8899-aabbccddeef")")),
            "invalid UUID: invalid length 35, expected a UUID of 32, 36, 38 or 45 characters");

  // Written as bin 16 (18 bytes) and as 36 lower-case characters.
  EXPECT_EQ(wire::encode_msgpack(SAMPLE_ID).size(), 18u);
  EXPECT_EQ(wire::encode_json_text(SAMPLE_ID), "\"00112233-4455-6677-8899-aabbccddeeff\"");

  // An array of 16 integers is read straight from MessagePack only.
  const auto arr = hex("dc 00 10 00 11 22 33 44 55 66 77 88 99 aa bb cc cc dd ee ff");
  EXPECT_FALSE(wire::decode_msgpack<Uuid>(arr));  // 0xcc 0xdd is one integer: 15 elements
  // Values up to 0x7f are their own encoding, but larger ones need the uint 8 prefix cc: a bare 88
  // would open a map of eight entries. The array therefore has 16 elements in more than 16 bytes.
  const auto arr16 =
      hex("dc 00 10 00 11 22 33 44 55 66 77 cc 88 cc 99 cc aa cc bb cc cc cc dd cc ee cc ff");
  EXPECT_EQ(wire::decode_msgpack<Uuid>(arr16), SAMPLE_ID);
  // Buffered content refuses the very array that was accepted directly above, and the JSON form
  // after it is refused too. A sender that uses integer arrays can only be read straight from the
  // bytes.
  EXPECT_EQ(error_of(via_content<Uuid>(arr16)), "invalid type: sequence, expected a UUID");
  EXPECT_FALSE(
      wire::decode_json_text<Uuid>("[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255]"));
  // 9f announces 15 elements, one too few; an array of another length is an error and is not
  // padded.
  EXPECT_EQ(
      error_of(wire::decode_msgpack<Uuid>(hex("9f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"))),
      "invalid length 15, expected 16 elements");
}

TEST(Identifiers, Version7) {
  // The argument is in milliseconds and fills the first 48 bits, that is twelve hex digits. In
  // text these are the first 13 characters, hyphen included, so the value can be read straight
  // off: 01234567-89ab.
  auto a = Uuid::new_v7(0x0123456789ab);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->version(), 7u);
  // The variant is the top two bits of byte 8 and has to be binary 10; the mask leaves the other
  // six bits, which are random, out of the comparison.
  EXPECT_EQ(a->bytes[8] & 0xc0, 0x80);  // RFC 4122 variant
  EXPECT_EQ(to_string(*a).substr(0, 13), "01234567-89ab");
  // The same millisecond again, so the time, version and variant bits are equal and only the
  // random ones can tell the two apart.
  auto b = Uuid::new_v7(0x0123456789ab);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);  // 74 random bits
  auto now = Uuid::new_v7();
  ASSERT_TRUE(now);
  // The fixed time used above lies in 2009, so any sane system clock is later. The comparison
  // works because the time comes first in the bytes, most significant byte first.
  EXPECT_GT(*now, *a);  // later milliseconds sort later
}

// A time stamp may come as integer microseconds or as RFC 3339 text. Both routes end in the same
// range check, and any other kind of value gets one message that names both accepted forms.
TEST(Timestamps, WireForms) {
  struct Case {
    const char* what;
    wire::Result<Timestamp> got;
    // Holds either the microseconds in decimal or the error text. The loop turns each result into
    // whichever applies, so good and bad inputs share one table.
    std::string want;
  };
  // The range cases sit right at the edges: the uint 64 is 253402300800000000, the first
  // microsecond of the year 10000, and the JSON integer is one microsecond before the year 0. The
  // text with offset +01:00 is an hour before the epoch in UTC, so -3600 seconds. 1.0 is refused
  // although it is whole, because its kind is float; the message prints it as 1.
  const Case cases[] = {
      {"uint 64", wire::decode_msgpack<Timestamp>(hex("cf 00 06 0a 24 18 20 22 40")),
       "1700000000123456"},
      {"fixint", wire::decode_msgpack<Timestamp>(hex("05")), "5"},
      {"negative", wire::decode_msgpack<Timestamp>(hex("d0 80")), "-128"},
      {"str",
       wire::decode_msgpack<Timestamp>(
           hex("b4 31 39 37 30 2d 30 31 2d 30 31 54 30 30 3a 30 30 3a 30 31 5a")),
       "1000000"},
      {"above the range", wire::decode_msgpack<Timestamp>(hex("cf 03 84 44 0c cc 73 60 00")),
       "timestamp outside the years 0 to 9999"},
      {"float", wire::decode_msgpack<Timestamp>(hex("cb 3f f0 00 00 00 00 00 00")),
       "invalid type: floating point `1`, expected an RFC 3339 timestamp or microseconds since the "
       "Unix epoch"},
      {"bool", wire::decode_msgpack<Timestamp>(hex("c3")),
       "invalid type: boolean `true`, expected an RFC 3339 timestamp or microseconds since the "
       "Unix epoch"},
      {"bin", wire::decode_msgpack<Timestamp>(hex("c4 01 31")),
       "invalid type: byte array, expected an RFC 3339 timestamp or microseconds since the Unix "
       "epoch"},
      {"json integer", wire::decode_json_text<Timestamp>("1700000000123456"), "1700000000123456"},
      {"json below the range", wire::decode_json_text<Timestamp>("-62167219200000001"),
       "timestamp outside the years 0 to 9999"},
      {"json text", wire::decode_json_text<Timestamp>(R"("1970-01-01T00:00:00+01:00")"),
       "-3600000000"},
      {"json bad text", wire::decode_json_text<Timestamp>(R"("2023-11-14")"),
       "timestamp is not valid RFC 3339"},
      {"json field range", wire::decode_json_text<Timestamp>(R"("2023-02-29T00:00:00Z")"),
       "timestamp field out of range"},
      {"json float", wire::decode_json_text<Timestamp>("1.0"),
       "invalid type: floating point `1`, expected an RFC 3339 timestamp or microseconds since the "
       "Unix epoch"},
      {"json null", wire::decode_json_text<Timestamp>("null"),
       "invalid type: null, expected an RFC 3339 timestamp or microseconds since the Unix epoch"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got ? std::to_string(c.got->micros) : c.got.error().message(), c.want) << c.what;
  // 1500 microseconds are written with six fraction digits, .001500. A whole second gets no
  // fraction at all, as the record test's 1970-01-01T00:00:00Z shows.
  EXPECT_EQ(wire::encode_json_text(Timestamp{1'500}), "\"1970-01-01T00:00:00.001500Z\"");
  // Negative times are written as signed integers in the shortest form; -1 fits a single byte, the
  // negative fixint ff.
  EXPECT_EQ(to_hex(wire::encode_msgpack(Timestamp{-1})), "ff");
  // A plain time stamp refuses null, as the last case of the table shows; the optional around it
  // is what turns null into an absent value instead of an error.
  auto absent = wire::decode_json_text<std::optional<Timestamp>>("null");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

// The enum with a fallback: an unknown name or number reads as Unknown, while a value of a wrong
// kind is still an error.
enum class Level { Low, High, Unknown };
constexpr auto wire_enum(wire::Tag<Level>) {
  return wire::enum_spec<Level>(
             "Level", {{Level::Low, "low"}, {Level::High, "high"}, {Level::Unknown, "unknown"}})
      .with_fallback(Level::Unknown);
}
// The enum with the options reversed: numbers and binary names are refused, but a map of one entry
// may carry an empty map where others need nil.
enum class Style { Primary, Danger };
constexpr auto wire_enum(wire::Tag<Style>) {
  return wire::enum_spec<Style>("Style", {{Style::Primary, "primary"}, {Style::Danger, "danger"}})
      .without_numbers()
      .without_binary()
      .with_empty_map_value();
}

template <class E>
std::string enum_result(const wire::Result<E>& r) {
  // Gives the enumerator's number or the error text, so that results of different enum types fit
  // in one table of strings.
  return r ? std::to_string(static_cast<int>(*r)) : r.error().message();
}

TEST(PlainEnums, Forms) {
  struct Case {
    const char* what;
    std::string got, want;
  };
  // Mode has plain as 0 and bold as 1. A number counts as a position in MessagePack but not in
  // JSON, and from buffered content uint 8 is taken while uint 16 is refused, the same split as
  // for position keys. Level maps medium and 7 to Unknown, which is 2, but refuses a boolean.
  // Style accepts nil and an empty map as the value of its single key, while a map with an entry
  // in it fails.
  const Case cases[] = {
      {"text", enum_result(wire::decode_msgpack<Mode>(hex("a4 62 6f 6c 64"))), "1"},
      {"binary text", enum_result(wire::decode_msgpack<Mode>(hex("c4 04 62 6f 6c 64"))), "1"},
      {"position", enum_result(wire::decode_msgpack<Mode>(hex("01"))), "1"},
      {"position via content (uint 8)", enum_result(via_content<Mode>(hex("cc 01"))), "1"},
      {"position via content (uint 16)", enum_result(via_content<Mode>(hex("cd 00 01"))),
       "invalid type: integer `1`, expected enum Mode"},
      {"position past the end", enum_result(wire::decode_msgpack<Mode>(hex("02"))),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"case matters", enum_result(wire::decode_msgpack<Mode>(hex("a4 42 6f 6c 64"))),
       "unknown variant `Bold`, expected one of `plain`, `bold`"},
      {"json text", enum_result(wire::decode_json_text<Mode>(R"("plain")")), "0"},
      {"json single-key map", enum_result(wire::decode_json_text<Mode>(R"({"bold":null})")), "1"},
      {"json empty object", enum_result(wire::decode_json_text<Mode>("{}")),
       "invalid length 0, expected a map of one entry"},
      {"json two keys", enum_result(wire::decode_json_text<Mode>(R"({"bold":null,"plain":null})")),
       "invalid length 2, expected a map of one entry"},
      {"json value not null", enum_result(wire::decode_json_text<Mode>(R"({"bold":1})")),
       "invalid type: integer `1`, expected unit variant"},
      {"json object value", enum_result(wire::decode_json_text<Mode>(R"({"bold":{}})")),
       "invalid type: map, expected unit variant"},
      {"json number", enum_result(wire::decode_json_text<Mode>("1")),
       "invalid type: integer `1`, expected enum Mode"},
      {"fallback text", enum_result(wire::decode_json_text<Level>(R"("medium")")), "2"},
      {"fallback position", enum_result(wire::decode_msgpack<Level>(hex("07"))), "2"},
      {"fallback is not for other kinds", enum_result(wire::decode_msgpack<Level>(hex("c3"))),
       "invalid type: boolean `true`, expected enum Level"},
      {"no numbers", enum_result(wire::decode_msgpack<Style>(hex("00"))),
       "invalid type: integer `0`, expected enum Style"},
      {"no binary", enum_result(wire::decode_msgpack<Style>(hex("c4 06 64 61 6e 67 65 72"))),
       "invalid type: byte array, expected enum Style"},
      {"map with nil", enum_result(wire::decode_msgpack<Style>(hex("81 a6 64 61 6e 67 65 72 c0"))),
       "1"},
      {"map with empty map",
       enum_result(wire::decode_msgpack<Style>(hex("81 a6 64 61 6e 67 65 72 80"))), "1"},
      {"map with a full map",
       enum_result(wire::decode_msgpack<Style>(hex("81 a6 64 61 6e 67 65 72 81 00 00"))),
       "invalid type: map, expected unit variant"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Whatever forms are read, the name as text is the one that is written, also for Style.
  EXPECT_EQ(to_hex(wire::encode_msgpack(Level::High)), "a4 68 69 67 68");
  EXPECT_EQ(wire::encode_json_text(Style::Danger), "\"danger\"");
}

// A record without fields: any map (entries skipped) or an empty array.
struct Empty {
  bool operator==(const Empty&) const = default;
};
// There is no member pointer here from which the record type could be deduced, so it is given as a
// template argument.
constexpr auto wire_schema(wire::Tag<Empty>) { return wire::record<Empty>("Empty"); }

// Field names longer than the bytes a key's field is guessed from, some of 16 bytes and more: in
// any order, next to unknown keys of both lengths, and given twice.
struct LongNames {
  // The names have 1, 16 and 26 bytes, so one table holds a short name, one of exactly 16 bytes
  // and one well beyond that.
  std::uint32_t a = 0;
  std::string sixteen_byte_key;
  std::optional<std::uint32_t> a_field_name_of_26_bytes__;
  friend bool operator==(const LongNames&, const LongNames&) = default;
};
constexpr auto wire_schema(wire::Tag<LongNames>) {
  using namespace wire::fields;
  return wire::record("LongNames", req("a", &LongNames::a),
                      req("sixteen_byte_key", &LongNames::sixteen_byte_key),
                      opt("a_field_name_of_26_bytes__", &LongNames::a_field_name_of_26_bytes__));
}

// The MessagePack form of a JSON text (keys as fixstr, in the text's order), read as T.
template <class T>
wire::Result<T> from_json_as_msgpack(const std::string& json) {
  // The text goes through buffered content and not through a JSON tree, because a tree sorts its
  // keys and holds each only once; the order and the repeated keys these tests are about would be
  // lost.
  auto content = wire::content_from_json_text(json);
  EXPECT_TRUE(content) << content.error();
  wire::MsgpackWriter w;
  wire::write_content(content->root(), w);
  return wire::decode_msgpack<T>(w.take());
}

TEST(RecordForms, LongFieldNamesInAnyOrder) {
  auto from_json = from_json_as_msgpack<LongNames>;
  const LongNames full{1, "x", 2};
  // When expected is empty the case must fail with the text in error, otherwise error is unused.
  // Where two keys are both repeated, the one whose second occurrence comes first is reported,
  // here a.
  const struct {
    const char* json;
    std::optional<LongNames> expected;
    const char* error;
  } cases[] = {
      {R"({"a":1,"sixteen_byte_key":"x","a_field_name_of_26_bytes__":2})", full, nullptr},
      {R"({"a_field_name_of_26_bytes__":2,"sixteen_byte_key":"x","a":1})", full, nullptr},
      {R"({"zz":0,"a_field_name_of_26_bytes__":2,"an_unknown_key_of_20":0,"sixteen_byte_key":"x",)"
       R"("a":1})",
       full, nullptr},
      {R"({"sixteen_byte_key":"y","a":3})", LongNames{3, "y", std::nullopt}, nullptr},
      {R"({"a":1,"sixteen_byte_key":"x","a":1,"sixteen_byte_key":"x"})", std::nullopt,
       "duplicate field `a`"},
      {R"({"sixteen_byte_key":"x","a":1,"sixteen_byte_key":"x"})", std::nullopt,
       "duplicate field `sixteen_byte_key`"},
      {R"({"a":1})", std::nullopt, "missing field `sixteen_byte_key`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto got = from_json(c.json);
    if (c.expected) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(error_of(got), c.error);
    }
  }
}

// Names that begin alike: the first 7 bytes and the length, from which a key's field is guessed,
// are the same for two fields and for unknown keys, so a guess can be wrong and must not be
// taken. Also fields given twice after the keys left declaration order.
struct AlikeNames {
  // Both names have 12 bytes and start with created, so the guess cannot tell them apart and the
  // full name has to decide. The unknown created_at_c is built to collide in the same way.
  std::uint32_t created_at_a = 0;
  std::uint32_t created_at_b = 0;
  std::optional<std::uint32_t> x;
  friend bool operator==(const AlikeNames&, const AlikeNames&) = default;
};
constexpr auto wire_schema(wire::Tag<AlikeNames>) {
  using namespace wire::fields;
  return wire::record("AlikeNames", req("created_at_a", &AlikeNames::created_at_a),
                      req("created_at_b", &AlikeNames::created_at_b), opt("x", &AlikeNames::x));
}

TEST(RecordForms, NamesThatBeginAlikeInAnyOrder) {
  const AlikeNames full{1, 2, 3};
  const AlikeNames no_x{1, 2, std::nullopt};
  // In the last case created_at_c must be skipped: if its 9 were stored in either field, the
  // result would be a duplicate or a complete record and not the missing created_at_b. The key
  // created_at_ is one byte shorter, so it differs from the fields in length only at the end. A
  // repeated key is an error even with the same value, for the optional x too.
  const struct {
    const char* json;
    std::optional<AlikeNames> expected;
    const char* error;
  } cases[] = {
      {R"({"created_at_a":1,"created_at_b":2,"x":3})", full, nullptr},
      {R"({"x":3,"created_at_b":2,"created_at_a":1})", full, nullptr},
      {R"({"created_at_b":2,"created_at_a":1})", no_x, nullptr},
      {R"({"created_at_b":2,"x":3,"created_at_a":1})", full, nullptr},
      {R"({"created_at_c":9,"created_at_b":2,"created_at_a":1})", no_x, nullptr},
      {R"({"created_at_a":1,"created_at_c":9,"created_at_b":2,"created_at_":0})", no_x, nullptr},
      {R"({"created_at_b":2,"created_at_a":1,"created_at_b":2})", std::nullopt,
       "duplicate field `created_at_b`"},
      {R"({"x":3,"created_at_a":1,"created_at_b":2,"x":3})", std::nullopt, "duplicate field `x`"},
      {R"({"created_at_a":1,"x":3,"created_at_a":1})", std::nullopt,
       "duplicate field `created_at_a`"},
      {R"({"x":3,"created_at_b":2})", std::nullopt, "missing field `created_at_a`"},
      {R"({"created_at_c":9,"created_at_a":1})", std::nullopt, "missing field `created_at_b`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto got = from_json_as_msgpack<AlikeNames>(c.json);
    if (c.expected) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(error_of(got), c.error);
    }
    // The same text through buffered content and as JSON.
    const auto json = wire::decode_json_text<AlikeNames>(c.json);
    if (c.expected) {
      ASSERT_TRUE(json) << json.error();
      EXPECT_EQ(*json, *c.expected);
    } else {
      EXPECT_EQ(error_of(json), c.error);
    }
  }
}

// Five fields of different types, two names of one length that begin alike, so that a value
// read for the wrong field, or a key taken for a field it does not name, shows.
struct Orders {
  // Since the five types differ, most mix-ups fail as a type error, and the distinct values in the
  // test show the rest.
  std::uint32_t count = 0;
  std::string label;
  bool on = false;
  std::optional<std::uint64_t> label_a;
  std::vector<std::uint32_t> label_b;
  friend bool operator==(const Orders&, const Orders&) = default;
};
constexpr auto wire_schema(wire::Tag<Orders>) {
  using namespace wire::fields;
  return wire::record("Orders", req("count", &Orders::count), req("label", &Orders::label),
                      flag("on", &Orders::on), opt("label_a", &Orders::label_a),
                      req("label_b", &Orders::label_b));
}

// Every order of the keys: the same value; with a key no field has before each of them, the
// same; with any key given again after them, that key's duplicate error.
TEST(RecordForms, KeysInEveryOrder) {
  const Orders want{7, "seven", true, 70, {1, 2}};
  // Each function writes one key with its value, so calling it twice gives a true duplicate. The
  // index into this list is the field's number in names and in order as well.
  const std::vector<std::function<void(wire::MsgpackWriter&)>> entries = {
      [&](auto& w) { w.key("count"); wire::write_value(want.count, w); },
      [&](auto& w) { w.key("label"); wire::write_value(want.label, w); },
      [&](auto& w) { w.key("on"); wire::write_value(want.on, w); },
      [&](auto& w) { w.key("label_a"); wire::write_value(want.label_a, w); },
      [&](auto& w) { w.key("label_b"); wire::write_value(want.label_b, w); },
  };
  const char* const names[] = {"count", "label", "on", "label_a", "label_b"};
  // Has to start sorted: std::next_permutation stops after the last permutation in ascending
  // order, so only from here does the loop go through all 120.
  std::vector<std::size_t> order = {0, 1, 2, 3, 4};
  // Builds one map in the current order. An unknown_at equal to the number of fields means no
  // unknown key, since the loop never reaches it; an empty again means no repeated entry.
  auto map_of = [&](std::size_t unknown_at, std::optional<std::size_t> again) {
    wire::MsgpackWriter w;
    // The header is written first and must match what follows: with an unknown key before position
    // 2 and no repeat it says 6, the five fields and one more.
    w.map(order.size() + (unknown_at < order.size() ? 1 : 0) + (again ? 1 : 0));
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k == unknown_at) {  // no field's, but as long as two and beginning like them
        w.key("label_c");
        w.uint(9);
      }
      entries[order[k]](w);
    }
    if (again) entries[*again](w);
    return w.take();
  };
  do {
    std::string trace;
    for (std::size_t k : order) trace += std::string(names[k]) + " ";
    SCOPED_TRACE(trace);
    // Runs one step past the last position on purpose, so the map without an unknown key is read
    // too. Together with the five repeats below that makes 11 reads for each order.
    for (std::size_t unknown_at = 0; unknown_at <= order.size(); ++unknown_at) {
      const auto got = wire::decode_msgpack<Orders>(map_of(unknown_at, std::nullopt));
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, want);
    }
    // Here again is a field number, not a place in the current order, which is why names[again]
    // gives the expected name whatever the permutation.
    for (std::size_t again = 0; again < order.size(); ++again)
      EXPECT_EQ(error_of(wire::decode_msgpack<Orders>(map_of(order.size(), again))),
                std::string("duplicate field `") + names[again] + "`");
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(RecordForms, EmptyRecord) {
  // Two entries to skip, a name with an array as its value and the position 0 with nil. With no
  // fields even position 0 lies past the end, so it is unknown and not an error.
  EXPECT_TRUE(wire::decode_msgpack<Empty>(hex("82 a1 61 91 01 00 c0")));
  EXPECT_TRUE(wire::decode_msgpack<Empty>(hex("90")));
  EXPECT_EQ(error_of(wire::decode_msgpack<Empty>(hex("91 c0"))),
            "array had incorrect length, expected 0");
  EXPECT_EQ(error_of(wire::decode_msgpack<Empty>(hex("c0"))),
            "invalid type: null, expected struct Empty");
  EXPECT_EQ(to_hex(wire::encode_msgpack(Empty{})), "80");
}

// A record whose table takes binary data for its lists, as the frames' records do.
struct ByteRows {
  // A list of bytes and a list of records in one table: the option set for the record applies to
  // both, but only bytes can make sense of the elements it yields.
  std::vector<std::uint8_t> rows;
  std::vector<Sample> samples;
  bool operator==(const ByteRows&) const = default;
};
constexpr auto wire_schema(wire::Tag<ByteRows>) {
  using namespace wire::fields;
  return wire::record("ByteRows", dflt("rows", &ByteRows::rows),
                      dflt("samples", &ByteRows::samples))
      .lists_from_binary();
}

// Binary data in place of a list is a list only where the record's table says so, and only read
// straight from the bytes; everywhere else it is refused, even empty (an empty list of reactions
// must not come from it).
TEST(Lists, BinaryIsAListOfBytesOnlyWhereTheRecordTakesIt) {
  const std::string sample = MAP_HEX;
  const std::string tags = "a4 74 61 67 73 91 a1 61";  // "tags": ["a"]
  // Guards the helper below, where replacing at npos would throw; it fails here if the tags entry
  // of the shared bytes ever changes.
  ASSERT_NE(sample.find(tags), std::string::npos);
  // Swaps only the value after the tags key. The number of entries stays the same, so the map
  // header 88 remains right whatever length the new value has.
  auto with_tags = [&](const std::string& value) {
    std::string s = sample;
    return hex(s.replace(s.find(tags), tags.size(), "a4 74 61 67 73 " + value));
  };
  const std::string refused = "invalid type: byte array, expected a sequence";
  struct Case {
    const char* what;
    std::optional<std::string> error;  // none: reads
    wire::Result<bool> got;
  };
  // Drops the decoded value and keeps only success or the error, so that results of different
  // types fit in one table.
  auto reads = [](auto r) -> wire::Result<bool> {
    TRY_VOID(r);
    return true;
  };
  // Where binary is taken, each byte is handed over as an integer element. That is why empty
  // binary gives an empty list of samples, while a single 00 fails as an integer where a Sample is
  // expected. The option does not reach buffered content or JSON strings, which stay refused.
  const Case cases[] = {
      {"a plain list, empty binary", refused,
       reads(wire::decode_msgpack<std::vector<Sample>>(hex("c4 00")))},
      {"a plain list of bytes", refused,
       reads(wire::decode_msgpack<std::vector<std::uint8_t>>(hex("c4 03 01 02 ff")))},
      {"a record's list, empty binary", refused,
       reads(wire::decode_msgpack<Sample>(with_tags("c4 00")))},
      {"a record's list, an array", std::nullopt,
       reads(wire::decode_msgpack<Sample>(with_tags("90")))},
      {"a taking record, empty binary", std::nullopt,
       reads(wire::decode_msgpack<ByteRows>(hex("81 a7 73 61 6d 70 6c 65 73 c4 00")))},
      {"a taking record, a byte that is no record",
       "invalid type: integer `0`, expected struct Sample",
       reads(wire::decode_msgpack<ByteRows>(hex("81 a7 73 61 6d 70 6c 65 73 c4 01 00")))},
      {"a taking record from buffered content", refused,
       reads(via_content<ByteRows>(hex("81 a4 72 6f 77 73 c4 02 05 07")))},
      {"a taking record, a list of bytes from JSON text",
       "invalid type: string \"abc\", expected a sequence",
       reads(wire::decode_json_text<ByteRows>(R"({"rows":"abc"})"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error) {
      EXPECT_EQ(error_of(c.got), *c.error);
    } else {
      EXPECT_TRUE(c.got) << error_of(c.got);
    }
  }
  // The bytes, each an element, in the map form and in the array form.
  EXPECT_EQ(wire::decode_msgpack<ByteRows>(hex("81 a4 72 6f 77 73 c4 03 01 02 ff")),
            (ByteRows{{1, 2, 255}, {}}));
  // The array form of the same record: 92 for two fields, then rows as two bytes and samples as
  // empty binary.
  EXPECT_EQ(wire::decode_msgpack<ByteRows>(hex("92 c4 02 05 07 c4 00")), (ByteRows{{5, 7}, {}}));
  // Declared byte strings are written as binary; a list of small integers stays an array.
  EXPECT_EQ(to_hex(wire::encode_msgpack(wire::Bytes{{1, 2}})), "c4 02 01 02");
  EXPECT_EQ(to_hex(wire::encode_msgpack(std::vector<std::uint8_t>{1, 2})), "92 01 02");
  // Taking binary affects reading only: rows goes out as the array 92 01 02. The empty samples
  // list is still written, as 90, so the header counts two entries.
  EXPECT_EQ(to_hex(wire::encode_msgpack(ByteRows{{1, 2}, {}})),
            "82 a4 72 6f 77 73 92 01 02 a7 73 61 6d 70 6c 65 73 90");
}

}  // namespace

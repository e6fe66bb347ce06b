// JSON text through the SAX reader and JSON value trees: repeated keys, depth, trailing bytes,
// integer strictness, and the two writers' key order and escaping.
#include <gtest/gtest.h>

#include "codec_test_util.hpp"

namespace {
using namespace codec_test;

struct Seq {
  std::uint64_t seq = 0;
  std::optional<std::string> label;
  friend bool operator==(const Seq&, const Seq&) = default;
};
constexpr auto wire_schema(wire::Tag<Seq>) {
  using namespace wire::fields;
  return wire::record("Seq", req("seq", &Seq::seq), opt("label", &Seq::label));
}

TEST(JsonText, RepeatedKeysFailFromTextAndTheLastWinsInATree) {
  const std::string text = R"({"seq":1,"seq":2})";
  EXPECT_EQ(error_of(wire::decode_json_text<Seq>(text)), "duplicate field `seq`");
  auto tree = nlohmann::json::parse(text);
  EXPECT_EQ(wire::decode_json_value<Seq>(tree), (Seq{2, std::nullopt}));
}

TEST(JsonText, DepthTrailingBytesAndWhiteSpace) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(wire::content_from_json_text(nested(128)));
  EXPECT_EQ(error_of(wire::content_from_json_text(nested(129))), "nesting too deep");
  EXPECT_FALSE(wire::content_from_json_text(std::string(100000, '[')));  // no stack overflow
  EXPECT_TRUE(wire::decode_json_text<Seq>(" \n{\"seq\":1}\t "));
  EXPECT_FALSE(wire::decode_json_text<Seq>(R"({"seq":1} x)"));
  EXPECT_FALSE(wire::decode_json_text<Seq>(R"({"seq":1}{})"));
  EXPECT_FALSE(wire::decode_json_text<Seq>(""));
  EXPECT_FALSE(wire::decode_json_text<Seq>("\"\xc0\x80\""));  // overlong in a JSON string
  // A tree is bounded the same way.
  nlohmann::json deep = nlohmann::json::array();
  for (int k = 0; k < 129; ++k) deep = nlohmann::json::array({deep});
  EXPECT_FALSE(wire::content_from_json_value(deep));
}

TEST(JsonText, IntegerStrictness) {
  struct Case {
    const char* text;
    std::string want;
  };
  const Case cases[] = {
      {"18446744073709551615", "18446744073709551615"},
      {"1.0", "invalid type: floating point `1`, expected u64"},
      {"1e3", "invalid type: floating point `1000`, expected u64"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"18446744073709551616", "invalid type: floating point `18446744073709551616`, expected u64"},
      {"\"5\"", "invalid type: string \"5\", expected u64"},
  };
  for (const auto& c : cases) {
    auto r = wire::decode_json_text<std::uint64_t>(c.text);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), c.want) << c.text;
  }
  EXPECT_EQ(error_of(wire::decode_json_text<std::uint32_t>("4294967296")),
            "invalid value: integer `4294967296`, expected u32");
}

TEST(JsonText, NullUnknownAndCamelCaseKeys) {
  EXPECT_EQ(wire::decode_json_text<Seq>(
                R"({"seq":3,"label":null,"Label":"x","seqNo":1,"z":{"a":[1,{}]}})"),
            (Seq{3, std::nullopt}));
  EXPECT_EQ(error_of(wire::decode_json_text<Seq>(R"({"seq":null})")),
            "invalid type: null, expected u64");
  EXPECT_EQ(error_of(wire::decode_json_text<Seq>(R"({"Seq":1})")), "missing field `seq`");
  EXPECT_EQ(wire::decode_json_text<Seq>(R"([4])"), (Seq{4, std::nullopt}));
  EXPECT_EQ(error_of(wire::decode_json_text<Seq>(R"([4,"a",1])")),
            "array had incorrect length, expected 2");
}

TEST(JsonWriters, EscapingAndInvalidUtf8) {
  Seq s{1, std::string("a\"b\\c\n\x01\xc3\xa9")};
  EXPECT_EQ(wire::encode_json_text(s), R"({"seq":1,"label":"a\"b\\c\n\u0001é"})");
  EXPECT_EQ(wire::decode_json_text<Seq>(wire::encode_json_text(s)), s);
  // A text that is not UTF-8 is written with U+FFFD, so the output is always valid JSON.
  Seq bad{1, std::string("x\xffy")};
  EXPECT_EQ(wire::encode_json_text(bad), "{\"seq\":1,\"label\":\"x\xEF\xBF\xBDy\"}");
  EXPECT_NO_THROW((void)wire::encode_json_value(bad).dump());
  // Text order is declaration order; trees sort.
  EXPECT_EQ(wire::encode_json_text(sample()).substr(0, 7), "{\"id\":\"");
  EXPECT_EQ(wire::encode_json_value(sample()).begin().key(), "at");
}

// One text written as a string value, quotes included.
std::string as_json_string(std::string_view text) {
  wire::JsonTextWriter w;
  w.str(text);
  return w.take();
}

#define FFFD "\xEF\xBF\xBD"

TEST(JsonWriters, TextEscapesAndUtf8Repair) {
  struct Case {
    std::string_view in, out;
  };
  static constexpr Case cases[] = {
      // Escapes with a short form, the other control bytes, and what needs none.
      {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
      {std::string_view("\x00\x01\x0b\x1f", 4), R"(\u0000\u0001\u000b\u001f)"},
      {"\"\\", R"(\"\\)"},
      {"/ \x7f ~", "/ \x7f ~"},
      // U+2028 and U+2029 are valid JSON text and stay as they are.
      {"\xe2\x80\xa8\xe2\x80\xa9", "\xe2\x80\xa8\xe2\x80\xa9"},
      // Well-formed 2, 3 and 4 byte sequences, the edges of each range.
      {"\xc2\x80\xdf\xbf", "\xc2\x80\xdf\xbf"},
      {"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf",
       "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      // Bytes that never lead: continuations, C0, C1, F5 and above; one U+FFFD each.
      {"a\x80\xbf"
       "b",
       "a" FFFD FFFD "b"},
      {"\xc0\x80", FFFD FFFD},
      {"\xc1\xbf", FFFD FFFD},
      {"\xf5\x80", FFFD FFFD},
      {"\xff\xfe", FFFD FFFD},
      // Overlong, surrogate and beyond U+10FFFF: one U+FFFD for the lead and its continuations.
      {"\xe0\x80\x80x", FFFD "x"},
      {"\xf0\x8f\xbf\xbfx", FFFD "x"},
      {"\xed\xa0\x80\xed\xbf\xbf", FFFD FFFD},
      {"\xf4\x90\x80\x80", FFFD},
      // Cut short: at the end of the text, before plain bytes, before an escape.
      {"ab\xc3", "ab" FFFD},
      {"ab\xe2\x82", "ab" FFFD},
      {"ab\xf0\x9f\x98", "ab" FFFD},
      {"\xe2\x82x", FFFD "x"},
      {"\xf0\x9f\"", FFFD R"(\")"},
      {"\xe2\xe2\x82\xac", FFFD "\xe2\x82\xac"},
      // Past the eight-byte steps of a plain run.
      {"abcdefgh\xe9", "abcdefgh" FFFD},
      {"abcdefghijklmno\n", R"(abcdefghijklmno\n)"},
      {"abcdefghijklmnop\xc3\xa9q", "abcdefghijklmnop\xc3\xa9q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_json_string(c.in), "\"" + std::string(c.out) + "\"")
        << to_hex({c.in.begin(), c.in.end()});
  }
}

TEST(JsonWriters, AnEscapeAtEveryPlaceOfALongRun) {
  for (char special : {'"', '\n', '\x1f'}) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string in(20, 'a');
      in[at] = special;
      std::string want = '"' + in.substr(0, at) +
                         (special == '"'    ? "\\\""
                          : special == '\n' ? "\\n"
                                            : "\\u001f") +
                         in.substr(at + 1) + '"';
      EXPECT_EQ(as_json_string(in), want) << int(special) << " at " << at;
    }
  }
}

TEST(JsonWriters, KeysLiteralAndComputed) {
  wire::JsonTextWriter w;
  w.map(3);
  w.key("plain");
  w.uint(1);
  w.key("q\"t");
  w.uint(2);
  w.key(std::string_view("b\xff"));
  w.uint(3);
  w.end_map();
  EXPECT_EQ(w.text(), "{\"plain\":1,\"q\\\"t\":2,\"b" FFFD "\":3}");
}

// The separator rule for every kind of value, first and later, in arrays and objects, nested,
// and for values appended as written text.
TEST(JsonWriters, SeparatorsBetweenEveryKindOfValue) {
  wire::JsonTextWriter inner;
  inner.map(1);
  inner.key("k");
  inner.array(0);
  inner.end_array();
  inner.end_map();

  wire::JsonTextWriter w;
  w.array(0);
  w.nil();
  w.boolean(true);
  w.boolean(false);
  w.uint(18446744073709551615u);
  w.sint(-2);
  w.float64(1.5);
  w.str("s");
  w.json_value(inner.text());
  w.array(0);
  w.end_array();
  w.map(0);
  w.end_map();
  w.map(0);
  w.key("a");
  w.json_value(inner.text());
  w.key(std::string_view("b"));
  w.array(0);
  w.uint(0);
  w.json_value("7");
  w.end_array();
  w.key("c");
  w.nil();
  w.end_map();
  w.json_value("8");
  w.end_array();
  EXPECT_EQ(w.text(), R"([null,true,false,18446744073709551615,-2,1.5,"s",{"k":[]},[],{},)"
                      R"({"a":{"k":[]},"b":[0,7],"c":null},8])");

  wire::JsonTextWriter first;
  first.json_value(R"({"x":1})");
  EXPECT_EQ(first.text(), R"({"x":1})");
}

#undef FFFD

}  // namespace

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
    EXPECT_EQ(r ? std::to_string(*r) : r.error().message, c.want) << c.text;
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

}  // namespace

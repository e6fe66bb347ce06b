/*
 * Pins the exact wording and code of the errors made while decoding wire data. Small builders make
 * a Head of a given kind, the error factories turn it into a DecodeError, and the tests compare
 * message() and code() with texts written out in full. Strings taken from the input are also
 * checked against quoted_reference, a plain model of the repair-and-cut rule. The remaining tests
 * cover the lifetime of the input, equality, texts built at compile time and the error a
 * MsgpackReader holds.
 */
#include "tressavo/core/model/wire_error.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tressavo/common/uuid.hpp"
#include "tressavo/core/model/msgpack.hpp"

namespace tressavo::core::wire {
namespace {

// Each builder sets the kind and the one member that goes with it; the rest of the Head keeps its
// defaults.
Head uint_head(std::uint64_t u) {
  Head h;
  h.kind = Kind::Uint;
  h.u = u;
  return h;
}
Head int_head(std::int64_t i) {
  Head h;
  h.kind = Kind::Int;
  h.i = i;
  return h;
}
Head float_head(double f) {
  Head h;
  h.kind = Kind::Float;
  h.f = f;
  return h;
}
Head bool_head(bool b) {
  Head h;
  h.kind = Kind::Bool;
  h.boolean = b;
  return h;
}
// For kinds whose description shows no value: Nil, Bin, Array, Map and Ext appear by name alone,
// as in "invalid type: sequence".
Head kind_head(Kind k) {
  Head h;
  h.kind = k;
  return h;
}
// Takes the bytes as they are, ill-formed ones included, since repairing them is up to the text
// under test.
Head str_head(std::string_view s) {
  Head h;
  h.kind = Kind::Str;
  h.bytes = s;
  return h;
}

// The text a read string is shown as: repaired as a whole, then cut at 64 bytes on a character
// boundary.
std::string quoted_reference(std::string_view raw) {
  std::string s = repair_utf8(raw);
  if (s.size() <= 64) return "\"" + s + "\"";
  // s[n] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so n steps back to the lead byte and the whole character goes. With 63 x's and a
  // two-byte character, s[64] is its second byte, n becomes 63 and only the x's stay. Index 64
  // exists because strings of up to 64 bytes have already returned.
  std::size_t n = 64;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
  return "\"" + s.substr(0, n) + "...\"";
}

// A table test: each row builds one error and states its full text and its code. Some codes have
// several rows, because different factories share them; duplicate_field and duplicate_key both
// give DuplicateField.
TEST(DecodeErrorText, EveryCode) {
  const std::string a100(100, 'a');
  struct Case {
    const char* name;
    DecodeError error;
    DecodeCode code;
    std::string text;
  };
  // The rows also fix how the forms differ. A long string is cut to 64 bytes in both cases, but
  // invalid_type adds "..." inside the quotes while unknown_variant adds nothing. The text form of
  // invalid_value puts no quotes around its value. with_reason keeps the code of the error it
  // wraps and closes the parenthesis that its prefix opened. The extreme integers and the double
  // check that no digits are lost.
  const std::vector<Case> cases = {
      {"literal", DecodeError("trailing bytes after the value"), DecodeCode::Text,
       "trailing bytes after the value"},
      {"named constant", DecodeError::literal(INVALID_TEXT), DecodeCode::Text,
       "invalid UTF-8 in a string"},
      {"missing", missing_field("author_id"), DecodeCode::MissingField,
       "missing field `author_id`"},
      {"duplicate", duplicate_field("t"), DecodeCode::DuplicateField, "duplicate field `t`"},
      {"duplicate key", duplicate_key("0190a5e2-8b6c-7d3e-9f00-aabbccddeeff"),
       DecodeCode::DuplicateField, "duplicate field `0190a5e2-8b6c-7d3e-9f00-aabbccddeeff`"},
      {"invalid length", invalid_length(3, "struct OutboxRow with 11 elements"),
       DecodeCode::InvalidLength, "invalid length 3, expected struct OutboxRow with 11 elements"},
      {"invalid length, largest", invalid_length(UINT64_MAX, "16 bytes"), DecodeCode::InvalidLength,
       "invalid length 18446744073709551615, expected 16 bytes"},
      {"incorrect length", incorrect_length(11), DecodeCode::IncorrectLength,
       "array had incorrect length, expected 11"},
      {"type: uint", invalid_type(uint_head(5), "a string"), DecodeCode::InvalidType,
       "invalid type: integer `5`, expected a string"},
      {"type: int", invalid_type(int_head(INT64_MIN), "a bool"), DecodeCode::InvalidType,
       "invalid type: integer `-9223372036854775808`, expected a bool"},
      {"type: float", invalid_type(float_head(-1.7976931348623157e308), "u8"),
       DecodeCode::InvalidType,
       "invalid type: floating point `-1.7976931348623157e+308`, expected u8"},
      {"type: bool", invalid_type(bool_head(true), "a map"), DecodeCode::InvalidType,
       "invalid type: boolean `true`, expected a map"},
      {"type: nil", invalid_type(kind_head(Kind::Nil), "a map"), DecodeCode::InvalidType,
       "invalid type: null, expected a map"},
      {"type: bin", invalid_type(kind_head(Kind::Bin), "a map"), DecodeCode::InvalidType,
       "invalid type: byte array, expected a map"},
      {"type: array", invalid_type(kind_head(Kind::Array), "a map"), DecodeCode::InvalidType,
       "invalid type: sequence, expected a map"},
      {"type: map", invalid_type(kind_head(Kind::Map), "a string"), DecodeCode::InvalidType,
       "invalid type: map, expected a string"},
      {"type: ext", invalid_type(kind_head(Kind::Ext), "a string"), DecodeCode::InvalidType,
       "invalid type: extension, expected a string"},
      {"type: empty string", invalid_type(str_head(std::string_view()), "u64"),
       DecodeCode::InvalidType, "invalid type: string \"\", expected u64"},
      {"variant, empty", unknown_variant(std::string_view(), "x"), DecodeCode::UnknownVariant,
       "unknown variant ``, expected x"},
      {"type: string", invalid_type(str_head("abc"), "u64"), DecodeCode::InvalidType,
       "invalid type: string \"abc\", expected u64"},
      {"type: long string", invalid_type(str_head(a100), "u64"), DecodeCode::InvalidType,
       "invalid type: string \"" + std::string(64, 'a') + "...\", expected u64"},
      {"value: head", invalid_value(uint_head(0), "a nonzero u32"), DecodeCode::InvalidValue,
       "invalid value: integer `0`, expected a nonzero u32"},
      {"value: text", invalid_value("me", "an id"), DecodeCode::InvalidValue,
       "invalid value: me, expected an id"},
      {"variant", unknown_variant("nope", "one of `a`, `b`"), DecodeCode::UnknownVariant,
       "unknown variant `nope`, expected one of `a`, `b`"},
      {"variant, long", unknown_variant(a100, "one of `a`"), DecodeCode::UnknownVariant,
       "unknown variant `" + std::string(64, 'a') + "`, expected one of `a`"},
      {"variant, ill-formed",
       unknown_variant("a\xff"
                       "b",
                       "x"),
       DecodeCode::UnknownVariant,
       "unknown variant `a\xEF\xBF\xBD"
       "b`, expected x"},
      {"text and number",
       DecodeError::text_number("retention_months must be 6, 12, 24 or 36, not ", 7),
       DecodeCode::TextNumber, "retention_months must be 6, 12, 24 or 36, not 7"},
      {"uuid", invalid_uuid(common::UuidError{common::UuidError::Kind::Length, 35}),
       DecodeCode::InvalidUuid,
       "invalid UUID: invalid length 35, expected a UUID of 32, 36, 38 or 45 characters"},
      {"json", json_syntax_error("parse error at line 1, column 2: syntax error"),
       DecodeCode::JsonSyntax, "parse error at line 1, column 2: syntax error"},
      {"with a reason",
       DecodeError::with_reason("attachment matches neither a known kind nor the unknown form (",
                                missing_field("kind")),
       DecodeCode::MissingField,
       "attachment matches neither a known kind nor the unknown form (missing field `kind`)"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the streamed name
  // tells which one failed.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text) << c.name;
    EXPECT_EQ(c.error.code(), c.code) << c.name;
  }
}

// Read strings are kept inline: the text must be the one made from the whole string, for cuts
// next to multi-byte characters and for ill-formed bytes on either side of the limit.
TEST(DecodeErrorText, StringsAreRepairedThenCutOnACharacter) {
  const std::string e_acute = "\xC3\xA9";        // 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  std::vector<std::string> inputs;
  // Moves each sequence across the 64-byte limit. The four-byte emoji ends at byte 62 with pad 58,
  // straddles the limit with pads 61 to 63 and starts beyond it with pad 65. The last three
  // entries are ill-formed: an invalid byte, a three-byte character without its end, and two stray
  // continuation bytes.
  for (std::size_t pad = 58; pad <= 66; ++pad) {
    for (const std::string& ch : {e_acute, euro, emoji, std::string("\xff"),
                                  std::string("\xE2\x82"), std::string("\x80\x80")}) {
      // With the tail the sequence has text after it; without it the string ends there, so 62 x's
      // and a two-byte character make exactly 64 bytes and stay uncut.
      inputs.push_back(std::string(pad, 'x') + ch + "tail");
      inputs.push_back(std::string(pad, 'x') + ch);
    }
  }
  // The boundary itself: 64 bytes are shown whole, 65 are cut and get the dots.
  inputs.push_back(std::string(64, 'y'));
  inputs.push_back(std::string(65, 'y'));
  // Only the repaired length passes the limit: 30 bytes become 90. Byte 64 is then the middle of
  // the 22nd replacement character, so the cut falls at 63 and leaves 21 of them.
  inputs.push_back(std::string(30, '\xff'));  // each byte grows to three
  inputs.push_back("");
  for (const auto& in : inputs) {
    const auto expected = "string " + quoted_reference(in);
    // Checks the description alone and then inside a full message, where the expected type must
    // still follow the cut string.
    EXPECT_EQ(describe(str_head(in)), expected) << in.size();
    EXPECT_EQ(invalid_type(str_head(in), "u8").message(),
              "invalid type: " + expected + ", expected u8")
        << in.size();
  }
}

TEST(DecodeErrorText, ReadBytesOutliveTheirInput) {
  // Declared outside the block so that the errors live longer than the string they were made from.
  DecodeError type, variant, key, value;
  {
    std::string input = "gone-" + std::string(10, 'z');
    type = invalid_type(str_head(input), "u8");
    variant = unknown_variant(input, "one of `a`");
    key = duplicate_key(input);
    value = invalid_value(input, "an id");
    // Overwrites the characters before the string is destroyed, so an error that merely pointed at
    // them could not pass by finding the old text still in memory.
    input.assign(input.size(), '#');
  }
  EXPECT_EQ(type.message(), "invalid type: string \"gone-zzzzzzzzzz\", expected u8");
  EXPECT_EQ(variant.message(), "unknown variant `gone-zzzzzzzzzz`, expected one of `a`");
  EXPECT_EQ(key.message(), "duplicate field `gone-zzzzzzzzzz`");
  EXPECT_EQ(value.message(), "invalid value: gone-zzzzzzzzzz, expected an id");
}

// The inputs fail in different ways: 35 characters, a wrong separator, a non-hex digit, square
// brackets at length 38, a misspelt prefix at length 45, and nothing at all. read() gives a
// structured fault and parse() a text, and both must lead to the same words.
TEST(DecodeErrorText, UuidFaultsReadAsTheParsersTexts) {
  for (std::string_view text :
       {"0190a5e2-8b6c-7d3e-9f00-aabbccddeef", "0190a5e2x8b6c-7d3e-9f00-aabbccddeeff",
        "0190a5e2-8b6c-7d3e-9f00-aabbccddeefg", "[0190a5e2-8b6c-7d3e-9f00-aabbccddeeff]",
        "urn:uuix:0190a5e2-8b6c-7d3e-9f00-aabbccddeeff", ""}) {
    auto read = common::Uuid::read(text);
    auto parsed = common::Uuid::parse(text);
    ASSERT_FALSE(read.has_value()) << text;
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(invalid_uuid(read.error()).message(), "invalid UUID: " + parsed.error()) << text;
  }
  // The loop would still pass if both sides changed together, so two of the texts are also fixed
  // literally.
  EXPECT_EQ(common::Uuid::parse("0190a5e2x8b6c-7d3e-9f00-aabbccddeeff").error(),
            "expected a hyphen at position 8");
  EXPECT_EQ(common::Uuid::parse("0190a5e2-8b6c-7d3e-9f00-aabbccddeefg").error(),
            "invalid character at position 35, expected a hex digit");
}

TEST(DecodeErrorText, EqualityAndPrintingGoByTheText) {
  EXPECT_EQ(missing_field("id"), missing_field("id"));
  // Equal although the codes differ: the left side has MissingField, the right side Text.
  EXPECT_EQ(missing_field("id"), DecodeError("missing field `id`"));
  EXPECT_NE(missing_field("id"), missing_field("ids"));
  EXPECT_NE(invalid_length(3, "x"), invalid_length(4, "x"));
  EXPECT_EQ(invalid_type(str_head("a"), "u8"), invalid_type(str_head("a"), "u8"));
  std::ostringstream os;
  os << invalid_length(2, "a pair");
  EXPECT_EQ(os.str(), "invalid length 2, expected a pair");
  Result<int> r = fail("nesting too deep");
  EXPECT_EQ(r.error().message(), "nesting too deep");
}

TEST(DecodeErrorText, FixedTextsAreBuiltAtCompileTime) {
  // static constexpr makes the compiler build the text. The arguments cover a literal, a
  // string_view, zero and the largest 64-bit number; the result is 52 characters long and fits the
  // 64.
  static constexpr auto t =
      fixed_text<64>("struct ", std::string_view("Row"), " with ", std::size_t{0},
                     " elements, not ", 18446744073709551615ULL);
  EXPECT_EQ(t.view(), "struct Row with 0 elements, not 18446744073709551615");
}

// The source keeps its reader's error for the caller, codes included.
TEST(DecodeErrorText, TheSourceKeepsTheError) {
  // MessagePack leaves 0xc1 unassigned, so head() has to fail on it.
  const std::vector<std::uint8_t> bytes = {0xc1};
  MsgpackReader r(bytes);
  Head h;
  ASSERT_FALSE(r.head(h));
  EXPECT_EQ(r.error().message(), "invalid MessagePack byte 0xc1");
  // set_error replaces the error already held, and the new one keeps its code as well as its text.
  r.set_error(missing_field("seq"));
  EXPECT_EQ(r.error().code(), DecodeCode::MissingField);
  EXPECT_EQ(r.error().message(), "missing field `seq`");
}

}  // namespace
}  // namespace tressavo::core::wire

/*
 * Checks the encoders and form_decode against tables of input and expected output, then the base64
 * alphabets and lengths. The form_decode tests are split in two: one for escapes and "+", one for
 * the replacement of invalid UTF-8 that follows.
 */
#include "velmora/account/encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::account {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  struct Case {
    std::string in, out;
  };
  // The case with a zero byte passes its length, 3, because a plain literal would end at the zero.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"alice@example.com", "alice%40example.com"},
      {"https://x/y?z=1&w", "https%3A%2F%2Fx%2Fy%3Fz%3D1%26w"},
      {"\xC3\xA9", "%C3%A9"},  // two UTF-8 bytes, two escapes
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"%", "%25"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(FormEncode, JoinsPairsInOrder) {
  EXPECT_EQ(form_encode({}), "");
  // An empty value still gets its "=", so the key stays visible as a pair.
  EXPECT_EQ(form_encode({{"k", ""}}), "k=");
  EXPECT_EQ(form_encode({{"grant_type", "refresh_token"},
                         {"scope", "openid email offline_access"},
                         {"a&b", "c=d"}}),
            "grant_type=refresh_token&scope=openid%20email%20offline_access&a%26b=c%3Dd");
  // The keys are out of alphabetical order on purpose: pairs keep the order they were given in.
  std::vector<FormPair> pairs{{"z", "1"}, {"a", "2"}};
  EXPECT_EQ(form_encode(pairs), "z=1&a=2");
}

TEST(FormDecode, DecodesEscapesAndPlus) {
  struct Case {
    std::string in, out;
  };
  // In "%%41" the first "%" is followed by "%4", which is not two hex digits, so it is copied
  // alone and the scan then decodes %41 to "A". The cut-off escapes at the end of the input are
  // copied in the same way.
  const Case cases[] = {
      {"", ""},
      {"a+b", "a b"},
      {"%41%62", "Ab"},
      {"%4a%4A", "JJ"},
      {"%zz", "%zz"},
      {"%4", "%4"},  // single character after "%" at the end
      {"%", "%"},
      {"a%", "a%"},
      {"%%41", "%A"},
      {"%2B", "+"},  // an escaped plus stays a plus
      {"caf%C3%A9", "caf\xC3\xA9"},
      {"code=abc&state=x", "code=abc&state=x"},
  };
  for (const Case& c : cases) EXPECT_EQ(form_decode(c.in), c.out) << c.in;
}

TEST(FormDecode, ReplacesInvalidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // The number of replacements shows where decoding resumes. After F4 the second byte may be at
  // most 8F, so 90 is rejected and F4 is replaced alone; 90, 80 and 80 cannot start a character
  // and are replaced one by one, four in all. E2 82 is a valid beginning cut short and gives just
  // one.
  const Case cases[] = {
      {"%FF", fffd},
      {"a%C3", "a" + fffd},                         // truncated two-byte sequence
      {"%C3%28", fffd + "("},                       // bad continuation keeps the next byte
      {"%C0%AF", fffd + fffd},                      // overlong lead bytes
      {"%E0%80%AF", fffd + fffd + fffd},            // overlong three-byte form
      {"%ED%A0%80", fffd + fffd + fffd},            // surrogate
      {"%E2%82", fffd},                             // one maximal subpart, one replacement
      {"%F4%90%80%80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%F0%9F%98x", fffd + "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(form_decode(c.in), c.out) << c.in;
}

TEST(Base64Encode, Rfc4648Vectors) {
  struct Case {
    std::string in, padded, unpadded;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  // Without padding only the "=" signs go; the characters before them stay the same.
  for (const Case& c : cases) {
    EXPECT_EQ(base64_encode(c.in, base64_standard, true), c.padded);
    EXPECT_EQ(base64_encode(c.in, base64_standard, false), c.unpadded);
  }
}

TEST(Base64Encode, AlphabetsDifferOnlyInTheLastTwoCharacters) {
  // The 24 bits split into 62, 63, 62, 63, so only the two characters that differ between the
  // alphabets appear.
  const std::string bytes("\xFB\xFF\xBF", 3);
  EXPECT_EQ(base64_encode(bytes, base64_standard, true), "+/+/");
  EXPECT_EQ(base64_encode(bytes, base64_url_safe, true), "-_-_");
}

TEST(Base64Encode, LengthsOfTheSignInValues) {
  // 32 bytes are ten groups of three and two left over: 40 + 3 = 43 characters. 16 bytes are five
  // groups and one left over: 20 + 2, then two "=" from position 22.
  std::vector<unsigned char> b32(32, 0xA5), b16(16, 0x5A);
  const std::string verifier = base64_encode(b32, base64_url_safe, false);
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(verifier.find('='), std::string::npos);
  const std::string padded = base64_encode(b16, base64_standard, true);
  EXPECT_EQ(padded.size(), 24u);
  EXPECT_EQ(padded.substr(22), "==");
}

}  // namespace
}  // namespace velmora::account

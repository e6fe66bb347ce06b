/*
 * Checks which spellings Uuid::parse takes, that output is the lower-case hyphenated form, and
 * that new_v7 yields distinct ids that sort by time.
 */
#include "tressavo/common/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {
using tressavo::common::Uuid;

TEST(Uuid, TextForms) {
  const auto id = Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->bytes[0], 0x00);
  EXPECT_EQ(id->bytes[15], 0xff);
  struct Case {
    const char* text;
    bool ok;
  };
  // Hex digits may be in either case, but the urn:uuid: prefix must be lower case.
  const Case cases[] = {
      {"00112233-4455-6677-8899-AABBCCDDEEFF", true},
      {"00112233445566778899aabbccddeeff", true},
      {"{00112233-4455-6677-8899-aabbccddeeff}", true},
      {"urn:uuid:00112233-4455-6677-8899-aabbccddeeff", true},
      {"00112233-4455-6677-8899-aabbccddeef", false},  // 35
      {"00112233-4455-6677-8899aabbccddeeff", false},  // 35, a hyphen missing
      {"0011223344556677-8899-aabbccddeeff-", false},  // hyphens in the wrong places
      {"{00112233445566778899aabbccddeeff}", false},   // braces need the hyphens
      {"URN:UUID:00112233-4455-6677-8899-aabbccddeeff", false},
      {"00112233-4455-6677-8899-aabbccddeefg", false},
  };
  for (const auto& c : cases) {
    auto r = Uuid::parse(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*r, *id) << c.text;
    }
  }
  EXPECT_EQ(to_string(*id), "00112233-4455-6677-8899-aabbccddeeff");
  std::ostringstream os;
  os << *id;
  EXPECT_EQ(os.str(), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(Uuid, Version7LayoutAndUniqueness) {
  std::set<Uuid> seen;
  for (int k = 0; k < 1000; ++k) {
    auto id = Uuid::new_v7(1'700'000'000'123);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->version(), 7u);
    // The two top bits of byte 8 must be 10, the RFC variant.
    EXPECT_EQ(id->bytes[8] & 0xc0, 0x80);
    // The first six bytes hold the milliseconds, highest byte first; twelve hex digits and a
    // hyphen make the 13 characters.
    EXPECT_EQ(to_string(*id).substr(0, 13), "018bcfe5-687b");  // 1,700,000,000,123 ms
    seen.insert(*id);
  }
  // All ids share one millisecond, so the bits after the timestamp alone must keep them apart.
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_LT(*Uuid::new_v7(1), *Uuid::new_v7(2));
  EXPECT_TRUE(Uuid{}.is_nil());
}

}  // namespace

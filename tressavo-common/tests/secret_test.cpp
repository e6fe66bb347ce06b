/*
 * Checks that a Secret hands its text out through expose() but prints as a fixed placeholder, and
 * that equality goes by content.
 */
#include "tressavo/common/secret.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tressavo::common {
namespace {

TEST(Secret, StreamsOnlyThePlaceholder) {
  const Secret s{"eyJhbGciOi.token-value"};
  std::ostringstream out;
  out << "session=" << s;
  EXPECT_EQ(out.str(), "session=[secret]");
  // gtest prints values through operator<<, so a failing assertion cannot show it either.
  EXPECT_EQ(::testing::PrintToString(s), "[secret]");
}

TEST(Secret, ExposeGivesTheValue) {
  EXPECT_EQ(Secret{"abc"}.expose(), "abc");
  EXPECT_TRUE(Secret{}.empty());
  EXPECT_FALSE(Secret{"x"}.empty());
}

TEST(Secret, ComparesByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The rows differ in the last character, in length on either side, or not at all, so a
  // comparison that stopped at the shorter text would fail.
  const Case cases[] = {
      {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false},
      {"", "", true},       {"", "a", false},      {"ab", "abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Secret{c.a} == Secret{c.b}, c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(Secret{c.a} != Secret{c.b}, !c.equal) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace tressavo::common

/*
 * Checks parsing, ordering and the update decision for version numbers, each with a table of
 * texts. Parsing comes first in all of them: the order tests call value() on the result, so a text
 * that no longer parses fails there with an exception. Ordering works on precedence, and the
 * update decision must follow it, which rules out downgrades and rebuilds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tressavo/app/updater/version.hpp"

namespace tressavo::app::updater {
namespace {

TEST(VersionParse, AcceptsSemanticVersionsAndWritesThemCanonically) {
  struct Case {
    std::string text, canonical;
  };
  // A single leading "v" is dropped in the canonical text. The largest number accepted is 2^64 -
  // 1.
  const std::vector<Case> cases = {
      {"0.1.11", "0.1.11"},
      {"v1.2.3", "1.2.3"},
      {"1.0.0-rc.1", "1.0.0-rc.1"},
      {"1.0.0-alpha-1.x", "1.0.0-alpha-1.x"},
      {"1.0.0+build.5", "1.0.0+build.5"},
      {"1.0.0-0.3.7+exp.sha.5114f85", "1.0.0-0.3.7+exp.sha.5114f85"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"1.0.0+001", "1.0.0+001"},  // build parts may keep leading zeros
  };
  for (const auto& c : cases) {
    const auto v = parse_version(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->text(), c.canonical) << c.text;
  }
}

TEST(VersionParse, RefusesWhatIsNoVersionOrCouldNameAnotherFolder) {
  // The long number is 2^64, one more than fits, and must be refused rather than wrap round to 0.
  // Leading zeros are refused in the numeric parts, pre-release included, and surrounding spaces
  // are not trimmed.
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-01",
                           "1.2.3-a..b",
                           "1.2.3-a_b",
                           "1.2.3/..",
                           "../1.2.3",
                           "1.2.3 ",
                           " 1.2.3",
                           "a.b.c",
                           "-1.2.3",
                           "18446744073709551616.0.0",
                           "vv1.2.3",
                           "1.2.3-rc/1",
                           "1.2.3+a/b"}) {
    EXPECT_FALSE(parse_version(text).has_value()) << '"' << text << '"';
  }
}

TEST(VersionOrder, FollowsSemanticVersionPrecedence) {
  // Each is lower than the next.
  const std::vector<std::string> ascending = {
      "0.9.99",       "1.0.0-0",       "1.0.0-2",          "1.0.0-10",
      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
      "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0",
      "10.0.0"};
  // Compares neighbours only, in both directions; 17 entries give 16 pairs. The list shows numeric
  // parts compared as numbers (2 before 10), numbers below words, a shorter pre-release below its
  // extension, and any pre-release of 1.0.0 below 1.0.0 itself.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto lo = parse_version(ascending[i]).value();
    const auto hi = parse_version(ascending[i + 1]).value();
    EXPECT_TRUE(compare_precedence(lo, hi) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(hi, lo) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(VersionOrder, OnlyAStrictlyNewerReleaseIsAnUpdate) {
  struct Case {
    const char *running, *offered;
    bool update;
  };
  // "0.1.11+a" against "0.1.11+b" is the case that would fail if build parts were compared, since
  // their texts differ.
  const Case cases[] = {
      {"0.1.11", "0.1.12", true},          {"0.1.11", "0.2.0", true},
      {"0.1.11", "1.0.0-rc.1", true},      {"0.1.11", "0.1.11", false},  // the same release
      {"0.1.11", "0.1.10", false},          // a downgrade, even when validly signed
      {"0.1.11", "0.1.11-rc.1", false},     // a pre-release of the running one is older
      {"0.1.11", "0.1.11+rebuild", false},  // build parts do not make a release newer
      {"0.1.11-rc.1", "0.1.11", true},     {"0.1.11+a", "0.1.11+b", false},
  };
  for (const auto& c : cases) {
    // The running version goes first and the offered one second; swapping them would turn
    // downgrades into updates.
    EXPECT_EQ(is_newer(parse_version(c.running).value(), parse_version(c.offered).value()),
              c.update)
        << c.running << " -> " << c.offered;
  }
}

}  // namespace
}  // namespace tressavo::app::updater

/*
 * Replays a series of pushes into a fresh RangeList and compares the complete result, so a
 * missing, extra or split range fails the case. The expected lists start at offset 0, leave no
 * holes and never overlap.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tressavo/core/highlight/engine.hpp"

namespace tressavo::core::highlight {
namespace {

using K = TokenKind;

// Offsets are half-open: 0-2 followed by 2-3 touches without sharing an offset.
struct Push {
  K kind;
  std::size_t start;
  std::size_t end;
};

struct RangeCase {
  // Becomes the test's name suffix, so it must be unique here and hold only letters, digits and
  // underscores.
  const char* name;
  // Order matters: the earlier push keeps contested offsets, so comment 0-5 then string 3-8 leaves
  // the string 5-8.
  std::vector<Push> pushes;
  std::vector<TokenRange> expected;
};

class RangeListTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeListTest, KeepsRangesContiguousAndMerged) {
  RangeList list;
  for (const Push& p : GetParam().pushes) list.push(p.kind, p.start, p.end);
  EXPECT_EQ(list.ranges(), GetParam().expected);
}

// An empty push at 3 adds nothing, not even plain filler for 0-3. Filler merges with plain on
// either side: type 0-1 then plain 3-4 gives plain 1-4.
INSTANTIATE_TEST_SUITE_P(
    Rules, RangeListTest,
    ::testing::Values(RangeCase{"leading_gap_is_plain",
                                {{K::keyword, 2, 4}},
                                {{K::plain, 0, 2}, {K::keyword, 2, 4}}},
                      RangeCase{"empty_is_dropped", {{K::string, 3, 3}}, {}},
                      RangeCase{"overlap_is_cut",
                                {{K::comment, 0, 5}, {K::string, 3, 8}},
                                {{K::comment, 0, 5}, {K::string, 5, 8}}},
                      RangeCase{"fully_covered_is_dropped",
                                {{K::comment, 0, 5}, {K::string, 1, 4}},
                                {{K::comment, 0, 5}}},
                      RangeCase{"touching_same_kind_extends",
                                {{K::number, 0, 2}, {K::number, 2, 3}},
                                {{K::number, 0, 3}}},
                      RangeCase{"same_kind_across_gap_stays_apart",
                                {{K::number, 0, 2}, {K::number, 4, 5}},
                                {{K::number, 0, 2}, {K::plain, 2, 4}, {K::number, 4, 5}}},
                      RangeCase{"gap_fill_joins_previous_plain",
                                {{K::plain, 0, 2}, {K::type, 5, 6}},
                                {{K::plain, 0, 5}, {K::type, 5, 6}}},
                      RangeCase{"plain_after_gap_is_one_range",
                                {{K::type, 0, 1}, {K::plain, 3, 4}},
                                {{K::type, 0, 1}, {K::plain, 1, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tressavo::core::highlight

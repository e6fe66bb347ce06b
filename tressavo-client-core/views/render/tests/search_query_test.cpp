// The search box: a table of boxes and what they mean, in both languages and around midnight.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tressavo/core/views/search_query.hpp"

namespace tressavo::core::views {
namespace {

using testing::at;

// Runs search boxes through the parser and compares each resulting field with a table row, where a
// row holds the box, the clock and UTC offset in minutes, and the expected query. Words with a
// recognised prefix and a usable value become filters; the rest stay in the text. Relative days
// depend on both clock and offset, so several rows sit just before or on local midnight. A null
// date in a row means that the filter must be absent.
struct QueryCase {
  const char* box;
  std::int32_t offset;
  const char* now;
  const char* text;
  std::vector<std::string> from;
  std::vector<std::string> in;
  const char* after;   // nullptr: absent
  const char* before;  // nullptr: absent
  std::optional<HasFilter> has;
};

// The null check must come first, since nullptr marks an absent date and is not a time that can be
// parsed.
std::optional<Timestamp> when(const char* t) {
  return t ? std::optional<Timestamp>(at(t)) : std::nullopt;
}

TEST(SearchQuery, Table) {
  const char* noon = "2026-10-01T12:00:00Z";
  // Filter values are lower-cased, while the text keeps its case and gets single spaces. Quotes do
  // not hold words together. An unusable date stays in the text, but 30 February rolls over to 2
  // March. A repeated after: replaces the earlier one, and has:pdf clears the has:file before it.
  // on: sets both ends, the second being the next local midnight, held at the last microsecond of
  // year 9999. With offset 840, 10:00 UTC is exactly local midnight, so today starts there; one
  // second earlier it still starts at 10:00 the day before.
  const QueryCase cases[] = {
      {"", 0, noon, "", {}, {}, nullptr, nullptr, {}},
      {" \t\u00a0\u3000 ", 0, noon, "", {}, {}, nullptr, nullptr, {}},
      {"Deploy  Failed", 0, noon, "Deploy Failed", {}, {}, nullptr, nullptr, {}},
      {"From:@@Anna report", 0, noon, "report", {"anna"}, {}, nullptr, nullptr, {}},
      {"van:bob from:ann", 0, noon, "", {"bob", "ann"}, {}, nullptr, nullptr, {}},
      {"https://x.io/a", 0, noon, "https://x.io/a", {}, {}, nullptr, nullptr, {}},
      {"from:", 0, noon, "from:", {}, {}, nullptr, nullptr, {}},
      {"in:#General in:##", 0, noon, "", {}, {"general", ""}, nullptr, nullptr, {}},
      {"in:/", 0, noon, "", {}, {"/"}, nullptr, nullptr, {}},
      {"colour:red", 0, noon, "colour:red", {}, {}, nullptr, nullptr, {}},
      {"on:2026-10-01", 120, noon, "", {}, {}, "2026-09-30T22:00:00Z", "2026-10-01T22:00:00Z", {}},
      {"op:2026-10-01", -300, noon, "", {}, {}, "2026-10-01T05:00:00Z", "2026-10-02T05:00:00Z", {}},
      // 00:30 local time at +60 is 23:30 UTC of the day before.
      {"after:today", 60, "2026-09-30T23:30:00Z", "", {}, {}, "2026-09-30T23:00:00Z", nullptr, {}},
      {"before:yesterday",
       60,
       "2026-09-30T23:30:00Z",
       "",
       {},
       {},
       nullptr,
       "2026-09-29T23:00:00Z",
       {}},
      {"sinds:vandaag voor:gisteren",
       0,
       noon,
       "",
       {},
       {},
       "2026-10-01T00:00:00Z",
       "2026-09-30T00:00:00Z",
       {}},
      {"na:2026-1-5 since:+2026-01-06", 0, noon, "", {}, {}, "2026-01-06T00:00:00Z", nullptr, {}},
      {"after:today",
       -840,
       "2026-10-01T10:00:00Z",
       "",
       {},
       {},
       "2026-09-30T14:00:00Z",
       nullptr,
       {}},
      {"after:today", 840, "2026-10-01T10:00:00Z", "", {}, {}, "2026-10-01T10:00:00Z", nullptr, {}},
      {"after:today", 840, "2026-10-01T09:59:59Z", "", {}, {}, "2026-09-30T10:00:00Z", nullptr, {}},
      {"after:2026-02-30", 0, noon, "", {}, {}, "2026-03-02T00:00:00Z", nullptr, {}},
      {"after:1969-12-31", 0, noon, "after:1969-12-31", {}, {}, nullptr, nullptr, {}},
      {"after:2026-13-01", 0, noon, "after:2026-13-01", {}, {}, nullptr, nullptr, {}},
      {"after:2026-01-01-01", 0, noon, "after:2026-01-01-01", {}, {}, nullptr, nullptr, {}},
      {"after:2026--01", 0, noon, "after:2026--01", {}, {}, nullptr, nullptr, {}},
      {"after:+-01-01", 0, noon, "after:+-01-01", {}, {}, nullptr, nullptr, {}},
      {"after:99999999999999999999-01-01",
       0,
       noon,
       "after:99999999999999999999-01-01",
       {},
       {},
       nullptr,
       nullptr,
       {}},
      {"after:2026-01-01 after:2026-02-01",
       0,
       noon,
       "",
       {},
       {},
       "2026-02-01T00:00:00Z",
       nullptr,
       {}},
      {"on:9999-12-31",
       -840,
       noon,
       "",
       {},
       {},
       "9999-12-31T14:00:00Z",
       "9999-12-31T23:59:59.999999Z",
       {}},
      {"has:file", 0, noon, "", {}, {}, nullptr, nullptr, HasFilter::files},
      {"heeft:bijlage", 0, noon, "", {}, {}, nullptr, nullptr, HasFilter::files},
      {"has:link", 0, noon, "", {}, {}, nullptr, nullptr, HasFilter::links},
      {"has:file has:pdf", 0, noon, "has:pdf", {}, {}, nullptr, nullptr, {}},
      {"\"big plan\" x", 0, noon, "\"big plan\" x", {}, {}, nullptr, nullptr, {}},
      {"\"unclosed quote", 0, noon, "\"unclosed quote", {}, {}, nullptr, nullptr, {}},
      {"from:\"Anna Smith\"", 0, noon, "Smith\"", {"\"anna"}, {}, nullptr, nullptr, {}},
      {"FROM:ÅSA", 0, noon, "", {"åsa"}, {}, nullptr, nullptr, {}},
      {"bad\xff:x", 0, noon, "bad\xff:x", {}, {}, nullptr, nullptr, {}},
  };
  for (const QueryCase& c : cases) {
    // The clock is passed in from the row, so today and yesterday give the same result on whatever
    // day the test runs.
    const SearchQuery q = parse_search_query(c.box, at(c.now), c.offset);
    EXPECT_EQ(q.text, c.text) << c.box;
    // Vectors are compared with their order, so repeated filters must come out in the order they
    // were typed.
    EXPECT_EQ(q.from, c.from) << c.box;
    EXPECT_EQ(q.in, c.in) << c.box;
    // Two empty optionals are equal, so this also fails when the parser sets a date that the row
    // leaves out.
    EXPECT_EQ(q.after, when(c.after)) << c.box;
    EXPECT_EQ(q.before, when(c.before)) << c.box;
    EXPECT_EQ(q.has, c.has) << c.box;
  }
}

}  // namespace
}  // namespace tressavo::core::views

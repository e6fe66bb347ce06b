#pragma once
// The search box: free words plus key:value filters (English or Dutch keys) and local dates.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressavo/common/time.hpp"

namespace tressavo::core::views {

enum class HasFilter { files, links };

struct SearchQuery {
  std::optional<common::Timestamp> after;   // created at or after
  std::optional<common::Timestamp> before;  // created before
  std::string text;                         // plain terms as typed, joined by one space
  std::vector<std::string> from;            // lower-cased, leading "@" removed
  std::vector<std::string> in;              // lower-cased, leading "#" removed
  std::optional<HasFilter> has;
  bool operator==(const SearchQuery&) const = default;

  bool has_filters() const { return after || before || has || !from.empty() || !in.empty(); }
};

// Never fails: whatever is not a readable filter is a plain term. `utc_offset_minutes` is east
// of UTC.
SearchQuery parse_search_query(std::string_view text, common::Timestamp now,
                               std::int32_t utc_offset_minutes);

// The UTC instant at which the named local day begins: "today"/"vandaag",
// "yesterday"/"gisteren" or year-month-day (1970-9999, 1-12, 1-31; the day runs on into the
// next month). The value is already lower-cased.
std::optional<common::Timestamp> parse_search_date(std::string_view value, common::Timestamp now,
                                                   std::int32_t utc_offset_minutes);

}  // namespace tressavo::core::views

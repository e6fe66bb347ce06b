/*
 * Parses what a user types in the search field into filters and free text, with English and Dutch
 * keys. The text is split into tokens, each token is divided at its first colon, and date values
 * become the UTC moment at which that day starts at the given offset. A token that does not form a
 * usable filter is added to the free text, so no input is rejected. Time arithmetic saturates and
 * is then clamped, so extreme values do not overflow.
 */
#include "tressavo/core/views/search_query.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "tressavo/core/views/text.hpp"

namespace tressavo::core::views {

namespace {

constexpr std::int64_t micros_per_day = 86'400'000'000;
constexpr std::int64_t micros_per_minute = 60'000'000;

// Tokens split at white space outside double quotes; each keeps its exact characters.
std::vector<std::string_view> tokenize(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Scalar s = next_scalar(text, pos);
    if (is_white_space(s.value)) {
      pos = s.next;
      continue;
    }
    const std::size_t start = pos;
    // Only a quote that opens the token starts quoting. The quotes stay in the token, and an
    // unclosed one makes it run to the end of the text.
    bool quoted = text[pos] == '"';
    pos = s.next;
    while (pos < text.size()) {
      const Scalar c = next_scalar(text, pos);
      if (quoted) {
        if (c.value == '"') quoted = false;
      } else if (is_white_space(c.value)) {
        break;
      }
      pos = c.next;
    }
    tokens.push_back(text.substr(start, pos - start));
  }
  return tokens;
}

// "+"? digits, fitting 64 bits.
std::optional<std::int64_t> decimal(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  // Checking the digits first rejects a minus sign, which from_chars would accept. Too large a
  // number is caught by its error code below.
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(part.data(), part.data() + part.size(), v);
  if (r.ec != std::errc() || r.ptr != part.data() + part.size()) return std::nullopt;
  return v;
}

// Addition overflows only when both operands have the same sign, so the sign of b alone tells
// which limit to return.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return r;
}

// A product with zero cannot overflow, so comparing the signs is enough to pick the limit.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r))
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
  return r;
}

// Rounds down where plain division rounds toward zero: -1 divided by 10 gives -1. Times before
// 1970 thus fall in the correct day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string_view strip_leading(std::string_view v, char c) {
  while (!v.empty() && v.front() == c) v.remove_prefix(1);
  return v;
}

}  // namespace

// With an offset of 120 minutes, "1970-01-02" is day 1: 86,400,000,000 - 7,200,000,000 =
// 79,200,000,000 microseconds, which is 22:00 UTC on the day before.
std::optional<common::Timestamp> parse_search_date(std::string_view value, common::Timestamp now,
                                                   std::int32_t utc_offset_minutes) {
  const std::int64_t offset = std::int64_t{utc_offset_minutes} * micros_per_minute;
  std::int64_t day;
  if (value == "today" || value == "vandaag" || value == "yesterday" || value == "gisteren") {
    // The offset is added before dividing so that days change at local midnight.
    day = floor_div(saturating_add(now.micros, offset), micros_per_day);
    if (value == "yesterday" || value == "gisteren") --day;
  } else {
    std::array<std::string_view, 3> parts;
    std::size_t n = 0;
    std::size_t start = 0;
    for (;;) {
      const std::size_t dash = value.find('-', start);
      // A fourth part is refused before it could be written past the array; fewer than three are
      // refused after the loop.
      if (n == parts.size()) return std::nullopt;
      parts[n++] = value.substr(start, dash == std::string_view::npos ? dash : dash - start);
      if (dash == std::string_view::npos) break;
      start = dash + 1;
    }
    if (n != 3) return std::nullopt;
    const auto y = decimal(parts[0]);
    const auto m = decimal(parts[1]);
    const auto d = decimal(parts[2]);
    if (!y || !m || !d) return std::nullopt;
    // The month must be in range before it is cast to unsigned below.
    if (*y < 1970 || *y > 9999 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
    // Days are counted on from the first of the month, so a day past its end rolls over:
    // 2024-02-31 becomes 2 March.
    day = common::days_from_civil(*y, static_cast<unsigned>(*m), 1) + (*d - 1);
  }
  return common::clamp_timestamp(saturating_add(saturating_mul(day, micros_per_day), -offset));
}

// from and in collect every value given, while after, before and has each hold one, so a later
// token replaces an earlier one.
SearchQuery parse_search_query(std::string_view text, common::Timestamp now,
                               std::int32_t utc_offset_minutes) {
  SearchQuery q;
  auto plain = [&](std::string_view token) {
    if (!q.text.empty()) q.text += ' ';
    q.text += token;
  };
  for (std::string_view token : tokenize(text)) {
    const std::size_t colon = token.find(':');
    if (colon == std::string_view::npos) {
      plain(token);
      continue;
    }
    const std::string key = lower_case(token.substr(0, colon));
    const std::string value = lower_case(trim_white_space(token.substr(colon + 1)));
    if (value.empty() || (value.size() >= 2 && value.starts_with("//"))) {
      plain(token);
      continue;
    }
    if (key == "from" || key == "van") {
      q.from.emplace_back(strip_leading(value, '@'));
    } else if (key == "in") {
      q.in.emplace_back(strip_leading(value, '#'));
    } else if (key == "after" || key == "na" || key == "since" || key == "sinds" ||
               key == "before" || key == "voor" || key == "on" || key == "op") {
      const auto day = parse_search_date(value, now, utc_offset_minutes);
      if (!day) {
        plain(token);
      } else if (key == "before" || key == "voor") {
        q.before = day;
      } else if (key == "on" || key == "op") {
        q.after = day;
        // Together with the exclusive upper bound in matches_date_and_has, this covers exactly 24
        // hours from the start of the day.
        q.before = common::clamp_timestamp(saturating_add(day->micros, micros_per_day));
      } else {
        q.after = day;
      }
    } else if (key == "has" || key == "heeft") {
      if (value == "file" || value == "attachment" || value == "bestand" || value == "bijlage") {
        q.has = HasFilter::files;
      } else if (value == "link") {
        q.has = HasFilter::links;
      } else {
        // An unknown value also clears an earlier has filter: "has:file has:foo" leaves no filter
        // and the text "has:foo".
        q.has.reset();
        plain(token);
      }
    } else {
      plain(token);
    }
  }
  return q;
}

}  // namespace tressavo::core::views

/*
 * Converts microsecond timestamps counted from 1970 to calendar dates and RFC 3339 text and back,
 * and builds them from clock readings and 100-nanosecond counts. The two civil-date functions are
 * inverses of each other, and month arithmetic, formatting and parsing rest on them. Computed
 * instants are clamped to the timestamp range, while parsing and the checked conversions from
 * integers report an error instead. Days and seconds are split off with floor division, so
 * instants before 1970 follow the same path as later ones.
 */
#include "tressavo/common/time.hpp"

#include <time.h>

#include <ostream>

namespace tressavo::common {
namespace {

constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;
constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t MICROS_PER_DAY = SECONDS_PER_DAY * MICROS_PER_SECOND;

// Plain division truncates toward zero, which would put instants just before 1970 into day 0.
// floor_div(-1, 86400) is -1, and the remainder a - q * b then lies in 0 to b - 1 for a positive
// b.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The comparison is made in 128 bits before narrowing, so the cast only sees values that fit.
Timestamp clamp_wide(__int128 micros) {
  if (micros < TIMESTAMP_MIN.micros) return TIMESTAMP_MIN;
  if (micros > TIMESTAMP_MAX.micros) return TIMESTAMP_MAX;
  return Timestamp{static_cast<std::int64_t>(micros)};
}

// Fills from the right with leading zeros, so 7 at width 2 gives "07". Digits beyond the width are
// dropped and no terminating zero is written.
void put_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits at text[pos]; false when the text ends early or a byte is no digit.
bool read_digits(std::string_view text, std::size_t pos, std::size_t count, unsigned& value) {
  if (pos + count > text.size()) return false;
  unsigned v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!is_digit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // The caller's variable changes only when all digits were read.
  value = v;
  return true;
}

bool char_at(std::string_view text, std::size_t pos, char expected) {
  return pos < text.size() && text[pos] == expected;
}

}  // namespace

// Counts days from 1970-01-01 on the Gregorian calendar, in years that begin on 1 March so that a
// leap day comes last. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135,080, and
// 4 * 146,097 + 135,080 - 719,468 = 0. Month and day are not checked here.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;  // 0 to 399
  const std::int64_t m = month;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
  // and so on.
  const std::int64_t doy =
      (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A cycle of 400 years has 146,097 days; 719,468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146'097 + doe - 719'468;
}

// The reverse of days_from_civil, through the same March-based years and 400-year cycles.
CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719'468;  // days since 0000-03-01
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;                                        // 0 to 146,096
  // The added and subtracted quotients take out the leap days before dividing by 365. For the last
  // day of a cycle, 146,096 - 100 + 4 - 1 = 145,999, which gives year 399 and not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // 0 to 399
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                  // 0 to 365
  const std::int64_t mp = (5 * doy + 2) / 153;                                       // March-based
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February sit at the end of a March-based year, so they belong to the next calendar
  // year.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned LENGTHS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1 to 12 has length 0, and the check also guards the table index below.
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return LENGTHS[month - 1];
}

// Keeps the time of day and shortens the day of the month where the target month is too short: one
// month before 31 March 2024 is 29 February 2024.
Timestamp months_before(Timestamp t, std::uint8_t months) {
  const std::int64_t day = floor_div(t.micros, MICROS_PER_DAY);
  const std::int64_t within_day = t.micros - day * MICROS_PER_DAY;
  const CivilDate date = civil_from_days(day);
  // A single running month number lets the subtraction cross years. January 2024 less one month is
  // 24,287, which splits into year 2023 and month 12.
  const std::int64_t index = date.year * 12 + (date.month - 1) - months;
  const std::int64_t year = floor_div(index, 12);
  const auto month = static_cast<unsigned>(index - year * 12 + 1);
  const unsigned length = days_in_month(year, month);
  const unsigned dom = date.day > length ? length : date.day;
  const __int128 micros =
      static_cast<__int128>(days_from_civil(year, month, dom)) * MICROS_PER_DAY + within_day;
  return clamp_wide(micros);
}

Timestamp filetime_to_micros(std::uint32_t low, std::uint32_t high) {
  // The joined count is signed; with its high bit set, c - E leaves the 64-bit range, so the
  // difference is taken in 128 bits before the clamp.
  const auto c = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
  // The FILETIME count at the start of 1970, in steps of 100 nanoseconds.
  constexpr __int128 EPOCH_1970 = 116'444'736'000'000'000;
  const __int128 diff = static_cast<__int128>(c) - EPOCH_1970;
  // Working on the magnitude and restoring the sign at the end rounds toward 1970 on both sides:
  // 15 steps after it give 1 microsecond and 15 steps before it give -1.
  const __int128 d = diff < 0 ? -diff : diff;
  const __int128 m = (d / 10'000'000) * 1'000'000 + (d % 10'000'000) / 10;
  return clamp_wide(diff < 0 ? -m : m);
}

// Seconds and nanoseconds are joined in 128 bits before the division, so no second count can
// overflow. For -1 s and 999,999,500 ns the total is -500 ns, which becomes 0.
Timestamp realtime_to_micros(std::int64_t seconds, std::int64_t nanoseconds) {
  // Division of __int128 truncates toward zero, which is the rounding toward 1970 wanted here.
  const __int128 nanos = static_cast<__int128>(seconds) * 1'000'000'000 + nanoseconds;
  return clamp_wide(nanos / 1000);
}

Timestamp now_micros() {
  timespec ts{};
  // A failed clock read yields timestamp 0, the start of 1970.
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return Timestamp{0};
  return realtime_to_micros(static_cast<std::int64_t>(ts.tv_sec),
                            static_cast<std::int64_t>(ts.tv_nsec));
}

Rfc3339Text format_rfc3339_micros(Timestamp t) {
  const std::int64_t v = clamp_timestamp(t.micros).micros;
  // Flooring keeps the fraction and the second of the day non-negative. For v = -1, s is -1 and f
  // is 999,999, which prints as 1969-12-31T23:59:59.999999Z.
  const std::int64_t s = floor_div(v, MICROS_PER_SECOND);
  const auto f = static_cast<unsigned>(v - s * MICROS_PER_SECOND);
  const std::int64_t day = floor_div(s, SECONDS_PER_DAY);
  const auto sod = static_cast<unsigned>(s - day * SECONDS_PER_DAY);
  const CivilDate date = civil_from_days(day);

  Rfc3339Text text;
  char* p = text.bytes;
  put_digits(p, static_cast<unsigned>(date.year), 4);
  p[4] = '-';
  put_digits(p + 5, date.month, 2);
  p[7] = '-';
  put_digits(p + 8, date.day, 2);
  p[10] = 'T';
  put_digits(p + 11, sod / 3600, 2);
  p[13] = ':';
  put_digits(p + 14, sod / 60 % 60, 2);
  p[16] = ':';
  put_digits(p + 17, sod % 60, 2);
  std::uint8_t n = 19;
  // The fraction has no digits, three or six, whichever is the shortest exact form of these:
  // 120,000 microseconds print as .120 and 120,500 as .120500. The whole text is therefore 20, 24
  // or 27 characters long.
  if (f != 0) {
    p[n++] = '.';
    if (f % 1000 == 0) {
      put_digits(p + n, f / 1000, 3);
      n += 3;
    } else {
      put_digits(p + n, f, 6);
      n += 6;
    }
  }
  p[n++] = 'Z';
  text.length = n;
  return text;
}

void write_rfc3339_micros(Timestamp t, std::string& out) {
  out.append(format_rfc3339_micros(t).view());
}

std::string format_rfc3339(Timestamp t) { return std::string(format_rfc3339_micros(t).view()); }

std::ostream& operator<<(std::ostream& os, Timestamp t) {
  return os << t.micros << " (" << format_rfc3339_micros(t).view() << ")";
}

// Checks the shape of the whole text before the ranges of date and time, so a text with month 13
// and no zone is NotValid. Only the offset's range is checked as soon as it is read.
common::Result<Timestamp, Rfc3339Error> parse_rfc3339_micros(std::string_view text) {
  const auto not_valid = std::unexpected(Rfc3339Error::NotValid);
  const auto out_of_range = std::unexpected(Rfc3339Error::FieldOutOfRange);

  unsigned year, month, day, hour, minute, second;
  // The fields start out unset; each failing read returns at once, so none is used before it has a
  // value.
  if (!read_digits(text, 0, 4, year) || !char_at(text, 4, '-') || !read_digits(text, 5, 2, month) ||
      !char_at(text, 7, '-') || !read_digits(text, 8, 2, day))
    return not_valid;
  if (text.size() <= 10 || (text[10] != 'T' && text[10] != 't' && text[10] != ' '))
    return not_valid;
  if (!read_digits(text, 11, 2, hour) || !char_at(text, 13, ':') ||
      !read_digits(text, 14, 2, minute) || !char_at(text, 16, ':') ||
      !read_digits(text, 17, 2, second))
    return not_valid;

  std::size_t pos = 19;
  std::int64_t fraction = 0;
  if (char_at(text, pos, '.')) {
    ++pos;
    const std::size_t first = pos;
    // The first digit is worth 100,000 microseconds, so ".25" adds 200,000 and 50,000.
    std::int64_t scale = 100'000;
    while (pos < text.size() && is_digit(text[pos])) {
      fraction += (text[pos] - '0') * scale;  // scale reaches 0 after six digits: rest ignored
      scale /= 10;
      ++pos;
    }
    // A dot with no digit after it is refused.
    if (pos == first) return not_valid;
  }

  std::int64_t offset = 0;
  // The zone is required; a text that ends after the seconds or the fraction is refused.
  if (pos >= text.size()) return not_valid;
  const char zone = text[pos];
  if (zone == 'Z' || zone == 'z') {
    ++pos;
  } else if (zone == '+' || zone == '-') {
    unsigned oh, om;
    if (!read_digits(text, pos + 1, 2, oh) || !char_at(text, pos + 3, ':') ||
        !read_digits(text, pos + 4, 2, om))
      return not_valid;
    if (oh > 23 || om > 59) return out_of_range;
    offset = static_cast<std::int64_t>(oh) * 3600 + om * 60;
    if (zone == '-') offset = -offset;
    // Steps over the sign, two digits, the colon and two digits.
    pos += 6;
  } else {
    return not_valid;
  }
  if (pos != text.size()) return not_valid;

  // The month is tested first because the day's limit depends on it.
  if (month < 1 || month > 12) return out_of_range;
  if (day < 1 || day > days_in_month(year, month)) return out_of_range;
  // Second 60 is let through for leap seconds and carries over in the sum below: 23:59:60 gives
  // the same instant as 00:00:00 of the next day.
  if (hour > 23 || minute > 59 || second > 60) return out_of_range;

  // The offset is taken away to reach UTC: 12:00 at +02:00 is 10:00 UTC.
  const std::int64_t seconds = days_from_civil(year, month, day) * SECONDS_PER_DAY + hour * 3600 +
                               minute * 60 + second - offset;
  const std::int64_t micros = seconds * MICROS_PER_SECOND + fraction;
  // The range is tested after the offset is applied, since an offset can move a date at the edge
  // across the limit.
  if (!in_timestamp_range(micros)) return out_of_range;
  return Timestamp{micros};
}

std::string_view timestamp_parse_error(Rfc3339Error e) {
  return e == Rfc3339Error::NotValid ? TIMESTAMP_NOT_RFC3339 : TIMESTAMP_FIELD_OUT_OF_RANGE;
}

common::Result<Timestamp, std::string_view> timestamp_from_unsigned(std::uint64_t value) {
  // Comparing as unsigned comes before the cast, so a value above the signed range is refused and
  // never turns negative.
  if (value > static_cast<std::uint64_t>(TIMESTAMP_MAX.micros))
    return std::unexpected(TIMESTAMP_OUT_OF_RANGE);
  return Timestamp{static_cast<std::int64_t>(value)};
}

common::Result<Timestamp, std::string_view> timestamp_from_signed(std::int64_t value) {
  if (!in_timestamp_range(value)) return std::unexpected(TIMESTAMP_OUT_OF_RANGE);
  return Timestamp{value};
}

common::Result<Timestamp, std::string_view> timestamp_from_text(std::string_view text) {
  auto parsed = parse_rfc3339_micros(text);
  if (!parsed) return std::unexpected(timestamp_parse_error(parsed.error()));
  return *parsed;
}

}  // namespace tressavo::common

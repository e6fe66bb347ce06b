#pragma once
// The one time type: microseconds since 1970-01-01T00:00:00Z (UTC, no leap seconds), kept within
// the years 0 to 9999 so that the RFC 3339 text always has a four-digit year.
#include "tressavo/common/result.hpp"

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tressavo::common {

struct Timestamp {
  std::int64_t micros = 0;

  friend constexpr bool operator==(const Timestamp&, const Timestamp&) = default;
  friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// 0000-01-01T00:00:00.000000Z and 9999-12-31T23:59:59.999999Z, both included.
inline constexpr Timestamp TIMESTAMP_MIN{-62'167'219'200'000'000};
inline constexpr Timestamp TIMESTAMP_MAX{253'402'300'799'999'999};

inline constexpr bool in_timestamp_range(std::int64_t micros) {
  return micros >= TIMESTAMP_MIN.micros && micros <= TIMESTAMP_MAX.micros;
}
inline constexpr Timestamp clamp_timestamp(std::int64_t micros) {
  return Timestamp{micros < TIMESTAMP_MIN.micros   ? TIMESTAMP_MIN.micros
                   : micros > TIMESTAMP_MAX.micros ? TIMESTAMP_MAX.micros
                                                   : micros};
}

// ---- Readers' texts (the wording the readers of every encoding report) ----
inline constexpr std::string_view TIMESTAMP_OUT_OF_RANGE = "timestamp outside the years 0 to 9999";
inline constexpr std::string_view TIMESTAMP_NOT_RFC3339 = "timestamp is not valid RFC 3339";
inline constexpr std::string_view TIMESTAMP_FIELD_OUT_OF_RANGE = "timestamp field out of range";
// The expectation named in a reader's invalid-type error (floats, booleans, nil, lists, ...).
inline constexpr std::string_view TIMESTAMP_EXPECTED =
    "an RFC 3339 timestamp or microseconds since the Unix epoch";

// ---- Calendar (proleptic Gregorian; year 0 exists and is a leap year) ----
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
  friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 of the given date (1970-01-01 gives 0). Any year, negative included.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
// The inverse of days_from_civil.
CivilDate civil_from_days(std::int64_t days);
bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);

// The same instant n months earlier, the day of month clamped to the target month's length
// (31 March minus one month is the last day of February); the result is clamped into the range.
Timestamp months_before(Timestamp t, std::uint8_t months);

// ---- Clock ----
// The current instant, truncated toward 1970 to whole microseconds and clamped into the range.
Timestamp now_micros();
// A FILETIME (100 ns intervals since 1601-01-01, halves joined as a signed 64-bit count) as a
// Timestamp: sub-microsecond parts dropped toward 1970, then clamped into the range.
Timestamp filetime_to_micros(std::uint32_t low, std::uint32_t high);
// A POSIX time (seconds, nanoseconds 0 to 999,999,999) by the same truncation and clamp.
Timestamp realtime_to_micros(std::int64_t seconds, std::int64_t nanoseconds);

// ---- RFC 3339 text ----
enum class Rfc3339Error {
  NotValid,         // the text does not have the accepted shape
  FieldOutOfRange,  // the shape is right but a field, the offset or the result is out of range
};

// The text of a Timestamp, built without allocating: 20, 24 or 27 bytes.
struct Rfc3339Text {
  std::uint8_t length = 0;
  char bytes[27] = {};

  std::string_view view() const { return {bytes, length}; }
};

// "YYYY-MM-DDTHH:MM:SS[.mmm|.uuuuuu]Z". A value outside the range is clamped first, so the
// buffer can never overflow.
Rfc3339Text format_rfc3339_micros(Timestamp t);
// Test and log output: the count and its text, for example "0 (1970-01-01T00:00:00Z)".
std::ostream& operator<<(std::ostream& os, Timestamp t);

inline std::string_view rfc3339_text_as_str(const Rfc3339Text& text) { return text.view(); }
// Appends the same text to out.
void write_rfc3339_micros(Timestamp t, std::string& out);
std::string format_rfc3339(Timestamp t);

// Accepts "T", "t" or a space between date and time, an optional fraction (digits after the sixth
// are ignored, not rounded), and a required zone: "Z", "z" or "+HH:MM" / "-HH:MM".
common::Result<Timestamp, Rfc3339Error> parse_rfc3339_micros(std::string_view text);

// ---- Reader helpers shared by the JSON and MessagePack codecs (errors are static texts) ----
std::string_view timestamp_parse_error(Rfc3339Error e);
common::Result<Timestamp, std::string_view> timestamp_from_unsigned(std::uint64_t value);
common::Result<Timestamp, std::string_view> timestamp_from_signed(std::int64_t value);
common::Result<Timestamp, std::string_view> timestamp_from_text(std::string_view text);

}  // namespace tressavo::common

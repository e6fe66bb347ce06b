/*
 * Exercises the conversions between microseconds since the Unix epoch, RFC 3339 text, calendar
 * dates and system clock readings. Two policies for values outside the years 0 to 9999 are held
 * apart: formatting, month arithmetic and clock conversion clamp to the nearest limit, while
 * parsing and the timestamp_from_ readers return an error. Tables fix exact results, and a sweep
 * then checks the calendar functions and the text round trip against each other. The month and
 * clock tests build their inputs with the parser, so a parser failure shows up there too.
 */
#include "tressavo/common/time.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>

namespace tressavo::common {

namespace {

constexpr std::int64_t SAMPLE = 1'700'000'000'123'456;  // 2023-11-14T22:13:20.123456Z

TEST(TimestampFormat, Table) {
  struct Case {
    std::int64_t micros;
    const char* text;
  };
  // The fraction is printed with no digits, three or six, whichever is the shortest exact form:
  // 1,000 gives .001 but 1,500 gives .001500. Negative counts round down to the earlier second:
  // -999,000 is second -1 plus 1,000 microseconds, hence 23:59:59.001.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1, "1970-01-01T00:00:00.000001Z"},
      {1'000, "1970-01-01T00:00:00.001Z"},
      {1'500, "1970-01-01T00:00:00.001500Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {-1'000'000, "1969-12-31T23:59:59Z"},
      {-999'000, "1969-12-31T23:59:59.001Z"},
      {TIMESTAMP_MIN.micros, "0000-01-01T00:00:00Z"},
      {TIMESTAMP_MAX.micros, "9999-12-31T23:59:59.999999Z"},
      {SAMPLE, "2023-11-14T22:13:20.123456Z"},
      {951'782'400'000'000, "2000-02-29T00:00:00Z"},
      {-62'162'035'200'000'000, "0000-03-01T00:00:00Z"},  // after year 0's leap day
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Rfc3339Text text = format_rfc3339_micros(Timestamp{c.micros});
    EXPECT_EQ(text.view(), c.text);
    EXPECT_EQ(rfc3339_text_as_str(text), c.text);
    EXPECT_EQ(format_rfc3339(Timestamp{c.micros}), c.text);
    // The text already in the string must survive, because write_rfc3339_micros appends.
    std::string out = "t=";
    write_rfc3339_micros(Timestamp{c.micros}, out);
    EXPECT_EQ(out, std::string("t=") + c.text);
    // Every formatted text reads back as the same instant.
    EXPECT_EQ(parse_rfc3339_micros(c.text), Timestamp{c.micros});
  }
}

TEST(TimestampFormat, ValuesOutsideTheRangeStayInsideTheBuffer) {
  // The extremes of the integer lie about 292,000 years from 1970, and such years would not fit
  // the four digits of the text.
  EXPECT_EQ(format_rfc3339(Timestamp{INT64_MIN}), "0000-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(Timestamp{INT64_MAX}), "9999-12-31T23:59:59.999999Z");
}

TEST(TimestampParse, Accepted) {
  struct Case {
    const char* text;
    std::int64_t micros;
  };
  // An offset is subtracted to reach UTC, so midnight at +01:00 is 3,600 seconds before the epoch.
  // Digits after the sixth are dropped, not rounded; rounding would push
  // 9999-12-31T23:59:59.9999999Z past the maximum. Second 60 counts as the first second of the
  // next minute, so 23:59:60 equals midnight of the following day.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01t00:00:00z", 0},
      {"1970-01-01 00:00:00Z", 0},
      {"1970-01-01T00:00:00+01:00", -3'600'000'000},
      {"1970-01-01T00:00:00-01:30", 5'400'000'000},
      {"2023-11-14T22:13:20.1234567Z", SAMPLE},
      {"2023-11-14T22:13:20.123456789Z", SAMPLE},
      {"2023-11-14T22:13:20.1Z", 1'700'000'000'100'000},
      {"2023-11-14T22:13:20.000000000000000000001Z", 1'700'000'000'000'000},
      {"2023-11-14T23:59:60Z", 1'700'006'400'000'000},
      {"2000-02-29T00:00:00Z", 951'782'400'000'000},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000'000},
      {"0000-02-29T00:00:00Z", -62'162'121'600'000'000},
      {"0000-01-01T00:00:00Z", TIMESTAMP_MIN.micros},
      {"0000-01-01T00:00:00-00:01", TIMESTAMP_MIN.micros + 60'000'000},
      {"9999-12-31T23:59:59.999999Z", TIMESTAMP_MAX.micros},
      {"9999-12-31T23:59:59.9999999Z", TIMESTAMP_MAX.micros},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_rfc3339_micros(c.text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->micros, c.micros);
  }
}

TEST(TimestampParse, Refused) {
  using enum Rfc3339Error;
  struct Case {
    // A view with its own length, because one row contains a null byte that would end a C string
    // after 19 characters.
    std::string_view text;
    Rfc3339Error error;
  };
  // The last three FieldOutOfRange rows have fields that are acceptable singly; it is the
  // resulting instant that leaves the range. With +00:01, for example, the first minute of year 0
  // falls into the year before.
  const Case cases[] = {
      {"", NotValid},
      {"2023-11-14T22:13:20", NotValid},  // no zone
      {"2023-11-14", NotValid},
      {"2023-11-14T22:13:20.Z", NotValid},
      {"2023-11-14T22:13:20Z ", NotValid},
      {"2023-11-14T22:13:20+0100", NotValid},
      {"2023-11-14T22:13:20+01", NotValid},
      {"2023-11-14T22:13:20+01:0", NotValid},
      {"2023-11-14T22:13:20,5Z", NotValid},
      {"2023-1-14T22:13:20Z", NotValid},
      {"+2023-11-14T22:13:20Z", NotValid},
      {"2023-11-14X22:13:20Z", NotValid},
      {"2023-11-14_22:13:20Z", NotValid},
      {"2023-11-14T22-13-20Z", NotValid},
      {"2023-11-14T2a:13:20Z", NotValid},
      {"2023-11-14T22:13:20.5", NotValid},
      {std::string_view("2023-11-14T22:13:20\0Z", 21), NotValid},
      {"2023-13-14T22:13:20Z x", NotValid},  // shape checks come before ranges
      {"2023-02-29T00:00:00Z", FieldOutOfRange},
      {"1900-02-29T00:00:00Z", FieldOutOfRange},
      {"2023-13-01T00:00:00Z", FieldOutOfRange},
      {"2023-00-01T00:00:00Z", FieldOutOfRange},
      {"2023-11-00T00:00:00Z", FieldOutOfRange},
      {"2023-11-31T00:00:00Z", FieldOutOfRange},
      {"2023-11-14T24:00:00Z", FieldOutOfRange},
      {"2023-11-14T23:60:00Z", FieldOutOfRange},
      {"2023-11-14T23:59:61Z", FieldOutOfRange},
      {"2023-11-14T23:59:59+24:00", FieldOutOfRange},
      {"2023-11-14T23:59:59+23:60", FieldOutOfRange},
      {"0000-01-01T00:00:00+00:01", FieldOutOfRange},
      {"9999-12-31T23:59:59-00:01", FieldOutOfRange},
      {"9999-12-31T23:59:60Z", FieldOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_rfc3339_micros(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(TimestampReaders, IntegersOutsideTheRangeAreRefusedNotClamped) {
  EXPECT_EQ(timestamp_from_signed(TIMESTAMP_MIN.micros), TIMESTAMP_MIN);
  EXPECT_EQ(timestamp_from_signed(TIMESTAMP_MAX.micros), TIMESTAMP_MAX);
  EXPECT_EQ(timestamp_from_signed(-5), Timestamp{-5});
  EXPECT_EQ(timestamp_from_unsigned(TIMESTAMP_MAX.micros), TIMESTAMP_MAX);
  EXPECT_EQ(timestamp_from_unsigned(0), Timestamp{0});

  const std::string out_of_range = "timestamp outside the years 0 to 9999";
  EXPECT_EQ(timestamp_from_signed(TIMESTAMP_MIN.micros - 1).error(), out_of_range);
  EXPECT_EQ(timestamp_from_signed(TIMESTAMP_MAX.micros + 1).error(), out_of_range);
  EXPECT_EQ(timestamp_from_signed(INT64_MIN).error(), out_of_range);
  // This is TIMESTAMP_MAX plus one, the first microsecond of the year 10000.
  EXPECT_EQ(timestamp_from_unsigned(253'402'300'800'000'000).error(), out_of_range);
  // Converted to a signed integer first, this value would become -1, a valid timestamp, so the
  // range check has to come before the conversion.
  EXPECT_EQ(timestamp_from_unsigned(UINT64_MAX).error(), out_of_range);
}

TEST(TimestampReaders, TextErrorsUseTheReaderWording) {
  EXPECT_EQ(timestamp_from_text("2023-11-14T22:13:20.123456Z"), Timestamp{SAMPLE});
  EXPECT_EQ(timestamp_from_text("yesterday").error(), "timestamp is not valid RFC 3339");
  EXPECT_EQ(timestamp_from_text("2023-02-29T00:00:00Z").error(), "timestamp field out of range");
  EXPECT_EQ(TIMESTAMP_EXPECTED, "an RFC 3339 timestamp or microseconds since the Unix epoch");
}

TEST(Calendar, DaysFromCivilAndBack) {
  struct Case {
    std::int64_t year;
    unsigned month, day;
    std::int64_t days;
  };
  // Year 0 is a leap year: its 1 January and 1 March lie 60 days apart, 31 plus 29. The last row
  // shows that the day before the range still converts.
  const Case cases[] = {
      {1970, 1, 1, 0},     {1969, 12, 31, -1},  {2000, 3, 1, 11'017},      {1600, 2, 29, -135'081},
      {0, 1, 1, -719'528}, {0, 3, 1, -719'468}, {9999, 12, 31, 2'932'896}, {-1, 12, 31, -719'529},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days);
    EXPECT_EQ(civil_from_days(c.days), (CivilDate{c.year, c.month, c.day}));
  }
}

// Every day of the range and a spread of instants: the calendar conversions are inverses, days
// follow each other, and the text reads back as the same instant.
TEST(Calendar, SweepOfTheWholeRange) {
  const std::int64_t first = days_from_civil(0, 1, 1);
  const std::int64_t last = days_from_civil(9999, 12, 31);
  // Starting one day before the range gives the first pass a real predecessor to compare with.
  CivilDate prev = civil_from_days(first - 1);
  for (std::int64_t d = first; d <= last; ++d) {
    const CivilDate c = civil_from_days(d);
    // ASSERT stops at the first wrong day; the loop covers 3,652,425 days, and each could
    // otherwise report its own failure.
    ASSERT_EQ(days_from_civil(c.year, c.month, c.day), d);
    const bool next_day = c.year == prev.year && c.month == prev.month && c.day == prev.day + 1;
    // A new month may begin only after the full length of the previous one, so a skipped or
    // repeated day fails both conditions.
    const bool next_month = c.day == 1 && prev.day == days_in_month(prev.year, prev.month) &&
                            (c.month == prev.month + 1 ||
                             (c.month == 1 && prev.month == 12 && c.year == prev.year + 1));
    ASSERT_TRUE(next_day || next_month) << d;
    prev = c;
  }
  EXPECT_EQ(prev, (CivilDate{9999, 12, 31}));

  const std::int64_t step = 7'777'777'777'777;  // odd fractions, all times of day
  // The step is roughly 90 days, which gives about 40,000 instants. Subtracting it from the bound
  // keeps t in range after the last increment.
  for (std::int64_t t = TIMESTAMP_MIN.micros; t <= TIMESTAMP_MAX.micros - step; t += step) {
    const std::string text = format_rfc3339(Timestamp{t});
    ASSERT_EQ(parse_rfc3339_micros(text), Timestamp{t}) << text;
  }
}

// Unwraps without a check, so pass it only text that is known to parse.
Timestamp at(const char* text) { return parse_rfc3339_micros(text).value(); }

TEST(MonthsBefore, Table) {
  struct Case {
    const char* from;
    std::uint8_t months;
    const char* to;
  };
  // The time of day is kept, and the day is cut to the length of the target month: 31 March less
  // one month is 29 February in 2024, less 13 months 28 February in 2023. 255, the largest count
  // the type holds, is 21 years and 3 months.
  const Case cases[] = {
      {"2024-03-31T12:30:00Z", 1, "2024-02-29T12:30:00Z"},
      {"2024-03-31T12:30:00Z", 13, "2023-02-28T12:30:00Z"},
      {"2025-01-31T00:00:00Z", 24, "2023-01-31T00:00:00Z"},
      {"2025-01-31T00:00:00.000001Z", 0, "2025-01-31T00:00:00.000001Z"},
      {"2024-05-31T23:59:59.999999Z", 1, "2024-04-30T23:59:59.999999Z"},
      {"1970-01-15T00:00:00Z", 1, "1969-12-15T00:00:00Z"},
      {"1969-12-31T23:59:59Z", 255, "1948-09-30T23:59:59Z"},
      {"0000-02-10T00:00:00Z", 2, "0000-01-01T00:00:00Z"},  // clamped to the first instant
      {"0001-03-10T00:00:00Z", 14, "0000-01-10T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(format_rfc3339(months_before(at(c.from), c.months)), c.to);
  }
  EXPECT_EQ(months_before(at("0000-02-10T00:00:00Z"), 2), TIMESTAMP_MIN);
}

TEST(Clock, FiletimeConversion) {
  // The tick count at 1970, in units of 100 ns from 1601: 11,644,473,600 seconds times 10,000,000.
  constexpr std::uint64_t E = 116'444'736'000'000'000;
  // Splits the count into the two 32-bit halves that a FILETIME holds, low half first.
  auto ft = [](std::uint64_t v) {
    return filetime_to_micros(static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32));
  };
  EXPECT_EQ(ft(E), Timestamp{0});
  EXPECT_EQ(ft(E - 1), Timestamp{0});  // toward 1970, not -1
  EXPECT_EQ(ft(E - 10), Timestamp{-1});
  // Ten ticks make a microsecond, and the difference from E is truncated toward zero: -19 ticks
  // give -1 and +19 give 1.
  EXPECT_EQ(ft(E - 19), Timestamp{-1});
  EXPECT_EQ(ft(E + 19), Timestamp{1});
  EXPECT_EQ(ft(E + 17'000'000'001'234'567), Timestamp{1'700'000'000'123'456});
  EXPECT_EQ(ft(0), Timestamp{-11'644'473'600'000'000});  // 1601-01-01
  // Far past 9999 and, with the high bit set, a negative count: both clamp, neither overflows.
  EXPECT_EQ(ft(0x7fff'ffff'ffff'ffffULL), TIMESTAMP_MAX);
  EXPECT_EQ(ft(0x8000'0000'0000'0000ULL), TIMESTAMP_MIN);
  EXPECT_EQ(ft(0xffff'ffff'ffff'ffffULL), ft(0));  // -1: 100 ns before 1601, truncated
}

TEST(Clock, RealtimeConversion) {
  EXPECT_EQ(realtime_to_micros(0, 0), Timestamp{0});
  EXPECT_EQ(realtime_to_micros(1, 999), Timestamp{1'000'000});
  // Seconds and nanoseconds must be joined before truncating. Cutting the nanoseconds to 999,999
  // microseconds first would give -1 instead of 0.
  EXPECT_EQ(realtime_to_micros(-1, 999'999'999), Timestamp{0});  // -1 ns truncates to 0
  EXPECT_EQ(realtime_to_micros(-1, 0), Timestamp{-1'000'000});
  // One second back and 998,999,000 ns forward leaves -1,001,000 ns, which is -1,001 microseconds.
  EXPECT_EQ(realtime_to_micros(-1, 998'999'000), Timestamp{-1'001});
  // Multiplying this many seconds by 1,000,000 would overflow, so the limit has to apply before
  // the multiplication.
  EXPECT_EQ(realtime_to_micros(INT64_MAX, 999'999'999), TIMESTAMP_MAX);
  EXPECT_EQ(realtime_to_micros(INT64_MIN, 0), TIMESTAMP_MIN);
}

// Depends on the host's clock being set to a date after the start of 2020.
TEST(Clock, NowIsAfter2020AndInRange) {
  const Timestamp now = now_micros();
  EXPECT_GT(now, at("2020-01-01T00:00:00Z"));
  EXPECT_LE(now, TIMESTAMP_MAX);
}

}  // namespace
}  // namespace tressavo::common

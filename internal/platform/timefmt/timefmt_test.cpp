/*
 * Checks the calendar arithmetic, the Beijing day boundary and RFC 3339 conversion against fixed
 * tables, with two sweeps added: a walk over consecutive day numbers and a format-then-parse round
 * trip. Most expected instants come from Utc, which relies on DaysFromCivil, so the calendar tests
 * underpin the later tables. When they fail, look there first, as later failures may be mere
 * consequences. The tests share no mutable state and do not depend on their order.
 */
#include "internal/platform/timefmt/timefmt.h"

#include <gtest/gtest.h>

#include <string>

namespace crv::timefmt {
namespace {

using std::chrono::nanoseconds;

// Builds an instant from UTC civil fields; independent of the code under test's
// formatting and parsing.
Instant Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, long long ns = 0) {
  // DaysFromCivil returns long long, so the products involving the day are computed in 64 bits.
  // Nothing checks the range here: callers must keep to years an Instant can hold, about 1677 to
  // 2262.
  const long long secs = DaysFromCivil({y, mo, d}) * 86400 + h * 3600 + mi * 60 + s;
  return Instant(nanoseconds(secs * 1'000'000'000 + ns));
}

// Each row is checked in both directions, so an error in one conversion cannot be hidden by a
// matching error in the other. The rows cover the epoch and the day before it, both sides of a
// leap day, and dates in different 400-year eras.
TEST(Calendar, KnownDayNumbers) {
  struct Case {
    Date date;
    long long days;
  };
  const Case cases[] = {
      {{1970, 1, 1}, 0},       {{1969, 12, 31}, -1},     {{1970, 3, 1}, 59},
      {{2000, 2, 29}, 11016},  {{2000, 3, 1}, 11017},    {{2025, 3, 14}, 20161},
      {{1600, 1, 1}, -135140}, {{2400, 12, 31}, 157419}, {{1, 1, 1}, -719162},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.date), c.days) << IsoDate(c.date);
    EXPECT_EQ(CivilFromDays(c.days), c.date) << c.days;
  }
}

TEST(Calendar, ConsecutiveDaysWalkTheCalendar) {
  // Across 1200 years each day number maps to the calendar day after the previous one.
  Date prev = CivilFromDays(-300000);
  // Starts one past the day held in prev, so each turn compares direct neighbours.
  for (long long n = -299999; n <= 150000; ++n) {
    Date d = CivilFromDays(n);
    // This test does not look at the month length, so a wrong 31 April would pass here. It would
    // be caught a step later, because moving on to 1 May needs prev.day to equal DaysInMonth,
    // which is 30.
    const bool next_day = d.year == prev.year && d.month == prev.month && d.day == prev.day + 1;
    const bool next_month = d.year == prev.year && d.month == prev.month + 1 && d.day == 1 &&
                            prev.day == DaysInMonth(prev.year, prev.month);
    const bool next_year =
        d.year == prev.year + 1 && d.month == 1 && d.day == 1 && prev.month == 12 && prev.day == 31;
    // ASSERT stops the walk at the first break; with 450000 days to visit, continuing could flood
    // the output.
    ASSERT_TRUE(next_day || next_month || next_year) << IsoDate(prev) << " -> " << IsoDate(d);
    ASSERT_EQ(DaysFromCivil(d), n);
    prev = d;
  }
}

// Years 0 and -4 show that the remainder tests also work at and below zero, since -4 % 4 is 0.
TEST(Calendar, LeapYearsAndMonthLengths) {
  struct Case {
    int year;
    bool leap;
  };
  const Case cases[] = {{1900, false}, {2000, true}, {2023, false}, {2024, true},
                        {2100, false}, {2400, true}, {0, true},     {-4, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
    EXPECT_EQ(DaysInMonth(c.year, 2), c.leap ? 29 : 28) << c.year;
  }
  EXPECT_EQ(DaysInMonth(2025, 1), 31);
  EXPECT_EQ(DaysInMonth(2025, 4), 30);
  EXPECT_EQ(DaysInMonth(2025, 12), 31);
  // A month outside 1 to 12 gives 0 instead of an index past the table of lengths.
  EXPECT_EQ(DaysInMonth(2025, 13), 0);
}

// Each boundary is probed from both sides. 16:00 UTC on the 14th is itself midnight of the 15th in
// Beijing, so its next midnight is 16:00 UTC on the 15th, a full day later.
TEST(Beijing, DatesAndNextMidnightAroundTheBoundary) {
  struct Case {
    Instant t;
    Date beijing_date;
    Instant next_midnight;
  };
  const Case cases[] = {
      // 23:59:59.999999999 Beijing is still the 14th; 00:00 Beijing is 16:00 UTC the day before.
      {Utc(2025, 3, 14, 15, 59, 59, 999999999), {2025, 3, 14}, Utc(2025, 3, 14, 16)},
      {Utc(2025, 3, 14, 16), {2025, 3, 15}, Utc(2025, 3, 15, 16)},
      {Utc(2025, 3, 14, 16, 0, 0, 1), {2025, 3, 15}, Utc(2025, 3, 15, 16)},
      {Utc(2025, 3, 14, 0), {2025, 3, 14}, Utc(2025, 3, 14, 16)},
      {Utc(2025, 3, 14, 8), {2025, 3, 14}, Utc(2025, 3, 14, 16)},
      // Leap day, month and year ends.
      {Utc(2024, 2, 28, 16), {2024, 2, 29}, Utc(2024, 2, 29, 16)},
      {Utc(2024, 2, 29, 16), {2024, 3, 1}, Utc(2024, 3, 1, 16)},
      {Utc(2025, 2, 28, 16), {2025, 3, 1}, Utc(2025, 3, 1, 16)},
      {Utc(2024, 12, 31, 15, 59, 59), {2024, 12, 31}, Utc(2024, 12, 31, 16)},
      {Utc(2024, 12, 31, 16), {2025, 1, 1}, Utc(2025, 1, 1, 16)},
      // Before the epoch, where divisions of negative counts must round down.
      {Utc(1969, 12, 31, 12), {1969, 12, 31}, Utc(1969, 12, 31, 16)},
      {Utc(1969, 12, 31, 15, 59, 59, 999999999), {1969, 12, 31}, Utc(1969, 12, 31, 16)},
      {Utc(1969, 12, 31, 16), {1970, 1, 1}, Utc(1970, 1, 1, 16)},
  };
  for (const Case& c : cases) {
    // Adds the instant's UTC text to any failure in this turn of the loop, since the comparisons
    // do not name the row.
    SCOPED_TRACE(FormatRFC3339(c.t, 0));
    EXPECT_EQ(BeijingDate(c.t), c.beijing_date);
    EXPECT_EQ(NextBeijingMidnight(c.t), c.next_midnight);
    // Skips the ten characters of "YYYY-MM-DD", which holds while the year has four digits.
    EXPECT_EQ(FormatBeijing(NextBeijingMidnight(c.t)).substr(10), "T00:00:00+08:00");
  }
  EXPECT_EQ(CivilDate(Utc(2025, 3, 14, 23), 0), (Date{2025, 3, 14}));
  // Offsets west of UTC move the date back: 02:00 on the 14th at five hours behind is 21:00 on the
  // 13th.
  EXPECT_EQ(CivilDate(Utc(2025, 3, 14, 2), -5 * 3600), (Date{2025, 3, 13}));
}

TEST(DateText, SixDigitAndIsoForms) {
  struct Case {
    Date d;
    // Carries no century, so 2000 and 2100 both start with "00"; the ISO form beside it keeps the
    // full year.
    const char* part;
    const char* iso;
  };
  const Case cases[] = {
      {{2025, 3, 14}, "250314", "2025-03-14"},
      {{2000, 1, 5}, "000105", "2000-01-05"},
      {{2100, 12, 31}, "001231", "2100-12-31"},
      {{1999, 11, 30}, "991130", "1999-11-30"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DatePart(c.d), c.part);
    EXPECT_EQ(IsoDate(c.d), c.iso);
  }
}

// The last row crosses zero twice over: -1 ns splits into second -1 and 999999999 ns, and adding
// 28800 seconds gives 28799, which is 07:59:59 on 1 January 1970.
TEST(FormatRFC3339, FractionsAndOffsets) {
  struct Case {
    Instant t;
    int offset;
    const char* text;
  };
  const Case cases[] = {
      {Utc(2025, 3, 14, 13, 7, 33, 480000000), kBeijingOffsetSeconds,
       "2025-03-14T21:07:33.48+08:00"},
      {Utc(2025, 3, 14, 13, 7, 33), kBeijingOffsetSeconds, "2025-03-14T21:07:33+08:00"},
      {Utc(2025, 3, 14, 13, 7, 33, 1), 0, "2025-03-14T13:07:33.000000001Z"},
      {Utc(2025, 3, 14, 13, 7, 33, 123456789), 0, "2025-03-14T13:07:33.123456789Z"},
      {Utc(2025, 3, 14, 13, 7, 33, 100000000), 0, "2025-03-14T13:07:33.1Z"},
      {Utc(2025, 3, 14, 13, 7, 33, 120), 0, "2025-03-14T13:07:33.00000012Z"},
      {Utc(2025, 3, 14, 16), kBeijingOffsetSeconds, "2025-03-15T00:00:00+08:00"},
      {Utc(2025, 3, 14, 2, 0, 0, 500000000), -(5 * 3600 + 30 * 60), "2025-03-13T20:30:00.5-05:30"},
      {Utc(1970, 1, 1), 0, "1970-01-01T00:00:00Z"},
      {Instant(nanoseconds(-500000000)), 0, "1969-12-31T23:59:59.5Z"},
      {Instant(nanoseconds(-1)), kBeijingOffsetSeconds, "1970-01-01T07:59:59.999999999+08:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRFC3339(c.t, c.offset), c.text);
}

// The instant and the offset are compared separately, because texts with different offsets can
// name the same instant. With +23:59, 23:59:59 comes back to 00:00:59 UTC on the same day.
// "-00:00" is accepted and stored as plain 0.
TEST(ParseRFC3339, AcceptedForms) {
  struct Case {
    const char* text;
    Instant instant;
    int offset;
  };
  const Case cases[] = {
      {"2025-03-14T21:07:33.48+08:00", Utc(2025, 3, 14, 13, 7, 33, 480000000),
       kBeijingOffsetSeconds},
      {"2025-03-14T13:07:33Z", Utc(2025, 3, 14, 13, 7, 33), 0},
      {"2025-03-15T00:00:00+08:00", Utc(2025, 3, 14, 16), kBeijingOffsetSeconds},
      {"2025-03-14T13:07:33.5Z", Utc(2025, 3, 14, 13, 7, 33, 500000000), 0},
      {"2025-03-14T13:07:33.000000001Z", Utc(2025, 3, 14, 13, 7, 33, 1), 0},
      {"2025-03-14T13:07:33.100Z", Utc(2025, 3, 14, 13, 7, 33, 100000000), 0},
      {"2025-03-13T20:30:00-05:30", Utc(2025, 3, 14, 2), -(5 * 3600 + 30 * 60)},
      {"2025-03-14T13:07:33-00:00", Utc(2025, 3, 14, 13, 7, 33), 0},
      {"2024-02-29T23:59:59+23:59", Utc(2024, 2, 29, 0, 0, 59), 23 * 3600 + 59 * 60},
      {"2000-02-29T00:00:00Z", Utc(2000, 2, 29), 0},
      {"1969-12-31T23:59:59.999999999Z", Instant(nanoseconds(-1)), 0},
  };
  for (const Case& c : cases) {
    Result<Timestamp> got = ParseRFC3339(c.text);
    // Leaves the test on an error result, before got-> is used below.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.message();
    EXPECT_EQ(got->instant, c.instant) << c.text;
    EXPECT_EQ(got->offset_seconds, c.offset) << c.text;
  }
}

TEST(ParseRFC3339, FormatThenParseGivesTheSameInstant) {
  // The values cover zero, one nanosecond either side of the epoch, a fraction with trailing
  // zeros, a full nine-digit fraction, and a time some 50 years before 1970 whose 7 ns must keep
  // its leading zeros.
  for (long long ns : {0LL, 1LL, -1LL, 1741957653480000000LL, 1741957653123456789LL,
                       -86400LL * 1000000000 * 365 * 50 + 7}) {
    // All three offsets are whole minutes, so the text can carry them exactly and the parsed
    // offset can equal the original.
    for (int offset : {0, kBeijingOffsetSeconds, -3 * 3600}) {
      const Instant t{nanoseconds(ns)};
      Result<Timestamp> back = ParseRFC3339(FormatRFC3339(t, offset));
      ASSERT_TRUE(back.ok()) << FormatRFC3339(t, offset);
      EXPECT_EQ(*back, (Timestamp{t, offset}));
    }
  }
}

// Only ok() is checked, so either error message satisfies a row. The final two texts are well
// formed with real dates, and fail solely on the range check. "+08" without minutes must be
// refused without reading beyond the end.
TEST(ParseRFC3339, Rejections) {
  const char* bad[] = {
      "",
      "2025-03-14",            // date only
      "2025-03-14T13:07Z",     // no seconds
      "2025-03-14T13:07:33",   // no offset
      "2025-03-14 13:07:33Z",  // space instead of T
      "2025-03-14t13:07:33Z",  // lower-case t
      "2025-03-14T13:07:33z",  // lower-case z
      "2025-3-14T13:07:33Z",   // one-digit month
      "25-03-14T13:07:33Z",
      "+2025-03-14T13:07:33Z",
      "2025-00-14T13:07:33Z",  // month 0
      "2025-13-14T13:07:33Z",  // month 13
      "2025-03-00T13:07:33Z",  // day 0
      "2025-04-31T13:07:33Z",  // April has 30 days
      "2025-02-29T13:07:33Z",  // not a leap year
      "1900-02-29T13:07:33Z",
      "2025-03-14T24:00:00Z",  // hour 24
      "2025-03-14T13:60:00Z",
      "2025-03-14T13:07:60Z",             // leap second
      "2025-03-14T13:07:33.Z",            // empty fraction
      "2025-03-14T13:07:33.1234567890Z",  // ten fraction digits
      "2025-03-14T13:07:33,5Z",           // comma fraction
      "2025-03-14T13:07:33+08",           // short offset
      "2025-03-14T13:07:33+0800",
      "2025-03-14T13:07:33+24:00",
      "2025-03-14T13:07:33+08:60",
      "2025-03-14T13:07:33+08:00 ",  // trailing text
      "2025-03-14T13:07:33Zjunk",
      "2025-03-14T13:07:33ZZ",
      " 2025-03-14T13:07:33Z",
      "2025-03-14T1a:07:33Z",
      "9999-12-31T23:59:59Z",  // beyond what an instant can hold
      "1000-01-01T00:00:00Z",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseRFC3339(text).ok()) << text;
}

// Brackets the call between two clock readings. Equality is allowed, as the clock may not tick
// between calls; the test assumes that the clock is not set back meanwhile.
TEST(Now, IsCloseToTheSystemClock) {
  const auto before = std::chrono::system_clock::now();
  const Instant now = Now();
  const auto after = std::chrono::system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace crv::timefmt

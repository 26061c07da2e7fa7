// Instants, Beijing civil dates and RFC 3339 text.
//
// Beijing time is the fixed offset UTC+08:00 all year, a zone named "Asia/Shanghai". No
// time-zone database, locale or environment is consulted: calendar arithmetic is done by
// hand on the proleptic Gregorian calendar.
//
//   Now                      the wall clock.
//   BeijingDate              the civil date of an instant in Beijing time.
//   NextBeijingMidnight      the first Beijing midnight strictly after an instant.
//   DatePart / IsoDate       YYMMDD and YYYY-MM-DD text of a date.
//   FormatRFC3339            YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM), trailing zeros of
//                            the fraction dropped and no fraction when it is zero.
//   ParseRFC3339             the inverse; keeps the offset the text carried.
//
// Thread-safety: every function is pure (Now reads the clock) and may be called from any
// thread.
#pragma once

#include <chrono>
#include <compare>
#include <string>
#include <string_view>

#include "internal/platform/status/status.h"

namespace crv::timefmt {

// A point in time with nanosecond precision (UTC, leap seconds not counted).
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

inline constexpr std::string_view kBeijingZoneName = "Asia/Shanghai";
inline constexpr int kBeijingOffsetSeconds = 8 * 3600;
inline constexpr int kUtcOffsetSeconds = 0;

Instant Now();

// A calendar date (proleptic Gregorian).
struct Date {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  friend auto operator<=>(const Date&, const Date&) = default;
};

// The civil date of `t` at the given offset east of UTC.
Date CivilDate(Instant t, int offset_seconds);
// The civil date of `t` in Beijing time.
Date BeijingDate(Instant t);
// The earliest Beijing midnight (00:00:00+08:00) strictly after `t`.
Instant NextBeijingMidnight(Instant t);

// "YYMMDD": year within the century, month, day; two digits each.
std::string DatePart(Date d);
// "YYYY-MM-DD".
std::string IsoDate(Date d);

// Days since 1970-01-01 of a civil date, and back. Valid for any int year.
long long DaysFromCivil(Date d);
Date CivilFromDays(long long days);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// RFC 3339 text of `t` seen at `offset_seconds` east of UTC (a whole number of minutes,
// less than 24 hours either way): "Z" when the offset is 0, else "+HH:MM"/"-HH:MM".
std::string FormatRFC3339(Instant t, int offset_seconds);
// FormatRFC3339(t, kBeijingOffsetSeconds).
std::string FormatBeijing(Instant t);

// An instant together with the offset its text carried.
struct Timestamp {
  Instant instant;
  int offset_seconds = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// Parses "YYYY-MM-DDTHH:MM:SS", an optional "." with one to nine digits, then "Z" or
// "+HH:MM"/"-HH:MM". Anything else (lower-case t or z, bad month or day, hour 24,
// second 60, missing parts, more than nine fraction digits, trailing text) is an error.
Result<Timestamp> ParseRFC3339(std::string_view text);

}  // namespace crv::timefmt

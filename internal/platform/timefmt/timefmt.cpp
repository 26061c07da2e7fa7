/*
 * Converts between nanosecond instants, civil dates and RFC 3339 text with integer arithmetic.
 * Formatting splits an instant into seconds and nanoseconds, adds the offset to the seconds and
 * floor-divides by 86400, which gives a day number for CivilFromDays and a second of the day.
 * Parsing runs the other way: it checks the fields, gets a day number from DaysFromCivil,
 * subtracts the offset and checks the range before scaling to nanoseconds.
 */
#include "internal/platform/timefmt/timefmt.h"

#include <cstdint>
#include <limits>

namespace crv::timefmt {
namespace {

using std::chrono::nanoseconds;

constexpr long long kSecondsPerDay = 86400;
constexpr long long kNanosPerSecond = 1'000'000'000;

// Floor division and its non-negative remainder, so instants before 1970 fall on the
// right day and second.
constexpr long long FloorDiv(long long a, long long b) {
  // C++ division truncates toward zero, so one is taken off when there is a remainder and the
  // signs differ: -1 / 86400 is 0 and becomes -1, and FloorMod then gives 86399.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
constexpr long long FloorMod(long long a, long long b) { return a - FloorDiv(a, b) * b; }

// Whole seconds since the epoch and the nanoseconds within that second (0..999999999).
struct SplitTime {
  long long seconds;
  long long nanos;
};

SplitTime Split(Instant t) {
  const long long ns = t.time_since_epoch().count();
  return {FloorDiv(ns, kNanosPerSecond), FloorMod(ns, kNanosPerSecond)};
}

// Collects digits from the lowest up, then writes them in reverse after zero padding. The width is
// a minimum, so a longer value is not cut. The value must not be negative, since its remainders
// would fall below '0'.
void AppendDigits(std::string& out, long long value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

void AppendYear(std::string& out, int year) {
  if (year < 0) {
    out.push_back('-');
    // Widened before negation, because the smallest int has no positive counterpart in int. Year
    // -5 becomes "-0005".
    AppendDigits(out, -static_cast<long long>(year), 4);
  } else {
    AppendDigits(out, year, 4);
  }
}

// Reads exactly `width` ASCII digits at `pos`; -1 when any is missing or not a digit.
int ReadDigits(std::string_view s, std::size_t pos, std::size_t width) {
  // Checked before any character is read, so callers may pass positions past the end of a short
  // text and simply get -1.
  if (pos + width > s.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

Status Invalid() { return Status::Error("invalid RFC 3339 time"); }

}  // namespace

Instant Now() {
  return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The days-from-civil algorithm over 400-year eras (146097 days each), with years
// starting in March so the leap day is the last day of the year.
long long DaysFromCivil(Date d) {
  // January and February belong to the previous March-based year.
  const long long y = static_cast<long long>(d.year) - (d.month <= 2 ? 1 : 0);
  const long long era = FloorDiv(y, 400);
  const long long yoe = y - era * 400;                           // 0..399
  const long long mp = d.month > 2 ? d.month - 3 : d.month + 9;  // 0..11
  // (153 * mp + 2) / 5 is the number of days before month mp, counted from March: 0, 31, 61, 92
  // and so on up to 337 for February.
  const long long doy = (153 * mp + 2) / 5 + d.day - 1;          // 0..365
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;   // 0..146096
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. For that date y is 1969, era
  // 4, yoe 369 and doy 306, so doe is 135080 and 4 * 146097 + 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

Date CivilFromDays(long long days) {
  const long long z = days + 719468;
  const long long era = FloorDiv(z, 146097);
  const long long doe = z - era * 146097;                                       // 0..146096
  // Takes out the leap days so that dividing by 365 gives the year. The last term matters on the
  // final day of an era: for doe 146096 the sum is 145999, giving 399, where 146000 would give
  // 400.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0..365
  // Inverts the month formula of DaysFromCivil.
  const long long mp = (5 * doy + 2) / 153;                                     // 0..11
  Date d;
  d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  d.year = static_cast<int>(yoe + era * 400 + (d.month <= 2 ? 1 : 0));
  return d;
}

Date CivilDate(Instant t, int offset_seconds) {
  const long long local = Split(t).seconds + offset_seconds;
  return CivilFromDays(FloorDiv(local, kSecondsPerDay));
}

Date BeijingDate(Instant t) { return CivilDate(t, kBeijingOffsetSeconds); }

// Adding one to the floored local day makes the result strictly later than t: an instant exactly
// at Beijing midnight yields the midnight 24 hours on.
Instant NextBeijingMidnight(Instant t) {
  const long long local = Split(t).seconds + kBeijingOffsetSeconds;
  const long long next_day = FloorDiv(local, kSecondsPerDay) + 1;
  const long long utc_seconds = next_day * kSecondsPerDay - kBeijingOffsetSeconds;
  return Instant(std::chrono::seconds(utc_seconds));
}

std::string DatePart(Date d) {
  std::string out;
  // The floor remainder keeps the two digits non-negative for years below zero; 2000 and 2100 both
  // give "00".
  AppendDigits(out, FloorMod(d.year, 100), 2);
  AppendDigits(out, d.month, 2);
  AppendDigits(out, d.day, 2);
  return out;
}

std::string IsoDate(Date d) {
  std::string out;
  AppendYear(out, d.year);
  out.push_back('-');
  AppendDigits(out, d.month, 2);
  out.push_back('-');
  AppendDigits(out, d.day, 2);
  return out;
}

std::string FormatRFC3339(Instant t, int offset_seconds) {
  const SplitTime split = Split(t);
  // The offset is in whole seconds, so it moves the date and the time of day but leaves the
  // nanoseconds untouched.
  const long long local = split.seconds + offset_seconds;
  const long long second_of_day = FloorMod(local, kSecondsPerDay);

  std::string out = IsoDate(CivilFromDays(FloorDiv(local, kSecondsPerDay)));
  // Room for a four-digit year at full length: 10 for the date, 1 for "T", 8 for the time, 10 for
  // the fraction and 6 for the offset.
  out.reserve(35);
  out.push_back('T');
  AppendDigits(out, second_of_day / 3600, 2);
  out.push_back(':');
  AppendDigits(out, second_of_day / 60 % 60, 2);
  out.push_back(':');
  AppendDigits(out, second_of_day % 60, 2);

  // The zero test also lets the loop below end, as zero is divisible by 10 forever. Width falls
  // with each dropped zero to keep the leading ones: 120 ns becomes 12 with width 8, written
  // ".00000012".
  if (split.nanos != 0) {
    long long frac = split.nanos;
    int width = 9;
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    out.push_back('.');
    AppendDigits(out, frac, width);
  }

  if (offset_seconds == 0) {
    out.push_back('Z');
  } else {
    // Seconds beyond a whole minute would shift the fields above yet not show in this text, so the
    // offset must be whole minutes.
    const int minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
    out.push_back(offset_seconds < 0 ? '-' : '+');
    AppendDigits(out, minutes / 60, 2);
    out.push_back(':');
    AppendDigits(out, minutes % 60, 2);
  }
  return out;
}

std::string FormatBeijing(Instant t) { return FormatRFC3339(t, kBeijingOffsetSeconds); }

Result<Timestamp> ParseRFC3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS is 19 fixed characters.
  const int year = ReadDigits(s, 0, 4);
  const int month = ReadDigits(s, 5, 2);
  const int day = ReadDigits(s, 8, 2);
  const int hour = ReadDigits(s, 11, 2);
  const int minute = ReadDigits(s, 14, 2);
  const int second = ReadDigits(s, 17, 2);
  // The seconds field sits last, so once it has been read the text is known to hold 19 characters.
  // The short-circuiting tests therefore index the separators within bounds.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || s[4] != '-' ||
      s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return Invalid();
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return Invalid();
  }

  std::size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (++digits > 9) return Invalid();
      nanos = nanos * 10 + (s[pos] - '0');
      ++pos;
    }
    if (digits == 0) return Invalid();
    // Scales the fraction to nanoseconds: ".48" is read as 48 and multiplied by 10 seven times to
    // 480000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }

  int offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    const int oh = ReadDigits(s, pos + 1, 2);
    const int om = ReadDigits(s, pos + 4, 2);
    // A readable minute field at pos + 4 proves that pos + 3 exists, so the colon is tested after
    // the two digit checks.
    if (oh < 0 || om < 0 || s[pos + 3] != ':' || oh > 23 || om > 59) return Invalid();
    offset = sign * (oh * 3600 + om * 60);
    pos += 6;
  } else {
    return Invalid();
  }
  if (pos != s.size()) return Invalid();

  // Local time minus the offset is UTC: 21:07:33+08:00 becomes 13:07:33.
  const long long seconds = DaysFromCivil({year, month, day}) * kSecondsPerDay + hour * 3600LL +
                            minute * 60LL + second - offset;
  // An instant holds nanoseconds in 64 bits: about the years 1677 to 2262.
  constexpr long long kMax = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond;
  // Runs before the multiplication, which could otherwise overflow. Seconds equal to kMax are
  // refused because the nanoseconds are added on top; -kMax is accepted because they move the
  // value toward zero.
  if (seconds >= kMax || seconds < -kMax) return Status::Error("RFC 3339 time out of range");
  return Timestamp{Instant(nanoseconds(seconds * kNanosPerSecond + nanos)), offset};
}

}  // namespace crv::timefmt

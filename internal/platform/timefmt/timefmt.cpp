#include "internal/platform/timefmt/timefmt.h"

namespace crv::timefmt {

Instant Now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }
Date CivilDate(Instant, int) { return {}; }
Date BeijingDate(Instant) { return {}; }
Instant NextBeijingMidnight(Instant t) { return t; }
std::string DatePart(Date) { return "700101"; }
std::string IsoDate(Date) { return "1970-01-01"; }
long long DaysFromCivil(Date) { return 0; }
Date CivilFromDays(long long) { return {}; }
bool IsLeapYear(int) { return false; }
int DaysInMonth(int, int) { return 31; }
std::string FormatRFC3339(Instant, int) { return "1970-01-01T00:00:00Z"; }
std::string FormatBeijing(Instant) { return "1970-01-01T08:00:00+08:00"; }
Result<Timestamp> ParseRFC3339(std::string_view) { return Status::Error("not implemented"); }

}  // namespace crv::timefmt

#pragma once

#include <cstdint>

#include "platform/Export.h"
#include "platform/os/system/Clock.h"

namespace zt::os {

// The date-time value that crosses modules, laid out like the Windows
// automation date: days since 1899-12-30 00:00 local time, the fraction being
// the time of day. Before that day the integer part counts days back and the
// fraction's absolute value is still the time of day (-1.25 is 1899-12-29
// 06:00).
struct DateTime {
  double days = 0.0;
};
static_assert(sizeof(DateTime) == 8, "DateTime crosses module boundaries");

// Days since 1970-01-01 of a proleptic Gregorian date, independent of any
// time zone; months and days out of range carry over (month 13 is next
// January, day 0 the last day of the month before).
ZT_PLATFORM_API int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

// From local parts; out-of-range parts carry over (month 13 is next January).
ZT_PLATFORM_API DateTime dateTimeFromLocal(int year, int month, int day, int hour, int minute,
                                           int second, int millisecond = 0);

// Local parts rounded to the nearest millisecond. False (out untouched) for a
// value that is not finite or lies outside the years 100-9999. `dst` is false.
ZT_PLATFORM_API bool dateTimeToLocal(DateTime dt, LocalTime& out);

// Local date-time of an instant, and the instant of a local date-time (with
// the zone's rules; a time in a spring-forward gap is normalised by mktime).
ZT_PLATFORM_API DateTime dateTimeFromTimestamp(Timestamp t);
ZT_PLATFORM_API Timestamp timestampFromDateTime(DateTime dt);

// The current local date-time, through clockNow().
ZT_PLATFORM_API DateTime dateTimeNow();

// Adds a span of days (fractions are times) with the same continuous time
// line the comparisons use, so dates before 1899-12-30 step the right way.
ZT_PLATFORM_API DateTime addDays(DateTime dt, double days);

// Continuous value on the time line (-1.25 → -0.75): what comparisons and
// differences use.
ZT_PLATFORM_API double dateTimeLinear(DateTime dt);
ZT_PLATFORM_API DateTime dateTimeFromLinear(double linear);

inline bool operator==(DateTime a, DateTime b) { return dateTimeLinear(a) == dateTimeLinear(b); }
inline bool operator!=(DateTime a, DateTime b) { return !(a == b); }
inline bool operator<(DateTime a, DateTime b) { return dateTimeLinear(a) < dateTimeLinear(b); }
inline bool operator>(DateTime a, DateTime b) { return b < a; }
inline bool operator<=(DateTime a, DateTime b) { return !(b < a); }
inline bool operator>=(DateTime a, DateTime b) { return !(a < b); }

}  // namespace zt::os

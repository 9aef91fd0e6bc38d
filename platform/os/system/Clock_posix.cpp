/*
 * Wraps the system clock and the C library's local-time conversions in the Timestamp and LocalTime
 * types, and lets a test hook replace the clock.
 */
#include "platform/os/system/Clock.h"

#include <time.h>

#include "platform/HookPoints.h"

namespace zt::os {

Timestamp clockNow() {
  Timestamp now;
  // If the hook returns false, the real clock is used instead.
  if (zt_hook_clock_now != nullptr && zt_hook_clock_now(&now)) return now;
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Timestamp{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

LocalTime toLocalTime(Timestamp t) {
  const time_t secs = static_cast<time_t>(t.seconds);
  struct tm tm = {};
  ::localtime_r(&secs, &tm);
  LocalTime lt;
  // struct tm counts years from 1900 and months from 0.
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  // The value is truncated, not rounded: 999999999 nanoseconds gives 999.
  lt.millisecond = t.nanoseconds / 1000000;
  lt.dayOfWeek = tm.tm_wday;
  lt.dayOfYear = tm.tm_yday;
  lt.dst = tm.tm_isdst > 0;
  return lt;
}

std::string formatLocalTime(Timestamp t, const char* format) {
  const time_t secs = static_cast<time_t>(t.seconds);
  struct tm tm = {};
  if (!::localtime_r(&secs, &tm)) return "";
  char out[256];
  // strftime returns 0 when the result plus its terminator does not fit in 256 bytes, so an
  // overlong result comes back as an empty string.
  return std::string(out, ::strftime(out, sizeof out, format, &tm));
}

Timestamp fromLocalTime(const LocalTime& lt) {
  // Milliseconds outside 0-999 carry into the seconds before mktime sees them.
  int64_t ms = lt.millisecond;
  int64_t carry = ms / 1000;
  ms %= 1000;
  // For example, -1 ms gives carry 0 and remainder -1, which becomes 999 ms with carry -1; 2500 ms
  // gives carry 2 and 500 ms.
  if (ms < 0) {
    ms += 1000;
    --carry;
  }
  struct tm tm = {};
  tm.tm_year = lt.year - 1900;
  tm.tm_mon = lt.month - 1;
  tm.tm_mday = lt.day;
  tm.tm_hour = lt.hour;
  tm.tm_min = lt.minute;
  tm.tm_sec = lt.second;
  // Let the zone decide whether daylight saving applies at that wall time.
  tm.tm_isdst = -1;
  const time_t secs = ::mktime(&tm);
  return Timestamp{static_cast<int64_t>(secs) + carry, static_cast<int32_t>(ms * 1000000)};
}

}  // namespace zt::os

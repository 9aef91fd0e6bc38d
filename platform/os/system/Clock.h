#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// A point in time, UTC, counted from the Unix epoch. `nanoseconds` is always in
// [0, 999999999], also for times before 1970.
struct Timestamp {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
};

inline bool operator==(const Timestamp& a, const Timestamp& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}
inline bool operator!=(const Timestamp& a, const Timestamp& b) { return !(a == b); }
inline bool operator<(const Timestamp& a, const Timestamp& b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
}

// The one clock of the system: the system clock, or a test's clock in a test
// process (platform/HookPoints.h). May be called on any thread.
ZT_PLATFORM_API Timestamp clockNow();

// Broken-down local time in the process's time zone.
struct LocalTime {
  int year = 0;
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-60 (60 only for a leap second)
  int millisecond = 0;
  int dayOfWeek = 0;  // 0 = Sunday
  int dayOfYear = 0;  // 0-based
  bool dst = false;
};

// Local time of `t` (milliseconds truncated from the nanoseconds).
ZT_PLATFORM_API LocalTime toLocalTime(Timestamp t);

// `t` in local time through strftime's `format` (at most 255 bytes of result).
ZT_PLATFORM_API std::string formatLocalTime(Timestamp t, const char* format);

// The instant of local time `lt` (dayOfWeek, dayOfYear and dst are ignored; the
// zone decides whether daylight saving applies). Out-of-range fields are
// normalised as mktime does.
ZT_PLATFORM_API Timestamp fromLocalTime(const LocalTime& lt);

}  // namespace zt::os

#include "platform/os/Clock.h"

#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace zt::os {

namespace {

std::mutex g_mutex;
// Guarded by g_mutex
std::shared_ptr<const std::function<Timestamp()>> g_testClock;
// Lets clockNow skip the lock while no test clock is set.
std::atomic<bool> g_haveTestClock{false};

}  // namespace

Timestamp clockNow() {
  if (g_haveTestClock.load(std::memory_order_acquire)) {
    std::shared_ptr<const std::function<Timestamp()>> clock;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      clock = g_testClock;
    }
    // Called outside the lock: a test clock may itself use the os services.
    if (clock) return (*clock)();
  }
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Timestamp{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

void setClockForTesting(std::function<Timestamp()> clock) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (clock) {
    g_testClock = std::make_shared<const std::function<Timestamp()>>(std::move(clock));
  } else {
    g_testClock.reset();
  }
  g_haveTestClock.store(g_testClock != nullptr, std::memory_order_release);
}

void resetClockForTesting() { setClockForTesting(nullptr); }

LocalTime toLocalTime(Timestamp t) {
  const time_t secs = static_cast<time_t>(t.seconds);
  struct tm tm = {};
  ::localtime_r(&secs, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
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
  return std::string(out, ::strftime(out, sizeof out, format, &tm));
}

Timestamp fromLocalTime(const LocalTime& lt) {
  // Milliseconds outside 0-999 carry into the seconds before mktime sees them.
  int64_t ms = lt.millisecond;
  int64_t carry = ms / 1000;
  ms %= 1000;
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

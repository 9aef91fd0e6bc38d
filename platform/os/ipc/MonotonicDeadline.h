#pragma once

#include <time.h>

#include <cstdint>

namespace zt::os {

// The absolute CLOCK_MONOTONIC time `ms` milliseconds from now, for the waits on
// shared futex words and robust mutexes: an absolute deadline is not stretched by
// retries after spurious wake-ups, and clock changes do not touch it. Internal to
// the os layer.
inline timespec deadlineOn(clockid_t clock, uint32_t ms) {
  timespec ts;
  clock_gettime(clock, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

inline timespec monotonicDeadline(uint32_t ms) { return deadlineOn(CLOCK_MONOTONIC, ms); }

}  // namespace zt::os

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/os/system/Clock.h"
#include "platform/os/system/tests/BerlinZoneTest.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"

namespace zt::os {
namespace {

using ClockTest = BerlinZoneTest;

TEST_F(ClockTest, TestClockReplacesTheSystemClock) {
  int calls = 0;
  setClockForTesting([&] {
    ++calls;
    return Timestamp{1234567890, 5};
  });
  EXPECT_EQ(clockNow(), (Timestamp{1234567890, 5}));
  EXPECT_EQ(calls, 1);
  resetClockForTesting();
  // time() reads a coarse clock that may lag the precise one by a tick.
  const int64_t before = std::time(nullptr);
  const Timestamp now = clockNow();
  EXPECT_GE(now.seconds, before);
  EXPECT_LE(now.seconds, std::time(nullptr) + 1);
  EXPECT_GE(now.nanoseconds, 0);
  EXPECT_LT(now.nanoseconds, 1000000000);
  EXPECT_EQ(calls, 1);
}

TEST_F(ClockTest, LocalTimeAcrossDaylightSaving) {
  static const struct {
    int64_t seconds;
    int32_t nanos;
    LocalTime local;  // year, month, day, hour, minute, second, ms, weekday, yday, dst
  } kCases[] = {
      {1711846799, 999999999, {2024, 3, 31, 1, 59, 59, 999, 0, 90, false}},
      {1711846800, 0, {2024, 3, 31, 3, 0, 0, 0, 0, 90, true}},
      {1729990799, 500000000, {2024, 10, 27, 2, 59, 59, 500, 0, 300, true}},
      {1729990800, 0, {2024, 10, 27, 2, 0, 0, 0, 0, 300, false}},
      {1705316400, 1000000, {2024, 1, 15, 12, 0, 0, 1, 1, 14, false}},
      {-315619200, 0, {1960, 1, 1, 1, 0, 0, 0, 5, 0, false}},
  };
  for (const auto& c : kCases) {
    const LocalTime lt = toLocalTime(Timestamp{c.seconds, c.nanos});
    const LocalTime& e = c.local;
    EXPECT_EQ(lt.year, e.year) << c.seconds;
    EXPECT_EQ(lt.month, e.month) << c.seconds;
    EXPECT_EQ(lt.day, e.day) << c.seconds;
    EXPECT_EQ(lt.hour, e.hour) << c.seconds;
    EXPECT_EQ(lt.minute, e.minute) << c.seconds;
    EXPECT_EQ(lt.second, e.second) << c.seconds;
    EXPECT_EQ(lt.millisecond, e.millisecond) << c.seconds;
    EXPECT_EQ(lt.dayOfWeek, e.dayOfWeek) << c.seconds;
    EXPECT_EQ(lt.dayOfYear, e.dayOfYear) << c.seconds;
    EXPECT_EQ(lt.dst, e.dst) << c.seconds;
    // Back again, except inside the repeated autumn hour, which is ambiguous.
    if (c.seconds != 1729990800) {
      EXPECT_EQ(fromLocalTime(lt), (Timestamp{c.seconds, e.millisecond * 1000000})) << c.seconds;
    }
  }
}

TEST_F(ClockTest, FromLocalTimeNormalises) {
  static const struct {
    LocalTime local;
    int64_t seconds;
    int32_t nanos;
  } kCases[] = {
      // Summer and winter: the zone decides the offset, not the dst field.
      {{2024, 7, 1, 12, 0, 0, 0, 0, 0, false}, 1719828000, 0},
      {{2024, 1, 15, 12, 0, 0, 250, 0, 0, true}, 1705316400, 250000000},
      // Carries: day 0, month 13, milliseconds out of range.
      {{2024, 7, 0, 12, 0, 0, 0, 0, 0, false}, 1719828000 - 86400, 0},
      {{2023, 13, 15, 12, 0, 0, 0, 0, 0, false}, 1705316400, 0},
      {{2024, 1, 15, 12, 0, 0, 1500, 0, 0, false}, 1705316401, 500000000},
      {{2024, 1, 15, 12, 0, 0, -1, 0, 0, false}, 1705316399, 999000000},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(fromLocalTime(c.local), (Timestamp{c.seconds, c.nanos}))
        << c.local.year << "-" << c.local.month << "-" << c.local.day << " ms "
        << c.local.millisecond;
  }
  // 02:30 does not exist on the spring-forward day; it lands an hour apart
  // from the neighbouring valid times, never fails.
  const Timestamp gap = fromLocalTime({2024, 3, 31, 2, 30, 0, 0, 0, 0, false});
  EXPECT_TRUE(gap.seconds == 1711846800 + 1800 || gap.seconds == 1711846800 - 1800) << gap.seconds;
}

}  // namespace
}  // namespace zt::os

/*
 * Tests DateTime, a double count of days from 1899-12-30 midnight. The whole part gives the date
 * and the absolute value of the fraction gives the time of day, so below zero the dates run
 * backward while each day's time still runs forward. The tables check parts to days and back,
 * rounding to the millisecond, refusal of values outside years 100 to 9999, carrying of
 * out-of-range parts, and ordering and adding along real time. In Europe/Berlin, through
 * BerlinZoneTest, they also check conversion to and from timestamps across daylight saving, and
 * that dateTimeNow reads the test clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "platform/os/system/DateTime.h"
#include "platform/os/system/tests/BerlinZoneTest.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"

namespace zt::os {
namespace {

// The fields follow the argument order of dateTimeFromLocal.
struct Parts {
  int year, month, day, hour, minute, second, ms;
};

// Tests compare these strings, so all seven fields are checked in one step and a failure reads as
// a date.
std::string show(const Parts& p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.ms);
  return buf;
}

// Drops the weekday, day of year and dst, which the tests check on their own.
std::string show(const LocalTime& t) {
  return show(Parts{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond});
}

DateTime fromParts(const Parts& p) {
  return dateTimeFromLocal(p.year, p.month, p.day, p.hour, p.minute, p.second, p.ms);
}

TEST(DateTime, KnownValuesBothWays) {
  // Day 0 is 1899-12-30, a Saturday: weekday 6 counting from Sunday as 0, and day of year 363
  // counting from 0. -1.25 is 1899-12-29 at 06:00, the date from -1 and the time from 0.25.
  // 2024-02-29 is day 45351, a Thursday.
  static const struct {
    Parts parts;
    double days;
    int dayOfWeek;
    int dayOfYear;
  } kCases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0, 6, 363},    {{1900, 1, 1, 0, 0, 0, 0}, 2.0, 1, 0},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5, 6, 0},   {{1899, 12, 30, 6, 0, 0, 0}, 0.25, 6, 363},
      {{1899, 12, 29, 0, 0, 0, 0}, -1.0, 5, 362},   {{1899, 12, 29, 6, 0, 0, 0}, -1.25, 5, 362},
      {{1899, 12, 29, 18, 0, 0, 0}, -1.75, 5, 362}, {{1800, 1, 1, 0, 0, 0, 0}, -36522.0, 3, 0},
      {{100, 1, 1, 0, 0, 0, 0}, -657434.0, 5, 0},   {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0, 5, 364},
      {{2024, 2, 29, 0, 0, 0, 0}, 45351.0, 4, 59},
  };
  for (const auto& c : kCases) {
    // EXPECT_DOUBLE_EQ allows a few ulps of difference.
    EXPECT_DOUBLE_EQ(fromParts(c.parts).days, c.days) << show(c.parts);
    LocalTime lt;
    ASSERT_TRUE(dateTimeToLocal(DateTime{c.days}, lt)) << c.days;
    EXPECT_EQ(show(lt), show(c.parts)) << c.days;
    EXPECT_EQ(lt.dayOfWeek, c.dayOfWeek) << c.days;
    EXPECT_EQ(lt.dayOfYear, c.dayOfYear) << c.days;
  }
}

TEST(DateTime, ReadsTheTimeAsTheFractionsAbsoluteValue) {
  // -0.25 truncates toward zero to day 0, so it reads as 1899-12-30 06:00. -2.5 gives day -2,
  // which is 12-28 at noon.
  static const struct {
    double days;
    Parts parts;
  } kCases[] = {
      // Between -1 and 0 the day is the base day itself.
      {-0.25, {1899, 12, 30, 6, 0, 0, 0}},
      {-0.5, {1899, 12, 30, 12, 0, 0, 0}},
      {-2.5, {1899, 12, 28, 12, 0, 0, 0}},
      // Doubles a hair off a whole millisecond round to it, also at midnight.
      {36526.5 - 1e-11, {2000, 1, 1, 12, 0, 0, 0}},
      {36526.5 + 1e-11, {2000, 1, 1, 12, 0, 0, 0}},
      {36527.0 - 1e-10, {2000, 1, 2, 0, 0, 0, 0}},
      {-1.0 - (1.0 - 1e-10), {1899, 12, 30, 0, 0, 0, 0}},
      {-1.25 - 1e-11, {1899, 12, 29, 6, 0, 0, 0}},
  };
  // 36527.0 - 1e-10 is about 8.6 microseconds before midnight and rounds up to the next day's
  // 00:00. -1.0 - (1.0 - 1e-10) reads as 12-29 at almost 24:00, and the rounding carries it into
  // 12-30.
  for (const auto& c : kCases) {
    LocalTime lt;
    ASSERT_TRUE(dateTimeToLocal(DateTime{c.days}, lt)) << c.days;
    EXPECT_EQ(show(lt), show(c.parts)) << c.days;
  }
}

TEST(DateTime, RejectsValuesOutOfRange) {
  // Valid whole days run from -657434 (100-01-01) to 2958465 (9999-12-31). 2958466 and -657435 lie
  // one day beyond each end.
  static const double kCases[] = {
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      2958466.0,
      -657435.0,
      1e300,
      -1e300,
  };
  for (double v : kCases) {
    LocalTime lt;
    // The preset shows that a refused value leaves lt untouched.
    lt.year = 42;
    EXPECT_FALSE(dateTimeToLocal(DateTime{v}, lt)) << v;
    EXPECT_EQ(lt.year, 42) << v;
  }
}

TEST(DateTime, PartsRoundTripToTheMillisecond) {
  // The dates lie on both sides of day 0 and at both ends of the range.
  static const Parts kDates[] = {
      {1850, 6, 15, 0, 0, 0, 0}, {1899, 12, 29, 0, 0, 0, 0}, {1899, 12, 30, 0, 0, 0, 0},
      {1970, 1, 1, 0, 0, 0, 0},  {2024, 3, 31, 0, 0, 0, 0},  {9999, 12, 31, 0, 0, 0, 0},
  };
  static const Parts kTimes[] = {
      {0, 0, 0, 0, 0, 0, 0},      {0, 0, 0, 0, 0, 0, 1},      {0, 0, 0, 11, 59, 59, 999},
      {0, 0, 0, 12, 34, 56, 789}, {0, 0, 0, 23, 59, 59, 999}, {0, 0, 0, 23, 59, 59, 0},
  };
  for (const Parts& d : kDates) {
    for (const Parts& t : kTimes) {
      const Parts p{d.year, d.month, d.day, t.hour, t.minute, t.second, t.ms};
      LocalTime lt;
      ASSERT_TRUE(dateTimeToLocal(fromParts(p), lt)) << show(p);
      EXPECT_EQ(show(lt), show(p));
    }
  }
  // Every millisecond of one second, where a truncating reader would slip.
  for (int ms = 0; ms < 1000; ++ms) {
    // Late in the day a millisecond is a tiny share of a large double, about 1.16e-8 days, so an
    // error in the last bits shows here.
    const Parts p{2013, 5, 17, 17, 45, 59, ms};
    LocalTime lt;
    ASSERT_TRUE(dateTimeToLocal(fromParts(p), lt));
    EXPECT_EQ(show(lt), show(p));
  }
}

TEST(DateTime, OutOfRangePartsCarry) {
  // Month 13 carries into January of the next year. Day 0 is the last day of the month before,
  // which is Feb 29 in the leap year 2024. Hour 24 is the next midnight, and -1 ms borrows back
  // across the year. A -1 second at day 0 borrows into the negative days, where the time still
  // reads forward.
  static const struct {
    Parts given;
    Parts expected;
  } kCases[] = {
      {{2023, 13, 1, 0, 0, 0, 0}, {2024, 1, 1, 0, 0, 0, 0}},
      {{2024, 0, 1, 0, 0, 0, 0}, {2023, 12, 1, 0, 0, 0, 0}},
      {{2024, 3, 0, 0, 0, 0, 0}, {2024, 2, 29, 0, 0, 0, 0}},
      {{2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 2, 0, 0, 0, 0}},
      {{2024, 1, 1, 0, 0, 0, -1}, {2023, 12, 31, 23, 59, 59, 999}},
      {{1899, 12, 30, 0, 0, -1, 0}, {1899, 12, 29, 23, 59, 59, 0}},
  };
  for (const auto& c : kCases) {
    LocalTime lt;
    ASSERT_TRUE(dateTimeToLocal(fromParts(c.given), lt)) << show(c.given);
    EXPECT_EQ(show(lt), show(c.expected)) << show(c.given);
  }
}

TEST(DateTime, ComparesAndAddsOnTheTimeLine) {
  // 1899-12-29 00:00 comes before 1899-12-29 06:00, though -1.0 > -1.25.
  EXPECT_TRUE(DateTime{-1.0} < DateTime{-1.25});
  EXPECT_TRUE(DateTime{-1.25} < DateTime{0.0});
  EXPECT_TRUE(DateTime{-1.75} > DateTime{-1.25});
  // -0.25 and 0.25 are the same instant, 1899-12-30 06:00, so they are equal although the doubles
  // differ.
  EXPECT_TRUE(DateTime{-0.25} == DateTime{0.25});
  EXPECT_TRUE(DateTime{2.0} >= DateTime{2.0});
  EXPECT_TRUE(DateTime{2.0} != DateTime{2.5});

  // Adding follows the time line. -1.25 (12-29 06:00) plus a day is 0.25 (12-30 06:00), not -0.25.
  // 0.5 (12-30 noon) less 18 hours is 12-29 18:00, which is -1.75.
  static const struct {
    double from;
    double span;
    double to;
  } kCases[] = {
      {36526.5, 1.5, 36528.0}, {-1.25, 1.0, 0.25},  {0.25, -1.0, -1.25},      {-1.25, 0.5, -1.75},
      {-1.75, -0.5, -1.25},    {0.5, -0.75, -1.75}, {-36522.0, 36524.0, 2.0},
  };
  for (const auto& c : kCases) {
    EXPECT_DOUBLE_EQ(addDays(DateTime{c.from}, c.span).days, c.to) << c.from << " + " << c.span;
  }
}

using DateTimeZoneTest = BerlinZoneTest;

TEST_F(DateTimeZoneTest, TimestampsAcrossDaylightSaving) {
  // 1711846800 is 01:00 UTC on 2024-03-31, when Berlin jumps from 02:00 to 03:00. 1729990800 is
  // 01:00 UTC on 27 October, when 03:00 falls back to 02:00, so local 02:00–02:59 happens twice.
  // Nanoseconds below a millisecond are dropped: 1999999 ns reads as 1 ms.
  static const struct {
    int64_t seconds;
    int32_t nanos;
    Parts local;
    bool ambiguous;  // inside the repeated autumn hour
  } kCases[] = {
      {1711846799, 999000000, {2024, 3, 31, 1, 59, 59, 999}, false},
      {1711846800, 0, {2024, 3, 31, 3, 0, 0, 0}, false},
      {1711846800, 1999999, {2024, 3, 31, 3, 0, 0, 1}, false},
      {1729990799, 999000000, {2024, 10, 27, 2, 59, 59, 999}, true},
      {1729990800, 0, {2024, 10, 27, 2, 0, 0, 0}, true},
      {1729994400, 0, {2024, 10, 27, 3, 0, 0, 0}, false},
      {1719828000, 123000000, {2024, 7, 1, 12, 0, 0, 123}, false},
      {-315619200, 0, {1960, 1, 1, 1, 0, 0, 0}, false},
  };
  for (const auto& c : kCases) {
    // The DateTime holds local wall time, so the timestamp converts through the zone.
    const DateTime dt = dateTimeFromTimestamp(Timestamp{c.seconds, c.nanos});
    LocalTime lt;
    ASSERT_TRUE(dateTimeToLocal(dt, lt)) << c.seconds;
    EXPECT_EQ(show(lt), show(c.local)) << c.seconds;
    const Timestamp back = timestampFromDateTime(dt);
    if (!c.ambiguous) {
      // The expected value keeps only whole milliseconds, as DateTime does.
      EXPECT_EQ(back, (Timestamp{c.seconds, c.local.ms * 1000000})) << c.seconds;
    }
    // Local parts survive the trip through the instant and back.
    ASSERT_TRUE(dateTimeToLocal(dateTimeFromTimestamp(back), lt)) << c.seconds;
    EXPECT_EQ(show(lt), show(c.local)) << c.seconds;
  }
  // The spring gap is one millisecond wide in instants, an hour in local time.
  const DateTime before = fromParts({2024, 3, 31, 1, 59, 59, 999});
  const DateTime after = fromParts({2024, 3, 31, 3, 0, 0, 0});
  const Timestamp a = timestampFromDateTime(before);
  const Timestamp b = timestampFromDateTime(after);
  // 01:59:59.999 CET is 00:59:59.999 UTC and 03:00 CEST is 01:00:00 UTC. Seconds and nanoseconds
  // combine into milliseconds here.
  EXPECT_EQ((b.seconds - a.seconds) * 1000 + (b.nanoseconds - a.nanoseconds) / 1000000, 1);
}

TEST_F(DateTimeZoneTest, NowComesFromTheClock) {
  // 1705316400 is 11:00 UTC on 2024-01-15, noon in Berlin winter time. 456789000 ns shows as 456
  // ms.
  setClockForTesting([] { return Timestamp{1705316400, 456789000}; });
  LocalTime lt;
  ASSERT_TRUE(dateTimeToLocal(dateTimeNow(), lt));
  EXPECT_EQ(show(lt), "2024-01-15 12:00:00.456");
}

}  // namespace
}  // namespace zt::os

// The digest's clock and text (TZ=UTC).
#include <gtest/gtest.h>

#include "plugins/ztopAuditInfo/AuditDigest.h"

namespace zt {
namespace {

// Every timestamp falls in March 2026, so the cases compare days, hours and minutes alone.
os::Timestamp at(int day, int hour, int minute) {
  os::LocalTime t;
  t.year = 2026;
  t.month = 3;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  return os::fromLocalTime(t);
}

// At 10:37 the 60-, 180- and 360-minute intervals all align to 09:00. Interval 0 keeps the current
// hour, hourly at 02:59 gives 00:00, and 180 minutes at 23:10 gives 21:00. A daily digest aligns
// to 06:00 and falls back to day 4 before that hour.
TEST(AuditDigestTest, FirstCallAlignsTheBase) {
  static const struct {
    int32_t howOften;
    int hour, minute;
    int baseDay, baseHour;
  } kCases[] = {
      {60, 10, 37, 5, 9},  {180, 10, 37, 5, 9}, {360, 10, 37, 5, 9},
      {0, 12, 0, 5, 12},   {60, 2, 59, 5, 0},   {1440, 10, 37, 5, 6},
      {1440, 5, 59, 4, 6}, {1440, 6, 0, 5, 6},  {180, 23, 10, 5, 21},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(auditDigestStartBase(at(5, c.hour, c.minute), c.howOften).seconds,
              at(c.baseDay, c.baseHour, 0).seconds)
        << c.howOften << " at " << c.hour << ":" << c.minute;
  }
  // At 10:37 the next full hour is 23 minutes away; exactly on the hour a whole hour is returned,
  // not zero.
  EXPECT_EQ(secondsToNextFullHour(at(5, 10, 37)), 23 * 60);
  EXPECT_EQ(secondsToNextFullHour(at(5, 11, 0)), 3600);
}

TEST(AuditDigestTest, DueWhenTheIntervalLessTwentyMinutesHasPassed) {
  // From a 09:00 base the digest is due only after the interval less 20 minutes has passed. Hourly
  // it is due at 09:41 but not at 09:40, at 180 minutes from 11:41, and at 360 minutes from 14:41.
  static const struct {
    int32_t howOften;
    int hour, minute;  // base 09:00 of day 5
    bool due;
  } kCases[] = {
      {60, 9, 40, false},  {60, 9, 41, true},  {60, 11, 0, true},    {180, 11, 0, false},
      {180, 11, 41, true}, {180, 12, 0, true}, {1440, 12, 0, false}, {360, 14, 41, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(auditDigestDue(c.howOften, at(5, 9, 0), at(5, c.hour, c.minute)), c.due)
        << c.howOften << " at " << c.hour << ":" << c.minute;
  }
  EXPECT_TRUE(auditDigestDue(1440, at(4, 6, 0), at(5, 6, 0)));
}

TEST(AuditDigestTest, Body) {
  const std::vector<std::string> texts = {"first\n", "second\n"};
  const std::string line(46, '=');
  // The header names the folder and the computer; each text is then followed by a blank line and a
  // rule of 46 '=' signs.
  EXPECT_EQ(auditDigestBody("/watch/", "box", texts),
            "Please find below the audit info for directory /watch/ on computer box\n\nfirst\n\n" +
                line + "\nsecond\n\n" + line + "\n");
}

}  // namespace
}  // namespace zt

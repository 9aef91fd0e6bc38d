#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "ztLib/Calendar.h"

namespace zt {
namespace {

TEST(Calendar, IsoWeekMatchesTheCLibraryForEveryDayFrom1970To2100) {
  // The C library's own calendar walks the days (noon keeps daylight-saving
  // changes out of the way) and formats the ISO week as the oracle.
  std::tm day{};
  day.tm_year = 70;
  day.tm_mon = 0;
  day.tm_mday = 1;
  day.tm_hour = 12;
  day.tm_isdst = -1;
  int checked = 0;
  int mismatches = 0;
  for (;;) {
    std::tm t = day;
    ASSERT_NE(std::mktime(&t), static_cast<std::time_t>(-1));
    if (t.tm_year > 200) break;
    char want[16];
    ASSERT_GT(std::strftime(want, sizeof want, "%GW%V", &t), 0u);
    const std::string got = getIsoWeek(t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    if (got != want && ++mismatches < 10) {
      ADD_FAILURE() << t.tm_year + 1900 << "-" << t.tm_mon + 1 << "-" << t.tm_mday << ": " << got
                    << " != " << want;
    }
    // Days from the epoch agree with the C library's weekday as well.
    const int64_t days = daysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    EXPECT_EQ(((days + 4) % 7 + 7) % 7, t.tm_wday) << got;
    ++checked;
    day = t;
    ++day.tm_mday;
    day.tm_isdst = -1;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(checked, 47847);
}

TEST(Calendar, KnownWeeksAndCarriedDates) {
  static const struct {
    int day, month, year;
    const char* week;
  } kCases[] = {
      {1, 1, 2016, "2015W53"},  // a Friday
      {31, 12, 2012, "2013W01"}, {4, 1, 2021, "2021W01"},   {3, 1, 2021, "2020W53"},
      {29, 2, 2024, "2024W09"},  {32, 12, 2020, "2020W53"},  // carried to 2021-01-01
      {1, 13, 2020, "2020W53"},                              // month 13 is next January
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(getIsoWeek(c.day, c.month, c.year), c.week)
        << c.year << "-" << c.month << "-" << c.day;
  }
  EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(daysFromCivil(2000, 3, 0), daysFromCivil(2000, 2, 29));
  EXPECT_EQ(daysFromCivil(1969, 12, 31), -1);
}

}  // namespace
}  // namespace zt

/*
 * Computes ISO 8601 week labels and converts the platform's local time to a std::tm. getIsoWeek
 * normalises the date's year with daysFromCivil, takes the week from the day of the year and the
 * weekday, and then moves the days at either end into the neighbouring week-numbering year.
 */
#include "ztLib/Calendar.h"

#include <cstdint>

#include "platform/os/system/DateTime.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Rounds toward negative infinity, so floorDiv(-1, 12) is -1 and month 0 falls in the previous
// year; plain division would give 0.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) { return os::daysFromCivil(y, m, d); }

std::string getIsoWeek(int day, int month, int year) {
  const int64_t days = daysFromCivil(year, month, day);
  // The normalised year: 31 December + 1 day is next year's first day.
  int64_t y = year + floorDiv(month - 1, 12);
  while (days < daysFromCivil(y, 1, 1)) --y;
  while (days >= daysFromCivil(y + 1, 1, 1)) ++y;

  // 1970-01-01 was a Thursday; weekday with Monday = 1 ... Sunday = 7.
  const int64_t weekday = ((days + 3) % 7 + 7) % 7 + 1;
  const int64_t yday = days - daysFromCivil(y, 1, 1);

  const int64_t e = yday + 1 - weekday;
  int64_t week = e < 0 ? 0 : e / 7 + 1;
  // The weekday of 1 January: 0 Monday, 6 Tuesday, 5 Wednesday, 4 Thursday,
  // 3 Friday, 2 Saturday, 1 Sunday.
  const int64_t jan1 = ((e % 7) + 7) % 7;
  if (jan1 > 3) ++week;

  int64_t weekYear = y;
  // A 53rd week stays only when the year starts on a Thursday, or on a Wednesday in a leap year;
  // otherwise it is week 1 of the next year.
  if (week == 53) {
    const bool keep = jan1 == 4 || (jan1 == 5 && isLeapYear(y));
    if (!keep) {
      week = 1;
      ++weekYear;
    }
  } else if (week == 0) {
    // Example: 2016-01-01 is a Friday, so yday 0, weekday 5, e = -4, week 0 and jan1 3, which
    // gives week 53 of 2015.
    --weekYear;
    if (jan1 == 1) {
      week = 52;
    } else if (jan1 == 3) {
      week = 53;
    } else if (jan1 == 2) {
      week = isLeapYear(weekYear) ? 53 : 52;
    }
  }
  return formatText("%dW%.2d", static_cast<int>(weekYear), static_cast<int>(week));
}

std::tm toTm(const os::LocalTime& lt) {
  std::tm t{};
  t.tm_year = lt.year - 1900;
  t.tm_mon = lt.month - 1;
  t.tm_mday = lt.day;
  t.tm_hour = lt.hour;
  t.tm_min = lt.minute;
  t.tm_sec = lt.second;
  t.tm_wday = lt.dayOfWeek;
  t.tm_yday = lt.dayOfYear;
  t.tm_isdst = lt.dst ? 1 : 0;
  return t;
}

}  // namespace zt

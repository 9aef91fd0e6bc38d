#include "platform/os/system/DateTime.h"

#include <cmath>

namespace zt::os {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Day numbers (0 = 1899-12-30) of 0100-01-01 and 9999-12-31, the range the
// value type has always accepted.
constexpr int64_t kFirstDay = -657434;
constexpr int64_t kLastDay = 2958465;
// 1970-01-01 as a day number.
constexpr int64_t kUnixEpochDay = 25569;

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void civilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Splits a value into its day number and the time of day in whole
// milliseconds, rounded to the nearest one: values are doubles, and 12:00:00
// stored as 0.49999999999 must not read back as 11:59:59.
bool split(double v, int64_t& dayNumber, int64_t& ms) {
  if (!std::isfinite(v)) return false;
  // Well outside the range: no int64 overflow below.
  if (v < kFirstDay - 2.0 || v > kLastDay + 2.0) return false;
  double ip;
  double frac;
  if (v >= 0) {
    ip = std::floor(v);
    frac = v - ip;
  } else {
    // Before the base day the integer part is the day and the fraction's
    // absolute value is the time (-1.25 is the day before, at 06:00).
    ip = std::trunc(v);
    frac = ip - v;
  }
  dayNumber = static_cast<int64_t>(ip);
  ms = std::llround(frac * kMsPerDay);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++dayNumber;
  }
  return dayNumber >= kFirstDay && dayNumber <= kLastDay;
}

double join(int64_t dayNumber, int64_t msOfDay) {
  const double frac = static_cast<double>(msOfDay) / kMsPerDay;
  return dayNumber >= 0 ? dayNumber + frac : dayNumber - frac;
}

}  // namespace

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y += floorDiv(m - 1, 12);
  m = m - 1 - floorDiv(m - 1, 12) * 12 + 1;
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

DateTime dateTimeFromLocal(int year, int month, int day, int hour, int minute, int second,
                           int millisecond) {
  // Months carry into years in daysFromCivil; everything below the day goes
  // into a signed count of milliseconds.
  int64_t dayNumber =
      daysFromCivil(year, month, 1) + kUnixEpochDay + (static_cast<int64_t>(day) - 1);
  const int64_t totalMs = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 +
                          static_cast<int64_t>(millisecond);
  dayNumber += floorDiv(totalMs, kMsPerDay);
  const int64_t msOfDay = totalMs - floorDiv(totalMs, kMsPerDay) * kMsPerDay;
  return DateTime{join(dayNumber, msOfDay)};
}

bool dateTimeToLocal(DateTime dt, LocalTime& out) {
  int64_t dayNumber;
  int64_t ms;
  if (!split(dt.days, dayNumber, ms)) return false;
  LocalTime lt;
  civilFromDays(dayNumber - kUnixEpochDay, lt.year, lt.month, lt.day);
  lt.hour = static_cast<int>(ms / 3600000);
  lt.minute = static_cast<int>(ms / 60000 % 60);
  lt.second = static_cast<int>(ms / 1000 % 60);
  lt.millisecond = static_cast<int>(ms % 1000);
  // 1899-12-30 was a Saturday.
  lt.dayOfWeek = static_cast<int>(((dayNumber + 6) % 7 + 7) % 7);
  lt.dayOfYear = static_cast<int>(dayNumber - (daysFromCivil(lt.year, 1, 1) + kUnixEpochDay));
  lt.dst = false;
  out = lt;
  return true;
}

DateTime dateTimeFromTimestamp(Timestamp t) {
  const LocalTime lt = toLocalTime(t);
  return dateTimeFromLocal(lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second,
                           lt.millisecond);
}

Timestamp timestampFromDateTime(DateTime dt) {
  LocalTime lt;
  if (!dateTimeToLocal(dt, lt)) return Timestamp{};
  return fromLocalTime(lt);
}

DateTime dateTimeNow() { return dateTimeFromTimestamp(clockNow()); }

double dateTimeLinear(DateTime dt) {
  const double v = dt.days;
  if (!(v < 0)) return v;
  const double ip = std::trunc(v);
  return ip + (ip - v);
}

DateTime dateTimeFromLinear(double linear) {
  if (!(linear < 0)) return DateTime{linear};
  const double day = std::floor(linear);
  return DateTime{day - (linear - day)};
}

DateTime addDays(DateTime dt, double days) { return dateTimeFromLinear(dateTimeLinear(dt) + days); }

}  // namespace zt::os

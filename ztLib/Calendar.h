#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/os/system/Clock.h"

namespace zt {

// Calendar arithmetic on the proleptic Gregorian calendar, independent of any
// time zone. Pure functions, any thread.

// Days since 1970-01-01; months and days out of range carry over (month 13 is
// next January, day 0 the last day of the month before).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

// The ISO 8601 week of a Gregorian date as "<year>W<week>" with the
// week-numbering year and a two-digit week ("2015W53", "2013W01").
std::string getIsoWeek(int day, int month, int year);

// The broken-down local time as strftime takes it (without the zone fields).
std::tm toTm(const os::LocalTime& lt);

}  // namespace zt

// Day numbers: conversion from and to year, month and day, the current date, and a day and time
// of day between local time and UTC through the system's zone rules (al_tz.h).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/al_date.h"
#include "base/al_log.h"
#include "base/al_tz.h"
#include "base/al_user.h"

namespace {

// Converts between calendar dates and day numbers, where day 1 is 1 January of year 1 under
// Gregorian leap rules, and builds time conversions on that. al_date_to_num and al_num_to_date are
// the two directions that the other conversions rest on. The local and UTC conversions go from day
// and seconds to broken-down fields, then to a 32-bit time value, and back through DayAndSeconds.
const int kDaysBefore[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// Counts the days of years 1 to y, including y itself, so al_date_to_num passes the year before.
// For 1969 the sum is 718685 + 492 - 19 + 4 = 719162, making 1 January 1970 day 719163.
int64_t DaysBeforeYear(int64_t y) {
  if (y < 0) y = -y;
  return 365 * y + y / 4 - y / 100 + y / 400;
}

// Broken-down time of a day number and seconds of the day; false for an invalid day.
bool DayFields(int32_t secs, int32_t day, struct tm *tm) {
  int y, m, d;
  if (al_num_to_date(day, &y, &m, &d) != 0) return false;
  std::memset(tm, 0, sizeof *tm);
  tm->tm_year = y - 1900;
  tm->tm_mon = m - 1;
  tm->tm_mday = d;
  tm->tm_hour = secs / 3600;
  tm->tm_min = secs / 60 % 60;
  tm->tm_sec = secs % 60;
  // Leaves it to mktime to work out whether daylight saving time applies on that day.
  tm->tm_isdst = -1;
  return true;
}

void DayAndSeconds(const struct tm *tm, int32_t *day, int32_t *secs) {
  *day = al_date_to_num(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);
  *secs = tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec;
}

struct tm *GetDate(bool utc) {
  // One buffer serves both local and UTC calls, so the next call overwrites an earlier result.
  static struct tm result;
  time_t now = std::time(nullptr);
  if (now == time_t(-1)) {
    Log_mesg("al_gtdat", __LINE__, "al_getdate", 0, "Fatal error getting current time (error %d)", errno);
    std::exit(1);
  }
  int32_t t = int32_t(now);
  result = *(utc ? al_gmtime(&t) : al_localtime(&t));
  // Callers get months from 1 to 12, while the year still counts from 1900; al_today and
  // al_today_utc therefore adjust the year alone.
  result.tm_mon += 1;
  return &result;
}

}  // namespace

int al_is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t al_days_before_year(int year) { return int32_t(DaysBeforeYear(year)); }

int32_t al_date_to_num(int year, int month, int day) {
  if (month < 1 || month > 12) return -1;
  const int *before = kDaysBefore[al_is_leap_year(year)];
  // The month length is the difference of neighbouring entries: for February 2024, 60 - 31 = 29.
  if (day < 1 || day > before[month] - before[month - 1]) return -1;
  int64_t n = DaysBeforeYear(int64_t(year) - 1) + before[month - 1] + day;
  return n > INT32_MAX ? -1 : int32_t(n);
}

int al_num_to_date(int32_t n, int *year, int *month, int *day) {
  if (n < 1 || n > AL_MAX_DAY_NUM) return -1;
  // No year is shorter than 365 days, so this estimate is never too low and the loop only steps
  // back. Day 719163 starts at 1970, steps to 1969 and leaves day 1 of the following year.
  int y = n / 365;
  while (DaysBeforeYear(y) >= n) --y;
  int doy = n - int(DaysBeforeYear(y));
  ++y;
  const int *before = kDaysBefore[al_is_leap_year(y)];
  // Months have at most 31 days, so this start is never past the right month. Day 60 of a common
  // year starts at 1, moves to 2 because 59 < 60, and gives 1 March.
  int m = doy / 32;
  while (before[m + 1] < doy) ++m;
  *year = y;
  *month = m + 1;
  *day = doy - before[m];
  return 0;
}

struct tm *al_getdate() { return GetDate(false); }
struct tm *al_getdate_utc() { return GetDate(true); }

int32_t al_today() {
  struct tm *t = al_getdate();
  return al_date_to_num(t->tm_year + 1900, t->tm_mon, t->tm_mday);
}

int32_t al_today_utc() {
  struct tm *t = al_getdate_utc();
  return al_date_to_num(t->tm_year + 1900, t->tm_mon, t->tm_mday);
}

int al_local_to_utc(int32_t secs, int32_t day, int32_t *utc_day, int32_t *utc_secs) {
  struct tm tm;
  if (!DayFields(secs, day, &tm)) return 1;
  int32_t t = al_mktime(&tm);
  if (t == -1) return 1;
  DayAndSeconds(al_gmtime(&t), utc_day, utc_secs);
  return 0;
}

int al_utc_to_local(int32_t secs, int32_t day, int32_t *local_day, int32_t *local_secs) {
  struct tm tm;
  if (!DayFields(secs, day, &tm)) return 1;
  int32_t t;
  if (al_tool_mode()) {
    // The C run time has no UTC conversion: take its local conversion and undo the zone offset.
    time_t v = mktime(&tm);
    if (v == time_t(-1)) return 1;
    // timezone holds the seconds west of UTC in standard time. One hour east it is -3600: noon
    // read as local time gives 11:00 UTC, and subtracting -3600 restores noon.
    long west = timezone;
    if (tm.tm_isdst > 0) {
      west -= 3600;
    } else if (tm.tm_isdst < 0) {
      Log_mesg("al_gregd", __LINE__, "time", 0, "Daylight Saving Time unknown");
    }
    t = int32_t(v - west);
  } else {
    t = al_timegm(&tm);
    if (t == -1) return 1;
  }
  DayAndSeconds(al_localtime(&t), local_day, local_secs);
  return 0;
}

int al_date_to_time(int year, int month, int day, int32_t *t) {
  if (year < 1970 || year > 2038 || day > 31) return -1;
  int32_t n = al_date_to_num(year, month, day);
  if (n < 0) return -1;
  int64_t v = int64_t(n - al_date_to_num(1970, 1, 1)) * 86400;
  // The last accepted date is 19 January 2038, whose midnight still fits in 32 bits.
  if (v > INT32_MAX) return -1;
  *t = int32_t(v);
  return 0;
}

int al_time_to_fields(int32_t t, int *year, int *month, int *day, int *hour, int *minute, int *second) {
  if (t < 0) return -1;
  // For t 90061 this is one day after the epoch, 2 January 1970, and the remaining 3661 seconds
  // become 01:01:01.
  al_num_to_date(al_date_to_num(1970, 1, 1) + t / 86400, year, month, day);
  int32_t rem = t % 86400;
  *hour = rem / 3600;
  *minute = rem / 60 % 60;
  *second = rem % 60;
  return 0;
}

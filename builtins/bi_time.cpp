// The clock built-ins: exit (with the process's exit text), dte$ date.num time.num utc.num
// date.time.utc, the UTC/local conversions utc.to.local and local.to.utc, the calendar
// arithmetic utc.add, and the process's time zone (set.time.zone, get.time.zone), which the
// scheduler switches with the process.
#include "builtins/bi_time.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/al_date.h"
#include "base/al_mem.h"
#include "base/al_tz.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// Implements the built-ins that read the clock, convert between UTC and local time, add calendar
// spans and hold a process's time zone. Times are 32-bit seconds since 1970 UTC, and local dates
// travel as a day number plus seconds since midnight. Each routine checks its arguments, writes
// any outputs through put_lval or put_sval and sets its own result, from a status to the text
// itself. Local results depend on the zone in force, which set.time.zone stores in the process and
// applies at once.
constexpr int32_t DAY = 86400;
// The span the zone rules cover: 1970 up to the end of 2037.
constexpr int64_t LAST_TIME = 2145916799;  // 2037-12-31 23:59:59 UTC

int32_t now() { return int32_t(std::time(nullptr)); }

// Day number and seconds since midnight of a broken-down time.
void day_and_seconds(const struct tm *tm, int32_t *day, int32_t *secs) {
  *day = al_date_to_num(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);
  *secs = tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec;
}

// A plain LONG (variable or value): no array, string or pointer.
bool plain_long(const vm_symbol *s) {
  return (s->flags & SYM_LONG) && !(s->flags & (SYM_ARRAY | SYM_STRING | SYM_POINTER | SYM_DOUBLE));
}
// Both ends are included, and argc is not looked at: callers make sure first that the arguments
// exist.
bool plain_longs(int from, int to) {
  for (int i = from; i <= to; ++i)
    if (!plain_long(bi_arg(i))) return false;
  return true;
}

int exit_(int argc) {
  if (argc >= 1 && cur_proc) {
    char text[1024];
    _get_sval(bi_arg(1), text, sizeof text, 0x1 | 0x2);
    // The process owns its exit text, so an earlier one is freed before the copy takes its place.
    if (cur_proc->result) al_free(cur_proc->result);
    cur_proc->result = al_strdup(text);
  }
  end_process(cur_proc, 0);
  return BI_DONE;
}

// Month, day, two-digit year, hour, minute and second in local time, two digits each: 5 March
// 2024, 14:07:09 gives "030524140709".
int dte(int) {
  int32_t t = now();
  const struct tm *tm = al_localtime(&t);
  char out[32];
  std::snprintf(out, sizeof out, "%02d%02d%02d%02d%02d%02d", tm->tm_mon + 1, tm->tm_mday, tm->tm_year % 100,
                tm->tm_hour, tm->tm_min, tm->tm_sec);
  result_sval(out, -1);
  return BI_DONE;
}

int date_num(int) {
  int32_t t = now(), day, secs;
  day_and_seconds(al_localtime(&t), &day, &secs);
  result_lval(day);
  return BI_DONE;
}

// Seconds since local midnight: 01:02:03 gives 3723.
int time_num(int) {
  int32_t t = now(), day, secs;
  day_and_seconds(al_localtime(&t), &day, &secs);
  result_lval(secs);
  return BI_DONE;
}

int utc_num(int) {
  result_lval(now());
  return BI_DONE;
}

int date_time_utc(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  if (!plain_longs(1, 2)) {
    result_lval(-1);
    return BI_DONE;
  }
  // One reading of the clock serves both outputs, so they agree even at midnight. At t = 86401 the
  // day is the one after 1970-01-01 and the time is 1.
  int32_t t = now();
  put_lval(bi_arg(1), t / DAY + al_date_to_num(1970, 1, 1));
  put_lval(bi_arg(2), t % DAY);
  result_lval(0);
  return BI_DONE;
}

// The form of four LONGs (date, time of day, date out, time out) through a day converter of the
// base library: 0, or 1 with both outputs 0 when the conversion fails; -1 for other arguments.
int day_form(int (*convert)(int32_t secs, int32_t day, int32_t *out_day, int32_t *out_secs)) {
  if (!plain_longs(1, 4)) {
    result_lval(-1);
    return BI_DONE;
  }
  int32_t day = 0, secs = 0;
  // The converter takes the seconds first, whereas the built-in's arguments start with the date.
  int rc = convert(get_lval(bi_arg(2)), get_lval(bi_arg(1)), &day, &secs);
  if (rc != 0) day = secs = 0;
  put_lval(bi_arg(3), day);
  put_lval(bi_arg(4), secs);
  result_lval(rc != 0 ? 1 : 0);
  return BI_DONE;
}
// The time-number form: three plain LONGs and an optional text; false after the result -1.
bool time_form_ok(int argc) {
  if (plain_longs(1, 3) && (argc < 4 || (bi_arg(4)->flags & SYM_STRING))) return true;
  result_lval(-1);
  return false;
}

int utc_to_local(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  // The fourth argument picks the form: a plain LONG means date and time in, date and time out;
  // otherwise argument 1 is a UTC time and the fourth, if given, receives the daylight-saving
  // text.
  if (argc >= 4 && plain_long(bi_arg(4))) return day_form(al_utc_to_local);
  if (!time_form_ok(argc)) return BI_DONE;
  int32_t t = get_lval(bi_arg(1));
  const struct tm *tm = t >= 0 ? al_localtime(&t) : nullptr;
  if (!tm) {
    result_lval(-1);
    return BI_DONE;
  }
  int32_t day, secs;
  day_and_seconds(tm, &day, &secs);
  put_lval(bi_arg(2), day);
  put_lval(bi_arg(3), secs);
  if (argc >= 4) put_sval(bi_arg(4), tm->tm_isdst > 0 ? "DST_ON" : "DST_OFF", -1);
  result_lval(0);
  return BI_DONE;
}

int local_to_utc(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  if (argc >= 4 && plain_long(bi_arg(4))) return day_form(al_local_to_utc);
  if (!time_form_ok(argc)) return BI_DONE;
  // -1 leaves it to the zone rules whether daylight saving applies. The text settles it for a
  // local time that occurs twice when the clocks go back.
  int isdst = -1;
  if (argc >= 4) {
    char text[64];
    _get_sval(bi_arg(4), text, sizeof text, 0x1 | 0x2);
    if (std::strcmp(text, "DST_ON") == 0) isdst = 1;
    else if (std::strcmp(text, "DST_OFF") == 0) isdst = 0;
    else {
      vm_fatal("Illegal argument in local.to.utf: %s\n", text);
      return BI_DONE;
    }
  }
  int32_t day = get_lval(bi_arg(1)), secs = get_lval(bi_arg(2));
  int y, m, d;
  if (al_num_to_date(day, &y, &m, &d) != 0 || secs < 0) {
    result_lval(-1);
    return BI_DONE;
  }
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = secs / 3600;
  tm.tm_min = secs / 60 % 60;
  tm.tm_sec = secs % 60;
  tm.tm_isdst = isdst;
  int32_t t = al_mktime(&tm);
  if (t == -1) {
    result_lval(-1);
    return BI_DONE;
  }
  put_lval(bi_arg(3), t);
  result_lval(0);
  return BI_DONE;
}

// The month must be 1 to 12, as it indexes the table directly.
int days_in_month(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && al_is_leap_year(year) ? 29 : days[month - 1];
}

// Adds years, months and days on the local calendar, then hours, minutes and seconds as elapsed
// time. The result is 0 for an exact sum, 1 when the date or time had to be moved, and 2 with
// output 0 on failure.
int utc_add(int argc) {
  if (bi_too_few(argc, 8, 2)) return BI_DONE;
  if (!plain_longs(1, 8)) {
    result_lval(2);
    return BI_DONE;
  }
  int32_t t = get_lval(bi_arg(1));
  int32_t years = get_lval(bi_arg(2)), months = get_lval(bi_arg(3)), days = get_lval(bi_arg(4));
  // Summed in 64 bits: 1000000 hours are already 3600000000 seconds, too many for int32_t.
  int64_t clock = int64_t(get_lval(bi_arg(5))) * 3600 + int64_t(get_lval(bi_arg(6))) * 60 + get_lval(bi_arg(7));
  vm_symbol *out = bi_arg(8);
  // Every sum leaves through here, so a value outside 0 to LAST_TIME becomes 0 with code 2.
  auto give = [&](int64_t value, int code) {
    if (value < 0 || value > LAST_TIME) value = 0, code = 2;
    put_lval(out, int32_t(value));
    result_lval(code);
  };
  if (t < 0) return give(0, 2), BI_DONE;
  // Without a calendar part the time zone plays no role.
  if (years == 0 && months == 0 && days == 0) return give(int64_t(t) + clock, 0), BI_DONE;
  const struct tm *local = al_localtime(&t);
  if (!local) return give(0, 2), BI_DONE;
  struct tm tm = *local;
  int code = 0;
  // Months counted from year 0, so carries need no special case: January 2024 less one month is
  // 24287, which divides into year 2023 and remainder 11, December.
  int64_t month_total = int64_t(tm.tm_year + 1900 + years) * 12 + tm.tm_mon + months;
  int year = int(month_total / 12), month = int(month_total % 12) + 1;
  if (month_total < 0) return give(0, 2), BI_DONE;
  int mday = tm.tm_mday;
  if (year < 1 || year > 9999) return give(0, 2), BI_DONE;
  // January 31 plus one month lands on the last day of February, with code 1.
  if (mday > days_in_month(year, month)) mday = days_in_month(year, month), code = 1;
  // The days are added after that cut, on day numbers: January 31, 2024 plus one month and one day
  // is March 1.
  int32_t n = al_date_to_num(year, month, mday) + days;
  int y, m, d;
  if (al_num_to_date(n, &y, &m, &d) != 0) return give(0, 2), BI_DONE;
  struct tm target = tm;
  // The old daylight-saving flag may be wrong for the new date, so the zone rules decide again.
  target.tm_year = y - 1900, target.tm_mon = m - 1, target.tm_mday = d, target.tm_isdst = -1;
  struct tm keep = target;
  int32_t r = al_mktime(&target);
  // al_mktime changes target when the local time was skipped by a clock change; comparing with the
  // copy reveals it.
  bool gap = r == -1 || target.tm_hour != keep.tm_hour || target.tm_min != keep.tm_min;
  if (gap) {
    // The local time does not exist: a day toward the middle of the month, and the day back.
    int step = d > 15 ? -1 : 1;
    struct tm moved = keep;
    moved.tm_mday += step;
    code = 1;
    r = al_mktime(&moved);
    if (r == -1) return give(0, 2), BI_DONE;
    // Going back by a fixed 86400 seconds crosses the clock change: if 02:30 is missing on the
    // 10th because of a one-hour jump, 02:30 on the 11th less a day is 01:30 on the 10th.
    r -= step * DAY;
  }
  give(int64_t(r) + clock, code);
  return BI_DONE;
}

int set_time_zone(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  char name[50];
  _get_sval(bi_arg(1), name, sizeof name, 0x1 | 0x2);
  // An empty name keeps the current zone and still reports success.
  if (!name[0]) {
    result_lval(0);
    return BI_DONE;
  }
  if (!al_tzvalid(name)) {
    result_lval(-1);
    return BI_DONE;
  }
  // Kept in the process so that the zone can be restored when the process runs again; the hook
  // below applies it now.
  if (cur_proc) std::snprintf(cur_proc->tz, sizeof cur_proc->tz, "%s", name);
  vm_sched_hooks.set_time_zone(name);
  result_lval(0);
  return BI_DONE;
}

int get_time_zone(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  char name[AL_TZ_NAME_MAX + 1] = "";
  // The process's own zone comes first; without one the zone the library is using is reported.
  if (cur_proc && cur_proc->tz[0]) std::snprintf(name, sizeof name, "%s", cur_proc->tz);
  else al_gettz(name);
  put_sval(bi_arg(1), name, -1);
  result_lval(0);
  return BI_DONE;
}

constexpr bi_row TIME_ROWS[] = {
    {"exit", exit_},
    {"dte$", dte},
    {"date.num", date_num},
    {"time.num", time_num},
    {"utc.num", utc_num},
    {"date.time.utc", date_time_utc},
    {"utc.to.local", utc_to_local},
    {"local.to.utc", local_to_utc},
    {"utc.add", utc_add},
    {"set.time.zone", set_time_zone},
    {"get.time.zone", get_time_zone},
};

}  // namespace

void bi_time_install() { bi_install("builtins", TIME_ROWS); }

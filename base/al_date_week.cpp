// Week numbers of day numbers: the ISO 8601 weeks (week 1 holds the year's first Thursday) and,
// for another first day of the week, weeks that take the ISO number of the Monday inside them.
#include "base/al_date.h"

namespace {

int weekday_offset = 6;  // subtracted from the ISO weekday to give the weekday number
int first_day = 1;       // ISO number of the first day of the week

int Wrap7(int v) {
  while (v < 1) v += 7;
  while (v > 7) v -= 7;
  return v;
}

// ISO weekday (1 Monday) of a day number; day 1 was a Monday.
int IsoWeekday(int32_t n) { return (n - 1) % 7 + 1; }

}  // namespace

void al_week_settings_reset_for_test() {
  weekday_offset = 6;
  first_day = 1;
}

void al_set_first_weekday(int n) {
  weekday_offset = n;
  first_day = Wrap7(n + 1);
}

void al_set_first_weekday_from_setting(char digit) {
  int day = digit - '0';  // Sunday 1 ... Saturday 7; the setting is the ISO number of the day before
  al_set_first_weekday(day == 2 ? 7 : day >= 3 && day <= 7 ? day - 2 : 6);
}

int al_week1_end(int year) {
  if (year < 1) return -1;
  int w = (al_date_to_num(year, 1, 1) - 1) % 7;
  int end = 7 - w;
  return end < 4 ? end + 7 : end;
}

int al_weeks_in_year(int year) {
  int r = (al_is_leap_year(year) ? 366 : 365) - al_week1_end(year);
  return r - 7 * (r / 7) < 4 ? r / 7 + 1 : r / 7 + 2;
}

int al_num_to_week(int32_t n, int *weekday, int *yday, int *week, int *week_year) {
  int y, m, d;
  if (al_num_to_date(n, &y, &m, &d) != 0) return -1;
  int doy = n - al_days_before_year(y - 1);
  int end = al_week1_end(y);
  int iso = (doy - end + 13) % 7 + 1;
  int wk, wy = y, used_year = y;
  if (first_day == 1) {
    wk = (doy - end + 13) / 7;
  } else {
    int shift = (iso < first_day ? 1 : 8) - iso;  // to the Monday inside the week
    if (!week_year) {
      wk = (doy + shift - end + 13) / 7;
    } else {
      int32_t monday = n + shift;
      int my, mm, md;
      if (al_num_to_date(monday, &my, &mm, &md) != 0) return -1;
      wk = (monday - al_days_before_year(my - 1) - al_week1_end(my) + 13) / 7;
      wy = used_year = my;
    }
  }
  if (week_year) {
    if (wk == 53 && IsoWeekday(al_date_to_num(used_year, 12, 31)) <= 3) {
      wk = 1;
      ++wy;
    } else if (wk == 0) {
      --wy;
      wk = al_weeks_in_year(wy);
    }
    *week_year = wy;
  }
  *weekday = Wrap7(iso - weekday_offset);
  *yday = doy;
  *week = wk;
  return 0;
}

int32_t al_week_to_num(int weekday, int week, int year) {
  if (weekday < 1 || weekday > 7 || week < 1 || year < 1) return -1;
  int iso = Wrap7(weekday + weekday_offset);
  int64_t doy = al_week1_end(year) + iso - 7 + 7 * (int64_t(week) - 1);
  if (first_day != 1 && iso >= first_day) doy -= 7;
  int64_t n = doy + al_days_before_year(year - 1);
  return n > AL_MAX_DAY_NUM ? AL_MAX_DAY_NUM : int32_t(n);
}

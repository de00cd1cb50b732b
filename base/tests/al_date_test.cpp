// Day numbers, weeks and date texts: day numbers over the whole range and weeks with every first
// day of the week against Python's datetime, the calendar's edge cases, patterns and the
// conversions between local time and UTC.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base/al_date.h"
#include "base/al_path.h"
#include "base/al_tz.h"
#include "tests/test_util.h"

namespace {

// Runs a Python program and returns what it prints.
std::string Python(const std::string &program, const ntv_test::TempDir &dir) {
  std::string script = dir.file("gen.py");
  ntv_test::WriteFile(script, program);
  // The system's interpreter starts faster than a wrapper earlier on the path.
  const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3 " : "python3 ";
  return ntv_test::CommandOutput(python + script);
}

// The week settings before any al_set_first_weekday (another case may have called it).
TEST(DateWeek, DefaultSettingsCountWeekdaysFromSunday) {
  al_week_settings_reset_for_test();
  int wd, yd, wk, wy;
  ASSERT_EQ(al_num_to_week(al_date_to_num(2007, 1, 1), &wd, &yd, &wk, &wy), 0);
  EXPECT_EQ(wd, 2);
  EXPECT_EQ(wk, 1);
  ASSERT_EQ(al_num_to_week(al_date_to_num(2007, 12, 31), &wd, &yd, &wk, &wy), 0);
  EXPECT_EQ(wk, 1);
  EXPECT_EQ(wy, 2008);
  ASSERT_EQ(al_num_to_week(al_date_to_num(2007, 12, 31), &wd, &yd, &wk, nullptr), 0);
  EXPECT_EQ(wk, 53);
  EXPECT_EQ(yd, 365);
  ASSERT_EQ(al_num_to_week(al_date_to_num(2005, 1, 1), &wd, &yd, &wk, &wy), 0);
  EXPECT_EQ(wk, 53);
  EXPECT_EQ(wy, 2004);
  EXPECT_EQ(wd, 7);  // a Saturday
  // Sunday 7 January 2007 is weekday 1 of week 1; al_week_to_num finds it back.
  EXPECT_EQ(al_week_to_num(1, 1, 2007), al_date_to_num(2007, 1, 7));
  EXPECT_EQ(al_week_to_num(2, 1, 2007), al_date_to_num(2007, 1, 1));
}

TEST(DateNum, WholeRangeAgreesWithPython) {
  ntv_test::TempDir dir;
  std::string out = Python(
      "import datetime\n"
      "for n in list(range(1, 3652060, 331)) + list(range(3651700, 3652060)) + list(range(1, 800)):\n"
      "    d = datetime.date.fromordinal(n)\n"
      "    print(n, d.year, d.month, d.day, d.timetuple().tm_yday)\n",
      dir);
  std::istringstream in(out);
  int n, y, m, d, yday, lines = 0;
  while (in >> n >> y >> m >> d >> yday) {
    int gy, gm, gd;
    ASSERT_EQ(al_num_to_date(n, &gy, &gm, &gd), 0) << n;
    ASSERT_EQ(gy * 10000 + gm * 100 + gd, y * 10000 + m * 100 + d) << n;
    ASSERT_EQ(al_date_to_num(y, m, d), n);
    ASSERT_EQ(n - al_days_before_year(y - 1), yday);
    lines++;
  }
  EXPECT_GT(lines, 12000);
}

// For every first day of the week: weekday, week and week-year of the days of 1995-2035 (all near
// the turn of the year, every third one otherwise) as Python
// computes them (the ISO week of the Monday inside the week), and the way back.
TEST(DateWeek, EveryFirstDayAgreesWithPython) {
  ntv_test::TempDir dir;
  std::string out = Python(
      "import datetime\n"
      "for n in range(datetime.date(1995,1,1).toordinal(), datetime.date(2036,1,1).toordinal()):\n"
      "    d = datetime.date.fromordinal(n)\n"
      "    if n % 3 and 14 < d.day and d.month not in (1, 12): continue\n"
      "    iso = d.isoweekday()\n"
      "    row = [n, d.timetuple().tm_yday]\n"
      "    for first in range(1, 8):\n"
      "        shift = 0 if first == 1 else (1 if iso < first else 8) - iso\n"
      "        y, w, _ = datetime.date.fromordinal(n + shift).isocalendar()\n"
      "        row += [(iso - first) % 7 + 1, w, y]\n"
      "    print(*row)\n",
      dir);
  std::istringstream in(out);
  int lines = 0;
  int n, yday;
  while (in >> n >> yday) {
    for (int first = 1; first <= 7; first++) {
      int want_wd, want_wk, want_wy;
      in >> want_wd >> want_wk >> want_wy;
      al_set_first_weekday(first - 1);
      int wd, yd, wk, wy;
      ASSERT_EQ(al_num_to_week(n, &wd, &yd, &wk, &wy), 0);
      ASSERT_EQ(wd, want_wd) << n << " first " << first;
      ASSERT_EQ(wk, want_wk) << n << " first " << first;
      ASSERT_EQ(wy, want_wy) << n << " first " << first;
      ASSERT_EQ(yd, yday);
      ASSERT_EQ(al_week_to_num(wd, wk, wy), n) << n << " first " << first;
    }
    lines++;
  }
  EXPECT_GT(lines, 6000);
  al_set_first_weekday(7);  // 7 means Sunday as 0 does
  int wd, yd, wk, wy;
  al_num_to_week(al_date_to_num(2024, 1, 1), &wd, &yd, &wk, &wy);
  EXPECT_EQ(wd, 1);
  EXPECT_EQ(wk, 1);
}

// The user setting names the first day of the week counting Sunday as 1; Monday 1 January 2024
// is then weekday 1 only when weeks start on Monday.
TEST(DateWeek, FirstDayFromTheUserSetting) {
  struct {
    char digit;
    int monday;  // the weekday number of a Monday
  } cases[] = {{'1', 2}, {'2', 1}, {'3', 7}, {'4', 6}, {'5', 5},
               {'6', 4}, {'7', 3}, {'0', 2}, {'8', 2}, {'x', 2}};
  for (const auto &c : cases) {
    al_set_first_weekday_from_setting(c.digit);
    int wd, yd, wk, wy;
    ASSERT_EQ(al_num_to_week(al_date_to_num(2024, 1, 1), &wd, &yd, &wk, &wy), 0);
    EXPECT_EQ(wd, c.monday) << c.digit;
  }
  al_week_settings_reset_for_test();
}

TEST(DateWeek, WeeksFromTuesdayWithoutWeekYearRunTo54) {
  al_set_first_weekday(1);
  int wd, yd, wk, wy;
  int32_t n = al_date_to_num(1991, 12, 31);
  al_num_to_week(n, &wd, &yd, &wk, nullptr);
  EXPECT_EQ(wk, 54);
  al_num_to_week(n, &wd, &yd, &wk, &wy);
  EXPECT_EQ(wk, 2);
  EXPECT_EQ(wy, 1992);
  al_set_first_weekday(0);
  for (int y : {2004, 2009, 2015, 2020}) EXPECT_EQ(al_weeks_in_year(y), 53) << y;
  for (int y : {2005, 2007, 2010, 2021}) EXPECT_EQ(al_weeks_in_year(y), 52) << y;
  EXPECT_EQ(al_week1_end(0), -1);
  EXPECT_EQ(al_week_to_num(0, 1, 2000), -1);
  EXPECT_EQ(al_week_to_num(8, 1, 2000), -1);
  EXPECT_EQ(al_week_to_num(1, 0, 2000), -1);
  EXPECT_EQ(al_week_to_num(7, 53, 9999), AL_MAX_DAY_NUM);
  EXPECT_EQ(al_week_to_num(1, 2000000000, 9999), AL_MAX_DAY_NUM);
  EXPECT_EQ(al_num_to_week(0, &wd, &yd, &wk, &wy), -1);
}

TEST(DateNum, CalendarEdges) {
  EXPECT_EQ(al_date_to_num(1, 1, 1), 1);
  EXPECT_GT(al_date_to_num(2000, 2, 29), 0);
  EXPECT_EQ(al_date_to_num(1900, 2, 29), -1);
  EXPECT_EQ(al_date_to_num(9999, 12, 31), 3652059);
  EXPECT_EQ(al_date_to_num(2007, 12, 14) - al_date_to_num(2007, 1, 1), 347);
  EXPECT_EQ(al_date_to_num(2007, 13, 1), -1);
  EXPECT_EQ(al_date_to_num(2007, 4, 31), -1);
  EXPECT_EQ(al_date_to_num(2007, 4, 0), -1);
  EXPECT_EQ(al_date_to_num(2000000000, 1, 1), -1);  // beyond a 32-bit day number
  int y, m, d;
  EXPECT_EQ(al_num_to_date(3652060, &y, &m, &d), -1);
  EXPECT_EQ(al_num_to_date(0, &y, &m, &d), -1);
  EXPECT_EQ(al_is_leap_year(2000), 1);
  EXPECT_EQ(al_is_leap_year(2100), 0);
  EXPECT_EQ(al_days_before_year(-4), al_days_before_year(4));
}

TEST(DateText, PatternsAndParsing) {
  char out[32];
  int32_t n = al_date_to_num(2007, 12, 14);
  EXPECT_EQ(al_format_date_num("DD-MM-YYYY", n, out), 10);
  EXPECT_STREQ(out, "14-12-2007");
  al_format_date_num("DD-MM-YY", n, out);
  EXPECT_STREQ(out, "14-12-07");
  al_format_date_num("YYYY/MM/DD", 0, out);
  EXPECT_STREQ(out, "    /  /  ");

  EXPECT_EQ(al_parse_date("DDMMYY", "141207"), al_date_to_num(1907, 12, 14));
  EXPECT_EQ(al_parse_date("DDMMYYYY", "14122007"), n);
  EXPECT_EQ(al_parse_date("YYYY-MM-DD", "20071214"), n);
  EXPECT_EQ(al_parse_date("DDMMYY", ""), 0);
  EXPECT_EQ(al_parse_date("DDMMYY", "0"), 0);
  EXPECT_EQ(al_parse_date("", "141207"), al_date_to_num(1900, 1, 1));
  EXPECT_EQ(al_parse_date("DDMMYY", "310207"), -1);
  EXPECT_EQ(al_parse_date("DDMMYY", "1x1207"), -1);
  // A text that runs out takes the current date's fields.
  struct tm now = *al_getdate();
  EXPECT_EQ(al_parse_date("DDMMYYYY", "0101"), al_date_to_num(now.tm_year + 1900, 1, 1));

  EXPECT_EQ(al_strrpos("abcabc", "bc"), 5);
  EXPECT_EQ(al_strrpos("abcabc", "x"), 0);
  EXPECT_EQ(al_strrpos("abcabc", ""), 0);
  EXPECT_EQ(al_strrpos("ab", "abc"), 0);
}

TEST(DateText, DdmmyyWeeks) {
  al_set_first_weekday(0);
  char out[16] = "";
  int wd, yd, wk;
  al_ddmmyy_week("311207", out, &wd, &yd, &wk);
  EXPECT_STREQ(out, "070107");  // week 1 of 2007 ends on 7 January
  EXPECT_EQ(wd, 1);
  EXPECT_EQ(yd, 365);
  EXPECT_EQ(wk, 53);
  al_ddmmyy_week("150385", out, &wd, &yd, &wk);  // 1985: below 80 is 20xx only
  EXPECT_STREQ(out, "060185");
  al_ddmmyy_week("300207", out, &wd, &yd, &wk);
  EXPECT_EQ(wd + yd + wk, 0);
  char exact[AL_DDMMYY_SIZE];
  al_ddmmyy_week_n("311207", exact, sizeof exact, &wd, &yd, &wk);
  EXPECT_STREQ(exact, "070107");
  char small[4] = "";
  al_ddmmyy_week_n("311207", small, sizeof small, &wd, &yd, &wk);
  EXPECT_STREQ(small, "070");
  EXPECT_EQ(wk, 53);
  al_week_ddmmyy(5, 50, 2007, out);
  EXPECT_STREQ(out, "141207");
}

TEST(DateNum, DayAndTimeBetweenLocalAndUtc) {
  ntv_test::TempDir root;
  std::filesystem::create_directories(root.file("lib/zoneinfo/Europe"));
  std::filesystem::copy_file("/usr/share/zoneinfo/Europe/Amsterdam", root.file("lib/zoneinfo/Europe/Amsterdam"));
  al_set_vse_dir(root.path().c_str());
  al_tz_reset_for_test();  // the zone comes from this root, not from one an earlier case loaded
  al_settz("Europe/Amsterdam");
  int32_t day, secs;
  int32_t n = al_date_to_num(2021, 7, 1);
  ASSERT_EQ(al_local_to_utc(3600, n, &day, &secs), 0);  // 01:00 CEST is 23:00 UTC the day before
  EXPECT_EQ(day, n - 1);
  EXPECT_EQ(secs, 23 * 3600);
  ASSERT_EQ(al_utc_to_local(23 * 3600, n - 1, &day, &secs), 0);
  EXPECT_EQ(day, n);
  EXPECT_EQ(secs, 3600);
  ASSERT_EQ(al_local_to_utc(12 * 3600, al_date_to_num(2021, 1, 1), &day, &secs), 0);
  EXPECT_EQ(secs, 11 * 3600);
  EXPECT_EQ(al_local_to_utc(0, 0, &day, &secs), 1);
  EXPECT_EQ(al_utc_to_local(0, 4000000, &day, &secs), 1);
  EXPECT_EQ(al_local_to_utc(9000, al_date_to_num(2021, 3, 28), &day, &secs), 1);  // 02:30 in the gap

  int32_t t;
  ASSERT_EQ(al_date_to_time(2007, 12, 14, &t), 0);
  EXPECT_EQ(t, 1197590400);
  EXPECT_EQ(al_date_to_time(1969, 12, 31, &t), -1);
  EXPECT_EQ(al_date_to_time(2038, 2, 1, &t), -1);  // beyond the 32-bit range
  EXPECT_EQ(al_date_to_time(2007, 2, 30, &t), -1);
  int y, mo, d, h, mi, s;
  ASSERT_EQ(al_time_to_fields(1197633903, &y, &mo, &d, &h, &mi, &s), 0);
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({2007, 12, 14, 12, 5, 3}));
  EXPECT_EQ(al_time_to_fields(-1, &y, &mo, &d, &h, &mi, &s), -1);
  int32_t today = al_today_utc();
  EXPECT_GT(today, al_date_to_num(2020, 1, 1));
  EXPECT_LE(std::abs(al_today() - today), 1);
  EXPECT_EQ(al_getdate_utc()->tm_mon, (al_num_to_date(today, &y, &mo, &d), mo));
}

}  // namespace

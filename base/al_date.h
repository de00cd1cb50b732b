// Day numbers, weeks and date texts: calendar arithmetic on day numbers (1 is 1 January of the
// year 1, proleptic Gregorian; 3652059 is 31 December 9999), the current date, local time and UTC
// of a day and time of day, week numbers with a chosen first day of the week, and date patterns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

inline constexpr int32_t AL_MAX_DAY_NUM = 3652059;

// Day numbers (al_date.cpp).
int32_t al_date_to_num(int year, int month, int day);
int al_num_to_date(int32_t n, int *year, int *month, int *day);
int al_is_leap_year(int year);
int32_t al_days_before_year(int year);
int32_t al_today();
int32_t al_today_utc();
struct tm *al_getdate();
struct tm *al_getdate_utc();
int al_local_to_utc(int32_t secs, int32_t day, int32_t *utc_day, int32_t *utc_secs);
int al_utc_to_local(int32_t secs, int32_t day, int32_t *local_day, int32_t *local_secs);
int al_date_to_time(int year, int month, int day, int32_t *t);
int al_time_to_fields(int32_t t, int *year, int *month, int *day, int *hour, int *minute, int *second);

// Weeks (al_date_week.cpp). n is the ISO number of the day before the first day of the week
// (7 and 0 both Sunday); until it is called weekdays run from Sunday = 1, weeks from Monday.
void al_set_first_weekday(int n);
// The week settings from the user setting 1st_dow: the first day of the week as a digit that
// counts Sunday as 1 (any other character: weeks from Sunday).
void al_set_first_weekday_from_setting(char digit);
void al_week_settings_reset_for_test();  // back to the settings before any al_set_first_weekday
int al_week1_end(int year);
int al_weeks_in_year(int year);
int al_num_to_week(int32_t n, int *weekday, int *yday, int *week, int *week_year);
int32_t al_week_to_num(int weekday, int week, int year);

// Date texts (al_date_text.cpp).
int al_format_date_num(const char *pattern, int32_t n, char *out);
int32_t al_parse_date(const char *pattern, const char *text);
// A DDMMYY text with its NUL.
inline constexpr size_t AL_DDMMYY_SIZE = 7;
void al_ddmmyy_week(const char *text, char *out, int *weekday, int *yday, int *week);  // out: AL_DDMMYY_SIZE
void al_ddmmyy_week_n(const char *text, char *out, size_t size, int *weekday, int *yday, int *week);
void al_week_ddmmyy(int weekday, int week, int year, char *out);
int al_strrpos(const char *text, const char *part);

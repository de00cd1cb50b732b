// Time zones and calendar conversion: the system's own zone rules (TZif files under
// $VSE/lib/zoneinfo/, POSIX TZ strings with "posixrules" as template, GMT as last resort),
// the remembered zone name, and conversions between 32-bit time values and broken-down time.
// The rule engine is in al_tz_rules.cpp, broken-down time to time value in al_time_mktime.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

// Longest zone name kept; buffers of al_gettz hold one byte more.
inline constexpr int AL_TZ_NAME_MAX = 50;

void al_settz(const char *name);
void al_gettz(char *buf);  // buf holds AL_TZ_NAME_MAX + 1 bytes
// The zone name into buf of size bytes: 0, or -1 when it does not fit (buf then holds what fits).
int al_gettz_n(char *buf, size_t size);
int al_tzvalid(const char *name);
void al_tzset();

// Broken-down time in the C library's layout; tm_gmtoff and tm_zone are filled as well.
struct tm *al_localtime(const int32_t *t);
struct tm *al_gmtime(const int32_t *t);
int32_t al_mktime(struct tm *tm);
int32_t al_timegm(struct tm *tm);
char *al_asctime(const struct tm *tm);
char *al_ctime(const int32_t *t);

// The standard (0) and daylight-saving (1) abbreviation of the local zone, "WILDABBR" until set.
const char *al_tz_abbr(int isdst);

// Test seam: no zone name, nothing loaded, the abbreviations "WILDABBR", as in a new program,
// so that the next al_tzset loads the zone again from the installation root of that moment.
#ifdef NTV_TEST_SEAMS
void al_tz_reset_for_test();
#endif

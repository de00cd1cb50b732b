// Zone records of the time-zone code: the decoded TZif data or POSIX rules, and the functions
// between the rule engine (al_tz_rules.cpp) and the conversions (al_tz.cpp, al_time_mktime.cpp).
#pragma once
#include <cstdint>
#include <ctime>

inline constexpr int TZ_MAX_TIMES = 370;
inline constexpr int TZ_MAX_TYPES = 256;
inline constexpr int TZ_MAX_CHARS = 50;
inline constexpr int TZ_MAX_LEAPS = 50;
inline constexpr int TZ_BUFSIZE = 7484;   // bytes of a TZif file that are read
inline constexpr int TZ_NAME_MAX = 255;   // longest abbreviation of a POSIX TZ string

struct TzType {
  int32_t gmtoff;   // seconds east of UTC
  int32_t isdst;
  int32_t abbrind;  // index into chars
  int32_t ttisstd;  // transition times given in standard time
  int32_t ttisgmt;  // transition times given in UTC
};

struct TzLeap {
  int32_t trans;
  int32_t corr;
};

struct TzState {
  int32_t leapcnt;
  int32_t timecnt;
  int32_t typecnt;
  int32_t charcnt;
  int32_t ats[TZ_MAX_TIMES];
  uint8_t types[TZ_MAX_TIMES];
  TzType ttis[TZ_MAX_TYPES];
  char chars[2 * (TZ_NAME_MAX + 1)];
  TzLeap lsis[TZ_MAX_LEAPS];
};

// Decodes TZif data (the 32-bit part) into sp: 0, or -1 when the data is malformed, exceeds the
// limits or is shorter than its counts require.
int tz_decode(const unsigned char *buf, int32_t size, TzState *sp);
// Loads the zone file of a name (null or empty: "localtime"): 0 or -1.
int tz_load(const char *name, TzState *sp);
// Parses a POSIX TZ string; lastditch takes the whole text as a name with offset 0: 0 or -1.
int tz_parse(const char *name, TzState *sp, bool lastditch);
// The UTC rules: zone file "GMT", else the string "GMT".
void tz_gmt_load(TzState *sp);

// Conversions with a record; t is a time value, the result the broken-down time.
void tz_localsub(int32_t t, const TzState *sp, struct tm *tm);
void tz_gmtsub(int32_t t, const TzState *sp, struct tm *tm);

// Module state shared with the broken-down-to-value conversion.
TzState *tz_local_state();
// Local conversion as al_localtime does it, but without the C run-time switch: false when the
// time cannot be converted.
bool tz_local_convert(int64_t t, struct tm *tm);
bool tz_utc_convert(int64_t t, struct tm *tm);

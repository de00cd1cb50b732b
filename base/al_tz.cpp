// The zone name and the local and UTC zone records: choosing, loading and remembering the zone,
// conversions of time values to broken-down local time and UTC, and the text form of a time.
// In C run-time mode (tool mode of the user environment) the C library's functions serve.
#include <cstdio>
#include <cstring>

#include "base/al_tz.h"
#include "base/al_tz_int.h"
#include "base/al_user.h"

namespace {

// Keeps one zone name, one decoded record for local time and a UTC record filled on first use.
// al_settz only stores the name; al_tzset turns it into rules, and al_localtime runs al_tzset
// before each conversion, so a new name takes effect there. The conversions use the rule engine
// and fill one static result shared by al_localtime and al_gmtime, which the next call overwrites.
// In C run-time mode these calls go to the C library and leave the records alone.
constexpr const char *kWildAbbr = "WILDABBR";

// NAME means that local_state belongs to loaded_name, DEFAULT that it was loaded for an empty zone
// name; al_tzset decides by this whether to reload.
enum class LoadState { NONE, NAME, DEFAULT };

char zone_name[AL_TZ_NAME_MAX + 1];
char loaded_name[AL_TZ_NAME_MAX + 1];
LoadState load_state = LoadState::NONE;
TzState local_state;
TzState utc_state;
bool utc_loaded = false;
const char *tz_abbr[2] = {kWildAbbr, kWildAbbr};
struct tm result_tm;

bool CrtMode() { return al_tool_mode() != 0; }

// The standard and daylight-saving abbreviations of the local record.
void SetAbbreviations() {
  const TzState &sp = local_state;
  tz_abbr[0] = tz_abbr[1] = kWildAbbr;
  for (int i = 0; i < sp.typecnt; ++i) tz_abbr[sp.ttis[i].isdst ? 1 : 0] = &sp.chars[sp.ttis[i].abbrind];
  // The transitions come second and in time order, so the abbreviation used last wins over older
  // ones. A zone without daylight saving keeps "WILDABBR" in the second place.
  for (int i = 0; i < sp.timecnt; ++i) {
    const TzType &tt = sp.ttis[sp.types[i]];
    tz_abbr[tt.isdst ? 1 : 0] = &sp.chars[tt.abbrind];
  }
}

const TzState &UtcState() {
  if (!utc_loaded) {
    tz_gmt_load(&utc_state);
    utc_loaded = true;
  }
  return utc_state;
}

}  // namespace

void al_settz(const char *name) {
  std::strncpy(zone_name, name ? name : "", AL_TZ_NAME_MAX);
  zone_name[AL_TZ_NAME_MAX] = 0;
}

void al_gettz(char *buf) { al_gettz_n(buf, AL_TZ_NAME_MAX + 1); }

int al_gettz_n(char *buf, size_t size) {
  if (size == 0) return -1;
  size_t n = std::strlen(zone_name);
  // One byte is kept for the terminating zero: "Europe/Berlin" with size 8 gives "Europe/" and -1,
  // with size 14 the whole name and 0.
  size_t put = n < size ? n : size - 1;
  std::memcpy(buf, zone_name, put);
  buf[put] = 0;
  return n < size ? 0 : -1;
}

int al_tzvalid(const char *name) {
  // A separate record, so that testing a name leaves the local zone as it is.
  static TzState scratch;
  if (!name) return 0;
  if (tz_load(name, &scratch) == 0) return 1;
  return name[0] != ':' && tz_parse(name, &scratch, false) == 0 ? 1 : 0;
}

void al_tzset() {
  if (CrtMode()) {
    tzset();
    return;
  }
  if (!zone_name[0]) {
    const char *setting = al_user_setting("timezone");
    if (setting && *setting) al_settz(setting);
  }
  if (!zone_name[0]) {
    if (load_state != LoadState::DEFAULT) {
      if (tz_load("localtime", &local_state) != 0) tz_gmt_load(&local_state);
      load_state = LoadState::DEFAULT;
    }
    SetAbbreviations();
    return;
  }
  if (load_state == LoadState::NAME && std::strcmp(loaded_name, zone_name) == 0) return;
  // The name is noted before loading, so a name that fails is not tried again on each call; the
  // GMT rules stay in place until the name changes.
  std::memcpy(loaded_name, zone_name, sizeof loaded_name);
  load_state = LoadState::NAME;
  // A zone file wins over reading the text as a POSIX string, and a leading ':' allows only a
  // file.
  if (tz_load(zone_name, &local_state) != 0 &&
      (zone_name[0] == ':' || tz_parse(zone_name, &local_state, false) != 0))
    tz_gmt_load(&local_state);
  SetAbbreviations();
}

const char *al_tz_abbr(int isdst) { return tz_abbr[isdst ? 1 : 0]; }

#ifdef NTV_TEST_SEAMS
void al_tz_reset_for_test() {
  zone_name[0] = 0;
  loaded_name[0] = 0;
  load_state = LoadState::NONE;
  local_state = TzState{};
  utc_state = TzState{};
  utc_loaded = false;
  tz_abbr[0] = tz_abbr[1] = kWildAbbr;
  result_tm = {};
}
#endif

TzState *tz_local_state() { return &local_state; }

bool tz_local_convert(int64_t t, struct tm *tm) {
  if (t < INT32_MIN || t > INT32_MAX) return false;
  tz_localsub(int32_t(t), &local_state, tm);
  // A zone may have used several abbreviations over the years; al_tz_abbr then gives the one in
  // force at t.
  tz_abbr[tm->tm_isdst ? 1 : 0] = tm->tm_zone;
  return true;
}

bool tz_utc_convert(int64_t t, struct tm *tm) {
  if (t < INT32_MIN || t > INT32_MAX) return false;
  tz_gmtsub(int32_t(t), &UtcState(), tm);
  return true;
}

struct tm *al_localtime(const int32_t *t) {
  if (CrtMode()) {
    time_t v = *t;
    return localtime(&v);
  }
  al_tzset();
  tz_local_convert(*t, &result_tm);
  return &result_tm;
}

struct tm *al_gmtime(const int32_t *t) {
  if (CrtMode()) {
    time_t v = *t;
    return gmtime(&v);
  }
  tz_utc_convert(*t, &result_tm);
  return &result_tm;
}

char *al_asctime(const struct tm *tm) {
  if (CrtMode()) return asctime(tm);
  static const char wday_name[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char mon_name[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static char text[64];
  const char *wn = tm->tm_wday >= 0 && tm->tm_wday < 7 ? wday_name[tm->tm_wday] : "???";
  const char *mn = tm->tm_mon >= 0 && tm->tm_mon < 12 ? mon_name[tm->tm_mon] : "???";
  // The year is widened before 1900 is added, so a large tm_year cannot overflow.
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %02d:%02d:%02d %lld\n", wn, mn, tm->tm_mday, tm->tm_hour,
                tm->tm_min, tm->tm_sec, (long long)tm->tm_year + 1900);
  return text;
}

char *al_ctime(const int32_t *t) { return al_asctime(al_localtime(t)); }

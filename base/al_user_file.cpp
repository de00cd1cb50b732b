// The user file: finding and loading lib/user/u/u<user>, the derived settings, the terminal and
// working-hours checks, the environment overrides of pacc and compnr; and the lookup of an
// object's file through the logical name F_OBJ.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/al_fmt.h"
#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_clock.h"
#include "base/al_tz.h"
#include "base/al_user.h"
#include "base/al_user_int.h"
#include "base/strm.h"

using namespace al_user_int;

namespace {

const char kSource[] = "al_user";

// The last candidate of the list that the open tried (the last one that expands).
void last_candidate(const char *names, char *out, size_t size) {
  char list[4096];
  out[0] = 0;
  if (!al_vse_alternatives(names, 0, list, sizeof list)) return;
  for (char *semi; (semi = std::strrchr(list, ';')) || list[0];) {
    const char *last = semi ? semi + 1 : list;
    if (al_expand_env(last, out, 0, size)) return;
    if (!semi) break;
    *semi = 0;
  }
  std::snprintf(out, size, "%s", names);
}

// The current local time as "%02d" month, day, year % 100, hour, minute, second.
void al_datetime_text(char out[13]) {
  int32_t now = al_time_now();
  struct tm *tm = al_localtime(&now);
  if (!tm) {
    std::snprintf(out, 13, "000000000000");
    return;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", tm->tm_mon + 1, tm->tm_mday, tm->tm_year % 100,
                tm->tm_hour, tm->tm_min, tm->tm_sec);
  std::snprintf(out, 13, "%.12s", text);
}

bool within_hours(int now, int start, int end) {
  if (start < end) return now >= start && now <= end;
  return now >= start || now <= end;  // a window over midnight
}

}  // namespace

int al_read_user_file() {
  std::memcpy(current_user, product_user, sizeof current_user);
  if (tool_mode) return AL_USER_OK;
  if (!*al_program_name()) {
    Log_mesg(kSource, __LINE__, "user", 0, "Program error: progname unknown");
    return AL_USER_ERROR;
  }
  // The name becomes part of a path: one that could leave the user directory is no user.
  if (!safe_file_name(product_user)) {
    Log_mesg(kSource, __LINE__, "user", 0, "User name '%s' is not allowed in a file name", product_user);
    return AL_USER_NOT_VALID;
  }
  char names[64];
  std::snprintf(names, sizeof names, "lib/user/u/u%s;lib/user/u%s", product_user, product_user);
  STRM *probe = al_vse_sopen_rt("%s", names);
  if (!probe) {
    char last[1024];
    last_candidate(names, last, sizeof last);
    Log_mesg(kSource, __LINE__, "user", 0, "User file for user '%s' does not exist. Last searched location '%s'",
             product_user, last);
    return AL_USER_NOT_VALID;
  }
  sclose(probe);
  register_user_set();
  al_load_resfile(names, nullptr);
  user_file_read = true;
  apply_log_settings();

  AlUserEnv &u = al_user_env();
  al_build_date_formats();
  al_settz(u.timezone);
  std::snprintf(u.terminal, sizeof u.terminal, "%s", terminal_name);

  char now[13];
  al_datetime_text(now);
  int hhmm = (now[6] - '0') * 1000 + (now[7] - '0') * 100 + (now[8] - '0') * 10 + (now[9] - '0');
  if (u.usertype != 'S') {
    if (u.termauth == 0) return AL_USER_TERMINAL;
    if (!within_hours(hhmm, u.starttime, u.endtime)) return AL_USER_HOURS;
  }
  al_clear_format_index();
  if (package_comb_env) std::snprintf(u.pacc, sizeof u.pacc, "%.8s", package_comb);
  if (vse_compnr[0]) {
    int n = std::atoi(vse_compnr);
    if (n < 0 || n > 999) {
      Log_mesg(kSource, __LINE__, "user", 0, "Invalid VSE_COMPNR = %d", n);
      return AL_USER_ERROR;
    }
    u.compnr = int16_t(n);
  }
  return AL_USER_OK;
}

int _find_object(const char *logical_name, char *result, size_t size) {
  ExplodeState state = {};
  char candidate[256];
  for (int found = 0; _explode_fname(candidate, logical_name, "_find_object", found, &state);) {
    if (STRM *s = sopen_default(candidate, "r")) {
      sclose(s);
      if (size) std::snprintf(result, size, "%s", candidate);
      _explode_fname(candidate, logical_name, "_find_object", 1, &state);
      return 1;
    }
  }
  if (size) result[0] = 0;
  return 0;
}

int al_find_object(const char *object, char *result, size_t size) {
  char name[300];
  std::snprintf(name, sizeof name, "F_OBJ:%s", object);
  return _find_object(name, result, size);
}

const char *al_find_object(const char *object) {
  static char result[512];
  return al_find_object(object, result, sizeof result) ? result : nullptr;
}

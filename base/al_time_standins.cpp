// Plain defaults of the neighbouring services declared in al_time_standins.h: the system clock,
// the built-in defaults of the user settings, and a count of the data languages file.
#include "base/al_time_standins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/al_path.h"
#include "base/strm.h"

__attribute__((weak)) int32_t al_time_now() { return int32_t(std::time(nullptr)); }

const char *al_user_setting_default(const char *name) {
  static const struct {
    const char *name;
    const char *env;
    const char *dflt;
  } settings[] = {
      {"timezone", "VESKTZ", "Europe/Amsterdam"},
      {"radixchar", nullptr, ","},
      {"thousep", nullptr, "."},
      {"overflow_ch", nullptr, "!"},
      {"1st_dow", nullptr, "1"},
  };
  for (const auto &s : settings) {
    if (std::strcmp(s.name, name) != 0) continue;
    const char *v = s.env ? std::getenv(s.env) : nullptr;
    return v && *v ? v : s.dflt;
  }
  return nullptr;
}

const char *(*al_user_setting)(const char *name) = al_user_setting_default;

__attribute__((weak)) int al_data_lang_count() {
  static int count = 0;  // 0 = not read yet
  if (count != 0) return count;
  count = -1;
  char path[1100];
  std::snprintf(path, sizeof path, "%s/lib/data_langs", al_vse_dir());
  STRM *f = sopen_default(path, "r");
  if (!f) return count;
  char line[256];
  int n = 0;
  while (sgets_lf(f, line, sizeof line)) {
    char code[4], status;
    const char *p = line + std::strspn(line, " \t");
    if (*p != '#' && std::sscanf(p, "%3s:%c", code, &status) == 2 && (status == 'b' || status == 'a')) ++n;
  }
  sclose(f);
  if (n > 0) count = n;
  return count;
}

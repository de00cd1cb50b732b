// Plain defaults of the neighbouring services declared in al_time_standins.h: the system clock and
// the built-in defaults of the user settings (the user environment installs its own hook; the
// data-language count is defined with the data languages).
#include "base/al_time_standins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>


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

// Neighbouring services that the time-zone, date, edit-mask and multi-language code reads before
// their own modules exist: the 4GL clock, settings of the user environment and the number of data
// languages. The functions are weak defaults that the owners' definitions replace.
#pragma once
#include <cstdint>

// The current time for the 4GL (seconds since 1970): the system clock.
int32_t al_time_now();

// The text of a setting of the user environment by its resource name: "timezone" (environment
// VESKTZ, default "Europe/Amsterdam"), "radixchar" (","), "thousep" ("."), "overflow_ch" ("!"),
// "1st_dow" ("1"); null for other names. A hook, so that the user environment can install its own.
extern const char *(*al_user_setting)(const char *name);
const char *al_user_setting_default(const char *name);

// The number of data languages of the first list (base and available languages) of
// $VSE/lib/data_langs, read once; -1 when none are defined.
int al_data_lang_count();

// Format tables: the tagged lines of $VSE/lib/datecurr (A company defaults, C currency, D date,
// T time and U further formats; "letter|key|field|field...") with a lookup per block, and the
// date-format texts derived from the user's dateformat and datesep.
#pragma once
#include <cstddef>

// Slots of the format-table index: each letter's first line; the next slot caches the last hit.
enum : int { AL_FMT_TEXT = 0, AL_FMT_A = 1, AL_FMT_C = 3, AL_FMT_D = 5, AL_FMT_T = 7, AL_FMT_U = 9, AL_FMT_SLOTS = 11 };
// Every output buffer of the lookups holds this many bytes; longer fields are cut.
inline constexpr size_t AL_FMT_FIELD_MAX = 256;

void al_read_datecurr();
void al_clear_format_index();
// 0 when field `field` of the line of `key` in block `slot` was found and is non-empty, else 1;
// the field (or "") is written to `output` when one is given.
int get_format_entry(int slot, int field, const char *key, char *output);
// Field 0 to 3 of the A line of a company (key "%03d").
int al_company_format(int company, int field, char *output);
int al_currency_entry(const char *key, int company, char *out0, char *out1);
int al_date_entry(const char *key, int company, char *out0, char *out1);
int al_time_entry(const char *key, int field, int company, char *out0, char *outn);
int al_u_entry(int field_flag, const char *key, int company);
void al_build_date_formats();

// TSS locales and the text store mode: the locale record, the locale table read from
// "lib/tss_locale<release>" (into process memory or into the installation's shared memory), the
// current locale, the store mode of "lib/tss_mbstore<release>", and the set-up sequence
// TSSsetup -> TSSinitialize -> TSSsetlocale with the hooks installed in the conversion library.
#pragma once
#include <cstddef>
#include <cstdint>

#include "text/tss.h"

// Slots of the eight limits, TSS and external alike.
enum : int {
  TSS_MB_DB_MIN, TSS_MB_DB_MAX, TSS_MB_FORMS_MIN, TSS_MB_FORMS_MAX,
  TSS_SB_DB_MIN, TSS_SB_DB_MAX, TSS_SB_FORMS_MIN, TSS_SB_FORMS_MAX,
};
enum : uint32_t { TSS_LOCALE_BIDI = 1, TSS_LOCALE_SINGLE_BYTE = 2 };

struct TssLocale {
  TssLocale *link;         // chain of the locale table
  uint8_t set;             // converter index in the conversion library
  const char *name;        // key of the table
  const char *nls_locale;  // C-library locale; "NULL": the environment's
  const char *tss_charset; // the converter's registry name
  int32_t internal_factor;
  int32_t database_factor;
  TssWchar tss[8];         // TSS limits
  uint32_t flags;
  uint16_t ext[8];         // external (native) limits
};

// Set-up. The program's TSS error hook (severity, text), which TSSinitialize installs on every call.
void TSSset_program_error_hook(void (*hook)(int severity, const char *text));
int TSSsetup(const char *locale_name);
void TSSselect_converter(int index);
int TSSinitialize();
int TSSsetlocale(const char *locale_name);
TssLocale *TSSfind_locale(const char *name);
int TSSread_locales(int into_shm, int verbose);
int TSSload_locales_shm(int verbose);
void TSSforeach_locale(void (*fn)(TssLocale *record));
int TSSlocale_table_flags();
void TSSmark_locale_table_shared();
int TSSset_default_locale();
int TSSuse_default_locale();
int TSSrelease_default_locale();
void TSSdump_locale(const TssLocale *record);
int TSShigh_ascii_compatible();
int tss_high_ascii_tolerance();
void TSSadjust_limits();
int TSSlocale_is_bidi();
// TSS debugging (the shell's -dbgtss): its messages go to the standard error stream.
int TSSdebugging();

// The current locale (a copy of the chosen record) and its companions.
TssLocale *TSScurrent_locale();
int TSSis_latin1();
int TSSis_default_locale();
// The program asks to keep its error hook while the limits are computed (1) or not (0).
void TSSkeep_hook_for_limits(int keep);

// Store mode.
int TSSstore_mode();
int TSSread_mbstore();
int TSSset_store_mode(int mode);
int TSSutft_n();
int TSSutft_factor();
const char *TSSstore_charset();
const char *TSSset_store_charset(const char *name);
int TSSstore_set();

// Allocation of locale data.
void *TSSlocale_alloc(size_t size);
char *TSSlocale_strdup(const char *text);
void TSSuse_shm_alloc(int on);

// Normalisation hook: (text, length, capacity, needed bytes out) -> new length.
using TssNormalizeHook = int (*)(char *text, int length, int capacity, int *needed);
void TSSset_normalize_hook(TssNormalizeHook hook);
int TSSnormalize(char *text, int length, int capacity, int *needed);

// Reads one line of a text file of this layer (the locale table, an NLS table) into buf of size
// bytes: null at the end of the file. A line that does not fit is read to its end all the same,
// buf keeping its first size-1 bytes, and *too_long is set, so that no rest of it is ever taken
// for a line of its own.
struct STRM;
char *TSSread_text_line(STRM *s, char *buf, int size, bool *too_long);

// Forgets the process state of this layer (tests; a process that sets up again from scratch).
void TSSlocale_reset_for_test();

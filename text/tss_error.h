// Text errors and the national-language case tables. tss_error is the one reporter of numbered
// TSS errors (54 messages, a program hook, the TSSABORT countdown); the NLS tables hold the case
// pairs and the space and digit sets of the plain store mode, read per locale from
// "lib/nlsinf/<locale>", and the case operations on TSS text are built on them.
#pragma once
#include <cstdarg>

#include "text/tss.h"

// Severity bit 0: the error is fatal; 2 is an ordinary error.
enum : int { TSS_FATAL = 1, TSS_ERROR = 2 };
inline constexpr int TSS_ERROR_COUNT = 54;
// Longest text handed to the hook, terminator included.
inline constexpr int TSS_ERROR_TEXT_MAX = 516;

using TssErrorHook = void (*)(int severity, const char *text);

void tss_error(const char *function, int severity, int number, ...);
void tss_verror(const char *function, int severity, int number, va_list ap);
const char *tss_error_text(int number);
int tss_last_error();

void tss_set_error_hook(TssErrorHook hook);
TssErrorHook tss_get_error_hook();
void tss_save_error_hook();
void tss_restore_error_hook();
void tss_keep_error_hook(int flag);
int tss_error_hook_kept();
void tss_quiet_errors(int on);
void tss_set_error_prefix(const char *name);
const char *tss_error_prefix();
// The name of the current locale for the prefix (null when none is current): set by the locale layer.
void tss_set_locale_prefix(const char *name);

// NLS tables.
void TSSread_nlsinf(const char *locale);
void TSSnls_defaults();  // marks the default space and digit characters
#ifdef NTV_TEST_SEAMS
// Puts the built-in ISO 8859-1 tables back, without the default space and digit marks, and
// forgets the Unicode operations, as in a new program (tests that read NLS files).
void TSSnls_reset_for_test();
#endif
int TSSislower_byte(int c);
int TSSisupper_byte(int c);
int TSSisspace_byte(int c);
int TSSisdigit_byte(int c);
int TSStoupper(int c);
int TSStolower(int c);
int TSStoupper_fn(int c);
int TSStolower_fn(int c);
void TSSset_upper(int c, int v);
void TSSset_lower(int c, int v);
void TSSadd_space(int c);
void TSSadd_digit(int c);
const unsigned char *TSSlower_table();
const unsigned char *TSSupper_table();
char *TSSstrlower(char *text);
char *TSSstrupper(char *text);
char *TSSstrnlower(char *text, int n);
char *TSSstrnupper(char *text, int n);

int TSSwc_isspace(TssWchar c);
TssWchar TSSwc_tolower(TssWchar c);
TssWchar TSSwc_toupper(TssWchar c);
TssWchar *TSSwcs_rtrim(TssWchar *wide);
int TSSstrncase(char *text, int n, int upper);
int tss_islower(const char *p);
int tss_isupper(const char *p);

// The Unicode case and class operations of the UTF-T store mode (the ICU layer installs them;
// without them UTF-T text is handled as in the plain mode).
struct TssUnicodeOps {
  int (*convert_case)(char *text, int n, int upper);
  int (*is_lower)(const char *p);
  int (*is_upper)(const char *p);
  int (*is_space)(const char *p);
};
extern TssUnicodeOps tss_unicode_ops;

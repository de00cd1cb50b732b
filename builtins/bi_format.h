// The format engine of the 4GL (`mir_sprintf`): C conversions of integers, reals and texts plus
// edit masks, amounts, dates, times and the user's date layouts, over 4GL arguments or a C
// argument list; the date and time pattern forms of its D, u and U conversions; and the
// built-ins `sprintf$` and `vsprintf$` (bi_format.cpp). The forms runtime and the debugger
// format through this header.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct sym_stack_entry;

// Formats `format` into out (size bytes with the zero byte; the output is always terminated).
// With `args` the values are the 4GL arguments args[0], args[1], ... (nvalues of them), read
// with get_lval, get_dval and get_sval; with a null `args` they come from the C list: a long is
// an int32_t, a real (also for '@' and 'A') a double, a text a const char * (zero-terminated).
// The bytes written without the zero. A result longer than the room is cut at a character
// boundary, and the cut is logged.
int mir_sprintf(sym_stack_entry *args, int nvalues, char *out, size_t size, const char *format, ...);
int mir_vsprintf(sym_stack_entry *args, int nvalues, char *out, size_t size, const char *format, va_list ap);

// The date forms. A day number (clamped to 1 .. 3652059; below 1 the empty text) by a date
// pattern ("%d", "%W", "%A" ... as the D conversion has them); a UTC time's local clock time
// (the empty text for 0 or less) by a time pattern ("%H", "%m", "%a" ...). `language` 0: the
// user's. The bytes written.
int mir_format_date(char *out, size_t size, const char *pattern, int32_t day_number, char language = 0);
int mir_format_time(char *out, size_t size, const char *pattern, int32_t utc_time, char language = 0);

// The day and month name tables of a language ('2' ... ; 0 the user's): name 1..7 from Sunday,
// abbreviation 1..7, month name 1..12, month abbreviation 1..12. Reloaded when the language
// differs from the one loaded last; the English names when a domain is missing or incomplete.
const char *mir_day_name(int slot, bool abbreviation, char language = 0);
const char *mir_month_name(int month, bool abbreviation, char language = 0);
// Forgets the loaded tables (the dictionary changed).
void mir_forget_names();

// Installs sprintf$ and vsprintf$ (from builtins_install_services).
void bi_format_install();

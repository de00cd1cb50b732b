// TSS text, the system's internal encoding: every byte 0x01-0xFF but 0x9B is one character, 0x9B
// and three non-zero bytes form one extended character. The primitives over the byte form
// (TssString) and the wide form (TssWchar): stepping, counting, conversions, searching, single
// characters and the native code page, '%' masking, fields of the highest or lowest character
// and the recogniser of display escape sequences.
#pragma once
#include <cstddef>
#include <cstdint>

// One TSS character: a single byte as its value, an extended character as its four bytes read
// big-endian (0x9B in the top byte). 0 ends a wide string.
using TssWchar = uint32_t;

inline constexpr unsigned char TSS_EXT = 0x9B;
// The highest character in UTF-T store mode.
inline constexpr TssWchar TSS_UTFT_MAX = 0x9BBFFFF8u;

// Characters and lengths.
TssWchar TSSmbs2wc(const char *p);
const char *TSSmbs_next(const char *p);
int TSSmblen_n(int n, const char *text);
int TSSmblen(const char *text);
int tss_bytes_of_chars(int n, int limit, const char *text);
int TSSis_valid_wc(TssWchar value);
int TSSis_ascii_n(const char *text, int n);

// Wide strings.
void TSSmbstowcs(TssWchar *out, const char *text);
void TSSmbstowcs_n(int n, TssWchar *out, const char *text);
int TSSmbstowcs_nb(int byte_limit, TssWchar *out, const char *text, int out_size);
int TSSwctomb(TssWchar value, char *out);
int TSSwcstombs(char *out, const TssWchar *wide);
int TSSwcstombs_n(int n, const TssWchar *wide, char *out, int out_size);
int TSSwcsntombs(int n, const TssWchar *wide, char *out);          // n characters, 32767 bytes
int TSSwcstombs_size(const TssWchar *wide, char *out, int out_size);  // every character
int TSSwcslen(const TssWchar *wide);
void TSSwcscpy(TssWchar *out, const TssWchar *wide);
int TSSwcsmblen(const TssWchar *wide);
const TssWchar *TSSwcschr(const TssWchar *wide, TssWchar value);

// Searching.
const char *TSSmbschr(const char *text, const char *character);
const char *TSSmbschr_wc(const char *text, TssWchar value);

// Single characters and the native code page, through the current converter.
uint32_t TSSwc2ext(TssWchar value);
TssWchar TSSext2wc(uint32_t code);
int32_t TSSfind_tss(TssWchar value);
int TSSnum_converters();
struct TssConverterInfo {
  const char *name;
  const char *description;
};
const TssConverterInfo *TSSdescribe_converter(int index);  // refilled by every call
int TSSfind_converter(const char *name);
int TSSblank_unconvertible(char *text, int length);

// Formatting support: masks (direction 1: '%' -> 0x01) or unmasks (0) the bytes of extended
// characters while copying at most size-1 bytes; the number of bytes changed.
int TSSmask_percent(size_t size, const char *text, char *out, int direction);
void TSSdebug_print(int mode, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Fields of the highest or lowest character of the current locale (kinds 0-7).
void TssStringSetUltim(int kind, char *field, int size);
void TSSreplace_max_char(char *text, TssWchar value);

// Display escape sequences: 0 an ordinary byte, 1 it starts a sequence, 2 it belongs to one.
int TSSesc_step(int *state, int *count, int byte);

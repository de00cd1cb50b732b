// Display width of TSS text: the columns a text takes (plain store mode by fixed rules and the
// conversion library's width of a character, UTF-T mode by ICU's character type and East Asian
// width), fitting a text into a number of columns, and the operations of right-to-left locales:
// reversal that keeps multibyte characters, escape sequences and code features whole, and
// mirroring of bracket characters.
#pragma once
#include "text/tss.h"

// Columns of one character (plain store mode) and of one code point (UTF-T store mode).
int TSSwc_width_plain(TssWchar c);
int TSSucs_width(uint32_t code_point);

// Columns of the first n bytes (n = -1: up to the zero; 0 gives 0).
int TSSmbswidth(const char *text, int n);
// Columns of the first n characters of a wide string (n = 0: all).
int TSSwcswidth(const TssWchar *wide, int n);
// The column at which character n (from 0) starts; -1 when there is no character n.
int TSSwcs_column(const TssWchar *wide, int n);
int TSSmbs_column(const char *text, int byte_limit, int n);
// The index of the first character whose end passes `limit` columns; -1 when all fit. `width`
// (optional) receives the width reached.
int TSSwcswidth_fit(const TssWchar *wide, int limit, int *width);
int TSSmbswidth_fit(const char *text, int bytes, int limit);

// Flags of TSSfit_width.
enum : int {
  TSS_FIT_PAD = 0x01,           // pad with blanks up to the columns
  TSS_FIT_NO_ESCAPES = 0x20,    // leave escape sequences out
  TSS_FIT_NO_FEATURES = 0x40,   // leave code features (0x8B-0x9A) out
  TSS_FIT_NO_LDC = 0x80,        // leave LDC characters (0x80-0x8A) out
};
// Copies what fits of source into target; the characters copied. `end` (optional) receives the
// end of the text written; `mark` (0: none) stands at the cut when the text does not fit.
int TSSfit_width(const char *source, char *target, int source_bytes, int target_bytes, int columns, char **end,
                 int mark, int flags);

// Right to left. target must hold as many bytes as source, and its zero.
void TSSreverse_tssmbs(const char *source, char *target);
int TSSmirror_brackets(char *text, int n);
void TSSset_mirror_pairs(const char *pairs);

// The Windows font character set of the current converter's code page.
int TSSfont_charset();

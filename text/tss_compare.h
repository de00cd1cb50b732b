// Comparison and collation of TSS text. Each public comparison picks its method from the store
// mode and the current locale: ICU collation in UTF-T mode; in plain mode byte order, or native
// collating order (bytewise for the Latin-1 locale, by the native bytes for single-byte
// converters, by weights derived from the native code for multibyte converters).
#pragma once
#include "text/tss.h"

// Public comparisons: below 0, 0 or above 0. `collating` asks for native collating order.
int TSSstrncmp(const char *s1, const char *s2, int n, int collating);
int TSSstrnncmp(const char *s1, int len1, const char *s2, int len2, int collating);
int TSSstrnncasecmp(const char *s1, int len1, const char *s2, int len2, int collating);
int TSSstrcmp(const char *s1, const char *s2, int collating);
int TSSstrcasecmp(const char *s1, const char *s2, int collating);
// The shorter text compares as if padded with blanks; a length of -1 means 32767.
int TSSstrncoll_blank(const char *s1, int len1, const char *s2, int len2);

// Fields equal but for blanks after the shorter one (bytewise).
bool str_equal_blank_padded(const char *s1, const char *s2, int len1, int len2);
// 1 when the first n characters are the same characters.
int TSSmbsnequal(int n, const char *s1, const char *s2);
// Collation weight of one character, and two characters compared by weight (1, 0, -1).
uint32_t TSSwc_weight(TssWchar c);
int TSSwc_charcmp(TssWchar c1, TssWchar c2);

// Building blocks of the plain store mode.
int tss_bytencmp(int n, const char *s1, const char *s2);
int tss_strncmp(const char *s1, int len1, const char *s2, int len2);
int tss_strncasecmp(const char *s1, int len1, const char *s2, int len2);
int TssMbsNCmp(int n, const char *s1, const char *s2);
int TSSstrncoll_n(int n, const char *s1, const char *s2);
int TSSstrnncoll(const char *s1, int len1, const char *s2, int len2, int case_insensitive);
int TSSwcs_weight_cmp(const char *s1, int len1, const char *s2, int len2, int case_insensitive);

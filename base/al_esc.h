// Escapes and small text functions: the escape notation of the system's text files (\t, ^A,
// \0x41 ...) in both directions, key descriptions, integer text and substring position. Extended
// TSS characters (0x9B and three bytes) are never split.
#pragma once
#include <cstddef>

int al_unescape(const char *src, char *dst, int keep);
int al_unescape_keep(int keep, int ignored, char *dst, const char *src);
int al_unescape0(char *dst, const char *src);

// Mode: base 10, 8 or 16, plus 100 (spaces as they are), 200 (extended characters copied whole)
// or 300 (as 200, and bytes of 127 and above kept except 128-154).
int al_escape(int limit, const char *src, char *dst, int mode, int length);
const char *al_escape_text(const char *src);
int al_escape8(int mode, const char *src, char *dst);

int al_key_code(const char *text);
// Room for a signed 32-bit decimal text, with its NUL.
inline constexpr size_t AL_ITOA_SIZE = 12;
char *al_itoa(int value, char *out);  // out: AL_ITOA_SIZE bytes
// The same into out of size bytes: the text's length, or -1 when it does not fit (out then holds
// as much as fits, with a NUL).
int al_itoa_n(int value, char *out, size_t size);
int al_strpos(const char *text, const char *part);

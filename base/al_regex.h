// Pattern matcher: regular expressions (classic line-editor dialect, groups and intervals without
// backslashes) compiled into matcher code by al_regex_compile.cpp, LIKE patterns by al_like.h,
// and the backtracking matcher of both (al_regex_match.cpp). Matching is exact, per character;
// an extended TSS character (0x9B and three bytes) is one character.
#pragma once

// Compiles `pattern` into [out, out_end): the pointer behind the last byte written, or null with
// the message given and expr_err set to the error number.
char *yy_expr_compile_low_level(const char *pattern, char *out, const char *out_end);

// 1 when the compiled pattern matches somewhere in the subject (an anchored one at its start),
// else 0; a match too complex to finish gives a message, expr_err -1 and 0.
int yy_expr_match(const char *compiled, const char *subject);
// First byte of the last match and the byte behind it.
extern const char *yy_match_start;
extern const char *yy_match_end;

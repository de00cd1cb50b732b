// LIKE patterns (ANSI SQL): '%' any text, '_' one character, an escape character before '%', '_'
// or itself for that character. Compiled into the matcher code of al_regex.h, anchored at both ends.
#pragma once

// The pointer behind the last byte written, or null: error 50 (no room, with its message) or 61
// (the escape character followed by anything else; no message). expr_err holds the number.
char *yy_expr_compile_low_level_ansi_like_pattern(char *out, const char *out_end, const char *pattern,
                                                   int escape);

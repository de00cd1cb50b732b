// LIKE compiler: an ANSI SQL LIKE pattern with an optional escape character into anchored matcher
// code ('%' any-star, '_' any, others the character, then the end anchor).
#include "base/al_expr.h"
#include "base/al_like.h"
#include "base/al_regex_int.h"

// Translates a LIKE pattern in one pass, checking the room in the output before each write. "a_%"
// becomes the anchor, RX_CHAR with 'a', RX_ANY, RX_ANY + RX_STAR and the two closing codes. On an
// error the part already written stays in the buffer.
char *yy_expr_compile_low_level_ansi_like_pattern(char *out, const char *out_end, const char *pattern,
                                                   int escape) {
  unsigned char *o = reinterpret_cast<unsigned char *>(out);
  const unsigned char *end = reinterpret_cast<const unsigned char *>(out_end);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(pattern);
  auto room = [&](long n) {
    if (end - o >= n) return true;
    RxError(50, pattern);
    return false;
  };
  if (!room(1)) return nullptr;
  *o++ = RX_ANCHOR;
  for (;;) {
    int n = RxCharLength(p);
    if (n == 0) {
      if (!room(2)) return nullptr;
      *o++ = RX_END_ANCHOR;
      *o++ = RX_END;
      return reinterpret_cast<char *>(o);
    }
    // Tested before the wildcards, so '%' or '_' may itself be the escape character. An escape at
    // the pattern's end meets the terminator and gives error 61.
    if (n == 1 && escape && *p == (unsigned char)escape) {
      ++p;
      if (*p != (unsigned char)escape && *p != '%' && *p != '_') {
        expr_err = 61;
        return nullptr;
      }
      n = 1;
    } else if (*p == '_' || *p == '%') {
      if (!room(1)) return nullptr;
      *o++ = *p++ == '_' ? RX_ANY : RX_ANY + RX_STAR;
      continue;
    }
    if (!room(1 + n)) return nullptr;
    *o++ = RX_CHAR;
    for (int i = 0; i < n; ++i) *o++ = *p++;
  }
}

// portable_strftime: the C library's strftime with a guaranteed terminator, so that a result that
// does not fit leaves an empty text rather than undefined bytes.
#include "base/al_strftime.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

size_t portable_strftime(size_t size, char *out, const char *format, const struct tm *tm) {
  if (size == 0 || !out) return 0;
  size_t n = format && tm ? std::strftime(out, size, format, tm) : 0;
  if (n == 0) out[0] = 0;
  return n;
}

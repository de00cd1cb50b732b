// The strftime used by event texts and trace times: one place to switch to the portable
// formatter of the built-in functions.
#pragma once
#include <cstddef>
#include <ctime>

inline size_t al_event_strftime(size_t size, char *out, const char *format, const struct tm *tm) {
  if (size == 0) return 0;
  out[0] = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return std::strftime(out, size, format, tm);
#pragma GCC diagnostic pop
}

// The least query processor: the call-back vector is kept, traces go to standard error indented
// by nothing, a break does nothing.
#include "queryproc/qp.h"

#include <cstdarg>
#include <cstdio>

namespace {
QpFunction functions[16] = {};
}

QpFunction sql_init_func(int code, QpFunction function) {
  if (code < 0 || code >= 16) return nullptr;
  QpFunction previous = functions[code];
  functions[code] = function;
  return previous;
}

void qp_trace_printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

void SqlBreak(void *) {}

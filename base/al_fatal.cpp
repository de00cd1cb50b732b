// Fatal messages: logged with the keyword "Fatal", then handed to the fatal hook.
#include <cstdio>
#include <cstdlib>

#include "base/al_log.h"

namespace {
// Formats a fatal message, logs it and passes the same text to the hook if one is set; one entry
// point then returns to its caller, the other ends the process with status 1.
void (*fatal_hook)(const char *source, int line, const char *text) = nullptr;

void vfatal(const char *source, int line, const char *format, va_list ap) {
  // Longer messages are cut to 1024 bytes plus the terminator.
  char text[1025];
  vsnprintf(text, sizeof text, format, ap);
  Log_mesg(source, line, "Fatal", 0, "%s", text);
  if (fatal_hook) fatal_hook(source, line, text);
}
}  // namespace

void al_set_fatal_hook(void (*fn)(const char *, int, const char *)) { fatal_hook = fn; }

void al_fatal(const char *source, int line, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vfatal(source, line, format, ap);
  va_end(ap);
}

void al_fatal_exit(const char *source, int line, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vfatal(source, line, format, ap);
  va_end(ap);
  std::exit(1);
}

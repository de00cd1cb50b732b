// Texts of the C library's and the operating system's error numbers, for messages and log blocks.
// They sit below logging, which writes them into every block.
#include "base/al_errtext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/os/os.h"

const char *al_errno_text() {
  static char buf[64];
  int e = errno;
  errno = 0;
  const char *t = std::strerror(e);
  bool none = !t || !*t || errno == EINVAL || std::strncmp(t, "Unknown error", 13) == 0;
  if (none) {
    std::snprintf(buf, sizeof buf, "Error %d", e);
    t = buf;
  }
  errno = e;
  os_set_last_error(e);
  return t;
}

const char *al_win_error_text(int code) {
  static char buf[512];
  buf[0] = 0;
  char tmp[512];
  const char *t = strerror_r(code, tmp, sizeof tmp);
  if (t && std::strncmp(t, "Unknown error", 13) != 0) std::snprintf(buf, sizeof buf, "%s", t);
  size_t n = std::strlen(buf);
  while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;  // no final line end
  return buf;
}

// setSystemVars: VESKHOME and PATH for the installation's shared libraries and child processes,
// the texts kept in the process environment for the life of the process.
#include "base/al_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"

namespace {

// Puts a text into the environment; the copy stays for the life of the process.
void put_env(const char *text) { putenv(al_strdup(text)); }

}  // namespace

void setSystemVars(const char *shlib_dir, int flags) {
  constexpr int MAX = 2048;
  char text[2 * MAX + 16];
  if (const char *home = al_getenv("VESKHOME", 0)) {
    if (std::strlen(home) > MAX - 1)
      Log_mesg("al_args", __LINE__, "setSystemVars", 0,
               "Environment variable VESKHOME exceeds maximum of %d characters, and is truncated to this maximum.", MAX);
    std::snprintf(text, sizeof text, "VESKHOME=%.*s", MAX - 1, home);
    put_env(text);
  }
  const char *path = al_getenv("PATH", 0);
  if (!path) path = "";
  char value[2 * MAX + 8];
  if (!shlib_dir || !*shlib_dir) {
    if (!*path) return;
    std::snprintf(value, sizeof value, "%s", path);
  } else if (!*path) {
    std::snprintf(value, sizeof value, "%s", shlib_dir);
  } else if (std::strstr(path, shlib_dir)) {
    std::snprintf(value, sizeof value, "%s", path);
  } else if (flags & 1) {
    std::snprintf(value, sizeof value, "%s:%s", shlib_dir, path);
  } else {
    std::snprintf(value, sizeof value, "%s:%s", path, shlib_dir);
  }
  if (std::strlen(value) > MAX - 1) {
    value[MAX - 1] = '\0';
    Log_mesg("al_args", __LINE__, "setSystemVars", 0,
             "Value of environment variable %s exceeds maximum of %d characters, and is truncated to '%s'.", "PATH", MAX,
             value);
  }
  std::snprintf(text, sizeof text, "PATH=%s", value);
  put_env(text);
}

// Plain defaults of the neighbouring services declared in al_path_standins.h. They are weak, so
// that the parts which own these services replace them when they are linked in.
#include "base/al_path_standins.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

__attribute__((weak)) int stream_access(const char *path, int mode) {
  int m = (mode & 2 ? W_OK : 0) | (mode & 4 ? R_OK : 0);
  return access(path, m ? m : F_OK) == 0 ? 0 : -1;
}

__attribute__((weak)) int al_gethostname(char *buf) {
  if (gethostname(buf, 128) != 0) {
    buf[0] = 0;
    return -1;
  }
  buf[127] = 0;
  return 0;
}

__attribute__((weak)) int al_user_compnr() {
  const char *v = std::getenv("VSE_COMPNR");
  int n = v ? std::atoi(v) : 0;
  return n >= 0 && n <= 999 ? n : 0;
}

__attribute__((weak)) const char *al_package_comb() {
  static char pacc[9];
  const char *v = std::getenv("PACKAGE_COMB");
  std::strncpy(pacc, v ? v : "", sizeof pacc - 1);
  return pacc;
}

__attribute__((weak)) const char *al_tool_env_text(const char *name) { return nullptr; }

// Plain defaults of the neighbouring services declared in al_path_standins.h. They are weak, so
// that the parts which own these services replace them when they are linked in.
#include "base/al_path_standins.h"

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

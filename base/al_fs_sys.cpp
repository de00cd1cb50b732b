// File-system services: the clocks, the logged-on user's name and the platform class (profile
// strings are in al_path_profile.cpp, the run-time message table in al_msg_mr.cpp).
// This system always runs with the full semantics of the NT family.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "base/al_fs.h"
#include "base/os/os.h"

namespace {

// Reads the system's clocks and the user's name, and answers the platform questions from fixed
// values. al_elapsed_ms counts from its own first call, remembered in the two elapsed variables,
// while al_hrtime falls back to the wall clock when the monotonic one fails. al_getusername_ex
// puts the short host name in front of what al_getusername finds; callers that pass null to the
// latter share one static buffer.
char user_buffer[257];
bool elapsed_started = false;
struct timespec elapsed_start;

}  // namespace

void al_elapsed_reset_for_test() { elapsed_started = false; }

int64_t al_elapsed_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!elapsed_started) {
    elapsed_started = true;
    elapsed_start = now;
    return 0;
  }
  // The nanosecond part may be negative: from 1.9 s to 2.1 s the sum is 1000 - 800 = 200 ms.
  return int64_t(now.tv_sec - elapsed_start.tv_sec) * 1000 + (now.tv_nsec - elapsed_start.tv_nsec) / 1000000;
}

int al_gettimeofday(struct timespec *out) {
  clock_gettime(CLOCK_REALTIME, out);
  out->tv_nsec = out->tv_nsec / 1000000 * 1000000;  // millisecond resolution
  return 0;
}

int al_hrtime(struct timespec *out) {
  if (clock_gettime(CLOCK_MONOTONIC, out) != 0) return al_gettimeofday(out);
  return 0;
}

int al_os_platform() { return 1; }

int al_os_atleast(int level) { return level >= 1 && level <= 4 ? 1 : 0; }

char *al_getusername(char *buffer) {
  if (!buffer) buffer = user_buffer;
  struct passwd pw, *found = nullptr;
  char buf[2048];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found) return nullptr;
  std::snprintf(buffer, 257, "%s", found->pw_name);
  return buffer;
}

int al_getusername_ex(char *buffer, uint32_t *size) {
  char user[257];
  char host[256];
  if (*size > 0) buffer[0] = '\0';
  if (!al_getusername(user)) return errno ? errno : ENOENT;
  if (gethostname(host, sizeof host) != 0) return errno;
  host[sizeof host - 1] = '\0';
  if (char *dot = std::strchr(host, '.')) *dot = '\0';
  // Counts the backslash and the terminator: "box" and "ann" need 8. Too small a buffer returns
  // ERANGE with *size 8; success leaves *size 7, the length without the terminator.
  size_t need = std::strlen(host) + 1 + std::strlen(user) + 1;
  if (need > *size) {
    *size = uint32_t(need);
    os_set_last_error(ERANGE);
    return ERANGE;
  }
  std::snprintf(buffer, *size, "%s\\%s", host, user);
  *size = uint32_t(need - 1);
  return 0;
}

// File-system services: profile strings of ".ini" files under the installation's lib directory,
// the clocks, the logged-on user's name, the platform class and the run-time message table.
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
#include "base/al_msg.h"
#include "base/al_path.h"
#include "base/al_user.h"
#include "base/os/os.h"

AlTextEntry *vsh_mr_texts = nullptr;

namespace {

char user_buffer[257];
bool elapsed_started = false;
struct timespec elapsed_start;

// Trims blanks at both ends in place.
char *trim(char *text) {
  while (*text == ' ' || *text == '\t') ++text;
  size_t n = std::strlen(text);
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
  return text;
}

}  // namespace

int al_profile_string(char *out, int size, const char *key, const char *section, const char *file) {
  if (size <= 0) return 0;
  out[0] = '\0';
  char name[1024];
  std::snprintf(name, sizeof name, "%s", file);
  size_t n = std::strlen(name);
  if (n >= 4 && strcasecmp(name + n - 4, ".ini") == 0) std::memcpy(name + n - 4, ".ini", 4);
  char path[2048];
  std::snprintf(path, sizeof path, "%s/lib/%s", al_vse_dir(), name);
  FILE *f = std::fopen(path, "r");
  if (!f) return 0;
  char line[4096];
  bool in_section = false;
  int len = 0;
  while (std::fgets(line, sizeof line, f)) {
    char *t = trim(line);
    if (*t == '[') {
      char *close = std::strchr(t, ']');
      if (close) *close = '\0';
      in_section = strcasecmp(trim(t + 1), section) == 0;
      continue;
    }
    if (!in_section || *t == ';' || *t == '#') continue;
    char *eq = std::strchr(t, '=');
    if (!eq) continue;
    *eq = '\0';
    if (strcasecmp(trim(t), key) != 0) continue;
    char *value = trim(eq + 1);
    size_t vlen = std::strlen(value);
    if (vlen >= 2 && (value[0] == '"' || value[0] == '\'') && value[vlen - 1] == value[0]) {
      value[vlen - 1] = '\0';
      ++value;
    }
    len = std::snprintf(out, size_t(size), "%s", value);
    if (len >= size) len = size - 1;
    break;
  }
  std::fclose(f);
  return len;
}

int64_t al_elapsed_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!elapsed_started) {
    elapsed_started = true;
    elapsed_start = now;
    return 0;
  }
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

int al_mr_texts_load() { return vsh_mr_texts ? hashtext(al_user_language(), "mr", vsh_mr_texts) : -1; }

void al_mr_texts_defaults() {
  if (vsh_mr_texts) al_text_defaults(vsh_mr_texts);
}

void al_mr_texts_free() { al_mr_texts_defaults(); }

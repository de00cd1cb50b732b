// Profile strings: the value of a key in a section of a ".ini" file under the installation's lib
// directory.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/al_path.h"

namespace {

// Trims blanks at both ends in place.
char *trim(char *text) {
  while (*text == ' ' || *text == '\t') ++text;
  size_t n = std::strlen(text);
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
  return text;
}

}  // namespace

// Returns the length stored in out. An unreadable file, a missing key and an empty value all give
// 0 with out empty; a size of 0 or less leaves out untouched. The first matching key wins.
int al_profile_string(char *out, int size, const char *key, const char *section, const char *file) {
  if (size <= 0) return 0;
  out[0] = '\0';
  char name[1024];
  std::snprintf(name, sizeof name, "%s", file);
  size_t n = std::strlen(name);
  // The extension is matched in any case and written in lower case: "Foo.INI" opens "Foo.ini". The
  // rest of the name keeps its case.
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
    // Blanks inside the quotes survive because trimming came first. A lone quote has length 1 and
    // stays.
    if (vlen >= 2 && (value[0] == '"' || value[0] == '\'') && value[vlen - 1] == value[0]) {
      value[vlen - 1] = '\0';
      ++value;
    }
    len = std::snprintf(out, size_t(size), "%s", value);
    // snprintf reports the untruncated length: ten characters into a size of 8 store 7, so 7 is
    // returned.
    if (len >= size) len = size - 1;
    break;
  }
  std::fclose(f);
  return len;
}

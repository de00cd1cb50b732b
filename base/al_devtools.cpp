// Development-tools version: the release tag is the directory above the tools object's own
// directory in its resolved path; the flags compare it with the reference tags of the releases.
#include <cstdio>
#include <cstring>

#include "base/al_devtools.h"
#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_user.h"
#include "base/strm.h"
#include "base/al_log_sites.h"

namespace {

char release_tag[1024];
bool at71, at73, at76, done;

// The tag as 8 bytes, zero padded, so that shorter tags compare as memcmp expects.
bool AtLeast(const char *tag, const char *reference) {
  char a[8] = {}, b[8] = {};
  std::memcpy(a, tag, strnlen(tag, 8));
  std::memcpy(b, reference, strnlen(reference, 8));
  return std::memcmp(a, b, 8) >= 0;
}

// The resolved path of a logical name into out of size bytes: the first candidate that can be read.
bool ResolvePath(const char *name, char *out, size_t size) {
  ExplodeState state;
  std::memset(&state, 0, sizeof state);
  char candidate[256];
  while (_explode_fname(candidate, name, "determine_DT_version", 0, &state)) {
    if (strm_access(candidate, 4) == 0) {
      int n = std::snprintf(out, size, "%s", candidate);
      _explode_fname(candidate, name, "determine_DT_version", 1, &state);
      return n >= 0 && size_t(n) < size;
    }
  }
  return false;
}

}  // namespace

int dt_set_flags(const char *tag) {
  if (!*tag || std::strcmp(tag, "Install") == 0) {
    at71 = at73 = at76 = true;
  } else if (std::strncmp(tag, DT_OLD_LINE_PREFIX, 5) != 0) {
    at71 = AtLeast(tag, DT_TAG_71);
    at73 = AtLeast(tag, DT_TAG_73);
    at76 = AtLeast(tag, DT_TAG_76);
  }
  done = true;
  return 1;
}

int determine_DT_version() {
  if (std::strncmp(al_package_comb(), "Install", 8) == 0) return dt_set_flags("Install");
  if (!release_tag[0]) {
    char name[64];
    std::snprintf(name, sizeof name, "F_OBJ:%s", DT_VERSION_OBJECT);
    char path[1024];
    size_t len;
    if (!ResolvePath(name, path, sizeof path) || (len = std::strlen(path)) <= 16) {
      Log_mesg(LOG_SITE(devtools_version), "determine_DT_version", 0,
               "Failed to determine Development Tools version (could not explode '%s')", name);
      return 0;
    }
    char sep = path[len - 16];
    path[len - 16] = 0;
    const char *start = std::strrchr(path, sep);
    std::snprintf(release_tag, sizeof release_tag, "%s", start ? start + 1 : path);
  }
  return dt_set_flags(release_tag);
}

const char *dt_release_tag() { return release_tag; }
int dt_at_least_71() {
  if (!done) determine_DT_version();
  return at71;
}
int dt_at_least_73() {
  if (!done) determine_DT_version();
  return at73;
}
int dt_at_least_76() {
  if (!done) determine_DT_version();
  return at76;
}

// Installation values ($VSE, temporary directory, host name, release text), the environment with
// its registry fall-back, ${VAR} expansion of paths, opening files under the installation root and
// the Java class path. Logical names are resolved in al_path_explode.cpp.
#include "base/al_path.h"

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_socket.h"
#include "base/al_reg.h"
#include "base/al_res.h"
#include "base/al_user.h"
#include "base/strm.h"
#include "base/al_log_sites.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace {

// Supplies the installation's directories, host name and release text, looks up environment
// values, and builds the names and class path that depend on them. The root and the two temporary
// directories are worked out on first use and kept in the variables below, so returned pointers
// refer to storage owned here and must not be freed. al_vse_tmp_dir builds on al_getenv and
// al_vse_dir_ex, and al_expand_env builds on all three. Opening a file writes "${VSE}/..."
// alternatives into a list first; the root is filled in when the stream layer expands each name
// through the hooks installed below.
int release_number = 62;
char release_text[8];

char *root_cache;      // al_vse_dir
char *root_raw_cache;  // al_vse_dir_ex(1)
char *tmp_cache[2];    // al_vse_tmp_dir(0) and (1)
char hostname[256];
char scratch[3][256];

// Values read from the registry's Environment key, kept for later calls.
struct EnvCache {
  // Both texts are heap copies owned by the record. Records are never unlinked here, so a value
  // returned by al_getenv stays valid for later callers.
  char *name;
  char *value;
  EnvCache *next;
};
EnvCache *env_cache;

// While this is null, al_dyn_path_elems reads the environment variable instead.
const char *(*dyn_path_provider)();

// From this module's initialisation on, the streams resolve their names through it.
[[maybe_unused]] const bool streams_search_names = [] {
  // The constant exists for these side effects: they run during static initialisation, before
  // main.
  strm_path = {_explode_fname, al_expand_env};
  al_mem_services.vse_dir = al_vse_dir;  // the allocator's report under <root>/log
  return true;
}();

// Copies the root, turns backslashes into '/' when asked, removes a trailing '/'.
char *make_root(bool convert) {
  // A private copy is needed because the conversion and the trimming below write into the text. A
  // null root becomes "".
  const char *raw = GetGenericVeskDirectory();
  char *r = al_strdup(raw ? raw : "");
  if (!r) return nullptr;
  if (convert) al_to_slashes(r);
  size_t n = std::strlen(r);
  // The test n > 1 keeps a root of "/" intact, while "/opt/vse/" becomes "/opt/vse".
  if (n > 1 && r[n - 1] == '/') r[n - 1] = 0;
  return r;
}

// Takes the path as the temporary directory of `flags` when it can be read and written.
bool try_vse_tmp(const char *path, int flags, const char *warning) {
  char *copy = al_strdup(path);
  if (!copy) return false;
  // Only the local slot (0) gets its backslashes converted, and not in tool mode; the remote slot
  // keeps the text as given.
  if (!al_tool_mode() && !(flags & 1)) al_to_slashes(copy);
  // Mode 6 combines read (4) and write (2), as for access().
  if (strm_access(copy, 6) != 0) {
    // `warning` is the format itself and must hold exactly one %s for the path. The message needs
    // the copy, so the copy is freed after it.
    Log_mesg(LOG_SITE(vse_tmp), "try_vse_tmp", LOG_FILE | LOG_WARNING, warning, copy);
    al_free(copy);
    return false;
  }
  // The cache takes ownership of the copy.
  tmp_cache[flags & 1] = copy;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Installation values

const char *al_vse_dir() {
  // If the allocation fails, the cache stays null: this call returns "" and the next one tries
  // again.
  if (!root_cache) root_cache = make_root(!al_tool_mode());
  return root_cache ? root_cache : "";
}

const char *al_vse_dir_ex(int flags) {
  // Bit 2 is tested first and so overrides bit 1. Its result is neither cached nor trimmed.
  if (flags & 2) return GetGenericVeskDirectory();
  if (!(flags & 1)) return al_vse_dir();
  if (!root_raw_cache) root_raw_cache = make_root(false);
  return root_raw_cache ? root_raw_cache : "";
}

void al_set_vse_dir(const char *text) {
  // A null or empty text leaves the current root in force.
  if (!text || !*text) return;
  // The new directory must be stored before the caches are rebuilt from it. Dropping both caches
  // makes the next call recompute them, and it invalidates pointers that al_vse_dir returned
  // earlier.
  al_set_generic_directory(text);
  al_free(root_cache);
  al_free(root_raw_cache);
  root_cache = root_raw_cache = nullptr;
}

const char *al_vse_tmp_dir(int flags) {
  // Only bit 0 counts: slot 0 is for local use and slot 1 for remote use. Once a slot is filled,
  // later calls return it without checking the directory again.
  int slot = flags & 1;
  if (tmp_cache[slot]) return tmp_cache[slot];
  // Candidates are tried in the order VSE_TMP, <root>/tmp, system directory. Each rejected one
  // logs a warning that names the next step.
  const char *env = al_getenv("VSE_TMP", 0);
  if (env && *env && try_vse_tmp(env, slot, "%s: not accessible/writable; defaulting to $VSE/tmp"))
    return tmp_cache[slot];
  std::string vse_tmp = std::string(al_vse_dir_ex(slot)) + "/tmp";
  if (try_vse_tmp(vse_tmp.c_str(), slot, "%s: not accessible/writable; defaulting to TEMP directory"))
    return tmp_cache[slot];
  // The system's temporary directory, with its case kept (paths here are case-sensitive).
  const char *sys = std::getenv("TMPDIR");
  std::string os_tmp = sys && *sys ? std::string(sys).substr(0, 511) : "/tmp";
  if (try_vse_tmp(os_tmp.c_str(), slot, "%s: not accessible/writable")) return tmp_cache[slot];
  // Nothing is cached on failure, so a later call repeats all the tries. al_expand_env turns this
  // null into a failed expansion.
  return nullptr;
}

const char *al_vse_tmp() { return al_vse_tmp_dir(0); }

const char *al_vse_hostname() {
  // The name is determined anew on each call, from the environment, then the resource, then the
  // system. The result shares one static buffer, so a later call overwrites it.
  const char *env = std::getenv("VSE_HOSTNAME");
  if (env && *env) {
    std::snprintf(hostname, sizeof hostname, "%s", env);
    return hostname;
  }
  char res[1024];
  if (al_get_resource("hostname", res, sizeof res) == 1 && res[0]) {
    // The precision 255 leaves room for the terminator in the 256-byte buffer.
    std::snprintf(hostname, sizeof hostname, "%.255s", res);
    return hostname;
  }
  char host[128];
  if (al_gethostname(host) == 0) std::snprintf(hostname, sizeof hostname, "%s", host);
  else hostname[0] = 0;
  return hostname;
}

const char *al_release_text() {
  // Uses the last two decimal digits: 62 gives 62 / 10 % 10 = 6 and 62 % 10 = 2, hence "6.2".
  std::snprintf(release_text, sizeof release_text, "%1d.%1d", release_number / 10 % 10, release_number % 10);
  return release_text;
}

int al_find_bin_program(const char *name, char *out_path) {
  struct stat st;
  const char *bin = std::getenv("VSE_BIN");
  // A program found under VSE_BIN wins; otherwise <root>/bin is tried. With release 6.2 the name
  // "prog" is looked up as "prog6.2". out_path must hold 256 bytes and keeps the last path tried
  // even when 0 is returned.
  if (bin && *bin) {
    std::snprintf(out_path, 256, "%s/%s%s", bin, name, al_release_text());
    if (stat(out_path, &st) == 0) return 1;
  }
  std::string dir = std::string(al_vse_dir()) + "/bin";
  std::snprintf(out_path, 256, "%s/%s%s", dir.c_str(), name, al_release_text());
  return stat(out_path, &st) == 0;
}

// Each of the three functions clears and returns its own buffer, so a second call to the same one
// wipes the earlier text. Three separate buffers allow three texts to be in use together.
char *al_scratch1() { return static_cast<char *>(std::memset(scratch[0], 0, sizeof scratch[0])); }
char *al_scratch2() { return static_cast<char *>(std::memset(scratch[1], 0, sizeof scratch[1])); }
char *al_scratch3() { return static_cast<char *>(std::memset(scratch[2], 0, sizeof scratch[2])); }

// ---------------------------------------------------------------------------------------------
// Environment

const char *al_getenv(const char *name, int registry_first) {
  // In tool mode the four names below come from al_tool_env_text, and other names try the registry
  // first whatever registry_first says. Outside tool mode the registry is consulted only when
  // registry_first is set.
  bool tool = al_tool_mode() != 0;
  if (tool) {
    static const char *const kToolNames[] = {"DS_AS", "VSE_USER", "LOCALE", "RightToLeft"};
    for (const char *n : kToolNames)
      if (std::strcmp(name, n) == 0) return al_tool_env_text(name);
  } else if (!registry_first) {
    return std::getenv(name);
  }
  char value[512];
  if (al_reg_get_value_inst("Environment", name, sizeof value, value)) {
    // The first value stored for a name is returned from then on, even if the registry has
    // changed, which keeps pointers handed out earlier consistent.
    for (EnvCache *c = env_cache; c; c = c->next)
      if (std::strcmp(c->name, name) == 0) return c->value;
    std::string v = value;
    // substr(5) drops "%VSE%" but keeps the separator: with root "/opt/vse", "%VSE%/lib" becomes
    // "/opt/vse/lib". If no root is found the text stays as it is.
    if (v.compare(0, 6, "%VSE%\\") == 0 || v.compare(0, 6, "%VSE%/") == 0) {
      char root[512];
      if (al_reg_installation_root(al_installation_name(), root, sizeof root)) v = root + v.substr(5);
    }
    auto *rec = static_cast<EnvCache *>(al_alloc(sizeof(EnvCache), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
    if (rec) {
      rec->name = al_strdup(name);
      rec->value = al_strdup(v.c_str());
      // The record is linked only when both copies exist, so the search above can compare names
      // without null checks.
      if (rec->name && rec->value) {
        rec->next = env_cache;
        env_cache = rec;
        return rec->value;
      }
      al_free(rec->name);
      al_free(rec->value);
      al_free(rec);
    }
    return nullptr;
  }
  return std::getenv(name);
}

const char *al_getenv0(const char *name) { return al_getenv(name, 0); }

// The environment keeps its own copy (setenv), so no entry is left pointing at freed memory.
int al_putenv(const char *name, const char *value) {
  // A null value sets the variable to the empty text; it does not remove it.
  return setenv(name, value ? value : "", 1);
}

void al_set_dyn_path_provider(const char *(*fn)()) { dyn_path_provider = fn; }

const char *al_dyn_path_elems() { return dyn_path_provider ? dyn_path_provider() : std::getenv("DYN_PATH_ELEMS"); }

// ---------------------------------------------------------------------------------------------
// Path expansion

int al_expand_env(const char *path, char *out, int remote, size_t size) {
  if (size == 0) return 0;
  // w counts the characters written. put keeps `out` terminated and reserves one byte for that, so
  // size 256 accepts 255 characters. On failure `out` may hold the part expanded so far.
  size_t w = 0;
  int result = 1;
  bool in_remote = false;
  auto put = [&](const char *s, size_t n) {
    if (w + n >= size) return false;
    std::memcpy(out + w, s, n);
    w += n;
    out[w] = 0;
    return true;
  };
  out[0] = 0;
  for (const char *p = path; *p;) {
    // From '!' up to the next ':' the text is copied unexpanded, so references after a host name
    // are left for that host. In "${VSE_REM}!${VSE}/lib" only the first reference is replaced
    // here.
    if (in_remote) {
      if (*p == ':') in_remote = false;
      if (!put(p++, 1)) return 0;
      continue;
    }
    if (*p == '!') {
      in_remote = true;
      if (!put(p++, 1)) return 0;
      continue;
    }
    if (p[0] != '$' || p[1] != '{') {
      if (!put(p++, 1)) return 0;
      continue;
    }
    const char *end = std::strchr(p + 2, '}');
    // A missing '}' or an empty name fails the whole expansion.
    if (!end || end == p + 2) return 0;
    std::string name(p + 2, end);
    const char *val;
    std::string keep;
    if (name == "VSE") {
      val = al_vse_dir_ex(remote ? 1 : 0);
    } else if (name == "VSE_TMP") {
      val = al_vse_tmp_dir(remote ? 1 : 0);
    } else if (name == "DYN_PATH_ELEMS") {
      // The reference is copied back unchanged and reported by result 2, so that entry_value can
      // substitute it later with the elements then in force.
      keep = "${DYN_PATH_ELEMS}";
      val = keep.c_str();
      result = 2;
    } else {
      val = al_getenv(name.c_str(), 0);
    }
    // An unset variable fails the expansion, whereas one set to "" adds nothing. Inserted text is
    // not scanned again for references.
    if (!val || !put(val, std::strlen(val))) return 0;
    p = end + 1;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Opening files under the installation root

int al_vse_alternatives(const char *names, int flags, char *out, size_t size) {
  std::string list;
  // Bit 1 of flags suppresses the remote alternatives. Without it and outside tool mode, "a;b"
  // becomes "${VSE}/a;${VSE_REM}!${VSE}/a;${VSE}/b;${VSE_REM}!${VSE}/b", so each name is tried
  // locally before remotely.
  bool remote = !al_tool_mode() && !(flags & 1);
  const char *p = names;
  for (;;) {
    const char *semi = std::strchr(p, ';');
    std::string name = semi ? std::string(p, semi) : std::string(p);
    if (!list.empty()) list += ';';
    list += "${VSE}/" + name;
    if (remote) list += ";${VSE_REM}!${VSE}/" + name;
    if (!semi) break;
    p = semi + 1;
  }
  if (list.size() >= size) return 0;
  std::memcpy(out, list.c_str(), list.size() + 1);
  return 1;
}

namespace {

STRM *vse_vsopen(const char *mode, const char *format, int flags, va_list ap) {
  char names[2048];
  int n = std::vsnprintf(names, sizeof names, format, ap);
  char list[8192];
  // vsnprintf returns the length it needed, so a cut name list is detected here and rejected
  // rather than opened under a shortened name.
  if (n < 0 || size_t(n) >= sizeof names || !al_vse_alternatives(names, flags, list, sizeof list)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return sopen_default(list, mode);
}

}  // namespace

STRM *al_vse_sopen(const char *mode, const char *format, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  STRM *s = vse_vsopen(mode, format, flags, ap);
  va_end(ap);
  return s;
}

STRM *al_vse_sopen_rt(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  STRM *s = vse_vsopen("rt", format, 0, ap);
  va_end(ap);
  return s;
}

STRM *al_vse_sopen_mode(const char *format, const char *mode, ...) {
  va_list ap;
  va_start(ap, mode);
  STRM *s = vse_vsopen(mode, format, 0, ap);
  va_end(ap);
  return s;
}

STRM *al_vse_sopen_flags(const char *format, const char *mode, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  STRM *s = vse_vsopen(mode, format, flags, ap);
  va_end(ap);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Java class path

namespace {
// Both functions below assume that `out` has at least this many bytes, terminator included.
constexpr size_t kClassPathMax = 8192;

bool is_dir(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

int AddJarFilesFromDirToClassPath(const char *dir, char *out, int length) {
  // `length` is the number of characters already in `out`, and the result is the new count. The
  // directory is written without a leading ';', so the caller must have placed one. For "lib"
  // holding a.jar the added text is "lib;lib/a.jar".
  size_t len = size_t(length);
  size_t n = std::strlen(dir);
  if (len + n >= kClassPathMax) {
    Log_mesg(LOG_SITE(classpath_jar), "AddJarFilesFromDirToClassPath", 0, "Unable to append %s to classpath", dir);
    return length;
  }
  std::memcpy(out + len, dir, n + 1);
  len += n;
  DIR *d = opendir(dir);
  // A directory that cannot be read still stays in the path as an entry of its own.
  if (!d) return int(len);
  while (struct dirent *e = readdir(d)) {
    size_t en = std::strlen(e->d_name);
    if (en < 4 || std::strcmp(e->d_name + en - 4, ".jar") != 0) continue;
    std::string full = std::string(dir) + "/" + e->d_name;
    if (is_dir(full.c_str())) continue;
    // The 1 is for the ';', and the strict limit leaves a byte for the terminator. An archive that
    // does not fit is skipped, and a shorter one may still be added after it.
    if (len + 1 + full.size() >= kClassPathMax) {
      Log_mesg(LOG_SITE(classpath_jar), "AddJarFilesFromDirToClassPath", 0, "Unable to append %s to classpath",
               full.c_str());
      continue;
    }
    out[len++] = ';';
    std::memcpy(out + len, full.c_str(), full.size() + 1);
    len += full.size();
  }
  closedir(d);
  return int(len);
}

void PrependJavaFilesToClassPath(char *out) {
  // The buffer names the directory whose archives follow VSE_CLASSPATH's entries.
  std::string given(out, strnlen(out, kClassPathMax - 1));
  // `out` is both input and output, so it is emptied only after its text was saved in `given`.
  out[0] = 0;
  size_t len = 0;
  const char *vcp = al_getenv0("VSE_CLASSPATH");
  for (const char *p = vcp ? vcp : ""; *p;) {
    const char *semi = std::strchr(p, ';');
    std::string elem = semi ? std::string(p, semi) : std::string(p);
    p = semi ? semi + 1 : p + elem.size();
    if (elem.empty()) continue;
    size_t sep = len ? 1 : 0;
    if (len + sep + elem.size() >= kClassPathMax) {
      Log_mesg(LOG_SITE(classpath_prepend), "PrependJavaFilesToClassPath", 0,
               "Unable to prepend %s from VSE_CLASSPATH environment var to classpath", elem.c_str());
      continue;
    }
    if (sep) out[len++] = ';';
    out[len] = 0;
    if (is_dir(elem.c_str())) {
      len = size_t(AddJarFilesFromDirToClassPath(elem.c_str(), out, int(len)));
    } else {
      std::memcpy(out + len, elem.c_str(), elem.size() + 1);
      len += elem.size();
    }
  }
  // This separator is for whatever follows, because the steps below append without writing one
  // first.
  if (len && len + 1 < kClassPathMax) {
    out[len++] = ';';
    out[len] = 0;
  }
  if (!given.empty() && is_dir(given.c_str())) {
    len = size_t(AddJarFilesFromDirToClassPath(given.c_str(), out, int(len)));
    if (len + 1 < kClassPathMax) {
      out[len++] = ';';
      out[len] = 0;
    }
  }
  // CLASSPATH goes last, as one piece: it is added whole or not at all.
  const char *cp = al_getenv0("CLASSPATH");
  if (cp && *cp) {
    size_t n = std::strlen(cp);
    if (len + n >= kClassPathMax) {
      Log_mesg(LOG_SITE(classpath_append), "PrependJavaFilesToClassPath", 0,
               "Unable to append CLASSPATH environment var to classpath");
      return;
    }
    std::memcpy(out + len, cp, n + 1);
  }
}

// Shared-library loader: choosing the file name, building the search list, finding a file of
// this processor's type along it, loading it with dlopen and looking up names with dlsym.
// The machine-type check is in al_sli_machine.cpp.
#include "base/al_sli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "base/al_env.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_reg.h"
#include "base/al_user.h"
#include "base/debug_bits.h"
#include "base/os/os.h"
#include "base/services.h"

namespace {

// Turns a library name into a dlopen handle and finds entry points in it. al_sli_load picks the
// name, split_name makes the file name, and SearchAndLoad walks the directories from search_list
// until a readable file of this processor's type turns up. The lookups then work on the returned
// handle. The search directories and the Java handle are file-level state, so a path setter must
// run before the load that should see it.
constexpr const char *kSource = "al_sli";
constexpr const char *kKeyword = "shl";
constexpr int kNameMax = 1024;       // names and directories
constexpr int kShlibMax = 2048;      // the composed shared-library directory
constexpr int kModuleMax = 8192;     // the running module's file name

// Both are blocks from al_alloc owned by this file, null until set. extra_path goes to the front
// of the search list, added_paths to its end.
char *extra_path = nullptr;
char *added_paths = nullptr;
// Keeps setSystemVars to one call per process, made by the first search that knows a
// shared-library directory.
bool setup_done = false;
// Borrowed from the caller and never closed here. While it is null, al_sli_java_init_args returns
// null.
void *java_library = nullptr;

bool trace_on() { return (vsh_debug_flags & DBG_FDEV) != 0; }

void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *format, ...) {
  if (!trace_on()) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

// The backslash counts too, so a name holding one is treated as a path and not searched for.
bool has_separator(const char *text) { return std::strpbrk(text, "/\\") != nullptr; }

// Keeps at most max - 1 characters, what a buffer of max bytes would hold beside its terminator.
std::string cut(const char *text, size_t max) { return std::string(text, strnlen(text, max - 1)); }

// The directory part of a file name, "." when it has none.
std::string directory_of(const std::string &file) {
  // "/a/b/c.so" gives "/a/b" and "/c.so" gives "/". The result is never empty for a file name that
  // begins with a directory.
  size_t slash = file.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// The shared-library directory from VSE_SHLIB and VSE_LIB_PATH, else the product's "shlib".
std::string shared_library_directory() {
  const char *shlib = al_getenv("VSE_SHLIB", 0);
  const char *lib_path = al_getenv("VSE_LIB_PATH", 0);
  std::string dir;
  if (shlib && lib_path) {
    // Equal values give one entry. Different ones give two, with VSE_SHLIB searched first.
    dir = std::strcmp(shlib, lib_path) == 0 ? lib_path : std::string(shlib) + ";" + lib_path;
  } else if (shlib || lib_path) {
    dir = shlib ? shlib : lib_path;
  } else {
    const char *generic = GetGenericVeskDirectory();
    if (!generic || !*generic) {
      // With no directory known yet, installed mode is switched on and the question asked once
      // more. If it still has no answer, the result is empty and append leaves it out.
      al_set_installed_mode();
      generic = GetGenericVeskDirectory();
    }
    if (generic && *generic) dir = std::string(generic) + "/shlib";
  }
  return cut(dir.c_str(), kShlibMax);
}

// Skipping empty entries keeps the list free of a leading ';' and lets callers pass an unset
// directory.
void append(std::string &list, const std::string &entry) {
  if (entry.empty()) return;
  if (!list.empty()) list += ';';
  list += entry;
}

// The search list, directories separated by ';'. The current directory is not on it: a library
// is never taken from wherever the user happens to stand.
std::string search_list(const char *file_name) {
  std::string shlib = shared_library_directory();
  if (!shlib.empty() && !setup_done) {
    setSystemVars(shlib.c_str(), 1);
    setup_done = true;
  }
  std::string list;
  if (extra_path && *extra_path) append(list, extra_path);

  char module[kModuleMax];
  // readlink writes no terminator, so one byte is held back for the one added below.
  ssize_t n = readlink("/proc/self/exe", module, sizeof module - 1);
  if (n > 0) {
    module[n] = '\0';
    append(list, directory_of(module));
  }

  const char *program = al_program_path();
  if (program && *program) {
    trace("SearchAndLoad(%s), try program path: %s\n", file_name, program);
    if (access(program, F_OK) == 0) {
      std::string dir = cut(directory_of(program).c_str(), kNameMax);
      // A relative program directory is joined to the current directory: "bin" under "/opt"
      // becomes "/opt/bin", and the entry added is "/opt/bin/../shlib".
      if (dir[0] != '/') {
        char cwd[kNameMax];
        if (getcwd(cwd, sizeof cwd)) {
          std::string absolute = cut((std::string(cwd) + "/" + dir).c_str(), kNameMax);
          trace("Converted %s to absolute path %s\n", dir.c_str(), absolute.c_str());
          dir = absolute;
        }
      }
      std::string sibling = dir + "/../shlib";
      append(list, sibling);
      trace("SearchAndLoad(%s), added path: %s\n", file_name, sibling.c_str());
    }
  }

  // PATH is ':'-separated here; the list takes its entries one by one.
  const char *path = al_getenv("PATH", 0);
  std::string path_list = path ? path : "";
  for (char &c : path_list)
    if (c == ':') c = ';';
  if (!path) {
    append(list, shlib);
  } else {
    // The shared-library directory goes ahead of PATH unless PATH already starts with that text.
    // The colons are replaced before this test because the directory may itself be a pair joined
    // by ';'.
    if (!shlib.empty() && path_list.compare(0, shlib.size(), shlib) != 0) append(list, shlib);
    append(list, path_list);
  }
  if (added_paths && *added_paths) append(list, added_paths);
  return list;
}

// Loads one file that has passed the checks; 0 or -1.
int load_file(const char *candidate, const char *file_name, void **handle) {
  // Only the trace below reads errno here, so it is cleared only when tracing, and the number
  // shown does not stem from an earlier call.
  if (trace_on()) {
    errno = 0;
    os_set_last_error(0);
  }
  *handle = dlopen(candidate, RTLD_NOW | RTLD_LOCAL);
  trace("SearchAndLoad(%s) (errno=%d)\n", candidate, errno);
  if (!*handle) return -1;
  trace("SearchAndLoad(%s) OK\n", file_name);
  return 0;
}

// al_sli_file_machine gives -1 for a file that is not a loadable ELF. On x86-64 the own type is
// 62, so such a file is skipped like one for another processor.
bool right_machine(const char *candidate) {
  int32_t type = al_sli_file_machine(candidate);
  if (type == al_sli_own_machine()) return true;
  trace("Skipped '%s', because its type (%s) differs from current binary's type (%s)\n", candidate,
        al_sli_machine_name(type), al_sli_machine_name(al_sli_own_machine()));
  return false;
}

// A library name, optionally "name!member", becomes the file "name.so" and the member.
void split_name(const char *text, std::string &file, std::string &member) {
  // "abc!def" gives file "abc.so" and member "def". Without '!' the position is npos, substr keeps
  // the whole name and the member is empty.
  std::string name = cut(text, kNameMax);
  size_t bang = name.find('!');
  member = bang == std::string::npos ? "" : name.substr(bang + 1);
  file = name.substr(0, bang) + ".so";
}

// A null module or name is a miss without asking dlsym. The message is a format that must take two
// strings: the name and an empty text.
void *lookup(void *module, const char *name, const char *message) {
  void *address = module && name ? dlsym(module, name) : nullptr;
  if (!address) Log_mesg(kSource, __LINE__, kKeyword, 0, message, name ? name : "NULL", "");
  return address;
}

char *owned_copy(const char *text, size_t length) {
  auto *copy = static_cast<char *>(al_alloc(int32_t(length + 1), 0x32));
  if (copy) std::memcpy(copy, text, length);
  return copy;
}

}  // namespace

// Returns -1 only when dlopen refused the chosen file. 0 covers both a load and finding nothing,
// so callers must look at *handle, which is cleared first.
int SearchAndLoad(const char *member, void **handle, const char *file_name) {
  *handle = nullptr;
  // A path chosen by the caller's environment is loaded as it stands, after the type check.
  if (has_separator(file_name)) {
    if (access(file_name, R_OK) != 0 || !right_machine(file_name)) return 0;
    return load_file(file_name, file_name, handle);
  }
  std::string list = search_list(file_name);
  trace("SearchAndLoad(%s), searching with path '%s'\n", file_name, list.c_str());
  // The member name is only traced; it plays no part in choosing or loading the file.
  if (member && *member) trace("\tmember name '%s' specified\n", member);
  size_t start = 0;
  // For "a;b" (size 3) start runs 0, 2, 4 and the loop ends after "b". An empty list makes one
  // pass, whose empty directory is skipped.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    // PATH can bring empty entries, as in "/a::/b". By convention they mean the current directory,
    // so they must be dropped here.
    if (dir.empty()) continue;
    std::string candidate = cut((dir + "/" + file_name).c_str(), kModuleMax);
    // A missing, unreadable or wrong-type file only moves the search on, so a directory for
    // another processor may stand earlier in the list.
    if (access(candidate.c_str(), R_OK) != 0 || !right_machine(candidate.c_str())) continue;
    // The first suitable file decides: if dlopen refuses it, later directories are not tried.
    return load_file(candidate.c_str(), file_name, handle);
  }
  return 0;  // no candidate: the system's own search is not asked
}

// A non-empty environment value replaces the default name altogether. When its load fails, the
// default is not tried as a second choice.
void *al_sli_load(const char *env_name, const char *default_name) {
  const char *env_value = nullptr;
  void *handle = nullptr;
  std::string file, member;
  if (env_name && *env_name) env_value = al_getenv(env_name, 0);
  if (env_value && *env_value) {
    if (has_separator(env_value)) {
      // A path is used as given: no ".so" is added and a '!' stays part of the name.
      SearchAndLoad(nullptr, &handle, cut(env_value, kModuleMax).c_str());
    } else {
      split_name(env_value, file, member);
      SearchAndLoad(member.c_str(), &handle, file.c_str());
    }
  } else {
    // A variable set to nothing counts as unset. Clearing the pointer makes the failure message
    // show the variable's name instead of an empty value.
    env_value = nullptr;
    if (default_name && *default_name) {
      errno = 0;
      os_set_last_error(0);
      // Only the environment may give a path. A default name with a separator is not tried and
      // ends in the failure message.
      if (!has_separator(default_name)) {
        split_name(default_name, file, member);
        SearchAndLoad(member.c_str(), &handle, file.c_str());
      }
    }
  }
  if (handle) return handle;
  const char *source = env_value ? env_value : env_name ? env_name : "-";
  Log_mesg(kSource, __LINE__, kKeyword, 0, "Load of shared library failed '%s','%s'; %s\n",
           default_name ? default_name : "NULL", source, "");
  return nullptr;
}

// Each log_suppress needs its log_resume, so the handle is held in a variable and returned after
// logging is back on.
void *al_sli_load_quiet(const char *env_name, const char *default_name) {
  log_suppress();
  void *handle = al_sli_load(env_name, default_name);
  log_resume();
  return handle;
}

// Unloading a null handle counts as success; otherwise the result is dlclose's, 0 when it worked.
int al_sli_unload(void *module) { return module ? dlclose(module) : 0; }

void *al_sli_symbol(void *module, const char *name) {
  return lookup(module, name, "Load of symbol failed '%s' (%s)\n");
}

void *al_sli_function(void *module, const char *name) {
  return lookup(module, name, "Load of function symbol failed '%s' (%s)\n");
}

void al_sli_set_java_library(void *module) { java_library = module; }

// A miss, including the case where no Java library was recorded, returns null and leaves no log
// message.
void *al_sli_java_init_args() {
  log_suppress();
  void *address = al_sli_symbol(java_library, "JNI_GetDefaultJavaVMInitArgs");
  log_resume();
  return address;
}

// Takes the text after '!', then after the last separator, and cuts it at the version:
// "/x/vdbdrv6.1.so" gives "vdbdrv". Returns null for a name of 1024 characters or more; a result
// longer than `out` is truncated.
char *al_sli_version_base(const char *file_name, char *out, int size) {
  const char *name = file_name;
  if (const char *bang = std::strchr(name, '!')) name = bang + 1;
  for (const char *p = name; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  if (std::strlen(name) >= size_t(kNameMax)) return nullptr;
  std::string base = name;
  size_t at = base.find("6.1");
  if (at == std::string::npos) at = base.find("6.2");
  if (at != std::string::npos) base.resize(at);
  // Matters for names without a version, since cutting at the version has already removed the
  // suffix. The length test keeps a bare ".so" from becoming empty.
  if (base.size() >= 4 && strcasecmp(base.c_str() + base.size() - 3, ".so") == 0) base.resize(base.size() - 3);
  // The result becomes part of a function name, where a dot cannot stand: "a.b.so" gives "a_b".
  for (char &c : base)
    if (c == '.') c = '_';
  std::snprintf(out, size_t(size), "%s", base.c_str());
  return out;
}

void *al_sli_version_function(void *module, const char *file_name) {
  char base[kNameMax];
  if (!al_sli_version_base(file_name, base, sizeof base)) return nullptr;
  // The extra 32 bytes cover "get_", "_version" and the terminator around the longest base.
  char name[kNameMax + 32];
  std::snprintf(name, sizeof name, "get_%s%s_version", "", base);
  // For "vdbdrv" the first try is "get_vdbdrv_version", then plain "get_version". Logging stays
  // off across both, so a library with only the second leaves no failure message.
  log_suppress();
  void *fn = al_sli_function(module, name);
  if (!fn) fn = al_sli_function(module, "get_version");
  log_resume();
  return fn;
}

// Replaces the earlier path; null or an empty text clears it. The list is rebuilt for each search,
// so the change counts from the next load.
void al_sli_set_extra_path(const char *path) {
  al_free(extra_path);
  extra_path = path && *path ? owned_copy(path, strnlen(path, kNameMax - 1)) : nullptr;
}

void al_sli_add_path(const char *directory) {
  if (!directory) return;
  // The joined text is built before the old block is freed, because it is read from that block.
  // Directories are appended as given, duplicates included.
  std::string list = added_paths ? std::string(added_paths) + ";" + directory : directory;
  al_free(added_paths);
  added_paths = owned_copy(list.c_str(), list.size());
}

void al_sli_prepend_path(const char *directory) {
  if (!directory || !*directory) return;
  const char *old = std::getenv("PATH");
  // The 8 bytes cover "PATH=", the ':' and the terminator, which need 7.
  int size = int(std::strlen(directory) + (old ? std::strlen(old) : 0) + 8);
  auto *entry = static_cast<char *>(al_alloc(size, 0x32));
  if (!entry) return;
  if (old && *old)
    std::snprintf(entry, size_t(size), "%s=%s%c%s", "PATH", directory, ':', old);
  else
    std::snprintf(entry, size_t(size), "%s=%s", "PATH", directory);
  putenv(entry);  // the environment keeps the block
}

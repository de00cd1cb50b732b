// Installation keys: the generic product directory, the installation name and root, values below
// "SOFTWARE\Vesk", registry copies and deletes, and environment blocks built from an
// installation's Environment key. Failures are results; nothing here logs.
#include "base/al_reg.h"

#include "base/al_mem.h"
#include "base/os/os.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

// Finds the product directory and the current installation's name, caches both in static buffers,
// and uses them to read and write registry values and to build environment blocks. Value functions
// turn their subkey names into a path below the root key and go through the os_reg calls; the
// _inst forms put the cached name in front. The installed mode and any explicit directory must be
// set before the first lookup, because a non-empty cached result is kept. The registry file itself
// lies under the generic directory, so finding that directory must not read the registry.
// Environment blocks are rebuilt on each change, and the caller's pointer moves with them.
extern char **environ;

namespace {

const char kRootKey[] = "SOFTWARE\\Vesk";
// This platform's counterpart of the Windows directory.
const char kSystemDirectory[] = "/opt";

bool installed_mode = false;
std::string installed_module;  // empty: the program itself
// Both caches count as unset while their first byte is zero, so a lookup that ended empty is tried
// again on the next call.
char generic_dir[256];
char installation[256];

// A null subkey is left out together with its backslash; with both null the result is the root key
// itself. An empty but non-null subkey still adds a backslash.
std::string key_path(const char *sub1, const char *sub2) {
  std::string p = kRootKey;
  if (sub1) p += std::string("\\") + sub1;
  if (sub2) p += std::string("\\") + sub2;
  return p;
}

// Copies text into buf of `size` bytes; false (buf untouched) when it does not fit.
bool copy_fit(char *buf, int size, const std::string &text) {
  // The comparison keeps one byte for the final zero: 255 characters fit into a buffer of 256, 256
  // do not. Testing size first keeps a negative one from becoming huge in the cast.
  if (size <= 0 || text.size() >= size_t(size)) return false;
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return true;
}

// Value names compare without case, and a null name selects the unnamed value. A missing value
// sets ENOENT as the last error, so that callers see a reason as they do for a key that fails to
// open.
bool read_value(OsRegRoot root, const std::string &path, const char *name, OsRegValue *out) {
  OsRegKey key;
  if (os_reg_open(root, path.c_str(), &key) != 0) return false;
  for (OsRegValue &v : key.values)
    if (strcasecmp(v.name.c_str(), name ? name : "") == 0) {
      *out = std::move(v);
      return true;
    }
  os_set_last_error(ENOENT);
  return false;
}

std::string program_file() {
  char buf[PATH_MAX];
  // readlink writes no final zero, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

// Changes bytes in place and never the length, so a position found in the result is also valid in
// the source text; GetGenericVeskDirectory cuts the original path that way.
std::string to_backslash_lower(const char *s) {
  std::string r = s ? s : "";
  for (char &c : r) c = c == '/' ? '\\' : char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// From this module's initialisation on, the platform's registry file lies under the generic
// directory (installed mode included).
[[maybe_unused]] const bool registry_root_installed = [] {
  // Only the function is registered here; the directory is worked out when it is first asked for,
  // which leaves time to choose the mode.
  os_reg_set_root_provider(GetGenericVeskDirectory);
  return true;
}();

}  // namespace

// ---------------------------------------------------------------------------------------------
// Installation and directories

void al_set_installed_mode() { installed_mode = true; }

// A null or empty module file still switches installed mode on, with the running program's path as
// the source of the directory.
void al_set_installed_module(const char *module_file) {
  installed_mode = true;
  installed_module = module_file ? module_file : "";
}

// In installed mode the directory is what precedes the first "\bin\" of the module path; otherwise
// it is the VSE environment variable. The result points to the static buffer, so a later
// al_set_generic_directory changes what earlier callers hold.
const char *GetGenericVeskDirectory() {
  if (generic_dir[0]) return generic_dir;
  if (installed_mode) {
    // Paths of this platform are case-sensitive: the module's name keeps its case, and the bin
    // directory is recognised in any case.
    std::string file = (installed_module.empty() ? program_file() : installed_module).substr(0, 255);
    std::string lower = to_backslash_lower(file.c_str());
    size_t bin = lower.find("\\bin\\");
    // For "/srv/Vesk/BIN/tool" the lowered copy has "\bin\" at 9, so the first 9 characters of the
    // original, "/srv/Vesk", are kept with their case.
    if (bin != std::string::npos) {
      copy_fit(generic_dir, sizeof generic_dir, file.substr(0, bin));
    } else if (!al_windows_vesk_directory(generic_dir, sizeof generic_dir, nullptr, 0)) {
      if (!getcwd(generic_dir, sizeof generic_dir)) generic_dir[0] = 0;
    }
  } else {
    const char *vse = std::getenv("VSE");
    // An unset variable, or one longer than 255 characters, gives an empty directory rather than a
    // cut one.
    if (!vse || !copy_fit(generic_dir, sizeof generic_dir, vse)) generic_dir[0] = 0;
  }
  return generic_dir;
}

void al_set_generic_directory(const char *text) {
  // Null, empty or too long text leaves the present directory in place.
  if (text && *text) copy_fit(generic_dir, sizeof generic_dir, text);
}

const char *al_installation_name() {
  if (installation[0]) return installation;
  if (installed_mode) {
    // The return value is not needed: the function empties the name first, so a failed search
    // leads to the default below.
    al_reg_find_installation(GetGenericVeskDirectory(), installation);
  } else {
    const char *n = std::getenv("VSE_NAME");
    if (n && *n) copy_fit(installation, sizeof installation, n);
  }
  // The default is cached like a found name, so an installation registered later is not noticed by
  // this process.
  if (!installation[0]) copy_fit(installation, sizeof installation, "Vse");
  return installation;
}

// Compares the directory with the VSE value of each subkey, ignoring case and the kind of slash:
// "/opt/Vesk" equals "\OPT\vesk". A trailing slash does count as a difference. The first match
// wins; on failure name is empty and the result null.
char *al_reg_find_installation(const char *directory, char name[256]) {
  name[0] = 0;
  OsRegKey root;
  if (os_reg_open(HKEY_LOCAL_MACHINE, kRootKey, &root) != 0) return nullptr;
  std::string want = to_backslash_lower(directory);
  for (const std::string &sub : root.subkeys) {
    // Such a name could not be returned in the 256-byte buffer, so it is passed over.
    if (sub.size() >= 256) continue;
    OsRegValue v;
    if (!read_value(HKEY_LOCAL_MACHINE, key_path(sub.c_str(), nullptr), "VSE", &v)) continue;
    // Registry text usually carries its final zero in the data; cutting at the first zero makes
    // the comparison see the text alone. The limit of 255 is the longest directory the cache can
    // hold.
    std::string dir = v.data.substr(0, std::min<size_t>(std::strlen(v.data.c_str()), 255));
    if (to_backslash_lower(dir.c_str()) == want) {
      copy_fit(name, 256, sub);
      return name;
    }
  }
  return nullptr;
}

char *al_reg_installation_root(const char *inst, char *buf, int size) {
  // Without this test a null name would read the VSE value of the root key instead of an
  // installation's.
  if (!inst || !*inst) return nullptr;
  return al_reg_get_value(inst, nullptr, "VSE", size, buf) ? buf : nullptr;
}

int al_windows_vesk_directory(char *buf, int size, char *err, int err_size) {
  std::string dir = std::string(kSystemDirectory) + "/vesk";
  if (copy_fit(buf, size, dir)) return 1;
  if (err) std::snprintf(err, size_t(err_size), "GetSystemWindowsDirectory failed (last error= %d)", ENAMETOOLONG);
  return 0;
}

int GetGenericVeskDirectoryOnRemoteHost(char *err, const char *host, char *result, int result_size, int err_size) {
  // The registry of another host cannot be reached from this platform.
  int code = EHOSTUNREACH;
  // The last error is set as well as the message, so a caller that passes no err buffer can still
  // learn the cause.
  os_set_last_error(code);
  if (err)
    std::snprintf(err, size_t(err_size), "GetGenericVeskDirectoryOnRemoteHost: RegConnectRegistry ('%s') failed (last error= %d)",
                  host ? host : "", code);
  if (result && result_size > 0) result[0] = 0;
  return 0;
}

int al_dir_supported(int *flag) {
  char buf[256];
  *flag = 0;
  // A missing value returns 0 with the flag already cleared; a stored one returns 1, and only a
  // text starting with '0' clears the flag. Empty text therefore counts as supported.
  if (!al_reg_get_value("Services", "Directory", "DirSupported", sizeof buf, buf)) return 0;
  *flag = buf[0] != '0';
  return 1;
}

int al_set_dir_supported(int flag) { return al_reg_set_string("Services", "Directory", "DirSupported", flag ? "1" : "0"); }

// ---------------------------------------------------------------------------------------------
// Values below the installation root key

int al_reg_get_value(const char *sub1, const char *sub2, const char *name, int size, char *buf) {
  if (size <= 0) return 0;
  OsRegValue v;
  if (!read_value(HKEY_LOCAL_MACHINE, key_path(sub1, sub2), name, &v)) return 0;
  if (v.type == REG_DWORD && v.data.size() >= 4) {
    int32_t n;
    std::memcpy(&n, v.data.data(), 4);
    // snprintf returns the length without the final zero, so 1234 needs a size of 5. The number is
    // signed: 0xFFFFFFFF gives "-1".
    return std::snprintf(buf, size_t(size), "%d", n) < size;
  }
  if (v.data.size() > size_t(size)) return 0;  // the value does not fit the buffer
  std::memcpy(buf, v.data.data(), v.data.size());
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return 1;
  if (v.data.size() < size_t(size)) buf[v.data.size()] = 0;
  // A string that fills the buffer exactly has its last byte replaced by zero; normally that byte
  // is the stored terminator.
  buf[size - 1] = 0;
  if (!std::strchr(buf, '%')) return 1;
  // Expansion writes into buf, so its source has to be a separate copy.
  char *copy = al_strdup(buf);
  if (!copy) return 0;
  size_t need = os_expand_env_strings(copy, buf, size_t(size));
  al_free(copy);
  return need != 0 && need <= size_t(size);
}

// The type is not checked. A value shorter than four bytes fills only the first bytes of buf4 and
// leaves the others unchanged.
int al_reg_get_dword(const char *sub1, const char *sub2, const char *name, void *buf4) {
  OsRegValue v;
  if (!read_value(HKEY_LOCAL_MACHINE, key_path(sub1, sub2), name, &v)) return 0;
  std::memcpy(buf4, v.data.data(), std::min<size_t>(v.data.size(), 4));
  return 1;
}

// On entry count is the capacity of vec, on return the number of entries. The pointers lead into
// buf, which must outlive them. Too many entries return 0 with vec filled to its capacity.
int al_reg_get_multi(const char *sub1, const char *sub2, const char *name, int size, char *buf, char **vec,
                     int *count) {
  int cap = *count;
  *count = 0;
  if (!al_reg_get_value(sub1, sub2, name, size, buf)) return 0;
  buf[size - 1] = 0;  // a stored value without its final zero bytes still ends here
  // An empty text ends the list: "a\0bc\0\0" gives entries at offsets 0 and 2 and stops at 5.
  for (char *p = buf; p < buf + size && *p; p += std::strlen(p) + 1) {
    if (*count >= cap) return 0;
    vec[(*count)++] = p;
  }
  return 1;
}

int al_reg_set_dword(const char *sub1, const char *sub2, const char *name, uint32_t value) {
  return os_reg_set(HKEY_LOCAL_MACHINE, key_path(sub1, sub2).c_str(), name, REG_DWORD, &value, 4) == 0;
}

int al_reg_set_string(const char *sub1, const char *sub2, const char *name, const char *text) {
  return al_reg_set_string_at(HKEY_LOCAL_MACHINE, key_path(sub1, sub2).c_str(), name, text);
}

void al_reg_set_multi(const char *sub1, const char *sub2, const char *name, char **vec, int count) {
  char data[2048];
  size_t len = 0;
  for (int i = 0; i < count; i++) {
    size_t n = std::strlen(vec[i]) + 1;
    // The extra 1 reserves the zero byte that closes the list. "ab" and "c" take 3 + 2 + 1 = 6
    // bytes; a count of 0 writes just the closing zero.
    if (len + n + 1 > sizeof data) return;  // a text that does not fit: nothing is written
    std::memcpy(data + len, vec[i], n);
    len += n;
  }
  data[len++] = 0;
  al_reg_write(key_path(sub1, sub2).c_str(), HKEY_LOCAL_MACHINE, name, data, int(len), REG_MULTI_SZ);
}

// With both subkeys null this removes the root key and everything below it.
int al_reg_delete_installation_key(const char *sub1, const char *sub2) {
  return al_reg_delete_tree(HKEY_LOCAL_MACHINE, key_path(sub1, sub2).c_str());
}

int al_reg_get_value_inst(const char *sub, const char *name, int size, char *buf) {
  return al_reg_get_value(al_installation_name(), sub, name, size, buf);
}
int al_reg_get_dword_inst(const char *sub, const char *name, void *buf4) {
  return al_reg_get_dword(al_installation_name(), sub, name, buf4);
}
int al_reg_get_multi_inst(const char *sub, const char *name, int size, char *buf, char **vec, int *count) {
  return al_reg_get_multi(al_installation_name(), sub, name, size, buf, vec, count);
}
int al_reg_set_dword_inst(const char *sub, const char *name, uint32_t value) {
  return al_reg_set_dword(al_installation_name(), sub, name, value);
}
int al_reg_set_string_inst(const char *sub, const char *name, const char *text) {
  return al_reg_set_string(al_installation_name(), sub, name, text);
}
void al_reg_set_multi_inst(const char *sub, const char *name, char **vec, int count) {
  al_reg_set_multi(al_installation_name(), sub, name, vec, count);
}
int al_reg_delete_installation_key_inst(const char *sub) {
  return al_reg_delete_installation_key(al_installation_name(), sub);
}

// ---------------------------------------------------------------------------------------------
// General helpers

int al_reg_write(const char *path, OsRegRoot root, const char *name, const void *data, int size, uint32_t type) {
  if (name) {
    if (data) return os_reg_set(root, path, name, type, data, size_t(size < 0 ? 0 : size)) == 0;
    // Creating the key first means that deleting a value from an absent key leaves an empty key
    // behind.
    if (os_reg_create(root, path) != 0) return 0;
    return os_reg_delete_value(root, path, name) == 0;
  }
  // The part before the last backslash is the parent, which is created if needed; a path without a
  // backslash has no parent and is refused with EINVAL.
  const char *last = std::strrchr(path, '\\');
  if (!last) {
    os_set_last_error(EINVAL);
    return 0;
  }
  std::string parent(path, last);
  if (os_reg_create(root, parent.c_str()) != 0) return 0;
  return os_reg_delete_key(root, path) == 0;
}

int al_reg_set_string_at(OsRegRoot root, const char *path, const char *name, const char *text) {
  // The stored size includes the final zero.
  return al_reg_write(path, root, name, text, text ? int(std::strlen(text) + 1) : 0, REG_SZ);
}

// Copies depth first, subkeys before values. Values already at the destination under other names
// stay, and a failure leaves what was copied so far.
int al_reg_copy_tree(OsRegRoot src_root, const char *src_path, OsRegRoot dst_root, const char *dst_path) {
  OsRegKey key;
  if (os_reg_open(src_root, src_path, &key) != 0) return 0;
  if (os_reg_create(dst_root, dst_path) != 0) return 0;
  for (const std::string &sub : key.subkeys) {
    std::string s = std::string(src_path) + "\\" + sub;
    std::string d = std::string(dst_path) + "\\" + sub;
    if (!al_reg_copy_tree(src_root, s.c_str(), dst_root, d.c_str())) return 0;
  }
  for (const OsRegValue &v : key.values) {
    // A name or value over these limits ends the whole copy instead of being skipped.
    if (v.name.size() > 256 || v.data.size() > 2048) return 0;
    if (os_reg_set(dst_root, dst_path, v.name.c_str(), v.type, v.data.data(), v.data.size()) != 0) return 0;
  }
  return 1;
}

int al_reg_delete_tree(OsRegRoot root, const char *path) {
  OsRegKey key;
  if (os_reg_open(root, path, &key) != 0) return 0;
  while (!key.subkeys.empty()) {
    std::string sub = std::string(path) + "\\" + key.subkeys.front();
    if (!al_reg_delete_tree(root, sub.c_str())) return 0;
    // The key's contents were read before the deletion, so they are read again; otherwise the loop
    // would meet the same first subkey for ever.
    if (os_reg_open(root, path, &key) != 0) return 0;
  }
  return al_reg_write(path, root, nullptr, nullptr, 0, REG_NONE);
}

// ---------------------------------------------------------------------------------------------
// Environment blocks

namespace {

// Counts the closing zero: "A=1\0B=2\0\0" is 4 + 4 + 1 = 9 bytes. A null block counts as an empty
// one, 1 byte.
size_t block_size(const char *block) {
  if (!block) return 1;
  const char *p = block;
  while (*p) p += std::strlen(p) + 1;
  return size_t(p - block) + 1;
}

// AL_ZERO matters: al_envblock_for_installation writes no closing zero byte and relies on the
// cleared memory for it.
char *block_alloc(size_t size) { return static_cast<char *>(al_alloc(int32_t(size), AL_DEFAULT | AL_FREEABLE | AL_ZERO)); }

}  // namespace

// Orders an entry against a plain name without case, taking '=' as the end of the entry's name:
// "Path=/x" equals "PATH", and "PATHX=1" sorts behind "path". Names that agree in their first 63
// characters count as equal.
int al_envblock_name_cmp(const char *entry, const char *name) {
  for (int i = 0; i < 63; i++) {
    int a = entry[i] == '=' ? 0 : std::tolower(static_cast<unsigned char>(entry[i]));
    int b = std::tolower(static_cast<unsigned char>(name[i]));
    if (a != b || a == 0) return a - b;
  }
  return 0;
}

char *al_envblock_set(const char *value, char *block, const char *name) {
  size_t old = block_size(block);
  size_t nlen = std::strlen(name), vlen = std::strlen(value ? value : "");
  // The 2 covers '=' and the entry's zero. When an entry is replaced, its old bytes merely remain
  // as slack.
  size_t size = old + nlen + vlen + 2;
  char *nb = block_alloc(size);
  if (!nb) return nullptr;
  char *w = nb;
  const char *p = block ? block : "";
  // Copies the entries that sort before name and stops at the first that does not. An old entry is
  // replaced only if it stands at that point, as it does in a block sorted by name.
  for (; *p && al_envblock_name_cmp(p, name) < 0; p += std::strlen(p) + 1) {
    size_t n = std::strlen(p) + 1;
    std::memcpy(w, p, n);
    w += n;
  }
  w += std::snprintf(w, size - size_t(w - nb), "%s=%s", name, value ? value : "") + 1;
  if (*p && al_envblock_name_cmp(p, name) == 0) p += std::strlen(p) + 1;
  for (; *p; p += std::strlen(p) + 1) {
    size_t n = std::strlen(p) + 1;
    std::memcpy(w, p, n);
    w += n;
  }
  *w = 0;
  // The old block is freed last, since value may point into it, for instance as a result of
  // al_envblock_get. If allocation fails above, it stays with the caller.
  al_envblock_free(block);
  return nb;
}

void al_envblock_put(char **block, const char *name, const char *value) {
  char *nb = al_envblock_set(value, *block, name);
  // Without memory the old block remains in place and valid, and the caller is not told.
  if (nb) *block = nb;
}

// The result points into the block and is void after the next change to it. An entry without '='
// gives an empty text, a missing name null.
const char *al_envblock_get(const char *block, const char *name) {
  if (!block) return nullptr;
  for (const char *p = block; *p; p += std::strlen(p) + 1)
    if (al_envblock_name_cmp(p, name) == 0) {
      const char *eq = std::strchr(p, '=');
      return eq ? eq + 1 : p + std::strlen(p);
    }
  return nullptr;
}

const char *al_envblock_get_ref(char **block, const char *name) { return al_envblock_get(*block, name); }

void al_envblock_free(char *block) {
  if (block) al_free(block);
}

// An unknown name stays in the text with its percent signs, and inserted values are not expanded
// again. The output ends in zero even when it was cut.
int al_reg_expand_value(const char *text, char *out, int size, const char *inst, const char *root, const char *block) {
  if (size <= 0) return -1;
  int w = 0, result = 0;
  auto room = [&] { return size - w; };
  const char *p = text;
  while (*p) {
    if (room() < 2) {
      result = -1;  // the text did not fit
      break;
    }
    const char *end = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
    // The name between the signs must not be empty, which leaves "%%" to the branch below.
    if (end && end > p + 1) {
      std::string name(p + 1, end);
      const char *val = strcasecmp(name.c_str(), "VSE_NAME") == 0 ? inst
                        : strcasecmp(name.c_str(), "VSE") == 0    ? root
                                                                  : al_envblock_get(block, name.c_str());
      if (val) {
        size_t n = std::strlen(val);
        // With size 8 and root "/opt/vesk", "%VSE%" has 7 bytes of room, giving "/opt/ve" and -1.
        if (n > size_t(room() - 1)) {
          n = size_t(room() - 1);
          result = -1;
        }
        std::memcpy(out + w, val, n);
        w += int(n);
        p = end + 1;
        continue;
      }
    }
    if (*p == '%' && p[1] == '%') {  // "%%" stays as it is
      if (room() < 3) {
        result = -1;
        break;
      }
      // The first sign is copied here and the second by the common line below, so the second
      // cannot open a reference.
      out[w++] = *p++;
    }
    out[w++] = *p++;
  }
  out[w] = 0;
  return result;
}

// Returns 0 when done, 2 when the installation has no Environment key, and 3 when memory or room
// ran out. The two names are set before any of this, and entries imported before a failure stay in
// the block.
int al_reg_import_environment(const char *inst, const char *root, char **block) {
  al_envblock_put(block, "VSE_NAME", inst);
  al_envblock_put(block, "VSE", root);
  std::string path = key_path(inst, "Environment");
  OsRegKey key;
  if (os_reg_open(HKEY_LOCAL_MACHINE, path.c_str(), &key) != 0) return 2;
  size_t longest = 0;
  for (const OsRegValue &v : key.values) longest = std::max(longest, v.data.size());
  const char *sys_path = std::getenv("PATH");
  // Room for the value, the ";%PATH%" that a Path value may get, and the expansion.
  size_t bufsize = std::max(2 * (longest + 1) + (sys_path ? std::strlen(sys_path) : 0), longest + 8);
  char *data = block_alloc(bufsize);
  char *expanded = block_alloc(bufsize);
  int result = 0;
  if (!data || !expanded) result = 3;
  for (size_t i = 0; result == 0 && i < key.values.size(); i++) {
    const OsRegValue &v = key.values[i];
    // Clearing removes the rest of a longer previous value and ends a text stored without its
    // zero.
    std::memset(data, 0, bufsize);
    std::memcpy(data, v.data.data(), v.data.size());
    const char *value = data;
    char num[16];
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
      if (strcasecmp(v.name.c_str(), "Path") == 0) {
        std::string upper = data;
        for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (upper.find("%PATH%") == std::string::npos) {
          size_t n = std::strlen(data);
          // Keeps the inherited path behind the installation's own: "/a" becomes "/a;%PATH%", and
          // "/a;" gets no second semicolon.
          std::snprintf(data + n, bufsize - n, "%s", n && data[n - 1] == ';' ? "%PATH%" : ";%PATH%");
        }
      }
      // Expansion uses the block as it stands now, so a value can refer to those imported before
      // it.
      if (al_reg_expand_value(data, expanded, int(bufsize), inst, root, *block) != 0) result = 3;
      value = expanded;
    } else if (v.type == REG_DWORD && v.data.size() >= 4) {
      int32_t n;
      std::memcpy(&n, v.data.data(), 4);
      std::snprintf(num, sizeof num, "%d", n);
      value = num;
    }
    if (result == 0) al_envblock_put(block, v.name.c_str(), value);
  }
  al_envblock_free(data);
  al_envblock_free(expanded);
  return result;
}

char *al_envblock_for_installation(const char *inst, const char *root) {
  size_t size = 1;
  for (char **e = environ; *e; e++) size += std::strlen(*e) + 1;
  char *block = block_alloc(size);
  if (!block) return nullptr;
  char *w = block;
  for (char **e = environ; *e; e++) w = ::stpcpy(w, *e) + 1;
  // Only 3 is a failure; with 2 the process environment plus the two names is still a usable
  // block. The caller releases the result with al_envblock_free.
  if (al_reg_import_environment(inst, root, &block) == 3) {
    al_envblock_free(block);
    return nullptr;
  }
  return block;
}

// ---------------------------------------------------------------------------------------------
// Text helpers

char *al_quote(char *buf, const char *text, int size) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  // Two quotes and the final zero make 3; text that is already quoted needs the same room although
  // it does not grow. Only in that case may buf overlap text.
  if (size < 0 || size_t(size) < n + 3) return nullptr;
  if (text[0] == '"') std::memmove(buf, text, n + 1);
  else std::snprintf(buf, size_t(size), "\"%s\"", text);
  return buf;
}

char *al_replace_char(char *text, int new_char, int old_char) {
  // Null text is returned as null. The loop ends at the zero byte, so an old_char of 0 replaces
  // nothing.
  for (char *p = text; p && *p; p++)
    if (*p == char(old_char)) *p = char(new_char);
  return text;
}

char *al_to_slashes(char *text) { return al_replace_char(text, '/', '\\'); }
char *al_to_backslashes(char *text) { return al_replace_char(text, '\\', '/'); }

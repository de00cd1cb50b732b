// File-backed registry store. Format of the file (text, one item a line):
//   ntv-registry 1                       first line
//   [HKLM\SOFTWARE\Vesk\Vse]             a key: root tag (HKLM or HKCU), '\', the key path
//   "VSE" sz "/opt/vse\0"                a value: quoted name, type, quoted data bytes
// Quoted texts escape '"', '\' and every byte outside 0x20..0x7E as \xHH. Type names: none, sz,
// expand_sz, binary, dword, multi_sz, qword, or a decimal type number.
#include "base/os/os_registry.h"

#include "base/os/os.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <strings.h>
#include <unistd.h>

namespace {

const char kMagic[] = "ntv-registry 1";

struct TypeName {
  uint32_t type;
  const char *name;
};
const TypeName kTypeNames[] = {{REG_NONE, "none"},   {REG_SZ, "sz"},          {REG_EXPAND_SZ, "expand_sz"},
                               {REG_BINARY, "binary"}, {REG_DWORD, "dword"},    {REG_MULTI_SZ, "multi_sz"},
                               {REG_QWORD, "qword"}};

// Case-insensitive order of key paths, so that lookups ignore case like the Windows registry.
struct NoCase {
  bool operator()(const std::string &a, const std::string &b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct Key {
  std::string path;  // as first created
  std::vector<OsRegValue> values;
};
// All keys by full path ("HKLM\A\B"); parents always exist.
using Store = std::map<std::string, Key, NoCase>;

int fail(int code) {
  os_set_last_error(code);
  errno = code;
  return code;
}

std::string full_path(OsRegRoot root, const char *path) {
  std::string p = root == OsRegRoot::LOCAL_MACHINE ? "HKLM" : "HKCU";
  if (path && *path) {
    // Drop repeated and trailing separators so that "A\\B\" names the key A\B.
    std::string comp;
    for (const char *c = path;; c++) {
      if (*c == '\\' || *c == 0) {
        if (!comp.empty()) p += '\\' + comp;
        comp.clear();
        if (!*c) break;
      } else {
        comp += *c;
      }
    }
  }
  return p;
}

std::string parent_of(const std::string &p) {
  size_t i = p.rfind('\\');
  return i == std::string::npos ? std::string() : p.substr(0, i);
}

std::string quote(const std::string &s) {
  std::string out = "\"";
  char hex[8];
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c > 0x7E) {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out + '"';
}

// Reads a quoted text at *p; false on a malformed one.
bool unquote(const char *&p, std::string *out) {
  if (*p != '"') return false;
  out->clear();
  for (p++; *p && *p != '"'; p++) {
    if (*p != '\\') {
      *out += *p;
      continue;
    }
    p++;
    if (*p == 'x') {
      char h[3] = {p[1], p[1] ? p[2] : char(0), 0};
      char *end;
      long v = std::strtol(h, &end, 16);
      if (end != h + 2) return false;
      *out += char(v);
      p += 2;
    } else if (*p == '"' || *p == '\\') {
      *out += *p;
    } else {
      return false;
    }
  }
  if (*p != '"') return false;
  p++;
  return true;
}

void add_key(Store &st, const std::string &path) {
  for (std::string p = path; !p.empty() && !st.count(p); p = parent_of(p)) st[p].path = p;
}

// Parses the file's text; false when it is not a store of this format.
bool parse(const std::string &text, Store &st) {
  size_t pos = 0;
  bool first = true;
  Key *cur = nullptr;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (first) {
      if (line != kMagic) return false;
      first = false;
      continue;
    }
    if (line.empty()) continue;
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) return false;
      std::string p = line.substr(1, line.size() - 2);
      add_key(st, p);
      cur = &st[p];
      continue;
    }
    if (!cur) return false;
    const char *p = line.c_str();
    OsRegValue v;
    if (!unquote(p, &v.name) || *p++ != ' ') return false;
    const char *sp = std::strchr(p, ' ');
    if (!sp) return false;
    std::string tname(p, sp);
    bool known = false;
    for (const TypeName &t : kTypeNames)
      if (tname == t.name) v.type = t.type, known = true;
    if (!known) {
      char *end;
      unsigned long n = std::strtoul(tname.c_str(), &end, 10);
      if (tname.empty() || *end) return false;
      v.type = uint32_t(n);
    }
    p = sp + 1;
    if (!unquote(p, &v.data) || *p) return false;
    cur->values.push_back(std::move(v));
  }
  return !first || text.empty();
}

std::string render(const Store &st) {
  std::string out = std::string(kMagic) + "\n";
  for (const auto &[k, key] : st) {
    out += "\n[" + key.path + "]\n";
    for (const OsRegValue &v : key.values) {
      std::string tname = std::to_string(v.type);
      for (const TypeName &t : kTypeNames)
        if (t.type == v.type) tname = t.name;
      out += quote(v.name) + " " + tname + " " + quote(v.data) + "\n";
    }
  }
  return out;
}

// Holds the store's lock file locked (shared for reading, exclusive for writing).
class StoreLock {
 public:
  StoreLock(const std::string &file, bool exclusive) {
    // Readers do not create the lock file, so that a read-only store can be read; without one,
    // no writer has ever run.
    fd_ = exclusive ? ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                    : ::open((file + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 && !exclusive && errno == ENOENT) {
      unlocked_ = true;
    } else if (fd_ >= 0 && os_lock_range(fd_, exclusive ? 2 : 1, 0, 0, true) != 0) {
      err_ = errno;
      ::close(fd_);
      fd_ = -1;
    } else if (fd_ < 0) {
      err_ = errno;
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) os_close(fd_);  // closing drops the lock
  }
  int error() const { return fd_ >= 0 || unlocked_ ? 0 : err_; }

 private:
  int fd_ = -1;
  bool unlocked_ = false;
  int err_ = 0;
};

// Loads the store; a missing file is an empty store. 0 or an error code.
int load(const std::string &file, Store &st) {
  FILE *f = std::fopen(file.c_str(), "rb");
  if (!f) return errno == ENOENT ? 0 : errno;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return EIO;
  return parse(text, st) ? 0 : EINVAL;
}

// Writes the store to a temporary file beside it and renames that over the store.
int save(const std::string &file, const Store &st) {
  std::string text = render(st);
  std::string tmp = file + ".tmp." + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {  // left over from a crashed writer of the same pid
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  }
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int e = w < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return e;
    }
    done += size_t(w);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return e;
  }
  return 0;
}

// Runs a change of the store under the exclusive lock; `change` returns 0 to save or a code.
template <class F>
int modify(F change) {
  std::string file = os_reg_file();
  if (file.empty()) return fail(ENOENT);
  StoreLock lock(file, true);
  if (int e = lock.error()) return fail(e);
  Store st;
  if (int e = load(file, st)) return fail(e);
  if (int e = change(st)) return fail(e);
  if (int e = save(file, st)) return fail(e);
  return 0;
}

auto find_value(std::vector<OsRegValue> &vals, const char *name) {
  return std::find_if(vals.begin(), vals.end(),
                      [&](const OsRegValue &v) { return strcasecmp(v.name.c_str(), name ? name : "") == 0; });
}

}  // namespace

namespace {
const char *vse_root() { return std::getenv("VSE"); }
const char *(*root_provider)() = vse_root;
}  // namespace

void os_reg_set_root_provider(const char *(*fn)()) { root_provider = fn ? fn : vse_root; }

std::string os_reg_file() {
  const char *env = std::getenv("NTV_REGISTRY");
  if (env && *env) return env;
  const char *root = root_provider();
  if (!root || !*root) return "";
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r + "/lib/registry";
}

int os_reg_open(OsRegRoot root, const char *path, OsRegKey *out) {
  std::string file = os_reg_file();
  if (file.empty()) return fail(ENOENT);
  Store st;
  {
    StoreLock lock(file, false);
    if (int e = lock.error()) return fail(e);
    if (int e = load(file, st)) return fail(e);
  }
  std::string p = full_path(root, path);
  auto it = st.find(p);
  if (it == st.end()) return fail(ENOENT);
  out->values = it->second.values;
  out->subkeys.clear();
  for (auto c = std::next(it); c != st.end(); ++c) {
    std::string parent = parent_of(c->first);
    if (strcasecmp(parent.c_str(), p.c_str()) == 0) out->subkeys.push_back(c->second.path.substr(p.size() + 1));
  }
  return 0;
}

int os_reg_create(OsRegRoot root, const char *path) {
  std::string p = full_path(root, path);
  return modify([&](Store &st) {
    add_key(st, p);
    return 0;
  });
}

int os_reg_set(OsRegRoot root, const char *path, const char *name, uint32_t type, const void *data, size_t size) {
  std::string p = full_path(root, path);
  return modify([&](Store &st) {
    add_key(st, p);
    auto &vals = st[p].values;
    OsRegValue v{name ? name : "", type, std::string(static_cast<const char *>(data), data ? size : 0)};
    auto it = find_value(vals, name);
    if (it != vals.end()) *it = std::move(v);
    else vals.push_back(std::move(v));
    return 0;
  });
}

int os_reg_delete_value(OsRegRoot root, const char *path, const char *name) {
  std::string p = full_path(root, path);
  return modify([&](Store &st) {
    auto k = st.find(p);
    if (k == st.end()) return ENOENT;
    auto it = find_value(k->second.values, name);
    if (it == k->second.values.end()) return ENOENT;
    k->second.values.erase(it);
    return 0;
  });
}

int os_reg_delete_key(OsRegRoot root, const char *path) {
  std::string p = full_path(root, path);
  if (p.find('\\') == std::string::npos) return fail(EINVAL);  // a root key stays
  return modify([&](Store &st) {
    auto k = st.find(p);
    if (k == st.end()) return ENOENT;
    auto next = std::next(k);
    if (next != st.end() && strcasecmp(parent_of(next->first).c_str(), p.c_str()) == 0) return ENOTEMPTY;
    st.erase(k);
    return 0;
  });
}

size_t os_expand_env_strings(const char *in, char *out, size_t size) {
  std::string r;
  for (const char *p = in; *p;) {
    const char *end = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
    if (end && end > p + 1) {
      std::string name(p + 1, end);
      if (const char *v = std::getenv(name.c_str())) {
        r += v;
        p = end + 1;
        continue;
      }
    }
    r += *p++;
  }
  if (r.size() + 1 > size) return r.size() + 1;
  std::memcpy(out, r.c_str(), r.size() + 1);
  return r.size() + 1;
}

// Registry of this platform: a file-backed store of keys, subkeys and typed values that stands in
// for the Windows registry. One text file holds every key; writers lock a companion lock file
// between processes and replace the store atomically (temporary file and rename).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Value types, numbered as the Windows registry numbers them.
enum : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,
};

// Root keys. Each is its own tree in the store.
enum class OsRegRoot { LOCAL_MACHINE, CURRENT_USER };

struct OsRegValue {
  std::string name;
  uint32_t type = REG_NONE;
  std::string data;  // the bytes as stored (texts with their zero byte)
};

// A snapshot of one key: its direct subkeys (names only) and its values, in stored order.
struct OsRegKey {
  std::vector<std::string> subkeys;
  std::vector<OsRegValue> values;
};

// Results are 0 or an errno-style code: ENOENT no such key or value, ENOTEMPTY a key with
// subkeys cannot be deleted, EINVAL a bad path, or the error of the file operation. The code is
// also the thread's last error.

// The store's file: NTV_REGISTRY when set and not empty, else "<root>/lib/registry" under the
// generic product directory; "" when neither is known.
std::string os_reg_file();
// The installation root under which the registry file lies ("<root>/lib/registry"), installed by
// the registry layer (GetGenericVeskDirectory) when it initialises; by default $VSE.
void os_reg_set_root_provider(const char *(*fn)());

// Reads one key (names are compared without regard to case; '\' separates components).
int os_reg_open(OsRegRoot root, const char *path, OsRegKey *out);
// Creates the key and its parents when missing.
int os_reg_create(OsRegRoot root, const char *path);
// Stores a value (creating the key); replaces a value of the same name.
int os_reg_set(OsRegRoot root, const char *path, const char *name, uint32_t type, const void *data,
               size_t size);
int os_reg_delete_value(OsRegRoot root, const char *path, const char *name);
// Deletes a key that has no subkeys, with its values.
int os_reg_delete_key(OsRegRoot root, const char *path);

// Expands %NAME% references from the process environment, as the Windows expansion of environment
// strings does (an unknown name stays as it is). The size needed including the zero byte, or 0.
size_t os_expand_env_strings(const char *in, char *out, size_t size);

// Shared libraries loaded at run time (dlopen with RTLD_NOW | RTLD_LOCAL). A library that few
// programs need is loaded on first use with its entry points resolved at once, so that it costs
// nothing at a start: OsLazyLibrary.
#pragma once
#include <cstddef>
#include <mutex>
#include <string>

// Shared libraries by name: a handle or null; a symbol of it or null.
void *os_library_load(const char *name);
void *os_library_symbol(void *handle, const char *symbol);

// One entry point: its exported name and the function pointer that receives its address.
struct OsLibraryEntry {
  const char *name;
  void *slot;
};
template <class F>
constexpr OsLibraryEntry os_library_entry(const char *name, F *slot) {
  static_assert(sizeof(F) == sizeof(void *), "an entry's slot holds an address");
  return OsLibraryEntry{name, slot};
}

// A library by its soname whose entries are resolved when it is first asked for.
class OsLazyLibrary {
 public:
  OsLazyLibrary(const char *soname, const OsLibraryEntry *entries, size_t count)
      : soname_(soname), entries_(entries), count_(count) {}
  // Loads the library and fills every slot, once: true; false, with the reason (the loader's
  // text, or the entry that is missing), the slots left null. Later calls give the same answer.
  bool load(std::string *why);

 private:
  const char *soname_;
  const OsLibraryEntry *entries_;
  size_t count_;
  std::once_flag once_;
  bool loaded_ = false;
  std::string failure_;
};

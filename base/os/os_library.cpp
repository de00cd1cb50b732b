// Shared libraries over dlopen and dlsym.
#include "base/os/os_library.h"

#include <dlfcn.h>

#include <cstring>

// Loads shared libraries and looks up symbols, giving null for a null or empty name and for a null
// handle. OsLazyLibrary builds on both: its first load resolves the entire entry table under a
// once flag, and later calls only report the stored outcome.
void *os_library_load(const char *name) { return name && *name ? dlopen(name, RTLD_NOW | RTLD_LOCAL) : nullptr; }

void *os_library_symbol(void *handle, const char *symbol) { return handle ? dlsym(handle, symbol) : nullptr; }

bool OsLazyLibrary::load(std::string *why) {
  std::call_once(once_, [this] {
    void *handle = os_library_load(soname_);
    if (!handle) {
      const char *text = dlerror();
      failure_ = std::string(soname_) + ": " + (text ? text : "cannot be loaded");
      return;
    }
    for (size_t i = 0; i < count_; ++i) {
      void *address = os_library_symbol(handle, entries_[i].name);
      if (!address) {
        failure_ = std::string(soname_) + ": no entry " + entries_[i].name;
        // If entry 2 is missing, slots 0 and 1 are cleared, since dlclose may unmap what they
        // point to.
        for (size_t j = 0; j < i; ++j) std::memset(entries_[j].slot, 0, sizeof address);
        dlclose(handle);
        return;
      }
      std::memcpy(entries_[i].slot, &address, sizeof address);  // copied into the typed slot, not punned
    }
    loaded_ = true;
  });
  if (!loaded_ && why) *why = failure_;
  return loaded_;
}

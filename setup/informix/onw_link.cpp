// The Informix administration library: its settings, the load by absolute path and the entry
// points resolved by number.
#include "setup/informix/onw_link.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/al_path.h"
#include "base/al_res.h"

OnwSlots onw;

namespace {

char *library_path = nullptr;
int32_t online_wait = 300;

AlResource settings[] = {
    {"onw_library", &library_path, AL_RES_STRING | AL_RES_ENV, 0, "", nullptr, nullptr, nullptr},
    {"onw_online_wait", &online_wait, AL_RES_LONG | AL_RES_ENV, 0, "300", nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

void read_settings() {
  static bool done = false;
  if (done) return;
  done = true;
  if (al_add_resources(settings) < 0) return;
  std::string file = std::string(al_vse_dir()) + "/lib/defaults/db_resource";
  al_load_resfile(file.c_str(), settings);
}

#define SLOT(n) {n, reinterpret_cast<void **>(&onw.onw_##n)}
struct Entry {
  int number;
  void **slot;
};
const Entry kEntries[] = {SLOT(1),  SLOT(3),  SLOT(6),  SLOT(7),  SLOT(8),  SLOT(14), SLOT(15), SLOT(17),
                          SLOT(18), SLOT(22), SLOT(26), SLOT(27), SLOT(28), SLOT(29), SLOT(30), SLOT(31)};
#undef SLOT

void *library = nullptr;
std::string load_failure;  // why the library could not be loaded (tried once)

bool load() {
  if (library) return true;
  if (!load_failure.empty()) return false;
  std::string path = onw_library_path();
  if (path.empty() || path[0] != '/') {
    load_failure = "onw_library is not an absolute path: '" + path + "'";
    return false;
  }
  library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char *why = dlerror();
    load_failure = "cannot load " + path + " (" + (why ? why : "unknown") + ")";
    return false;
  }
  for (const Entry &e : kEntries) {
    std::string name = "onw_" + std::to_string(e.number);
    *e.slot = dlsym(library, name.c_str());
  }
  return true;
}

}  // namespace

const char *onw_library_path() {
  read_settings();
  return library_path ? library_path : "";
}

int onw_online_wait() {
  read_settings();
  return online_wait < 0 ? 0 : int(online_wait);
}

bool onw_ready(int number, std::string *why) {
  if (!load()) {
    *why = "Informix administration library: " + load_failure;
    return false;
  }
  for (const Entry &e : kEntries)
    if (e.number == number) {
      if (*e.slot) return true;
      break;
    }
  *why = "Informix administration library " + std::string(onw_library_path()) + ": no entry onw_" +
         std::to_string(number);
  return false;
}

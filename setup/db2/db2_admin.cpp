// The DB2 administrative library: its setting, the load by absolute path and the entry points
// resolved by name.
#include "setup/db2/db2_admin.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "base/al_path.h"
#include "base/al_res.h"

Db2Slots db2;

namespace {

char *library_path = nullptr;

AlResource settings[] = {
    {"db2_admin_library", &library_path, AL_RES_STRING | AL_RES_ENV, 0, "", nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

const char *path() {
  static bool done = false;
  if (!done) {
    done = true;
    if (al_add_resources(settings) >= 0) {
      std::string file = std::string(al_vse_dir()) + "/lib/defaults/db_resource";
      al_load_resfile(file.c_str(), settings);
    }
  }
  return library_path ? library_path : "";
}

#define SLOT(name) {#name, reinterpret_cast<void **>(&db2.name)}
struct Entry {
  const char *name;
  void **slot;
};
const Entry kEntries[] = {SLOT(sqleatin_api), SLOT(sqledtin_api),    SLOT(sqledosd_api),     SLOT(sqledgne_api),
                          SLOT(sqledcls_api), SLOT(sqlecrea_api),    SLOT(sqledrpd_api),     SLOT(db2CfgGet),
                          SLOT(db2CfgSet),    SLOT(db2InstanceStop), SLOT(db2InstanceStart), SLOT(sqlaintp_api)};
#undef SLOT

void *library = nullptr;
std::string load_failure;

bool load() {
  if (library) return true;
  if (!load_failure.empty()) return false;
  std::string p = path();
  if (p.empty() || p[0] != '/') {
    load_failure = "db2_admin_library is not an absolute path: '" + p + "'";
    return false;
  }
  library = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char *why = dlerror();
    load_failure = "cannot load " + p + " (" + (why ? why : "unknown") + ")";
    return false;
  }
  for (const Entry &e : kEntries) *e.slot = dlsym(library, e.name);
  return true;
}

}  // namespace

bool db2_ready(const char *name, std::string *why) {
  if (!load()) {
    *why = "DB2 administrative library: " + load_failure;
    return false;
  }
  for (const Entry &e : kEntries)
    if (std::strcmp(e.name, name) == 0) {
      if (*e.slot) return true;
      break;
    }
  *why = "DB2 administrative library " + std::string(path()) + ": no entry " + name;
  return false;
}

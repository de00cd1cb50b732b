// The Informix administration library: its settings and its entry points by number.
#include "setup/informix/onw_link.h"

#include <cstdint>
#include <string>

#include "base/al_path.h"
#include "base/al_res.h"
#include "setup/vendor_library.h"

// Every pointer starts null and is filled through its address in kEntries, so onw_ready(n) must
// succeed before onw.onw_n is called.
OnwSlots onw;

namespace {

int32_t online_wait = 300;

AlResource settings[] = {
    {"onw_online_wait", &online_wait, AL_RES_LONG | AL_RES_ENV, 0, "300", nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// One number gives both the export name and the slot: SLOT(8) pairs "onw_8" with &onw.onw_8, the
// same name onw_ready(8) builds.
#define SLOT(n) {"onw_" #n, reinterpret_cast<void **>(&onw.onw_##n)}
const VendorEntry kEntries[] = {SLOT(1),  SLOT(3),  SLOT(6),  SLOT(7),  SLOT(8),  SLOT(14), SLOT(15), SLOT(17),
                                SLOT(18), SLOT(22), SLOT(26), SLOT(27), SLOT(28), SLOT(29), SLOT(30), SLOT(31)};
#undef SLOT

VendorLibrary library("Informix administration library", "onw_library", kEntries,
                      sizeof kEntries / sizeof kEntries[0]);

}  // namespace

int onw_online_wait() {
  static bool done = false;
  if (!done) {
    // Set before registering, so a failed registration is not tried again and later calls return
    // what online_wait holds.
    done = true;
    if (al_add_resources(settings) >= 0) {
      std::string file = std::string(al_vse_dir()) + "/lib/defaults/db_resource";
      al_load_resfile(file.c_str(), settings);
    }
  }
  // A negative setting becomes no wait: -5 gives 0.
  return online_wait < 0 ? 0 : int(online_wait);
}

bool onw_ready(int number, std::string *why) { return library.ready(("onw_" + std::to_string(number)).c_str(), why); }

// The DB2 administrative library: its entry points by name.
#include "setup/db2/db2_admin.h"

#include "setup/vendor_library.h"

Db2Slots db2;

namespace {

#define SLOT(name) {#name, reinterpret_cast<void **>(&db2.name)}
const VendorEntry kEntries[] = {SLOT(sqleatin_api), SLOT(sqledtin_api),    SLOT(sqledosd_api),     SLOT(sqledgne_api),
                                SLOT(sqledcls_api), SLOT(sqlecrea_api),    SLOT(sqledrpd_api),     SLOT(db2CfgGet),
                                SLOT(db2CfgSet),    SLOT(db2InstanceStop), SLOT(db2InstanceStart), SLOT(sqlaintp_api)};
#undef SLOT

VendorLibrary library("DB2 administrative library", "db2_admin_library", kEntries, sizeof kEntries / sizeof kEntries[0]);

// Nothing is resolved from it here: the driver manager loads it.
VendorLibrary cli("DB2 call-level interface", "db2_cli_library", nullptr, 0);

}  // namespace

bool db2_cli_library(std::string *path, std::string *why) {
  if (!cli.located(why)) {
    *why = "DB2 call-level interface: " + *why;
    return false;
  }
  *path = cli.path();
  return true;
}

bool db2_ready(const char *name, std::string *why) { return library.ready(name, why); }

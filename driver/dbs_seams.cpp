// Least bodies of the table-definition store and the company-number mapping, until the driver's
// table definitions bring theirs (which take precedence over these weak ones).
#include <cstdlib>

#include "driver/dbs_compnr.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"

struct dbs_dd_store {
  int unused;
};

__attribute__((weak)) dbs_dd_store *dbs_dd_store_create() {
  auto *store = static_cast<dbs_dd_store *>(calloc(1, sizeof(dbs_dd_store)));
  if (!store) dbs_errno = DBS_E_MEMORY;
  return store;
}

__attribute__((weak)) void dbs_dd_store_free(dbs_dd_store *store) { free(store); }

__attribute__((weak)) dbs_dd *dbs_find_dd(const char *, int) {
  dbs_errno = DBS_E_DD_MISSING;
  return nullptr;
}

// Any non-empty mapping text is taken.
__attribute__((weak)) int dbs_compnr_build(dbms_operations *, const char *text) { return text && *text ? 0 : -1; }

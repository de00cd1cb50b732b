// The shared cache of table definitions and the changed-row check.
#include "driver/dbs_ddcache.h"

#include "driver/dbs_dd.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"

dbs_dd *dbs_shm_lookup(const char *, int) { return nullptr; }
void dbs_dd_built(dbs_dd *) {}

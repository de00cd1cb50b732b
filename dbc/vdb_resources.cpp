// The database resource set: the settings of the database layer and the SQL engine, loaded at
// logon from lib/defaults/db_resource and the file $USR_DBC_RES names, and the change handler
// of vdb_debug (the protocol trace word and the VDB_DEBUG environment variable).
#include <cstdio>
#include <cstdlib>

#include "base/al_path.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/vdb_config.h"
#include "rds/rds.h"

// Holds the settings as plain globals and the table that ties them to resource names, flags and
// default texts. Loading reads the default file and then the user's own file into that table, adds
// the resources, and after that hands the rds_full value on. An update tries this table first and
// falls back to a call without a set. Once watch_db_resource has run, a change of vdb_debug copies
// the value to the trace word and the environment.
int32_t ssts_set_rows, vdb_max_server_schedule, rds_full_resource, tt_sql_trace, use_shm_info = 1, vdb_debug, dbcinit,
    audit_per_compnr, vesk_sql_trace, vesk_sql_stmt_cache_size, vesk_sql_cacherows, vesk_sql_soft_close_delay;
char *vdb_driver;
uint32_t vdb_debug_word;

namespace {

constexpr uint32_t L = AL_RES_LONG | AL_RES_ENV, OCT = AL_RES_OCTAL, RT = AL_RES_RUNTIME;

constexpr AlResource R(const char *name, void *var, uint32_t flags, const char *dflt) {
  return AlResource{name, var, flags, 0, dflt, nullptr, nullptr, nullptr};
}

// The row with the empty name ends the list, since the table is passed around without a count.
AlResource db_resources[] = {
    R("ssts_set_rows", &ssts_set_rows, L, "-1"),
    R("vdb_max_server_schedule", &vdb_max_server_schedule, L, "-1"),
    R("rds_full", &rds_full_resource, L, "5"),
    R("tt_sql_trace", &tt_sql_trace, L | OCT | RT, "0"),
    R("use_shm_info", &use_shm_info, L, "1"),
    R("vdb_debug", &vdb_debug, L | OCT | RT, "0"),
    R("vdb_driver", &vdb_driver, AL_RES_STRING | AL_RES_ENV, ""),
    R("dbcinit", &dbcinit, L | OCT, "-1"),
    R("audit_per_compnr", &audit_per_compnr, L, "0"),
    R("vesk_sql_trace", &vesk_sql_trace, L | OCT | RT, "0"),
    R("vesk_sql_stmt_cache_size", &vesk_sql_stmt_cache_size, L, "-1"),
    R("vesk_sql_cacherows", &vesk_sql_cacherows, L, "-1"),
    R("vesk_sql_soft_close_delay", &vesk_sql_soft_close_delay, L, "-1"),
    R("", nullptr, 0, nullptr),
};

int vdb_debug_changed() {
  vdb_debug_word = uint32_t(vdb_debug);
  char value[32];
  // The value is written in octal with a leading zero, so 64 becomes "0100", the same base as the
  // OCT flag of the resource.
  std::snprintf(value, sizeof value, "%#lo", long(vdb_debug));
  setenv("VDB_DEBUG", value, 1);
  std::fprintf(stderr, "---- VDB_DEBUG set to %#lo\n", long(vdb_debug));
  return 0;
}

}  // namespace

AlResourceSet *db_resource_set() { return db_resources; }

int load_db_resources() {
  char path[600];
  std::snprintf(path, sizeof path, "@%s/lib/defaults/db_resource", al_vse_dir());
  al_load_resfile(path, db_resources);
  // An unset or empty variable skips the second file.
  const char *own = std::getenv("USR_DBC_RES");
  if (own && *own) {
    std::snprintf(path, sizeof path, "@%s", own);
    al_load_resfile(path, db_resources);
  }
  // rds_full_resource is handed on after this call, so a failure here leaves the rds setting
  // untouched.
  if (al_add_resources(db_resources) < 0) return -1;
  rds_set_full_resource(rds_full_resource);
  return 0;
}

int update_db_resources(const char *commands) {
  if (al_update_resources(commands, db_resources) == 0) return 0;
  return al_update_resources(commands, nullptr);
}

int watch_db_resource() {
  if (al_change_resource(vdb_debug_changed, "vdb_debug", db_resources) < 0) {
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  return 0;
}

// The driver resource set: the settings of a driver process (22 named resources with defaults
// and spare records for the database layer's own), held in the server record's resource
// variables; loaded from lib/defaults/db_resource and the file $USR_DBS_RES names, corrected
// after loading, changeable by remote commands, listed in the driver log. The audit-column
// lookups of the driver are those of dbcommon/audit_cols.h.
#pragma once
#include <cstdint>

#include "base/al_res.h"

struct dbms_operations;

inline constexpr int DBS_RESOURCE_RECORDS = 72;  // 24 named, 48 spare (and the end record)

// The set, bound to the variables of dbs_server's record (null before dbs_load_resources).
AlResourceSet *dbs_resource_set();
// Binds the set to dbs_server's variables, registers it and loads the defaults file and
// $USR_DBS_RES over it, then corrects the values. 0, or -1 without a server record.
int dbs_load_resources();
// Corrections after loading or a change: index weights below 0 become 0, the index factor is
// clamped to 0..1, `use_shm_info` is 0 for a scratch database.
void dbs_correct_resources(dbms_operations *server);
// True when a database identification names a scratch database ("/tmp/erp", "/temp/ssb").
bool dbs_is_scratch_database(const char *database_id);
// A run-time addition into a spare record: 0, or -1 with an internal exception "Unexpected
// condition" when none is free.
int dbs_add_resource(void *variable, uint32_t flags, const char *default_text, const char *name,
                     int (*on_change)());
// Resource commands ("name=value" ...) applied to the set: 0 or -1.
int dbs_update_resources(const char *commands);
// A client's resource commands: the driver set first; when that fails, every registered set
// (the base library's resources too, such as "vlatlog"). 0 or -1.
int dbs_update_all_resources(const char *commands);
// With log section DEBUG: the named resources with their marks and values.
void dbs_list_resources();
// From now on a run-time change of the trace file ("vlatlog", as a client's resource command sets
// it) names a file in the trace directory only. Done by dbs_load_resources when the trace's
// resources are registered; call it again after registering them later.
void dbs_confine_trace_file();

// Gives back what the set lent to the process's resource table (the set itself, the trace file's
// change call-back), for a driver library that is unloaded while the process goes on.
void dbs_release_resources();

#ifdef NTV_TEST_SEAMS
// The set unbound and its records as built (the base library's own reset comes first).
void dbs_resources_reset_for_test();
#endif

// The database layer's installation data: the company-number mapping read from lib/compnr
// (shared with the other shells of the machine), the database resource set, and the audit
// columns read from lib/audit_cols. The records and lookups both ends use are in dbcommon/.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/al_res.h"
#include "dbcommon/compnr_map.h"

struct STRM;

// ---- Company-number mapping ------------------------------------------------------------------
// Parses the text of a lib/compnr file: 0 with the specs (list order, folded), or -1 when a line
// was rejected: then one message lists every rejected line, vdb_errno is 401 and no spec is kept.
int compnr_parse(const std::string &text, std::vector<CompnrSpecData> *out);
// The key under which the file is shared: "<root>@<host> <UTC time>", "no-time" without a file,
// empty without a host name.
std::string compnr_make_key(const std::string &path);
int compnr_load();                                 // 0, or -1 (vdb_errno)
const compnr_map *find_compnr_spec(const char *table);
const compnr_env *compnr_in_use();                 // null without a mapping
bool compnr_in_use_is_shared();
int compnr_send(STRM *out);                        // the SEND_COMPNR body
void compnr_dump();
std::string compnr_dump_string();
void compnr_reset_for_test();                      // unloaded, as in a new process

// ---- Database resources -------------------------------------------------------------------------
extern int32_t ssts_set_rows, vdb_max_server_schedule, rds_full_resource, tt_sql_trace, use_shm_info,
    vdb_debug, dbcinit, audit_per_compnr, vesk_sql_trace, vesk_sql_stmt_cache_size, vesk_sql_cacherows,
    vesk_sql_soft_close_delay;
extern char *vdb_driver;
extern uint32_t vdb_debug_word;  // the protocol trace word (VDB_DEBUG)
AlResourceSet *db_resource_set();
int load_db_resources();                // lib/defaults/db_resource, then $USR_DBC_RES: 0 or -1
int update_db_resources(const char *commands);
int watch_db_resource();                // the change handler of vdb_debug: 0, or -1 with 215

// ---- Audit columns -----------------------------------------------------------------------------------
int audit_cols_load();                  // lib/audit_cols: 0, or -1 (logged)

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
#include "proto/dbp_bodies.h"

struct STRM;
struct dd_column;
struct dd_table;

// ---- Company-number mapping ------------------------------------------------------------------
// Parses the text of a lib/compnr file (compnr_parse_lines): 0 with the specs (list order,
// folded), or -1 when a line was rejected: then one message lists every rejected line, vdb_errno
// is 401 and no spec is kept. The file's key is compnr_make_key's (dbcommon/compnr_map.h).
int compnr_parse(const std::string &text, std::vector<CompnrSpecData> *out);
int compnr_load();                                 // 0, or -1 (vdb_errno)
const compnr_map *find_compnr_spec(const char *table);
const compnr_env *compnr_in_use();                 // null without a mapping
bool compnr_in_use_is_shared();
DbpCompnrMap compnr_body();                        // the SEND_COMPNR body as a record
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

// Transaction notifications: at commit one row per notified table goes into ttaud110.
struct AuditNotifiedTable {
  std::string table;
  uint16_t company;
  int16_t value16;
  int32_t value32;
};
struct AuditTransaction {
  int32_t key[2];    // the notification key numbers
  std::string name;  // the transaction's name (13 characters)
  std::string user;
  int32_t value;
  std::vector<AuditNotifiedTable> tables;  // in list order
};
// The table actions the notifications use, the row actions' own (vdb_tnr_open, vdb_tnr_insert,
// vdb_tnr_close): open ttaud110 in the committing transaction (null outside a commit or on
// failure), insert a row in a company (0 or -1), close.
struct AuditTnrServices {
  void *(*open)(const char *table, const AuditTransaction &transaction);
  int (*insert)(void *handle, const unsigned char *row, int company);
  void (*close)(void *handle);
};
#ifdef NTV_TEST_SEAMS
// A test's substitutes for the row actions (the row actions' own by default).
extern AuditTnrServices audit_tnr_services;
#endif
// The row of ttaud110 for the table at `index` (sequence number index + 1), in the table's
// column order; its length is the table's row length.
std::vector<unsigned char> audit_tnr_row(const dd_table *t, const AuditTransaction &tr, size_t index);
// 1 on success (also when the tools level writes no notifications), -1 with vdb_errno 254.
int audit_write_tnr(const AuditTransaction &tr);

// ---- Roles and permissions ---------------------------------------------------------------------
struct AlRole;
struct YyToken;

// Permission levels.
enum : int8_t {
  PERM_NONE = 1, PERM_READ = 2, PERM_MODIFY = 4, PERM_WRITE = 8, PERM_DELETE = 16,
  PERM_CONDITIONAL = 32,  // a result only: decided per row
  PERM_NO_COLUMN = 64,    // a result only: no column entry applies
};

// One line of a role file, the value of an AlPerm of the role.
struct vdb_perm {
  vdb_perm *next;             // a further conditional entry under the same key
  char *key;                  // "name:company" or "name:companyc"
  int8_t level;
  const dd_column *column;    // null for a table entry
  YyToken *condition;         // null: none
  char *condition_text;
};

int load_db_roles();                         // the user's roles (user type 'S': none): 0 or -1
int load_db_role(const char *name);          // one role and the roles its header names: 0 or -1
void db_roles_reset_for_test();
const std::vector<AlRole *> &db_roles();     // the roles loaded, in list order
// The key of a level (1 to 14) for a name and company.
std::string convert_name_for_level(const char *name, int company, int level);
vdb_perm *find_role_perm(AlRole *role, const char *name, int company, int level);
// Levels. The row (an image of the table's row, or null) decides conditional entries; `command`
// is the table command asked about without a row (0 for none).
int role_table_level(AlRole *role, const dd_table *t, int company, const unsigned char *row, int command);
int get_table_permission(const dd_table *t, int logical, int physical, const unsigned char *row);
int get_table_field_permission(const dd_column *c, const dd_table *t, int company, const unsigned char *row);
// 0 when the command (101 insert, 102 delete, 103 update, table commands 4, 5, 6, 7, 10) is
// allowed for both companies, else -1 with vdb_errno 208.
int check_action_allowed(const dd_table *t, const unsigned char *row, int command, int logical, int physical);
// The senders' check: a user of type 'S' may do everything, others as check_action_allowed.
int vdb_action_check(const dd_table *t, const unsigned char *row, int command, int logical, int physical);
// The built-in's question: 30 (every level) for a user of type 'S'; else the column's level, or
// without a column the table's for the logical and physical companies; conditional entries are
// decided on the row (an image of the table's row), or without one.
int vdb_permission_query(const dd_table *t, int logical, int physical, const dd_column *c,
                         const unsigned char *row = nullptr);
DbpPermissions dbc_roles_body();             // the PERMISSION body as a record
int dbc_send_roles(STRM *out);               // the PERMISSION body

// The least built-in support: no roles to read (success), nothing cached, no SQL statements.
// (read_retry_settings is the database error handling's, builtins/bi_db_error.cpp.)
#include "builtins/builtins_seam.h"

int load_session_roles() { return 1; }
void sql_builtins_init() {}
void init_dms_overrules_ams(int) {}
void xmlsql_cache_release() {}
void ads_unload() {}
void sql_save_retry_values(proc_header *) {}
void xml_log_add_message(proc_header *, const char *) {}

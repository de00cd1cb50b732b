// The least built-in support: no roles to read (success), default retry settings, nothing cached.
#include "builtins/builtins_seam.h"

int load_session_roles() { return 1; }
void read_retry_settings() {}
void sql_builtins_init() {}
void init_dms_overrules_ams(int) {}
void xmlsql_cache_release() {}
void ads_unload() {}
void xml_log_add_message(proc_header *, const char *) {}

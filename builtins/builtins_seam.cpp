// The least built-in support: nothing cached. (read_retry_settings is the
// database error handling's, builtins/bi_db_error.cpp; load_session_roles and
// init_dms_overrules_ams are the session roles', builtins/bi_roles.cpp; ads_unload the directory
// built-ins', builtins/bi_dir_builtins.cpp; xml_log_add_message the XML log's, builtins/bi_xml_log.cpp;
// xmlsql_cache_release the XML-SQL caches', builtins/bi_xmlsql_cache.cpp; sql_builtins_init and
// sql_save_retry_values the SQL statement built-ins', builtins/bi_sql.cpp.)
#include "builtins/builtins_seam.h"

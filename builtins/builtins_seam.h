// The built-in functions' support code as the shell's start-up and end call it: session roles,
// retry settings, the SQL built-ins, the XML-SQL cache, the directory-service library and the
// process XML log. This is the seam; the built-in libraries replace the bodies.
#pragma once

int load_session_roles();  // non-zero on success
void read_retry_settings();
void sql_builtins_init();
void init_dms_overrules_ams(int flag);
void xmlsql_cache_release();
void ads_unload();
// Adds a message node to the XML log of the process (null: the current one).
struct proc_header;
void xml_log_add_message(proc_header *process, const char *text);
// After a successful commit: the process's SQL statements with a retry clause keep their retry
// values.
void sql_save_retry_values(proc_header *process);

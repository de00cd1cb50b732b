// The SQL statement built-ins (sql.parse ... sql.close) over the classic SQL interface of
// sql/sql_classic.h: the per-process statement records with their retry states, the current
// query text while one of them runs, and the call-backs through which the interface resolves 4GL
// host variables and tables and stores fetched values into 4GL variables.
#pragma once
#include <cstdint>

struct proc_header;
struct vm_symbol;

// A statement of a process (in its memory group, chained newest first from its built-in data).
struct bi_sql_stmt {
  bi_sql_stmt *next;
  int32_t handle;       // the classic interface's handle
  int32_t retry_state;  // BI_SQL_NO_RETRY, BI_SQL_RETRY_NEW, BI_SQL_RETRY_SAVED, or the count of retry point 1
  uint32_t id;          // in the process's id table
};
// Retry states below 0.
enum : int32_t { BI_SQL_NO_RETRY = -3, BI_SQL_RETRY_NEW = -2, BI_SQL_RETRY_SAVED = -1 };
// The id kind of statements in the process's id table.
inline constexpr int BI_SQL_ID_KIND = 1;

// Installs the sql.* built-ins and the process end's close of a process's statements.
void bi_sql_install();

// The call-backs of the classic interface (installed by sql_builtins_init), public for tests.
int bi_sql_report(int line, const char *text);
void *mir_sql_var(const char *name, int kind, void *table_out, int, int);
int bi_sql_get_value(void *variable, const void **value, unsigned char *type, int32_t *length);
void mir_sql_put_extvar(void *variable, const void *data, int type, int32_t length, const int32_t *info);

// The statement record an id of the current process names (null: none).
bi_sql_stmt *bi_sql_statement(int32_t id);
// The statements of a process, newest first.
bi_sql_stmt *bi_sql_statements(proc_header *p);
// Closes and frees every statement of a process (its first destroy phase).
void bi_sql_close_all(proc_header *p);
// The current query text while a built-in runs (null outside them).
const char *bi_sql_current_text();
// vm_sql.query_text as the built-ins fill it: their statement's text while one runs, else what
// the interface answered before them (the previous member, kept here).
const char *bi_sql_query_text();
void bi_sql_set_previous_query_text(const char *(*previous)());

// The tools level as the built-ins see it: true when the installation's tools are below the
// current SQL level (statements then go to the older query processor). Found once.
bool bi_sql_older_tools();
#ifdef NTV_TEST_SEAMS
// -1 finds the level anew; 0 and 1 set it.
void bi_sql_set_older_tools_for_test(int older);
#endif

// The call interface of the older query processor (parse side): query handles, SqlParse and
// SqlClose, error recording and the trace mask TT_SQL_TRACE.
#pragma once
#include <cstdint>

#include "qpcore/qp_model.h"
#include "queryproc/qp.h"

struct RDS;
struct RdsServices;
struct QpEvalContext;
struct QpEvalView;
struct QpDbView;
struct QpJoinPlan;
struct QpPendingDeps;

// A statement's handle as the 4GL side holds it: a small number into the handle table.
using SqlHandle = int32_t;

struct SqlId {
  SqlId *next;
  RDS *rds_chain;
  QpEvalView *eval_views;  // the view records of the statement's queries, newest first
  QpDbView *views;         // the statement's db_views, newest first
  QpQuery *query;
  int32_t pool;
  int32_t eval_pool;
  int32_t qid;
  int32_t status;  // 2 parsed, 3 executed, 4 fetching, 7 broken
  int32_t trans;
  QpHostVar *host_vars;
  QpJoinPlan *plan;         // made at parse time; null for one table
  QpPendingDeps *pending;   // dependencies noted while parsing
  QpDbView *update_view;    // the db_view of an UPDATE or DELETE
  int16_t compnr;
  int32_t err_no;
  int32_t errmsg_size;
  char *errmsg;
  char *text;
  uint32_t flags;  // 1 quiet, 2 no output, 4 retry condition in place, 8 retry point saved, 16 same compnr
  uint8_t marker;  // 166 while live
  int32_t rds_full_limit;
  int32_t timeout;
  int32_t deadline;
  QpHostVar *date_var;
  QpHostVar *time_var;
  int32_t stmt_alias;
  int32_t clause;  // 1 WHERE (or subquery), 2 HAVING
  SqlHandle handle;
  struct QpFetchTimes *fetch_times;  // trace bit 0x80
};

// The fetch statistics of a query (milliseconds).
struct QpFetchTimes {
  int32_t first_row;
  int32_t longest;
  int32_t total;
  int32_t rows;
};

inline constexpr uint8_t QP_MARKER = 166;

// Parse mode bits of SqlParse.
enum : int { QP_PARSE_QUIET = 1, QP_PARSE_HOSTVARS = 2 };

// Parses a statement: its handle (> 0), or 0 with vdb_errno set. With mode bit 2 the host
// variables are written into `text` (the caller's buffer of `capacity` bytes) after the parse.
SqlHandle SqlParse(char *text, int32_t trans, int mode, int32_t capacity = -1);
int SqlClose(SqlHandle handle);
int SqlGetError(SqlHandle handle, int32_t *number, const char **message);
int SqlGetStmtType(SqlHandle handle);
const char *qp_stmt_type_name(int kind);
// The classic interface's calls that have no form in this processor: each reports "Function %s
// is not implemented in 7.1 mode" with the classic name, sets vdb_errno 215 and gives -1.
int SqlGetStmtId(SqlHandle handle, int32_t *id, int32_t *creator);
int SqlSkipRows(SqlHandle handle, int32_t n, int32_t *skipped);
int SqlGetNumParameters(SqlHandle handle);
int SqlGetNumResultcols(SqlHandle handle);
int SqlGetParameterName(SqlHandle handle, int32_t n, char *name);
int SqlGetSelectTarget(SqlHandle handle, int32_t n, char *name, int32_t *flag);

// The record of a live handle, or null after "Undefined SqlId (%p) .. can't continue".
SqlId *qp_check_handle(SqlHandle handle);
SqlId *qp_handle_record(SqlHandle handle);  // without a message
void qp_set_current_query(SqlId *id);
void qp_clear_current_query();
SqlId *qp_current();
SqlId *qp_first_statement();  // the list of parsed statements (through `next`), newest first
const char *qp_query_text(SqlHandle handle);
// Makes a handle current (clearing its error state when asked): its record, or null.
SqlId *qp_select_query(SqlHandle handle, bool clear);
int qp_is_retry_query(SqlHandle handle);
void qp_set_stmt_alias(SqlHandle handle, int32_t n);  // 0: the QID
int32_t qp_stmt_alias(SqlHandle handle);

// Errors: counted, recorded and passed to the error call-back with the parse line.
void qp_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void qp_record_errno(int number);
int qp_error_count();
void qp_reset_error_count();

// The trace mask (bit 0x100 is never kept).
uint32_t qp_trace_mask();
void qp_trace_changed(uint32_t mask);
void qp_trace_call(const char *function, SqlId *id);
// While no mask is set: takes tt_sql_trace of the database resources and registers the change of
// that resource; 0, or -1 with vdb_errno 215 when the registration fails.
int qp_trace_init();
// Forwards a table (kind 2) or column (kind 3) of the statement to SQL_WHERE_USED.
void qp_where_used(int kind, const char *name);
void qp_record_errmsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void qp_record_errmsg_text(const char *text);  // a text of any length, as it stands
void qp_add_unset_column(QpTable *table);

// Call-back codes of qp_init_func.
enum : int {
  SQL_FUNC_ERROR = 1, SQL_CRT_EXTVAR = 5, SQL_GET_EXTVAR = 6, SQL_PUT_EXTVAR = 7, SQL_WHERE_USED = 8,
  SQL_FOR_UPDATE = 9,
};
// The call-backs as the older processor calls them: the error with the parse line; a 4GL
// variable found by name (its handle, null when unknown; type and size out); its value read
// (0 on success; type 3 a long, 5 a double, 6 a text with its length); a fetched value stored
// (column info: a code of the column, and for floating columns two bytes of its description).
using QpErrorFunc = int (*)(int line, const char *message);
using QpCrtExtvarFunc = void *(*)(const char *name, int *type, const char *element, int32_t *size, int32_t pool);
using QpGetExtvarFunc = int (*)(void *variable, const void **value, int *type, int32_t *length);
using QpPutExtvarFunc = void (*)(void *variable, const void *value, int type, int32_t length, const int32_t *info);
using QpWhereUsedFunc = void (*)(int kind, const char *name);
// The call-back installed for a code (null: the default).
QpFunction qp_function(int code);

// --- execution ---------------------------------------------------------------------------------------
// Binds a host variable by name (a leading colon is taken off): type 3 with a long, 5 with a
// double, 6 with a text of `length` bytes (up to a NUL; -1 the whole text).
int SqlBind(SqlHandle handle, const char *name, int type, const void *value, int32_t length = -1);
// Attaches a 4GL variable to every select target of that name.
int SqlSelectBind(SqlHandle handle, const char *name, void *variable);
int SqlSetRdsFull(SqlHandle handle, int32_t rows);
int SqlSetTimeOut(SqlHandle handle, int32_t seconds);
int SqlExec(SqlHandle handle, int16_t compnr);
int SqlFetch(SqlHandle handle);
int SqlBreak(SqlHandle handle);
int SqlRetry(SqlHandle handle);
int SqlSaveRpoint(SqlHandle handle);
// A host variable's value from a 4GL value of type 3, 5 or 6: 0, or -1 after its message.
int fill_where_var(QpHostVar *var, int type, const void *value, int32_t length);
// 1 when a parsed query was parsed for the session (transaction) id, else 0.
int qp_session_has_queries(int32_t session);
// The fetch statistics of trace bit 0x80 at a break or a close ("SqlBreak", "SqlClose"); then
// zeroed. Nothing without rows and time.
void qp_report_fetch_times(SqlId *id, const char *call);

// The dumps of a statement.
void qp_dump_query(SqlId *id);
void qp_dump_query_body(QpQuery *query, int level);
void qp_dump_tree(QpNode *node, QpNode *end, int link_mode, int level);
void qp_dump_operand(const QpOperand *operand, int level);
void qp_dump_select_list(QpQuery *query);
// The expression of one leaf (an 'EndQ' leaf by its serial).
void qp_dump_leaf(const QpNode *leaf, int level);

// The shell's store services: the query processor's trace and errors, the current query's
// error, chain of stores and pool, the trace mask TT_SQL_TRACE. Its stores are created with them.
extern const RdsServices qp_shell_services;
// The shell's evaluation context (qpcore/qp_eval.h): its operand kinds and leaf operators with
// the services above, handed to every evaluation of the query processor.
const QpEvalContext &qp_shell_context();

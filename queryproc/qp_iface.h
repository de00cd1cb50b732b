// The call interface of the older query processor (parse side): query handles, SqlParse and
// SqlClose, error recording and the trace mask TT_SQL_TRACE.
#pragma once
#include <cstdint>

#include "qpcore/qp_model.h"

struct RDS;

// A statement's handle as the 4GL side holds it: a small number into the handle table.
using SqlHandle = int32_t;

struct SqlId {
  SqlId *next;
  RDS *rds_chain;
  void *eval_views;
  void *views;
  QpQuery *query;
  int32_t pool;
  int32_t eval_pool;
  int32_t qid;
  int32_t status;  // 2 parsed, 3 executed, 4 fetching, 7 broken
  int32_t trans;
  QpHostVar *host_vars;
  void *plan;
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
void qp_add_unset_column(QpTable *table);

// Call-back codes of sql_init_func.
enum : int {
  SQL_FUNC_ERROR = 1, SQL_CRT_EXTVAR = 5, SQL_GET_EXTVAR = 6, SQL_PUT_EXTVAR = 7, SQL_WHERE_USED = 8,
  SQL_FOR_UPDATE = 9,
};
using QpErrorFunc = int (*)(int line, const char *message);
using QpWhereUsedFunc = void (*)(int kind, const char *name);

// The dumps of a statement.
void qp_dump_query(SqlId *id);
void qp_dump_query_body(QpQuery *query, int level);
void qp_dump_tree(QpNode *node, QpNode *end, int link_mode, int level);
void qp_dump_operand(const QpOperand *operand, int level);
void qp_dump_select_list(QpQuery *query);
// The expression of one leaf (an 'EndQ' leaf by its serial).
void qp_dump_leaf(const QpNode *leaf, int level);

// Installs the shell's operand kinds and leaf operators into qpcore's evaluation
// (qpcore/qp_eval.h); SqlParse does it with the store's services.
void qp_eval_install();

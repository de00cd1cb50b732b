// The planning records of the older query processor and what works on them: db_views (the parts
// of a query that one driver session joins and filters), their result columns and in-column
// groups, the pending-request record of a driver connection, the evaluation view of a query with
// its evaluation list; db_view planning, the DBV token stream, UPDATE and DELETE. The evaluation
// (queryproc/README.md) reads these records and drives the fetches through the calls below.
#pragma once
#include <cstdint>
#include <vector>

#include "qpcore/qp_model.h"
#include "queryproc/qp_iface.h"

struct STRM;
struct RDS;
struct rds_col;
struct vdb_session;
struct vdb_server;
struct TdNode;
struct DbpMissingTable;

// A result column of a db_view (or of an evaluation view's own store).
struct QpOutCol {
  QpColRef *column;      // null for a row-number column and a row count over all rows
  uint8_t func;          // 0 none, 1 MIN, 2 MAX, 3 SUM(L), 4 SUM(D), 5 AVG(L), 6 AVG(D), 7 COUNT,
                         // 9 RowNr, 10 EXISTS
  uint8_t type;          // 3 long, 5 double, else the column's dictionary type
  int16_t length;        // 4 for 3, 5, 7, 9, 10; 8 for 4 and 6; else the column's size
  uint16_t store_col;    // its column in the store (rds_out, or the evaluation view's rds)
  unsigned char *value;  // its place in the row buffer
  // Evaluation view columns: the value state (1 value, 2 null, 3 unreferenced, 4 clear) and the
  // db_view column the value comes from.
  uint8_t state;
  QpOutCol *source;
};

// One column of an in-column group: its place in rds_in, its number among all in-columns of the
// db_view (the INCOL token's number), the supplying view's result column and the column.
struct QpInItem {
  uint16_t rds_in_col;
  uint16_t in_col_nr;
  QpOutCol *source;  // null when the supplier returns no such column
  QpColRef *column;
};
// The values a db_view takes from the current row of one other view.
struct QpInGroup {
  QpInGroup *next;
  QpDbView *supplier;
  uint16_t rds_in_nr;   // "RdsIn": the group's leading 4-byte column in rds_in
  uint16_t rds_out_nr;  // "RdsOut": the group's RowNr column in rds_out
  int16_t count;
  QpInItem *items;
};

// The pending requests of one driver connection: the view ids queued for a break or a close,
// sent with the next message on the connection or at once when a list fills.
inline constexpr int QP_PENDING_IDS = 128;
struct QpSessionRec {
  QpSessionRec *next;
  const TdNode *owner;  // the read driver the connection was found for
  vdb_session *connection;
  vdb_server *server;
  int32_t close_ids[QP_PENDING_IDS];
  int32_t break_ids[QP_PENDING_IDS];
  int16_t close_count;
  int16_t break_count;
  // What the message in progress has written of the lists; they are emptied when it succeeds.
  int16_t closes_written;
  int16_t breaks_written;
};

// db_view flags.
enum : uint32_t {
  QPDV_SUPPLIER = 0x1,         // supplies in-column values to another view
  QPDV_GROUPS = 0x2,           // does the GROUP BY
  QPDV_SEND_COMPNR = 0x8,      // the company number is to be sent
  QPDV_SEND_NR_ROWS = 0x10,    // the row count is to be sent
  QPDV_LAST = 0x20,            // last db_view of its query
  QPDV_OUTER_VIEWS = 0x40,     // takes values from the rows of earlier views (in-column groups)
  QPDV_EXISTS = 0x80,          // serves an EXISTS subquery
  QPDV_ONLY = 0x100,           // the only db_view of its query
  QPDV_ALLOWED_COMPNRS = 0x200,  // the first table's companies come from a set: allowed numbers sent
  QPDV_SELECT = 0x400, QPDV_DELETE = 0x800, QPDV_UPDATE = 0x1000, QPDV_KIND = 0x1C00,
};
// Request states: 1 new, 2 statement sent, 3 values sent, 4 ready (fetch or execute), 5 broken,
// 6 closed.
enum : int32_t { QPRQ_NEW = 1, QPRQ_STATEMENT = 2, QPRQ_VALUES = 3, QPRQ_READY = 4, QPRQ_BROKEN = 5, QPRQ_CLOSED = 6 };
// Reply states: 2 nothing received, 3 rows with more to come, 7 the last rows, 4 done, 8 error.
enum : int32_t { QPRP_NONE = 2, QPRP_ROWS = 3, QPRP_DONE = 4, QPRP_LAST_ROWS = 7, QPRP_ERROR = 8 };

struct QpDbView {
  QpDbView *next;          // next db_view of the same query (newest first)
  QpDbView *stmt_next;     // next db_view of the statement (newest first)
  QpTable **tables;        // null-terminated, in placement order
  QpSetItem *set_items;    // UPDATE assignments
  QpNode **where;          // the conjuncts the driver evaluates, null-terminated; null when none
  QpHostVar **host_vars;   // null-terminated; null when none
  QpInGroup *in_groups;
  QpQuery **subqueries;    // subqueries evaluated by views of their own, null-terminated
  QpQuery *query;
  QpOutCol *out_cols;
  int16_t out_count;
  RDS *rds_in;
  RDS *rds_out;
  uint16_t compnr;
  QpSessionRec *session;   // null until attached
  QpOrderItem **order_by;  // null-terminated; null when sorting stays in the shell
  QpGroupItem **group_by;  // null-terminated
  QpNode *having;
  unsigned char *row_buf;
  int32_t reply_state;
  int32_t request_state;
  uint32_t flags;
  int32_t view_id;         // the driver's id, 0 while none
  int32_t nr_rows;         // AS SET WITH n ROWS
  int32_t rds_full_limit;
  rds_col **compnr_incols;  // rds_in columns of company-number in-columns, null-terminated
  int16_t use_count;        // UPDATE and DELETE: 1 first execution, 2 re-executed
};

// The evaluation view of a query (its `result`): what the evaluation walks, and the planning's
// bookkeeping of the query's db_views.
enum : uint32_t {
  QPE_KIND = 0x7,         // 1 single value, 2 value set, 4 row set, 5 streamed
  QPE_SORTED = 0x40, QPE_GROUPED = 0x80, QPE_MATERIALISED = 0x100, QPE_ONCE = 0x200, QPE_EVALUATED = 0x400,
  QPE_KEEP_VIEWS = 0x8000, QPE_EXHAUSTED = 0x10000,
};
struct QpEvalView {
  QpEvalView *next;       // the statement's eval_views, newest first
  QpNode *root;           // the evaluation list
  QpNode *having;
  RDS *rds;               // own store of a sorted, grouped or materialised result; null streamed
  int32_t max_rows;
  int32_t nr_rows;
  unsigned char *row;
  QpOperand result;       // the result of a subquery view
  QpOutCol *cols;         // its own columns (with rds), else null
  int16_t nr_cols;
  QpNode **stack_base;
  QpNode **stack_top;
  int32_t stack_size;
  uint32_t flags;
  int32_t state;          // 1 new
  // Planning.
  QpQuery *query;
  QpDbView *db_views;     // the query's db_views, newest first
  QpNode *list_tail;      // the last node of the evaluation list while it is built
  int8_t order_decision;  // 0 not made, 1 the shell sorts, 2 the first db_view sorts
  bool group_decided;
  bool count_taken;       // the select item without column has its result column
};

// ---- db_view planning ------------------------------------------------------------------------
// The process-wide value that stands for a driver chosen by the run-time company number.
extern const TdNode qp_compnr_marker;
bool qp_is_compnr_dependent(const TdNode *session);
// Two read drivers are the same when they are one record or name the same server.
bool qp_same_db_session(const TdNode *a, const TdNode *b);

// From SqlExec: 1 nothing to do, 0 built, -1 error.
int qp_plan_views(SqlId *id);
// -1 error, 1 a table's session changed, 0 unchanged.
int qp_choose_sessions(SqlId *id);
int compnr_oper(SqlId *id, QpTable *table);  // the same results for one table
const TdNode *qp_find_db_session(QpTable *table, int compnr);
// Kind 4 a statement's query, 1 a subquery giving one value, 2 an IN subquery: 0 or -1.
int qp_build_views(QpQuery *query, int kind);
int qp_subquery_same_driver(QpQuery *subquery, const TdNode *session);
int qp_elim_order_by(QpQuery *query, QpDbView *view, int group_done);
int qp_elim_group_by(QpQuery *query, QpDbView *view);
int qp_view_attach_session(QpDbView *view, const TdNode *session);
int qp_view_attach_first(QpDbView *view);
int qp_view_break(QpDbView *view);
int qp_view_close(QpDbView *view, int flush);
int qp_view_reopen(QpDbView *view);
void qp_dbview_reset(QpDbView *view);
// The allowed companies of a view whose first table takes them from a set, for the next driver
// connection: 0 with the numbers of one connection and the view attached to it, 1 when every
// number of the set was served (the set is evaluated again next time), -1 on failure.
int qp_eval_compnr_set(QpDbView *view);
int qp_flush_view_updates(QpDbView *view);
int qp_forget_session(vdb_session *connection);
// 1 while a db_view of a parsed statement works on the driver connection (the layer's cursor of
// the view, vdb_find_view's session): the schedule point keeps such a session attached.
int qp_view_uses_cursor(const vdb_session *connection);
QpColRef *qp_refcnt_column(QpTable *table);
void qp_assign_out_cols(SqlId *id);
QpOutCol *qp_find_out_col(QpOutCol *records, int count, const QpSelPart *item);
// 0, 1 when there are no values to take, -1.
int qp_fill_in_store(QpDbView *view);
int qp_table_index(const QpDbView *view, const QpTable *table);
int qp_out_col_index(const QpDbView *view, const QpColRef *column, int func);
// The function code of a select item's aggregate over a column (0 none): qp_aggregate_code of
// the column's dictionary type.
int qp_col_aggregate_code(int aggregate, const QpColRef *column);
// The statement's db_views for a new execution: request and reply state 2, the company.
void qp_views_reexec(SqlId *id, int compnr);
// A new execution: the db_views closed, the evaluation's stores and records released, the
// tables' run-time states and the conditions' marks cleared.
void qp_reset_query(SqlId *id);
void qp_reset_conds(QpQuery *query);
// Queues the close of every db_view of the statement (at its close).
void qp_close_statement_views(SqlId *id);
// SqlExec's planning steps for a SELECT: the join order at the first execution (else the db_views
// marked for re-execution), the db_views and result columns, the dumps, each db_view attached to
// its driver session and the buffered updates flushed. 0, or -1.
int qp_exec_plan(SqlId *id, int compnr);


// ---- DBV token stream ------------------------------------------------------------------------
// One request message: 0, or -1 (and vdb_errno 215) when the view cannot be written.
int qp_write_dbv_requests(QpSessionRec *session, QpDbView *view, STRM *stream);
// One reply: 0, or -1 when the reply is damaged (the stream ended, a dictionary list of more than
// DBP_MISSING_MAX entries, a store image that does not fit rds_out). A 220 reply's tables go into
// *missing (emptied first; null: they are read and dropped).
int qp_read_dbv_reply(QpDbView *view, STRM *stream, std::vector<DbpMissingTable> *missing);
// One exchange through the database layer for a view (null: the pending breaks and closes of
// `session` only); the lists written are emptied when it succeeds. `missing` receives a 220
// reply's tables (empty when none). 0 or -1.
int qp_view_message(QpSessionRec *session, QpDbView *view, std::vector<DbpMissingTable> *missing);

// ---- UPDATE and DELETE -----------------------------------------------------------------------
int qp_check_update_delete(SqlId *id);  // 0 allowed, -1 after a report
int qp_check_set_values(SqlId *id);     // 1 allowed, 0 after a report (error 205)
int qp_prepare_update(SqlId *id, int company);
int qp_exec_update(SqlId *id);
int qp_queue_view_close(QpDbView *view);

// ---- dumps -------------------------------------------------------------------------------------
void qp_dump_dbview(const QpDbView *view, int level);
void qp_dump_out_cols(const QpDbView *view, int level);
void qp_dump_in_groups(const QpInGroup *groups, int level);
void qp_dump_driver(const QpDbView *view, int level);
void qp_dump_plan(SqlId *id);

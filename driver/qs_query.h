// The driver's side of the older query processor's db views: the query record (`QsQuery`) with
// its query parts, tables, input columns and value holders, the operand records the request
// reader makes, the result views the optimiser plans, the error record of the current query,
// the condition walks, the optimiser and the dumps. driver/README.md gives the call flow.
#pragma once
#include <cstdint>

#include "qpcore/qp_eval.h"
#include "qpcore/qp_model.h"
#include "rds/rds.h"

struct STRM;
struct RDS;
struct rds_col;
struct dbs_dd;
struct dbs_column;
struct dbs_index;
struct QsQueryPart;
struct QsResultView;

// ---- Query states (`QpsStatus`) ---------------------------------------------------------------
enum : uint8_t {
  QPS_STATUS_NEW = 1,
  QPS_STATUS_DD_MISSING = 2,
  QPS_STATUS_PREPARE = 3,
  QPS_STATUS_PREPARED = 4,
  QPS_STATUS_EVAL = 5,
  QPS_STATUS_READY = 6,
  QPS_STATUS_BROKEN = 7,
  QPS_STATUS_ERROR = 20,
  QPS_STATUS_FAILED = 22,
  QPS_STATUS_PROTOCOL = 23,
};

inline constexpr uint8_t QS_MARKER = 166;    // marker byte of a live query record
inline constexpr int QS_MAX_TABLES = 285;    // tables of one query (aliases a..z, a0..z8)
inline constexpr int QS_MAX_STRING = 32768;  // longest string item taken from the stream

// Query flags.
enum : uint16_t {
  QSQ_DD_MISSING = 0x1,
  QSQ_REF_MARKS = 0x4,    // reference leaves mark their tables
  QSQ_PREPARED = 0x8,     // DBV_SEND_PREPARED
  QSQ_FIX_SETS = 0x10,    // sets become fixed sets
  QSQ_LAYOUT = 0x20,      // output column layout received
  QSQ_UPDATE_DBMS = 0x200,
  QSQ_PERM_COMPILED = 0x400,
};

// Query part flags.
enum : uint32_t {
  QSP_USE_MASK = 0x1c00,
  QSP_SUBQUERY = 0x2,
  QSP_GROUPED = 0x8,
  QSP_ORDERED = 0x10,
  QSP_FIXED = 0x80,
  QSP_FIX_DECIDED = 0x100,
  QSP_FETCHED = 0x200,    // a fixed subquery has fetched its one result
  QSP_SCALAR = 0x400,     // subquery of a scalar comparison
  QSP_IN = 0x800,         // subquery of IN / NOT IN
  QSP_EXISTS = 0x1000,    // subquery of EXISTS / NOT EXISTS
  QSP_ROWNR = 0x1000,     // the top part: the row-number column among the outputs
  QSP_INTERNAL = 0x2000,  // internal select
  QSP_EVALUATED = 0x4000,
  QSP_COMPNR_SUBQ = 0x801,
  QSP_SELECT = 0x8000,
  QSP_DELETE = 0x10000,
  QSP_UPDATE = 0x20000,
  QSP_MAX = 0x40000,
  QSP_MIN = 0x80000,
  // The SQL text of a subquery: its tables named by their aliases (its outer joins as LEFT JOIN
  // ... ON), and its one table joined to a row of constants, its conditions that join's ON.
  QSP_ALIASED = 0x100000,
  QSP_CONST_OUTER = 0x200000,
};
// Subquery use as the reader marks it (1024 scalar, 2048 IN, 4096 EXISTS).
inline constexpr uint32_t QSP_USE_SCALAR = 1024, QSP_USE_IN = 2048, QSP_USE_EXISTS = 4096;

// Table flags.
enum : uint32_t {
  QST_CLAIMED = 0x1,
  QST_POS_FIXED = 0x4,
  QST_PLACED = 0x8,
  QST_REF_CHECK = 0x10,
  QST_CHECK_DUPS = 0x20,
  QST_COMPNR_SET = 0x40,
  QST_PLACING = 0x80,
  QST_DBMS_KEEPS = 0x100,
  QST_COMPNR_NOT_BOUND = 0x200,
  QST_REF_FLAGS = 0xc10,
  QST_COMPNR_TABLE = 0x1000,
  QST_MULTI_COMPNR = 0x4000,
  QST_PHYS_DIFFERS = 0x8000,
  QST_COMPANY_PERMS = 0x10000,
  QST_COMPNR_OUTPUT = 0x40000,
  QST_COMPNR_SPEC = 0x80000,
};

// Operand kinds of the driver that are not in the vocabulary (qpcore/qp_tokens.inc).
enum : int32_t {
  QpsPermData = 53,
  QpsIdxCol = 72,
};

// The cost record of an indexed column (operand kind 72), made by qps_cost_of_column from a
// column (60) or a column list (66): the index chosen for the columns, the match mode and the
// number of matched columns (both 0 once an index hint chose the index), the column operands in
// order and the hinted scan direction (1 ascending, 2 descending). `plain` keeps the operand it
// was made from, which the evaluation, the other walks and the SQL text see instead.
struct QsColumnCost {
  const dbs_index *index;
  int16_t mode;
  int16_t count;
  QpOperandList *columns;
  int16_t direction;
  QpOperand plain;
};
// What an operand stands for: an indexed column's column or column list; any other as it is.
inline QpOperand *qs_plain_operand(QpOperand *o) {
  return o && o->kind == QpsIdxCol ? &static_cast<QsColumnCost *>(o->value.ptr)->plain : o;
}
inline const QpOperand *qs_plain_operand(const QpOperand *o) {
  return o && o->kind == QpsIdxCol ? &static_cast<const QsColumnCost *>(o->value.ptr)->plain : o;
}

// A column reference of a query table (the registry of column references is kept on the table).
struct QsColumnRef {
  QsColumnRef *next;
  struct QsTable *table;
  dbs_column *column;  // null for a table without dictionary or an unnamed function result
  const char *name;    // the name as the stream gave it ("" none)
  void *bind;          // set when the table view is bound
  int16_t slot;        // result slot, -1 none
  uint32_t flags;      // 0x1 names a column, 0x2 function, 0x38 type class, 0x1c0 function
  uint8_t language;    // the data language whose shadow row holds it (0: the table's own row)
};
enum : uint32_t {
  QSC_NAMED = 0x1,
  QSC_FUNCTION = 0x2,
  // The value class: the column's own type, a long, a double, a company number (2 bytes).
  QSC_VALUE_MASK = 0x38,
  QSC_AS_COLUMN = 0x8,
  QSC_LONG = 0x10,
  QSC_DOUBLE = 0x18,
  QSC_COMPNR = 0x28,
  // The function.
  QSC_FUNC_MASK = 0x1c0,
  QSC_MIN = 0x40,
  QSC_MAX = 0x80,
  QSC_SUM = 0xc0,
  QSC_AVG = 0x100,
  QSC_COUNT = 0x140,
  QSC_EXISTS = 0x180,
};

// A bind variable: its value holder, the typing and the column it was typed from.
struct QsBind {
  QpOperand *holder;
  uint32_t flags;      // low bits: 1 typed from a column, 2 explicit; marks below
  dbs_column *column;
  int16_t type;
  int16_t size;
};
enum : uint32_t {
  QSB_FROM_COLUMN = 1,
  QSB_EXPLICIT = 2,
  QSB_TYPING = 3,
  QSB_CONSTANT = 0x20,  // holds a constant of the stream (shared when equal)
  QSB_SQL_PATTERN = 0x40,  // a LIKE pattern of the SQL road: no escape character unless given
  QSB_LONG_KIND = 0x100,
  QSB_DOUBLE_KIND = 0x200,
};

// Lists of operands (66 column list, 70 combined list) are QpOperandList chains of the model, and
// sub-expressions (37) its QpSubexprRec records, with the kept result of a constant one.

// A company-number specification (47).
struct QsCompnrSpec {
  QpOperand *operand;
  QpNode *leaf;       // the leaf it belongs to
  struct QsTable *table;
  QsCompnrSpec *next;  // next specification of the same table
};

// A fixed set (78): the one-column store and its elements.
struct QsFixSet {
  RDS *rds;
  int32_t count;
  QpOperand *elements;
};

// A table of the query.
struct QsTable {
  QsTable *next;        // next table of its query part
  QsQueryPart *part;
  char name[9];
  char alias[4];
  dbs_dd *dd;
  uint32_t flags;
  uint8_t position;     // 1-based
  uint8_t depth;
  uint8_t index_number;  // 0 none chosen
  uint8_t row_state;
  uint8_t ref_operator;
  int16_t number;        // 0-based place in the query's table array
  int16_t n_search_opers;
  QpList *ref_conditions;
  QsCompnrSpec *compnr_specs;
  uint16_t *allowed;
  int32_t n_allowed;
  QsCompnrSpec *allowed_spec;  // of the leaf the allowed company numbers put before the WHERE
  QsColumnRef *columns;  // used columns
  QsResultView *view;
  uint8_t *row_buf;      // the current row (row_state 2: one is there)
  int32_t cursor;        // the framework's cursor of its search (0: none open)
  struct QsPermData *perm;  // its permission check (the table view's last leaf)
  RDS *delivered;        // keys of the rows delivered (tables read by several searches)
  // Several searches of one index, each reading in the order of the part's ORDER BY (which
  // leaves no two rows equal): 1 ascending, -1 descending, 0 not so. A part with a row limit
  // then needs no more rows of a search than the limit.
  int8_t search_order;
  struct QsSrchOper *last_search;  // the search that read the current row
};

// The permission check of a table (operand 53): the table and the company numbers its condition
// was built for (-1 none yet).
struct QsPermData {
  QsTable *table;
  int32_t physical, logical;
  QpNode *condition;  // the rows the roles allow (null: no condition)
};

// A bound column of a table view: the DD column (when it names one), its place in the view's value
// buffer, type, size, the reference's flags and the state (3 a value).
struct QsBindCol {
  dbs_column *column;
  uint8_t *place;
  int16_t type;
  int16_t size;
  uint32_t flags;
  uint32_t state;
};

struct QsOrderEntry {
  uint16_t id;
  uint8_t descending;
};

struct QsAssignment {
  QsAssignment *next;
  QpOperand *column;
  QpOperand *value;
};

struct QsQueryPart {
  uint32_t flags;
  QsTable *tables;
  int32_t n_out;
  QpOperand **out;      // column operands (60)
  QsColumnRef *having_cols;
  QpNode *where;
  QpNode *having;
  int32_t n_group;
  uint16_t *group_ids;
  int32_t n_order;
  QsOrderEntry *order;
  QpHints *hints;
  QsAssignment *assignments;
  QsQueryPart *owner;   // of a subquery
  QsQueryPart *next;    // in the query's list
  QsResultView *view;   // its DB view
};

// An input column and its value holder.
struct QsInCol {
  uint16_t index;
  uint16_t type;
  uint16_t size;
  uint16_t depth;
  QpOperand holder;
  QpDoubleValue number;
};

// A result view (DB view).
struct QsResultView {
  QsResultView *next;
  QpNode *plan;
  QpNode *having;
  RDS *rds;
  int32_t row_limit;
  int32_t row_count;
  uint8_t *row_buf;
  QpOperand *result;
  QsTable *table;     // of a table view
  QsQueryPart *part;  // of a query part's view
  int32_t n_slots;
  uint32_t *slot_words;
  int32_t slot_pos;
  int32_t n_slot_words;
  uint32_t flags;
  uint8_t state;      // 1 new, 2 opened, 3 running, 4 finished
  // A table view's bound columns: external ones first, then internal, then the company number.
  QsBindCol *binds;
  int16_t n_external, n_internal, n_compnr;
  int32_t row_size;   // of the result rows in row_buf (a part's view)
};
enum : uint32_t {
  QSV_KIND = 0x7,
  QSV_VALUE = 1,
  QSV_SET = 2,
  QSV_EXIST = 3,
  QSV_COLLECT = 4,
  QSV_JOIN = 5,
  QSV_SET_UP = 0x8,
  QSV_SORT = 0x40,
  QSV_GROUP = 0x80,
  QSV_KEEP = 0x100,
  QSV_SKIP_SETUP = 0x800,
  QSV_ASC = 0x1000,
  QSV_DESC = 0x2000,
};

// A value holder of host variables and subquery results, with room for its double and the
// capacity of its string buffer.
struct QsHolder {
  QpOperand value;
  QpDoubleValue number;
  int32_t capacity;
};

struct QsConstLists {
  QpList *strings, *longs, *doubles;
};

struct QsQuery {
  uint8_t marker;
  uint8_t state;
  uint16_t flags;
  int32_t pool;       // memory group; also the number traces name the query by
  int32_t session;
  int32_t handle;
  int32_t qid;
  int16_t compnr;
  int32_t n_tables;
  QsTable **tables;
  QsQueryPart *top;
  QsQueryPart *parts;  // top first, subqueries in the order read
  int32_t n_incols;
  QsInCol *incols;
  RDS *rds_in;
  uint8_t *in_row;     // the input row last loaded
  RDS *rds_out;
  int32_t n_outcols;
  rds_col *out_cols;
  int32_t out_row_size;
  int32_t n_map;
  uint16_t *map;       // pairs of input and output column numbers
  int32_t n_hostvars;
  QsHolder *hostvars;
  int32_t n_subqvars;
  QsHolder *subqvars;
  int32_t rows_per_reply;
  int32_t row_limit;
  int64_t deadline;
  int32_t errnum;
  char *errmsg;
  int32_t errcap;
  QsConstLists consts;
  QpList *compnr_specs;  // gathered specifications (QsCompnrSpec)
  QsTable *allowed_table;  // the table the allowed company numbers are for
  int collect_answer;    // 0 not gathered yet
  QsResultView *db_views;
  RDS *stores;         // the stores made for the query, freed with it
  QsQuery *next_live;    // in the process's list of live queries
  bool perm_added;       // the permission expressions are in the WHERE trees
  struct QsDbExpr *db_expr;  // an UPDATE or DELETE handed to the DBMS (driver/qs_update.cpp)
  struct QsWalks *walks; // where the evaluation of each condition list stands (qs_view.cpp)
  struct QsDbSrch *db_srches;  // the DB expressions of the plan (driver/qs_dexpr.cpp)
};
inline constexpr int QS_ID_QUERY = 3;  // kind of a query in the framework's id table

// ---- The request reader and the replies --------------------------------------------------------

// The unpack step of type 17: finds or creates the query, clears its error, reads and carries out
// the request stream up to DBV_SEND_END_MSG. 0, or -1 when the query cannot be had.
int qs_read_requests(int32_t session, STRM *in, int32_t *handle);
// The pack step: the reply of the current query after the handle the framework wrote.
int qs_send_reply(STRM *out);
// Handle 0 creates a query of the session; another is looked up. Makes it current; null when
// unknown or out of memory (dbs_errno 501).
QsQuery *qs_get_query(int32_t *handle, int32_t session);
QsQuery *qs_find_query(int32_t handle);
void qs_break_query(QsQuery *query);
void qs_close_query(QsQuery *query, int32_t handle);
// Closes every query the session still holds (the session close).
void qs_close_session_queries(int32_t session);
// How many queries the session holds.
int qs_session_queries(int32_t session);
int qs_fetch(QsQuery *query);
int qs_exec_query(QsQuery *query);
// The next row of a result view: 0 a row, 1 no more, -1 error.
int qs_view_next(QsQuery *query, QsResultView *view);
int qs_set_compnrs(QsQuery *query);
// Whether the process must end after the reply it just sent (state 23 was answered).
bool qs_protocol_ended();
void qs_protocol_reset();

// The current query of the request (null: none).
QsQuery *qs_current();
void qs_set_current(QsQuery *query);
// TT_SQL_TRACE of the driver resources (0 without a server record).
uint32_t qs_trace_mask();
void qs_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "Illegal condition at %s:%d\n" in the driver log and on standard error.
void qs_illegal(const char *source, int line);
// A new node of the query's memory with the next serial number.
QpNode *qs_new_node(int32_t pool, uint8_t flags, void *child);
QpOperand *qs_new_operand(int32_t pool, int32_t kind, void *value);

// ---- Error records and company switching --------------------------------------------------------
void qs_set_errno(int number);
void qs_set_errmsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Records dbs_errno (304 when 0) and the message.
void qs_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void qs_clear_error();
int qs_set_query_company(QsQuery *query, int company);
int qs_company_allowed(const QsTable *table, int company);

// ---- Condition walks ------------------------------------------------------------------------------
enum : int {
  QSW_COST = 1,
  QSW_USES_TABLE = 3,
  QSW_COLUMNS = 5,
  QSW_HAS_SUBQUERY = 8,
  QSW_DBMS = 9,
  QSW_PREPARE = 10,
  QSW_TABLES_GIVEN = 12,
  QSW_RESET = 13,
  QSW_CURRENT = 14,
  QSW_COMPNR = 15,
  QSW_PLACED = 16,
  QSW_COST_LIST = 17,
};
struct QsWalkFrame {
  QsTable *table;
  QsQuery *query;
  QpList *list;          // mode 5: columns collected; mode 10: the plan list
  QsTable **given;       // mode 12
  int32_t n_given;
  const void *subquery;  // mode 8
  int32_t op;            // mode 10
  bool all_tables;       // mode 5
  bool probe;            // modes 1, 17: cost only, no column becomes an indexed column
};
int qp_walk_tree(QpNode *tree, int mode, QsWalkFrame *frame, int mirror);
int qp_walk_leaf(QpNode *leaf, int mode, QsWalkFrame *frame, int mirror);
int do_on_operand(QpOperand *operand, int mode, QsWalkFrame *frame, int mirror);
int qp_walk_subexpr(QpSubexprRec *expr, int mirror, int mode, QsWalkFrame *frame);
int qp_tree_cost(int mirror, QsTable *table, QsQuery *query, QpNode *node);
void qp_tree_reset(QpNode *list);
void qp_mark_leaf_tables(QsQuery *query, QpNode *leaf);
QpNode *qp_tree_find_node(const void *subquery, QpNode *list);
int qp_query_dbms_evaluable(QsQueryPart *part);
int qp_tree_tables_available(QsQuery *query);
// 1 at most one specification and none inside a company-number subquery, 2 otherwise, -1 failure.
int qp_collect_compnr_specs(QsQuery *query, QpList *list);

// The DBMS layer's condition check (absent: 0); tests and layers install one.
using QsConditionCheck = int (*)(int op, const QpOperand *a, const QpOperand *b);
extern QsConditionCheck dbs_condition_check;
int dbs_dbms_check_condition(int op, const QpOperand *a, const QpOperand *b);
// The SQL road's: the installed check, else the layer's condition slot (absent: 0).
int dbs_sql_check_condition(int op, const QpOperand *a, const QpOperand *b);

// ---- Operand evaluation ------------------------------------------------------------------------
// Values, comparisons and predicates are those of qpcore/qp_eval.h; the driver adds its operand
// kinds (bind variables, columns of the current rows, fixed sets, subqueries, company-number
// specifications) and leaf operators (Search, the permission check, the company-number step and
// check), in the driver's one evaluation context, which every evaluation of the driver is handed;
// its store services (the driver log, qs_error, the current query's error, stores and memory
// group, the trace mask of the driver resources) own the stores the driver creates. In process
// the shell holds its own context: neither touches the other's.
extern const RdsServices qs_eval_services;
extern const QpEvalContext qs_eval_context;
// Raw bytes of a driver type as a value (1 byte, 2 and 3, 7, 12 big-endian integers, 4 and 5
// floating with the column's digits, 6, 8, 9 texts): 0, or -1 after "Undefined type %d in
// define_operand\n".
int define_operand(const uint8_t *raw, int type, int length, QpValue *out, const dbs_column *column);
// The next row of a subquery's result view: 0 a row, 1 none, -1 error.
int qp_subquery_next(QsQuery *query, QsQueryPart *sub);
// Switches a table to the definition of a logical company: 0, or -1 with "No dd for '%s%03d'
// found." and state 20.
int qs_set_table_company(QsQuery *query, QsTable *table, int logical);
// Reals of the stream from the client's number format (the server record's) into the server's
// (2), in place: one float (4 bytes) or double (8), or the float and double columns of a row.
void qs_client_real(unsigned char *bytes, int size);
void qs_client_reals(const RDS *rds, unsigned char *row);

// ---- The optimiser ----------------------------------------------------------------------------
int qs_optimise_query(QsQuery *query);
int complete_tree(QsQuery *query, QsQueryPart *part);
// What every plan of a part starts with: its DB view, a subquery's fixedness and its tables in the
// order of their positions, a top-level OR list wrapped into an AND member. 0 or -1.
int qs_begin_plan(QsQuery *query, QsQueryPart *part);
// A plan list being built: nodes appended in order, each made an AND member of the list.
struct QsPlan {
  QpNode *head = nullptr;
  QpNode **tail = &head;
  void append(QpNode *n) {
    n->flags = uint8_t((n->flags & ~7) | QPN_AND);
    n->next = nullptr;
    *tail = n;
    tail = &n->next;
  }
  void append_all(QpNode *list) {
    while (list) {
      QpNode *next = list->next;
      append(list);
      list = next;
    }
  }
};

// ---- DB expressions (driver resource db_expr_mode 1) -------------------------------------------------
// The tables of a part are handed to the DBMS in groups of at most QS_DEXPR_MAX_TABLES, each one
// select (a DB expression) with the conditions the DBMS can evaluate over the group's tables (a
// column of a table read before the group a bind of its current value) and, for the first group,
// the ORDER BY; the conditions the DBMS cannot evaluate run after each of its rows. A DB expression whose tables and those of its subqueries are more than QS_DEXPR_ALL_TABLES
// fails the plan (215) before anything is built. A part the DB expressions do not serve (a
// reference check, company-number specifications or sets, multi-language or compressed array
// columns, an internal select) is planned by complete_tree. 0 or -1.
struct QsDexprOpen;
// An ORDER BY item the DBMS sorts by: the group's table (its place) and the column's name.
struct QsDexprOrder {
  int16_t table;
  char column[10];
  uint8_t descending;
};
// A DB expression (the value of a DbSrch operand), in the query's memory.
struct QsDbSrch {
  QsDbSrch *next;  // in the query's list
  QsQueryPart *part;
  QsTable **tables;
  int32_t n_tables;
  QpNode *where;   // the conditions the DBMS evaluates (an AND chain), null none
  QsDexprOrder *order;
  int32_t n_order;
  QsColumnRef **outer;  // columns of tables read before the select: binds of their current values
  int32_t n_outer;
  QsDexprOpen *open;  // the open cursor and what its select is made of
  const char *text;   // the text of the select last opened
  uint8_t state;      // 1 to be opened, 2 opened, 3 executing
};
inline constexpr int QS_DEXPR_MAX_TABLES = 32;
inline constexpr int QS_DEXPR_ALL_TABLES = 257;
int qs_dexpr_complete_tree(QsQuery *query, QsQueryPart *part);
// The next row of a Search leaf's DB expression into its tables' rows: 0 a row, 1 no more (the next
// call executes it again), -1 error (313 past the time limit, else the cursor call's number).
int qs_dexpr_next_row(QsQuery *query, QpOperand *expression);
// Breaks off the current execution: the next call executes the select again.
void qs_dexpr_end(QpOperand *expression);
// Closes the cursors of the query's DB expressions (they are opened again when next read).
void qs_dexpr_close(QsQuery *query);

// ---- Dumps (driver log, level 1024) ----------------------------------------------------------------
void qp_dump_printf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void qs_dump_tree(QpNode *tree, QpNode *stop, int mode, int level);
void qp_dump_leaf(int level, QpNode *leaf);
void qp_dump_operand(int level, QpOperand *operand);
void qp_dump_subexpr(int level, QpSubexprRec *expr);
void qp_dump_query(QsQuery *query);
void qp_dump_query_part(int level, QsQueryPart *part);
void qp_dump_table_view(int level, QsResultView *view);
void qp_dump_plan(QsQuery *query);

// ---- Calls into the key searches, table views and permissions (least bodies, see
// docs/ARCHITECTURE.md) --------------------------------------------------------------------------------
QsColumnRef *qs_column_ref(QsQuery *query, QsTable *table, const char *name, int kind);
QsColumnRef *qs_table_ref_column(QsQuery *query, QsTable *table);
QsFixSet *qs_make_fix_set(QsQuery *query, RDS *rds);
int qps_cost_of_column(QsQuery *query, QpOperand *column);
QpNode *qs_build_table_view(QsQuery *query, QsQueryPart *part, QsTable *table, QpNode *conditions, QpNode *rest);
// The table view of a table whose rows a DB expression reads: `source` (the expression's Search
// leaf, or null for the further tables of its group) then the permission check. The node, or null.
QpNode *qs_build_fetched_view(QsQuery *query, QsQueryPart *part, QsTable *table, QpNode *source, QpNode *rest);
int qs_setup_result(QsQuery *query, QsQueryPart *part);
void qs_reset_db_view(QsResultView *view);
void qs_close_query_cursors(QsQuery *query);
int qs_mark_company_permissions(QsQuery *query);
int qs_add_permission_expressions(QsQuery *query);
int qs_update_permission(QsQuery *query);
int driver_handle_update_query(QsQuery *query);
// The UPDATE or DELETE handed to the DBMS as one statement (driver/qs_update.cpp): each 0 or -1
// with the error on the query.
bool update_query_handled_by_dbms(QsQuery *query);
int break_update_query(QsQuery *query);
int close_update_query(QsQuery *query);
int qs_view_open(QsQuery *query, QsResultView *view);
int qs_view_prepare(QsQuery *query, QsResultView *view);
int qs_view_join_next(QsQuery *query, QsResultView *view);
// The next row of a Search leaf's search operator: 0 a row, 1 none, -1 error.
int qs_srch_next_row(QsQuery *query, QpOperand *search);
// A table's permission check on its current row: 0 it passes, 1 it is rejected, -1 error.
int qs_eval_permission_check(QsQuery *query, QpOperand *check);
QsResultView *qs_new_db_view(QsQuery *query, QsResultView **list);
// The search operators of a table view from the table's sorted conditions at *list: 0 or -1.
int qs_make_search_opers(QsQuery *query, QsQueryPart *part, QsResultView *view, QpNode **list);
int qs_make_search_oper(QsQuery *query, QsQueryPart *part, QsResultView *view, QpNode **leaf);
// With index hints for the part: the first node of the list at *list (while the costs stay below 6)
// that a hinted index reads goes to the front; a search it heads reads the hinted index.
void qs_apply_index_hint(QpNode **list, QsQueryPart *part, QsTable *table);
// A full-table-scan Search leaf for a table view: the leaf, or null.
QpNode *qs_make_fts_search(QsQuery *query, QsQueryPart *part, QsResultView *view);
// Duplicate rows of a table read by several search operators (flag 0x20): 1 the current row's key
// was delivered before, 0 not, -1 failure; remembering it: 0 or -1.
int qs_row_delivered_before(QsQuery *query, QsTable *table);
int qs_remember_row(QsQuery *query, QsTable *table);
// The value of a having column (62) in the group row being finished: 0 or -1.
int qs_having_value(QpValue *result, const QsColumnRef *ref);
// Rebuilds a table's run-time permission condition for its current company numbers: 0 or -1.
int qs_refresh_permission_expression(QsQuery *query, QsTable *table);
// The same when the companies differ from those the condition was built for: 0 or -1.
int qs_table_permission_current(QsQuery *query, QsTable *table);
// The evaluation state of a query goes with it.
void qs_free_walks(QsQuery *query);
// The output row of the top part into the reply store's row: 0 or -1.
int qs_output_row(QsQuery *query, QsResultView *view, RDS *out, uint8_t *row);

// The evaluation of result views belongs to the key searches; their steps are hooks so that the
// owner installs them (the defaults open and prepare nothing and produce no row).
struct QsViewHooks {
  int (*open)(QsQuery *query, QsResultView *view);       // 0, -1
  int (*prepare)(QsQuery *query, QsResultView *view);    // 0, 1 no row, -1
  int (*join_next)(QsQuery *query, QsResultView *view);  // 0 a row, 1 no more, -1
  void (*break_eval)(QsQuery *query);
};
extern QsViewHooks qs_view_hooks;

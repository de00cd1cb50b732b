// The driver's query cursors for UPDATE and DELETE over a condition tree of the older query road:
// the statement text with its search condition (range plans over column tuples, BETWEEN, INRANGE,
// IN, the not-equal of tuples), the bind descriptors the text makes, and the cursor setup the
// database layers call when they open an SQL cursor of kind 3 or 4 (qdb_cursor.cpp, qdb_text.cpp,
// qdb_cond.cpp).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/dbs_stmt.h"
#include "qpcore/qp_model.h"

struct QpNode;
struct QpExpr;
struct QpOperand;
struct QpSubexprRec;
struct QsTable;
struct QsColumnRef;
struct QsQueryPart;
struct dbs_column;
struct dbs_dd;
struct dbs_session;
struct dbs_statement;
struct QsAssignment;

inline constexpr int QDB_MAX_INPUT_BINDS = 513;
inline constexpr int QDB_MAX_SUBQ_TABLES = 64;

// The kind follows the bind's type; a value of another kind is converted.
qdb_value::Kind qdb_bind_kind(const qdb_bind &bind);
qdb_value qdb_bind_value(const qdb_bind &bind);

// The statement record of an UPDATE or DELETE handed to the DBMS.
struct qdb_statement final : dbs_query {
  int32_t kind = 0;  // 3 update, 4 delete
  dbs_dd *dd = nullptr;
  dbs_session *session = nullptr;
  std::vector<qdb_bind> input;          // an update's SET values, in assignment order
  std::vector<const dbs_column *> set;  // the columns they go to
  QpNode *where = nullptr;
  uint32_t flags = 1;
  std::vector<qdb_bind> binds;  // of the text: the SET values, then the condition's
  std::string trace;            // what the text's writing traced

  dbs_dd *query_dd() const override { return dd; }
  dbs_session *query_session() const override { return session; }
  const std::vector<qdb_bind> &query_binds() const override { return binds; }
  int open_text(dbs_statement *st, int kind) override;
  qdb_value bind_value(const qdb_bind &bind) const override;
  qdb_value::Kind bind_kind(const qdb_bind &bind) const override;
};

// Range plans.
enum : int {
  QDB_PLAN_NONE = 0,
  QDB_PLAN_NESTED = 1,
  QDB_PLAN_ITERATIVE = 2,
  QDB_PLAN_FILTER = 3,
  QDB_PLAN_KEYSTART = 5
};
struct qdb_plans {
  int plan = QDB_PLAN_FILTER, second = QDB_PLAN_FILTER, between = QDB_PLAN_FILTER;
};
// Reads the plan settings from the layer's plan text and BETWEEN_EXPR (once; qdb_reset_plans for
// tests) and answers them.
const qdb_plans &qdb_init_plans();
void qdb_reset_plans();
// The plan of a plan word (0 none matches), among the words allowed.
int qdb_plan_word(const char *word, bool second);

// The hint text a layer's hint slot makes of a hint record: the text after "SELECT " (flag 0x1),
// the tables' texts (flag 0x2; position -1 serves every table), the join word (flag 0x4) and the
// trailing text (flag 0x8). Only the layer's own words: a hint string of the query never reaches
// the SQL.
enum : uint32_t { QDB_HT_SELECT = 0x1, QDB_HT_TABLES = 0x2, QDB_HT_JOIN = 0x4, QDB_HT_TRAILING = 0x8 };
struct qdb_hint_text {
  uint32_t flags = 0;
  std::string select, join, trailing;
  std::vector<std::pair<int, std::string>> tables;
};
// The text of a statement being written.
struct qdb_context {
  int kind = 0;
  std::string out;
  std::vector<qdb_bind> *binds = nullptr;
  const dbs_dd *dd = nullptr;
  bool alias = false;
  const char *marker = nullptr;  // the layer's bind marker ("?"), else the number format
  const char *number_format = nullptr;
  qdb_plans plans;
  int subq_depth = 0;
  // The tables of the subqueries being written, innermost last: a column of a table outside them
  // belongs to the statement's own table (its alias "a" when the layer names the table so).
  std::vector<const QsTable *> subq_tables;
  // Those of the subqueries that name their tables by their aliases.
  std::vector<const QsTable *> subq_aliased;
  std::string trace;  // the trace lines of the text, also in the driver log (sql)
  // A select's FROM printed the outer-join conditions in its joins: the WHERE leaves them out.
  bool outer_joins_apart = false;
  // The tuple comparison of a select run in steps, and the step whose text is written (from 1):
  // the first n - step + 1 pairs, all but the last equal.
  const QpExpr *iteration = nullptr;
  int step = 0;
  // A select's: the query's hint record, which its nodes without their own inherit, and the hint
  // text the layer made for the node being written.
  const QpHints *outer_hints = nullptr;
  qdb_hint_text hint_text;
  // A select's: the holder of the current value of a column of a table read before it (null: the
  // column is the select's own); such a column prints as a bind of that holder.
  std::function<const QpOperand *(const QsColumnRef *)> outer;
};
void qdb_trace(qdb_context *cx, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same into another record's trace (a select cursor's).
void qdb_trace_into(std::string *trace, const char *format, ...) __attribute__((format(printf, 2, 3)));
const char *qdb_plan_name(int plan);

// The condition list: 0 printed, 1 nothing printed, -1 error.
int qdb_condition_text(qdb_context *cx, QpNode *list);
int qdb_expression_text(qdb_context *cx, QpExpr *e);
int qdb_operand_text(qdb_context *cx, QpOperand *o, const dbs_column *partner, uint32_t extra = 0);
// The printer of the inner parts of what a layer's operand callback prints (qdb_operand_text
// without marks).
int qdb_inner_text(qdb_context *cx, QpOperand *o, const dbs_column *partner);

// An element or substring selection (operator 158) in the parts the layers print: the base (a
// column, a constant or an expression), the array element chosen when the base is an array, and
// the first character (from 1; 0 or less: the whole value) and the length of a substring of a text.
struct qdb_selection {
  QpOperand *base = nullptr;
  const dbs_column *column = nullptr;  // the base's column, null when it is none
  QpOperand *element = nullptr;
  QpOperand *start = nullptr, *length = nullptr;
  bool text = false;
};
// 0, or -1 with the internal exception for a form no statement can hold: indexes that do not fit
// the base (an element of a column that is no array, an array without its element, two indexes
// of a number), an array stored compressed, a text stored in parts.
int qdb_selection_parts(const QpSubexprRec *e, qdb_selection *out);
// Prints the base: a value as itself, an element of an array kept in element columns as
// "CASE <element> WHEN 1 THEN <column of element 1> ... END" (an element outside the array
// gives null).
int qdb_selection_base(qdb_context *cx, const qdb_selection &s);
// The words of a substring that differ between engines: around each index value (a cast, or
// nothing) and the function that keeps a length at 0 or more.
struct qdb_substring_words {
  const char *index_open, *index_close, *at_least;
};
// A substring selection of a text as the shell takes it: its blanks at the end dropped (the
// columns are stored blank-padded), the whole value for a first character of 0 or less, null for
// a null index: "CASE WHEN <start> > 0 THEN rtrim(substr(<base>, <start>[, <at_least>(<length>,
// 0)]), ' ') WHEN <start> <= 0 THEN rtrim(<base>, ' ') END"; 0 or -1.
int qdb_print_substring(qdb_context *cx, const qdb_selection &s, const qdb_substring_words &words,
                        int (*inner)(qdb_context *cx, QpOperand *part, const dbs_column *partner));

// Fills a bind descriptor from a bind operand: 0 or -1 (internal exception).
int qdb_tree_bind_operand(qdb_bind *descriptor, const QpOperand *bind);
// Adds a descriptor (the 514th raises the internal exception naming "MaxInputBinds").
int qdb_add_bind(qdb_context *cx, const qdb_bind &bind);

// The texts of kinds 4 and 3 into the statement (its text and its binds, SET values first).
int qdb_build_delete_text(qdb_statement *record, dbs_statement *st);
int qdb_build_update_text(qdb_statement *record, dbs_statement *st);
// The cursor openers of kinds 3 and 4 (qdb_statement::open_text, which the open wrapper calls
// before the layer's slot): the text, then the setup (the layer's alignment slot must be there).
// 0 or -1.
int qdb_open_update_cursor(dbs_statement *st);
int qdb_open_delete_cursor(dbs_statement *st);
// Fills the SET binds of an update from its assignments; -1 with 501 or an internal exception.
int qdb_make_input_binds(QsAssignment *list, qdb_statement *record);

// ---- Select statements ----------------------------------------------------------------------

// One item of a select list: a value (a column, a constant, a bind, a sub-expression), or an
// aggregate (QSC_MIN ... QSC_COUNT of driver/qs_query.h) over a column.
struct qdb_select_item {
  QpOperand *operand = nullptr;
  uint32_t function = 0;
  // The type and length its value is fetched in when it is no column (null: by the aggregate, or
  // a long for a number written in).
  const dbs_column *form = nullptr;
};
// A node of the select tree: a UNION of its two sides (left set), or one select.
struct qdb_select_node {
  qdb_select_node *left = nullptr, *right = nullptr;
  bool union_all = false;
  std::vector<QsTable *> tables;
  std::vector<uint64_t> languages;  // per table: its MLF languages joined (bit i: language i)
  std::vector<qdb_select_item> items;
  QpNode *where = nullptr, *having = nullptr;
  std::vector<int> group_by;  // select-item positions from 1
  bool distinct = false;
  QpHints hints{};
};
struct qdb_order_item {
  int position;  // of the select item, from 1
  bool descending;
};
// The select description's flags.
enum : uint32_t {
  QDB_SEL_COMPLEX = 0x1,
  QDB_SEL_LOCK = 0x2,
  QDB_SEL_ITERATIVE = 0x4,
  QDB_SEL_CHILD = 0x8,
  QDB_SEL_ORDERED = 0x40,  // the tables keep their written order (by position)
  QDB_SEL_SHARED = 0x80,
};
// What a select cursor is opened from.
struct qdb_select_desc {
  uint32_t flags = QDB_SEL_COMPLEX;
  qdb_select_node *tree = nullptr;
  std::vector<qdb_order_item> order;
  QpHints hints{};
  int32_t with_rows = 0;  // the query's WITH n ROWS (0 none)
  // Iteration (qdb_init_complex_select): the index and direction (1 ascending, 2 descending),
  // the tuple comparison run in steps, their number (its tuple's length) and the step a child's
  // text prints (0: the parent's, step 1).
  int32_t iteration_index = 0;
  int32_t direction = 0;
  const QpExpr *iteration = nullptr;
  int32_t steps = 0;
  int32_t step = 0;
  // The holders of the columns of tables read before the select (qdb_context::outer).
  std::function<const QpOperand *(const QsColumnRef *)> outer;
};
// The text of a select with what it made: its binds, the tables it binds (their numbers), the
// array size its hint set (0 none), the join description and the trace.
struct qdb_select_text {
  std::string text;
  std::vector<qdb_bind> binds;
  std::vector<int> bound_tables;
  int32_t array_size = 0;
  std::string joins;
  std::string trace;
  std::string cursor_name;  // the layer's, else "--"
};
// Records an index hint (its number, direction 0 none, 1 ascending, 2 descending) on a hint
// record (from its pool): 0, or -1 with 501.
int qs_set_index_hint(QpHints *hints, int index, int direction);
// The hint text for the table at `position` ("" without table hints).
std::string qdb_hint_text_of(const qdb_hint_text &record, int position);
// The FROM of a subquery that names its tables by their aliases (QSP_ALIASED): its outer joins
// as LEFT JOIN trees with their ON conditions, which its WHERE then leaves out; a constant outer
// join (QSP_CONST_OUTER) as its table joined to one row of constants ON the whole WHERE.
int qdb_subquery_from_text(qdb_context *cx, const QsQueryPart *part);

// The iteration of a single-table select (with the Iterative default plan): its index from the
// ORDER BY columns (an index whose leading parts they are, all ascending or all descending), else
// from an index hint naming one index; then the one tuple comparison of the WHERE (through AND
// nodes only) over the leading parts of that index with >= or > ascending, <= or < descending.
// Sets the description's iteration fields (steps 0: none). 0, or -1.
int qdb_init_complex_select(qdb_select_desc *desc, std::string *trace = nullptr);

// The text of a complex select: 0, or -1 (the failing clause traced; a tree the driver cannot
// print raises the internal exception).
int qdb_build_select_text(const qdb_select_desc &desc, qdb_select_text *out, dbs_statement *statement = nullptr);
// The table numbers a select binds: of every select node of its UNION tree and of the subqueries
// in their conditions.
std::vector<int> qdb_bound_tables(const qdb_select_node *tree);

// The index of a table that the conditions of a single-table select use best, by the weights of
// the server's resources (hint_idx_weight_equal, _range, _factor): per index its parts in order,
// a part compared with a single value adding the single-value weight, one in a range comparison
// the range weight, the first part in neither ending the walk, both weights multiplied by the
// factor after each part. The index of the largest sum (the earlier one on a tie), or 0 when no
// index weighs more than 0; the walk traced into *trace when given.
int qdb_select_index(const dbs_dd *dd, const std::vector<const dbs_column *> &single,
                     const std::vector<const dbs_column *> &range, std::string *trace = nullptr);

// ---- Select cursors ---------------------------------------------------------------------------

// Cursor flags.
enum : uint32_t {
  QDB_CUR_BINDS = 0x8,      // has input binds
  QDB_CUR_FETCH = 0x40,     // has fetch columns
  QDB_CUR_ARRAY = 0x400,    // fetches in arrays
  QDB_CUR_ITERATIVE = 0x2000,
  QDB_CUR_CHILDREN = 0x4000,
};
inline constexpr int32_t QDB_MAX_ARRAY_SIZE = 1000;

// A select cursor (kind 1) over a select description: its text and binds, its fetch columns with
// their arrays, the statement the layer runs it as; an iterative one its children, one per
// further step, which fetch into the parent's arrays.
struct qdb_select_cursor final : dbs_query {
  dbs_dd *dd = nullptr;  // of the first table
  dbs_session *session = nullptr;
  qdb_select_desc desc;
  qdb_select_text text;
  uint32_t flags = 0;
  qdb_fetch fetched;
  int32_t row = -1;  // the row of the arrays last given
  bool drained = false;  // its last fetch gave the last rows
  dbs_statement statement{};
  int32_t step = 1;  // the current step of an iteration (the parent is step 1)
  std::vector<qdb_select_cursor *> children;  // step n: children[n - 2]
  qdb_select_cursor *parent = nullptr;
  std::string trace;

  dbs_dd *query_dd() const override { return dd; }
  dbs_session *query_session() const override { return session; }
  const std::vector<qdb_bind> &query_binds() const override { return text.binds; }
  int open_text(dbs_statement *st, int kind) override;
  qdb_value bind_value(const qdb_bind &bind) const override;
  qdb_value::Kind bind_kind(const qdb_bind &bind) const override;
  qdb_fetch *fetch() override { return parent ? &parent->fetched : &fetched; }
};

// Opens a select cursor: the text, the setup (array fetching by the layer's capability, its
// default and the hint; the array size by the hint, at most 1000 and at most WITH n ROWS), the
// fetch columns, the layer's open; an iterative description of two steps or more makes the
// children (opened when their step comes). 0, or -1 with dbs_errno (the cursor freed).
int qdb_open_select_cursor(const qdb_select_desc &desc, dbs_session *session, qdb_select_cursor **out);
// Executes (binds read now): 0 or -1. An iterative cursor starts again at step 1.
int qdb_exec_select_cursor(qdb_select_cursor *cursor);
// The next row: 0 (cursor->row of its fetch columns; an iterative cursor goes on through its
// steps), or -1 with dbs_errno (110 at the end).
int qdb_fetch_select_cursor(qdb_select_cursor *cursor);
// Closes it and its children, frees it: 0, or -1 on the first failure.
int qdb_close_select_cursor(qdb_select_cursor *cursor);
// The value of a fetch column in the current row (null when the value is NULL).
inline const uint8_t *qdb_select_value(const qdb_select_cursor *c, size_t column) {
  const qdb_select_cursor *o = c->parent ? c->parent : c;
  const qdb_fetch &f = o->fetched;
  if (column >= f.columns.size() || o->row < 0 || o->row >= f.rows) return nullptr;
  const qdb_fetch_column &col = f.columns[column];
  if (col.nulls[size_t(o->row)]) return nullptr;
  return col.data.data() + size_t(o->row) * size_t(col.element);
}

// Iteration: mode 1 after an execution (runs the children when the current step is past 1), mode
// 2 at the end of the current step's rows (the next step). 1 no iteration, 0 a row, -1 failure or
// end (110); another mode raises the internal exception.
int qdb_iteration_step(qdb_select_cursor *parent, int mode);
// Runs the steps from the current one on until one gives a row: 0, or -1 (110 after the last).
int qdb_do_child_iteration(qdb_select_cursor *parent);
int qdb_close_iteration_cursors(qdb_select_cursor *parent);
int qdb_break_iteration_cursors(qdb_select_cursor *parent);
// Clears the executed state of every child and sets the step back to 1.
void qdb_reset_iteration(qdb_select_cursor *parent);

// The driver's query cursors for UPDATE and DELETE over a condition tree of the older query road:
// the statement text with its search condition (range plans over column tuples, BETWEEN, INRANGE,
// IN, the not-equal of tuples), the bind descriptors the text makes, and the cursor setup the
// database layers call when they open an SQL cursor of kind 3 or 4 (qdb_cursor.cpp, qdb_text.cpp,
// qdb_cond.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/dbs_stmt.h"

struct QpNode;
struct QpExpr;
struct QpOperand;
struct QpSubexprRec;
struct QsTable;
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
  std::string trace;  // the trace lines of the text, also in the driver log (sql)
};
void qdb_trace(qdb_context *cx, const char *format, ...) __attribute__((format(printf, 2, 3)));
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

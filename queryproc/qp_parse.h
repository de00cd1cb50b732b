// The parser's side of the query processor: scanner, parse-time state and the builders that the
// grammar's actions call.
#pragma once
#include <cstdint>

#include "qpcore/qp_model.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"

struct QpToken {
  int32_t id;
  const char *text;
  int32_t spare;
};

enum : int32_t {
  QT_END = 0, QT_HOSTVAR = 314, QT_NAME = 315, QT_STRING = 316, QT_DECIMAL = 317, QT_INTEGER = 318,
  QT_STARWORD = 319,
};

inline constexpr int QP_TOKEN_BUFFER = 1024;

// Scanning (over a private copy of the text).
void qp_scan_start(const char *text);
void qp_scan_end();
int qp_scan_token();
QpToken *qp_scan_current();
int qp_scan_line();
void qp_syntax_error();
QpToken *qp_make_token(int id, const char *text);
// Runs the grammar over a text: 0, or non-zero after a syntax error.
int qp_parse_text(const char *text);
int qp_run_grammar();  // generated

// Parse-time state.
struct QpParseState {
  QpQuery *query;     // current query
  bool negation;
  QpExpr *in_expr;    // current IN expression
  int mode;           // parse mode of SqlParse
  // the reference builder
  int ref_direction;  // 1 REFERS TO, 2 REFERRED BY
  QpOperand *ref_operand;
  const char *ref_target;
  const char *ref_from;
  const char *ref_path[16];
  int ref_path_count;
  int ref_unref;
  // the host-variable list of parse mode 2: (kind, name) in order of appearance
  struct NotedVar {
    int kind;
    const char *name;
  } noted[256];
  int noted_count;
  bool noted_overflow;
};
extern QpParseState qp_ps;
int32_t qp_pool();  // the current statement's pool

// Builders.
QpQuery *qp_new_query();
QpNode *qp_new_tree_node();
QpNode *qp_new_node_in(int32_t pool);  // a node from another memory group, with the next serial
QpNode *qp_new_leaf();
QpNode *qp_wrap_node(QpNode *node, bool in_place);
QpNode *qp_leaf_of(QpExpr *expr);
QpNode *qp_merge_conditions(QpNode *left, QpNode *right, int kind);
QpNode *qp_single_flag(QpNode *node);
QpSelPart *qp_new_sel_part(uint32_t flags, const char *name);
void qp_append_sel_part(QpSelPart *item, const char *host_var);
QpSelPart *qp_find_sel_part(QpQuery *query, const char *name, uint32_t flags);
QpTable *qp_find_table(QpQuery *query, const char *table, const char *alias, int mode);
QpColRef *qp_find_column(QpQuery *query, const char *name, bool outer, bool add);
QpColRef *qp_get_col_ref(QpTable *table, dd_column *column);
// A dictionary column by its full name "table.column" (loading the table): any column the
// dictionary holds, whatever the length of its column part; null when there is none.
dd_column *qp_dd_column(const char *full_name);
QpOperand *qp_resolve_name(const char *name);
QpOperand *qp_new_operand(int kind);
QpOperand *qp_long_operand(int32_t value);
QpOperand *qp_double_operand(double value);
QpOperand *qp_string_operand(const char *text);
QpOperandList *qp_operand_cons(QpOperand *operand, QpOperandList *rest);
QpOperand *qp_combined_operand(QpColRef *ref, QpOperand *operand);
QpHostVar *qp_find_host_var(const char *name);
void qp_note_host_var(int kind, const char *name);
QpOperand *qp_host_var_operand(const char *name);
QpOperand *qp_pseudo_var_operand(bool time);
void complete_select1(QpQuery *query);
void qp_add_count_sel(QpQuery *query);
void qp_add_set_item(const char *name, QpOperand *value);

// Clause rules.
int qp_check_operand(QpOperand *operand);
int qp_check_operator(int op);
int qp_check_operand_types(QpOperand *left, QpOperand *right);
int qp_type_class(const QpOperand *operand);
// A subscript or substring (`part`) of an operand: its type class, or 0 after reporting a subscript
// of a column that is no array or a substring of a value that is no text.
int qp_check_subscript(const QpSubexprRec *part, const QpOperand *operand);
QpOperand *make_sub_expr(int op, QpOperand *left, QpOperand *right);
void qp_add_set_element(QpToken *token);
int qp_check_subquery_op(QpExpr *expr);
int qp_check_compnr_spec(QpExpr *expr);
int qp_finish_comparison(QpExpr *expr, bool check_types);
QpOperand *qp_combine_tuple(QpOperand *operand);
QpNode *qp_reference_predicate();
QpGroupItem *qp_group_item(const char *name);
void qp_check_group();
QpOrderItem *qp_order_item(QpQuery *query, const char *name, int descending);
QpOperand *qp_having_operand(const char *name, int aggregate);
QpHavingCol *qp_find_having_col(QpColRef *column, int aggregate);
int qp_complement(int op);
void qp_gen_retry_cond(QpQuery *query, int repeat);
// Fills every retry value from the current row (`row_of` gives a table's current row image):
// texts and integers as the item's type says, floats and doubles keeping their fraction.
using QpRowOf = const unsigned char *(*)(const QpTable *table);
void qp_fill_retry_values(QpRetry *record, QpRowOf row_of);
// The run-time table states: cleared on every table of the query; 1 when a table has
// QPT_STATE_SET, or QPT_STATE_NEW (then *out becomes 1 when it was 0), else 0.
void qp_clear_table_states(QpQuery *query);
int qp_table_state_set(const QpTable *table, int *out);
// The value of a decimal integer text: false when it does not fit 32 bits.
bool qp_int_value(const char *text, int32_t *out);
// Dates and times of literals: day numbers (1 is 1 January of year 1), local seconds since 1970.
int32_t qp_today();
bool qp_day_number(int year, int month, int day, int32_t *out);

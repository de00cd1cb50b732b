// The where-tree walker of the planning: one recursive walk over condition trees in four levels
// (list, leaf, subexpression, operand) that every planning question goes through, chosen by its
// mode. What each mode's context holds and answers is listed with the modes.
#pragma once
#include <cstdint>
#include <vector>

#include "qpcore/qp_model.h"

struct QpJoinPlan;
struct QpDbvOut;
struct QpEvalView;
struct TdNode;

enum QpWalkMode : int {
  QPW_RANK = 1,           // table, query: the search rank 0-8
  QPW_DEPEND = 2,         // table, query, plan: 0, dependencies recorded
  QPW_REFERS = 3,         // table: 1 when the tree refers to the table
  QPW_VIEW_NEEDS = 4,     // columns, host variables, subqueries a db_view needs: 0 or -1
  QPW_NEEDED = 5,         // columns of tables being collected: 0 or -1
  QPW_EVALUABLE = 6,      // touched: 1 when every table is taken or being collected
  QPW_WRITE = 7,          // out: 0, the tree written in the DBV stream
  QPW_CONTAINS = 8,       // subquery: 1 when the tree contains it
  QPW_SAME_DRIVER = 9,    // session: 1 when every table and column is served by it
  QPW_SUBQ_VIEWS = 10,    // op, eval: 0 or -1, every subquery gets views of its own
  QPW_11 = 11,            // no caller: answers 0
  QPW_12 = 12,            // no caller: answers as 6
  QPW_RESET = 13,         // 0: used marks and subquery evaluation state cleared
  QPW_14 = 14,            // no caller: walks, answers 0
  QPW_COMPNR_CHECK = 15,  // table: 1 no specification, 2 one of the table, 3 error
  QPW_16 = 16,            // no caller: answers as 6
  QPW_RANK_VARIANT = 17,  // as 1
};

// A column a db_view needs, with its marks (1: a company-number column, from mode 4).
struct QpWalkColumn {
  QpColRef *column;
  uint8_t mark;
};

struct QpWalkContext {
  QpTable *table = nullptr;   // 1, 2, 3, 15, 17
  QpQuery *query = nullptr;   // 1, 2, 17: the query the walk is for
  QpJoinPlan *plan = nullptr;  // 2
  std::vector<QpWalkColumn> *columns = nullptr;  // 4, 5
  std::vector<QpHostVar *> *host_vars = nullptr;  // 4
  std::vector<QpQuery *> *subqueries = nullptr;   // 4
  int *touched = nullptr;      // 6: set when the tree touches a table being collected
  QpDbvOut *out = nullptr;     // 7
  QpQuery *subquery = nullptr;  // 8
  const TdNode *session = nullptr;  // 9
  int op = 0;                  // 10: the operator of the enclosing comparison
  QpEvalView *eval = nullptr;  // 10: the evaluation list being built, null none
};

int qp_walk_list(QpNode *list, int mode, QpWalkContext *ctx, int extra);
int qp_walk_leaf(QpExpr *expr, int mode, QpWalkContext *ctx, int extra);
int qp_walk_subexpr(QpSubexprRec *rec, int mode, QpWalkContext *ctx, int extra);
int do_on_operand(QpOperand *operand, int mode, QpWalkContext *ctx, int extra);

// Entry operations.
int qp_operand_refers_table(QpOperand *operand, QpTable *table);
// Every unused, evaluable conjunct of the query's WHERE is marked used and appended (with
// for_view only those that touch a table being collected): their count.
int qp_collect_ready_conds(const struct SqlId *id, QpQuery *query, std::vector<QpNode *> *out, bool for_view);
int qp_collect_view_needs(QpNode *const *conjuncts, std::vector<QpWalkColumn> *columns,
                          std::vector<QpHostVar *> *host_vars, std::vector<QpQuery *> *subqueries);
int qp_collect_needed_columns(const struct SqlId *id, QpQuery *query, std::vector<QpWalkColumn> *columns);
QpNode *qp_find_subquery_node(QpQuery *subquery, QpNode *list);
int qp_same_driver(QpNode *node, const TdNode *session);
int qp_subquery_views_of(QpNode *node, int op, QpEvalView *eval);
int qp_check_compnr_specs(QpQuery *query);
// The conjuncts of a tree head: the head and its siblings of an AND list, else the head alone.
std::vector<QpNode *> qp_conjuncts(QpNode *head);
// The key match of a column (computed once from its elementary parts) and its search rank.
int qp_column_search_rank(QpColRef *column);

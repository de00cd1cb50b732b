// Join order planning of the older query processor: the join plan of a statement (its tables
// numbered, the dependency matrix between them) made at parse time, and the ordering that gives
// every table its join level at the first execution.
#pragma once
#include <cstdint>
#include <vector>

#include "qpcore/qp_model.h"
#include "queryproc/qp_iface.h"

inline constexpr int QP_MAX_PLAN_TABLES = 512;

// Dependency values: 2 a join comparison and 3 the ORDERED hint are soft (the order may break
// them); 4 a reference predicate, 5 a correlated subquery and 6 a company number from another
// table are hard (a cycle of them cannot be planned).
enum : uint8_t { QPD_JOIN = 2, QPD_ORDERED = 3, QPD_REFERS = 4, QPD_SUBQUERY = 5, QPD_COMPNR = 6 };
inline constexpr uint8_t QP_SUMMARY_ALL_PLACED = 98, QP_SUMMARY_PLACED = 99;

struct QpPlanEntry {
  QpTable *table;
  uint8_t summary;  // strongest dependency on unplaced tables; 99 once placed
};
struct QpJoinPlan {
  int16_t count;
  uint8_t *matrix;   // count x count: row i, column j the dependency of table i on table j
  uint8_t *initial;  // the matrix as parsing left it, for every new ordering
  QpPlanEntry *entries;
};

// A dependency noted while parsing, before the plan exists.
struct QpPendingDep {
  QpTable *a, *b;
  uint8_t value;
};
struct QpPendingDeps {
  int32_t count, capacity;  // grows by 10
  QpPendingDep *items;
};

// Numbers the tables of the query chain into `level`; one table gets level 1 and no plan (null),
// as does a chain without tables. More than QP_MAX_PLAN_TABLES tables: null after a report.
QpJoinPlan *qp_plan_create(SqlId *id);
// Table a depends on table b: kept pending without a plan (in the current statement), else the
// cell takes the larger value.
void qp_depend(QpJoinPlan *plan, QpTable *a, QpTable *b, int value);
void qp_table_dependencies(QpJoinPlan *plan, QpQuery *query, QpTable *table);
// 0, or -1 (vdb_errno 215 or 301). Nothing happens without a plan.
int qp_plan_order(SqlId *id, QpJoinPlan *plan);
int qp_order_tables(SqlId *id, QpJoinPlan *plan);
int qp_min_dependency(QpJoinPlan *plan);
QpTable *qp_cheapest_table(SqlId *id, QpJoinPlan *plan, int value);
void qp_place_table(QpJoinPlan *plan, QpTable *table, int level);
void qp_report_cycle(SqlId *id, QpJoinPlan *plan, int value);
int qp_order_by_on_table(const QpTable *table);
void qp_dump_matrix(const QpJoinPlan *plan);
// The tables of the statement in plan order (the single table without a plan).
std::vector<QpTable *> qp_planned_tables(const SqlId *id);
// The table's row in the plan, -1 when it is not in it.
int qp_plan_index(const QpJoinPlan *plan, const QpTable *table);
// The WHERE tree the planning reads for a query: the retry condition's in place of the WHERE when
// the statement restarts at its retry point and this is its own query.
QpNode *qp_planning_where(const SqlId *id, const QpQuery *query);
// The search rank of a table over its query's WHERE (walker mode 1), kept in `cost`.
int qp_search_rank(SqlId *id, QpTable *table);

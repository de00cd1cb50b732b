// Join order planning: the join plan made at parse time (tables numbered over the query chain,
// the dependencies noted while parsing replayed into the matrix), the dependencies read from the
// WHERE trees, the ordering by strongest open dependency and search rank, the report of a cycle
// of hard dependencies and the matrix dump.
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "base/sql_trace_bits.h"
#include "dbc/dd.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_plan.h"
#include "queryproc/qp_walk.h"

namespace {

// Orders the tables of a statement for the join by repeatedly placing those that wait on nothing.
// Parsing and the WHERE trees feed dependencies through qp_depend into one square byte matrix, in
// which a row waits on its columns. A round of qp_order_tables takes the weakest summary among the
// unplaced rows, places the matching table of lowest rank and clears its column, which may free
// others. When nothing is free, a soft dependency is overridden, while a hard one ends the
// ordering with a reported cycle. The plan comes from qp_plan_create, and its saved initial matrix
// lets qp_plan_order run on it again.
constexpr const char *kSource = "qc_table.c";

bool traced() { return (qp_trace_mask() & SQL_TRACE_PLAN) != 0; }

uint8_t &cell(QpJoinPlan *plan, int row, int column) { return plan->matrix[row * plan->count + column]; }

const char *kind_name(int value) {
  switch (value) {
    case QPD_JOIN:
    case QPD_ORDERED: return "Fixed order";
    case QPD_REFERS: return "Refers to";
    case QPD_SUBQUERY: return "Subquery";
    case QPD_COMPNR: return "Compnr";
    default: return "??";
  }
}

void keep_pending(SqlId *id, QpTable *a, QpTable *b, int value) {
  if (!id) {
    qp_illegal_condition(kSource, __LINE__);
    return;
  }
  QpPendingDeps *p = id->pending;
  if (!p && !(p = id->pending = qp_new<QpPendingDeps>(id->pool))) return;
  // Full means count equal to capacity, which also covers the empty list: 0 and 0 allocate the
  // first 10 slots, and the eleventh entry moves to an array of 20. The old array is released
  // after its entries were copied.
  if (p->count == p->capacity) {
    auto *grown = static_cast<QpPendingDep *>(qp_alloc(id->pool, int32_t(sizeof(QpPendingDep)) * (p->capacity + 10)));
    if (!grown) return;
    for (int i = 0; i < p->count; ++i) grown[i] = p->items[i];
    if (p->items) al_free(p->items);
    p->items = grown;
    p->capacity += 10;
  }
  p->items[p->count++] = {a, b, uint8_t(value)};
}

// Depth-first search from `row` over edges of at least `threshold` between unplaced tables: true
// with the path ending at the table that closes a cycle.
bool find_cycle(QpJoinPlan *plan, int threshold, int row, std::vector<int> &path, std::vector<uint8_t> &mark) {
  // The summary constants serve here as visit marks: 0 is unseen, QP_SUMMARY_ALL_PLACED is on the
  // current path, QP_SUMMARY_PLACED is finished. Meeting a row that is on the path closes a cycle,
  // while a finished row was searched to its end without one and is not entered again.
  mark[size_t(row)] = QP_SUMMARY_ALL_PLACED;  // on the path
  path.push_back(row);
  for (int j = 0; j < plan->count; ++j) {
    if (cell(plan, row, j) < threshold || plan->entries[j].summary == QP_SUMMARY_PLACED) continue;
    if (mark[size_t(j)] == QP_SUMMARY_ALL_PLACED) {
      path.push_back(j);
      return true;
    }
    if (mark[size_t(j)] == 0 && find_cycle(plan, threshold, j, path, mark)) return true;
  }
  mark[size_t(row)] = QP_SUMMARY_PLACED;  // finished
  path.pop_back();
  return false;
}

}  // namespace

QpNode *qp_planning_where(const SqlId *id, const QpQuery *query) {
  // The retry condition already carries the original WHERE behind its generated part (see
  // qp_gen_retry_cond), so planning with it loses no predicate. If that condition could not be
  // built, cond is null and the plain WHERE is used.
  if (id && (id->flags & 4) && query == id->query && query->retry && query->retry->cond) return query->retry->cond;
  return query->where;
}

std::vector<QpTable *> qp_planned_tables(const SqlId *id) {
  std::vector<QpTable *> out;
  if (id->plan) {
    for (int i = 0; i < id->plan->count; ++i) out.push_back(id->plan->entries[i].table);
  } else {
    for (QpQuery *q = id->query; q; q = q->next)
      for (QpTable *t = q->tables; t; t = t->next) out.push_back(t);
  }
  return out;
}

int qp_plan_index(const QpJoinPlan *plan, const QpTable *table) {
  for (int i = 0; plan && i < plan->count; ++i)
    if (plan->entries[i].table == table) return i;
  return -1;
}

QpJoinPlan *qp_plan_create(SqlId *id) {
  int n = 0;
  QpTable *only = nullptr;
  for (QpQuery *q = id->query; q; q = q->next)
    for (QpTable *t = q->tables; t; t = t->next) {
      t->level = int16_t(n++);
      only = t;
    }
  if (n <= 1) {
    if (only) only->level = 1;
    return nullptr;
  }
  if (n > QP_MAX_PLAN_TABLES) {
    qp_error("Too many tables in query (%d, at most %d)", n, QP_MAX_PLAN_TABLES);
    return nullptr;
  }
  auto *plan = qp_new<QpJoinPlan>(id->pool);
  if (!plan) return nullptr;
  plan->count = int16_t(n);
  plan->matrix = static_cast<uint8_t *>(qp_alloc(id->pool, n * n));
  plan->initial = static_cast<uint8_t *>(qp_alloc(id->pool, n * n));
  plan->entries = static_cast<QpPlanEntry *>(qp_alloc(id->pool, int32_t(sizeof(QpPlanEntry)) * n));
  if (!plan->matrix || !plan->initial || !plan->entries) return nullptr;
  int i = 0;
  for (QpQuery *q = id->query; q; q = q->next)
    for (QpTable *t = q->tables; t; t = t->next) plan->entries[i++].table = t;
  // Dependencies noted before the plan existed name tables by pointer and can be entered now that
  // entries gives those tables a row. This must come before the copy to initial below, from which
  // later orderings start.
  for (int k = 0; id->pending && k < id->pending->count; ++k) {
    const QpPendingDep &d = id->pending->items[k];
    qp_depend(plan, d.a, d.b, d.value);
  }
  for (int k = 0; k < n * n; ++k) plan->initial[k] = plan->matrix[k];
  return plan;
}

void qp_depend(QpJoinPlan *plan, QpTable *a, QpTable *b, int value) {
  if (!a || !b || a == b) return;
  if (traced()) qp_trace_printf(0, "Table '%s' depends on '%s' val %d\n", a->name, b->name, value);
  if (!plan) {
    keep_pending(qp_current(), a, b, value);
    return;
  }
  int i = qp_plan_index(plan, a), j = qp_plan_index(plan, b);
  if (i < 0 || j < 0) {
    qp_illegal_condition(kSource, __LINE__);
    return;
  }
  // The strongest reason wins, whatever the order of calls: a cell holding 2 for a join comparison
  // rises to 5 for a correlated subquery, and a later 3 for the ORDERED hint leaves it at 5.
  if (cell(plan, i, j) < value) cell(plan, i, j) = uint8_t(value);
}

void qp_table_dependencies(QpJoinPlan *plan, QpQuery *query, QpTable *table) {
  if (traced()) qp_trace_printf(0, "Dependencies for table '%s'.\n", table->name);
  // Under the ORDERED hint a table waits for its successor in the list: with A, B, C linked in
  // that order, A depends on B and B on C, so these dependencies alone place C first, then B, then
  // A.
  if (query->hints && (query->hints->mask & QPH_ORDERED))
    for (QpTable *t = query->tables; t && t->next; t = t->next) qp_depend(plan, t, t->next, QPD_ORDERED);
  QpWalkContext ctx;
  ctx.table = table;
  ctx.query = query;
  ctx.plan = plan;
  qp_walk_list(qp_planning_where(qp_current(), query), QPW_DEPEND, &ctx, 0);
}

int qp_search_rank(SqlId *id, QpTable *table) {
  QpWalkContext ctx;
  ctx.table = table;
  ctx.query = table->query;
  int rank = qp_walk_list(qp_planning_where(id, table->query), QPW_RANK, &ctx, 0);
  table->cost = rank;
  return rank;
}

int qp_plan_order(SqlId *id, QpJoinPlan *plan) {
  if (!plan) return 0;
  const int n = plan->count;
  // WHERE dependencies and cleared columns of an earlier ordering must not leak into this one, so
  // the matrix, the summaries and the placed flags are reset before the WHERE trees are read
  // again.
  for (int k = 0; k < n * n; ++k) plan->matrix[k] = plan->initial[k];
  for (int i = 0; i < n; ++i) {
    plan->entries[i].summary = 0;
    plan->entries[i].table->flags &= ~QPT_PLACED;
  }
  if (traced()) qp_trace_printf(0, "Initial Matrix\n"), qp_dump_matrix(plan);
  for (int i = 0; i < n; ++i) qp_table_dependencies(plan, plan->entries[i].table->query, plan->entries[i].table);
  if (traced()) qp_trace_printf(0, "After Calculating Dependencies\n"), qp_dump_matrix(plan);
  int result = qp_order_tables(id, plan);
  if (traced()) qp_trace_printf(0, "After Ordering Tables\n"), qp_dump_matrix(plan);
  return result;
}

// Refreshes the summary of the unplaced tables with the largest value in their row and returns the
// smallest of these. Rows {0,2,0}, {0,0,5} and {0,0,0} give 2, 5 and 0, so the result is 0 and the
// third table is free. With nothing left to place, the start value 98 comes back.
int qp_min_dependency(QpJoinPlan *plan) {
  int least = QP_SUMMARY_ALL_PLACED;
  for (int i = 0; i < plan->count; ++i) {
    QpPlanEntry &e = plan->entries[i];
    if (e.summary == QP_SUMMARY_PLACED) continue;
    int strongest = 0;
    for (int j = 0; j < plan->count; ++j)
      if (cell(plan, i, j) > strongest) strongest = cell(plan, i, j);
    e.summary = uint8_t(strongest);
    if (strongest < least) least = strongest;
  }
  return least;
}

int qp_order_tables(SqlId *id, QpJoinPlan *plan) {
  for (int level = 1;;) {
    const int k = qp_min_dependency(plan);
    // Tables that wait on nothing share one level. The summaries are not refreshed inside the
    // inner loop, so a table freed by a placement there waits for the next round and gets a higher
    // level.
    if (k == 0) {
      while (QpTable *t = qp_cheapest_table(id, plan, 0)) qp_place_table(plan, t, level);
      ++level;
    } else if (k == QPD_JOIN || k == QPD_ORDERED) {
      // Nothing is free, but the weakest summary is soft, so one table is placed in spite of its
      // dependency. It takes a level of its own, and the summaries are then computed afresh
      // because its cleared column may have freed others.
      QpTable *t = qp_cheapest_table(id, plan, k);
      if (!t) {
        vdb_errno = VDB_E_ILLEGAL_STATE;
        Log_mesg(kSource, __LINE__, "Illegal", 0, "No cheapest table");
        return -1;
      }
      qp_place_table(plan, t, level++);
    } else if (k >= QPD_REFERS && k <= QPD_COMPNR) {
      qp_report_cycle(id, plan, k);
      vdb_errno = VDB_E_QUERY;
      return -1;
    } else {
      return 0;
    }
  }
}

QpTable *qp_cheapest_table(SqlId *id, QpJoinPlan *plan, int value) {
  QpTable *best = nullptr;
  int best_rank = 9999;
  for (int i = 0; i < plan->count; ++i) {
    if (plan->entries[i].summary != value) continue;
    QpTable *t = plan->entries[i].table;
    int rank = qp_search_rank(id, t);
    if (rank < best_rank) {
      best = t;
      best_rank = rank;
    } else if (rank == best_rank && qp_order_by_on_table(t)) {
      if (traced()) qp_trace_printf(0, "Order by defined on table %s; handle this table first\n", t->name);
      best = t;
    }
  }
  return best;
}

void qp_place_table(QpJoinPlan *plan, QpTable *table, int level) {
  int i = qp_plan_index(plan, table);
  if (i < 0) {
    qp_illegal_condition(kSource, __LINE__);
    return;
  }
  plan->entries[i].summary = QP_SUMMARY_PLACED;
  table->flags |= QPT_PLACED;
  table->level = int16_t(level);
  // Clearing the column tells the remaining rows that they no longer wait for this table. Its own
  // row stays as it was, because qp_min_dependency skips entries marked placed.
  for (int r = 0; r < plan->count; ++r) cell(plan, r, i) = 0;
  if (traced()) qp_trace_printf(0, "New Matrix after handling Table: %s\n", table->name), qp_dump_matrix(plan);
}

int qp_order_by_on_table(const QpTable *table) {
  const QpQuery *q = table->query;
  if (!q->order_by) return 0;
  for (const QpOrderItem *o = q->order_by; o; o = o->next) {
    const QpSelPart *s = o->item;
    auto *c = s && (s->flags & QPS_KIND) == QPS_COLUMN && !(s->flags & QPS_AGG) ? static_cast<const QpColRef *>(s->target)
                                                                                : nullptr;
    if (!c || c->table != table) return 0;
  }
  return 1;
}

void qp_report_cycle(SqlId *id, QpJoinPlan *plan, int value) {
  // The text grows with the tables and their names (aliases may be long).
  std::string text = "Unsupported cross dependency detected in query:";
  qp_error("%s", text.c_str());
  if (id && id->text) text += std::string("\n") + id->text;
  for (int i = 0; i < plan->count; ++i) {
    if (plan->entries[i].summary != value) continue;
    std::vector<int> path;
    std::vector<uint8_t> mark(size_t(plan->count), 0);
    // The value is the smallest summary, so an unplaced row has at least one edge of that strength
    // to another unplaced row, and following such edges must end in a cycle.
    if (!find_cycle(plan, value, i, path, mark)) continue;
    // The path may lead into the cycle before going round it: for 0, 1, 2, 1 the loop skips 0, and
    // the lines reported are 1 to 2 and 2 to 1.
    size_t from = 0;
    while (from < path.size() && path[from] != path.back()) ++from;
    for (size_t k = from; k + 1 < path.size(); ++k) {
      std::string line = std::string("Table ") + plan->entries[path[k]].table->name + " depends on table " +
                         plan->entries[path[k + 1]].table->name + " (" + kind_name(cell(plan, path[k], path[k + 1])) + ")";
      qp_error("%s", line.c_str());
      text += "\n" + line;
    }
    break;
  }
  Log_mesg(kSource, __LINE__, "SQL cross dependency", 0, "%s", text.c_str());
}

void qp_dump_matrix(const QpJoinPlan *plan) {
  const int n = plan->count;
  std::string header = "Table      Nr Id Cst Dep |", rule = "---------- -- -- --- --- +";
  char buf[64];
  for (int j = 0; j < n; ++j) {
    std::snprintf(buf, sizeof buf, " %2d |", j + 1);
    header += buf;
    rule += "----+";
  }
  qp_trace_printf(0, "%s\n%s\n", header.c_str(), rule.c_str());
  for (int i = 0; i < n; ++i) {
    const QpPlanEntry &e = plan->entries[i];
    std::string line;
    if (e.table->name) std::snprintf(buf, sizeof buf, "%-10s", e.table->name);
    else std::snprintf(buf, sizeof buf, "(%s)", e.table->dd->name);
    line += buf;
    std::snprintf(buf, sizeof buf, " %2d %2d %3d %3d |", i + 1, e.table->level, e.table->cost, e.summary);
    line += buf;
    for (int j = 0; j < n; ++j) {
      std::snprintf(buf, sizeof buf, " %2d |", plan->matrix[i * n + j]);
      line += buf;
    }
    qp_trace_printf(0, "%s\n", line.c_str());
  }
  qp_trace_printf(0, "%s\n", rule.c_str());
}

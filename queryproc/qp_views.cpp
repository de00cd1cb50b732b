// Building the db_views of a query: the rounds that collect consecutive tables of one driver
// session, the conjuncts they take, subqueries on other drivers with views of their own, the
// result columns and in-column groups, the stores, the evaluation list, and the decisions
// whether the driver sorts and groups; the evaluation view's own columns and the result column
// every select item is read from.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/al_mem.h"
#include "base/sql_trace_bits.h"
#include "dbc/dd.h"
#include "qpcore/qp_eval.h"
#include "qpcore/qp_rds.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_plan.h"
#include "queryproc/qp_views.h"
#include "queryproc/qp_walk.h"
#include "rds/rds.h"

// Turns a parsed query into a plan: db_views that each give one driver session some tables and
// conjuncts, strung together with shell-side conditions on an evaluation list. qp_build_views
// works in rounds, and its helpers share the QPT_COLLECTING and QPT_TAKEN table flags and the
// query's evaluation view. A normal round picks a table, collects others of its session, takes
// conjuncts, then lays out in-columns, result columns and stores, in that order. qp_subquery_view
// re-enters qp_build_views for a subquery evaluated on its own. qp_assign_out_cols must come last,
// as it points select items at the finished columns.
void qp_dump_eval_list(QpQuery *query);  // qp_dump_views.cpp

namespace {

constexpr const char *kSource = "qc_table.c";

bool traced2() { return (qp_trace_mask() & SQL_TRACE_BUILD) != 0; }

// Reads q->result, which qp_build_views sets before its first round. query_or_enclosing_has_views
// and qp_assign_out_cols test for null because they can also meet queries without an evaluation
// view.
QpEvalView *eval_of(QpQuery *q) { return static_cast<QpEvalView *>(q->result); }

// One slot more than the items is allocated but only the items are copied, so the closing null
// depends on qp_alloc handing out zeroed memory. An empty vector gives an array with just the
// terminator, not a null pointer; callers that want null for "none" test first.
template <class T> T **null_terminated(int32_t pool, const std::vector<T *> &items) {
  auto **array = static_cast<T **>(qp_alloc(pool, int32_t(sizeof(T *) * (items.size() + 1))));
  if (array) std::copy(items.begin(), items.end(), array);
  return array;
}


// A table marked QPT_COLLECTING belongs to the round in progress, so it counts as gone although no
// db_view owns it yet.
bool untaken(const QpTable *t) { return !(t->flags & (QPT_TAKEN | QPT_COLLECTING)); }

// The query of `q`'s chain that a table belongs to: q itself, or the child of q on the way down.
QpQuery *child_towards(QpQuery *q, QpQuery *of) {
  // Climbs from `of` until the parent is q. With q over a over b, child_towards(q, b) gives a; q
  // itself or a query outside q's subtree gives null.
  for (QpQuery *c = of; c; c = c->parent)
    if (c->parent == q) return c;
  return nullptr;
}
// Tables of nested subqueries count too, which lets a round pull them into the enclosing db_view
// when one driver can serve both.
bool belongs(const QpTable *t, QpQuery *q) { return t->query == q || child_towards(q, t->query) != nullptr; }

QpOperand *operand_of(int32_t pool, int kind, void *ptr) {
  auto *o = qp_new<QpOperand>(pool);
  if (o) {
    o->kind = kind;
    o->value.ptr = ptr;
  }
  return o;
}

// Reads the current statement without a check; qp_build_views returns -1 first when there is none.
int32_t eval_pool() { return qp_current()->eval_pool; }

// An evaluation leaf of an operator with its left operand.
QpNode *eval_leaf(int op, QpOperand *left) {
  auto *e = qp_new<QpExpr>(eval_pool());
  QpNode *n = e ? qp_new_node_in(eval_pool()) : nullptr;
  if (!n) return nullptr;
  e->op = op;
  e->left = left;
  n->flags = QPN_AND | QPN_LEAF;
  n->child = e;
  return n;
}

// list_tail stays on the last node, so the list order is simply the order of the calls. A null
// node leaves the list as it is.
void append_eval(QpEvalView *ev, QpNode *n) {
  if (!n) return;
  if (ev->list_tail) ev->list_tail->next = n;
  else ev->root = n;
  ev->list_tail = n;
}

// A conjunct as its own evaluation node.
void append_conjunct(QpEvalView *ev, QpNode *c) {
  // A fresh node is chained because append_eval overwrites next pointers, while c still sits in
  // the condition it came from.
  QpNode *n = qp_new_node_in(eval_pool());
  if (!n) return;
  n->flags = uint8_t(QPN_AND | (c->flags & QPN_LEAF));
  n->child = c->child;
  if (c->flags & QPN_OR) {  // an OR list standing for itself
    n->flags = QPN_AND;
    n->child = c;
  }
  append_eval(ev, n);
}

// Skips a column and function pair that is already there, so a column that is both needed by a
// condition and selected is fetched once. Combined columns get no entry. Functions 0, MIN and MAX
// keep the dictionary type and size, or a 4-byte long without a column.
void add_out(std::vector<QpOutCol> &cols, QpColRef *column, int func) {
  if (column && column->column && column->column->type == DD_COMBINED) return;
  for (const QpOutCol &c : cols)
    if (c.column == column && c.func == func) return;
  QpOutCol c{};
  c.column = column;
  c.func = uint8_t(func);
  switch (func) {
    case 3: case 5: case 7: case 9: case 10: c.type = 3, c.length = 4; break;
    case 4: case 6: c.type = 5, c.length = 8; break;
    default:
      c.type = column && column->column ? column->column->type : 3;
      c.length = int16_t(column && column->column ? column->column->size : 4);
      break;
  }
  cols.push_back(c);
}

// A null column, as a row count or row number has, is described as a 4-byte long.
RdsDdColumn rds_column_of(const QpColRef *column) {
  const dd_column *c = column ? column->column : nullptr;
  if (!c) return RdsDdColumn{3, 4, 1, 0, nullptr};
  return RdsDdColumn{c->type, c->size, c->depth, c->flags, c};
}

bool exists_query(const QpQuery *q) { return q->select_list && (q->select_list->flags & QPS_AGG) == QPA_ROWS; }

// Looks outward as well as at q, so that even the first db_view of a subquery can take values from
// the enclosing rows.
bool query_or_enclosing_has_views(QpQuery *q) {
  for (QpQuery *p = q; p; p = p->parent)
    if (eval_of(p) && eval_of(p)->db_views) return true;
  return false;
}

// The in-column groups of a db_view with earlier views: the columns its conjuncts take from the
// views that took their tables, and one item (the reference-counter column) of every other view
// of the query that supplies nothing yet.
std::vector<QpInGroup *> build_in_groups(QpDbView *v, QpEvalView *ev, const std::vector<QpWalkColumn> &columns) {
  std::vector<QpInGroup *> groups;
  std::vector<std::vector<QpInItem>> items;
  // Finds or creates the supplier's group and returns its index, or size_t(-1) when allocation
  // fails. groups and items grow together, so one index serves both.
  auto group_of = [&](QpDbView *supplier) -> size_t {
    for (size_t i = 0; i < groups.size(); ++i)
      if (groups[i]->supplier == supplier) return i;
    auto *g = qp_new<QpInGroup>(eval_pool());
    if (!g) return size_t(-1);
    g->supplier = supplier;
    supplier->flags |= QPDV_SUPPLIER;
    groups.push_back(g);
    items.emplace_back();
    return groups.size() - 1;
  };
  for (const QpWalkColumn &wc : columns) {
    QpDbView *supplier = wc.column->table->view;
    if (!supplier) {
      qp_illegal_condition(kSource, __LINE__);
      continue;
    }
    size_t g = group_of(supplier);
    if (g == size_t(-1)) continue;
    QpInItem item{};
    item.column = wc.column;
    // Only a plain result column of the supplier matches, hence func 0: an aggregate over the same
    // column is a different value.
    for (int i = 0; i < supplier->out_count; ++i)
      if (supplier->out_cols[i].column == wc.column && supplier->out_cols[i].func == 0) item.source = &supplier->out_cols[i];
    if (!item.source) qp_illegal_condition(kSource, __LINE__);
    items[g].push_back(item);
  }
  // QPDV_SUPPLIER outlives the view that set it, so this loop adds only views that have not
  // supplied anything so far. With three unrelated views built in turn, the second takes a group
  // from the first, and the third from the second only. v is already on the list and has to be
  // passed over.
  for (QpDbView *o = ev->db_views; o; o = o->next) {
    if (o == v || (o->flags & QPDV_SUPPLIER) || !o->tables || !o->tables[0]) continue;
    size_t g = group_of(o);
    if (g == size_t(-1)) continue;
    QpInItem item{};
    item.column = qp_refcnt_column(o->tables[0]);
    for (int i = 0; item.column && i < o->out_count; ++i)
      if (o->out_cols[i].column == item.column && o->out_cols[i].func == 0) item.source = &o->out_cols[i];
    items[g].push_back(item);
  }
  // in_col_nr runs on across the groups: groups of two items and one item get 0, 1 and 2.
  // Numbering waits until both loops above are done, because a later column can still join an
  // earlier group.
  uint16_t number = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    QpInGroup *g = groups[i];
    g->count = int16_t(items[i].size());
    g->items = static_cast<QpInItem *>(qp_alloc(eval_pool(), int32_t(sizeof(QpInItem) * (items[i].size() + 1))));
    if (!g->items) return {};
    for (size_t k = 0; k < items[i].size(); ++k) {
      g->items[k] = items[i][k];
      g->items[k].in_col_nr = number++;
    }
    g->next = i + 1 < groups.size() ? groups[i + 1] : nullptr;
  }
  return groups;
}

// The stores of a db_view, its row buffer and the places of its columns in them.
int build_stores(QpDbView *v, const std::vector<QpWalkColumn> &marks) {
  // The trailing 0 of each entry is the slot for its position, read back after
  // rds_create_for_dbview has laid out the stores.
  std::vector<QpRdsDbviewCol> rows(size_t(v->out_count));
  for (int i = 0; i < v->out_count; ++i) rows[size_t(i)] = {rds_column_of(v->out_cols[i].column), v->out_cols[i].func, 0};
  std::vector<QpRdsDbviewGroup> groups;
  std::vector<std::vector<QpRdsDbviewCol>> items;
  for (QpInGroup *g = v->in_groups; g; g = g->next) {
    items.emplace_back();
    for (int k = 0; k < g->count; ++k) {
      const QpInItem &it = g->items[k];
      // When the supplier's result column is known, its column and function describe the item, so
      // rds_in matches what the supplier delivers.
      if (it.source) items.back().push_back({rds_column_of(it.source->column), it.source->func, 0});
      else items.back().push_back({rds_column_of(it.column), 0, 0});
    }
  }
  // The group entries point straight into the item lists, so they are made only after the lists
  // have stopped growing.
  for (auto &list : items) groups.push_back({list.data(), int32_t(list.size()), 0});
  QpRdsDbview part{rows.data(), int32_t(rows.size()), groups.data(), int32_t(groups.size()), eval_pool(), nullptr, nullptr};
  if (rds_create_for_dbview(&part, &qp_shell_services) != 0) return -1;
  v->rds_out = part.rows;
  v->rds_in = part.vars;
  v->row_buf = static_cast<unsigned char *>(qp_alloc(eval_pool(), v->rds_out->row_size > 0 ? v->rds_out->row_size : 1));
  if (!v->row_buf) return -1;
  // Goes through the position the store gave the column, not its index here: if out_cols[0] was
  // placed at 2, its value pointer is row_buf plus the offset of store column 2.
  for (int i = 0; i < v->out_count; ++i) {
    v->out_cols[i].store_col = uint16_t(rows[size_t(i)].position);
    v->out_cols[i].value = v->row_buf + v->rds_out->cols[rows[size_t(i)].position].offset;
  }
  size_t gi = 0;
  std::vector<rds_col *> compnr_cols;
  for (QpInGroup *g = v->in_groups; g; g = g->next, ++gi) {
    g->rds_in_nr = uint16_t(groups[gi].position);
    for (int k = 0; k < g->count; ++k) {
      g->items[k].rds_in_col = uint16_t(items[gi][size_t(k)].position);
      // Marked columns are noted only for a view with QPDV_ALLOWED_COMPNRS. The pointers lead into
      // rds_in, so this has to follow its creation.
      for (const QpWalkColumn &m : marks)
        if (m.column == g->items[k].column && (m.mark & 1) && (v->flags & QPDV_ALLOWED_COMPNRS))
          compnr_cols.push_back(&v->rds_in->cols[g->items[k].rds_in_col]);
    }
  }
  if (!compnr_cols.empty()) v->compnr_incols = null_terminated(eval_pool(), compnr_cols);
  return 0;
}

// The untaken table that gives the next round its session: the lowest level, then plan order.
QpTable *next_session_table(SqlId *id, QpQuery *q) {
  // Only a strictly lower level replaces the choice, so among equals the first in the plan stays:
  // levels 2, 1, 1 give the second table. Null means nothing of q or its subqueries is left, which
  // ends the rounds of qp_build_views.
  QpTable *best = nullptr;
  for (QpTable *t : qp_planned_tables(id))
    if (untaken(t) && belongs(t, q) && (!best || t->level < best->level)) best = t;
  return best;
}

bool untaken_beyond(SqlId *id, QpQuery *q, int level) {
  for (QpTable *t : qp_planned_tables(id))
    if (untaken(t) && belongs(t, q) && t->level > level) return true;
  return false;
}

// Collects the tables of one round for `session`; sets *handed_back to the node of a subquery on
// another driver when it blocks the round before anything was collected.
std::vector<QpTable *> collect_tables(SqlId *id, QpQuery *q, QpTable *first, QpNode **handed_back) {
  // Climbs level by level as long as nothing on a level is left behind. With A on level 1, B and C
  // on level 2 and D on level 3, where only C has another session, the round takes A and B and
  // stops; D waits, since its level comes after C's. A level without untaken tables does not stop
  // the climb.
  std::vector<QpTable *> collected;
  const TdNode *session = first->db_session;
  const bool marker = qp_is_compnr_dependent(session);
  for (int level = first->level;; ++level) {
    // `all` turns false when a table of this level stays behind; `stop` marks a subquery that has
    // to be served by another driver. Either one lets the level finish before collection ends.
    bool all = true, stop = false;
    for (QpTable *t : qp_planned_tables(id)) {
      if (t->level != level || !untaken(t) || !belongs(t, q)) continue;
      if (marker) {  // a company-dependent driver takes its one table alone
        if (t != first) {
          all = false;
        } else if (t->query != q) {  // nothing tells it is the driver of the enclosing tables
          *handed_back = qp_find_subquery_node(child_towards(q, t->query), qp_planning_where(id, q));
          return collected;
        } else {
          collected.push_back(t);
          t->flags |= QPT_COLLECTING;
        }
        continue;
      }
      if (!qp_same_db_session(t->db_session, session)) {
        all = false;
        continue;
      }
      if (t->query != q) {
        QpQuery *child = child_towards(q, t->query);
        if (!qp_subquery_same_driver(child, session)) {
          // With nothing collected yet, the subquery has to come first: its node goes back to
          // qp_build_views, which builds its views and starts a new round.
          if (collected.empty()) {
            *handed_back = qp_find_subquery_node(child, qp_planning_where(id, q));
            return collected;
          }
          all = false;  // left for later; collection ends with this level
          stop = true;
          continue;
        }
      }
      collected.push_back(t);
      // Marked at once, so that untaken() no longer offers it and result_columns can tell the
      // tables of this round.
      t->flags |= QPT_COLLECTING;
    }
    // Without the untaken_beyond test the level counter would run on with nothing left to find.
    if (marker || stop || !all || !untaken_beyond(id, q, level)) break;
  }
  return collected;
}

void release(const std::vector<QpTable *> &tables) {
  for (QpTable *t : tables) t->flags &= ~QPT_COLLECTING;
}

int result_columns(SqlId *id, QpQuery *q, QpDbView *v, const std::vector<QpTable *> &collected,
                   std::vector<QpOutCol> &cols) {
  QpEvalView *ev = eval_of(q);
  std::vector<QpWalkColumn> needed;
  if (qp_collect_needed_columns(id, q, &needed) < 0) return -1;
  for (const QpWalkColumn &c : needed) add_out(cols, c.column, 0);
  if (!(v->flags & QPDV_EXISTS))
    for (QpTable *t : collected) {
      if (t->query != q || !(t->flags & QPT_COMPNR_SEL) || !t->compnr) continue;
      if (dd_column *c = find_dd_column(t->dd, "_compnr")) add_out(cols, qp_get_col_ref(t, c), 0);
    }
  // The grouping decision has to come before the select items, because it settles whether they are
  // requested as aggregates or as plain columns that the shell aggregates.
  qp_elim_group_by(q, v);
  const bool groups = (v->flags & QPDV_GROUPS) != 0;
  for (QpSelPart *s = q->select_list; s; s = s->next) {
    if (!(s->flags & QPS_OUTPUT) || (s->flags & QPS_KIND) != QPS_COLUMN || (s->flags & (QPS_DLOCK | QPS_COMPNR)))
      continue;
    auto *column = static_cast<QpColRef *>(s->target);
    int agg = int(s->flags & QPS_AGG);
    if (column) {
      // A column of a table outside this round is left to the round that collects that table.
      if (column->table->flags & QPT_COLLECTING) add_out(cols, column, groups ? qp_col_aggregate_code(agg, column) : 0);
    } else if (!ev->count_taken && (groups || (v->flags & QPDV_EXISTS))) {
      ev->count_taken = true;  // a row count over all rows counts once
      add_out(cols, nullptr, qp_col_aggregate_code(agg, nullptr));
    }
  }
  return 0;
}

}  // namespace

// ---- Sessions and helpers -------------------------------------------------------------------------
int qp_table_index(const QpDbView *view, const QpTable *table) {
  // A null view or one without tables gives -1, just like a table that is not in the view.
  for (int i = 0; view && view->tables && view->tables[i]; ++i)
    if (view->tables[i] == table) return i;
  return -1;
}

int qp_out_col_index(const QpDbView *view, const QpColRef *column, int func) {
  // Column and function must both match. A null column finds a row count or a row number,
  // depending on func; the first match wins.
  for (int i = 0; view && i < view->out_count; ++i)
    if (view->out_cols[i].column == column && view->out_cols[i].func == func) return i;
  return -1;
}

int qp_col_aggregate_code(int aggregate, const QpColRef *column) {
  return qp_aggregate_code(aggregate, column && column->column ? column->column->type : 0);
}

QpColRef *qp_refcnt_column(QpTable *table) {
  // Falls back step by step: refcnt_u, refcnt_d, the first part from dd_key1_parts, the first
  // column. The result is null when the dictionary entry offers none of them.
  const dd_table *dd = table->dd;
  dd_column *c = dd->refcnt_u ? dd->refcnt_u : dd->refcnt_d;
  if (!c) {
    std::vector<dd_column *> key = dd_key1_parts(dd);
    c = key.empty() ? (dd->ncolumns ? &dd->columns[0] : nullptr) : key[0];
  }
  return c ? qp_get_col_ref(table, c) : nullptr;
}

// For an aggregate, a record without a column matches as well, since a row count is kept with a
// null column. A miss is reported through qp_illegal_condition, a null item is not.
QpOutCol *qp_find_out_col(QpOutCol *records, int count, const QpSelPart *item) {
  if (!item) return nullptr;
  auto *column = static_cast<QpColRef *>(item->target);
  const int agg = int(item->flags & QPS_AGG);
  for (int i = 0; i < count; ++i) {
    QpOutCol &r = records[i];
    if (agg == 0 ? (r.column == column && r.func == 0)
                 : (r.func == qp_col_aggregate_code(agg, column) && (r.column == column || !r.column)))
      return &r;
  }
  qp_illegal_condition(kSource, __LINE__);
  return nullptr;
}

// A subquery whose node is not found in the parent's condition counts as not on the same driver,
// and collect_tables then keeps it out of the db_view.
int qp_subquery_same_driver(QpQuery *subquery, const TdNode *session) {
  if (traced2()) qp_trace_printf(0, "Check if subquery operates on same driver ..");
  QpNode *node = subquery ? qp_find_subquery_node(subquery, qp_planning_where(qp_current(), subquery->parent)) : nullptr;
  int same = node && qp_same_driver(node, session);
  if (traced2()) qp_trace_printf(0, same ? " .. ok\n" : " .. not ok\n");
  return same;
}

// Decided once per query, so within qp_build_views only the first db_view can take the grouping
// over, and it must then hold all of q's own tables. If a second session has one of them, the rows
// still have to be joined and the shell groups. Later calls return 0 whatever was decided;
// QPDV_GROUPS on the view is the lasting record.
int qp_elim_group_by(QpQuery *q, QpDbView *v) {
  QpEvalView *ev = eval_of(q);
  if (!(q->flags & QPQ_GROUPED) || ev->group_decided) return 0;
  ev->group_decided = true;
  if (traced2()) qp_trace_printf(0, "Try to eliminatie GroupBy:\n");
  bool all = true;
  for (QpTable *t = q->tables; t; t = t->next) all &= (t->flags & (QPT_TAKEN | QPT_COLLECTING)) != 0;
  // A condition still open would be evaluated in the shell after the driver grouped the rows.
  for (QpNode *c : qp_conjuncts(qp_planning_where(qp_current(), q))) all &= (c->flags & QPN_USED) != 0;
  if (!all) {
    if (traced2()) qp_trace_printf(0, "-> GroupBy done at client level\n");
    return 0;
  }
  std::vector<QpGroupItem *> items;
  for (QpGroupItem *g = q->group_by; g; g = g->next) items.push_back(g);
  v->flags |= QPDV_GROUPS;
  v->group_by = null_terminated(eval_pool(), items);
  // HAVING tests whole groups, so it moves to the driver along with GROUP BY.
  v->having = q->having;
  if (traced2()) qp_trace_printf(0, "-> GroupBy done by db_view\n");
  return 1;
}

int qp_elim_order_by(QpQuery *q, QpDbView *v, int group_done) {
  QpEvalView *ev = eval_of(q);
  // Later calls repeat the stored decision, unlike qp_elim_group_by.
  if (ev->order_decision) return ev->order_decision == 2;
  // The driver cannot sort while the shell still has to group, as grouping comes before sorting.
  // Nor can it for a view whose companies are served one driver connection after another, where
  // each connection would order only its own rows.
  if (!q->order_by || ((q->flags & QPQ_GROUPED) && !group_done) || (v->flags & QPDV_ALLOWED_COMPNRS)) {
    ev->order_decision = 1;
    return 0;
  }
  if (traced2()) qp_trace_printf(0, "Try to eliminatie OrderBy:\n");
  std::vector<QpOrderItem *> items;
  for (QpOrderItem *o = q->order_by; o; o = o->next) {
    auto *column = (o->item->flags & QPS_KIND) == QPS_COLUMN ? static_cast<QpColRef *>(o->item->target) : nullptr;
    // One order column from a table outside this view leaves the whole sort to the shell; no
    // partial sort is handed over.
    if (column && qp_table_index(v, column->table) < 0) {
      ev->order_decision = 1;
      if (traced2()) qp_trace_printf(0, "-> OrderBy at client level\n");
      return 0;
    }
    items.push_back(o);
  }
  ev->order_decision = 2;
  v->order_by = null_terminated(eval_pool(), items);
  if (traced2()) qp_trace_printf(0, "-> OrderBy done by db_view\n");
  return 1;
}

// ---- The evaluation view ------------------------------------------------------------------------
namespace {

// The store type an aggregate forces: 3 (long) for counts and for sums and averages of longs, 5
// (double) for sums and averages of doubles, 0 to keep the column's own type, as for MIN and MAX.
int eval_override(int func) {
  switch (func) {
    case 3: case 5: case 7: case 10: return 3;
    case 4: case 6: return 5;
    default: return 0;
  }
}

// The db_view result column a select item's value comes from.
QpOutCol *db_view_source(QpQuery *q, const QpSelPart *s) {
  // An item without a column has no table to lead to its view, so the views are searched for the
  // one holding the row count. For a column item the aggregate is looked up only when the view
  // groups; otherwise the plain column is the source and any aggregating is left to the shell.
  auto *column = static_cast<QpColRef *>(s->target);
  QpDbView *v = column ? column->table->view : nullptr;
  if (!column)
    for (QpDbView *d = eval_of(q)->db_views; d && !v; d = d->next)
      if (qp_out_col_index(d, nullptr, qp_col_aggregate_code(int(s->flags & QPS_AGG), nullptr)) >= 0) v = d;
  if (!v) return nullptr;
  int func = (v->flags & QPDV_GROUPS) ? qp_col_aggregate_code(int(s->flags & QPS_AGG), column) : 0;
  int at = qp_out_col_index(v, column, func);
  return at < 0 ? nullptr : &v->out_cols[at];
}

// eval_view_output, its sort keys and qp_assign_out_cols all count select items with this test,
// and their positions agree only as long as they share it. A QPS_COMPNR item counts only when its
// table has compnr set.
bool output_item(const QpSelPart *s) {
  if (!(s->flags & QPS_OUTPUT) || (s->flags & QPS_KIND) != QPS_COLUMN || (s->flags & QPS_DLOCK)) return false;
  auto *column = static_cast<const QpColRef *>(s->target);
  return !(s->flags & QPS_COMPNR) || (column && column->table->compnr);
}

// Gives a query's evaluation view its kind and, unless it streams, its own columns and store.
int eval_view_output(QpQuery *q, int kind) {
  QpEvalView *ev = eval_of(q);
  // Reads the sort and group decisions as final, so it has to run after the last round.
  bool driver_groups = false;
  for (QpDbView *d = ev->db_views; d; d = d->next) driver_groups |= (d->flags & QPDV_GROUPS) != 0;
  uint32_t flags = 0;
  if (q->order_by && ev->order_decision != 2) flags |= QPE_SORTED;
  if ((q->flags & QPQ_GROUPED) && !driver_groups) flags |= QPE_GROUPED;
  if (kind != 4 || (q->flags & QPQ_PREPARED)) flags |= QPE_MATERIALISED;
  // Any flag means that rows must be stored. Only kind 4 of a query that is not prepared, with no
  // sorting or grouping left to the shell, becomes 5 (streamed) and returns before a store is
  // made. A subquery of kind 1 or 2 is materialised in every case and keeps its kind.
  const int view_kind = !flags ? 5 : kind == 4 ? 4 : kind == 2 ? 2 : 1;
  ev->flags = (ev->flags & ~QPE_KIND) | flags | uint32_t(view_kind);
  if (view_kind == 5) return 0;
  std::vector<QpOutCol> cols;
  std::vector<QpRdsViewCol> layout;
  const bool shell_groups = (flags & QPE_GROUPED) != 0;
  for (QpSelPart *s = q->select_list; s; s = s->next) {
    if (!output_item(s)) continue;
    auto *column = static_cast<QpColRef *>(s->target);
    QpOutCol c{};
    c.column = column;
    c.func = uint8_t(shell_groups ? qp_col_aggregate_code(int(s->flags & QPS_AGG), column) : 0);
    c.source = db_view_source(q, s);
    c.type = uint8_t(s->type);
    c.length = s->length;
    c.state = 1;
    cols.push_back(c);
    layout.push_back({rds_column_of(column), eval_override(c.func), int16_t(c.func), 0});
  }
  // A sort key is an index among the stored columns: with A and C output and B between them not,
  // ORDER BY C gives 1. An item missing from the select list counts through to cols.size() and
  // adds no key.
  std::vector<QpRdsViewSort> sort;
  if (flags & QPE_SORTED)
    for (QpOrderItem *o = q->order_by; o; o = o->next) {
      size_t i = 0;
      for (QpSelPart *s = q->select_list; s && s != o->item; s = s->next) i += output_item(s) ? 1 : 0;
      if (i < cols.size()) sort.push_back({int16_t(i), o->descending});
    }
  QpRdsView desc{view_kind, (flags & QPE_SORTED ? QPV_SORTED : 0u) | (flags & QPE_GROUPED ? QPV_GROUPED : 0u),
                 layout.data(), int32_t(layout.size()), sort.data(), int32_t(sort.size()), eval_pool()};
  if (!(ev->rds = rds_create_for_view(&desc, &qp_shell_services))) return -1;
  ev->row = static_cast<unsigned char *>(qp_alloc(eval_pool(), ev->rds->row_size > 0 ? ev->rds->row_size : 1));
  ev->cols = static_cast<QpOutCol *>(qp_alloc(eval_pool(), int32_t(sizeof(QpOutCol) * (cols.size() + 1))));
  if (!ev->row || !ev->cols) return -1;
  for (size_t i = 0; i < cols.size(); ++i) {
    ev->cols[i] = cols[i];
    ev->cols[i].store_col = uint16_t(layout[i].position);
    ev->cols[i].value = ev->row + ev->rds->cols[layout[i].position].offset;
  }
  ev->nr_cols = int16_t(cols.size());
  return 0;
}

// The result operand of a subquery's view: a set of its store, a count, or a value of the
// select column's type.
int subquery_result(QpQuery *q, int kind) {
  QpEvalView *ev = eval_of(q);
  QpOperand &r = ev->result;
  const QpSelPart *s = q->select_list;
  // The set is the view's own store, so eval_view_output must have run; kind 2 is never streamed,
  // which means the store exists by now.
  if (kind == 2) {
    r.kind = QpSet;
    r.value.ptr = ev->rds;
    return 0;
  }
  if (exists_query(q) || !s) {
    r.kind = QpLong;
    r.value.number = 0;
    return 0;
  }
  switch (s->type) {
    case DD_STRING:
    case DD_MBSTRING:
    case DD_RAW: {
      auto *text = static_cast<char *>(qp_alloc(eval_pool(), s->length + 1));
      if (!text) return -1;
      r.kind = QpString;
      r.value.text = text;
      return 0;
    }
    case DD_FLOAT:
    case DD_DOUBLE: {
      auto *d = qp_new<QpDoubleValue>(eval_pool());
      if (!d) return -1;
      d->digits = 0xFF;
      d->round = 1;
      r.kind = QpDouble;
      r.value.ptr = d;
      return 0;
    }
    default: r.kind = QpLong, r.value.number = 0; return 0;
  }
}

// A subquery without outer values is evaluated once per execution.
bool evaluated_once(QpQuery *q) {
  // An in-column group counts whichever query its supplier is in, so a subquery whose second
  // db_view is fed by its first also answers false. The walk over the outer tables then finds
  // references that no group carries, such as those in a condition the shell tests itself.
  for (QpDbView *d = eval_of(q)->db_views; d; d = d->next)
    if (d->in_groups) return false;
  for (QpQuery *outer = q->parent; outer; outer = outer->parent)
    for (QpTable *t = outer->tables; t; t = t->next) {
      QpWalkContext ctx;
      ctx.table = t;
      if (qp_walk_list(q->where, QPW_REFERS, &ctx, 0)) return false;
    }
  return true;
}

}  // namespace

// IN and NOT IN need the whole value set (kind 2), other operators one value (kind 1). With eval
// the subquery becomes a step of that list and its query is marked QPQ_OWN_VIEW; without it the
// operand itself turns into QpcSubqView and keeps its query pointer. Either mark makes a repeated
// call return 0 without building again.
int qp_subquery_view(QpOperand *o, int op, QpEvalView *eval) {
  auto *q = static_cast<QpQuery *>(o->value.ptr);
  if (o->kind == QpcSubqView || (q->flags & QPQ_OWN_VIEW)) return 0;
  const int kind = op == QP_IN || op == QP_NOT_IN ? 2 : 1;
  if (qp_build_views(q, kind) != 0) return -1;
  QpEvalView *ev = eval_of(q);
  if (subquery_result(q, kind) != 0) return -1;
  if (ev->db_views && !ev->db_views->next && ev->db_views->in_groups) ev->flags |= QPE_KEEP_VIEWS;
  if (evaluated_once(q)) ev->flags |= QPE_ONCE;
  if (eval) {
    q->flags |= QPQ_OWN_VIEW;
    append_eval(eval, eval_leaf(QP_SUBQUERY_EXPR, operand_of(eval_pool(), QpcSubqView, q)));
  } else {
    o->kind = QpcSubqView;
  }
  return 0;
}

// ---- Building ----------------------------------------------------------------------------------
int qp_build_views(QpQuery *q, int kind) {
  SqlId *id = qp_current();
  if (!id) return -1;
  auto *ev = qp_new<QpEvalView>(id->eval_pool);
  if (!ev) return -1;
  ev->query = q;
  ev->state = 1;
  // Set before the first round because the helpers reach the evaluation view through q->result.
  q->result = ev;
  ev->next = id->eval_views;
  id->eval_views = ev;
  if (q->where && (q->where->flags & QPN_OR) && !(q == id->query && (id->flags & 4)))
    if (!(q->where = qp_wrap_node(q->where, false))) return -1;
  // Each round first lists the conditions that are already decidable, which puts them ahead of the
  // next fetch in the evaluation list. When no table is left the loop ends, after the last
  // conditions have been listed.
  for (;;) {
    std::vector<QpNode *> ready;
    qp_collect_ready_conds(id, q, &ready, false);
    for (QpNode *c : ready) append_conjunct(ev, c);
    QpTable *first = next_session_table(id, q);
    if (!first) break;
    QpNode *handed_back = nullptr;
    std::vector<QpTable *> collected = collect_tables(id, q, first, &handed_back);
    // An empty collection means that a subquery on another driver blocks the round. Its own views
    // take its tables, so that later rounds do not meet them again. Without a node to hand over
    // the next round would be the same as this one, hence the error.
    if (collected.empty()) {
      if (!handed_back || qp_subquery_views_of(handed_back, 0, ev) < 0) return -1;
      continue;
    }
    std::vector<QpNode *> conjuncts;
    qp_collect_ready_conds(id, q, &conjuncts, true);
    bool own = std::any_of(collected.begin(), collected.end(), [q](QpTable *t) { return t->query == q; });
    if (!conjuncts.empty() && !own) {
      for (QpNode *c : conjuncts) {
        if (qp_subquery_views_of(c, 0, ev) < 0) return -1;
        append_conjunct(ev, c);
      }
      release(collected);
      continue;
    }
    auto *v = qp_new<QpDbView>(id->eval_pool);
    if (!v) return -1;
    v->request_state = QPRQ_NEW;
    v->reply_state = QPRP_NONE;
    v->compnr = uint16_t(id->compnr);
    v->rds_full_limit = id->rds_full_limit;
    v->flags = QPDV_SELECT | QPDV_SEND_COMPNR;
    // Has to be asked before v is linked in below, or v itself would count as an earlier view.
    if (query_or_enclosing_has_views(q)) v->flags |= QPDV_OUTER_VIEWS;
    if (exists_query(q)) v->flags |= QPDV_EXISTS;
    if (collected[0]->flags & (QPT_MULTI_SESSION | QPT_RUNTIME_COMPNR)) v->flags |= QPDV_ALLOWED_COMPNRS;
    const bool first_view = ev->db_views == nullptr;
    v->query = q;
    v->next = ev->db_views;
    ev->db_views = v;
    v->stmt_next = id->views;
    id->views = v;
    if (!(v->tables = null_terminated(id->eval_pool, collected))) return -1;
    std::vector<QpWalkColumn> columns;
    if (!conjuncts.empty()) {
      std::vector<QpHostVar *> host_vars;
      std::vector<QpQuery *> subqueries;
      v->where = null_terminated(id->eval_pool, conjuncts);
      if (!v->where || qp_collect_view_needs(v->where, &columns, &host_vars, &subqueries) < 0) return -1;
      if (!host_vars.empty()) v->host_vars = null_terminated(id->eval_pool, host_vars);
      if (!subqueries.empty()) v->subqueries = null_terminated(id->eval_pool, subqueries);
    }
    std::vector<QpInGroup *> groups;
    if (v->flags & QPDV_OUTER_VIEWS) {
      groups = build_in_groups(v, ev, columns);
      v->in_groups = groups.empty() ? nullptr : groups[0];
    }
    std::vector<QpOutCol> cols;
    if (result_columns(id, q, v, collected, cols) < 0) return -1;
    // One row-number column per group, pushed directly because add_out would merge them: they
    // share a null column and function 9. For now rds_out_nr holds the index in cols, so three
    // result columns and two groups give 3 and 4; the store column replaces it once build_stores
    // has placed the columns.
    for (QpInGroup *g : groups) {
      g->rds_out_nr = uint16_t(cols.size());
      QpOutCol c{};
      c.func = 9;
      c.type = 3;
      c.length = 4;
      cols.push_back(c);
    }
    v->out_count = int16_t(cols.size());
    v->out_cols = static_cast<QpOutCol *>(qp_alloc(id->eval_pool, int32_t(sizeof(QpOutCol) * (cols.size() + 1))));
    if (!v->out_cols) return -1;
    std::copy(cols.begin(), cols.end(), v->out_cols);
    // The tables change hands only now, since result_columns needs them marked QPT_COLLECTING.
    // From here on t->view leads later db_views to their supplier.
    for (QpTable *t : collected) {
      t->flags = (t->flags & ~QPT_COLLECTING) | QPT_TAKEN;
      t->view = v;
    }
    if (build_stores(v, columns) != 0) return -1;
    for (QpInGroup *g : groups)  // the RowNr columns are the groups' RdsOut
      g->rds_out_nr = v->out_cols[g->rds_out_nr].store_col;
    // The fetch lands behind the conditions that were ready before it; those that become decidable
    // through its tables are listed by the next round.
    append_eval(ev, eval_leaf(QP_DBVIEW, operand_of(id->eval_pool, QpcDbView, v)));
    // Only the first db_view is offered the sort. Later ones are fetched for the current rows of
    // earlier views, so an order of theirs would not hold for the whole result. result_columns has
    // already settled the grouping.
    if (first_view) qp_elim_order_by(q, v, (v->flags & QPDV_GROUPS) != 0);
  }
  // db_views is newest first, so its head is the last one built.
  if (ev->db_views) ev->db_views->flags |= QPDV_LAST;
  auto *end = qp_new<QpExpr>(id->eval_pool);
  QpNode *end_node = end ? qp_new_node_in(id->eval_pool) : nullptr;
  if (!end_node) return -1;
  end->op = QP_ENDQ;
  end_node->flags = QPN_AND | QPN_LEAF;
  end_node->child = end;
  append_eval(ev, end_node);
  // Linking comes after the end node is appended, so that the finished list is linked as a whole.
  qp_link_cond_tree(ev->root, nullptr);
  if (q->tables && ev->db_views && !ev->db_views->next) ev->db_views->flags |= QPDV_ONLY;
  if (eval_view_output(q, kind) != 0) return -1;
  if (qp_trace_mask() & SQL_TRACE_EVAL_TREE) qp_dump_eval_list(q);
  return 0;
}

void qp_assign_out_cols(SqlId *id) {
  for (QpQuery *q = id->query; q; q = q->next) {
    QpEvalView *ev = eval_of(q);
    if (!ev) continue;
    int at = 0;  // the evaluation view's own columns follow the output items one to one
    for (QpSelPart *s = q->select_list; s; s = s->next) {
      if (!output_item(s)) continue;
      // With columns of its own the query is read from the evaluation view's row, and the counter
      // moves only for output items, as in eval_view_output. A streamed query has none, and its
      // items point straight at the db_view columns; an item whose view is not found gets null.
      if (ev->cols) {
        s->out_col = at < ev->nr_cols ? &ev->cols[at++] : nullptr;
        continue;
      }
      auto *column = static_cast<QpColRef *>(s->target);
      QpDbView *v = column ? column->table->view : nullptr;
      // A row count over all rows is in the db_view that has it.
      for (QpDbView *d = ev->db_views; !column && d && !v; d = d->next)
        if (qp_out_col_index(d, nullptr, qp_col_aggregate_code(int(s->flags & QPS_AGG), nullptr)) >= 0) v = d;
      s->out_col = v ? qp_find_out_col(v->out_cols, v->out_count, s) : nullptr;
    }
  }
}

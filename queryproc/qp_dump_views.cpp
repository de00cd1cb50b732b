// The trace dumps of the planning records: a db_view with its tables, conjuncts, host
// variables, subqueries, sorting, grouping, in-column groups, result columns and stores; the
// driver line; the query distribution plan; the evaluation list.
#include "base/strm.h"
#include "dbc/dd.h"
#include "dbc/vdb_tabledef.h"
#include "queryproc/qp_dbv.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_views.h"
#include "rds/rds.h"

namespace {

// Writes planning records to the trace as text, handing each line to qp_trace_printf with a level
// that grows by one for nested detail. qp_dump_dbview prints a whole view section by section and
// relies on the driver, in-column and out-column dumps, which can also be called alone.
// qp_dump_plan gives a shorter picture of every view of a statement, and qp_dump_eval_list prints
// the tree of one query's evaluation view. Most absent records are printed as a placeholder, an
// empty string or a bare heading.
const char *function_name(int code) {
  switch (code) {
    case 0: return "No Function";
    case 1: return "MIN";
    case 2: return "MAX";
    case 3: return "SUM(L)";
    case 4: return "SUM(D)";
    case 5: return "AVG(L)";
    case 6: return "AVG(D)";
    case 7: return "COUNT";
    case 9: return "RowNr";
    case 10: return "EXISTS";
    default: return "Unknown QP function";
  }
}

void column_line(const QpColRef *r, int level) {
  const char *name = r->column ? r->column->name : "<key>";
  // Key, mode and eq are printed only for a nonzero mode; a reference without a column shows as
  // <key>.
  if (r->mode) qp_trace_printf(level, "%s%s [key %d mode %d eq %d]\n", "", name, r->key, r->mode, r->eq);
  else qp_trace_printf(level, "%s%s\n", "", name);
}

// Accepts a null node or one without a server: the strings come out empty and the flags as 0. The
// address printed is that of the node, not of its server.
void driver_of(const TdNode *s, int level) {
  const TdServer *spec = s ? s->server : nullptr;
  qp_trace_printf(level, "dr_type '%s' specs '%s' (type 0%o addr %p)\n", spec && spec->name ? spec->name : "",
                  spec && spec->specs ? spec->specs : "", spec ? spec->flags : 0u, static_cast<const void *>(s));
}

void select_item(const QpSelPart *s, int level) {
  // The target may be cast to a column reference only when the kind bits say so; for other kinds
  // the second name stays empty.
  auto *c = (s->flags & QPS_KIND) == QPS_COLUMN ? static_cast<const QpColRef *>(s->target) : nullptr;
  qp_trace_printf(level, "Name %s %s\n", s->name ? s->name : "", c && c->column ? c->column->name : "");
}

}  // namespace

void qp_dump_driver(const QpDbView *v, int level) {
  const QpSessionRec *rec = v->session;
  driver_of(rec ? rec->owner : nullptr, level);
  qp_trace_printf(level, "db_session %p db_server %p\n", static_cast<const void *>(rec ? rec->connection : nullptr),
                  static_cast<const void *>(rec ? rec->server : nullptr));
}

void qp_dump_in_groups(const QpInGroup *g, int level) {
  // Follows the chain of groups, with one heading per group and its items a level deeper. A group
  // without supplier prints view id 0.
  for (; g; g = g->next) {
    qp_trace_printf(level, "View Id %d RdsIn %d RdsOut %d\n", g->supplier ? g->supplier->view_id : 0, g->rds_in_nr,
                    g->rds_out_nr);
    for (int i = 0; i < g->count; ++i) {
      qp_trace_printf(level + 1, "Flag %d RdsIdx %d \n", g->items[i].source ? 1 : 0, g->items[i].rds_in_col);
      if (g->items[i].column) column_line(g->items[i].column, level + 1);
    }
  }
}

void qp_dump_out_cols(const QpDbView *v, int level) {
  for (int i = 0; i < v->out_count; ++i) {
    const QpOutCol &c = v->out_cols[i];
    if (c.func) qp_trace_printf(level, "%s()", function_name(c.func));
    // After a function name the column is printed at level 0, since it continues the same line:
    // func 7 prints COUNT() and the column follows directly.
    if (c.column) column_line(c.column, c.func ? 0 : level);
    else qp_trace_printf(c.func ? 0 : level, "InColumn\n");
  }
}

void qp_dump_dbview(const QpDbView *v, int level) {
  qp_trace_printf(level, "\n");
  // Section headings are printed even when the section is empty, so the layout of the dump stays
  // the same for every view.
  qp_trace_printf(level, "Database View Id %d Flag 0%o - Drivers:\n", v->view_id, v->flags);
  if (v->session) qp_dump_driver(v, level + 1);
  qp_trace_printf(level, "Database View - Tables:\n");
  // The lists of a view are pointer arrays ended by a null entry, and a null array counts as
  // empty. Each listed table must have its dd set.
  for (QpTable **t = v->tables; t && *t; ++t) {
    // Flag and cost are both printed in octal, so a cost of 10 reads as 12.
    qp_trace_printf(level + 1, "%s (dd: %s) flag %o cost %o\n", (*t)->name, (*t)->dd->name, (*t)->flags, (*t)->cost);
    if ((*t)->compnr) {
      qp_trace_printf(level + 1, "Compnr Spec\n");
      for (QpCompnrOperRec *c = (*t)->compnr->conditions; c; c = c->next) qp_dump_operand(c->operand, level + 2);
    }
  }
  qp_trace_printf(level, "Database View - Expression:\n");
  for (QpNode **c = v->where; c && *c; ++c) qp_dump_tree(*c, nullptr, 2, level + 1);
  qp_trace_printf(level, "Database View - Host Variables:\n");
  for (QpHostVar **h = v->host_vars; h && *h; ++h) {
    // The line is left open here; the operand dump or (NIL), both at level 0, completes it. A
    // value of kind 0 counts as not set.
    qp_trace_printf(level + 1, "Host var: '%s' = ", (*h)->name);
    if ((*h)->value.kind) qp_dump_operand(&(*h)->value, 0);
    else qp_trace_printf(0, "(NIL)\n");
  }
  qp_trace_printf(level, "Database View - SubQuery Results:\n");
  for (QpQuery **q = v->subqueries; q && *q; ++q) qp_trace_printf(level + 1, "SubQuery %p\n", static_cast<void *>(*q));
  qp_trace_printf(level, "Database View - Order By:\n");
  for (QpOrderItem **o = v->order_by; o && *o; ++o) {
    qp_trace_printf(level + 1, "%s ", (*o)->descending ? "DESC" : "ASC");
    select_item((*o)->item, 0);
  }
  qp_trace_printf(level, "Database View - Group By:\n");
  for (QpGroupItem **g = v->group_by; g && *g; ++g) select_item((*g)->item, level + 1);
  qp_trace_printf(level, "Database View - Input Columns:\n");
  qp_dump_in_groups(v->in_groups, level + 1);
  qp_trace_printf(level, "Database View - Output Columns:\n");
  qp_dump_out_cols(v, level + 1);
  qp_trace_printf(level, "Database View - RDS In:\n");
  if (v->rds_in) rds_dump_rows(v->rds_in);
  qp_trace_printf(level, "Database View - RDS Out:\n");
  if (v->rds_out) rds_dump_rows(v->rds_out);
}

void qp_dump_plan(SqlId *id) {
  qp_trace_printf(0, "Query Distribution Plan (QID : %ld)\n", long(id->qid));
  qp_trace_printf(0, "Query: %s\n", id->text ? id->text : "??");
  std::vector<QpDbView *> oldest_first;
  // Inserting at the front reverses the stmt_next chain: views linked C, B, A are printed A, B, C.
  for (QpDbView *v = id->views; v; v = v->stmt_next) oldest_first.insert(oldest_first.begin(), v);
  for (QpDbView *v : oldest_first) {
    // The driver is judged by the first table alone. The session must be tested for null before
    // the company-number check and driver_of use it.
    QpTable *first = v->tables ? v->tables[0] : nullptr;
    qp_trace_printf(0, "Driver: ");
    if (!first || !first->db_session) qp_trace_printf(0, "Not known at this stage\n");
    else if (qp_is_compnr_dependent(first->db_session)) qp_trace_printf(0, "Driver unknown (depends on compnr)\n");
    else driver_of(first->db_session, 0);
    qp_trace_printf(0, "Tables:\n");
    for (QpTable **t = v->tables; t && *t; ++t) qp_trace_printf(1, "%s (DD: %s)\n", (*t)->name, (*t)->dd->name);
  }
}

void qp_dump_eval_list(QpQuery *q) {
  // The QID comes from the current statement, not from q, and is 0 without one. A query without an
  // evaluation view still gets heading and end line.
  SqlId *id = qp_current();
  auto *ev = static_cast<QpEvalView *>(q->result);
  qp_trace_printf(0, "Expression Tree (QID : %ld):\n", long(id ? id->qid : 0));
  if (ev) qp_dump_tree(ev->root, nullptr, 1, 1);
  qp_trace_printf(0, "-- End of Tree --\n");
}

// The optimiser of the driver's query road: for every query part the order in which its tables
// are read, which conditions run before a table, which belong to its table view and which wait
// for later tables (the plan list `view_expr`), whether an ORDER BY is served by an index's scan
// order and whether a lone MIN or MAX is a candidate for reading one end of an index.
#include <cstring>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/dbs_server.h"
#include "driver/dbs_stmt.h"
#include "driver/qs_query.h"
#include "driver/qs_srch.h"
#include "rds/rds.h"

namespace {

constexpr const char *kSource = "qs_optim.c";

bool traced(uint32_t bit) { return (qs_trace_mask() & bit) != 0; }

uint8_t cost_of(const QpNode *n) { return n->rank; }

QpNode *sort_list(QsQuery *q, QsTable *t, QpNode *list);

// The cost of one node against the table being placed; a sub-list is sorted first and classified
// by its members.
int classify(QsQuery *q, QsTable *t, QpNode *n) {
  if (n->flags & QPN_LEAF) {
    int c = qp_tree_cost(1, t, q, n);
    return c;
  }
  QpNode *sub = sort_list(q, t, static_cast<QpNode *>(n->child));
  n->child = sub;
  if (!sub) return n->rank = 0;
  if ((sub->flags & 7) == QPN_OR) {
    QpNode *last = sub;
    while (last->next) last = last->next;
    int c = cost_of(last);
    if (cost_of(sub) == 0 && c >= 1 && c <= 5) c = 6;
    return n->rank = uint8_t(c);
  }
  int c = 0;
  bool found = false;
  for (QpNode *m = sub; m; m = m->next) {
    int mc = cost_of(m);
    if (!found && mc >= 2) {
      c = mc;
      found = true;
    } else if (found) {
      if (mc == 7 && c < 7) c = 7;
      if (mc == 8) c = 8;
    }
  }
  return n->rank = uint8_t(c);
}

// Classifies every node and sorts the list by cost: from the end to the start, each node goes
// into the sorted rest, a leaf before the first node of equal or higher cost, a list node before
// the first of higher cost.
QpNode *sort_list(QsQuery *q, QsTable *t, QpNode *list) {
  std::vector<QpNode *> nodes;
  for (QpNode *n = list; n; n = n->next) nodes.push_back(n);
  for (QpNode *n : nodes)
    if (classify(q, t, n) < 0) return nullptr;
  QpNode *sorted = nullptr;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    QpNode *n = *it;
    bool leaf = (n->flags & QPN_LEAF) != 0;
    QpNode **at = &sorted;
    while (*at && (leaf ? cost_of(*at) < cost_of(n) : cost_of(*at) <= cost_of(n))) at = &(*at)->next;
    n->next = *at;
    *at = n;
  }
  return sorted;
}

bool contains_or(const QpNode *n) {
  if (n->flags & QPN_LEAF) return false;
  for (const QpNode *m = static_cast<const QpNode *>(n->child); m; m = m->next)
    if ((m->flags & 7) == QPN_OR || contains_or(m)) return true;
  return false;
}

// Moves the leading cost-0 nodes of the sorted rest to the plan.
void move_free_nodes(QpNode **rest, QsPlan &plan, QsQueryPart *part) {
  while (*rest && cost_of(*rest) == 0) {
    QpNode *n = *rest;
    *rest = n->next;
    if ((part->flags & (QSP_MAX | QSP_MIN)) && contains_or(n)) {
      if (traced(0x800))
        qs_trace("table preceeded by a search condition containing an OR; min/max optimisation cancelled\n");
      part->flags &= ~(QSP_MAX | QSP_MIN);
    }
    plan.append(n);
  }
}

// Whether a table whose rows depend on an allowed company-number set has no key condition.
bool no_key_condition(QpNode *rest) {
  if (!rest) return true;
  if ((rest->flags & 7) != QPN_OR) {
    for (QpNode *n = rest; n; n = n->next) {
      if (!(n->flags & QPN_LEAF)) return no_key_condition(static_cast<QpNode *>(n->child));
      if (cost_of(n) > 1) return cost_of(n) >= 6;
    }
    return true;
  }
  if ((rest->flags & QPN_LEAF) && cost_of(rest) == 1) return true;
  if (!(rest->flags & QPN_LEAF)) {
    QpNode *m = static_cast<QpNode *>(rest->child);
    while (m && cost_of(m) == 0) m = m->next;
    return m && cost_of(m) == 1 && (!m->next || cost_of(m->next) == 6);
  }
  return false;
}

QsColumnRef *order_column(QsQueryPart *part, const QsOrderEntry &e) {
  if (e.id >= part->n_out || !part->out[e.id]) return nullptr;
  return static_cast<QsColumnRef *>(part->out[e.id]->value.ptr);
}

QsTable *eliminate_order_by_1(QsQueryPart *part) {
  if (part->n_order == 0) return nullptr;
  bool t = traced(0x8000);
  if (t) qs_trace("Try to eliminatie order by(1):\n");
  if (part->n_group > 0) {
    if (t) qs_trace("Fails: combined groupby/orderby\n");
    part->view->flags |= QSV_SORT;
    return nullptr;
  }
  QsTable *table = nullptr;
  for (int i = 0; i < part->n_order; ++i) {
    QsColumnRef *c = order_column(part, part->order[i]);
    QsTable *ct = c ? c->table : nullptr;
    if (!ct || (table && ct != table)) {
      if (t)
        qs_trace(" Fails: OrderBy for different tables (at least %s and %s)\n", table ? table->name : "?",
                 ct ? ct->name : "?");
      part->view->flags |= QSV_SORT;
      return nullptr;
    }
    table = ct;
  }
  if (t) qs_trace("-> Probably optimization for %s\n", table->name);
  return table;
}

// Whether reading an index delivers rows in the order of the columns: the layers read an index in
// the order of its key columns followed by the primary key's columns it lacks, so the columns must
// be the start of that order, or go past a part of it that no two rows share (a unique index's
// key columns, the whole order).
bool index_serves(const dbs_dd *dd, const dbs_index *index, const std::vector<dbs_column *> &cols) {
  if (!dd || !index) return false;
  std::vector<dbs_column *> order = dbs_index_order_columns(dd, index->number);
  size_t same = 0;
  while (same < cols.size() && same < order.size() && cols[same] == order[same]) ++same;
  if (same == cols.size()) return true;
  return same == order.size() || (!index->Dupl && same >= size_t(index->n_parts));
}

// The search operator of a table's conditions: its Search leaf after the company-number steps
// (entering a sub-list that heads them); null when the conditions start otherwise.
QsSrchOper *search_of(QpNode *list) {
  for (QpNode *n = list; n; n = n->next) {
    if (!(n->flags & QPN_LEAF)) {
      auto *child = static_cast<QpNode *>(n->child);
      if (!child || (child->flags & 7) == QPN_OR) return nullptr;
      return search_of(child);
    }
    auto *e = static_cast<QpExpr *>(n->child);
    if (!e) return nullptr;
    if (e->op == QP_COMPNR || e->op == QP_COMPNR_CHK) continue;
    if (e->op != QP_SEARCH || !e->left || e->left->kind != QpsSrchOper) return nullptr;
    return static_cast<QsSrchOper *>(e->left->value.ptr);
  }
  return nullptr;
}

// The search operators of a list and its sub-lists, in the order of the list.
void searches_of(QpNode *list, std::vector<QsSrchOper *> *out) {
  for (QpNode *n = list; n; n = n->next) {
    if (!(n->flags & QPN_LEAF)) {
      searches_of(static_cast<QpNode *>(n->child), out);
      continue;
    }
    auto *e = static_cast<QpExpr *>(n->child);
    if (e && e->op == QP_SEARCH && e->left && e->left->kind == QpsSrchOper)
      out->push_back(static_cast<QsSrchOper *>(e->left->value.ptr));
  }
}

// The ORDER BY of a part over one table read by several searches (an OR of key conditions):
// when every search reads the same index, whose order the ORDER BY columns follow in one
// direction and so far that no two rows compare equal, each search gives its rows in the final
// order. The rows are still collected and sorted, but a part that keeps only its first n rows
// needs no more than the first n of each search (`search_order`): the searches read in the
// direction of the ORDER BY.
void order_searches(QsQueryPart *part, QsTable *c) {
  QsResultView *view = c->view;
  if (!view || part->tables != c || c->next || part->n_order == 0 || !c->dd) return;
  if (view->flags & (QSV_ASC | QSV_DESC)) return;
  bool descending = part->order[0].descending != 0;
  std::vector<dbs_column *> cols;
  for (int i = 0; i < part->n_order; ++i) {
    QsColumnRef *ref = order_column(part, part->order[i]);
    if ((part->order[i].descending != 0) != descending || !ref || ref->table != c || !ref->column) return;
    cols.push_back(ref->column);
  }
  std::vector<QsSrchOper *> searches;
  searches_of(view->plan, &searches);
  if (searches.size() != size_t(c->n_search_opers)) return;
  const dbs_index *index = searches[0]->index;
  if (!index) return;
  for (QsSrchOper *s : searches)
    if (s->index != index || s->kind != QSS_KEY_SEARCH || (s->flags & (QSS_REF | QSS_HINT_ASC | QSS_HINT_DESC)))
      return;
  std::vector<dbs_column *> order = dbs_index_order_columns(c->dd, index->number);
  size_t same = 0;
  while (same < cols.size() && same < order.size() && cols[same] == order[same]) ++same;
  if (same != order.size() && (index->Dupl || same < size_t(index->n_parts))) return;
  c->search_order = int8_t(descending ? -1 : 1);
}

void eliminate_order_by_2(QsQueryPart *part, QsTable *c) {
  bool t = traced(0x8000);
  if (t) qs_trace("Try to eliminatie order by(2):\n");
  if (part->tables != c) {
    part->view->flags |= QSV_SORT;
    if (t) qs_trace("Fails because not first evaluated table\n");
    return;
  }
  QsResultView *view = c->view;
  auto fail = [&]() {
    if (view) view->flags = (view->flags & ~QSV_KIND) | QSV_SORT | QSV_COLLECT;
    if (t) qs_trace("Order by can not be optimized for %s\n", c->name);
  };
  if (c->n_search_opers >= 2) {
    if (t) qs_trace(" Fails: %d union parts (table %s)\n", c->n_search_opers, c->name);
    fail();
    return order_searches(part, c);
  }
  std::vector<dbs_column *> cols;
  bool descending = part->order[0].descending != 0;
  for (int i = 0; i < part->n_order; ++i) {
    if ((part->order[i].descending != 0) != descending) {
      if (t) qs_trace(" Fails: mixed ASC and DESC parts\n");
      return fail();
    }
    QsColumnRef *ref = order_column(part, part->order[i]);
    if (!ref || !ref->column) return fail();
    cols.push_back(ref->column);
  }
  if (c->n_search_opers == 0) {
    cols.push_back(nullptr);
    int mode = DBS_MATCH_NONE, count = 0;
    dbs_index *index = c->dd ? dbs_dict_find_index(c->dd, cols.data(), &mode, &count) : nullptr;
    cols.pop_back();
    if (!index || mode >= DBS_MATCH_LEADING || !index_serves(c->dd, index, cols)) {
      if (t) qs_trace(" Fails: No key available for FTS on %s\n", c->name);
      return fail();
    }
    c->index_number = index->number;
    if (traced(0x2)) qs_trace(" Key %d is used for FTS on %s for OrderBy (mode %d)\n", index->number, c->name, mode);
  } else {
    // The key search reads its index in order, in the direction the view gives it.
    QsSrchOper *s = search_of(view ? view->plan : nullptr);
    if (!s) {
      qs_illegal(kSource, __LINE__);
      return fail();
    }
    if (!index_serves(c->dd, s->index, cols)) {
      if (traced(0x2)) qs_trace(" Fails: No key available for RAN on %s\n", c->name);
      return fail();
    }
    if ((s->flags & (descending ? QSS_HINT_ASC : QSS_HINT_DESC)) != 0) return fail();
  }
  if (view) {
    // A MIN or MAX candidate keeps the direction of its one row.
    uint32_t direction = (view->flags & (QSV_ASC | QSV_DESC)) ? 0 : descending ? QSV_DESC : QSV_ASC;
    view->flags = (view->flags & ~QSV_KIND) | QSV_SORT | QSV_JOIN | direction;
  }
  if (t) {
    qs_trace("Order by defined for table %s\nCols: ", c->name);
    for (dbs_column *col : cols) qs_trace("%s ", col->name);
    qs_trace("\n");
  }
}

// A company-number condition that is not one bound long.
bool several_companies(QpNode *tree) {
  for (QpNode *n = tree; n; n = n->next) {
    if (!(n->flags & QPN_LEAF)) {
      if (several_companies(static_cast<QpNode *>(n->child))) return true;
      continue;
    }
    auto *e = static_cast<QpExpr *>(n->child);
    if (e->op != QP_COMPNR && e->op != QP_COMPNR_CHK) continue;
    const QpOperand *v = e->right;
    if (v && v->kind == QpCompnrOper) v = static_cast<QsCompnrSpec *>(v->value.ptr)->operand;
    if (!v || v->kind != QpsBindVar) return true;
    const QpOperand *h = static_cast<const QsBind *>(v->value.ptr)->holder;
    if (!h || h->kind != QpLong) return true;
  }
  return false;
}

void minmax_candidate(QsQueryPart *part) {
  bool t = traced(0x800);
  int tables = 0;
  for (QsTable *tb = part->tables; tb; tb = tb->next) ++tables;
  if (part->n_out > 1) {
    if (t) qs_trace("no min/max optimisation: more than 1 column in select\n");
    return;
  }
  if (tables > 1) {
    if (t) qs_trace("no min/max optimisation: more than 1 table in query\n");
    return;
  }
  if (several_companies(part->where)) {
    if (t) qs_trace("no min/max optimisation: possibly selected from more than 1 company\n");
    return;
  }
  for (int i = 0; i < part->n_out; ++i) {
    auto *ref = static_cast<QsColumnRef *>(part->out[i]->value.ptr);
    uint32_t func = ref->flags & QSC_FUNC_MASK;
    if (func == 128) {
      if (t) qs_trace("candidate max optimisation\n");
      part->flags |= QSP_MAX;
    } else if (func == 64) {
      if (t) qs_trace("candidate min optimisation\n");
      part->flags |= QSP_MIN;
    }
  }
}

}  // namespace

int qs_begin_plan(QsQuery *q, QsQueryPart *part) {
  QsResultView *view = qs_new_db_view(q, &q->db_views);
  if (!view) return -1;
  part->view = view;
  view->part = part;
  if (!(part->flags & QSP_SUBQUERY)) view->row_limit = q->row_limit;
  bool t = traced(0x8000);
  if ((part->flags & QSP_SUBQUERY) && !(part->flags & QSP_FIX_DECIDED)) {
    QsTable *own[QS_MAX_TABLES];
    int n = 0;
    for (QsTable *tb = part->tables; tb && n < QS_MAX_TABLES; tb = tb->next) own[n++] = tb;
    QsWalkFrame f{};
    f.query = q;
    f.given = own;
    f.n_given = n;
    bool fixed = qp_walk_tree(part->where, QSW_TABLES_GIVEN, &f, 0) != 0;
    if (fixed) part->flags |= QSP_FIXED;
    part->flags |= QSP_FIX_DECIDED;
    if (t) qs_trace("Query %p is%s fixed\n", static_cast<void *>(part), fixed ? "" : " not");
  }
  if (part->flags & QSP_SUBQUERY) {
    QsTable *sorted = nullptr;
    for (QsTable *tb = part->tables; tb;) {
      QsTable *next = tb->next;
      QsTable **at = &sorted;
      while (*at && (*at)->position < tb->position) at = &(*at)->next;
      tb->next = *at;
      *at = tb;
      tb = next;
    }
    part->tables = sorted;
  }
  if (t) {
    qs_trace("Initial status complete_tree:\n");
    qs_dump_tree(part->where, nullptr, 0, 1);
  }
  if (part->where && (part->where->flags & 7) == QPN_OR) {
    QpNode *wrap = qs_new_node(q->pool, QPN_AND, part->where);
    if (!wrap) return -1;
    part->where = wrap;
  }
  return 0;
}

int complete_tree(QsQuery *q, QsQueryPart *part) {
  if (qs_begin_plan(q, part) != 0) return -1;
  QsResultView *view = part->view;
  bool t = traced(0x8000);
  QsTable *candidate = eliminate_order_by_1(part);
  minmax_candidate(part);

  QsPlan plan;
  QpNode *rest = part->where;
  QsTable *unplaced = part->tables;
  QsTable *placed = nullptr, **placed_tail = &placed;
  while (unplaced) {
    QsTable *tb = unplaced;
    for (;;) {
      tb->flags |= QST_PLACING;
      rest = sort_list(q, tb, rest);
      if (q->errnum) return -1;
      move_free_nodes(&rest, plan, part);
      if (tb->flags & QST_POS_FIXED) break;
      if ((tb->flags & QST_COMPNR_SET) && no_key_condition(rest)) {
        tb->flags |= QST_POS_FIXED;
        break;
      }
      int c = rest ? cost_of(rest) : 6;
      if (c >= 8 && tb->next && tb->next->position == tb->position) {
        if (t) qs_trace("Try table %s before %s\n", tb->next->name, tb->name);
        tb->flags &= ~QST_PLACING;
        tb = tb->next;
        continue;
      }
      if (c > 5) tb->flags |= QST_POS_FIXED;
      break;
    }
    move_free_nodes(&rest, plan, part);
    QpNode *own = nullptr, **own_tail = &own;
    while (rest && cost_of(rest) <= 6) {
      QpNode *n = rest;
      rest = n->next;
      n->next = nullptr;
      *own_tail = n;
      own_tail = &n->next;
    }
    if (rest && (part->flags & (QSP_MAX | QSP_MIN))) {
      if (traced(0x800)) qs_trace("Filter after table view; min/max optim cancelled.\n");
      part->flags &= ~(QSP_MAX | QSP_MIN);
    }
    QpNode *leaf = qs_build_table_view(q, part, tb, own, rest);
    if (!leaf) return -1;
    plan.append(leaf);
    QsTable **link = &unplaced;
    while (*link != tb) link = &(*link)->next;
    *link = tb->next;
    tb->next = nullptr;
    *placed_tail = tb;
    placed_tail = &tb->next;
    tb->flags = (tb->flags & ~QST_PLACING) | QST_PLACED;
  }
  part->tables = placed;
  while (rest) {
    QpNode *n = rest;
    rest = n->next;
    plan.append(n);
  }
  if (t) {
    qs_trace("Status of view_expr after total reduction\n");
    qs_dump_tree(plan.head, nullptr, 0, 1);
  }
  if (candidate) eliminate_order_by_2(part, candidate);
  if (part->flags & QSP_GROUPED) view->flags |= QSV_GROUP;
  auto *end = qp_new<QpExpr>(q->pool);
  QpNode *endq = end ? qs_new_node(q->pool, QPN_AND | QPN_LEAF, end) : nullptr;
  if (!endq) return -1;
  end->op = QP_ENDQ;
  plan.append(endq);
  qp_link_cond_tree(plan.head, nullptr);
  view->plan = plan.head;
  if (t) {
    qs_trace("Status of view_expr after completion:\n");
    qs_dump_tree(plan.head, nullptr, 0, 1);
  }
  return 0;
}

int qs_optimise_query(QsQuery *q) {
  if (q->db_views) {
    for (QsResultView *v = q->db_views; v; v = v->next) qs_reset_db_view(v);
    return 0;
  }
  for (QsQueryPart *part = q->parts; part; part = part->next) {
    // The resource is read at each plan: 1 hands groups of tables to the DBMS.
    bool db_expr = dbs_server && dbs_server->res.db_expr_mode == 1;
    if ((db_expr ? qs_dexpr_complete_tree(q, part) : complete_tree(q, part)) != 0) {
      qs_error("Complete sql failed");
      return -1;
    }
    if (qs_setup_result(q, part) != 0) return -1;
    if ((part->view->flags & QSV_KIND) == 0)
      part->view->flags |= (part->view->flags & (QSV_SORT | QSV_GROUP)) ? QSV_COLLECT : QSV_JOIN;
  }
  if (q->top->n_out != q->top->view->n_slots) qs_illegal(kSource, __LINE__);
  if (q->n_outcols > 0 && !q->rds_out) {
    q->rds_out = rds_create_packed(0, q->pool, rds_packed_bound(q->out_row_size, q->n_outcols, q->out_cols),
                                   q->out_row_size, q->n_outcols, q->out_cols, &qs_eval_services);
    if (!q->rds_out) {
      qs_error("Complete sql failed");
      return -1;
    }
  }
  q->flags &= ~QSQ_LAYOUT;
  if (traced(0x800)) {
    qs_trace("Generated Query Execution Tree:\n");
    qp_dump_query(q);
  }
  return 0;
}

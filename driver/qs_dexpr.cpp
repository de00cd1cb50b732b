// DB expressions: with the driver resource db_expr_mode 1 the tables of a query part are handed to
// the DBMS in groups, each one select (its tables in position order, every column of theirs, the
// conditions the DBMS can evaluate over the group and, for the first group, the ORDER BY). The
// driver evaluates the rest: conditions over tables read before the group ahead of the select,
// those the DBMS cannot evaluate or that need earlier tables after each of its rows, the
// permission checks in the tables' views. A row of the select is put into its tables' rows, so
// that the evaluation, the output and the later groups see it as a row read by a key search.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/dbms.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_role.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/qdb.h"
#include "driver/qs_query.h"
#include "driver/qs_srch.h"

namespace {

constexpr const char *kSource = "qs_dexpr.c";

bool traced(uint32_t bit) { return (qs_trace_mask() & bit) != 0; }

}  // namespace

// What an open cursor's select is made of: the select node (its items every column of the
// group's tables as their definitions are at the open), the column references the items name.
struct QsDexprOpen {
  qdb_select_node node;
  std::vector<QsColumnRef> refs;
  std::vector<QpOperand> operands;
  std::vector<dbs_dd *> dds;  // of the tables, as the cursor was opened
  std::vector<std::unique_ptr<QpValue>> outer;  // the current values of the record's outer columns
  qdb_select_cursor *cursor = nullptr;
};

namespace {

// ---- Planning ------------------------------------------------------------------------------------

// Whether the DB expressions serve the part's tables: each with its definition, without reference
// checks, company-number specifications or sets, multi-language or compressed array columns.
bool served(const QsQuery *q, const QsQueryPart *part) {
  if (q->top->flags & QSP_INTERNAL) return false;
  for (const QsTable *t = part->tables; t; t = t->next) {
    if (!t->dd || t->dd->shadow || t->dd->n_mlf || t->ref_conditions || t->compnr_specs) return false;
    if (t->flags & (QST_REF_FLAGS | QST_MULTI_COMPNR | QST_COMPNR_SET | QST_COMPNR_SPEC | QST_UNREADABLE))
      return false;
    // An array kept in element columns and a text kept in parts are columns of their own at their
    // places in the row; an array kept compressed in one binary column is not.
    for (int i = 0; i < t->dd->n_columns; ++i)
      if (t->dd->columns[i].flags & (DBS_COL_COMPR | DBS_COL_MULTILANG | DBS_COL_TRIN)) return false;
    for (const QsColumnRef *r = t->columns; r; r = r->next)
      if (r->language) return false;
  }
  return true;
}

bool in(const std::vector<QsTable *> &set, const QsTable *t) {
  return std::find(set.begin(), set.end(), t) != set.end();
}

// Whether every column of the node belongs to a table of `tables` (a subquery's own tables count
// as given).
bool only_tables(QsQuery *q, QpNode *n, std::vector<QsTable *> tables) {
  QsWalkFrame f{};
  f.query = q;
  f.given = tables.data();
  f.n_given = int32_t(tables.size());
  return qp_walk_tree(n, QSW_TABLES_GIVEN, &f, 0) != 0;
}

void each_operand_of(const QpOperand *o, const std::function<void(const QpOperand *)> &f);

// Every operand of a condition list and of the subqueries it holds, the parts of lists and
// sub-expressions after their whole.
void each_operand(const QpNode *n, const std::function<void(const QpOperand *)> &f) {
  for (; n; n = n->next) {
    if (!(n->flags & QPN_LEAF)) {
      each_operand(static_cast<const QpNode *>(n->child), f);
      continue;
    }
    const auto *e = static_cast<const QpExpr *>(n->child);
    each_operand_of(e->left, f);
    each_operand_of(e->right, f);
  }
}

void each_operand_of(const QpOperand *o, const std::function<void(const QpOperand *)> &f) {
  if (!o) return;
  f(o);
  switch (o->kind) {
    case QpsSubquery: {
      const auto *sub = static_cast<const QsQueryPart *>(o->value.ptr);
      each_operand(sub->where, f);
      each_operand(sub->having, f);
      return;
    }
    case QpsIdxCol: return each_operand_of(qs_plain_operand(o), f);
    case QpCompnrOper: return each_operand_of(static_cast<const QsCompnrSpec *>(o->value.ptr)->operand, f);
    case QpsColList:
    case QpsCombined:
      for (auto *l = static_cast<const QpOperandList *>(o->value.ptr); l; l = l->next) each_operand_of(l->operand, f);
      return;
    case QpSubexpr: {
      const auto *x = static_cast<const QpSubexprRec *>(o->value.ptr);
      for (const QpOperand *part : {x->left, x->right, x->third, x->fourth}) each_operand_of(part, f);
      return;
    }
    default: return;
  }
}

// The subqueries a condition list holds, nested ones after their owner.
void subqueries_of(const QpNode *n, std::vector<QsQueryPart *> *out) {
  each_operand(n, [out](const QpOperand *o) {
    if (o->kind == QpsSubquery) out->push_back(static_cast<QsQueryPart *>(o->value.ptr));
  });
}

// How many binds the text of a node makes at most: its binds, constants, set elements and columns
// of the tables given.
int binds_of(const QpNode *n, const std::vector<QsTable *> &bound) {
  int count = 0;
  each_operand(n, [&](const QpOperand *o) {
    switch (o->kind) {
      case QpsBindVar: case QpString: case QpLong: case QpDouble: ++count; break;
      case QpsFixSet: count += static_cast<const QsFixSet *>(o->value.ptr)->count; break;
      case QpsColumn: count += in(bound, static_cast<const QsColumnRef *>(o->value.ptr)->table) ? 1 : 0; break;
      default: break;
    }
  });
  return count;
}

// Whether the DBMS evaluates the node: the layer's checks of its leaves, no company-number,
// permission or reference leaf, and subqueries that neither group nor hold such leaves.
bool dbms_evaluates(QsQuery *q, QpNode *n);

// A set as a value: a set operand or a bind holding one.
bool holds_set(const QpOperand *o) {
  if (!o) return false;
  if (o->kind == QpSet) return true;
  if (o->kind != QpsBindVar) return false;
  const QpOperand *h = static_cast<const QsBind *>(o->value.ptr)->holder;
  return h && h->kind == QpSet;
}

bool leaves_evaluable(QsQuery *q, QpNode *list) {
  for (QpNode *n = list; n; n = n->next) {
    if (!(n->flags & QPN_LEAF)) {
      if (!leaves_evaluable(q, static_cast<QpNode *>(n->child))) return false;
      continue;
    }
    const auto *e = static_cast<const QpExpr *>(n->child);
    switch (e->op) {
      case QP_COMPNR: case QP_COMPNR_CHK: case QP_PERM_OPER: case QP_SEARCH: case QP_DBVIEW: case QP_ENDQ:
      case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF: return false;
      default: break;
    }
    // IN over a set the driver holds (a host variable's, another driver's subquery result) stays
    // with the driver: the text has a set only as its elements.
    if ((e->op == QP_IN || e->op == QP_NOT_IN) && (!e->right || (e->right->kind != QpsFixSet && e->right->kind != QpsSubquery)))
      return false;
    if (holds_set(e->left) || holds_set(e->right)) return false;
    int check = dbs_sql_check_condition(e->op, e->left, e->right);
    if (check == 1 || check == 2) return false;
  }
  return true;
}

bool dbms_evaluates(QsQuery *q, QpNode *n) {
  QsWalkFrame f{};
  f.query = q;
  if (!qp_walk_tree(n, QSW_DBMS, &f, 0) || !leaves_evaluable(q, n)) return false;
  std::vector<QsQueryPart *> subs;
  subqueries_of(n, &subs);
  // A scalar subquery stays with the driver, which refuses a second row where an engine may take
  // the first; so does one over tables the DB expressions do not serve.
  for (QsQueryPart *sub : subs)
    if (sub->n_group > 0 || sub->having || (sub->flags & (QSP_GROUPED | QSP_USE_SCALAR)) || !served(q, sub) ||
        !leaves_evaluable(q, sub->where))
      return false;
  return true;
}

struct Chain {
  QpNode *head = nullptr;
  QpNode **tail = &head;
  void add(QpNode *n) {
    n->next = nullptr;
    *tail = n;
    tail = &n->next;
  }
};

QsColumnRef *order_column(QsQueryPart *part, const QsOrderEntry &e) {
  if (e.id >= part->n_out || !part->out[e.id]) return nullptr;
  return static_cast<QsColumnRef *>(part->out[e.id]->value.ptr);
}

// The ORDER BY the DBMS may sort by for the first group: every column a plain column of a table
// of the group, none the company number; else none (the driver sorts).
bool dbms_orders(QsQueryPart *part, const std::vector<QsTable *> &group) {
  if (part->n_order == 0 || part->n_group > 0 || (part->flags & QSP_GROUPED)) return false;
  for (int i = 0; i < part->n_order; ++i) {
    const QsColumnRef *ref = order_column(part, part->order[i]);
    if (!ref || !ref->column || !in(group, ref->table) || (ref->flags & QSC_FUNC_MASK) ||
        (ref->flags & QSC_VALUE_MASK) != QSC_AS_COLUMN)
      return false;
  }
  return true;
}

void trace_list(const char *title, QpNode *list) {
  qs_trace("%s", title);
  if (list) qs_dump_tree(list, nullptr, 0, 1);
}

// The leaf of one group: its DB expression record and the Search leaf on it.
QpNode *dexpr_leaf(QsQuery *q, QsQueryPart *part, const std::vector<QsTable *> &group, QpNode *where, bool orders) {
  auto *s = qp_new<QsDbSrch>(q->pool);
  auto *tables = static_cast<QsTable **>(qp_alloc(q->pool, int32_t(sizeof(QsTable *) * group.size())));
  auto *e = qp_new<QpExpr>(q->pool);
  QpOperand *o = s && tables && e ? qs_new_operand(q->pool, QpsDbSrch, s) : nullptr;
  QpNode *leaf = o ? qs_new_node(q->pool, QPN_AND | QPN_LEAF, e) : nullptr;
  if (!leaf) return nullptr;
  std::copy(group.begin(), group.end(), tables);
  s->part = part;
  s->tables = tables;
  s->n_tables = int32_t(group.size());
  s->where = where;
  s->state = 1;
  if (orders) {
    s->order = static_cast<QsDexprOrder *>(qp_alloc(q->pool, int32_t(sizeof(QsDexprOrder)) * part->n_order));
    if (!s->order) return nullptr;
    for (int i = 0; i < part->n_order; ++i) {
      const QsColumnRef *ref = order_column(part, part->order[i]);
      QsDexprOrder &d = s->order[i];
      d.table = int16_t(std::find(group.begin(), group.end(), ref->table) - group.begin());
      std::snprintf(d.column, sizeof d.column, "%s", ref->column->name);
      d.descending = part->order[i].descending;
    }
    s->n_order = part->n_order;
  }
  s->next = q->db_srches;
  q->db_srches = s;
  e->op = QP_SEARCH;
  e->left = o;
  return leaf;
}

// The columns of the tables read before the group that the select's conditions name.
int outer_columns(QsQuery *q, QsDbSrch *s, const std::vector<QsTable *> &bindable) {
  if (!s->where || bindable.empty()) return 0;
  QpList *list = nullptr;
  if (qp_list_new(&list, q->pool) != 0) return -1;
  QsWalkFrame f{};
  f.query = q;
  f.list = list;
  f.all_tables = true;
  qp_walk_tree(s->where, QSW_COLUMNS, &f, 0);
  std::vector<QsColumnRef *> refs;
  for (void *p = qp_list_first(list); p; p = qp_list_next(list)) {
    auto *ref = static_cast<QsColumnRef *>(static_cast<QpOperand *>(p)->value.ptr);
    if (in(bindable, ref->table) && ref->column && std::find(refs.begin(), refs.end(), ref) == refs.end())
      refs.push_back(ref);
  }
  if (refs.empty()) return 0;
  s->outer = static_cast<QsColumnRef **>(qp_alloc(q->pool, int32_t(sizeof(QsColumnRef *) * refs.size())));
  if (!s->outer) return -1;
  std::copy(refs.begin(), refs.end(), s->outer);
  s->n_outer = int32_t(refs.size());
  return 0;
}

// The tables of a group and of the subqueries its conditions hand to the DBMS.
int all_tables(const std::vector<QsTable *> &group, QpNode *where) {
  int n = int(group.size());
  std::vector<QsQueryPart *> subs;
  subqueries_of(where, &subs);
  for (QsQueryPart *sub : subs)
    for (QsTable *t = sub->tables; t; t = t->next) ++n;
  return n;
}

}  // namespace

int qs_dexpr_complete_tree(QsQuery *q, QsQueryPart *part) {
  if (!served(q, part)) return complete_tree(q, part);
  if (qs_begin_plan(q, part) != 0) return -1;
  QsResultView *view = part->view;
  bool t8 = traced(0x8);
  std::vector<QsTable *> tables;
  for (QsTable *t = part->tables; t; t = t->next) tables.push_back(t);
  std::stable_sort(tables.begin(), tables.end(), [](const QsTable *a, const QsTable *b) { return a->position < b->position; });

  QsPlan plan;
  QpNode *rest = part->where;
  std::vector<QsTable *> placed;
  bool first = true;
  size_t at = 0;
  while (at < tables.size()) {
    // The group: the tables from the next position on, at most QS_DEXPR_MAX_TABLES; a table whose
    // company number is not bound ends it after its position once the position was raised.
    std::vector<QsTable *> group;
    int position = tables[at]->position;
    bool raised = false, stop = false;
    while (at < tables.size() && int(group.size()) < QS_DEXPR_MAX_TABLES) {
      QsTable *t = tables[at];
      if (t->position != position) {
        if (stop) break;
        position = t->position;
        raised = true;
      }
      if (raised && (t->flags & QST_COMPNR_NOT_BOUND)) stop = true;
      t->flags |= QST_PLACING;
      group.push_back(t);
      ++at;
    }
    bool orders = first && dbms_orders(part, group);
    if (first && part->n_order > 0 && !orders) view->flags |= QSV_SORT;
    // The conditions: those over tables read before the group go ahead of it, those the DBMS
    // evaluates over the group's tables alone into it, others that need no later table after it;
    // the rest waits for a later group.
    // A column of a table read before the group (of an earlier group, or of a part that owns this
    // one) is a bind of its current value.
    std::vector<QsTable *> known, usable, bindable(placed);
    for (QsQueryPart *owner = part->owner; owner; owner = owner->owner)
      for (QsTable *t = owner->tables; t; t = t->next) bindable.push_back(t);
    std::vector<QsTable *> readable(group);
    readable.insert(readable.end(), bindable.begin(), bindable.end());
    for (int i = 0; i < q->n_tables; ++i) {
      QsTable *t = q->tables[i];
      bool later = t->part == part && !(t->flags & (QST_PLACED | QST_PLACING));
      if (later) continue;
      usable.push_back(t);
      if (!in(group, t)) known.push_back(t);
    }
    // A condition that would take the select past the most binds a text holds runs after it.
    Chain before, inside, after, waiting;
    int binds = 0;
    for (QpNode *n = rest; n;) {
      QpNode *next = n->next;
      n->next = nullptr;
      int more = 0;
      if (!only_tables(q, n, usable)) waiting.add(n);
      else if (only_tables(q, n, known)) before.add(n);
      else if (only_tables(q, n, readable) && dbms_evaluates(q, n) &&
               binds + (more = binds_of(n, bindable)) <= QDB_MAX_INPUT_BINDS)
        inside.add(n), binds += more;
      else after.add(n);
      n = next;
    }
    rest = waiting.head;
    if (all_tables(group, inside.head) > QS_DEXPR_ALL_TABLES) {
      dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 2, DBS_ARG_TEXT, "MaxDbExprTables",
                             DBS_ARG_DECIMAL, all_tables(group, inside.head));
      qs_set_errno(DBS_E_ILLEGAL_STATE);
      return -1;
    }
    if (t8) {
      trace_list("Before DB_EXPR\n", before.head);
      trace_list("In DB_EXPR\n", inside.head);
      trace_list("After DB_EXPR\n", after.head);
    }
    plan.append_all(before.head);
    QpNode *leaf = dexpr_leaf(q, part, group, inside.head, orders);
    if (!leaf || outer_columns(q, static_cast<QsDbSrch *>(static_cast<QpExpr *>(leaf->child)->left->value.ptr),
                               bindable) != 0)
      return -1;
    // Each table's view: the first reads the rows, every one checks its permissions.
    for (size_t i = 0; i < group.size(); ++i) {
      QpNode *node = qs_build_fetched_view(q, part, group[i], i == 0 ? leaf : nullptr, after.head ? after.head : rest);
      if (!node) return -1;
      plan.append(node);
    }
    // The rows come in the order of the DBMS's ORDER BY: the part's result needs no sort.
    if (orders) group[0]->view->flags |= QSV_SORT;
    plan.append_all(after.head);
    for (QsTable *t : group) {
      t->flags = (t->flags & ~QST_PLACING) | QST_PLACED;
      placed.push_back(t);
    }
    first = false;
  }
  plan.append_all(rest);
  for (size_t i = 0; i < placed.size(); ++i) placed[i]->next = i + 1 < placed.size() ? placed[i + 1] : nullptr;
  part->tables = placed.empty() ? nullptr : placed[0];
  if (part->flags & QSP_GROUPED) view->flags |= QSV_GROUP;
  auto *end = qp_new<QpExpr>(q->pool);
  QpNode *endq = end ? qs_new_node(q->pool, QPN_AND | QPN_LEAF, end) : nullptr;
  if (!endq) return -1;
  end->op = QP_ENDQ;
  plan.append(endq);
  qp_link_cond_tree(plan.head, nullptr);
  view->plan = plan.head;
  if (traced(0x8000)) {
    qs_trace("Status of view_expr after completion:\n");
    qs_dump_tree(plan.head, nullptr, 0, 1);
  }
  return 0;
}

// ---- Execution -------------------------------------------------------------------------------------

namespace {

void close_open(QsDbSrch *s) {
  if (!s->open) return;
  if (s->open->cursor) qdb_close_select_cursor(s->open->cursor);
  delete s->open;
  s->open = nullptr;
  s->state = 1;
}

int failed(int number, const char *what) {
  qs_set_errno(number ? number : DBS_E_ILLEGAL_STATE);
  qs_error("%s of a DB expression failed (%d)\n", what, number);
  return -1;
}

int count_expressions(const QsQuery *q) {
  int n = 0;
  for (const QsDbSrch *s = q->db_srches; s; s = s->next) ++n;
  return n;
}

// The select of the expression over the tables' current definitions, opened as a cursor.
int open_select(QsQuery *q, QsDbSrch *s) {
  auto *o = new (std::nothrow) QsDexprOpen;
  if (!o) return failed(DBS_E_MEMORY, "The open");
  size_t n = 0;
  for (int i = 0; i < s->n_tables; ++i) n += size_t(s->tables[i]->dd->n_columns);
  o->refs.resize(n);
  o->operands.resize(n);
  size_t k = 0;
  std::vector<size_t> first(size_t(s->n_tables));
  for (int i = 0; i < s->n_tables; ++i) {
    QsTable *t = s->tables[i];
    o->node.tables.push_back(t);
    o->node.languages.push_back(0);
    o->dds.push_back(t->dd);
    first[size_t(i)] = k;
    for (int c = 0; c < t->dd->n_columns; ++c, ++k) {
      QsColumnRef &r = o->refs[k];
      r.table = t;
      r.column = &t->dd->columns[c];
      r.name = r.column->name;
      r.slot = -1;
      r.flags = QSC_NAMED | QSC_AS_COLUMN;
      o->operands[k].kind = QpsColumn;
      o->operands[k].value.ptr = &r;
      qdb_select_item item;
      item.operand = &o->operands[k];
      o->node.items.push_back(item);
    }
  }
  o->node.where = s->where;
  for (int i = 0; i < s->n_outer; ++i) o->outer.push_back(std::make_unique<QpValue>());
  qdb_select_desc desc;
  if (s->n_outer > 0)
    desc.outer = [s, o](const QsColumnRef *ref) -> const QpOperand * {
      for (int i = 0; i < s->n_outer; ++i)
        if (s->outer[i] == ref) return &o->outer[size_t(i)]->op;
      return nullptr;
    };
  desc.flags = QDB_SEL_COMPLEX | QDB_SEL_ORDERED;
  desc.tree = &o->node;
  // With one DB expression in the query it carries the part's hints.
  if (s->part->hints && count_expressions(q) == 1) desc.hints = o->node.hints = *s->part->hints;
  for (int i = 0; i < s->n_order; ++i) {
    const QsDexprOrder &d = s->order[i];
    const dbs_dd *dd = s->tables[d.table]->dd;
    int position = 0;
    for (int c = 0; c < dd->n_columns && !position; ++c)
      if (std::strcmp(dd->columns[c].name, d.column) == 0) position = int(first[size_t(d.table)]) + c + 1;
    if (!position) {
      delete o;
      qs_illegal(kSource, __LINE__);
      return failed(DBS_E_ILLEGAL_STATE, "The order");
    }
    desc.order.push_back(qdb_order_item{position, d.descending != 0});
  }
  for (int i = 0; i < s->n_tables; ++i)
    if (qs_table_permission_current(q, s->tables[i]) != 0) {
      delete o;
      return -1;
    }
  dbs_session *session = dbs_find_session(q->session);
  if (qdb_open_select_cursor(desc, session, &o->cursor) != 0) {
    int e = dbs_errno;
    delete o;
    return failed(e, "The open");
  }
  s->open = o;
  s->state = 2;
  s->text = qp_strdup(q->pool, o->cursor->text.text.c_str());
  if (traced(0x8)) qs_trace("DB_EXPR %s\n", s->text ? s->text : "");
  return 0;
}

bool time_is_up(const QsQuery *q) { return q->deadline > 0 && int64_t(std::time(nullptr)) >= q->deadline; }

// Whether a table of the expression now has another definition (another company's).
bool moved(const QsDbSrch *s) {
  for (int i = 0; i < s->n_tables; ++i)
    if (s->tables[i]->dd != s->open->dds[size_t(i)]) return true;
  return false;
}

// The fetched row into the rows of the tables.
void put_row(QsDbSrch *s) {
  size_t k = 0;
  for (int i = 0; i < s->n_tables; ++i) {
    QsTable *t = s->tables[i];
    for (int c = 0; c < t->dd->n_columns; ++c, ++k) {
      const dbs_column &col = t->dd->columns[c];
      const uint8_t *v = qdb_select_value(s->open->cursor, k);
      uint8_t *to = t->row_buf + col.offset;
      // A NULL as a key search's read leaves it: zero, a text blank.
      if (v) std::memcpy(to, v, size_t(col.size));
      else std::memset(to, dbms_is_text(&col) ? ' ' : 0, size_t(col.size));
    }
    t->row_state = QS_ROW_READ;
    t->last_search = nullptr;
  }
}

// The read permission of each table on its row (the key searches' row check): 1 allowed, 0 not,
// -1 error.
int rows_allowed(QsDbSrch *s) {
  if (dbs_super_user()) return 1;
  for (int i = 0; i < s->n_tables; ++i) {
    const dbs_dd *dd = s->tables[i]->dd;
    if (dbs_action_allowed(dd, s->tables[i]->row_buf, DBS_ACT_READ, dd->compnr, dd->data_compnr) == 0) continue;
    if (dbs_errno == DBS_E_PERMISSION) return 0;
    return -1;
  }
  return 1;
}

}  // namespace

int qs_dexpr_next_row(QsQuery *q, QpOperand *operand) {
  auto *s = operand ? static_cast<QsDbSrch *>(operand->value.ptr) : nullptr;
  if (!s || s->n_tables < 1) {
    qs_illegal(kSource, __LINE__);
    return -1;
  }
  for (int i = 0; i < s->n_tables; ++i) {
    QsTable *t = s->tables[i];
    if (!t->dd) return failed(DBS_E_ILLEGAL_STATE, "The read");
    if (!t->row_buf && !(t->row_buf = static_cast<uint8_t *>(qp_alloc(q->pool, t->dd->row_len + 1)))) return -1;
  }
  // A table that moved to another company's definition since the open: the select is opened again
  // before its next execution.
  if (s->open && s->state == 2 && moved(s)) close_open(s);
  if (!s->open && open_select(q, s) != 0) return -1;
  if (s->state == 2) {
    // The binds of the earlier tables' columns take their current values.
    for (int i = 0; i < s->n_outer; ++i) {
      QpOperand column{QpsColumn, {}};
      column.value.ptr = s->outer[i];
      if (qp_eval_operand(qs_eval_context, s->open->outer[size_t(i)].get(), &column) != 0) return -1;
    }
    if (qdb_exec_select_cursor(s->open->cursor) != 0) return failed(dbs_errno, "The execute");
    s->state = 3;
  }
  for (;;) {
    if (time_is_up(q)) {
      qs_set_errno(DBS_E_TIME_LIMIT);
      qs_error("Query time limit reached");
      return -1;
    }
    if (qdb_fetch_select_cursor(s->open->cursor) != 0) {
      if (dbs_errno != 110) return failed(dbs_errno, "The fetch");
      s->state = 2;
      for (int i = 0; i < s->n_tables; ++i) s->tables[i]->row_state = 0;
      return 1;
    }
    put_row(s);
    int allowed = rows_allowed(s);
    if (allowed < 0) return failed(dbs_errno, "The permission check");
    if (allowed) return 0;
  }
}

void qs_dexpr_end(QpOperand *operand) {
  auto *s = static_cast<QsDbSrch *>(operand->value.ptr);
  if (!s->open || s->state != 3) return;
  if (dbs_sql_break_cursor(&s->open->cursor->statement) != 0) {
    close_open(s);
    return;
  }
  s->state = 2;
}

void qs_dexpr_close(QsQuery *q) {
  for (QsDbSrch *s = q->db_srches; s; s = s->next) close_open(s);
}

// Search building: the index a column or column list is read by, and the search operators of a
// table formed from its sorted condition list: one per branch of an OR list, otherwise one from
// the first key condition with the conditions of its AND chain that bound the same index. A
// condition a search cannot represent whole stays a filter after the search leaf.
#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/dbs_stmt.h"
#include "driver/qs_query.h"
#include "driver/qs_srch.h"

namespace {

constexpr const char *kSource = "qs_optim.c";

bool traced(uint32_t bit) { return (qs_trace_mask() & bit) != 0; }

// The columns of a column operand (60) or column list (66); the table's dictionary of the first.
bool operand_columns(const QpOperand *o, std::vector<dbs_column *> *cols, const dbs_dd **dd) {
  cols->clear();
  *dd = nullptr;
  auto take = [&](const QpOperand *c) {
    if (!c || c->kind != QpsColumn) {
      qs_illegal(kSource, __LINE__);
      return false;
    }
    auto *ref = static_cast<const QsColumnRef *>(c->value.ptr);
    if (!*dd) *dd = ref->table->dd;
    cols->push_back(ref->column);
    return true;
  };
  o = qs_plain_operand(o);
  if (o->kind == QpsColumn) return take(o);
  if (o->kind != QpsColList) return false;
  for (auto *l = static_cast<const QpOperandList *>(o->value.ptr); l; l = l->next)
    if (!take(l->operand)) return false;
  return true;
}

// The index a leaf's left side is read by: null when none starts with its first column.
const dbs_index *index_of(const QpOperand *left, int *mode) {
  std::vector<dbs_column *> cols;
  const dbs_dd *dd;
  *mode = DBS_MATCH_NONE;
  if (!operand_columns(left, &cols, &dd) || !dd || cols.empty()) return nullptr;
  for (dbs_column *c : cols)
    if (!c) return nullptr;
  cols.push_back(nullptr);
  int count = 0;
  const dbs_index *index = dbs_dict_find_index(dd, cols.data(), mode, &count);
  return *mode == DBS_MATCH_NONE ? nullptr : index;
}

// The key part of a search holding a column: its number, -1 for none.
int part_of(const QsSrchOper *s, const dbs_column *c) {
  for (int i = 0; i < s->n_parts; ++i)
    if (s->parts[i].column == c) return i;
  return -1;
}

const dbs_column *column_of(const QpOperand *o) {
  o = qs_plain_operand(o);
  return o && o->kind == QpsColumn ? static_cast<const QsColumnRef *>(o->value.ptr)->column : nullptr;
}

// The elements of a value list (70) or column list (66).
std::vector<QpOperand *> elements(const QpOperand *o) {
  std::vector<QpOperand *> out;
  o = qs_plain_operand(o);
  if (o && (o->kind == QpsCombined || o->kind == QpsColList))
    for (auto *l = static_cast<const QpOperandList *>(o->value.ptr); l; l = l->next) out.push_back(l->operand);
  return out;
}

// The two values of a range pair (BETWEEN, INRANGE), or false.
bool range_pair(const QpOperand *o, QpOperand **low, QpOperand **high) {
  if (!o || o->kind != QpSubexpr) return false;
  auto *e = static_cast<const QpSubexprRec *>(o->value.ptr);
  if (e->op != QP_RNG || !e->left || !e->right) return false;
  *low = e->left;
  *high = e->right;
  return true;
}

bool ref_operator(int op) { return op >= QP_REF_SKIP && op <= QP_REF_CLRUNREF; }
int ref_kind(int op) {
  switch (op) {
    case QP_REF_SKIP: return QSS_REF_SKIP;
    case QP_REF_SETUNREF: return QSS_REF_SETUNREF;
    case QP_REF_CLRUNREF: return QSS_REF_CLRUNREF;
    default: return QSS_REF_CLEAR;
  }
}

bool never_bounds(int op) {
  switch (op) {
    case QP_NE: case QP_LIKE: case QP_NOT_LIKE: case QP_IN: case QP_NOT_IN: case QP_EXISTS: case QP_NOT_EXISTS:
    case QP_NOT_BETWEEN: case QP_NOT_INRANGE: case QP_ALIKE: case QP_NOT_ALIKE: return true;
    default: return false;
  }
}

struct Builder {
  QsQuery *q;
  QsSrchOper *s;

  // Whether a value depends on the searched table itself (a column of its own row).
  bool own_value(QpOperand *value) {
    QsWalkFrame f{};
    f.table = s->table;
    f.query = q;
    f.probe = true;
    return do_on_operand(value, QSW_COST_LIST, &f, 0) > 0;
  }

  // One bound on key part `part`: null when the value cannot bound the key.
  QsSrchBound *col(QsSrchBound **target, QpOperand *value, int part, int op) {
    if (!value || own_value(value)) return nullptr;
    if (op == QP_BETWEEN || op == QP_INRANGE) {
      QpOperand *low, *high;
      if (!range_pair(value, &low, &high)) {
        qs_illegal(kSource, __LINE__);
        return nullptr;
      }
      if (own_value(low) || own_value(high)) return nullptr;
      bool between = op == QP_BETWEEN;
      QsSrchBound *b = qs_srch_add_bound(q, s, part, nullptr, low, between ? QP_GE : QP_XGE);
      if (!b || !qs_srch_add_bound(q, s, part, nullptr, high, between ? QP_LE : QP_XLE)) return nullptr;
      return b;
    }
    return qs_srch_add_bound(q, s, part, target, value, op);
  }

  // A bound whose chain goes on over the following key parts (a row-value comparison).
  QsSrchBound *chained(QsSrchBound *head, QpOperand *value, int op) {
    auto *b = qp_new<QsSrchBound>(q->pool);
    if (!b) return nullptr;
    b->value = value;
    b->op = op;
    head->chain = b;
    return b;
  }

  // A row-value comparison (columns C against values V) as one bound of C1 whose chain covers the
  // following key columns in order: 1 whole, 0 when it must also stay a filter.
  int row_comparison(const std::vector<QpOperand *> &c, const std::vector<QpOperand *> &v, int op) {
    int first = part_of(s, column_of(c[0]));
    if (first < 0) return 0;
    size_t n = c.size() < v.size() ? c.size() : v.size();
    size_t used = 1;
    while (used < n && first + int(used) < s->n_parts && part_of(s, column_of(c[used])) == first + int(used) &&
           !own_value(v[used]))
      ++used;
    int bound_op = op;
    bool whole = used == c.size() || used == v.size();
    if (!whole) {
      // The part of the comparison the index holds is only a weaker bound.
      if (op == QP_GT) bound_op = QP_GE;
      if (op == QP_LT) bound_op = QP_LE;
    }
    QsSrchBound *head = col(nullptr, v[0], first, bound_op);
    if (!head) return 0;
    QsSrchBound *at = head;
    for (size_t i = 1; i < used; ++i)
      if (!(at = chained(at, v[i], bound_op))) return 0;
    return whole ? 1 : 0;
  }

  // A comparison whose left side is a column list: 1 represented whole, 0 it also stays a filter.
  int combined(int op, QpOperand *left, QpOperand *right) {
    std::vector<QpOperand *> c = elements(left);
    if (c.empty()) return 0;
    if (c.size() == 1) {
      int part = part_of(s, column_of(c[0]));
      if (part < 0) return 0;
      QpOperand *low, *high;
      if (range_pair(right, &low, &high)) {
        std::vector<QpOperand *> lo = elements(low), hi = elements(high);
        low = lo.empty() ? low : lo[0];
        high = hi.empty() ? high : hi[0];
        bool between = op == QP_BETWEEN;
        if (!col(nullptr, low, part, between ? QP_GE : QP_XGE)) return 0;
        if (!own_value(high) && !col(nullptr, high, part, between ? QP_LE : QP_XLE)) return 0;
        return 1;
      }
      std::vector<QpOperand *> v = elements(right);
      return col(nullptr, v.empty() ? right : v[0], part, op) ? 1 : 0;
    }
    auto per_column = [&](const std::vector<QpOperand *> &values, int column_op) {
      int whole = values.size() >= c.size() ? 1 : 0;
      for (size_t i = 0; i < c.size() && i < values.size(); ++i) {
        int part = part_of(s, column_of(c[i]));
        if (part < 0 || !col(nullptr, values[i], part, column_op)) whole = 0;
      }
      return whole;
    };
    switch (op) {
      case QP_EQ:
      case QP_XGT: case QP_XGE: case QP_XLT: case QP_XLE: return per_column(elements(right), op);
      case QP_INRANGE: {
        QpOperand *low, *high;
        if (!range_pair(right, &low, &high)) return 0;
        int a = per_column(elements(low), QP_XGE), b = per_column(elements(high), QP_XLE);
        return a && b;
      }
      case QP_GT: case QP_GE: case QP_LT: case QP_LE: return row_comparison(c, elements(right), op);
      case QP_BETWEEN: {
        QpOperand *low, *high;
        if (!range_pair(right, &low, &high)) return 0;
        int a = row_comparison(c, elements(low), QP_GE), b = row_comparison(c, elements(high), QP_LE);
        return a && b;
      }
      default:
        qs_illegal(kSource, __LINE__);
        qs_trace("Operator %d in make_srch_oper_combined_col\n", op);
        return 0;
    }
  }

  // A reference check: one equality per key part; -1 an internal fault.
  int reference(int op, QpOperand *left, QpOperand *right) {
    auto set_kind = [&](bool first) {
      int kind = ref_kind(op);
      if (!(s->flags & QSS_REF) || kind < s->kind) s->kind = uint8_t(kind);
      if (first) s->flags |= QSS_REF | QSS_REF_PARTIAL;
    };
    bool first = !(s->flags & QSS_REF);
    if (left->kind == QpsColumn) {
      if (part_of(s, column_of(left)) != 0) return 0;
      set_kind(first);
      if (s->n_parts == 1) s->flags &= ~QSS_REF_PARTIAL;
      if (!qs_srch_add_bound(q, s, 0, nullptr, right, op)) return -1;
      return 1;
    }
    std::vector<QpOperand *> c = elements(left), v = elements(right);
    if (left->kind != QpsColList || v.empty()) {
      qs_illegal(kSource, __LINE__);
      return -1;
    }
    set_kind(first);
    int filled = 0;
    for (size_t i = 0; i < c.size() && i < v.size(); ++i) {
      int part = part_of(s, column_of(c[i]));
      if (part < 0 || !qs_srch_add_bound(q, s, part, nullptr, v[i], op)) {
        qs_illegal(kSource, __LINE__);
        return -1;
      }
      ++filled;
    }
    if (filled >= s->n_parts) s->flags &= ~QSS_REF_PARTIAL;
    return 1;
  }

  // Offers a leaf's comparison to the search: 1 absorbed, 0 it stays a filter, -1 a fault.
  int offer(QpExpr *e) {
    if (!e || !e->left || never_bounds(e->op)) return 0;
    QpOperand *left = qs_plain_operand(e->left);
    if (ref_operator(e->op)) return reference(e->op, left, e->right);
    if (left->kind == QpsColumn) {
      if (static_cast<QsColumnRef *>(left->value.ptr)->table != s->table) return 0;
      int part = part_of(s, column_of(left));
      if (part < 0) return 0;
      std::vector<QpOperand *> v = elements(e->right);
      return col(nullptr, v.empty() ? e->right : v[0], part, e->op) ? 1 : 0;
    }
    if (left->kind == QpsColList) return combined(e->op, left, e->right);
    return 0;
  }
};

QpNode *new_leaf(QsQuery *q, QpExpr *e) { return qs_new_node(q->pool, QPN_AND | QPN_LEAF, e); }

// Whether the search's leading part meets the aggregated column before a part without equality.
void minmax(QsQueryPart *part, QsResultView *view, QsSrchOper *s) {
  if (!(part->flags & (QSP_MAX | QSP_MIN)) || part->n_out < 1) return;
  const dbs_column *target = static_cast<QsColumnRef *>(part->out[0]->value.ptr)->column;
  bool max = (part->flags & QSP_MAX) != 0;
  for (int i = 0; i < s->n_parts; ++i) {
    if (s->parts[i].column == target) {
      if (traced(0x800))
        qs_trace("optim min/max; scan index %d in %sscending order\n", s->index ? s->index->number : 1, max ? "de" : "a");
      view->flags |= max ? QSV_DESC : QSV_ASC;
      return;
    }
    if (!s->parts[i].eq) break;
  }
  if (traced(0x800)) qs_trace("optim min/max not possible!\n");
  part->flags &= ~(QSP_MAX | QSP_MIN);
}

bool index_hints(const QsQueryPart *part) {
  return part->hints && (part->hints->mask & QPH_INDEX) && part->hints->index_hints;
}

// Matches a leaf's indexed column against the hints for its table: of the hinted indexes that
// begin with all of its columns (the index already chosen at its own match mode) the one of the
// lowest mode, the first on equal modes, becomes the cost record's index with mode and count 0
// and the hint's direction. False when no hinted index begins with the columns.
bool match_hint(const QsQueryPart *part, const QsTable *t, QpOperand *left) {
  if (!left || left->kind != QpsIdxCol) return false;
  auto *cost = static_cast<QsColumnCost *>(left->value.ptr);
  std::vector<dbs_column *> cols;
  const dbs_dd *dd;
  if (!operand_columns(left, &cols, &dd) || !dd || cols.empty()) return false;
  for (dbs_column *c : cols)
    if (!c) return false;
  const dbs_index *best = nullptr;
  const QpIndexHint *by = nullptr;
  int best_mode = DBS_MATCH_LEADING;
  QpList *hints = part->hints->index_hints;
  for (void *p = qp_list_first(hints); p; p = qp_list_next(hints)) {
    auto *h = static_cast<const QpIndexHint *>(p);
    if (reinterpret_cast<const QsTable *>(h->table) != t) continue;
    for (int i = 0; i < h->count; ++i) {
      const dbs_index *x = dbs_find_index_by_number(dd, h->numbers[i]);
      if (!x) continue;
      int mode = x == cost->index ? cost->mode : dbs_index_match(x, cols.data(), int(cols.size()));
      if (mode < best_mode) best = x, best_mode = mode, by = h;
    }
  }
  if (!best) return false;
  cost->index = best;
  cost->mode = 0;
  cost->count = 0;
  cost->direction = by->direction;
  if (traced(0x40)) qs_trace("Hints: found index hint match\n");
  return true;
}

// Marks a node hinted (QPN_HINTED) or not (QPN_NOT_HINTED); a node already marked keeps its mark.
bool hinted_node(const QsQueryPart *part, const QsTable *t, QpNode *n) {
  if (n->flags & (QPN_HINTED | QPN_NOT_HINTED)) return (n->flags & QPN_HINTED) != 0;
  bool hinted;
  if (n->flags & QPN_LEAF) {
    auto *e = static_cast<QpExpr *>(n->child);
    hinted = e && match_hint(part, t, e->left);
  } else {
    auto *first = static_cast<QpNode *>(n->child);
    bool any = false, all = first != nullptr;
    for (QpNode *m = first; m; m = m->next) {
      bool h = hinted_node(part, t, m);
      any |= h;
      all &= h;
    }
    hinted = first && (first->flags & 7) == QPN_OR ? all : any;
  }
  n->flags |= hinted ? QPN_HINTED : QPN_NOT_HINTED;
  return hinted;
}

// The columns of a condition's left side: a column, a column list or a combined column.
std::vector<const dbs_column *> left_columns(const QpOperand *left) {
  std::vector<const dbs_column *> out;
  std::vector<QpOperand *> parts = elements(left);
  if (parts.empty()) parts.push_back(const_cast<QpOperand *>(qs_plain_operand(left)));
  for (QpOperand *p : parts) {
    const dbs_column *c = column_of(p);
    if (!c) return {};
    out.push_back(c);
  }
  return out;
}

// A strict bound ("<" or ">") on the columns of index 1 that follow the parts of an index with
// duplicates in its order, beside an equality on all parts of that index in the same AND chain
// (the restart of a walk inside a run of equal values): the index with duplicates, and those
// columns as the tail of its search, so that the search reads from the row after the bound
// within the run instead of all rows beyond the bound by index 1. Null otherwise.
const dbs_index *equal_before_tail(QpNode *leaf, const dbs_index *index, const dbs_dd *dd,
                                   std::vector<dbs_column *> *tail) {
  auto *e = static_cast<QpExpr *>(leaf->child);
  if (e->op != QP_GT && e->op != QP_LT) return nullptr;
  std::vector<const dbs_column *> bounded = left_columns(e->left);
  if (bounded.empty() || !index || index->number != 1 || !dd) return nullptr;
  for (QpNode *n = leaf->next; n && (n->flags & QPN_LEAF); n = n->next) {
    auto *x = static_cast<QpExpr *>(n->child);
    if (!x || x->op != QP_EQ || !x->left) continue;
    std::vector<const dbs_column *> equal = left_columns(x->left);
    for (int i = 0; i < dd->n_indexes; ++i) {
      const dbs_index &d = dd->indexes[i];
      if (!d.Dupl || size_t(d.n_parts) != equal.size() || !std::equal(equal.begin(), equal.end(), d.parts)) continue;
      std::vector<dbs_column *> order = dbs_index_order_columns(dd, d.number);
      if (order.size() != size_t(d.n_parts) + bounded.size() ||
          !std::equal(bounded.begin(), bounded.end(), order.begin() + d.n_parts))
        continue;
      tail->assign(order.begin() + d.n_parts, order.end());
      return &d;
    }
  }
  return nullptr;
}

}  // namespace

// One search operator from the leaf at *at and the leaves of the chain after it; the leaf becomes
// the search leaf, the leaves the search does not represent whole follow it as filters.
int qs_make_search_oper(QsQuery *q, QsQueryPart *part, QsResultView *view, QpNode **at) {
  QpNode *leaf = *at;
  auto *e = static_cast<QpExpr *>(leaf->child);
  if (!(leaf->flags & QPN_LEAF) || leaf->rank < 1 || leaf->rank > 5 || !e || !e->left) {
    qs_illegal(kSource, __LINE__);
    return -1;
  }
  QsTable *t = view->table;
  // An indexed column reads the index of its cost record (a hint's when one chose it); a plain
  // column the index that begins with it.
  const dbs_index *index = nullptr;
  int direction = 0;
  if (e->left->kind == QpsIdxCol) {
    auto *cost = static_cast<const QsColumnCost *>(e->left->value.ptr);
    index = cost->index;
    direction = cost->direction;
  } else if (e->left->kind == QpsColumn) {
    int mode = DBS_MATCH_NONE;
    index = index_of(e->left, &mode);
  }
  if (!index) {
    qs_illegal(kSource, __LINE__);
    return -1;
  }
  std::vector<dbs_column *> after;
  if (const dbs_index *whole = equal_before_tail(leaf, index, t->dd, &after)) index = whole, direction = 0;
  QsSrchOper *s = qs_new_srch_oper(q, t, index, after.data(), int(after.size()));
  if (!s) return -1;
  if (direction == 1) s->flags |= QSS_HINT_ASC;
  if (direction == 2) s->flags |= QSS_HINT_DESC;
  Builder b{q, s};
  // The leaf itself and the leaves after it, up to the first node with a sub-list.
  std::vector<QpNode *> kept;
  QpNode *rest = leaf->next;
  for (QpNode *n = leaf; n; n = rest) {
    if (n != leaf && !(n->flags & QPN_LEAF)) break;
    rest = n->next;
    int r = b.offer(static_cast<QpExpr *>(n->child));
    if (r < 0) return -1;
    if (r == 0) {
      // The leaf itself stays as a filter in a node of its own; the search takes its place.
      QpNode *filter = n == leaf ? new_leaf(q, e) : n;
      if (!filter) return -1;
      kept.push_back(filter);
    }
  }
  for (int i = 0; i < s->n_parts; ++i) {
    QsSrchKeyPart &k = s->parts[i];
    k.range = k.eq ? uint8_t(QSK_HAS_LOW | QSK_HAS_HIGH) : uint8_t((k.low ? QSK_HAS_LOW : 0) | (k.high ? QSK_HAS_HIGH : 0));
  }
  if ((s->flags & QSS_REF) && s->kind != QSS_REF_SKIP)
    for (int i = 0; i < s->n_parts; ++i) {
      const QsSrchKeyPart &k = s->parts[i];
      bool plain_eq = false;
      for (const QsSrchBound *x = k.eq; x; x = x->next) plain_eq |= !ref_operator(x->op) || x->op == QP_REF_SKIP;
      if (k.low || k.high || plain_eq) s->flags |= QSS_REF_RANGES;
    }
  auto *search = qp_new<QpExpr>(q->pool);
  QpOperand *operand = search ? qs_new_operand(q->pool, QpsSrchOper, s) : nullptr;
  if (!operand) return -1;
  search->left = operand;
  search->op = QP_SEARCH;
  leaf->child = search;
  leaf->flags = uint8_t((leaf->flags & ~QPN_OR) | QPN_AND | QPN_LEAF);
  QpNode *tail = leaf;
  for (QpNode *f : kept) {
    f->flags = uint8_t((f->flags & ~QPN_OR) | QPN_AND);
    tail->next = f;
    tail = f;
  }
  tail->next = rest;
  ++t->n_search_opers;
  minmax(part, view, s);
  return 0;
}

// The hinted node of the list at *at goes to its front: the walk marks the nodes while their costs
// stay below 6 and stops at the first hinted one.
void qs_apply_index_hint(QpNode **at, QsQueryPart *part, QsTable *table) {
  QpNode *first = *at;
  if (!first || !index_hints(part) || first->rank <= 2) return;
  QpNode **link = at;
  for (QpNode *n = first; n && n->rank < 6; link = &n->next, n = n->next) {
    if (!hinted_node(part, table, n)) continue;
    if (traced(0x40)) {
      qs_trace("Hints: found hinted node\n");
      qs_dump_tree(n, n->next, 0, 0);
    }
    if (n == first) return;
    *link = n->next;
    n->next = first;
    *at = n;  // the continuations are linked when the view's plan is complete
    return;
  }
}

// Forms the search operators of a table view from the table's sorted condition list at *list.
int qs_make_search_opers(QsQuery *q, QsQueryPart *part, QsResultView *view, QpNode **list) {
  for (QpNode **at = list; *at; at = &(*at)->next) {
    QpNode *n = *at;
    if (n->rank > 5) {
      if (n->rank > 6) qs_illegal(kSource, __LINE__);
      return 0;
    }
    auto *child = static_cast<QpNode *>(n->child);
    if (!(n->flags & QPN_LEAF) && child && (child->flags & 7) == QPN_OR) {
      if (part->flags & (QSP_MAX | QSP_MIN)) {
        if (traced(0x800)) qs_trace("Multiple srch opers; min/max optimisation cancelled\n");
        part->flags &= ~(QSP_MAX | QSP_MIN);
      }
      for (QpNode **m = reinterpret_cast<QpNode **>(&n->child); *m; m = &(*m)->next) {
        QpNode *member = *m;
        if ((member->flags & 7) != QPN_OR) qs_trace("Expected OrList, found %d\n", member->flags & 7);
        if (member->flags & QPN_LEAF) {
          if (member->rank < 2) continue;
          // The leaf goes into a sub-list of its own, which the search then heads.
          QpNode *copy = new_leaf(q, static_cast<QpExpr *>(member->child));
          if (!copy) return -1;
          copy->rank = member->rank;
          member->flags = uint8_t((member->flags & ~(QPN_LEAF | 7)) | 4);
          member->child = copy;
          if (qs_make_search_oper(q, part, view, reinterpret_cast<QpNode **>(&member->child)) != 0) return -1;
        } else {
          member->flags = uint8_t((member->flags & ~7) | 4);
          if (qs_make_search_opers(q, part, view, reinterpret_cast<QpNode **>(&member->child)) != 0) return -1;
        }
      }
      return 0;
    }
    qs_apply_index_hint(at, part, view->table);
    n = *at;
    if (n->rank < 2) continue;
    if (n->flags & QPN_LEAF) return qs_make_search_oper(q, part, view, at);
    return qs_make_search_opers(q, part, view, reinterpret_cast<QpNode **>(&n->child));
  }
  return 0;
}

// Table views and the evaluation of result views: the DBView leaf of a table with its condition
// list (the search or scan leaf first, the permission check last) and the columns reading a row
// of it delivers; the walk of a condition list that reads the tables row by row and backtracks
// to the last row source when a condition fails; the duplicate rows of a table read by several
// searches; the result of a query part (its rows streamed, or collected, sorted and grouped into a
// store, a subquery's value, set or existence) and the output rows of the reply.
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/al_log.h"
#include "base/al_num.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_session.h"
#include "driver/qs_query.h"
#include "driver/qs_srch.h"
#include "qpcore/qp_rds.h"
#include "rds/rds.h"
#include "rds/rds_group.h"
#include "rds/rds_layout.h"

// Where the walk of one condition list stands.
struct QsWalk {
  std::vector<QpNode *> nodes;
  std::vector<bool> source;  // the node delivers rows (a table view, a search, a company step)
  std::vector<bool> stepped;  // a company step of one number has given it
  size_t pos = 0;
  bool started = false;
  size_t branch = 0;  // a union of searches: the branch being read (1-based), 0 none
  std::vector<size_t> order;  // a union read in the order its searches start (empty: as listed)
  bool passable = false;      // the branch read last gave all the rows its part can use
};
// What a part's result store holds: the column references of its row and their layout.
struct QsPartLayout {
  std::vector<QsColumnRef *> refs;
  std::vector<rds_col> cols;
  int32_t row_size = 0;
  int count_column = 0;        // 1-based, 0 none
  std::vector<int16_t> avg;    // 1-based AVG columns, 0-terminated
};
struct QsWalks {
  std::unordered_map<const void *, QsWalk> by_owner;
  std::unordered_map<const QsQueryPart *, QsPartLayout> layouts;
};

namespace {

constexpr const char *kSource = "qp_view.c";

bool traced(uint32_t bit) { return (qs_trace_mask() & bit) != 0; }

const char *plain(const char *name, char *out) {
  size_t i = 0;
  for (; i < 8 && name[i] && name[i] != ' '; ++i) out[i] = name[i];
  out[i] = '\0';
  return out;
}

// ---- Row sources and the walk -------------------------------------------------------------------

bool holds_source(const QpNode *list) {
  for (const QpNode *n = list; n; n = n->next) {
    if (n->flags & QPN_LEAF) {
      int op = static_cast<const QpExpr *>(n->child)->op;
      if (op == QP_SEARCH || op == QP_DBVIEW || op == QP_COMPNR) return true;
    } else if (holds_source(static_cast<const QpNode *>(n->child))) {
      return true;
    }
  }
  return false;
}

bool is_source(const QpNode *n) {
  if (n->flags & QPN_LEAF) {
    int op = static_cast<const QpExpr *>(n->child)->op;
    return op == QP_SEARCH || op == QP_DBVIEW || op == QP_COMPNR;
  }
  return holds_source(static_cast<const QpNode *>(n->child));
}

QsWalk &walk_of(QsQuery *q, const void *owner, QpNode *list) {
  if (!q->walks) q->walks = new QsWalks;
  auto [it, added] = q->walks->by_owner.try_emplace(owner);
  QsWalk &w = it->second;
  if (added)
    for (QpNode *n = list; n; n = n->next) {
      w.nodes.push_back(n);
      w.source.push_back(is_source(n));
      w.stepped.push_back(false);
    }
  return w;
}

// Forgets where the walks of a list and its sub-lists stand.
QsPartLayout &layout_of(QsQuery *q, const QsQueryPart *part) {
  if (!q->walks) q->walks = new QsWalks;
  return q->walks->layouts[part];
}

void reset_walks(QsQuery *q, const void *owner, QpNode *list) {
  if (!q->walks) return;
  if (auto it = q->walks->by_owner.find(owner); it != q->walks->by_owner.end()) {
    it->second.started = false;
    it->second.branch = 0;
    it->second.passable = false;
    it->second.stepped.assign(it->second.stepped.size(), false);
  }
  for (QpNode *n = list; n; n = n->next)
    if (!(n->flags & QPN_LEAF)) reset_walks(q, n, static_cast<QpNode *>(n->child));
}

int list_next(QsQuery *q, const void *owner, QpNode *list);

// The search of a branch of a union: a search leaf, or an AND list of one search leaf and leaves
// that read nothing; null for any other branch.
QsSrchOper *branch_search(const QpNode *member) {
  auto leaf_search = [](const QpNode *n) -> QsSrchOper * {
    if (!(n->flags & QPN_LEAF)) return nullptr;
    auto *e = static_cast<const QpExpr *>(n->child);
    bool search = e && e->op == QP_SEARCH && e->left && e->left->kind == QpsSrchOper;
    return search ? static_cast<QsSrchOper *>(e->left->value.ptr) : nullptr;
  };
  if (member->flags & QPN_LEAF) return leaf_search(member);
  auto *list = static_cast<const QpNode *>(member->child);
  if (!list || (list->flags & 7) != QPN_AND) return nullptr;
  QsSrchOper *found = nullptr;
  for (const QpNode *n = list; n; n = n->next) {
    if (QsSrchOper *s = leaf_search(n)) {
      if (found) return nullptr;
      found = s;
    } else if (is_source(n)) {
      return nullptr;
    }
  }
  return found;
}

// A union whose table keeps only the first rows of its order (`search_order`: the rows are
// collected, sorted and cut, each search ending once it gave that many): its branches are read
// from the one whose rows start first, so that the branches after one that gave all the rows the
// part can use, whose rows all follow the last of them, are passed over (they add none of the
// first rows). Without that order the branches are read as listed.
void order_union(QsQuery *q, QsWalk &w) {
  w.order.clear();
  w.passable = false;
  std::vector<QsSrchOper *> searches;
  for (QpNode *member : w.nodes) {
    QsSrchOper *s = branch_search(member);
    if (!s || (s->flags & QSS_REF) || s->kind != QSS_KEY_SEARCH || s->state != QSS_NOT_STARTED) return;
    if (!searches.empty() && (s->table != searches[0]->table || s->index != searches[0]->index)) return;
    searches.push_back(s);
  }
  if (searches.size() < 2 || !searches[0]->table->search_order) return;
  for (QsSrchOper *s : searches)
    if (qs_srch_prepare(q, s) < 0) return;  // its own start reports it
  searches[0]->table->last_search = nullptr;
  for (size_t i = 0; i < searches.size(); ++i) {
    w.order.push_back(i);
    for (size_t j = i; j > 0 && qs_srch_start_compare(searches[w.order[j - 1]], searches[w.order[j]]) > 0; --j)
      std::swap(w.order[j - 1], w.order[j]);
  }
}

// A node that delivers rows with a sub-list: a union of the searches of its OR branches, or one
// AND chain.
int sub_source_next(QsQuery *q, QpNode *n) {
  auto *child = static_cast<QpNode *>(n->child);
  uint8_t kind = child ? child->flags & 7 : 0;
  if (kind == QPN_AND) return list_next(q, n, child);
  QsWalk &w = walk_of(q, n, child);
  if (w.branch == 0) {
    w.branch = 1;
    order_union(q, w);
  }
  while (w.branch <= w.nodes.size()) {
    QpNode *member = w.nodes[w.order.empty() ? w.branch - 1 : w.order[w.branch - 1]];
    if (w.passable) {
      // The table's row is still the last the branch before gave.
      QsSrchOper *s = branch_search(member);
      if (qs_srch_row_precedes(q, s, s->table->row_buf)) {
        ++w.branch;
        continue;
      }
    }
    int r = (member->flags & QPN_LEAF) ? eval_expression(qs_eval_context, member)
                                       : list_next(q, member, static_cast<QpNode *>(member->child));
    if (r != 1) return r;
    if (!w.order.empty()) {
      QsSrchOper *s = branch_search(member);
      w.passable = (s->flags & QSS_FILLED) && s->table->last_search == s;
    }
    ++w.branch;
  }
  w.branch = 0;
  return 1;
}

// Whether a company step walks a set of numbers (it ends by itself) rather than one number.
bool steps_a_set(const QpExpr *e) {
  const QpOperand *v = e->right;
  if (v && v->kind == QpCompnrOper) v = static_cast<const QsCompnrSpec *>(v->value.ptr)->operand;
  QpValue value;
  return v && qp_eval_operand(qs_eval_context, &value, v) == 0 && value.op.kind == QpSet;
}

int node_next(QsQuery *q, QsWalk &w, size_t i) {
  QpNode *n = w.nodes[i];
  bool source = w.source[i];
  if (n->flags & QPN_LEAF) {
    auto *e = static_cast<QpExpr *>(n->child);
    if (e->op != QP_COMPNR || steps_a_set(e)) return eval_expression(qs_eval_context, n);
    // One number: the table gets its company once.
    if (w.stepped[i]) return w.stepped[i] = false, 1;
    int r = eval_expression(qs_eval_context, n);
    w.stepped[i] = r == 0;
    return r;
  }
  if (source) return sub_source_next(q, n);
  return qp_eval_cond_tree(qs_eval_context, static_cast<QpNode *>(n->child));
}

// The next combination of rows for which every node of the list holds: 0, 1 no more, -1.
int list_next(QsQuery *q, const void *owner, QpNode *list) {
  QsWalk &w = walk_of(q, owner, list);
  size_t n = w.nodes.size();
  size_t i;
  if (!w.started) {
    w.started = true;
    i = 0;
  } else {
    i = n;
    goto backtrack;
  }
  for (;;) {
    while (i < n) {
      int r = node_next(q, w, i);
      if (r < 0) {
        w.started = false;
        return -1;
      }
      if (r == 0) {
        ++i;
        continue;
      }
      break;
    }
    if (i == n) return 0;
  backtrack:
    while (i > 0 && !w.source[i - 1]) --i;
    if (i == 0) {
      w.started = false;
      return 1;
    }
    --i;
  }
}

// ---- Bound columns ----------------------------------------------------------------------------------

void put16(uint8_t *p, int v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }

// The row just read into the view's bound columns.
void fill_binds(QsResultView *v) {
  QsTable *t = v->table;
  int n = v->n_external + v->n_internal + v->n_compnr;
  for (int i = 0; i < n; ++i) {
    QsBindCol &b = v->binds[i];
    if ((b.flags & QSC_VALUE_MASK) == QSC_COMPNR) {
      put16(b.place, t->dd ? t->dd->compnr : 0);
      b.state = 3;
    } else if (b.column && (b.flags & QSC_VALUE_MASK) == QSC_AS_COLUMN && t->row_buf) {
      std::memcpy(b.place, t->row_buf + b.column->offset, size_t(b.size));
      b.state = 3;
    }
  }
}

int column_list_add(std::vector<QsColumnRef *> *list, QsColumnRef *ref) {
  for (QsColumnRef *r : *list)
    if (r == ref) return 0;
  list->push_back(ref);
  return 0;
}

void columns_of_tree(QsQuery *q, QsTable *t, QpNode *tree, std::vector<QsColumnRef *> *out) {
  if (!tree) return;
  QpList *list = nullptr;
  if (qp_list_new(&list, q->pool) != 0) return;
  QsWalkFrame f{};
  f.table = t;
  f.query = q;
  f.list = list;
  qp_walk_tree(tree, QSW_COLUMNS, &f, 0);
  std::vector<QsColumnRef *> found;
  for (void *p = qp_list_first(list); p; p = qp_list_next(list))
    found.insert(found.begin(), static_cast<QsColumnRef *>(static_cast<QpOperand *>(p)->value.ptr));
  for (QsColumnRef *r : found) column_list_add(out, r);
}

void trace_columns(const char *title, QsTable *t, const std::vector<QsColumnRef *> &cols) {
  char name[9];
  qs_trace(title, plain(t->name, name));
  for (QsColumnRef *c : cols)
    qs_trace("%s(%s).%s\n", name, t->alias, c->column ? c->column->name : *c->name ? c->name : t->dd ? "*" : "");
}

}  // namespace

int qs_bind_view_columns(QsQuery *q, QsResultView *v, const std::vector<QsColumnRef *> &external,
                         const std::vector<QsColumnRef *> &internal, QsColumnRef *compnr) {
  std::vector<QsColumnRef *> all(external);
  all.insert(all.end(), internal.begin(), internal.end());
  if (compnr) all.push_back(compnr);
  int n = int(all.size());
  v->binds = n ? static_cast<QsBindCol *>(qp_alloc(q->pool, int32_t(sizeof(QsBindCol)) * n)) : nullptr;
  if (n && !v->binds) return -1;
  int32_t size = 0;
  for (int i = 0; i < n; ++i) {
    QsColumnRef *r = all[i];
    QsBindCol &b = v->binds[i];
    b.flags = r->flags;
    switch (r->flags & QSC_VALUE_MASK) {
      case QSC_AS_COLUMN:
        b.column = r->column;
        b.type = int16_t(r->column ? r->column->type : 3);
        b.size = int16_t(r->column ? r->column->size * (r->column->dept > 1 ? r->column->dept : 1) : 4);
        break;
      case QSC_LONG: b.type = 3, b.size = 4; break;
      case QSC_DOUBLE: b.type = 5, b.size = 8; break;
      case QSC_COMPNR: b.type = 2, b.size = 2, b.state = 3; break;
      default:
        dbs_internal_exception(kSource, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_DECIMAL, int(r->flags));
        return -1;
    }
    r->bind = &b;
    size += b.size;
  }
  auto *buffer = static_cast<uint8_t *>(qp_alloc(q->pool, size + 1));
  if (!buffer) return -1;
  v->row_buf = buffer;
  for (int i = 0; i < n; ++i) {
    v->binds[i].place = buffer;
    buffer += v->binds[i].size;
  }
  v->n_external = int16_t(external.size());
  v->n_internal = int16_t(internal.size());
  v->n_compnr = compnr ? 1 : 0;
  if (traced(0x8)) {
    qs_trace("Bind out:\n");
    for (int i = 0; i < n; ++i)
      qs_trace("%s : type %d size %d flag %d\n", v->binds[i].column ? v->binds[i].column->name : "Func",
               v->binds[i].type, v->binds[i].size, int(v->binds[i].flags));
  }
  return 0;
}

QpNode *qs_make_fts_search(QsQuery *q, QsQueryPart *part, QsResultView *v) {
  QsTable *t = v->table;
  QsSrchOper *s = qs_new_srch_oper(q, t, nullptr);
  auto *e = qp_new<QpExpr>(q->pool);
  QpOperand *o = s && e ? qs_new_operand(q->pool, QpsSrchOper, s) : nullptr;
  if (!o) return nullptr;
  e->left = o;
  e->op = QP_SEARCH;
  if ((part->flags & (QSP_MAX | QSP_MIN)) && part->n_out > 0 && t->dd) {
    auto *ref = static_cast<QsColumnRef *>(part->out[0]->value.ptr);
    dbs_column *cols[2] = {ref->column, nullptr};
    int mode = DBS_MATCH_NONE, count = 0;
    dbs_index *index = ref->column ? dbs_dict_find_index(t->dd, cols, &mode, &count) : nullptr;
    if (!index || mode == DBS_MATCH_NONE) {
      if (traced(0x800)) qs_trace("optim min/max not possible; no index available.\n");
      part->flags &= ~(QSP_MAX | QSP_MIN);
    } else {
      if (traced(0x800)) qs_trace("optim min/max for fts: index %d chosen.\n", index->number);
      t->index_number = index->number;
      v->flags |= (part->flags & QSP_MAX) ? QSV_DESC : QSV_ASC;
    }
  }
  return qs_new_node(q->pool, QPN_AND | QPN_LEAF, e);
}

namespace {
QpNode *finish_table_view(QsQuery *q, QsTable *t, QsResultView *v, QpExpr *e, QpNode *list, QpNode *waiting);
}  // namespace

QpNode *qs_build_table_view(QsQuery *q, QsQueryPart *part, QsTable *t, QpNode *conditions, QpNode *waiting) {
  QsResultView *v = qs_new_db_view(q, &q->db_views);
  auto *e = qp_new<QpExpr>(q->pool);
  QpOperand *view = v && e ? qs_new_operand(q->pool, QpsTblView, v) : nullptr;
  if (!view) return nullptr;
  v->table = t;
  t->view = v;
  v->flags = 0x10000;
  e->left = view;
  e->op = QP_DBVIEW;
  char name[9];
  plain(t->name, name);
  bool scan = (t->flags & QST_POS_FIXED) || !conditions;
  t->n_search_opers = 0;
  QpNode *list = conditions;
  if (!scan) {
    v->flags |= 0x20;
    if (qs_make_search_opers(q, part, v, &list) != 0) return nullptr;
    if (t->n_search_opers > 1 && traced(0x40)) qs_trace("Check dups for %s (%d)\n", name, t->n_search_opers);
  }
  if (scan || t->n_search_opers == 0) {
    // A scan: its Search leaf after the company-number steps that choose the table's company.
    if (!scan) v->flags &= ~0x20u;
    v->flags |= 0x10;
    if (traced(0x2000)) qs_trace("FullTableScan for table %s (QID : %ld)\n", name, long(q->qid));
    QpNode *fts = qs_make_fts_search(q, part, v);
    if (!fts) return nullptr;
    QpNode **at = &list;
    while (*at && ((*at)->flags & QPN_LEAF) && static_cast<QpExpr *>((*at)->child)->op == QP_COMPNR) at = &(*at)->next;
    fts->next = *at;
    *at = fts;
  }
  if (t->n_search_opers > 1) t->flags |= QST_CHECK_DUPS;
  if (part->flags & (QSP_MAX | QSP_MIN)) v->row_limit = 1;
  return finish_table_view(q, t, v, e, list, waiting);
}

QpNode *qs_build_fetched_view(QsQuery *q, QsQueryPart *, QsTable *t, QpNode *source, QpNode *waiting) {
  QsResultView *v = qs_new_db_view(q, &q->db_views);
  auto *e = qp_new<QpExpr>(q->pool);
  QpOperand *view = v && e ? qs_new_operand(q->pool, QpsTblView, v) : nullptr;
  if (!view) return nullptr;
  v->table = t;
  t->view = v;
  v->flags = 0x30000;
  e->left = view;
  e->op = QP_DBVIEW;
  t->n_search_opers = 0;
  if (source) source->next = nullptr;
  return finish_table_view(q, t, v, e, source, waiting);
}

namespace {

// The permission check last in the view's list, the columns a row delivers, the view's node.
QpNode *finish_table_view(QsQuery *q, QsTable *t, QsResultView *v, QpExpr *e, QpNode *list, QpNode *waiting) {
  // The permission check goes last.
  auto *perm = qp_new<QsPermData>(q->pool);
  auto *pe = qp_new<QpExpr>(q->pool);
  QpOperand *check = perm && pe ? qs_new_operand(q->pool, QpsPermCheck, perm) : nullptr;
  QpOperand *data = check ? qs_new_operand(q->pool, QpsPermData, perm) : nullptr;
  QpNode *leaf = data ? qs_new_node(q->pool, QPN_AND | QPN_LEAF, pe) : nullptr;
  if (!leaf) return nullptr;
  perm->table = t;
  perm->physical = perm->logical = -1;
  pe->left = check;
  pe->op = QP_PERM_OPER;
  pe->right = data;
  t->perm = perm;
  QpNode **tail = &list;
  while (*tail) {
    (*tail)->flags = uint8_t(((*tail)->flags & ~7) | ((*tail)->flags & 4 ? 4 : QPN_AND));
    tail = &(*tail)->next;
  }
  *tail = leaf;
  qp_link_cond_tree(list, nullptr);
  v->plan = list;
  // The columns a row of the table delivers: first those the later conditions and the outputs
  // need, then those of its own conditions and of its permissions.
  std::vector<QsColumnRef *> external, internal;
  columns_of_tree(q, t, waiting, &external);
  for (QsQueryPart *p = q->parts; p; p = p->next)
    for (int i = 0; i < p->n_out; ++i) {
      auto *ref = static_cast<QsColumnRef *>(p->out[i]->value.ptr);
      if (ref->table != t || (ref->flags & QSC_VALUE_MASK) == QSC_COMPNR) continue;
      if ((ref->flags & QSC_FUNC_MASK) && ref->column) ref = qs_column_ref(q, t, ref->column->name, 0);
      if (ref && ref->column) column_list_add(&external, ref);
    }
  for (QpNode *n = list; n; n = n->next) {
    QpNode *next = n->next;
    n->next = nullptr;
    if (!(n->flags & QPN_LEAF) || static_cast<QpExpr *>(n->child)->op != QP_SEARCH) columns_of_tree(q, t, n, &internal);
    n->next = next;
  }
  for (QsColumnRef *r : external)
    for (size_t i = 0; i < internal.size(); ++i)
      if (internal[i] == r) internal.erase(internal.begin() + long(i));
  if (traced(0x8)) {
    trace_columns("Ext Outcols for %s\n", t, external);
    trace_columns("Int Outcols for %s\n", t, internal);
  }
  QsColumnRef *compnr = nullptr;
  for (QsQueryPart *p = q->parts; p && !compnr; p = p->next)
    for (int i = 0; i < p->n_out && !compnr; ++i) {
      auto *ref = static_cast<QsColumnRef *>(p->out[i]->value.ptr);
      if (ref->table == t && (ref->flags & QSC_VALUE_MASK) == QSC_COMPNR) compnr = ref;
    }
  if (!compnr && (t->flags & QST_COMPNR_OUTPUT)) compnr = qs_column_ref(q, t, "_compnr", 8);
  if (qs_bind_view_columns(q, v, external, internal, compnr) != 0) return nullptr;
  if (t->dd && !t->row_buf && !(t->row_buf = static_cast<uint8_t *>(qp_alloc(q->pool, t->dd->row_len + 1))))
    return nullptr;
  QpNode *node = qs_new_node(q->pool, QPN_AND | QPN_LEAF, e);
  if (!node) return nullptr;
  v->flags |= QSV_JOIN;
  if (traced(0x8)) {
    qs_trace("Final Table View\n");
    qs_dump_tree(node, nullptr, 2, 1);
  }
  return node;
}

}  // namespace

// ---- Duplicate rows ------------------------------------------------------------------------------------

namespace {

// The key of the table's current row: the columns of its index 1, in a store row.
bool row_key(QsTable *t, std::vector<rds_col> *cols, std::vector<uint8_t> *key) {
  const dbs_index *index = t->dd ? dbs_find_index_by_number(t->dd, 1) : nullptr;
  if (!index || !t->row_buf) return false;
  cols->clear();
  key->clear();
  for (int i = 0; i < index->n_parts; ++i) {
    const dbs_column *c = index->parts[i];
    int n = c->size * (c->dept > 1 ? c->dept : 1);
    cols->push_back(rds_col{RDS_RAW, RDS_VALUE, 0, int16_t(n), int16_t(key->size()), 1});
    key->insert(key->end(), t->row_buf + c->offset, t->row_buf + c->offset + n);
  }
  return true;
}

// The room of the key-1 columns and values of the row in hand, kept from row to row.
std::vector<rds_col> key_cols;
std::vector<uint8_t> key_bytes, key_found;

}  // namespace

int qs_row_delivered_before(QsQuery *, QsTable *t) {
  if (!(t->flags & QST_CHECK_DUPS) || !t->delivered || t->delivered->tot_entry == 0) return 0;
  std::vector<rds_col> &cols = key_cols;
  std::vector<uint8_t> &key = key_bytes;
  if (!row_key(t, &cols, &key)) return -1;
  key_found.assign(size_t(t->delivered->row_size) + 1, 0);
  int32_t position = 0;
  return rds_search(t->delivered, key.data(), &position, key_found.data(), nullptr, t->delivered->sort_spec);
}

int qs_remember_row(QsQuery *q, QsTable *t) {
  std::vector<rds_col> &cols = key_cols;
  std::vector<uint8_t> &key = key_bytes;
  if (!(t->flags & QST_CHECK_DUPS) || !row_key(t, &cols, &key)) {
    dbs_internal_exception("qs_func.c", __LINE__, DBS_EXC_ILLEGAL, 0);
    return -1;
  }
  if (!t->delivered) {
    t->delivered = rds_create(RDS_FIXED | RDS_INDEXED, q->pool, int32_t(key.size()), int32_t(key.size()),
                              int32_t(cols.size()), cols.data(), &qs_eval_services);
    if (!t->delivered) return -1;
  }
  return rds_insert_distinct(t->delivered, key.data()) < 0 ? -1 : 0;
}

namespace {

// The next row of a table view that passes all its conditions.
int table_view_next(QsQuery *q, QsResultView *v) {
  QsTable *t = v->table;
  if (v->row_limit && v->row_count >= v->row_limit) {
    qp_tree_reset(v->plan);
    return 1;
  }
  for (;;) {
    int r = list_next(q, v, v->plan);
    if (r != 0) {
      v->row_count = 0;
      if (t->delivered) rds_reset(t->delivered, 1);
      return r;
    }
    if (t->flags & QST_CHECK_DUPS) {
      int before = qs_row_delivered_before(q, t);
      if (before < 0) return -1;
      if (before) continue;
      if (qs_remember_row(q, t) != 0) return -1;
    }
    fill_binds(v);
    ++v->row_count;
    return 0;
  }
}

// ---- Values of output columns -----------------------------------------------------------------------


// A number of a value as an integer of a store column's type, false where it has none that fits
// (NaN, a magnitude beyond the type's range; a double loses its fraction).
bool integer_of(const QpValue &v, int type, int64_t *out) {
  static const int64_t kLow[] = {0, 0, INT16_MIN, INT32_MIN}, kHigh[] = {0, UINT8_MAX, INT16_MAX, INT32_MAX};
  int64_t l = 0;
  if (v.op.kind == QpLong) {
    l = v.op.value.number;
  } else if (v.op.kind == QpDouble) {
    double d = v.Double()->value;
    if (!(d > double(kLow[type]) - 1 && d < double(kHigh[type]) + 1)) return false;
    l = int64_t(d);
  }
  *out = l;
  return l >= kLow[type] && l <= kHigh[type];
}

// A value into a store column: 1, 0 for a NULL, -1 (with the query's error) for a number the
// column's type cannot hold.
int put_value(const QpValue &v, const rds_col &c, uint8_t *at) {
  int n = c.size * (c.dept > 1 ? c.dept : 1);
  if (v.IsNull()) {
    std::memset(at, c.type == RDS_STR || c.type == RDS_VSTR ? ' ' : 0, size_t(n));
    return 0;
  }
  double d = v.op.kind == QpDouble ? v.Double()->value : v.op.kind == QpLong ? double(v.op.value.number) : 0;
  int64_t l = 0;
  bool fits = true;
  switch (c.type) {
    case RDS_CHR: case RDS_SHT: case RDS_LNG: fits = integer_of(v, c.type, &l); break;
    case RDS_FLT: fits = !(d > FLT_MAX || d < -FLT_MAX); break;
    default: break;
  }
  if (!fits) {
    qs_error("Value %.17g does not fit an output column of type %d", d, c.type);
    return -1;
  }
  switch (c.type) {
    case RDS_CHR: at[0] = uint8_t(l); break;
    case RDS_SHT: put16(at, int(l)); break;
    case RDS_LNG: dbs_put_be32(at, uint32_t(int32_t(l))); break;
    case RDS_FLT: {
      float f = float(d);
      std::memcpy(at, &f, 4);
      break;
    }
    case RDS_DBL: std::memcpy(at, &d, 8); break;
    default: {
      std::memset(at, c.type == RDS_STR || c.type == RDS_VSTR ? ' ' : 0, size_t(n));
      if (v.op.kind == QpString) {
        size_t len = std::strlen(v.Text());
        std::memcpy(at, v.Text(), len < size_t(n) ? len : size_t(n));
      }
      break;
    }
  }
  return 1;
}

// The value an output column reference gives for the current rows of its table.
int ref_value(QsResultView *view, const QsColumnRef *ref, QpValue *out) {
  const QsTable *t = ref->table;
  uint32_t func = ref->flags & QSC_FUNC_MASK;
  if ((ref->flags & QSC_VALUE_MASK) == QSC_COMPNR) {
    out->SetLong(t->dd ? t->dd->compnr : 0);
  } else if (ref->flags == 16) {
    out->SetLong(view ? view->row_count : 0);
  } else if (func == 320 || func == 384) {
    out->SetLong(1);
  } else if (!ref->column || !t->row_buf || t->row_state != 2) {
    out->SetNull();
  } else {
    return define_operand(t->row_buf + ref->column->offset, ref->column->type, ref->column->size, out,
                          func ? nullptr : ref->column);
  }
  return 0;
}

// A plain column of a table's current row into a store column of its own kind, as its value
// through define_operand and put_value would go: the integers' bytes as they are, a text up to
// its first NUL and padded. False for any other pair (the caller goes through the value).
bool copy_plain_column(const dbs_column *col, const uint8_t *raw, const rds_col &c, uint8_t *at) {
  int n = c.size * (c.dept > 1 ? c.dept : 1);
  switch (col->type) {
    case 1: case 2: case 3: case 7: case 12: {
      int width = col->type == 1 ? 1 : col->type == 2 ? 2 : 4;
      int kind = width == 1 ? RDS_CHR : width == 2 ? RDS_SHT : RDS_LNG;
      if (c.type != kind || n != width) return false;
      std::memcpy(at, raw, size_t(width));
      return true;
    }
    case 6: case 8: case 9: {
      if (c.type == RDS_CHR || c.type == RDS_SHT || c.type == RDS_LNG || c.type == RDS_FLT || c.type == RDS_DBL)
        return false;
      size_t len = strnlen(reinterpret_cast<const char *>(raw), size_t(col->size > 0 ? col->size : 0));
      std::memcpy(at, raw, len < size_t(n) ? len : size_t(n));
      if (len < size_t(n)) std::memset(at + len, c.type == RDS_STR || c.type == RDS_VSTR ? ' ' : 0, size_t(n) - len);
      return true;
    }
    default: return false;
  }
}

// A result row of a part in the layout of `cols` (its outputs first, then the extra ones).
int fill_row(QsResultView *v, QsColumnRef *const *refs, size_t n_refs, rds_col *cols, uint8_t *row) {
  for (size_t i = 0; i < n_refs; ++i) {
    rds_col &c = cols[i];
    const QsColumnRef *ref = refs[i];
    bool present;
    bool plain = ref->column && (ref->flags & QSC_VALUE_MASK) == QSC_AS_COLUMN && !(ref->flags & QSC_FUNC_MASK);
    if (plain && !(ref->column->flags & DBS_COL_ARRAY) && ref->table->row_buf && ref->table->row_state == 2 &&
        copy_plain_column(ref->column, ref->table->row_buf + ref->column->offset, c, row + c.offset)) {
      present = true;
    } else if (plain && (ref->column->flags & DBS_COL_ARRAY)) {
      // An array column as its bytes.
      int n = c.size * (c.dept > 1 ? c.dept : 1), have = ref->column->size * ref->column->dept;
      present = ref->table->row_state == 2 && ref->table->row_buf;
      std::memset(row + c.offset, 0, size_t(n));
      if (present) std::memcpy(row + c.offset, ref->table->row_buf + ref->column->offset, size_t(n < have ? n : have));
    } else {
      QpValue value;
      if (ref_value(v, ref, &value) != 0) return -1;
      int put = put_value(value, c, row + c.offset);
      if (put < 0) return -1;
      present = put > 0;
    }
    rds_set_col_state(&c, present ? RDS_VALUE : RDS_NULL);
  }
  return 0;
}

// The store type of a part's column that has no layout of the shell's (a subquery's, an extra one).
rds_col column_layout(const QsColumnRef *ref, int16_t offset) {
  uint32_t func = ref->flags & QSC_FUNC_MASK;
  const dbs_column *c = ref->column;
  int type = RDS_LNG, size = 4, dept = 1;
  if ((ref->flags & QSC_VALUE_MASK) == QSC_COMPNR) {
    type = RDS_SHT, size = 2;
  } else if (func == 320 || func == 384 || ref->flags == 16 || !c) {
    // counts, existence and row numbers are longs
  } else if (func == 192 || func == 256) {
    if (ref->flags & 0x10) type = RDS_DBL, size = 8;
  } else {
    switch (c->type) {
      case 7: case 12: type = RDS_LNG; break;
      case 9: type = RDS_STR; break;
      default: type = c->type; break;
    }
    size = c->size;
    dept = c->dept > 1 ? c->dept : 1;
    if (func == 192 || func == 256) dept = 1;
  }
  return rds_col{type, RDS_VALUE, 0, int16_t(size), offset, int16_t(dept)};
}

int aggregate_of(const QsColumnRef *ref, const rds_col &c) {
  bool real = c.type == RDS_FLT || c.type == RDS_DBL;
  switch (ref->flags & QSC_FUNC_MASK) {
    case 64: return RDS_MIN;
    case 128: return RDS_MAX;
    case 192: return real ? RDS_SUM_DBL : RDS_SUM_LONG;
    case 256: return real ? RDS_AVG_DBL : RDS_AVG_LONG;
    case 320: return RDS_COUNT;
    default: return 0;
  }
}


// The group row a HAVING is evaluated on.
const RDS *g_group_rds = nullptr;
const uint8_t *g_group_row = nullptr;
const QsPartLayout *g_group_layout = nullptr;

}  // namespace

int qs_having_value(QpValue *result, const QsColumnRef *ref) {
  if (!g_group_rds || !g_group_layout) {
    qs_illegal(kSource, __LINE__);
    return -1;
  }
  for (size_t i = 0; i < g_group_layout->refs.size(); ++i) {
    const QsColumnRef *r = g_group_layout->refs[i];
    if (r == ref || (r->table == ref->table && r->column == ref->column && r->flags == ref->flags)) {
      if ((g_group_rds->cols[i].state & RDS_STATE_MASK) != RDS_VALUE) {
        result->SetNull();
        return 0;
      }
      QpOperand o{};
      if (rds_col_to_operand(g_group_rds, int(i), g_group_row, &o) != 0) return -1;
      result->Refer(o);
      if (o.kind == QpString) result->SetText(o.value.text, std::strlen(o.value.text));
      return 0;
    }
  }
  qs_illegal(kSource, __LINE__);
  return -1;
}

int qs_setup_result(QsQuery *q, QsQueryPart *part) {
  QsResultView *v = part->view;
  if (v->flags & QSV_SKIP_SETUP) return 0;
  v->flags |= QSV_SET_UP;
  if ((q->flags & QSQ_PREPARED) && !(part->flags & QSP_SUBQUERY)) v->flags |= QSV_KEEP;
  if (!(part->flags & QSP_SUBQUERY)) v->row_limit = q->row_limit;
  QsPartLayout &l = layout_of(q, part);
  l = QsPartLayout{};
  bool top = part == q->top;
  for (int i = 0; i < part->n_out; ++i) {
    auto *ref = static_cast<QsColumnRef *>(part->out[i]->value.ptr);
    l.refs.push_back(ref);
    rds_col c = top && i < q->n_outcols ? q->out_cols[i] : column_layout(ref, int16_t(l.row_size));
    c.offset = int16_t(l.row_size);
    l.cols.push_back(c);
    l.row_size += c.size * (c.dept > 1 ? c.dept : 1);
  }
  bool grouped = (part->flags & QSP_GROUPED) && part->n_group >= 0 &&
                 (part->n_group > 0 || [&] {
                   for (QsColumnRef *r : l.refs)
                     if (r->flags & QSC_FUNC_MASK) return true;
                   return false;
                 }());
  if (grouped) {
    v->flags |= QSV_GROUP;
    // The having columns the outputs do not hold, and a count for the averages.
    for (QsColumnRef *h = part->having_cols; h; h = h->next) {
      bool held = false;
      for (QsColumnRef *r : l.refs) held |= r->table == h->table && r->column == h->column && r->flags == h->flags;
      if (held) continue;
      rds_col c = column_layout(h, int16_t(l.row_size));
      l.refs.push_back(h);
      l.cols.push_back(c);
      l.row_size += c.size * c.dept;
    }
    bool avg = false;
    for (size_t i = 0; i < l.refs.size(); ++i) {
      uint32_t func = l.refs[i]->flags & QSC_FUNC_MASK;
      if (func == 256) avg = true;
      if (func == 320 && !l.count_column) l.count_column = int(i) + 1;
    }
    if (avg && !l.count_column && part->tables) {
      QsColumnRef *count = qs_column_ref(q, part->tables, "", 7);
      if (!count) return -1;
      rds_col c = column_layout(count, int16_t(l.row_size));
      l.refs.push_back(count);
      l.cols.push_back(c);
      l.row_size += c.size;
      l.count_column = int(l.refs.size());
    }
    for (size_t i = 0; i < l.refs.size(); ++i)
      if ((l.refs[i]->flags & QSC_FUNC_MASK) == 256) l.avg.push_back(int16_t(i + 1));
    l.avg.push_back(0);
    v->having = part->having;
  }
  if (part->flags & QSP_SUBQUERY) {
    uint32_t use = part->flags & QSP_USE_MASK;
    v->flags &= ~QSV_KIND;
    v->flags |= use == QSP_USE_EXISTS ? QSV_EXIST : use == QSP_USE_IN ? QSV_SET : QSV_VALUE;
    if (use != QSP_USE_EXISTS && use != QSP_USE_IN && use != QSP_USE_SCALAR) {
      dbs_internal_exception(kSource, __LINE__, DBS_EXC_ILLEGAL, 0);
      return -1;
    }
    v->result = qp_new<QpOperand>(q->pool);
    if (!v->result) return -1;
    v->result->kind = QpNullValue;
  } else if (grouped || part->n_order > 0 || (v->flags & (QSV_SORT | QSV_KEEP))) {
    // ORDER BY served by the first table's scan order needs no store.
    QsResultView *first = part->tables ? part->tables->view : nullptr;
    bool served = !grouped && part->n_order > 0 && first && (first->flags & QSV_SORT) &&
                  (first->flags & QSV_KIND) == QSV_JOIN && part->tables->n_search_opers < 2;
    if (!served || grouped || (v->flags & QSV_KEEP)) {
      v->flags &= ~QSV_KIND;
      v->flags |= QSV_COLLECT;
      if (part->n_order > 0 && !served) v->flags |= QSV_SORT;
    }
  }
  v->n_slots = part->n_out;
  v->row_size = l.row_size;
  return 0;
}

void qs_reset_db_view(QsResultView *v) {
  if (v->slot_words) std::memset(v->slot_words, 0, sizeof(uint32_t) * size_t(v->n_slot_words));
  v->slot_pos = 0;
  v->row_count = 0;
  if (v->rds && v->rds->tot_entry > 0 && v->part) rds_reset(v->rds, 1);
  v->state = (v->flags & QSV_SET_UP) ? 1 : 2;
  if (QsQuery *q = qs_current()) reset_walks(q, v, v->plan);
  if (QsTable *t = v->table) {
    if (t->cursor) {
      dbs_detach_cursor(t->cursor);
      t->cursor = 0;
    }
    if (t->delivered) rds_reset(t->delivered, 1);
  }
}

void qs_free_walks(QsQuery *q) {
  delete q->walks;
  q->walks = nullptr;
}

namespace {

// The store of a part's rows (sorted, grouped or in order): null on failure.
RDS *result_store(QsQuery *q, QsQueryPart *part, QsPartLayout &l) {
  QsResultView *v = part->view;
  if (v->rds) return v->rds;
  bool grouped = (v->flags & QSV_GROUP) != 0;
  int n = int(l.cols.size());
  bool set = (v->flags & QSV_KIND) == QSV_SET;
  if (set) n = 1;
  int32_t size = set ? l.cols[0].size * l.cols[0].dept : l.row_size;
  RDS *rds = rds_create(RDS_FIXED | RDS_INDEXED | RDS_SPLIT, q->pool, size > 0 ? size : 1,
                        size > 0 ? size : 1, n, l.cols.data(), &qs_eval_services);
  if (!rds) return nullptr;
  if (!set && part->n_order > 0) {
    auto *spec = static_cast<int16_t *>(qp_alloc(q->pool, int32_t(sizeof(int16_t)) * (part->n_order + 1)));
    if (!spec) return nullptr;
    for (int i = 0; i < part->n_order; ++i)
      spec[i] = int16_t(part->order[i].descending ? -(part->order[i].id + 1) : part->order[i].id + 1);
    rds->sort_spec = spec;
  }
  if (grouped && !set) {
    auto *g = qp_new<RdsGroup>(q->pool);
    auto *keys = static_cast<int16_t *>(qp_alloc(q->pool, int32_t(sizeof(int16_t)) * (n + 1)));
    auto *funcs = static_cast<int16_t *>(qp_alloc(q->pool, int32_t(sizeof(int16_t)) * 2 * n));
    if (!g || !keys || !funcs) return nullptr;
    int k = 0, f = 0;
    for (int i = 0; i < n; ++i)
      if (int func = aggregate_of(l.refs[size_t(i)], l.cols[size_t(i)])) {
        funcs[2 * f] = int16_t(i);
        funcs[2 * f + 1] = int16_t(func);
        ++f;
      } else {
        keys[k++] = int16_t(i + 1);
      }
    *g = RdsGroup{keys, f, funcs};
    rds->group = g;
  }
  v->rds = rds;  // on the query's chain of stores, freed with it
  if (!v->row_buf && !(v->row_buf = static_cast<uint8_t *>(qp_alloc(q->pool, l.row_size + 1)))) return nullptr;
  return rds;
}

// Grouped rows finished: the averages, the HAVING, counts over no rows, the order.
int finish_groups(QsQueryPart *part, QsPartLayout &l, RDS *s, uint8_t *row) {
  if (s->tot_entry == 0) {
    bool counts = !l.refs.empty();
    for (QsColumnRef *r : l.refs) counts &= (r->flags & QSC_FUNC_MASK) == 320;
    if (!counts) return 0;
    std::memset(row, 0, size_t(s->row_size));
    for (int c = 0; c < s->nr_cols; ++c) rds_set_col_state(&s->cols[c], RDS_VALUE);
    return rds_insert_index(s, row, 0, 0) < 0 ? -1 : 0;
  }
  bool dropped = false;
  g_group_rds = s;
  g_group_row = row;
  g_group_layout = &l;
  for (int32_t i = 0; i < s->tot_entry; ++i) {
    if (rds_read_row(s, row, s->index[i]) != 0) return g_group_rds = nullptr, -1;
    if (l.avg.size() > 1) rds_finish_avg(l.count_column, s, l.avg.data(), row);
    int r = part->having ? qp_eval_cond_tree(qs_eval_context, part->having) : 0;
    if (r < 0) return g_group_rds = nullptr, -1;
    if (r == 1) {
      s->index[i] = RDS_DELETED;
      dropped = true;
    } else if (rds_insert_index(s, row, i, 1) < 0) {
      return g_group_rds = nullptr, -1;
    }
  }
  g_group_rds = nullptr;
  if (dropped) rds_compact_index(s);
  if (s->sort_spec) rds_sort_index(s);
  return 0;
}

// Runs a part's plan and collects its rows into its store: 0, -1.
int collect(QsQuery *q, QsQueryPart *part, QsResultView *v) {
  QsPartLayout &l = layout_of(q, part);
  RDS *s = result_store(q, part, l);
  if (!s) return -1;
  if (s->tot_entry > 0) rds_reset(s, 1);
  reset_walks(q, v, v->plan);
  qp_tree_reset(v->plan);
  uint32_t kind = v->flags & QSV_KIND;
  bool grouped = (v->flags & QSV_GROUP) != 0 && kind != QSV_SET;
  std::vector<uint8_t> row(size_t(l.row_size) + 1);
  int32_t found = 0;
  for (;;) {
    int r = list_next(q, v, v->plan);
    if (r < 0) return -1;
    if (r == 1) break;
    ++found;
    if (fill_row(v, l.refs.data(), l.refs.size(), s->cols, row.data()) != 0) return -1;
    int stored;
    if (grouped) stored = rds_insert_group(s, row.data(), 0);
    else if (kind == QSV_SET) stored = rds_insert_distinct_value(s, row.data());
    else if (s->sort_spec) stored = rds_insert_sorted(s, row.data());
    else stored = rds_insert_index(s, row.data(), s->tot_entry, 0);
    if (stored < 0) return -1;
    if (!grouped && kind == QSV_COLLECT && s->sort_spec && v->row_limit && part->tables && !part->tables->next)
      qs_srch_row_taken(part->tables, v->row_limit);
    if (!grouped && (kind == QSV_EXIST || kind == QSV_VALUE)) break;
    if (!grouped && !s->sort_spec && v->row_limit && found >= v->row_limit && kind == QSV_COLLECT) break;
  }
  if (kind == QSV_EXIST || kind == QSV_VALUE || v->row_limit) {
    // A search left before its end starts again next time.
    reset_walks(q, v, v->plan);
    qp_tree_reset(v->plan);
  }
  if (grouped && finish_groups(part, l, s, row.data()) != 0) return -1;
  return rds_rewind(s) < 0 ? -1 : 0;
}

QsQueryPart *part_of_view(QsQuery *q, QsResultView *v) {
  for (QsQueryPart *p = q->parts; p; p = p->next)
    if (p->view == v) return p;
  return nullptr;
}

int view_open(QsQuery *q, QsResultView *v) {
  reset_walks(q, v, v->plan);
  qp_tree_reset(v->plan);
  return 0;
}

int view_join_next(QsQuery *q, QsResultView *v) {
  if (v->table) return table_view_next(q, v);
  return list_next(q, v, v->plan);
}

// A part's result made ready: collected rows, a subquery's value, set or existence. 0, 1 no row, -1.
int view_prepare(QsQuery *q, QsResultView *v) {
  QsQueryPart *part = part_of_view(q, v);
  if (!part) {
    qs_illegal(kSource, __LINE__);
    return -1;
  }
  if (collect(q, part, v) != 0) return -1;
  RDS *s = v->rds;
  switch (v->flags & QSV_KIND) {
    case QSV_EXIST:
      if (v->result) v->result->kind = QpLong, v->result->value.number = s->tot_entry > 0;
      return s->tot_entry > 0 ? 0 : 1;
    case QSV_VALUE: {
      if (s->tot_entry == 0 || rds_next_row(s, v->row_buf) != 0) {
        v->result->kind = QpNullValue;
        return 1;
      }
      rds_rewind(s);
      if ((s->cols[0].state & RDS_STATE_MASK) != RDS_VALUE) {
        v->result->kind = QpNullValue;
        return 0;
      }
      return rds_col_to_operand(s, 0, v->row_buf, v->result) == 0 ? 0 : -1;
    }
    case QSV_SET:
      v->result->kind = QpSet;
      v->result->value.ptr = s;
      return 0;
    default: return 0;
  }
}

void view_break(QsQuery *q) {
  for (QsResultView *v = q->db_views; v; v = v->next) reset_walks(q, v, v->plan);
}

}  // namespace

QsViewHooks qs_view_hooks = {view_open, view_prepare, view_join_next, view_break};

int qs_view_open(QsQuery *q, QsResultView *v) { return view_open(q, v); }
int qs_view_prepare(QsQuery *q, QsResultView *v) { return view_prepare(q, v); }
int qs_view_join_next(QsQuery *q, QsResultView *v) { return view_join_next(q, v); }

// The output row of the top part for the reply: from the current rows, or the store's row.
int qs_output_row(QsQuery *q, QsResultView *v, RDS *out, uint8_t *row) {
  QsQueryPart *part = q->top;
  QsPartLayout &l = layout_of(q, part);
  if ((v->flags & QSV_KIND) == QSV_JOIN) {
    size_t n = size_t(std::max<long>(0, std::min<long>(long(l.refs.size()), out->nr_cols)));
    return fill_row(v, l.refs.data(), n, out->cols, row);
  }
  if (!v->rds || !v->row_buf) return 0;
  for (int i = 0; i < out->nr_cols && i < v->rds->nr_cols; ++i) {
    const rds_col &from = v->rds->cols[i];
    rds_col &to = out->cols[i];
    std::memcpy(row + to.offset, v->row_buf + from.offset, size_t(to.size * (to.dept > 1 ? to.dept : 1)));
    rds_set_col_state(&to, (from.state & RDS_STATE_MASK) == RDS_VALUE ? RDS_VALUE : RDS_NULL);
  }
  return 0;
}

int qs_eval_permission_check(QsQuery *q, QpOperand *check) {
  auto *perm = check ? static_cast<QsPermData *>(check->value.ptr) : nullptr;
  if (!perm || !perm->table) {
    qs_illegal("qs_perm.c", __LINE__);
    return -1;
  }
  QsTable *t = perm->table;
  (void)q;
  if (!(t->flags & QST_UNREADABLE)) {
    if (!perm->condition || t->row_state != QS_ROW_READ) return 0;
    int r = qp_eval_cond_tree(qs_eval_context, perm->condition);
    if (r != 1) return r;
  }
  if ((t->flags & QST_REF_CHECK) && t->ref_operator != QP_REF_SKIP) {
    // A reference check passes with the table's columns marked as without row.
    t->row_state = t->ref_operator == QP_REF_CLEAR ? QS_ROW_CLEARED : QS_ROW_UNREF;
    return 0;
  }
  return 1;
}

// The where-tree walker: the list, leaf, subexpression and operand levels of the one walk that the
// join order, the db_view cut, the company-number checks, the resets and the DBV writer go
// through (queryproc/qp_walk.h lists the modes). A mode that means nothing at a level is traced as
// an illegal combination and answers 0.
#include "queryproc/qp_walk.h"
#include "base/sql_trace_bits.h"

#include <algorithm>
#include <cstring>

#include "dbc/dd.h"
#include "queryproc/qp_dbv.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_plan.h"
#include "queryproc/qp_views.h"

int qp_subquery_view(QpOperand *operand, int op, QpEvalView *eval);  // qp_views.cpp

namespace {

constexpr const char *kSource = "qp_tree.c";

// The answer 0 means no to the modes that ask a question and no rank to the ranking modes.
int illegal(int line, int mode, int kind) {
  qp_trace_printf(0, "Illegal combination %s:%d: mode %d op %d\n", kSource, line, mode, kind);
  return 0;
}
// A macro, so that __LINE__ is the line of the caller.
#define ILLEGAL(mode, kind) illegal(__LINE__, (mode), (kind))

// An AND list is one whose head has exactly 0x1 among 0x1, 0x2, 0x4.
bool is_and(uint8_t flags) { return (flags & 7) == QPN_AND; }
// Modes whose answer is 1 only when every part answers 1.
bool all_mode(int mode) {
  return mode == QPW_EVALUABLE || mode == QPW_SAME_DRIVER || mode == QPW_12 || mode == QPW_16;
}

// The node's child is an expression only when QPN_LEAF is set and a list otherwise. Likewise the
// casts below fit only the operand kinds they are used for, so the flag or kind must be tested
// first.
QpExpr *expr_of(QpNode *n) { return static_cast<QpExpr *>(n->child); }
QpNode *child_of(QpNode *n) { return static_cast<QpNode *>(n->child); }
QpColRef *col_of(QpOperand *o) { return static_cast<QpColRef *>(o->value.ptr); }
QpTable *table_of(QpOperand *o) { return static_cast<QpTable *>(o->value.ptr); }
QpQuery *subquery_of(QpOperand *o) { return static_cast<QpQuery *>(o->value.ptr); }
QpOperandList *list_of(QpOperand *o) { return static_cast<QpOperandList *>(o->value.ptr); }

// Such a subquery is answered by a view of its own. The walks that collect needs or test readiness
// therefore stop at it instead of going into its where tree.
bool own_view(QpOperand *o) { return o->kind == QpcSubqView || (subquery_of(o)->flags & QPQ_OWN_VIEW); }

int walk_node(QpNode *n, int mode, QpWalkContext *ctx, int extra) {
  return (n->flags & QPN_LEAF) ? qp_walk_leaf(expr_of(n), mode, ctx, extra) : qp_walk_list(child_of(n), mode, ctx, extra);
}

// A column is listed once and its marks are joined: found first with 0 and later with 1, it ends
// with 1. A null list or column is ignored, so a walk can run without collecting.
void add_column(std::vector<QpWalkColumn> *columns, QpColRef *column, int mark) {
  if (!columns || !column) return;
  for (QpWalkColumn &c : *columns)
    if (c.column == column) {
      c.mark = uint8_t(c.mark | mark);
      return;
    }
  columns->push_back({column, uint8_t(mark)});
}

template <class T> void add_once(std::vector<T *> *list, T *item) {
  if (list && std::find(list->begin(), list->end(), item) == list->end()) list->push_back(item);
}

// The "_compnr" column of a table, as a column of the query.
QpColRef *compnr_column(QpTable *t) {
  // Null when the dictionary has no such column; add_column then adds nothing.
  dd_column *c = find_dd_column(t->dd, "_compnr");
  return c ? qp_get_col_ref(t, c) : nullptr;
}

// A column of the context table from its own query ranks by its key match; seen from another
// query it ranks 0 once placed, else 6; a column of another table 0 once placed, else 8.
int column_rank(QpColRef *r, QpWalkContext *ctx) {
  QpTable *t = r->table;
  if (t == ctx->table && t->query == ctx->query) return qp_column_search_rank(r);
  if (t == ctx->table) return (t->flags & QPT_PLACED) ? 0 : 6;
  return (t->flags & QPT_PLACED) ? 0 : 8;
}

int on_column(QpColRef *r, int mode, QpWalkContext *ctx, int extra, int kind) {
  // A missing column must not decide the answer, so it gives 1 where all parts have to agree and 0
  // elsewhere.
  if (!r) return all_mode(mode) ? 1 : 0;
  switch (mode) {
    case QPW_RANK:
    case QPW_RANK_VARIANT:
      if (kind == QpcHaving) return ILLEGAL(mode, kind);
      return column_rank(r, ctx);
    case QPW_DEPEND:
      if (kind == QpcHaving) return ILLEGAL(mode, kind);
      // An extra of 0 means that no enclosing condition asked for a dependency. A table is not
      // made to depend on itself.
      if (extra && r->table != ctx->table) qp_depend(ctx->plan, ctx->table, r->table, extra);
      return 0;
    case QPW_REFERS: return r->table == ctx->table ? 1 : 0;
    case QPW_VIEW_NEEDS:
      // Only tables marked as taken count for the view's needs. The mark passed as extra is 1 for
      // columns met on the value side of a company-number condition.
      if (r->table->flags & QPT_TAKEN) add_column(ctx->columns, r, extra);
      return 0;
    case QPW_NEEDED:
      if (r->table->flags & QPT_COLLECTING) add_column(ctx->columns, r, 0);
      return 0;
    case QPW_EVALUABLE:
    case QPW_12:
    case QPW_16:
      if (kind == QpcHaving) return ILLEGAL(mode, kind);
      // Answers from the table's state and may set the touched flag, which qp_collect_ready_conds
      // reads afterwards.
      return qp_table_state_set(r->table, ctx->touched);
    case QPW_SAME_DRIVER: return kind == QpcHaving || qp_same_db_session(r->table->db_session, ctx->session) ? 1 : 0;
    case QPW_COMPNR_CHECK: return kind == QpcHaving ? ILLEGAL(mode, kind) : 0;
    default: return 0;
  }
}

int on_table(QpTable *t, int mode, QpWalkContext *ctx, int kind) {
  switch (mode) {
    case QPW_RANK:
    // leaf_rank relies on the 1, which tells it that the company operand belongs to the table
    // being ranked.
    case QPW_RANK_VARIANT: return kind == QpcRefTable ? 2 : t == ctx->table ? 1 : 0;
    case QPW_REFERS: return t == ctx->table ? 1 : 0;
    case QPW_EVALUABLE:
    case QPW_12:
    case QPW_16: return qp_table_state_set(t, ctx->touched);
    case QPW_WRITE:
      if (kind == QpcCompnrTbl) {
        qp_dbv_write_compnr_table(ctx->out, t);
      } else {
        qp_trace_printf(0, "********************* Found REF_TABLE ******************\n");
        qp_illegal_condition(kSource, __LINE__);
      }
      return 0;
    case QPW_SAME_DRIVER: return kind == QpcRefTable || qp_same_db_session(t->db_session, ctx->session) ? 1 : 0;
    // 2 stands for a company operand of the table being checked, 1 for that of another table.
    case QPW_COMPNR_CHECK: return kind == QpcCompnrTbl ? (t == ctx->table ? 2 : 1) : 0;
    default: return 0;
  }
}

int on_subquery(QpOperand *o, int mode, QpWalkContext *ctx, int extra) {
  QpQuery *q = subquery_of(o);
  switch (mode) {
    case QPW_RANK:
    case QPW_RANK_VARIANT: {
      // Only the query differs in the copy. A column of the context table met inside the subquery
      // is then seen from another query, so column_rank gives it 6, or 0 once the table is placed.
      QpWalkContext sub = *ctx;
      sub.query = q;
      return qp_walk_list(q->where, mode, &sub, extra);
    }
    case QPW_DEPEND: {
      // If the subquery's conditions mention the context table, a dependency of each of its tables
      // on that table is recorded. If extra is set, the context table is also recorded against
      // each table of the subquery.
      QpWalkContext refers;
      refers.table = ctx->table;
      if (qp_walk_list(q->where, QPW_REFERS, &refers, 0))
        for (QpTable *t = q->tables; t; t = t->next) qp_depend(ctx->plan, t, ctx->table, QPD_SUBQUERY);
      if (extra)
        for (QpTable *t = q->tables; t; t = t->next) qp_depend(ctx->plan, ctx->table, t, extra);
      return qp_walk_list(q->where, mode, ctx, extra);
    }
    case QPW_REFERS:
    case QPW_COMPNR_CHECK: return qp_walk_list(q->where, mode, ctx, extra);
    case QPW_VIEW_NEEDS:
    case QPW_NEEDED:
      // The subquery is listed as a whole and its inner columns are left out. One without its own
      // view is walked, so its columns join those of the enclosing query.
      if (own_view(o)) {
        add_once(ctx->subqueries, q);
        return 0;
      }
      return qp_walk_list(q->where, mode, ctx, extra);
    case QPW_EVALUABLE:
    case QPW_12:
    case QPW_16: {
      if (own_view(o)) return 1;
      bool collecting = false;
      for (QpTable *t = q->tables; t; t = t->next) collecting |= (t->flags & QPT_COLLECTING) != 0;
      // An embedded subquery is ready only while at least one of its tables is being collected.
      // Setting touched lets the condition pass the for_view test in qp_collect_ready_conds.
      if (!collecting) return 0;
      if (ctx->touched) *ctx->touched = 1;
      return qp_walk_list(q->where, mode, ctx, extra);
    }
    case QPW_WRITE:
      if (own_view(o)) {
        ctx->out->token(QpcSubqView);
        int at = 0;
        // The subquery is written as its position in the view's list, which ends with a null
        // entry. One that is not found is reported and written as 255.
        const QpDbView *v = ctx->out->view;
        while (v && v->subqueries && v->subqueries[at] && v->subqueries[at] != q) ++at;
        if (!v || !v->subqueries || !v->subqueries[at]) {
          qp_illegal_condition(kSource, __LINE__);
          at = 255;
        }
        ctx->out->bu1(at);
      } else {
        qp_dbv_write_subquery(ctx->out, q);
      }
      return 0;
    // Goes into nested subqueries too, so a conjunct is found however deep the wanted one lies.
    case QPW_CONTAINS: return q == ctx->subquery || qp_walk_list(q->where, mode, ctx, extra) ? 1 : 0;
    case QPW_SAME_DRIVER:
      // The tables are tested as well as the conditions, since a table need not appear in the
      // where tree.
      for (QpTable *t = q->tables; t; t = t->next)
        if (!qp_same_db_session(t->db_session, ctx->session)) return 0;
      return qp_walk_list(q->where, mode, ctx, extra);
    // ctx->op is the operator of the enclosing leaf, which qp_walk_leaf sets just before it walks
    // the operands.
    case QPW_SUBQ_VIEWS: return qp_subquery_view(o, ctx->op, ctx->eval);
    case QPW_RESET:
      // The subquery is planned again: its evaluation record goes (its stores with the
      // statement's), and so do its own-view mark and its tables' run-time states.
      q->result = nullptr;
      q->flags &= ~QPQ_OWN_VIEW;
      // own_view also goes by the kind, so clearing the flag alone would leave the subquery marked
      // as having its own view.
      if (o->kind == QpcSubqView) o->kind = QpcSubquery;
      qp_clear_table_states(q);
      qp_walk_list(q->where, mode, ctx, extra);
      return 0;
    default: return 0;
  }
}

// Folds one part's answer into the answer of a combined operand or a subexpression: ranks give
// 6 when a part ranks (a subexpression 8 when one needs an unplaced table), the any-modes 1 when
// one part answers, the all-modes 0 when one does not; false when a collecting walk failed.
bool fold_part(int mode, int r, bool ranks_to_8, int *result) {
  switch (mode) {
    case QPW_RANK:
    case QPW_RANK_VARIANT:
      // Parts ranking 3 and 0 give 6, because a column inside a larger operand is no longer a
      // plain key match. Once at 8, the answer is not lowered by later parts.
      if (ranks_to_8 && r > 7) *result = 8;
      else if (r > 0 && *result < 6) *result = 6;
      return true;
    case QPW_REFERS:
    case QPW_CONTAINS:
    case QPW_COMPNR_CHECK:
      if (r) *result = 1;
      return true;
    // These modes collect or change things as they go, so the parts give no answer to combine and
    // only a negative one counts.
    case QPW_VIEW_NEEDS:
    case QPW_NEEDED:
    case QPW_SUBQ_VIEWS:
    case QPW_RESET:
    case QPW_14: return r >= 0;
    default:
      if (all_mode(mode) && r == 0) *result = 0;
      return true;
  }
}

// The parts of a combined operand: a QpcCombCol's head (its combined column or key reference)
// is not one of them.
QpOperandList *parts_of(QpOperand *o) {
  QpOperandList *l = list_of(o);
  return o->kind == QpcCombCol && l ? l->next : l;
}

int on_combined(QpOperand *o, int mode, QpWalkContext *ctx, int extra) {
  // For planning questions the head stands for the whole combined column, so its parts are not
  // asked one by one. Collecting, resetting and writing need the parts themselves and fall through
  // to the loops below.
  if (o->kind == QpcCombCol) {
    QpOperandList *head = list_of(o);
    switch (mode) {
      case QPW_RANK:
      case QPW_RANK_VARIANT:
      case QPW_DEPEND:
      case QPW_REFERS:
      case QPW_EVALUABLE:
      case QPW_12:
      case QPW_16: return head ? do_on_operand(head->operand, mode, ctx, extra) : (all_mode(mode) ? 1 : 0);
      case QPW_SAME_DRIVER: return 1;
      case QPW_VIEW_NEEDS:
      case QPW_NEEDED:
      case QPW_RESET:
      case QPW_WRITE: break;  // the parts
      default: return 0;
    }
  }
  if (mode == QPW_WRITE) {
    // The count is written ahead of the parts, so they are counted in a pass of their own.
    int n = 0;
    for (QpOperandList *l = parts_of(o); l; l = l->next) ++n;
    ctx->out->token(QpcCombined);
    ctx->out->bu1(n);
    for (QpOperandList *l = parts_of(o); l; l = l->next) do_on_operand(l->operand, mode, ctx, extra);
    return 0;
  }
  int result = all_mode(mode) ? 1 : 0;
  for (QpOperandList *l = parts_of(o); l; l = l->next)
    if (!fold_part(mode, do_on_operand(l->operand, mode, ctx, extra), false, &result)) return -1;
  return result;
}

// The operator classes of the leaf walker: A comparisons a key can serve, B comparisons no key
// serves, C existence, D reference, E company number; 0 any other.
char op_class(int op) {
  switch (op) {
    case QP_EQ: case QP_GT: case QP_GE: case QP_LT: case QP_LE: case QP_XGT: case QP_XGE: case QP_XLT:
    case QP_XLE: case QP_BETWEEN: case QP_INRANGE: return 'A';
    case QP_NE: case QP_LIKE: case QP_NOT_LIKE: case QP_IN: case QP_NOT_IN: case QP_NOT_BETWEEN:
    case QP_NOT_INRANGE: case QP_ALIKE: case QP_NOT_ALIKE: return 'B';
    case QP_EXISTS: case QP_NOT_EXISTS: return 'C';
    case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF: return 'D';
    case QP_COMPNR: case QP_COMPNR_CHK: return 'E';
    default: return 0;
  }
}

// Ranks a condition for the context table: 0 has no bearing, low values are better key matches, 6
// is a plain filter and 8 needs a table not placed yet. For t.a = u.b with t.a ranking 3, an
// unplaced u gives 8; once u is placed its side gives 0 and the leaf ranks 3. If both sides rank
// from 1 to 7 the answer is 6.
int leaf_rank(QpExpr *e, int mode, QpWalkContext *ctx, int extra) {
  char cls = op_class(e->op);
  if (!cls) return ILLEGAL(mode, e->op);
  int l, r;
  if (cls == 'E') {
    l = do_on_operand(e->left, mode, ctx, 0);
    r = do_on_operand(e->right, mode, ctx, 0);
    // The left side is this table's own company, so the value must not depend on the same table.
    if (l == 1 && r >= 1 && r <= 7) {
      qp_error("Illegal usage of companynr specification");
      return -1;
    }
    // Compared with a value that has no bearing on the table, a company condition does not rank,
    // and the leaf answers 0.
    if (l == 1 && r == 0) l = 0;
  } else {
    l = cls == 'C' ? 0 : do_on_operand(e->left, mode, ctx, extra);
    r = do_on_operand(e->right, mode, ctx, extra);
    // No key serves these operators, so even a column with a perfect key match counts as a plain
    // filter.
    if (cls == 'B') {
      if (l >= 1 && l <= 6) l = 6;
      if (r >= 1 && r <= 6) r = 6;
    }
    if (cls == 'C' && r >= 1 && r <= 6) return 6;
    if (cls == 'D' && l >= 1 && l <= 5) l = 2;
  }
  if (l > 7 || r > 7) return 8;
  if (l < 1) return r;
  if (r < 1) return l;
  return 6;
}

int leaf_depend(QpExpr *e, QpWalkContext *ctx, int extra) {
  QpTable *t = ctx->table;
  switch (op_class(e->op)) {
    case 'A':
    case 'B': {
      // Each side is walked with a strength set by the other side. For t.a = u.b with t as the
      // context table, the right side gets QPD_JOIN and records u for t, while the left side finds
      // only t itself and records nothing. If the table comes from another query, the caller's
      // extra is passed on.
      bool own = t->query == ctx->query;
      do_on_operand(e->right, QPW_DEPEND, ctx, own && qp_operand_refers_table(e->left, t) ? QPD_JOIN : extra);
      do_on_operand(e->left, QPW_DEPEND, ctx, own && qp_operand_refers_table(e->right, t) ? QPD_JOIN : extra);
      return 0;
    }
    case 'C': return do_on_operand(e->right, QPW_DEPEND, ctx, extra);
    case 'D':
      // A dependency is recorded only when the left side is the context table; for other tables
      // the leaf has no effect.
      if (qp_operand_refers_table(e->left, t)) do_on_operand(e->right, QPW_DEPEND, ctx, QPD_REFERS);
      return 0;
    case 'E':
      // A company condition of another table is walked like an ordinary value. For the context
      // table itself, the tables its value uses are recorded with QPD_COMPNR, and a value that
      // refers back to the table is an error.
      if (!qp_operand_refers_table(e->left, t)) return do_on_operand(e->right, QPW_DEPEND, ctx, extra);
      if (qp_operand_refers_table(e->right, t)) {
        qp_error("Illegal usage of companynr specification");
        return -1;
      }
      return do_on_operand(e->right, QPW_DEPEND, ctx, QPD_COMPNR);
    default: return ILLEGAL(QPW_DEPEND, e->op);
  }
}

// The value side of a company-number condition is a subquery.
bool compnr_subquery(const QpExpr *e) {
  const QpOperand *r = e->right;
  // The operand may be wrapped in a company-number record; the kind that counts is the one inside.
  if (r && r->kind == QpCompnrOper) r = static_cast<const QpCompnrOperRec *>(r->value.ptr)->operand;
  return r && (r->kind == QpcSubquery || r->kind == QpcSubqView);
}

}  // namespace

// ---- The list walker ---------------------------------------------------------------------------
int qp_walk_list(QpNode *list, int mode, QpWalkContext *ctx, int extra) {
  // An empty list must not block anything: it counts as fulfilled, and in the company check 1
  // means that no company condition of the table was found.
  if (!list) {
    switch (mode) {
      case QPW_EVALUABLE: case QPW_SAME_DRIVER: case QPW_12: case QPW_COMPNR_CHECK: case QPW_16: return 1;
      default: return 0;
    }
  }
  const bool and_list = is_and(list->flags);
  int value = 0;
  bool unset = false, gave_zero = false;
  // An AND list takes its best non-zero rank, so it starts at the worst; an OR list starts at 0
  // and climbs. Ranks 0, 5 and 3 give 3 under AND. Ranks 3 and 4 give 6 under OR, because no
  // single key match covers both branches, and an 8 among them gives 8.
  if (mode == QPW_RANK) value = and_list ? 8 : 0;
  if (mode == QPW_COMPNR_CHECK) {
    if (and_list) value = 1;
    else unset = true;
  }
  for (QpNode *m = list; m; m = m->next) {
    // The connective goes before its member and is left out for the last one: a AND b AND c is
    // written as AND a AND b c, then the end token.
    if (mode == QPW_WRITE && m->next) ctx->out->token((m->flags & QPN_AND) ? QP_AND : QP_OR);
    const int r = walk_node(m, mode, ctx, extra);
    const bool member_and = is_and(m->flags);
    switch (mode) {
      case QPW_RANK:
        if (member_and) {
          if (r != 0 && r < value) value = r;
        } else if (r != 0) {
          if (value < 6) value = 6;
          else if (r > value) value = r;
        }
        break;
      case QPW_RANK_VARIANT:
        // Differs from QPW_RANK in that a member needing an unplaced table decides: ranks 3 and 8
        // give 8 here, where QPW_RANK gives 3. Below 7, the smallest non-zero rank wins.
        if (member_and) {
          if (value == 0) value = r;
          else if (std::max(value, r) >= 7) value = std::max(value, r);
          else if (r != 0 && r <= value) value = r;
        } else {
          // Remembered for the end of the list. OR branches ranking 3 and 0 come out as 6, since
          // the branch without a key match keeps the key from serving the whole list.
          if (r == 0) gave_zero = true;
          if (r >= value) value = r;
        }
        break;
      case QPW_REFERS:
      case QPW_CONTAINS:
        if (r) return r;
        break;
      case QPW_EVALUABLE:
      case QPW_SAME_DRIVER:
      case QPW_12:
      case QPW_16:
        // The first part that fails settles the list, so the members after it are not walked.
        if (r == 0) return 0;
        break;
      case QPW_RESET: m->flags = uint8_t(m->flags & ~QPN_USED); break;
      case QPW_COMPNR_CHECK:
        // 3 is an error already reported, 2 means the list holds a company condition of the table,
        // 1 means it does not.
        if (r == 3) return 3;
        if (unset) {
          value = r;
          unset = false;
        } else if (member_and) {
          // Under AND, one company condition per table is the limit, because a second would
          // compete to define the set of companies.
          if (r == 2 && value == 2) {
            qp_error("Multiple AND's for %s.%s not allowed", ctx->table->name, "_compnr");
            return 3;
          }
          // Under OR the branches must agree: two company conditions give 2 and are accepted,
          // while a company condition beside an ordinary one gives 2 against 1 and is refused
          // below.
          if (r == 2) value = 2;
        } else if (r != value) {
          qp_error("Incorrect usage of OR for %s.%s", ctx->table->name, "_compnr");
          return 3;
        }
        break;
      case QPW_DEPEND:
      case QPW_VIEW_NEEDS:
      case QPW_NEEDED:
      case QPW_SUBQ_VIEWS:
        if (r < 0) return -1;
        break;
      default: break;
    }
  }
  switch (mode) {
    // The head keeps the rank as well, so it can be read later without another walk.
    case QPW_RANK: list->rank = uint8_t(value); return value;
    case QPW_RANK_VARIANT:
      if (!and_list && gave_zero && value >= 1 && value <= 6) value = 6;
      list->rank = uint8_t(value);
      return value;
    case QPW_EVALUABLE: case QPW_SAME_DRIVER: case QPW_12: case QPW_16: return 1;
    case QPW_COMPNR_CHECK: return unset ? 1 : value;
    case QPW_WRITE: ctx->out->token(QP_END_LIST); return 0;
    default: return 0;
  }
}

// ---- The leaf walker ----------------------------------------------------------------------------
int qp_walk_leaf(QpExpr *e, int mode, QpWalkContext *ctx, int extra) {
  if (!e) return ILLEGAL(mode, 0);
  switch (mode) {
    case QPW_RANK:
    case QPW_RANK_VARIANT: return leaf_rank(e, mode, ctx, extra);
    case QPW_DEPEND: return leaf_depend(e, ctx, extra);
    case QPW_REFERS:
    case QPW_CONTAINS: {
      int l = do_on_operand(e->left, mode, ctx, extra);
      int r = do_on_operand(e->right, mode, ctx, extra);
      return l || r ? 1 : 0;
    }
    case QPW_VIEW_NEEDS:
      // The left side names a table and not a column, so the table's company column is looked up
      // and added by hand. The value side is walked with 1, which marks its columns as serving a
      // company condition. For a table that is not taken, the leaf is treated like any other.
      if (e->op == QP_COMPNR && e->left && e->left->kind == QpcCompnrTbl && (table_of(e->left)->flags & QPT_TAKEN)) {
        add_column(ctx->columns, compnr_column(table_of(e->left)), extra);
        return do_on_operand(e->right, mode, ctx, 1) < 0 ? -1 : 0;
      }
      [[fallthrough]];
    case QPW_NEEDED:
    case QPW_RESET:
    case QPW_14: {
      int l = do_on_operand(e->left, mode, ctx, extra);
      int r = do_on_operand(e->right, mode, ctx, extra);
      return l < 0 || r < 0 ? -1 : 0;
    }
    case QPW_EVALUABLE:
    case QPW_SAME_DRIVER:
    case QPW_12:
    case QPW_16: {
      // Both sides are walked even when the left answers 0, since the right may still set the
      // touched flag.
      int l = do_on_operand(e->left, mode, ctx, extra);
      int r = do_on_operand(e->right, mode, ctx, extra);
      return l && r ? 1 : 0;
    }
    case QPW_WRITE:
      // Operator first, then both operands. A missing operand is written as QP_NOP, so two
      // operands follow whatever the operator is.
      ctx->out->token(e->op);
      do_on_operand(e->left, mode, ctx, extra);
      do_on_operand(e->right, mode, ctx, extra);
      return 0;
    case QPW_SUBQ_VIEWS:
      // Kept in the context for a subquery among the operands. A company condition acts as
      // membership when its value is a subquery and as equality otherwise.
      ctx->op = e->op == QP_COMPNR ? (compnr_subquery(e) ? QP_IN : QP_EQ) : e->op;
      if (do_on_operand(e->left, mode, ctx, extra) < 0) return -1;
      return do_on_operand(e->right, mode, ctx, extra) < 0 ? -1 : 0;
    case QPW_COMPNR_CHECK: {
      int l = do_on_operand(e->left, mode, ctx, extra);
      int r = do_on_operand(e->right, mode, ctx, extra);
      // The error wins over a find, and a find over nothing. An operand's 0 becomes 1 here, the
      // value that the list walker compares between OR branches.
      if (l == 3 || r == 3) return 3;
      if (l == 2 || r == 2) return 2;
      return 1;
    }
    default: return 0;
  }
}

// ---- The subexpression walker -------------------------------------------------------------------
int qp_walk_subexpr(QpSubexprRec *s, int mode, QpWalkContext *ctx, int extra) {
  if (!s) return ILLEGAL(mode, 0);
  const int n = qp_token_arity(s->op);
  // It adds nothing to the meaning, so its content answers directly and keeps its rank, without
  // the step to 6 that fold_part makes.
  if (n == 1) return do_on_operand(s->left, mode, ctx, extra);  // a parenthesis
  if (n == 0) return ILLEGAL(mode, s->op);
  const bool four = n == 4;
  // The third and fourth operands are read only for an operator with four.
  QpOperand *operands[4] = {s->left, s->right, four ? s->third : nullptr, four ? s->fourth : nullptr};
  if (mode == QPW_WRITE) {
    ctx->out->token(s->op);
    for (int i = 0; i < n; ++i) do_on_operand(operands[i], mode, ctx, extra);
    return 0;
  }
  int result = all_mode(mode) ? 1 : 0;
  // In t.a + 1, the parts rank for instance 3 and 0, which gives 6: the column can no longer be
  // matched through a key.
  for (int i = 0; i < n; ++i)
    if (!fold_part(mode, do_on_operand(operands[i], mode, ctx, extra), true, &result)) return -1;
  return result;
}

// ---- The operand walker -----------------------------------------------------------------------
int do_on_operand(QpOperand *o, int mode, QpWalkContext *ctx, int extra) {
  const int kind = o ? o->kind : 0;
  switch (kind) {
    case 0:
      // The writer still needs a token in this place, so that the operands after it keep their
      // positions.
      if (mode == QPW_WRITE) ctx->out->token(QP_NOP);
      return all_mode(mode) ? 1 : 0;
    case QpEnum: {
      // The constant of an enumeration is its value, for good.
      int32_t value = static_cast<QpEnumValue *>(o->value.ptr)->value;
      // The operand itself is rewritten, so a later walk meets a plain number; the call below
      // handles it as one in the current mode.
      o->kind = QpLong;
      o->value.number = value;
      return do_on_operand(o, mode, ctx, extra);
    }
    case QpString:
    case QpLong:
    case QpDouble:
    case QpSet:
    case 74:    // the drivers' bound variable
    case 78: {  // the drivers' fixed set
      // A constant depends on no table or driver, so outside the writer it never stands in the
      // way.
      if (mode != QPW_WRITE) return all_mode(mode) ? 1 : 0;
      QpDbvOut *out = ctx->out;
      switch (kind) {
        case QpString: out->token(QpString), out->s(o->value.text); break;
        case QpLong: out->token(QpLong), out->bu4(o->value.number); break;
        case QpDouble: qp_dbv_write_double(out, static_cast<QpDoubleValue *>(o->value.ptr)); break;
        case QpSet: qp_dbv_write_set(out, static_cast<RDS *>(o->value.ptr)); break;
        default: break;
      }
      return 0;
    }
    case QpSubexpr: return qp_walk_subexpr(static_cast<QpSubexprRec *>(o->value.ptr), mode, ctx, extra);
    case QpcCol:
      if (mode == QPW_WRITE) {
        qp_dbv_write_column(ctx->out, col_of(o));
        return 0;
      }
      return on_column(col_of(o), mode, ctx, extra, kind);
    case QpcHaving: {
      auto *h = static_cast<QpHavingCol *>(o->value.ptr);
      if (mode == QPW_WRITE) {
        qp_dbv_write_having(ctx->out, h);
        return 0;
      }
      // The kind is passed on because a having column shares the column's handling but is refused,
      // or counted as fitting, in some modes.
      return on_column(h->column, mode, ctx, extra, kind);
    }
    case QpcHostvar:
      switch (mode) {
        case QPW_VIEW_NEEDS: add_once(ctx->host_vars, static_cast<QpHostVar *>(o->value.ptr)); return 0;
        case QPW_WRITE: {
          auto *v = static_cast<QpHostVar *>(o->value.ptr);
          const QpDbView *view = ctx->out->view;
          // The variable is written as its position in the view's list, which ends with a null
          // entry; one that is not in the list is reported and written as 255.
          int at = 0;
          while (view && view->host_vars && view->host_vars[at] && view->host_vars[at] != v) ++at;
          if (!view || !view->host_vars || !view->host_vars[at]) {
            qp_illegal_condition(kSource, __LINE__);
            at = 255;
          }
          ctx->out->token(QpcHostvar);
          ctx->out->bu1(at);
          return 0;
        }
        default: return all_mode(mode) ? 1 : 0;
      }
    case QpcRefTable:
    case QpcCompnrTbl: return on_table(table_of(o), mode, ctx, kind);
    case QpCompnrOper: {
      auto *c = static_cast<QpCompnrOperRec *>(o->value.ptr);
      // The wrapper shows only in what is written. For the other modes the operand inside answers
      // alone.
      if (mode == QPW_WRITE) ctx->out->token(QpCompnrOper);
      return do_on_operand(c->operand, mode, ctx, extra);
    }
    case QpcSubquery:
    case QpcSubqView: return on_subquery(o, mode, ctx, extra);
    case QpcCombCol:
    case QpcCombined: return on_combined(o, mode, ctx, extra);
    case QpcDbView: return mode == QPW_RESET ? 0 : ILLEGAL(mode, kind);
    case 53: return 0;
    default:
      qp_trace_printf(0, "Unexpected type %d in do_on_operand in %s, fmode %d \n", kind, "Client", mode);
      qp_illegal_condition(kSource, __LINE__);
      return ILLEGAL(mode, kind);
  }
}

// ---- Entry operations ----------------------------------------------------------------------------
int qp_operand_refers_table(QpOperand *operand, QpTable *table) {
  if (!operand || operand->kind == QpSubexpr || operand->kind == QpcSubquery || operand->kind == QpcSubqView)
    return 0;
  QpWalkContext ctx;
  ctx.table = table;
  return do_on_operand(operand, QPW_REFERS, &ctx, 0);
}

// Splits an AND list into its members. An empty list gives an empty vector.
std::vector<QpNode *> qp_conjuncts(QpNode *head) {
  std::vector<QpNode *> out;
  if (!head) return out;
  if (head->flags & QPN_OR) {
    out.push_back(head);  // the whole OR list as one conjunct (the writer takes it so)
    return out;
  }
  for (QpNode *n = head; n; n = n->next) out.push_back(n);
  return out;
}

// Hands out the conditions that can be evaluated with the tables placed or being collected. Each
// is marked as used, so a later call passes it over until qp_reset_conds clears the mark.
int qp_collect_ready_conds(const SqlId *id, QpQuery *query, std::vector<QpNode *> *out, bool for_view) {
  int count = 0;
  for (QpNode *c : qp_conjuncts(qp_planning_where(id, query))) {
    if (c->flags & QPN_USED) continue;
    int touched = 0;
    QpWalkContext ctx;
    ctx.touched = &touched;
    // For a view, the walk must also have touched one of its tables. A condition made of constants
    // alone is evaluable but touches nothing, so it is left unused here.
    if (!walk_node(c, QPW_EVALUABLE, &ctx, 0) || (for_view && !touched)) continue;
    c->flags = uint8_t(c->flags | QPN_USED);
    out->push_back(c);
    ++count;
  }
  return count;
}

// Takes a null-terminated array. The answer is the total size of the three lists, including
// entries they held before the call, and all three must be given because their sizes are read at
// the end.
int qp_collect_view_needs(QpNode *const *conjuncts, std::vector<QpWalkColumn> *columns,
                          std::vector<QpHostVar *> *host_vars, std::vector<QpQuery *> *subqueries) {
  QpWalkContext ctx;
  ctx.columns = columns;
  ctx.host_vars = host_vars;
  ctx.subqueries = subqueries;
  for (; conjuncts && *conjuncts; ++conjuncts)
    if (walk_node(*conjuncts, QPW_VIEW_NEEDS, &ctx, 0) < 0) return -1;
  return int(columns->size() + host_vars->size() + subqueries->size());
}

int qp_collect_needed_columns(const SqlId *id, QpQuery *query, std::vector<QpWalkColumn> *columns) {
  QpWalkContext ctx;
  ctx.columns = columns;
  // Conditions already handed out are skipped: their columns are needed inside the view that took
  // them, not by what is left to evaluate.
  for (QpNode *c : qp_conjuncts(qp_planning_where(id, query)))
    if (!(c->flags & QPN_USED) && walk_node(c, QPW_NEEDED, &ctx, 0) < 0) return -1;
  return int(columns->size());
}

QpNode *qp_find_subquery_node(QpQuery *subquery, QpNode *list) {
  QpWalkContext ctx;
  ctx.subquery = subquery;
  for (QpNode *c : qp_conjuncts(list))
    if (walk_node(c, QPW_CONTAINS, &ctx, 0)) return c;
  // The caller expects the subquery to be in this list, so finding no conjunct is reported before
  // null is returned.
  qp_illegal_condition(kSource, __LINE__);
  return nullptr;
}

int qp_same_driver(QpNode *node, const TdNode *session) {
  QpWalkContext ctx;
  ctx.session = session;
  // No condition at all fits any driver.
  return node ? walk_node(node, QPW_SAME_DRIVER, &ctx, 0) : 1;
}

// Answers 0 when there is no condition. The operator given here lasts until the first leaf, which
// puts its own in its place.
int qp_subquery_views_of(QpNode *node, int op, QpEvalView *eval) {
  QpWalkContext ctx;
  ctx.op = op;
  ctx.eval = eval;
  if (!node) return 0;
  // A conjunct that is an OR list stands for the whole list.
  if (node->flags & QPN_OR) return qp_walk_list(node, QPW_SUBQ_VIEWS, &ctx, 0);
  return walk_node(node, QPW_SUBQ_VIEWS, &ctx, 0);
}

int qp_check_compnr_specs(QpQuery *query) {
  for (QpTable *t = query->tables; t; t = t->next) {
    if (!t->compnr) continue;
    // The context is made anew for each table, because the check answers 2 only for the table it
    // names.
    QpWalkContext ctx;
    ctx.table = t;
    ctx.query = query;
    // The walker has already reported the error when it answers 3.
    if (qp_walk_list(query->where, QPW_COMPNR_CHECK, &ctx, 0) == 3) return -1;
  }
  return 0;
}

int qp_column_search_rank(QpColRef *r) {
  // Mode 0 means not looked up yet. The key search is done once and its result kept in the
  // reference, so later rankings of the same reference skip it.
  if (r->mode == 0 && r->column) {
    std::vector<dd_column *> parts;
    // A combined column is searched by its parts, any other column by itself; the null added below
    // ends the list.
    if (r->column->type == DD_COMBINED) parts = dd_column_parts(r->column->u.children);
    else parts.push_back(r->column);
    parts.push_back(nullptr);
    int kind = 5, matched = 0;
    dd_key *key = nullptr;
    expand_index_column(r->table->dd, parts.data(), &kind, &matched, &key);
    r->key = int16_t(key ? key->number : 0);
    r->mode = uint8_t(kind);
    r->eq = uint8_t(matched);
    if (qp_trace_mask() & SQL_TRACE_DETAIL)
      qp_trace_printf(0, "Srch mode for %s: index %d mode %d eq %d\n", r->column->name, r->key, r->mode, r->eq);
  }
  // Turns the stored mode into a rank where lower is better: 1 gives 3, 2 gives 4, 3 and 4 give 5,
  // and 5 gives 6, a plain filter. A mode outside 1 to 5 is reported and gets 8.
  switch (r->mode) {
    case 1: return 3;
    case 2: return 4;
    case 3:
    case 4: return 5;
    case 5: return 6;
    default: qp_illegal_condition("qc_table.c", __LINE__); return 8;
  }
}

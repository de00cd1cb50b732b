// The walks of a condition tree: one walk over lists, leaves, sub-expressions and operands,
// parameterised by a mode (cost classes for placing a table, table and column use, subquery
// search, DBMS evaluability, reset of the evaluation state, the company-number check), and the
// questions the rest of the query road asks through it.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/al_log.h"
#include "driver/dbs_error.h"
#include "driver/qs_query.h"
#include "driver/qs_srch.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "rds/rds.h"

// Answers questions about a condition tree by recursion. The entry points fill a QsWalkFrame and
// start qp_walk_tree, which follows the siblings of a list; leaves go through qp_walk_leaf to
// do_on_operand, and a subquery operand leads back into qp_walk_tree. The int result depends on
// the mode: a class from 0 (nothing left to wait for) to 8 (not possible yet), a yes or no, or 1
// to 3 for company numbers, with a negative value for failure. Cost walks also change the tree,
// since they store ranks and may swap a leaf's sides. They read the placed flags of the tables,
// which must be current.
QsConditionCheck dbs_condition_check = nullptr;

// Asks the installed hook alone and gives 0 without one; the server's own check is left to
// dbs_sql_check_condition.
int dbs_dbms_check_condition(int op, const QpOperand *a, const QpOperand *b) {
  return dbs_condition_check ? dbs_condition_check(op, a, b) : 0;
}

// An installed hook replaces the server's check completely: its answer is final even when it is 0.
int dbs_sql_check_condition(int op, const QpOperand *a, const QpOperand *b) {
  if (dbs_condition_check) return dbs_condition_check(op, a, b);
  return dbs_server && dbs_server->slots.condition_check ? dbs_server->slots.condition_check(op, a, b) : 0;
}

namespace {

constexpr const char *kSource = "qp_tree";

// The 0 returned is passed on as the walk's result, so a yes/no mode reads it as no and a cost
// mode as nothing left to evaluate.
int exception(int line) {
  dbs_internal_exception(kSource, line, DBS_EXC_ILLEGAL, 0);
  return 0;
}

bool cost_mode(int mode) { return mode == QSW_COST || mode == QSW_COST_LIST; }
// Modes that hold only if every part holds. Constants, absent operands and empty lists must
// therefore answer 1 in them, and 0 elsewhere.
bool all_mode(int mode) { return mode == QSW_DBMS || mode == QSW_TABLES_GIVEN || mode == QSW_PLACED; }

int walk_node(QpNode *n, int mode, QsWalkFrame *f, int mirror) {
  if (n->flags & QPN_LEAF) {
    int c = qp_walk_leaf(n, mode, f, mirror);
    // A negative result must not reach the unsigned rank. For a sub-list no rank is stored on this
    // node; qp_walk_tree puts it on the first member of that list.
    if (cost_mode(mode) && c >= 0) n->rank = uint8_t(c);
    return c;
  }
  return qp_walk_tree(static_cast<QpNode *>(n->child), mode, f, mirror);
}

bool given(const QsWalkFrame *f, const QsTable *t) {
  for (int i = 0; i < f->n_given; ++i)
    if (f->given[i] == t) return true;
  return false;
}

int column_operand(QpOperand *o, QsColumnRef *ref, int mode, QsWalkFrame *f) {
  QsTable *t = ref->table;
  switch (mode) {
    case QSW_COST:
    case QSW_COST_LIST:
      // The frame's table is tested before the flags, so its columns keep their own class whatever
      // its state. Otherwise a column is free (0) once its table is placed, 3 while that table is
      // being placed, and 8 as long as it has no place.
      if (t == f->table) return f->probe ? 1 : qps_cost_of_column(f->query, o);
      if (t->flags & QST_PLACED) return 0;
      if (t->flags & QST_PLACING) return 3;
      return 8;
    case QSW_USES_TABLE: return t == f->table;
    case QSW_DBMS: return 1;
    case QSW_COLUMNS:
      if ((t == f->table || f->all_tables) && f->list) qp_list_add(f->list, o);
      return 0;
    case QSW_TABLES_GIVEN: return given(f, t);
    case QSW_PLACED: return (t->flags & QST_PLACED) != 0;
    default: return 0;
  }
}

// The tables of a subquery counted as placed (or given) while its trees are walked.
struct SubqueryTables {
  QsQueryPart *sub;
  uint32_t flag;
  SubqueryTables(QsQueryPart *s, uint32_t fl) : sub(s), flag(fl) {
    // The top bit marks the tables that got the flag here. A table that had the flag before stays
    // unmarked, so the destructor leaves its flag alone.
    for (QsTable *t = sub->tables; t; t = t->next)
      if (!(t->flags & flag)) t->flags |= flag | 0x80000000u;
  }
  ~SubqueryTables() {
    for (QsTable *t = sub->tables; t; t = t->next)
      if (t->flags & 0x80000000u) t->flags &= ~(flag | 0x80000000u);
  }
};

int subquery_trees(QsQueryPart *sub, int mode, QsWalkFrame *f) {
  int a = qp_walk_tree(sub->where, mode, f, 0);
  // In the two search modes a hit in either tree is enough, so the having tree is walked only when
  // the where tree has none.
  if (mode == QSW_USES_TABLE || mode == QSW_HAS_SUBQUERY) return a || qp_walk_tree(sub->having, mode, f, 0);
  return a;
}

int subquery_operand(QsQueryPart *sub, int mode, QsWalkFrame *f) {
  bool evaluated = (sub->flags & QSP_EVALUATED) != 0;
  switch (mode) {
    case QSW_COST:
    case QSW_COST_LIST: {
      // A subquery that has been evaluated counts as a constant.
      if (evaluated) return 0;
      int c;
      {
        // With the subquery's own tables counted as placed, only references to outer tables add to
        // the class. The scope ends the marking right after the walk.
        SubqueryTables placed(sub, QST_PLACED);
        c = qp_walk_tree(sub->where, QSW_COST_LIST, f, 0);
      }
      if (!qp_query_dbms_evaluable(sub)) return 8;
      // An unevaluated subquery is never free: a where tree of class 0 still gives 6, and so does
      // one of class 2, while 8 stays 8 because an outer table is missing.
      return c < 8 ? 6 : c;
    }
    case QSW_USES_TABLE: return subquery_trees(sub, mode, f);
    case QSW_DBMS: return qp_walk_tree(sub->where, QSW_DBMS, f, 0);
    case QSW_RESET:
      if (sub->view) qs_reset_db_view(sub->view);
      qp_tree_reset(sub->where);
      qp_tree_reset(sub->having);
      return 0;
    case QSW_COMPNR: return qp_walk_tree(sub->where, QSW_COMPNR, f, 0);
    case QSW_COLUMNS: qp_walk_tree(sub->where, mode, f, 0); return 0;
    case QSW_HAS_SUBQUERY: return f->subquery == sub || subquery_trees(sub, mode, f);
    case QSW_PREPARE: return 0;  // every part is planned on its own, a subquery's as well
    // Inside the subquery its own tables are available too, so they are appended to the given ones
    // in a copy of the frame. The caller's frame stays as it was, and the array on the stack need
    // only last for this walk. Tables beyond QS_MAX_TABLES are left out and count as not given.
    case QSW_TABLES_GIVEN: {
      QsTable *extra[QS_MAX_TABLES];
      int n = 0;
      for (int i = 0; i < f->n_given && n < QS_MAX_TABLES; ++i) extra[n++] = f->given[i];
      for (QsTable *t = sub->tables; t && n < QS_MAX_TABLES; t = t->next) extra[n++] = t;
      QsWalkFrame inner = *f;
      inner.given = extra;
      inner.n_given = n;
      return qp_walk_tree(sub->where, mode, &inner, 0);
    }
    case QSW_CURRENT: return evaluated ? 0 : qp_walk_tree(sub->where, mode, f, 0);
    case QSW_PLACED: {
      // The result of an evaluated subquery is at hand, so its tables no longer matter.
      if (evaluated) return 1;
      SubqueryTables placed(sub, QST_PLACED);
      return qp_walk_tree(sub->where, mode, f, 0);
    }
    default: return exception(__LINE__);
  }
}

// The table of a column, of the first column of a column list or of an indexed column.
const QsTable *table_of(const QpOperand *o) {
  o = qs_plain_operand(o);
  // An empty column list keeps its own kind here and so ends with a null table below.
  if (o && o->kind == QpsColList && o->value.ptr) o = static_cast<const QpOperandList *>(o->value.ptr)->operand;
  return o && o->kind == QpsColumn ? static_cast<const QsColumnRef *>(o->value.ptr)->table : nullptr;
}

int list_operand(QpOperandList *list, int kind, int mode, QsWalkFrame *f, int mirror) {
  // The first column answers for the whole column list, which relies on its columns sharing one
  // table. Only the collecting and the QSW_CURRENT walks have to visit each member.
  if (kind == QpsColList && list && mode != QSW_COLUMNS && mode != QSW_CURRENT) {
    QpOperand *first = list->operand;
    if (mode == QSW_COMPNR) {
      QsTable *t = first->kind == QpsColumn ? static_cast<QsColumnRef *>(first->value.ptr)->table : nullptr;
      return t == f->table ? 2 : 1;
    }
    return do_on_operand(first, mode, f, mirror);
  }
  int result = cost_mode(mode) ? 0 : all_mode(mode) ? 1 : 0;
  for (; list; list = list->next) {
    int c = do_on_operand(list->operand, mode, f, mirror);
    if (cost_mode(mode)) {
      // One unreachable member blocks the list; otherwise a member that is not free makes the
      // whole 6. Members of class 0, 3 and 0 give 6, and all zeros give 0.
      if (c >= 8) return 8;
      if (c != 0) result = 6;
    } else if (mode == QSW_USES_TABLE || mode == QSW_HAS_SUBQUERY) {
      if (c) return 1;
    } else if (all_mode(mode)) {
      if (!c) return 0;
    } else if (mode == QSW_COMPNR) {
      if (c != 1) return c;
      result = 1;
    } else if (c < 0) {
      return -1;
    }
  }
  if (mode == QSW_DBMS) return 1;
  return result;
}

}  // namespace

int do_on_operand(QpOperand *o, int mode, QsWalkFrame *f, int mirror) {
  // A missing operand, such as the unused side of a one-sided condition, must not decide the
  // result, so it gives the neutral value.
  if (!o) return all_mode(mode) ? 1 : 0;
  switch (o->kind) {
    case QpString:
    case QpLong:
    case QpDouble:
    case QpSet:
    case QpNullValue:
    case QpsBindVar: return all_mode(mode) ? 1 : 0;
    case QpsFixSet:
      // A reset starts a company-number step over the set from its first number again.
      if (mode == QSW_RESET) rds_rewind(static_cast<QsFixSet *>(o->value.ptr)->rds);
      return all_mode(mode) ? 1 : 0;
    case QpsColumn:
    case QpsHavingCol: return column_operand(o, static_cast<QsColumnRef *>(o->value.ptr), mode, f);
    case QpsColList:
      // A column list of the frame's table is costed whole: the index of all its columns.
      if (cost_mode(mode) && table_of(o) == f->table && f->table) return f->probe ? 1 : qps_cost_of_column(f->query, o);
      return list_operand(static_cast<QpOperandList *>(o->value.ptr), o->kind, mode, f, mirror);
    case QpsCombined: return list_operand(static_cast<QpOperandList *>(o->value.ptr), o->kind, mode, f, mirror);
    case QpsIdxCol:
      // Costed by its index while its table is the frame's; elsewhere it is its column or list.
      if (cost_mode(mode) && table_of(o) == f->table && f->table) return qps_cost_of_column(f->query, o);
      if (mode == QSW_COMPNR) return 0;
      return do_on_operand(qs_plain_operand(o), mode, f, mirror);
    case QpsCompnrTbl: {
      auto *t = static_cast<QsTable *>(o->value.ptr);
      switch (mode) {
        case QSW_COST:
        // Unlike for a column, the placed flag is tested first here, so a placed table's company
        // number is free even when it is the frame's table.
        case QSW_COST_LIST: return (t->flags & QST_PLACED) ? 0 : t == f->table ? 1 : 8;
        case QSW_USES_TABLE:
        case QSW_COLUMNS: return t == f->table;
        case QSW_DBMS: return 1;
        case QSW_COMPNR: return t == f->table ? 2 : 1;
        case QSW_TABLES_GIVEN: return given(f, t);
        case QSW_PLACED: return (t->flags & QST_PLACED) != 0;
        default: return 0;
      }
    }
    case QpsSubquery: return subquery_operand(static_cast<QsQueryPart *>(o->value.ptr), mode, f);
    // Subexpressions come back here for each part, so nesting of any depth is covered.
    case QpSubexpr: return qp_walk_subexpr(static_cast<QpSubexprRec *>(o->value.ptr), mirror, mode, f);
    case QpCompnrOper: return do_on_operand(static_cast<QsCompnrSpec *>(o->value.ptr)->operand, mode, f, mirror);
    case QpsTblView:
      if (mode != QSW_RESET) return exception(__LINE__);
      qs_reset_db_view(static_cast<QsResultView *>(o->value.ptr));
      qp_tree_reset(static_cast<QsResultView *>(o->value.ptr)->plan);
      return 0;
    case QpsSrchOper:
      if (mode == QSW_RESET) {
        // A search left before its end starts again.
        auto *s = static_cast<QsSrchOper *>(o->value.ptr);
        s->state = QSS_NOT_STARTED;
        if (s->table && s->table->cursor) {
          // The cursor is zeroed after detaching, so a second reset does not detach it again.
          dbs_detach_cursor(s->table->cursor);
          s->table->cursor = 0;
        }
        return 0;
      }
      if (mode == QSW_COLUMNS) return 0;
      return exception(__LINE__);
    case QpsDbSrch:
      // A DB expression left before its end is executed again.
      if (mode == QSW_RESET) qs_dexpr_end(o);
      if (mode == QSW_RESET || mode == QSW_COLUMNS) return 0;
      return exception(__LINE__);
    case QpsSubqView:
      if (mode == QSW_RESET) return 0;
      return exception(__LINE__);
    case QpsFillChk:
      return all_mode(mode) ? 1 : 0;
    case QpsPermCheck:
    case QpsPermData: return 0;
    default:
      Log_mesg(kSource, __LINE__, "operand", 0, "Unexpected type %d in do_on_operand in %s, fmode %d \n", o->kind,
               "Server", mode);
      qs_illegal(kSource, __LINE__);
      return exception(__LINE__);
  }
}

int qp_walk_subexpr(QpSubexprRec *e, int mirror, int mode, QsWalkFrame *f) {
  QpOperand *parts[4] = {e->left, e->right, e->third, e->fourth};
  int n = qp_token_arity(e->op);
  if (n == 0) return exception(__LINE__);
  // A parenthesis hands its operand's result on unchanged: a column of class 1 stays 1 in
  // parentheses, whereas the same column plus a constant becomes 6 in the loop below.
  if (n == 1) return do_on_operand(e->left, mode, f, mirror);  // a parenthesis
  int result = all_mode(mode) ? 1 : 0;
  for (int i = 0; i < n; ++i) {
    if (!parts[i]) continue;
    int c = do_on_operand(parts[i], mode, f, mirror);
    if (cost_mode(mode)) {
      if (c >= 8) return 8;
      if (c != 0) result = 6;
    } else if (mode == QSW_USES_TABLE || mode == QSW_HAS_SUBQUERY || mode == QSW_COMPNR) {
      if (c) return 1;
    } else if (all_mode(mode)) {
      if (!c) return 0;
    } else if (c < 0) {
      return -1;
    }
  }
  return result;
}

namespace {

// Gives the operator that keeps the meaning when the sides change places: a > b becomes b < a. The
// result is -1 for operators that cannot be turned, such as LIKE, IN or BETWEEN.
int mirrored(int op) {
  switch (op) {
    case QP_GT: return QP_LT;
    case QP_LT: return QP_GT;
    case QP_GE: return QP_LE;
    case QP_LE: return QP_GE;
    case QP_XGT: return QP_XLT;
    case QP_XLT: return QP_XGT;
    case QP_XGE: return QP_XLE;
    case QP_XLE: return QP_XGE;
    case QP_EQ:
    case QP_NE:
    case QP_REF_SKIP:
    case QP_REF_CLEAR:
    case QP_REF_SETUNREF:
    case QP_REF_CLRUNREF: return op;
    default: return -1;
  }
}

bool among_refs(QsTable *t, QpNode *leaf) {
  // Compares node addresses, so an equal condition held in another node does not count.
  for (void *p = qp_list_first(t->ref_conditions); p; p = qp_list_next(t->ref_conditions))
    if (p == leaf) return true;
  return false;
}

// Combines the classes of the left side (d) and the right side (b) into one for the leaf. The
// operator first adjusts them, then come the swap, the tests for blocked and free, and the checks
// that force 7. The order matters, as each step works on the values left by the one before.
int leaf_cost(QpNode *leaf, int mode, QsWalkFrame *f, int mirror) {
  auto *e = static_cast<QpExpr *>(leaf->child);
  int op = e->op;
  int d = do_on_operand(e->left, mode, f, mirror);
  int b = do_on_operand(e->right, mode, f, mirror);
  if (d < 0 || b < 0) return -1;
  // Takes away the advantage of a cheap column under an operator that cannot use it: 1 to 6 all
  // become 6, while 0, 7 and 8 keep their meaning.
  auto raise = [](int &c) {
    if (c >= 1 && c <= 6) c = 6;
  };
  bool searchable = true;
  switch (op) {
    case QP_EQ: case QP_GT: case QP_GE: case QP_LT: case QP_LE: case QP_XGT: case QP_XGE: case QP_XLT:
    case QP_XLE: case QP_BETWEEN: case QP_INRANGE: break;
    case QP_NE: case QP_LIKE: case QP_NOT_LIKE: case QP_IN: case QP_NOT_IN: case QP_NOT_BETWEEN:
    case QP_NOT_INRANGE: case QP_ALIKE: case QP_NOT_ALIKE:
      raise(d);
      raise(b);
      break;
    case QP_EXISTS:
    case QP_NOT_EXISTS:
      // Only the right side counts for EXISTS. The tests for 8 and 0 are made here, so the common
      // block below is skipped.
      d = 0;
      if (b > 7) return 8;
      if (b == 0) return 0;
      raise(b);
      searchable = false;
      break;
    case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF:
      if (d >= 1 && d <= 5) d = 2;
      if (d > 7 || b > 7) return 8;
      if (d == 0 && b == 0) return 0;
      searchable = false;
      break;
    case QP_COMPNR:
    case QP_COMPNR_CHK:
      // The table's own company number may not be compared with a value that itself still depends
      // on an unplaced part; the whole walk fails.
      if (d == 1 && b >= 1 && b <= 7) {
        qs_error("Illegal usage of companynr specification");
        return -1;
      }
      // A company-number condition must keep its sides, so the swap is switched off for it.
      mirror = 0;
      break;
    default:
      exception(__LINE__);
      d = b = 0;
      break;
  }
  if (searchable) {
    // Brings the column to the left and changes the tree for good. For 5 < t.a with t.a of class
    // 1, d is 0 and b is 1; the leaf becomes t.a > 5 with d 1 and b 0. Nothing is swapped when the
    // left side already has a class from 1 to 7.
    if (mirror && b >= 1 && b <= 5 && (d == 0 || d > 7) && mirrored(op) >= 0) {
      std::swap(e->left, e->right);
      e->op = op = mirrored(op);
      std::swap(d, b);
    }
    if (d > 7 || b > 7) return 8;
    if (d == 0 && b == 0) return 0;
  }
  if (dbs_dbms_check_condition(op, e->left, e->right) == 1) return 7;
  // When the table has reference conditions, a leaf outside that list whose side is in class 3 to
  // 6 is put back to 7. Classes 1 and 2 are not affected.
  if (((d >= 3 && d <= 6) || (b >= 3 && b <= 6)) && f->table && f->table->ref_conditions && !among_refs(f->table, leaf))
    return 7;
  // With one side free the other side's class stands, so t.a = 5 keeps the column's class. If both
  // sides are still open, as in t.a = t.b, the result is 6.
  if (d == 0) return b;
  if (b == 0) return d;
  return 6;
}

}  // namespace

int qp_walk_leaf(QpNode *leaf, int mode, QsWalkFrame *f, int mirror) {
  auto *e = static_cast<QpExpr *>(leaf->child);
  switch (mode) {
    case QSW_COST:
    case QSW_COST_LIST: return leaf_cost(leaf, mode, f, mirror);
    case QSW_USES_TABLE:
    case QSW_HAS_SUBQUERY:
      return do_on_operand(e->left, mode, f, mirror) || do_on_operand(e->right, mode, f, mirror) ? 1 : 0;
    case QSW_COLUMNS:
    case QSW_RESET:
    case QSW_CURRENT:
      // Both operands are visited whatever the first returns, because these modes work by side
      // effect.
      do_on_operand(e->left, mode, f, mirror);
      do_on_operand(e->right, mode, f, mirror);
      return 0;
    case QSW_TABLES_GIVEN:
    case QSW_PLACED: return do_on_operand(e->left, mode, f, mirror) && do_on_operand(e->right, mode, f, mirror);
    case QSW_DBMS: {
      int check = dbs_dbms_check_condition(e->op, e->left, e->right);
      // Both hook answers 1 and 2 rule out evaluation by the DBMS here, while leaf_cost reacts to
      // 1 only.
      if (e->op == QP_COMPNR || check == 1 || check == 2) return 0;
      return do_on_operand(e->left, mode, f, mirror) && do_on_operand(e->right, mode, f, mirror);
    }
    case QSW_PREPARE: {
      // The operator is put into the frame before the operands are walked. A company-number
      // condition is recorded as the comparison it stands for: IN with a subquery on the right,
      // otherwise EQ.
      f->op = e->op;
      if (e->op == QP_COMPNR) {
        const QpOperand *v = e->right && e->right->kind == QpCompnrOper
                                 ? static_cast<QsCompnrSpec *>(e->right->value.ptr)->operand
                                 : e->right;
        f->op = v && v->kind == QpcSubquery ? QP_IN : QP_EQ;
      }
      if (do_on_operand(e->left, mode, f, mirror) < 0 || do_on_operand(e->right, mode, f, mirror) < 0) return -1;
      return 0;
    }
    case QSW_COMPNR: {
      int a = do_on_operand(e->left, mode, f, mirror), b = do_on_operand(e->right, mode, f, mirror);
      // The higher finding wins: 3 is an error, 2 means the frame's table is named, and anything
      // else, including 0 from constants, counts as 1.
      return a == 3 || b == 3 ? 3 : a == 2 || b == 2 ? 2 : 1;
    }
    default: return exception(__LINE__);
  }
}

int qp_walk_tree(QpNode *tree, int mode, QsWalkFrame *f, int mirror) {
  if (!tree) return all_mode(mode) || mode == QSW_COMPNR ? 1 : 0;
  // The low three flag bits hold the connector. The head decides the start value, but the loops
  // below read the connector of each member.
  bool and_list = (tree->flags & 7) == QPN_AND;
  switch (mode) {
    case QSW_USES_TABLE:
    case QSW_HAS_SUBQUERY:
      for (QpNode *n = tree; n; n = n->next)
        if (walk_node(n, mode, f, mirror)) return 1;
      return 0;
    case QSW_DBMS:
    case QSW_TABLES_GIVEN:
    case QSW_PLACED:
      for (QpNode *n = tree; n; n = n->next)
        if (!walk_node(n, mode, f, mirror)) return 0;
      return 1;
    case QSW_COST: {
      // In an AND list the cheapest member that is not free is enough to reach the table: 6, 2 and
      // 0 give 2, and the starting 8 stays if no member gives 1 to 7. In an OR list every branch
      // is needed, so the highest counts and is at least 6: 1 and 1 give 6, all zeros give 0.
      int result = and_list ? 8 : 0;
      for (QpNode *n = tree; n; n = n->next) {
        int c = walk_node(n, mode, f, mirror);
        if (c < 0) return -1;
        if ((n->flags & 7) == QPN_AND) {
          if (c > 0 && c < result) result = c;
        } else if (c != 0) {
          if (result < 6) result = 6;
          if (c > result) result = c;
        }
      }
      // The head's rank now holds the class of the whole list, replacing the one walk_node stored
      // if the head is a leaf.
      tree->rank = uint8_t(result);
      return result;
    }
    case QSW_COST_LIST: {
      int result = 0;
      bool free_member = false;
      for (QpNode *n = tree; n; n = n->next) {
        int c = walk_node(n, mode, f, mirror);
        if (c < 0) return -1;
        if ((n->flags & 7) == QPN_AND) {
          // Here a member of 7 or 8 dominates an AND list instead of being passed over. Below that
          // the lowest positive class wins: 3 then 1 gives 1, 3 then 0 stays 3, and 3 then 8 gives
          // 8.
          if (result == 0) result = c;
          else if (std::max(result, c) < 7 && c > 0 && c <= result) result = c;
          else result = std::max(result, c);
        } else if (c == 0) {
          free_member = true;
        } else {
          result = std::max(result, c);
        }
      }
      // A free branch of an OR can hold without the table's column, so a cheap class for the
      // others is worth nothing: 0 and 2 give 6, while 2 and 2 stay 2.
      if (!and_list && free_member && result >= 1 && result <= 6) result = 6;
      tree->rank = uint8_t(result);
      return result;
    }
    case QSW_COMPNR: {
      // An AND list may name the table's company number in one member only, and a second one is an
      // error. In an OR list all branches must agree; -1 means that no branch has set the value
      // yet.
      int result = and_list ? 1 : -1;
      bool two = false;
      const char *table = f->table ? f->table->name : "";
      for (QpNode *n = tree; n; n = n->next) {
        int v = walk_node(n, mode, f, mirror);
        if (v == 3) return 3;
        if ((n->flags & 7) == QPN_AND) {
          if (v == 2) {
            if (two) {
              qs_error("Multiple AND's for %s.%s not allowed", table, "_compnr");
              return 3;
            }
            two = true;
            result = 2;
          }
        } else if (result < 0) {
          result = v;
        } else if (v != result) {
          qs_error("Incorrect usage of OR for %s.%s", table, "_compnr");
          return 3;
        }
      }
      return result < 0 ? 1 : result;
    }
    case QSW_COLUMNS:
    case QSW_PREPARE:
    case QSW_RESET:
    case QSW_CURRENT:
      for (QpNode *n = tree; n; n = n->next)
        if (walk_node(n, mode, f, mirror) < 0) return -1;
      return 0;
    default: return exception(__LINE__);
  }
}

// Costs this one node and not its siblings, unlike qp_walk_tree. On failure the old rank stays. A
// mirror other than 0 allows leaf_cost to swap the sides of leaves.
int qp_tree_cost(int mirror, QsTable *table, QsQuery *query, QpNode *node) {
  QsWalkFrame f{};
  f.table = table;
  f.query = query;
  int c = (node->flags & QPN_LEAF) ? qp_walk_leaf(node, QSW_COST, &f, mirror)
                                   : qp_walk_tree(static_cast<QpNode *>(node->child), QSW_COST, &f, mirror);
  if (c >= 0) node->rank = uint8_t(c);
  return c;
}

void qp_tree_reset(QpNode *list) {
  QsWalkFrame f{};
  qp_walk_tree(list, QSW_RESET, &f, 0);
}

void qp_mark_leaf_tables(QsQuery *query, QpNode *leaf) {
  auto *e = static_cast<QpExpr *>(leaf->child);
  // A frame carries one table, so the leaf is walked once for each table of the query. The flag is
  // only added; it is not cleared for tables the leaf does not use.
  for (int i = 0; i < query->n_tables; ++i) {
    QsWalkFrame f{};
    f.table = query->tables[i];
    f.query = query;
    if (do_on_operand(e->left, QSW_USES_TABLE, &f, 0) || do_on_operand(e->right, QSW_USES_TABLE, &f, 0))
      query->tables[i]->flags |= QST_DBMS_KEEPS;
  }
}

// Returns the member of the list whose subtree holds the subquery at any depth, not the leaf
// itself. The list is cut for a moment during the search, so nothing else may walk it meanwhile.
QpNode *qp_tree_find_node(const void *subquery, QpNode *list) {
  QsWalkFrame f{};
  f.subquery = subquery;
  for (QpNode *n = list; n; n = n->next) {
    QpNode *next = n->next;
    n->next = nullptr;  // the node's own subtree only
    int found = qp_walk_tree(n, QSW_HAS_SUBQUERY, &f, 0);
    // The link is restored before the result is tested, so the list is whole again on either way
    // out.
    n->next = next;
    if (found) return n;
  }
  qs_illegal(kSource, __LINE__);
  return nullptr;
}

// Both trees must qualify, and an absent one does. The frame can stay empty because this mode does
// not read it.
int qp_query_dbms_evaluable(QsQueryPart *part) {
  QsWalkFrame f{};
  return qp_walk_tree(part->where, QSW_DBMS, &f, 0) && qp_walk_tree(part->having, QSW_DBMS, &f, 0) ? 1 : 0;
}

int qp_tree_tables_available(QsQuery *query) {
  if (!query->top->where) return 1;
  QsWalkFrame f{};
  f.query = query;
  // The query's own tables are the starting set; subquery_operand adds those of each subquery on
  // the way down. The having tree is not looked at.
  f.given = query->tables;
  f.n_given = query->n_tables;
  return qp_walk_tree(query->top->where, QSW_TABLES_GIVEN, &f, 0);
}

namespace {
// Gathers the company-number leaves of a tree; counts those inside company-number subqueries.
int gather(QpNode *tree, QpList *list, bool in_compnr_subquery, int *count, int *inside);

int gather_operand(QpOperand *o, QpList *list, bool inside_subq, int *count, int *inside) {
  if (!o) return 0;
  if (o->kind == QpsSubquery) {
    auto *sub = static_cast<QsQueryPart *>(o->value.ptr);
    // All bits of the mask must be set, not just one of them. Once inside such a subquery, deeper
    // levels stay inside.
    bool compnr = (sub->flags & QSP_COMPNR_SUBQ) == QSP_COMPNR_SUBQ;
    return gather(sub->where, list, inside_subq || compnr, count, inside);
  }
  if (o->kind == QpCompnrOper)
    return gather_operand(static_cast<QsCompnrSpec *>(o->value.ptr)->operand, list, true, count, inside);
  // Other operands, among them lists and subexpressions, are not searched.
  return 0;
}

int gather(QpNode *tree, QpList *list, bool in_compnr_subquery, int *count, int *inside) {
  for (QpNode *n = tree; n; n = n->next) {
    if (!(n->flags & QPN_LEAF)) {
      if (gather(static_cast<QpNode *>(n->child), list, in_compnr_subquery, count, inside) != 0) return -1;
      continue;
    }
    auto *e = static_cast<QpExpr *>(n->child);
    if (e->op == QP_COMPNR && e->right && e->right->kind == QpCompnrOper) {
      // The list receives the specification held by the leaf, not a copy, so its entries are valid
      // only as long as the tree. A failed add ends the whole search with -1.
      if (qp_list_add(list, e->right->value.ptr) != 0) return -1;
      ++*count;
      if (in_compnr_subquery) ++*inside;
    }
    // The operands are searched even after a hit, since the specification just added may itself
    // contain a subquery with more of them.
    if (gather_operand(e->left, list, in_compnr_subquery, count, inside) != 0) return -1;
    if (gather_operand(e->right, list, in_compnr_subquery, count, inside) != 0) return -1;
  }
  return 0;
}
}  // namespace

int qp_collect_compnr_specs(QsQuery *query, QpList *list) {
  int count = 0, inside = 0;
  if (gather(query->top->where, list, false, &count, &inside) != 0) return -1;
  // Gives 1 for the simple case of at most one specification outside any company-number subquery,
  // otherwise 2. None gives 1, two give 2, and a single one inside such a subquery also gives 2.
  // After -1 the list may be partly filled.
  return count <= 1 && inside == 0 ? 1 : 2;
}

// Search conditions of the driver's SQL text: condition lists with their connectors, the
// expressions by operator, and the plans that turn a comparison of column tuples into SQL a DBMS
// without row values understands (Nested, Filter, KeyStart; Iterative falls back to the second
// plan, as no UPDATE or DELETE iterates).
#include <vector>

#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_server.h"
#include "driver/qdb.h"
#include "driver/qs_query.h"
#include "qpcore/qp_model.h"

namespace {
// Writes a condition tree as SQL text, appended piece by piece to cx->out. qdb_condition_text
// walks the nodes and calls qdb_expression_text for each leaf; that splits tuple operands into
// elements and ends in pair(), which writes one "left op right". Ordered comparisons of longer
// tuples go through range() and the plan in cx->plans, or through iterative() for the one
// expression the context marks to run in steps. The result is 0 for text written, 1 for nothing to
// write and -1 for an error, after which cx->out may hold a half-written condition.
constexpr const char *kSource = "qdb_cond";

// Gives back -1 so that a caller can log and return in one statement; as each level adds its own
// line, the log reads from the innermost failure outwards.
int fail(const char *text) {
  dbs_log_level_printf(DBS_LOG_SQL, "%s", text);
  return -1;
}

// The elements of a tuple operand (a column list, a combined list or a row), else the operand.
std::vector<QpOperand *> elements(QpOperand *o) {
  std::vector<QpOperand *> out;
  o = qs_plain_operand(o);
  if (o && (o->kind == QpsColList || o->kind == QpsCombined)) {
    for (auto *l = static_cast<QpOperandList *>(o->value.ptr); l; l = l->next) out.push_back(l->operand);
  } else {
    // A scalar becomes a tuple of one, so the callers need no separate path for plain comparisons.
    out.push_back(o);
  }
  return out;
}

const dbs_column *column_of(const QpOperand *o) {
  o = qs_plain_operand(o);
  return o && o->kind == QpsColumn ? static_cast<const QsColumnRef *>(o->value.ptr)->column : nullptr;
}

// Only the symbol is chosen here. QP_GT and QP_XGT share ">", but qdb_expression_text compares
// tuples by order for the first and element by element for the second. A null result makes pair()
// fail.
const char *op_text(int op) {
  switch (op) {
    case QP_EQ:
    case QP_REF_SKIP:
    case QP_REF_CLEAR:
    case QP_REF_SETUNREF:
    case QP_REF_CLRUNREF: return "=";
    case QP_NE: return "<>";
    case QP_GT:
    case QP_XGT: return ">";
    case QP_GE:
    case QP_XGE: return ">=";
    case QP_LT:
    case QP_XLT: return "<";
    case QP_LE:
    case QP_XLE: return "<=";
    default: return nullptr;
  }
}
// Keeps the direction and drops equality: >= becomes >, <= becomes <. Whatever is not QP_GT or
// QP_GE counts as "less", so pass only the four order operators.
int strict(int op) { return op == QP_GT || op == QP_GE ? QP_GT : QP_LT; }
int wide(int op) { return op == QP_GT || op == QP_GE ? QP_GE : QP_LE; }
// The logical opposite, so NOT(x > y) is x <= y; the default branch serves QP_LE.
int negated(int op) {
  switch (op) {
    case QP_GT: return QP_LE;
    case QP_GE: return QP_LT;
    case QP_LT: return QP_GE;
    default: return QP_GT;
  }
}

// left op right, the bind typed by the column on the other side.
int pair(qdb_context *cx, QpOperand *l, QpOperand *r, int op) {
  const char *text = op_text(op);
  if (!text) return fail("\nError in basic expr.");
  if (qdb_operand_text(cx, l, column_of(r)) < 0) return fail("\nError in basic expr operand1.");
  cx->out += ' ';
  cx->out += text;
  cx->out += ' ';
  if (qdb_operand_text(cx, r, column_of(l)) < 0) return fail("\nError in basic expr operand2.");
  return 0;
}

using Tuple = std::vector<QpOperand *>;

// Order comparison from element i on: (a1,a2) >= (b1,b2) gives "a1 > b1 OR a1 = b1 AND (a2 >=
// b2)". The text has a bare OR at its top level, so the caller must put brackets round it.
int nested(qdb_context *cx, const Tuple &a, const Tuple &b, size_t i, int op) {
  // Only the last pair carries the operator itself; it alone decides whether fully equal tuples
  // pass.
  if (i + 1 == a.size()) return pair(cx, a[i], b[i], op) < 0 ? fail("\nError in last nested expr.") : 0;
  if (pair(cx, a[i], b[i], strict(op)) < 0) return -1;
  cx->out += " OR ";
  if (pair(cx, a[i], b[i], QP_EQ) < 0) return -1;
  cx->out += " AND (";
  if (nested(cx, a, b, i + 1, op) < 0) return -1;
  cx->out += ')';
  return 0;
}

// Tuples differ as soon as one pair differs, hence OR between the pairs and brackets once there
// are two. The callers have checked that both sizes agree, as b is indexed by a's length.
int not_equal(qdb_context *cx, const Tuple &a, const Tuple &b) {
  bool wrap = a.size() >= 2 && b.size() >= 2;
  if (wrap) cx->out += " ( ";
  for (size_t i = 0; i < a.size(); ++i) {
    if (i) cx->out += " OR ";
    if (pair(cx, a[i], b[i], QP_NE) < 0) return fail("\nError in 'not equal'-expression operator '<>'.");
  }
  if (wrap) cx->out += " ) ";
  return 0;
}

int plan_text(qdb_context *cx, const Tuple &a, const Tuple &b, int op, int plan) {
  // Should the second plan be iterative as well, the switch falls to its default, the Filter form.
  if (plan == QDB_PLAN_ITERATIVE) plan = cx->plans.second;
  switch (plan) {
    case QDB_PLAN_NESTED: return nested(cx, a, b, 0, op);
    // For (a1,a2) > (b1,b2) this gives "a1 >= b1 AND (a1 > b1 OR (a2 >= b2))" and then the
    // inequality of the tuples. The first column stands as a condition of its own outside any OR.
    case QDB_PLAN_KEYSTART: {
      if (a.size() == 1) return pair(cx, a[0], b[0], op);
      if (pair(cx, a[0], b[0], wide(op)) < 0) return -1;
      for (size_t i = 0; i + 1 < a.size(); ++i) {
        cx->out += " AND (";
        if (pair(cx, a[i], b[i], strict(op)) < 0) return -1;
        cx->out += " OR (";
        if (pair(cx, a[i + 1], b[i + 1], wide(op)) < 0) return -1;
      }
      // Each turn of the loop opened two brackets: three columns make two turns and four brackets
      // to close.
      cx->out.append(2 * (a.size() - 1), ')');
      // The text so far also accepts equal tuples, so a strict operator has to exclude them
      // separately.
      if (op == QP_GT || op == QP_LT) {
        cx->out += " AND (";
        if (not_equal(cx, a, b) < 0) return -1;
        cx->out += ')';
      }
      return 0;
    }
    // For (a1,a2) > (b1,b2) this gives "a1 >= b1 AND NOT(a1 = b1 AND (a2 <= b2))": the wide test
    // on the first column, less the rows that tie on it and fail on the rest.
    default: {  // Filter
      if (a.size() == 1) return pair(cx, a[0], b[0], op);
      if (pair(cx, a[0], b[0], wide(op)) < 0) return -1;
      cx->out += " AND NOT(";
      if (pair(cx, a[0], b[0], QP_EQ) < 0) return -1;
      cx->out += " AND (";
      if (nested(cx, a, b, 1, negated(op)) < 0) return -1;
      cx->out += "))";
      return 0;
    }
  }
}

// Checks the sizes for the plans, which index both tuples alike. Longer tuples get brackets here
// so that the text can be joined by AND or OR.
int range(qdb_context *cx, const Tuple &a, const Tuple &b, int op, int plan) {
  if (a.size() != b.size() || a.empty()) return fail("\nError in nested expr operator.");
  if (a.size() == 1) return pair(cx, a[0], b[0], op);
  cx->out += '(';
  if (plan_text(cx, a, b, op, plan) < 0) return -1;
  cx->out += ')';
  return 0;
}

// Equal means the same operand or two binds with one holder; values are not compared. A false
// answer only means that both bounds are written out.
bool same_value(const QpOperand *l, const QpOperand *u) {
  if (l == u) return true;
  return l && u && l->kind == QpsBindVar && u->kind == QpsBindVar &&
         static_cast<const QsBind *>(l->value.ptr)->holder ==
             static_cast<const QsBind *>(u->value.ptr)->holder;
}

// Both bounds come in one QP_RNG sub-expression as the right operand, the low one on its left and
// the high one on its right.
int between(qdb_context *cx, QpExpr *e) {
  auto *rng =
      e->right && e->right->kind == QpSubexpr ? static_cast<QpSubexprRec *>(e->right->value.ptr) : nullptr;
  if (!rng || rng->op != QP_RNG)
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL, int(e->op));
  Tuple a = elements(e->left), low = elements(rng->left), high = elements(rng->right);
  if (low.size() != a.size()) return fail("\nError in lower boundary in between operand.");
  if (high.size() != a.size()) return fail("\nError in upper boundary in between operand.");
  bool inrange = e->op == QP_INRANGE || e->op == QP_NOT_INRANGE;
  size_t k = 0;
  // Leading elements with one value in both bounds become equalities: (a,b) between (x,1) and
  // (x,9) is "a = x AND (b >= 1) AND (b <= 9)". The NOT forms keep k at 0, as their parts are
  // joined by OR.
  if (e->op == QP_BETWEEN || e->op == QP_INRANGE) {
    for (; k < a.size() && same_value(low[k], high[k]); ++k) {
      if (k) cx->out += " AND ";
      if (pair(cx, a[k], low[k], QP_EQ) < 0) return fail("\nError in between -> eq expr.");
    }
    if (k == a.size()) {
      qdb_trace(
          cx,
          inrange ? "\nAll (%d) columns in INRANGE optimized." : "\nAll (%d) columns in BETWEEN optimized.",
          int(k));
      return 0;
    }
    if (k) cx->out += " AND ";
  }
  Tuple ra(a.begin() + long(k), a.end()), rl(low.begin() + long(k), low.end()),
      rh(high.begin() + long(k), high.end());
  // Compares every remaining element with its own bound. That is what sets INRANGE apart from
  // BETWEEN: (2,9) lies between (1,1) and (3,5) in tuple order, but is not in range because 9 > 5.
  auto each = [&](const Tuple &bound, int op, const char *joint) {
    for (size_t i = 0; i < ra.size(); ++i) {
      if (i) cx->out += joint;
      if (pair(cx, ra[i], bound[i], op) < 0) return -1;
    }
    return 0;
  };
  switch (e->op) {
    case QP_INRANGE:
      if (each(rl, QP_GE, " AND ") < 0) return -1;
      cx->out += " AND ";
      return each(rh, QP_LE, " AND ");
    // One element outside its bounds is enough, so all the comparisons are joined by OR, in
    // brackets to hold them together beside an AND.
    case QP_NOT_INRANGE:
      cx->out += '(';
      if (each(rl, QP_LT, " OR ") < 0) return -1;
      cx->out += " OR ";
      if (each(rh, QP_GT, " OR ") < 0) return -1;
      cx->out += ')';
      return 0;
    default: break;
  }
  int plan = cx->plans.between;
  qdb_trace(cx, "\nBetween expr : plan %d", plan);
  bool inside = e->op == QP_BETWEEN;
  // The negated form needs a second pair of brackets, since its two halves are joined by OR.
  cx->out += inside ? "(" : "((";
  if (range(cx, ra, rl, inside ? QP_GE : QP_LT, plan) < 0)
    return fail("\nError in lower boundary in between operand.");
  cx->out += inside ? ") AND (" : ") OR (";
  if (range(cx, ra, rh, inside ? QP_LE : QP_GT, plan) < 0)
    return fail("\nError in upper boundary in between operand.");
  cx->out += inside ? ")" : "))";
  return 0;
}

bool is_bind(const QpOperand *o) { return o && o->kind == QpsBindVar; }

// One step of a tuple comparison run in steps: at step s the first m = n - s + 1 pairs, all but
// the last with "=", the last with the operator at step 1 and with its strict form later.
int iterative(qdb_context *cx, const Tuple &a, const Tuple &b, int op) {
  // For (a,b,c) >= (1,2,3), step 1 writes a = 1 AND b = 2 AND c >= 3, step 2 a = 1 AND b > 2, step
  // 3 a > 1. The caller has checked that the step lies between 1 and the size, so m is at least 1.
  size_t m = a.size() - size_t(cx->step) + 1;
  cx->out += '(';
  for (size_t i = 0; i < m; ++i) {
    if (i) cx->out += " AND ";
    // Later steps are strict because the rows equal on this shorter prefix belong to the earlier
    // steps.
    int o = i + 1 < m ? QP_EQ : cx->step == 1 ? op : strict(op);
    if (pair(cx, a[i], b[i], o) < 0) {
      qdb_trace(cx, "\nError in iterative expr (op %d), expr #%d.", op, int(i));
      return -1;
    }
  }
  cx->out += ')';
  return 0;
}

}  // namespace

int qdb_expression_text(qdb_context *cx, QpExpr *e) {
  // An outer join's condition stands in its join's ON.
  if (cx->outer_joins_apart && e->op >= QP_REF_CLEAR && e->op <= QP_REF_CLRUNREF) return 1;
  switch (e->op) {
    case QP_EQ:
    case QP_XGT:
    case QP_XGE:
    case QP_XLT:
    case QP_XLE:
    case QP_REF_SKIP: {
      Tuple a = elements(e->left), b = elements(e->right);
      if (a.size() != b.size()) return fail("\nError in basic expr.");
      // These operators work element by element: (a,b) QP_XGT (1,2) is "a > 1 AND b > 2".
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) cx->out += " AND ";
        if (pair(cx, a[i], b[i], e->op) < 0) return -1;
      }
      return 0;
    }
    case QP_NE: {
      Tuple a = elements(e->left), b = elements(e->right);
      if (a.size() != b.size()) return fail("\nError in 'not equal'-expression operator '<>'.");
      return not_equal(cx, a, b);
    }
    case QP_GT:
    case QP_GE:
    case QP_LT:
    case QP_LE: {
      Tuple a = elements(e->left), b = elements(e->right);
      // The step applies to the marked expression only, found by its address; a copy of the
      // expression would not match.
      if (cx->iteration == e && cx->step >= 1 && a.size() == b.size() && size_t(cx->step) <= a.size())
        return iterative(cx, a, b, e->op);
      if (a.size() > 1) qdb_trace(cx, "\nFinal plan: %s, equal_optim: %d ", qdb_plan_name(cx->plans.plan), 0);
      if (cx->plans.plan == QDB_PLAN_ITERATIVE && a.size() > 1)
        qdb_trace(cx, "\nDefault plan taken %d ([%d] [%d] [%d] [%p] [%p])", cx->plans.second, cx->plans.plan,
                  cx->step, int(e->op), static_cast<const void *>(cx->iteration), static_cast<const void *>(e));
      return range(cx, a, b, e->op, cx->plans.plan);
    }
    case QP_LIKE:
    case QP_NOT_LIKE:
    case QP_ALIKE:
    case QP_NOT_ALIKE: {
      // A pattern with an escape character comes as a sub-expression of the two.
      QpOperand *pattern = e->right, *escape = nullptr;
      if (pattern && pattern->kind == QpSubexpr) {
        auto *s = static_cast<QpSubexprRec *>(pattern->value.ptr);
        if (s->op == QP_ALIKE || s->op == QP_NOT_ALIKE || s->op == QP_LIKE || s->op == QP_NOT_LIKE)
          pattern = s->left, escape = s->right;
      }
      // Both must be binds: the flags below are read through a cast to QsBind.
      if (!is_bind(pattern) || (escape && !is_bind(escape)))
        return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL,
                                      int(pattern ? pattern->kind : 0));
      if (qdb_operand_text(cx, e->left, nullptr) < 0) return -1;
      bool nt = e->op == QP_NOT_LIKE || e->op == QP_NOT_ALIKE;
      // Mind the names: QP_ALIKE writes LIKE, while QP_LIKE writes RLIKE.
      bool plain = e->op == QP_ALIKE || e->op == QP_NOT_ALIKE;
      cx->out += nt ? " NOT " : " ";
      cx->out += plain ? "LIKE " : "RLIKE ";
      if (qdb_operand_text(cx, pattern, nullptr, QDB_BIND_PATTERN) < 0) return -1;
      // Without an escape character the dialect may add its own clause to LIKE, chosen by whether
      // the bind carries QSB_SQL_PATTERN.
      if (!escape) {
        bool sql_road = static_cast<const QsBind *>(pattern->value.ptr)->flags & QSB_SQL_PATTERN;
        const char *backslash = !dbs_server ? nullptr
                                : sql_road  ? dbs_server->dialect.like_no_escape
                                            : dbs_server->dialect.like_default_escape;
        if (plain && backslash) cx->out += backslash;
        return 0;
      }
      cx->out += " ESCAPE ";
      return qdb_operand_text(cx, escape, nullptr, QDB_BIND_PATTERN);
    }
    case QP_IN:
    case QP_NOT_IN: {
      // An empty list in brackets is no valid SQL in many DBMSs, so the known result is written:
      // nothing is in an empty set, everything is outside it.
      if (e->right && e->right->kind == QpsFixSet &&
          static_cast<QsFixSet *>(e->right->value.ptr)->count == 0) {
        cx->out += e->op == QP_IN ? " 1=0 " : " 1=1 ";
        return 0;
      }
      if (qdb_operand_text(cx, e->left, nullptr) < 0) return -1;
      cx->out += e->op == QP_NOT_IN ? " NOT IN " : " IN ";
      return qdb_operand_text(cx, e->right, column_of(e->left));
    }
    case QP_EXISTS:
    case QP_NOT_EXISTS:
      // The subquery is the right operand (the left one is empty), as the shell sends it.
      if (!e->right || e->right->kind != QpsSubquery)
        return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL, int(e->op));
      cx->out += e->op == QP_NOT_EXISTS ? "NOT EXISTS " : "EXISTS ";
      return qdb_operand_text(cx, e->right, nullptr);
    case QP_BETWEEN:
    case QP_NOT_BETWEEN:
    case QP_INRANGE:
    case QP_NOT_INRANGE: return between(cx, e);
    case QP_CHKFILLED + 1:  // IS NULL
      if (qdb_operand_text(cx, e->left, nullptr) < 0) return -1;
      cx->out += " IS NULL ";
      return 0;
    case 54:
      if (qdb_operand_text(cx, e->left, nullptr) < 0) return -1;
      cx->out += " IS NOT NULL ";
      return 0;
    case QP_COMPNR:
    case QP_COMPNR_CHK: return 1;  // the company chose the physical table
    default:
      return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL, int(e->op));
  }
}

int qdb_condition_text(qdb_context *cx, QpNode *list) {
  bool printed = false;
  for (QpNode *n = list; n; n = n->next) {
    // Marked before the connector and the bracket, so a part that turns out empty can be cut off
    // with both.
    size_t mark = cx->out.size();
    // The connector belongs to the node that follows it, and the first printed node goes without.
    // If A is dropped from "A AND B OR C", "B OR C" remains.
    if (printed) cx->out += (n->flags & QPN_OR) ? " OR " : " AND ";
    int rc;
    if (n->flags & QPN_LEAF) {
      rc = qdb_expression_text(cx, static_cast<QpExpr *>(n->child));
    } else {
      cx->out += '(';
      rc = qdb_condition_text(cx, static_cast<QpNode *>(n->child));
      if (rc == 0) cx->out += ')';
    }
    if (rc < 0) return -1;
    if (rc == 1) {
      cx->out.resize(mark);
      continue;
    }
    printed = true;
  }
  // An empty result is passed up, so that the caller can drop its brackets or its WHERE keyword.
  return printed ? 0 : 1;
}

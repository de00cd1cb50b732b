// Leaf predicates (`eval_expression`): comparisons, IN, EXISTS, LIKE and ALIKE, ranges, and the
// build's own leaves through its hook; and the evaluation of condition trees.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/al_expr.h"
#include "base/al_like.h"
#include "base/al_regex.h"
#include "qpcore/qp_eval_int.h"

namespace {

// Evaluates the conditions of a query tree, answering 0 for true, 1 for false and -1 for failure,
// the reverse of the usual C truth value. qp_eval_cond_tree walks AND and OR lists, recurses into
// sub-lists and hands leaves to eval_expression, which picks a predicate by operator. The
// predicates fetch their operands through qp_eval_operand or qp_compare_oper and turn a yes or no
// into a leaf result here. Operators not handled in this way go to the eval_leaf hook, so a build
// can add leaves of its own.
int holds(bool yes) { return yes ? 0 : 1; }

// A comparison operator's answer (1 true, 0 false, -1 failure) as a leaf result.
int leaf_of(int answer) { return answer < 0 ? -1 : holds(answer == 1); }

// The set is either the result of a subquery or a QpSet operand already in the expression; another
// kind of right operand is a user error.
int in_predicate(const QpEvalContext &cx, const QpExpr *e) {
  bool in = e->op == QP_IN;
  const QpOperand *right = e->right;
  RDS *set = nullptr;
  QpValue values;
  if (right && cx.hooks.is_subquery(right->kind)) {
    int r = qp_eval_operand(cx, &values, right);
    if (r < 0) return -1;
    // Decided before the left operand is evaluated: with no set, IN is false (1) and NOT IN true
    // (0), even if the left value would be null.
    if (r == QP_EVAL_NONE) return holds(!in);  // the subquery delivers nothing
    if (values.op.kind != QpSet) {
      qp_eval_error(cx, "Incorrect operand2 for IN operator (%d)", values.op.kind);
      qp_illegal_condition("qp_leaf.c", __LINE__);
      return -1;
    }
    set = static_cast<RDS *>(values.op.value.ptr);
  } else if (right && right->kind == QpSet) {
    set = static_cast<RDS *>(right->value.ptr);
  } else {
    qp_eval_error(cx, "Incorrect operand2 for IN operator (%d)", right ? right->kind : 0);
    return -1;
  }
  QpValue value;
  int r = qp_eval_operand(cx, &value, e->left);
  if (r < 0) return -1;
  // A null or absent left value makes both IN and NOT IN false, so it must be tested before the
  // negation below.
  if (r == QP_EVAL_NONE || value.IsNull()) return 1;
  bool found = qp_in_set(cx, set, &value.op) == 1;
  return holds(in ? found : !found);
}

// The right operand yields a row count. No result or a null counts as 0, so EXISTS is then false
// and NOT EXISTS true; a non-null value that is not a long is a failure.
int exists_predicate(const QpEvalContext &cx, const QpExpr *e) {
  QpValue count;
  int r = qp_eval_operand(cx, &count, e->right);
  if (r < 0) return -1;
  int32_t n = 0;
  if (r == 0 && count.op.kind == QpLong) {
    n = count.op.value.number;
  } else if (r == 0 && !count.IsNull()) {
    qp_illegal_condition("qp_leaf.c", __LINE__);
    return -1;
  }
  return holds(e->op == QP_EXISTS ? n != 0 : n == 0);
}

int like_predicate(const QpEvalContext &cx, const QpExpr *e) {
  bool ansi = e->op == QP_ALIKE || e->op == QP_NOT_ALIKE;
  bool negated = e->op == QP_NOT_LIKE || e->op == QP_NOT_ALIKE;
  const QpOperand *pattern = e->right;
  int escape = '\\';
  // A pattern with its own escape arrives as a sub-expression with a LIKE operator: left is the
  // pattern, right the escape text, of which the first byte counts.
  if (pattern && pattern->kind == QpSubexpr) {
    const auto *s = static_cast<const QpSubexprRec *>(pattern->value.ptr);
    if (s->op == QP_ALIKE || s->op == QP_NOT_ALIKE || s->op == QP_LIKE || s->op == QP_NOT_LIKE) {
      QpValue esc;
      if (qp_eval_operand(cx, &esc, s->right) != 0) return -1;
      if (esc.IsNull()) return 1;
      if (esc.op.kind != QpString) return -1;
      escape = static_cast<unsigned char>(esc.Text()[0]);
      pattern = s->left;
    }
  }
  QpValue value, text;
  if (qp_eval_operand(cx, &value, e->left) < 0 || qp_eval_operand(cx, &text, pattern) < 0) return -1;
  // Null on either side gives false for the negated forms too, so this returns before negated is
  // applied.
  if (value.IsNull() || text.IsNull()) return 1;
  if (value.op.kind != QpString || text.op.kind != QpString) return -1;
  // Matcher code needs at most a few bytes per pattern byte; the buffer starts zeroed.
  size_t n = std::strlen(text.Text());
  std::vector<char> code(64 + 40 * n, 0);
  char *end = code.data() + code.size();
  expr_err = 0;
  char *done = ansi ? yy_expr_compile_low_level_ansi_like_pattern(code.data(), end, text.Text(), escape)
                    : yy_expr_compile_low_level(text.Text(), code.data(), end);
  if (!done) {
    if (expr_err == 61) qp_eval_error(cx, "Invalid escape sequence");
    else qp_eval_error(cx, "yy_expr_compile_low_level%s failed (expr_err = %d)", ansi ? "_ansi_like_pattern" : "", int(expr_err));
    return -1;
  }
  // Cleared again so that a -1 after the match can come from this match alone.
  expr_err = 0;
  int matched = yy_expr_match(code.data(), value.Text());
  if (!matched && expr_err == -1) return -1;  // too complex to decide: not a "no match"
  return holds(negated ? !matched : matched);
}

int range_predicate(const QpEvalContext &cx, const QpExpr *e) {
  const QpOperand *range = e->right;
  const auto *r = range && range->kind == QpSubexpr ? static_cast<const QpSubexprRec *>(range->value.ptr) : nullptr;
  if (!r || r->op != QP_RNG) {
    qp_eval_trace(cx, "Expected Subexpr entry\n");
    return -1;
  }
  // BETWEEN and INRANGE: low <= value and value <= high; the NOT forms: value < low or value > high.
  bool inside = e->op == QP_BETWEEN || e->op == QP_INRANGE;
  int low = qp_compare_oper(cx, e->left, r->left, e->op, false);
  if (low < 0) return -1;
  // The low bound may settle the answer. With bounds 3 and 7, the value 2 makes BETWEEN false here
  // and NOT BETWEEN true; the value 9 settles neither and goes on to the high bound.
  if (inside ? low == 0 : low == 1) return holds(!inside);
  int high = qp_compare_oper(cx, e->left, r->right, e->op, true);
  if (high < 0) return -1;
  return holds(high == 1);
}

}  // namespace

// An operator missing from the switch is offered to the hook; QP_EVAL_UNKNOWN from there ends in
// -1, never in a plain false.
int eval_expression(const QpEvalContext &cx, QpNode *leaf) {
  auto *e = leaf ? static_cast<QpExpr *>(leaf->child) : nullptr;
  if (!e) {
    qp_illegal_condition("qp_leaf.c", __LINE__);
    return -1;
  }
  if (qp_eval_mask(cx) & 0x10) {
    cx.hooks.dump_leaf(leaf);
    qp_eval_trace(cx, "\n");
  }
  switch (e->op) {
    case QP_EQ: case QP_NE: case QP_GT: case QP_GE: case QP_LT: case QP_LE: case QP_XGT: case QP_XGE: case QP_XLT:
    case QP_XLE: case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF:
      return leaf_of(qp_compare_oper(cx, e->left, e->right, e->op, false));
    case QP_IN: case QP_NOT_IN: return in_predicate(cx, e);
    case QP_EXISTS: case QP_NOT_EXISTS: return exists_predicate(cx, e);
    case QP_LIKE: case QP_NOT_LIKE: case QP_ALIKE: case QP_NOT_ALIKE: return like_predicate(cx, e);
    case QP_BETWEEN: case QP_INRANGE: case QP_NOT_BETWEEN: case QP_NOT_INRANGE: return range_predicate(cx, e);
    default: break;
  }
  int r = cx.hooks.eval_leaf(cx, leaf, e);
  if (r != QP_EVAL_UNKNOWN) return r;
  qp_eval_trace(cx, "Unimplemented operator %d in eval_expression\n", e->op);
  std::fprintf(stderr, "Should not come here %s:%d operator %d\n", "qp_expr.c", 577, e->op);
  return -1;
}

// A null tree is true, so a query without a condition accepts its rows. The flags of the first
// node decide between AND and OR for the whole list.
int qp_eval_cond_tree(const QpEvalContext &cx, QpNode *tree) {
  if (!tree) return 0;
  bool and_list = (tree->flags & 0x7) == QPN_AND;
  for (QpNode *n = tree; n; n = n->next) {
    int r = (n->flags & QPN_LEAF) ? eval_expression(cx, n) : qp_eval_cond_tree(cx, static_cast<QpNode *>(n->child));
    // AND stops at the first result that is not true, OR at the first that is not false; a failure
    // (-1) meets both tests and is passed up at once.
    if (and_list ? r != 0 : r != 1) return r;
  }
  return and_list ? 0 : 1;
}

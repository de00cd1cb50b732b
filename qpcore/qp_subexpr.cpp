// Sub-expressions of the query model: arithmetic, concatenation, parentheses and the selection
// of an array element or a substring, with the cache of constant expressions.
#include <cstdio>
#include <cstring>

#include <cmath>

#include "qpcore/qp_eval_int.h"
#include "text/tss.h"

namespace {

// One side of an expression: a subquery without row counts as NULL.
int eval_side(const QpEvalContext &cx, QpValue *value, const QpOperand *operand) {
  int r = qp_eval_operand(cx, value, operand);
  if (r == QP_EVAL_NONE) {
    value->SetNull();
    return 0;
  }
  return r;
}

bool numeric(const QpOperand &o) { return o.kind == QpLong || o.kind == QpDouble; }

int arithmetic(const QpEvalContext &cx, const QpSubexprRec *node, QpValue *result) {
  QpValue a, b;
  if (eval_side(cx, &a, node->left) != 0 || eval_side(cx, &b, node->right) != 0) return -1;
  if (a.IsNull() || b.IsNull()) {
    result->SetNull();
    return 0;
  }
  int op = node->op;
  if (a.op.kind == QpLong && b.op.kind == QpLong && op != QP_DIV) {
    int64_t x = a.op.value.number, y = b.op.value.number, r = 0;
    switch (op) {
      case QP_ADD: r = x + y; break;
      case QP_SUB: r = x - y; break;
      case QP_MUL: r = x * y; break;
      default:
        if (y == 0) {
          qp_eval_error(cx, "Modulo 0 in expression");
          return -1;
        }
        r = x % y;
    }
    // A sum, difference or product beyond the long range goes on as a double.
    if (r >= INT32_MIN && r <= INT32_MAX) {
      result->SetLong(int32_t(r));
      return 0;
    }
  }
  if (!numeric(a.op) || !numeric(b.op)) {
    get_dbl_value(cx, numeric(a.op) ? &b.op : &a.op, nullptr);  // reports the kind
    return -1;
  }
  int da = 0, db = 0;
  double x = get_dbl_value(cx, &a.op, &da), y = get_dbl_value(cx, &b.op, &db), r = 0;
  switch (op) {
    case QP_ADD: r = x + y; break;
    case QP_SUB: r = x - y; break;
    case QP_MUL: r = x * y; break;
    case QP_DIV:
      if (y == 0.0) {
        qp_eval_error(cx, "Divide by 0 in expression");
        return -1;
      }
      r = x / y;
      break;
    default: {
      // The remainder of the two values cut to integers; a divisor that is 0 once cut has none.
      double tx = std::trunc(x), ty = std::trunc(y);
      if (ty == 0.0) {
        qp_eval_error(cx, "Modulo 0 in expression");
        return -1;
      }
      r = std::fmod(tx, ty);
    }
  }
  result->SetDouble(r, uint8_t(da < db ? da : db));
  return 0;
}

int concatenation(const QpEvalContext &cx, const QpSubexprRec *node, QpValue *result) {
  QpValue a, b;
  if (eval_side(cx, &a, node->left) != 0 || eval_side(cx, &b, node->right) != 0) return -1;
  if (a.IsNull() || b.IsNull()) {
    result->SetNull();
    return 0;
  }
  if (a.op.kind != QpString || b.op.kind != QpString) {
    std::fputs("Expected string type\n", stderr);
    return -1;
  }
  // Sized for both parts.
  std::string joined = std::string(a.Text()) + b.Text();
  result->SetText(joined.data(), joined.size());
  return 0;
}

bool text_class(int detail) { return detail == 2 || detail == 8 || detail == 9; }

// Element or substring selection: the operand in `left`, then index 1, index 2 and the size. A
// text takes index 2 as its array element, index 1 as its first character (0: the whole value)
// and the size as the number of characters; any other value takes index 1 as its element.
int selection(const QpEvalContext &cx, const QpSubexprRec *node, QpValue *result) {
  QpValue i1, i2, size;
  const QpOperand *parts[3] = {node->right, node->third, node->fourth};
  QpValue *values[3] = {&i1, &i2, &size};
  for (int i = 0; i < 3; ++i) {
    if (!parts[i]) continue;
    if (qp_eval_long(cx, parts[i], values[i]) < 0) return -1;
    if (values[i]->op.kind != QpLong) {
      result->SetNull();
      return 0;
    }
  }
  if (!node->right || !node->left) {
    qp_illegal_condition("qp_subexpr.c", __LINE__);
    return -1;
  }
  QpValue base;
  bool text = node->left->kind == QpString || text_class(get_qp_type_detail(cx, node->left));
  if (!text) {
    if (node->third || node->fourth) {
      qp_eval_error(cx, "Too much indexing parts for %s", cx.hooks.operand_name(node->left));
      return -1;
    }
    int r = qp_eval_element(cx, &base, node->left, i1.op.value.number);
    if (r < 0) return -1;
    if (r == QP_EVAL_NONE) base.SetNull();
    result->CopyFrom(base);
    return 0;
  }
  int r = qp_eval_element(cx, &base, node->left, node->third ? i2.op.value.number : 0);
  if (r < 0) return -1;
  if (r == QP_EVAL_NONE || base.IsNull()) {
    result->SetNull();
    return 0;
  }
  if (base.op.kind != QpString) {
    std::fputs("Expected string type\n", stderr);
    return -1;
  }
  const char *from = base.Text(), *end = from + std::strlen(from);
  int32_t start = i1.op.value.number;
  if (start > 0) {
    for (int32_t skip = start - 1; skip > 0 && *from; --skip) from = TSSmbs_next(from);
    if (node->fourth) {
      const char *to = from;
      for (int32_t n = size.op.value.number; n > 0 && *to; --n) to = TSSmbs_next(to);
      end = to;
    }
  }
  result->SetText(from, size_t(end > from ? end - from : 0));
  return 0;
}

// Keeps the value of a constant expression with its record, in the query's pool.
void keep(const QpEvalContext &cx, QpSubexprRec *node, const QpValue &value) {
  if (node->cache) {
    qp_illegal_condition("qp_subexpr.c", __LINE__);
    return;
  }
  int32_t pool = qp_eval_pool(cx);
  auto *kept = qp_new<QpOperand>(pool);
  if (kept && qp_store_value(pool, &value, kept) == 0) node->cache = kept;
}

}  // namespace

bool qp_is_const_expr(const QpEvalContext &cx, const QpSubexprRec *node) {
  if (!node || node->op == QP_RNG || !cx.hooks.keeps_result(node)) return false;
  for (const QpOperand *o : {node->left, node->right, node->third, node->fourth}) {
    if (!o) continue;
    if (o->kind == QpSubexpr) {
      if (!qp_is_const_expr(cx, static_cast<const QpSubexprRec *>(o->value.ptr))) return false;
    } else if (!cx.hooks.is_constant(o)) {
      return false;
    }
  }
  return true;
}

int qp_eval_subexpr(const QpEvalContext &cx, QpSubexprRec *node, QpValue *result) {
  if (!node) {
    qp_illegal_condition("qp_subexpr.c", __LINE__);
    return -1;
  }
  if (node->cache) {
    result->Refer(*node->cache);
    return 0;
  }
  int r;
  switch (node->op) {
    case QP_ADD: case QP_SUB: case QP_MUL: case QP_DIV: case QP_REM: r = arithmetic(cx, node, result); break;
    case QP_CONCAT: r = concatenation(cx, node, result); break;
    case QP_PAREN: r = eval_side(cx, result, node->left); break;
    case QP_SELECT_ELT: r = selection(cx, node, result); break;
    default: qp_eval_trace(cx, "Unimplemented operator type %d in subexpr\n", node->op); return -1;
  }
  if (r == 0 && qp_is_const_expr(cx, node)) keep(cx, node, *result);
  return r;
}

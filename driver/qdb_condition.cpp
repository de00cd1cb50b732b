// The condition check the layers share: the forms of the SQL road's leaves whose value an engine
// gives otherwise than the shell (decided per layer by its rules), found anywhere in the operands,
// and columns whose stored form is no value of the engine's (split, packed).
#include "driver/dbms.h"
#include "driver/dbs_dd.h"
#include "driver/qs_query.h"

namespace {

bool IntegerType(int t) { return t == 1 || t == 2 || t == 3 || t == 7 || t == 11 || t == 12; }

// Whether an operand's value is an integer (columns and binds by their type, +, -, * of two).
bool IntegerValued(const QpOperand *o) {
  if (!o) return false;
  switch (o->kind) {
    case QpsColumn: {
      const auto *ref = static_cast<const QsColumnRef *>(o->value.ptr);
      return ref->column && IntegerType(ref->column->type);
    }
    case QpsBindVar: return IntegerType(static_cast<const QsBind *>(o->value.ptr)->type);
    case QpLong: return true;
    case QpSubexpr: {
      const auto *e = static_cast<const QpSubexprRec *>(o->value.ptr);
      return (e->op == QP_ADD || e->op == QP_SUB || e->op == QP_MUL || e->op == QP_DIV || e->op == QP_REM) &&
             IntegerValued(e->left) && IntegerValued(e->right);
    }
    default: return false;
  }
}

bool Refused(const dbms_condition_rules &r, const QpOperand *o, bool scalar_place) {
  if (!o) return false;
  switch (o->kind) {
    case QpsColumn: {
      // A text split over several DBMS columns or an array packed into one: the engine sees
      // only a part, or bytes.
      const auto *ref = static_cast<const QsColumnRef *>(o->value.ptr);
      return ref->column && (ref->column->flags & (DBS_COL_SPLIT | DBS_COL_COMPR));
    }
    case QpsSubquery: return scalar_place && r.scalar_subquery;
    case QpsCombined:
      for (auto *l = static_cast<const QpOperandList *>(o->value.ptr); l; l = l->next)
        if (Refused(r, l->operand, scalar_place)) return true;
      return false;
    case QpSubexpr: {
      const auto *e = static_cast<const QpSubexprRec *>(o->value.ptr);
      if (e->op == QP_DIV && (r.division || (r.integer_division && IntegerValued(e->left) && IntegerValued(e->right))))
        return true;
      if ((e->op == QP_ADD || e->op == QP_SUB || e->op == QP_MUL) && r.integer_arithmetic && IntegerValued(e->left) &&
          IntegerValued(e->right))
        return true;
      return Refused(r, e->left, true) || Refused(r, e->right, true) || Refused(r, e->third, true) ||
             Refused(r, e->fourth, true);
    }
    default: return false;
  }
}

bool Bound(const QpOperand *o) { return o && o->kind == QpsBindVar; }

}  // namespace

int dbms_check_condition(const dbms_condition_rules &rules, int op, const QpOperand *left, const QpOperand *right) {
  if (op == QP_LIKE || op == QP_NOT_LIKE) return 1;
  if (op == QP_ALIKE || op == QP_NOT_ALIKE) {
    const QpOperand *pattern = right;
    if (pattern && pattern->kind == QpSubexpr) {
      const auto *e = static_cast<const QpSubexprRec *>(pattern->value.ptr);
      if (!Bound(e->right)) return 1;
      pattern = e->left;
    }
    if (!Bound(pattern)) return 1;
    return Refused(rules, left, true) ? 1 : 0;
  }
  // The subquery of IN and EXISTS gives a set, not a value.
  bool scalar = op != QP_IN && op != QP_NOT_IN && op != QP_EXISTS && op != QP_NOT_EXISTS;
  return Refused(rules, left, true) || Refused(rules, right, scalar) ? 1 : 0;
}

// The value-expression base and the structural equality.
#include "sql/vt/sql_vtsc_value_expr.h"

#include "sql/core/sql_trace.h"

// Gathers an expression's possible types into a fresh mask, compares expressions by structure, and
// reduces a mask to one type.
int32_t SQLVTSCValueExpr::GetTypes() {
  int32_t mask = 0;
  AddTypes(mask);
  return mask;
}

bool vt_exprs_equal(const SQLVTSCValueExpr *a, const SQLVTSCValueExpr *b) {
  return a == b || b->IsEqual(*a);
}

bool vt_operands_equal(const SQLVTSCValueExpr *a, const SQLVTSCValueExpr *b) {
  if (!a || !b) return !a && !b;
  return vt_exprs_equal(a, b);
}

void sql_vt_not_supported(const char *module, int line, const char *cls, const char *op) {
  SQLInternalError(module, line, "%s::%s() called", cls, op);
}

// INTEGER | REAL | DATE loses DATE, then INTEGER, and gives REAL. STRING | RAW has no rule between
// them, keeps two bits and gives 0.
int32_t sql_preferred_type(int32_t mask) {
  if (mask & (SQL_INTEGER | SQL_REAL)) mask &= ~(SQL_DATE | SQL_TIMESTAMP | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS);
  if (mask & SQL_REAL) mask &= ~SQL_INTEGER;
  if (mask & SQL_ML_STRING) mask &= ~SQL_STRING;
  return mask != 0 && (mask & (mask - 1)) == 0 ? mask : 0;
}

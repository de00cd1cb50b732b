// What the conditions share: resolving a row or an expression, the cast of a row's current element
// or of an expression to a common type, the one-part rule for a combined column, a run-time list of
// one expression, and the array-check messages.
#pragma once
#include <cstdint>

#include "sql/core/sql_exception.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vtsc_column_ref.h"
#include "sql/vt/sql_vtsc_row_value.h"

inline constexpr const char kVTArraysForEqualityOnly[] = "Array values can only be compared for equality";
inline constexpr const char kVTArrayDepthsDiffer[] =
    "Cannot compare array values with non-array values or array values of different depth";

inline SQLVTSCRowValueConstrPtr vt_resolve_row(SQLVTSCRowValueConstrPtr row, SQLVTScope &scope,
                                               SQLStatementContext &ctx, int32_t flags, SQL_WHERE_USED *listener) {
  SQLVTSCRowValueConstr *receiver = row.get();
  return receiver->MapColumnNamesToIds(std::move(row), scope, ctx, flags, listener);
}

inline SQLVTSCValueExprPtr vt_resolve_expr(SQLVTSCValueExprPtr e, SQLVTScope &scope, SQLStatementContext &ctx,
                                           int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) {
  return SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags, listener,
                     refuse_combined);
}

// The implicit cast to the common type.
inline SQLVTSCValueExprPtr vt_cast(SQLVTSCValueExprPtr e, int32_t type) {
  return SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::Cast, type, 1);
}
inline void vt_cast_current(SQLVTSCRowValueConstr &row, int32_t type) {
  row.SetCurrent(vt_cast(row.SetCurrent(nullptr), type));
}

// A combined column stands only with one part, which takes its place; more throw (state, text) at
// the expression's line.
inline SQLVTSCValueExprPtr vt_single_part(SQLVTSCValueExprPtr e, const char *state, const char *text) {
  if (!e->IsPseudoColumnRef()) return e;
  if (static_cast<SQLVTSCPseudoColumnRef &>(*e).Parts().size() != 1) throw SQLExSyntaxError(state, text, e->line);
  return SQLVTSCPseudoColumnRef::TakeSinglePart(
      std::unique_ptr<SQLVTSCPseudoColumnRef>(static_cast<SQLVTSCPseudoColumnRef *>(e.release())));
}

inline int32_t vt_mask(SQLVTSCValueExpr &e) {
  int32_t mask = 0;
  e.AddTypes(mask);
  return mask;
}

inline SQLRSSCValueExprList vt_rs_list(SQLRSSCValueExprPtr e) {
  SQLRSSCValueExprList list;
  list.push_back(std::move(e));
  return list;
}

// A subquery as an operand: refused inside a set function's argument (42I90); resolved with the
// flags restricted to 0x118, the scope level its resolution leaves dropped.
void vt_refuse_in_set_function(const SQLVTNode &subquery, int32_t flags);
SQLVTNodePtr vt_resolve_subquery(SQLVTNodePtr subquery, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                 SQL_WHERE_USED *listener);

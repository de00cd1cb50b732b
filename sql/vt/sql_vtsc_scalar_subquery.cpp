// The scalar subquery.
#include "sql/vt/sql_vtsc_scalar_subquery.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_cond_util.h"

namespace {

// Uses a query as a single value, taking type and array depth from the query's first column and
// handing its row source to the run-time node. Resolution comes first: it replaces the query by
// its resolved form and enforces the one-column rule, which Cast, AddTypes and GetArrayDepth rely
// on when they read column 0 alone.
const char kModule[] = "VTSC\\SQLVTSCScalarSubquery";

}  // namespace

SQLVTSCValueExprPtr SQLVTSCScalarSubquery::Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t) {
  const int32_t column = First().type;
  // Widening is one way: REAL is accepted over an INTEGER column, but INTEGER over a REAL column
  // is 42T19.
  if (type != column && !(type == SQL_REAL && column == SQL_INTEGER))
    throw SQLExSyntaxError("42T19", SQLString("Invalid type ") + SQLTypeToString(type) + " for scalar subquery",
                           line);
  return self;
}

SQLVTSCValueExprPtr SQLVTSCScalarSubquery::Clone() const {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCScalarSubquery", "Clone");
}

SQLRSSCValueExprPtr SQLVTSCScalarSubquery::CreateRSValueExpr() {
  return std::make_unique<SQLRSSCScalarSubquery>(query_->CreateRS());
}

void SQLVTSCScalarSubquery::AddTypes(int32_t &mask) { mask |= First().type; }

void SQLVTSCScalarSubquery::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "ScalarSubquery(";
  t.EndLine();
  t.Indent();
  query_->Dump();
  t.Unindent();
  t << ")";
}

void SQLVTSCScalarSubquery::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCScalarSubquery", "MapColumnIds");
}

SQLVTSCValueExprPtr SQLVTSCScalarSubquery::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                               SQLStatementContext &ctx, int32_t flags,
                                                               SQL_WHERE_USED *listener, int32_t) {
  // Runs before the query is resolved, so a subquery inside a set function is refused before any
  // error from within it can arise.
  vt_refuse_in_set_function(*query_, flags);
  query_ = vt_resolve_subquery(std::move(query_), scope, ctx, flags, listener);
  // Counted on the resolved query, which may be another node than the one written; the error
  // carries the query's line, not this expression's.
  if (query_->GetNumCols() != 1)
    throw SQLExSyntaxError("42I25", "SELECT clause of scalar subquery contains more than 1 item", query_->line);
  return self;
}

int32_t SQLVTSCScalarSubquery::GetArrayDepth() {
  const ColumnDescriptor &c = First();
  // An ML STRING column counts as depth 1 whatever depth its descriptor holds; other types report
  // the descriptor's own.
  return c.type == SQL_ML_STRING ? 1 : c.depth;
}

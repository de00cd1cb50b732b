// The reinterpreting cast.
#include "sql/vt/sql_vtsc_reinterpret_cast.h"

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_reinterpret_cast.h"

// Wraps one operand and fixes its value type to type_, leaving copying, resolution and conversion
// to the operand and putting the wrapper back around the result. The type never changes after
// construction, so Cast accepts only that same type.
SQLVTSCValueExprPtr SQLVTSCReinterpretCast::Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t) {
  if (type == type_) return self;
  sql_vt_not_supported("VTSC\\SQLVTSCReinterpretCast", __LINE__, "SQLVTSCReinterpretCast", "Cast");
}

SQLVTSCValueExprPtr SQLVTSCReinterpretCast::Clone() const {
  return std::make_unique<SQLVTSCReinterpretCast>(operand_->Clone(), type_);
}

SQLRSSCValueExprPtr SQLVTSCReinterpretCast::CreateRSValueExpr() {
  return std::make_unique<SQLRSSCReinterpretCast>(type_, operand_->CreateRSValueExpr());
}

void SQLVTSCReinterpretCast::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "ReinterpretCast(";
  operand_->Dump();
  // The lookup can give null for a type without a name, which must not reach the trace as a
  // string.
  const char *name = SQLClassicTypeName(type_);
  t << "," << (name ? name : "Unknown type") << ")";
}

SQLVTSCValueExprPtr SQLVTSCReinterpretCast::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                                SQLStatementContext &ctx, int32_t flags,
                                                                SQL_WHERE_USED *listener,
                                                                int32_t refuse_combined) {
  // The caller's refuse_combined goes on unchanged, so a combined column under the cast is treated
  // as it would be in the cast's own place. The operand may come back as a different node, hence
  // the assignment.
  operand_ = SQLVTSCSend(std::move(operand_), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags,
                         listener, refuse_combined);
  return self;
}

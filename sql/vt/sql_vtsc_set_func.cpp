// The set-function specification.
#include "sql/vt/sql_vtsc_set_func.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_column_ref.h"

void SQLVTSCSetFuncSpec::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  static const char *const kNames[] = {"MIN(", "MAX(", "SUM(", "AVG(", "COUNT("};
  t << "SetFuncSpec(" << (kind_ >= MIN && kind_ <= COUNT ? kNames[kind_] : "(");
  if (Argument())
    Argument()->Dump();
  else
    t << "*";
  t << "))";
}

SQLVTSCValueExprPtr SQLVTSCSetFuncSpec::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                            SQLStatementContext &ctx, int32_t flags,
                                                            SQL_WHERE_USED *listener, int32_t refuse_combined) {
  if (flags & 0x20)
    throw SQLExSyntaxError("42I90", "Set function specification used in set function specification", line);
  if (pending_)
    argument_ = std::shared_ptr<SQLVTSCValueExpr>(SQLVTSCSend(std::move(pending_), &SQLVTSCValueExpr::MapColumnNamesToIds,
                                                              scope, ctx, flags | 0x20, listener, refuse_combined));
  const ColumnDescriptor *descriptor = nullptr;
  int32_t position = 0;
  SQLVTScopeLevel *level = scope.Innermost();
  if (!level) sql_vt_not_supported("VTSC\\SQLVTSCSetFuncSpec", __LINE__, "SQLVTSCSetFuncSpec", "MapColumnNamesToIds");
  level->AddSetFunction(kind_, argument_, line, descriptor, position);
  auto ref = std::make_unique<SQLVTSCColumnRef>(*descriptor, 0, position);
  self.reset();
  return ref;
}

// The set-function specification.
#include "sql/vt/sql_vtsc_set_func.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"

void SQLVTSCSetFuncSpec::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  static const char *const kNames[] = {"MIN(", "MAX(", "SUM(", "AVG(", "COUNT("};
  t << "SetFuncSpec(" << (kind_ >= MIN && kind_ <= COUNT ? kNames[kind_] : "(");
  if (argument_)
    argument_->Dump();
  else
    t << "*";
  t << "))";
}

SQLVTSCValueExprPtr SQLVTSCSetFuncSpec::MapColumnNamesToIds(SQLVTSCValueExprPtr, SQLVTScope &, SQLStatementContext &,
                                                            int32_t flags, SQL_WHERE_USED *, int32_t) {
  if (flags & 0x20)
    throw SQLExSyntaxError("42I90", "Set function specification used in set function specification", line);
  // The argument's resolution and the group level's registration come with the name scopes.
  sql_vt_not_supported("VTSC\\SQLVTSCSetFuncSpec", __LINE__, "SQLVTSCSetFuncSpec", "MapColumnNamesToIds");
}

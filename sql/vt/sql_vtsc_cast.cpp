// The explicit CAST.
#include "sql/vt/sql_vtsc_cast.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"

namespace {

enum Verdict { ACCEPTED, NOT_SUPPORTED, NOT_ALLOWED };

Verdict Conversion(int32_t target, int32_t source) {
  auto among = [source](int32_t set) { return (source & set) != 0; };
  switch (target) {
    case SQL_INTEGER:
      if (source == SQL_STRING) return ACCEPTED;
      return among(SQL_REAL | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS) ? NOT_SUPPORTED : NOT_ALLOWED;
    case SQL_STRING: return source == SQL_INTEGER ? ACCEPTED : NOT_SUPPORTED;
    case SQL_REAL: return among(SQL_INTEGER | SQL_STRING) ? NOT_SUPPORTED : NOT_ALLOWED;
    case SQL_DATE:
      if (source == SQL_TIMESTAMP) return ACCEPTED;
      return source == SQL_STRING ? NOT_SUPPORTED : NOT_ALLOWED;
    case SQL_TIMESTAMP:
      if (source == SQL_DATE) return ACCEPTED;
      return source == SQL_STRING ? NOT_SUPPORTED : NOT_ALLOWED;
    case SQL_RAW: return among(SQL_STRING | SQL_RAW) ? NOT_SUPPORTED : NOT_ALLOWED;
    default: return NOT_ALLOWED;
  }
}

}  // namespace

SQLVTSCValueExprPtr SQLVTSCCast::Cast(SQLVTSCValueExprPtr self, int32_t, int32_t) {
  if (operand_->IsParameterRef()) return SQLVTSCSend(std::move(operand_), &SQLVTSCValueExpr::Cast, target_.type, 0);
  int32_t source = sql_preferred_type(operand_->GetTypes());
  if (source == 0) throw SQLExSyntaxError("42T11", "Type conflict on cast expression.", operand_->line);
  if (source == target_.type && source != SQL_STRING && source != SQL_RAW)
    return SQLVTSCSend(std::move(operand_), &SQLVTSCValueExpr::Cast, target_.type, 0);
  Verdict verdict = Conversion(target_.type, source);
  if (verdict != ACCEPTED)
    throw SQLExSyntaxError("42T11",
                           SQLString("Type conflict on cast expression: Cast from ") + SQLTypeToString(source) +
                               " to " + SQLColumnTypeName(target_) +
                               (verdict == NOT_SUPPORTED ? " not supported" : " not allowed"),
                           line);
  operand_ = SQLVTSCSend(std::move(operand_), &SQLVTSCValueExpr::Cast, source, 1);
  return self;
}

SQLVTSCValueExprPtr SQLVTSCCast::Clone() const {
  auto copy = std::make_unique<SQLVTSCCast>(operand_->Clone(), target_);
  copy->line = line;
  return copy;
}

SQLRSSCValueExprPtr SQLVTSCCast::CreateRSValueExpr() {
  // The run-time CAST comes with the run-time functions.
  sql_vt_not_supported("VTSC\\SQLVTSCCast", __LINE__, "SQLVTSCCast", "CreateRSValueExpr");
}

void SQLVTSCCast::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "CAST(";
  operand_->Dump();
  t << " AS " << SQLColumnTypeName(target_) << ")";
}

SQLVTSCValueExprPtr SQLVTSCCast::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                     SQLStatementContext &ctx, int32_t flags,
                                                     SQL_WHERE_USED *listener, int32_t) {
  operand_ = SQLVTSCSend(std::move(operand_), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags, listener, 0);
  return self;
}

bool SQLVTSCCast::IsEqualTo(const SQLVTSCCast &other) const {
  return target_.type == other.target_.type && target_.length == other.target_.length &&
         target_.fixed == other.target_.fixed && vt_exprs_equal(operand_.get(), other.operand_.get());
}

void SQLVTSCCast::CheckArrays() {
  if (operand_->GetArrayDepth() != 1)
    throw SQLExSyntaxError("42I50", "Array value not allowed in CAST function", line);
}

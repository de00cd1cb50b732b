// The explicit CAST.
#include "sql/vt/sql_vtsc_cast.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_function.h"

namespace {

// The conversions of CAST, per target type: the sources accepted and those refused as " not
// supported"; every other source, and every target without a row, is " not allowed".
struct Conversion {
  int32_t target;
  int32_t accepted;
  int32_t not_supported;
};
constexpr int32_t kAllTypes = SQL_INTEGER | SQL_STRING | SQL_REAL | SQL_DATE | SQL_TIMESTAMP |
                              SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS | SQL_ARRAY | SQL_RAW | SQL_ML_STRING;
constexpr Conversion kConversions[] = {
    {SQL_INTEGER, SQL_STRING, SQL_REAL | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS},
    {SQL_STRING, SQL_INTEGER, kAllTypes & ~SQL_INTEGER},
    {SQL_REAL, 0, SQL_INTEGER | SQL_STRING},
    {SQL_DATE, SQL_TIMESTAMP, SQL_STRING},
    {SQL_TIMESTAMP, SQL_DATE, SQL_STRING},
    {SQL_RAW, 0, SQL_STRING | SQL_RAW},
};

enum Verdict { ACCEPTED, NOT_SUPPORTED, NOT_ALLOWED };

Verdict Convert(int32_t target, int32_t source) {
  for (const Conversion &c : kConversions)
    if (c.target == target)
      return (c.accepted & source) ? ACCEPTED : (c.not_supported & source) ? NOT_SUPPORTED : NOT_ALLOWED;
  return NOT_ALLOWED;
}

}  // namespace

SQLVTSCValueExprPtr SQLVTSCCast::Cast(SQLVTSCValueExprPtr self, int32_t, int32_t) {
  if (operand_->IsParameterRef()) return SQLVTSCSend(std::move(operand_), &SQLVTSCValueExpr::Cast, target_.type, 0);
  int32_t source = sql_preferred_type(operand_->GetTypes());
  if (source == 0) throw SQLExSyntaxError("42T11", "Type conflict on cast expression.", operand_->line);
  if (source == target_.type && source != SQL_STRING && source != SQL_RAW)
    return SQLVTSCSend(std::move(operand_), &SQLVTSCValueExpr::Cast, target_.type, 0);
  Verdict verdict = Convert(target_.type, source);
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
  auto cast = std::make_unique<SQLRSSCCast>(target_.type, target_.length, target_.fixed);
  cast->AddArgument(operand_->CreateRSValueExpr());
  return cast;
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

// The parameter reference and the typing of its parameter.
#include "sql/vt/sql_vtsc_parameter_ref.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"

// Carries a statement parameter through typing to its run-time form. Cast changes the shared
// SQLParameter and returns the same reference, so a type settled through one reference binds the
// others, and the order of the casts matters.
SQLVTSCValueExprPtr SQLVTSCParameterRef::Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) {
  SQLParameter &p = *parameter_;
  int32_t own = p.GetDeclaredType();
  if (own == SQL_UNDEFINED) {
    p.Describe(type, 0, 1);
    p.SetIntegerStaysInteger(implicit);
  } else if (type == own) {
    // An explicit request for the same type ends the provisional state; a REAL confirmed this way
    // no longer narrows to INTEGER.
    if (!implicit) p.SetIntegerStaysInteger(0);
  } else if (p.GetIntegerStaysInteger() && type == SQL_INTEGER && own == SQL_REAL) {
    p.Describe(SQL_INTEGER, 0, 1);
    if (!implicit) p.SetIntegerStaysInteger(0);
  } else if (!(implicit && type == SQL_REAL && own == SQL_INTEGER)) {
    // An implicit request for REAL on an INTEGER parameter does not get here: it is accepted and
    // the parameter stays INTEGER.
    throw SQLExSyntaxError("42T13",
                           SQLString("Type conflict on parameter. Parameter type is ") +
                               SQLTypeToString(own) + ", type " + SQLTypeToString(type) + " expected",
                           line);
  }
  return self;
}

SQLVTSCValueExprPtr SQLVTSCParameterRef::Clone() const {
  // The copy points at the same parameter, so typing either one types both.
  auto copy = std::make_unique<SQLVTSCParameterRef>(parameter_);
  copy->line = line;
  return copy;
}

SQLRSSCValueExprPtr SQLVTSCParameterRef::CreateRSValueExpr() {
  return std::make_unique<SQLRSSCParameterRef>(parameter_);
}

void SQLVTSCParameterRef::AddTypes(int32_t &mask) {
  mask |= SQL_INTEGER | SQL_STRING | SQL_REAL | SQL_DATE | SQL_TIMESTAMP | SQL_INTERVAL_DAYS |
          SQL_INTERVAL_SECONDS | SQL_RAW;
}

void SQLVTSCParameterRef::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "ParameterRef(";
  parameter_->Log();
  t << ")";
}

bool SQLVTSCParameterRef::IsEqualTo(const SQLVTSCParameterRef &other) const {
  return parameter_->GetId() == other.parameter_->GetId();
}

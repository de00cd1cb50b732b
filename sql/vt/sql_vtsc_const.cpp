// The integer and interval constants.
#include "sql/vt/sql_vtsc_const.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_const.h"

namespace {
const char kModule[] = "VTSC\\SQLVTSCIntegerConst";
}

SQLVTSCValueExprPtr SQLVTSCIntegerConst::Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) {
  switch (type) {
    case SQL_INTEGER: return self;
    case SQL_REAL:
      if (implicit) return self;
      break;
    case SQL_DATE:
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_DAYS:
    case SQL_INTERVAL_SECONDS: break;
    default:
      throw SQLExSyntaxError("42T14", SQLString("Type conflict on integer constant. Type ") + SQLTypeToString(type) +
                                          " expected",
                             line);
  }
  // The real constant and the reinterpreting cast that take the constant's place come with the
  // typing of the operators; no check asks for these types before them.
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCIntegerConst", "Cast");
}

SQLVTSCValueExprPtr SQLVTSCIntegerConst::Clone() const {
  auto copy = std::make_unique<SQLVTSCIntegerConst>(value_);
  copy->line = line;
  return copy;
}

SQLRSSCValueExprPtr SQLVTSCIntegerConst::CreateRSValueExpr() { return std::make_unique<SQLRSSCIntegerConst>(value_); }

void SQLVTSCIntegerConst::AddTypes(int32_t &mask) {
  mask |= SQL_INTEGER | SQL_DATE | SQL_TIMESTAMP | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS;
}

void SQLVTSCIntegerConst::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "IntegerConst(" << int(value_) << ")";
}

void SQLVTSCIntervalDaysConst::AddTypes(int32_t &mask) { mask |= SQL_INTERVAL_DAYS; }

void SQLVTSCIntervalSecondsConst::AddTypes(int32_t &mask) { mask |= SQL_INTERVAL_SECONDS; }

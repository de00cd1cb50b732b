// The constructors of the SQL exceptions that do more than set their fields: the text of a native
// number, the SQLSTATE of a database-layer error, and the trace lines of two classes.
#include "sql/core/sql_exception.h"

#include <cstddef>

#include "base/services.h"
#include "sql/core/sql_trace.h"

namespace {

// The database-layer numbers that the engine's own data exceptions carry, with their SQLSTATEs.
struct NativeState {
  int32_t native;
  const char *sqlstate;
};
constexpr NativeState kDataStates[] = {
    {306, "22012"}, {307, "22001"}, {309, "22011"}, {310, "21000"},
    {317, "22027"}, {319, "22019"}, {325, "22025"},
};

SQLString TextOf(int32_t native) {
  const char *text = al_db_errtext ? al_db_errtext(native) : nullptr;
  return text ? text : "";
}

void TraceThrown(uint32_t mask, const char *what, const SQLString &reason) {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.IsSet(mask)) (trace << what << reason << "'").EndLine();
}

}  // namespace

SQLException::SQLException(AsGiven, const char *sqlstate, int32_t native, const SQLString &text)
    : native_(native), message_(text) {
  SetSqlState(sqlstate);
}

SQLException::SQLException(const char *sqlstate, int32_t native, const SQLString &text)
    : SQLException(AsGiven{}, sqlstate, native, text.empty() ? TextOf(native) : text) {}

SQLException::SQLException(int32_t native) : SQLException(AsGiven{}, "QP999", native) {}

SQLException::SQLException(const char *sqlstate) : SQLException(AsGiven{}, sqlstate, 205, TextOf(205)) {}

void SQLException::SetSqlState(const char *sqlstate) {
  size_t n = 0;
  for (; n < 5 && sqlstate[n]; ++n) sqlstate_[n] = sqlstate[n];
  for (; n < sizeof sqlstate_; ++n) sqlstate_[n] = 0;
}

SQLExVDBError::SQLExVDBError(int32_t native) : SQLException(native) {
  for (const NativeState &s : kDataStates)
    if (s.native == native) SetSqlState(s.sqlstate);
}

SQLExUnsupported::SQLExUnsupported(const SQLString &reason) : SQLException(AsGiven{}, "QP999", 215, reason) {
  TraceThrown(SQL_TRACE_CHOICES | SQL_TRACE_DUMPS, "SQLExUnsupported thrown with reason '", reason);
}

SQLExReprepareRequested::SQLExReprepareRequested(const SQLString &reason)
    : SQLException(AsGiven{}, "QP999", 0, reason) {
  TraceThrown(SQL_TRACE_CALLS, "SQLExReprepareRequested thrown with reason '", reason);
}

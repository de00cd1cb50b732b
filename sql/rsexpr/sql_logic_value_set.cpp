// SQLLogicValueSet's combinations: every pair of members through the three-valued operators.
#include "sql/rsexpr/sql_logic_value_set.h"

namespace {

// Each value is a single bit, so Contains tests exactly one member at a time.
constexpr SQLLogicValue kValues[] = {SQL_FALSE, SQL_TRUE, SQL_UNKNOWN};

// Tries at most nine pairs, and results that coincide merge into one bit. Or of {FALSE, UNKNOWN}
// (bits 5) and {TRUE} (bits 2) gives TRUE twice, so bits 2.
template <class Op>
SQLLogicValueSet Combine(const SQLLogicValueSet &a, const SQLLogicValueSet &b, Op op) {
  SQLLogicValueSet out;
  for (SQLLogicValue x : kValues)
    if (a.Contains(x))
      for (SQLLogicValue y : kValues)
        if (b.Contains(y)) out.Add(op(x, y));
  return out;
}

}  // namespace

SQLLogicValue SQLLogicValueOr(SQLLogicValue a, SQLLogicValue b) {
  // TRUE must be tested before UNKNOWN, because TRUE OR UNKNOWN is TRUE.
  if (a == SQL_TRUE || b == SQL_TRUE) return SQL_TRUE;
  if (a == SQL_UNKNOWN || b == SQL_UNKNOWN) return SQL_UNKNOWN;
  return SQL_FALSE;
}

SQLLogicValue SQLLogicValueNot(SQLLogicValue a) {
  if (a == SQL_TRUE) return SQL_FALSE;
  if (a == SQL_FALSE) return SQL_TRUE;
  return SQL_UNKNOWN;
}

SQLLogicValueSet SQLLogicValueSet::And(const SQLLogicValueSet &a, const SQLLogicValueSet &b) {
  return Combine(a, b, SQLLogicValueAnd);
}

SQLLogicValueSet SQLLogicValueSet::Or(const SQLLogicValueSet &a, const SQLLogicValueSet &b) {
  return Combine(a, b, SQLLogicValueOr);
}

// Maps member by member: {TRUE, UNKNOWN} (bits 6) becomes {FALSE, UNKNOWN} (bits 5), and an empty
// set stays empty.
SQLLogicValueSet SQLLogicValueSet::Not(const SQLLogicValueSet &a) {
  SQLLogicValueSet out;
  for (SQLLogicValue x : kValues)
    if (a.Contains(x)) out.Add(SQLLogicValueNot(x));
  return out;
}

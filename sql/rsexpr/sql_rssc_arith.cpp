// The two-operand operators: their descriptors and their evaluation with the checked limits.
#include "sql/rsexpr/sql_rssc_arith.h"

#include <limits>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"

#define ARITH_MODULE "RowSource\\SC\\SQLRSSCValueExpr"

namespace {

// A 32-bit INTEGER result, or 22003 when it leaves the range.
int32_t Checked32(int64_t v) {
  // The caller must compute v in 64 bits, where no sum, difference or product of two INTEGERs
  // overflows: 2147483647 + 1 arrives here as 2147483648 and throws.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw SQLException("22003");
  return int32_t(v);
}

// The wrapping sums of day numbers and 64-bit counts (no range is checked there).
int32_t Wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// Signed overflow is undefined in C++, so these three compute in uint64_t, which wraps modulo
// 2^64, and convert back.
int64_t WrapAdd64(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t WrapSub64(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
int64_t WrapMul64(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// The value of a numeric operand as a double (INTEGER widened).
double Real(const SQLValueStore &v) { return v.GetType() == SQL_INTEGER ? double(v.GetInteger()) : v.GetReal(); }

}  // namespace

SQLRSSCDyadic::SQLRSSCDyadic(const char *class_name, const char *label, double weight, SQLRSSCValueExprPtr left,
                             SQLRSSCValueExprPtr right)
    : left_(std::move(left)), right_(std::move(right)), class_name_(class_name), label_(label), weight_(weight) {}

// Costs only add up, while the node count also takes this operator's own weight: operands of 1
// node each and a weight of 0.5 give 2.5.
void SQLRSSCDyadic::Estimate(double &subquery_cost, double &nodes) {
  double c1, n1, c2, n2;
  left_->Estimate(c1, n1);
  right_->Estimate(c2, n2);
  subquery_cost = c1 + c2;
  nodes = n1 + n2 + weight_;
}

void SQLRSSCDyadic::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  left_->GetColumnRefs(depth, mode, list);
  right_->GetColumnRefs(depth, mode, list);
}

// SQL_TRUE means that the value is NULL once the given columns are. One NULL operand makes the
// result NULL, so a true left side settles it without asking the right.
SQLLogicValue SQLRSSCDyadic::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  SQLLogicValue l = left_->ValueOnNullifiedCols(depth, intervals);
  if (l == SQL_TRUE) return l;
  return SQLNullStateOr(l, right_->ValueOnNullifiedCols(depth, intervals));
}

void SQLRSSCDyadic::Optimize() {
  left_->Optimize();
  right_->Optimize();
}

// Must run before the first Evaluate, which reads the operands through the two stores kept here.
// The parent gets the address of a member that each evaluation overwrites, so it is good only as
// long as this node lives.
SQLValueStore *SQLRSSCDyadic::Prepare(SQLPrepareContext &ctx) {
  left_store_ = left_->Prepare(ctx);
  right_store_ = right_->Prepare(ctx);
  return &value_;
}

void SQLRSSCDyadic::Reset() {
  left_->Reset();
  right_->Reset();
}

// Either operand may be replaced by another node, while this node keeps its place. The operand
// stores are not refreshed here, so Prepare has to come after this call.
SQLRSSCValueExprPtr SQLRSSCDyadic::CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth,
                                                       const intList &columns, const pSQLParameterList &parameters) {
  left_ = SQLRSSCCRefs2ParameterRefs(std::move(left_), depth, columns, parameters);
  right_ = SQLRSSCCRefs2ParameterRefs(std::move(right_), depth, columns, parameters);
  return self;
}

void SQLRSSCDyadic::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << label_;
  trace.Indent();
  trace.EndLine();
  left_->Dump();
  trace.EndLine();
  right_->Dump();
  trace.Unindent();
  trace.EndLine();
  trace << ")";
}

// Descriptor of a result without a length: only the type is chosen by the caller, and the
// nullability is combined from both operands.
ColumnDescriptor SQLRSSCDyadic::Fixed(int32_t type) {
  int32_t nullable = SQLNullabilityOr(left_->GetColumnDescriptor().nullSpec, right_->GetColumnDescriptor().nullSpec);
  return ColumnDescriptor(type, "", 0, 0, ColumnDescriptor::FIXED, nullable, 1);
}

// Evaluates left before right and skips the right side when the left is NULL, so NULL + 1 / 0
// gives NULL while 1 / 0 + NULL throws. On false the result is already set to NULL and the caller
// just returns.
bool SQLRSSCDyadic::EvaluateOperands() {
  left_->Evaluate();
  if (!left_store_->IsNull()) {
    right_->Evaluate();
    if (!right_store_->IsNull()) return true;
  }
  value_.SetNull();
  return false;
}

// The caller passes its own line, so the message points at the operator that met the type.
void SQLRSSCDyadic::UnexpectedType(int line, int32_t type) const {
  (void)class_name_;
  SQLInternalError(ARITH_MODULE, line, "Unexpected type %d", type);
}

// The left type decides. INTEGER and the intervals give way to the right type, so INTEGER + REAL
// is REAL and days + DATE is DATE; the other types keep their own. The right type is not checked
// here; a pair that does not fit is stopped by Evaluate.
ColumnDescriptor SQLRSSCAdd::GetColumnDescriptor() {
  int32_t l = left_->GetColumnDescriptor().type;
  switch (l) {
    case SQL_INTEGER:
    case SQL_INTERVAL_DAYS:
    case SQL_INTERVAL_SECONDS: return Fixed(right_->GetColumnDescriptor().type);
    case SQL_REAL:
    case SQL_DATE:
    case SQL_TIMESTAMP: return Fixed(l);
    default:
      SQLInternalError(ARITH_MODULE, __LINE__, "Unexpected type '%s' in SQLRSSCAdd::GetColumnDescriptor",
                       SQLTypeToString(l));
  }
}

void SQLRSSCAdd::Evaluate() {
  if (!EvaluateOperands()) return;
  const SQLValueStore &a = *left_store_, &b = *right_store_;
  int32_t ta = a.GetType(), tb = b.GetType();
  // The pure INTEGER test must come first, because the next branch also accepts two INTEGERs and
  // would turn them into a REAL. Only this case is range checked; date and interval sums wrap. For
  // a pair that fits no branch, the last one reports the right type if the left is numeric, else
  // the left.
  if (ta == SQL_INTEGER && tb == SQL_INTEGER) value_.SetInteger(Checked32(int64_t(a.GetInteger()) + b.GetInteger()));
  else if ((ta == SQL_INTEGER || ta == SQL_REAL) && (tb == SQL_INTEGER || tb == SQL_REAL)) value_.SetReal(Real(a) + Real(b));
  else if (ta == SQL_DATE && tb == SQL_INTERVAL_DAYS) value_.SetDate(Wrap32(int64_t(a.GetInteger()) + b.GetInteger()));
  else if (ta == SQL_INTERVAL_DAYS && tb == SQL_DATE) value_.SetDate(Wrap32(int64_t(a.GetInteger()) + b.GetInteger()));
  else if (ta == SQL_INTERVAL_DAYS && tb == SQL_INTERVAL_DAYS)
    value_.SetIntervalDays(Wrap32(int64_t(a.GetInteger()) + b.GetInteger()));
  else if ((ta == SQL_TIMESTAMP && tb == SQL_INTERVAL_SECONDS) || (ta == SQL_INTERVAL_SECONDS && tb == SQL_TIMESTAMP))
    value_.SetTimestamp(WrapAdd64(a.GetInt64(), b.GetInt64()));
  else if (ta == SQL_INTERVAL_SECONDS && tb == SQL_INTERVAL_SECONDS)
    value_.SetIntervalSeconds(WrapAdd64(a.GetInt64(), b.GetInt64()));
  else UnexpectedType(__LINE__, ta == SQL_INTEGER || ta == SQL_REAL ? tb : ta);
}

// For a DATE or TIMESTAMP on the left the right type matters too: taking off a matching interval
// keeps the left type, and anything else is described as a difference, so DATE - DATE is
// INTERVAL_DAYS.
ColumnDescriptor SQLRSSCSubtract::GetColumnDescriptor() {
  int32_t l = left_->GetColumnDescriptor().type;
  switch (l) {
    case SQL_INTEGER: return Fixed(right_->GetColumnDescriptor().type);
    case SQL_REAL:
    case SQL_INTERVAL_DAYS:
    case SQL_INTERVAL_SECONDS: return Fixed(l);
    case SQL_DATE:
      return Fixed(right_->GetColumnDescriptor().type == SQL_INTERVAL_DAYS ? SQL_DATE : SQL_INTERVAL_DAYS);
    case SQL_TIMESTAMP:
      return Fixed(right_->GetColumnDescriptor().type == SQL_INTERVAL_SECONDS ? SQL_TIMESTAMP
                                                                              : SQL_INTERVAL_SECONDS);
    default:
      SQLInternalError(ARITH_MODULE, __LINE__, "Unexpected type '%s' in SQLRSSCSubtract::GetColumnDescriptor",
                       SQLTypeToString(l));
  }
}

void SQLRSSCSubtract::Evaluate() {
  if (!EvaluateOperands()) return;
  const SQLValueStore &a = *left_store_, &b = *right_store_;
  int32_t ta = a.GetType(), tb = b.GetType();
  // Same order of tests as in the addition, but the operands do not commute: DATE - INTERVAL_DAYS
  // has a branch and the reverse has none. Day numbers 10 and 3 as DATEs give an interval of 7
  // days.
  if (ta == SQL_INTEGER && tb == SQL_INTEGER) value_.SetInteger(Checked32(int64_t(a.GetInteger()) - b.GetInteger()));
  else if ((ta == SQL_INTEGER || ta == SQL_REAL) && (tb == SQL_INTEGER || tb == SQL_REAL)) value_.SetReal(Real(a) - Real(b));
  else if (ta == SQL_DATE && tb == SQL_DATE) value_.SetIntervalDays(Wrap32(int64_t(a.GetInteger()) - b.GetInteger()));
  else if (ta == SQL_DATE && tb == SQL_INTERVAL_DAYS) value_.SetDate(Wrap32(int64_t(a.GetInteger()) - b.GetInteger()));
  else if (ta == SQL_TIMESTAMP && tb == SQL_TIMESTAMP) value_.SetIntervalSeconds(WrapSub64(a.GetInt64(), b.GetInt64()));
  else if (ta == SQL_TIMESTAMP && tb == SQL_INTERVAL_SECONDS) value_.SetTimestamp(WrapSub64(a.GetInt64(), b.GetInt64()));
  else if (ta == SQL_INTERVAL_DAYS && tb == SQL_INTERVAL_DAYS)
    value_.SetIntervalDays(Wrap32(int64_t(a.GetInteger()) - b.GetInteger()));
  else if (ta == SQL_INTERVAL_SECONDS && tb == SQL_INTERVAL_SECONDS)
    value_.SetIntervalSeconds(WrapSub64(a.GetInt64(), b.GetInt64()));
  else UnexpectedType(__LINE__, ta == SQL_INTEGER || ta == SQL_REAL ? tb : ta);
}

// An INTEGER on the left takes the right type, so INTEGER * INTERVAL_DAYS is an interval, as it is
// the other way round.
ColumnDescriptor SQLRSSCMultiply::GetColumnDescriptor() {
  int32_t l = left_->GetColumnDescriptor().type;
  switch (l) {
    case SQL_INTEGER: return Fixed(right_->GetColumnDescriptor().type);
    case SQL_REAL:
    case SQL_INTERVAL_DAYS:
    case SQL_INTERVAL_SECONDS: return Fixed(l);
    default:
      SQLInternalError(ARITH_MODULE, __LINE__, "Unexpected type '%s' in SQLRSSCMultiply::GetColumnDescriptor",
                       SQLTypeToString(l));
  }
}

void SQLRSSCMultiply::Evaluate() {
  if (!EvaluateOperands()) return;
  const SQLValueStore &a = *left_store_, &b = *right_store_;
  int32_t ta = a.GetType(), tb = b.GetType();
  // Two INTEGERs are checked while an interval wraps: 65536 * 65536 is 4294967296, which throws
  // 22003 here but becomes 0 as INTERVAL_DAYS.
  if (ta == SQL_INTEGER && tb == SQL_INTEGER) value_.SetInteger(Checked32(int64_t(a.GetInteger()) * b.GetInteger()));
  else if ((ta == SQL_INTEGER || ta == SQL_REAL) && (tb == SQL_INTEGER || tb == SQL_REAL)) value_.SetReal(Real(a) * Real(b));
  else if ((ta == SQL_INTEGER && tb == SQL_INTERVAL_DAYS) || (ta == SQL_INTERVAL_DAYS && tb == SQL_INTEGER))
    value_.SetIntervalDays(Wrap32(int64_t(a.GetInteger()) * b.GetInteger()));
  else if (ta == SQL_INTEGER && tb == SQL_INTERVAL_SECONDS) value_.SetIntervalSeconds(WrapMul64(a.GetInteger(), b.GetInt64()));
  else if (ta == SQL_INTERVAL_SECONDS && tb == SQL_INTEGER) value_.SetIntervalSeconds(WrapMul64(a.GetInt64(), b.GetInteger()));
  else UnexpectedType(__LINE__, ta == SQL_INTEGER || ta == SQL_REAL ? tb : ta);
}

// The result is REAL even for two INTEGERs: 7 / 2 gives 3.5.
void SQLRSSCDivide::Evaluate() {
  if (!EvaluateOperands()) return;
  const SQLValueStore &a = *left_store_, &b = *right_store_;
  // Checked before Real is called, since Real reads every type but INTEGER as a double.
  for (int32_t t : {a.GetType(), b.GetType()})
    if (t != SQL_INTEGER && t != SQL_REAL) UnexpectedType(__LINE__, t);
  double divisor = Real(b);
  // Also catches -0.0, which compares equal to 0.0. Floating-point division would not stop by
  // itself but give an infinity or a NaN.
  if (divisor == 0.0) throw SQLExDEDivisionByZero();
  value_.SetReal(Real(a) / divisor);
}

// Takes INTEGERs only. The remainder has the sign of the left operand, as C++ defines it: -7
// modulo 3 is -1.
void SQLRSSCModulo::Evaluate() {
  if (!EvaluateOperands()) return;
  const SQLValueStore &a = *left_store_, &b = *right_store_;
  for (int32_t t : {a.GetType(), b.GetType()})
    if (t != SQL_INTEGER) UnexpectedType(__LINE__, t);
  if (b.GetInteger() == 0) throw SQLExDEDivisionByZero();
  // In 64 bits, so the smallest INTEGER modulo -1 gives its remainder 0 instead of trapping.
  value_.SetInteger(int32_t(int64_t(a.GetInteger()) % int64_t(b.GetInteger())));
}

ColumnDescriptor SQLRSSCConcatenate::GetColumnDescriptor() {
  ColumnDescriptor l = left_->GetColumnDescriptor(), r = right_->GetColumnDescriptor();
  // A length of -1 on either side must carry over instead of being added: 10 and 5 give 15, but 10
  // and -1 give -1, not 9.
  int32_t length = l.length == -1 || r.length == -1 ? -1 : l.length + r.length;
  return ColumnDescriptor(l.type, "", length, l.multiByte || r.multiByte ? 1 : 0,
                          l.lengthKind > r.lengthKind ? l.lengthKind : r.lengthKind,
                          SQLNullabilityOr(l.nullSpec, r.nullSpec), 1);
}

void SQLRSSCConcatenate::Evaluate() {
  if (!EvaluateOperands()) return;
  int32_t ta = left_store_->GetType(), tb = right_store_->GetType();
  // Both sides must be STRING or both RAW; nothing is converted. When the left type is one of the
  // two, the right one is reported.
  if (!((ta == SQL_STRING && tb == SQL_STRING) || (ta == SQL_RAW && tb == SQL_RAW)))
    UnexpectedType(__LINE__, ta == SQL_STRING || ta == SQL_RAW ? tb : ta);
  value_.Concatenate(*left_store_, *right_store_);
}

// Starts from the array's descriptor, then sets the depth to 1 and drops the name, as the result
// is one element and not the column.
ColumnDescriptor SQLRSSCIndexing::GetColumnDescriptor() {
  ColumnDescriptor d = left_->GetColumnDescriptor();
  d.depth = 1;
  d.name = SQLString();
  return d;
}

// A NULL index makes the result NULL for certain, and so does an array column of this block that
// lies in the intervals: level 0 at depth 0, column 4 in 3..5. Otherwise the answer stays
// SQL_UNKNOWN, never false, since an element can itself be NULL.
SQLLogicValue SQLRSSCIndexing::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  if (right_->ValueOnNullifiedCols(depth, intervals) == SQL_TRUE) return SQL_TRUE;
  if (left_->IsColumnRef()) {
    const auto &ref = static_cast<const SQLRSSCColumnRef &>(*left_);
    if (ref.GetLevel() + depth == 0 && SQLIntervalsContain(intervals, ref.GetColumn())) return SQL_TRUE;
  }
  return SQL_UNKNOWN;
}

// Does not use EvaluateOperands: the index comes first, so the array is not evaluated when the
// index is NULL or below 1.
void SQLRSSCIndexing::Evaluate() {
  right_->Evaluate();
  if (right_store_->IsNull()) {
    value_.SetNull();
    return;
  }
  if (right_store_->GetType() != SQL_INTEGER) UnexpectedType(__LINE__, right_store_->GetType());
  int32_t i = right_store_->GetInteger();
  if (i < 1) throw SQLExVDBError(308);
  left_->Evaluate();
  const SQLValueStore &array = *left_store_;
  if (array.GetType() != SQL_ARRAY) UnexpectedType(__LINE__, array.GetType());
  // Indexes count from 1: an array of length 3 takes 1 to 3 and reads elements 0 to 2. The cast is
  // exact because i is at least 1 by now.
  if (uint32_t(i) > array.GetLength()) throw SQLExVDBError(308);
  const SQLValueStore &element = array.Element(uint32_t(i - 1));
  if (element.IsNull()) value_.SetNull();
  else value_.Assign(element);
}

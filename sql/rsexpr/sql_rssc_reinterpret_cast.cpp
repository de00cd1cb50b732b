// The reinterpreting cast: its evaluation with the range checks of the targets.
#include "sql/rsexpr/sql_rssc_reinterpret_cast.h"

#include <cmath>
#include <limits>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_visitor.h"

// Evaluates the operand, brings its number to 64 bits and writes it into this node's own store as
// a value of the target type, after the range checks that target needs. Prepare must run before
// Evaluate, since it obtains the operand store that Evaluate reads. The walks and estimates go to
// the operand first, and this node then adds its own part.
#define CAST_MODULE "RowSource\\SC\\SQLRSSCReinterpretCast"

namespace {

// The last day number of the calendar (31 December 9999) is one below.
constexpr int64_t kDayLimit = 3652060;

}  // namespace

SQLRSSCReinterpretCast::SQLRSSCReinterpretCast(int32_t target_type, SQLRSSCValueExprPtr operand)
    : operand_(std::move(operand)), target_type_(target_type) {}

void SQLRSSCReinterpretCast::Estimate(double &subquery_cost, double &nodes) {
  // The operand's call sets both outputs, so the cast's own node is added afterwards: a cast over
  // a parameter reference gives cost 0 and 2 nodes.
  operand_->Estimate(subquery_cost, nodes);
  nodes += 1.0;
}

void SQLRSSCReinterpretCast::Accept(SQLVisitor &visitor) {
  operand_->Accept(visitor);
  visitor.Visit(this);
}

ColumnDescriptor SQLRSSCReinterpretCast::GetColumnDescriptor() {
  // Nullability is taken from the operand because a NULL operand is the one way to a NULL result.
  return ColumnDescriptor(target_type_, "", 0, 0, ColumnDescriptor::FIXED, operand_->GetColumnDescriptor().nullSpec, 1);
}

SQLValueStore *SQLRSSCReinterpretCast::Prepare(SQLPrepareContext &ctx) {
  operand_store_ = operand_->Prepare(ctx);
  return &value_;
}

void SQLRSSCReinterpretCast::Evaluate() {
  operand_->Evaluate();
  const SQLValueStore &in = *operand_store_;
  if (in.IsNull()) {
    value_.SetNull();
    return;
  }
  int64_t v;
  switch (in.GetType()) {
    case SQL_INTEGER: v = in.GetInteger(); break;
    case SQL_REAL: {
      double r = in.GetReal();
      // A REAL outside the 64-bit range (or not a number) has no count to take.
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) throw SQLExDEDatetimeFieldOverflow();
      // The range test has to stand before this conversion, which C++ leaves undefined for a
      // double that does not fit. -2.7 becomes -2.
      v = int64_t(std::trunc(r));
      break;
    }
    default: SQLInternalError(CAST_MODULE, __LINE__, "Unexpected type %d", in.GetType());
  }
  constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
  switch (target_type_) {
    case SQL_DATE:
      // 3652059 passes and 3652060 throws. The test precedes the narrowing to 32 bits, so no day
      // number is cut off on its way into the store.
      if (v >= kDayLimit || v < kMin32) throw SQLExDEDatetimeFieldOverflow();
      value_.SetDate(int32_t(v));
      break;
    case SQL_TIMESTAMP: value_.SetTimestamp(v); break;
    case SQL_INTERVAL_DAYS:
      if (v > kMax32 || v < kMin32) throw SQLExDEDatetimeFieldOverflow();
      value_.SetIntervalDays(int32_t(v));
      break;
    case SQL_INTERVAL_SECONDS: value_.SetIntervalSeconds(v); break;
    default: SQLInternalError(CAST_MODULE, __LINE__, "Unexpected type %d", target_type_);
  }
}

SQLRSSCValueExprPtr SQLRSSCReinterpretCast::CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth,
                                                                const intList &columns,
                                                                const pSQLParameterList &parameters) {
  // The operand may be replaced by another expression, so ownership is handed over and the
  // returned one is stored back. The cast itself stays in place.
  operand_ = SQLRSSCCRefs2ParameterRefs(std::move(operand_), depth, columns, parameters);
  return self;
}

void SQLRSSCReinterpretCast::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "ReinterpretCast(";
  operand_->Dump();
  const char *name = SQLClassicTypeName(target_type_);
  trace << ", castType=" << (name ? name : "Unknown type ") << ")";
}

SQLRSSCValueExprPtr SQLRSSCReinterpretCast::Clone(SQLCloneContext *ctx) const {
  // The copy has no operand store until its own Prepare.
  return std::make_unique<SQLRSSCReinterpretCast>(target_type_, operand_->Clone(ctx));
}

// Test value expressions for the expression and condition tests: SQLRSSCTestValue, a leaf over a
// value store that may be NULL (which no constant is), counting its Evaluate calls and able to
// throw on them; the builders of constants; the text of a result as psql prints it (-At, NULL
// printed "NULL", an error as "ERROR:  " and its SQLSTATE) and the psql of the cluster so.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

namespace ntv_test {

class SQLRSSCTestValue : public SQLRSSCValueExpr {
 public:
  explicit SQLRSSCTestValue(const SQLValueStore &value, int *evaluations = nullptr)
      : value_(value), evaluations_(evaluations) {}
  void Estimate(double &c, double &n) override { c = 0.0, n = 1.0; }
  void Accept(SQLVisitor &) override {}
  void GetColumnRefs(int32_t, int32_t, pSQLRSSCColumnRefList &) override {}
  ColumnDescriptor GetColumnDescriptor() override {
    return ColumnDescriptor(value_.GetType(), "", int32_t(value_.GetLength()), 0, ColumnDescriptor::FIXED,
                            value_.IsNull() ? 2 : 1, 1);
  }
  SQLLogicValue ValueOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override { return SQL_UNKNOWN; }
  void Optimize() override {}
  SQLValueStore *Prepare(SQLPrepareContext &) override { return &value_; }
  void Evaluate() override {
    if (evaluations_) ++*evaluations_;
    if (fails_) throw SQLException("QP999", 215, "test value fails");
  }
  void Reset() override {}
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return &other == this; }
  QpOperand *createQPoperand(SQLQDBColumnIdStack *, SQLRSFetchParameters *, AlMemGroup *) override {
    return nullptr;
  }
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t, const intList &,
                                          const pSQLParameterList &) override {
    return self;
  }
  void Dump() const override {}
  SQLRSSCValueExprPtr Clone(SQLCloneContext *) const override {
    return std::make_unique<SQLRSSCTestValue>(value_, evaluations_);
  }
  void Fail() { fails_ = true; }
  SQLValueStore &Value() { return value_; }

 private:
  SQLValueStore value_;
  int *evaluations_;
  bool fails_ = false;
};

// The INTEGER that the tables of cases read as NULL.
constexpr int kNullInt = INT32_MIN + 7;

inline SQLRSSCValueExprPtr Int(int32_t v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
inline SQLRSSCValueExprPtr Real(double v) { return std::make_unique<SQLRSSCRealConst>(v); }
inline SQLRSSCValueExprPtr Str(const std::string &s) {
  return std::make_unique<SQLRSSCStringConst>(s.data(), uint32_t(s.size()));
}
// A NULL of the type (the value a NULL column of that type holds).
inline SQLRSSCValueExprPtr Null(int32_t type, int *evaluations = nullptr) {
  SQLValueStore v;
  if (type == SQL_STRING) v.SetString("", 0);
  else v.SetInteger(0), v.SetType(type);
  v.SetNull();
  return std::make_unique<SQLRSSCTestValue>(v, evaluations);
}
// A value that counts its evaluations.
inline SQLRSSCValueExprPtr Counted(int32_t v, int *evaluations) {
  SQLValueStore s;
  s.SetInteger(v);
  return std::make_unique<SQLRSSCTestValue>(s, evaluations);
}

// A value as psql prints it in unaligned mode: NULL as "NULL", a REAL with up to 15 digits.
inline std::string PsqlText(const SQLValueStore &v) {
  if (v.IsNull()) return "NULL";
  switch (v.GetType()) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: return std::to_string(v.GetInteger());
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: return std::to_string(v.GetInt64());
    case SQL_REAL: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.15g", v.GetReal());
      return buf;
    }
    case SQL_STRING:
    case SQL_RAW: return std::string(v.GetData(), v.GetLength());
    default: return "type " + std::to_string(v.GetType());
  }
}

// Prepares (in `ctx`, which holds the rows the expression reads) and evaluates the expression: its
// value as PsqlText, or "ERROR:  " and the SQLSTATE.
inline std::string EvaluateText(SQLRSSCValueExpr &e, SQLPrepareContext &ctx) {
  SQLValueStore *result = e.Prepare(ctx);
  try {
    e.Evaluate();
  } catch (const SQLException &x) {
    return std::string("ERROR:  ") + x.SqlState();
  }
  return PsqlText(*result);
}

inline std::string EvaluateText(SQLRSSCValueExpr &e) {
  SQLPrepareContext ctx(0);
  return EvaluateText(e, ctx);
}

}  // namespace ntv_test

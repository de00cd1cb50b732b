// The six constants of the run-time expressions: STRING and RAW (their bytes copied), INTEGER,
// REAL, DATE (a day number) and TIMESTAMP. A constant's value store is its result: Prepare hands
// it out, Evaluate has nothing to do. Its descriptor: the type, the byte length of a STRING or RAW,
// multibyte for a STRING holding the byte 0x9B (the lead byte of an extended character), fixed
// length, never NULL.
#pragma once
#include <cstdint>

#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

// What the six share.
class SQLRSSCConst : public SQLRSSCValueExpr {
 public:
  void Estimate(double &subquery_cost, double &nodes) override {
    subquery_cost = 0.0;
    nodes = 1.0;
  }
  void GetColumnRefs(int32_t, int32_t, pSQLRSSCColumnRefList &) override {}
  ColumnDescriptor GetColumnDescriptor() override;
  SQLLogicValue ValueOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override { return SQL_FALSE; }
  void Optimize() override {}
  SQLValueStore *Prepare(SQLPrepareContext &) override { return &value_; }
  void Evaluate() override {}
  void Reset() override {}
  QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) override {
    return QPOperandStub(class_name_, columns, bindings, group);
  }
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override {
    return NatValueExprStub(class_name_, stack, word);
  }
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t, const intList &,
                                          const pSQLParameterList &) override {
    return self;
  }
  // "<Label>Const(" and the value's trace form, ")".
  void Dump() const override;
  const SQLValueStore &Value() const { return value_; }

 protected:
  SQLRSSCConst(const char *class_name, const char *label) : class_name_(class_name), label_(label) {}
  SQLValueStore value_;

 private:
  const char *class_name_;
  const char *label_;
};

// The class-specific part: its visit, its side of the equality and its copy.
template <class Self>
class SQLRSSCConstOf : public SQLRSSCConst {
 public:
  using SQLRSSCValueExpr::IsEqualTo;
  void Accept(SQLVisitor &visitor) override { visitor.Visit(static_cast<Self *>(this)); }
  bool IsEqual(const SQLRSSCValueExpr &other) const override {
    return other.IsEqualTo(static_cast<const Self &>(*this));
  }
  bool IsEqualTo(const Self &other) const override { return static_cast<const Self &>(*this).SameValue(other); }
  SQLRSSCValueExprPtr Clone(SQLCloneContext *) const override {
    return static_cast<const Self &>(*this).Copy();
  }

 protected:
  using SQLRSSCConst::SQLRSSCConst;
};

class SQLRSSCStringConst : public SQLRSSCConstOf<SQLRSSCStringConst> {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCStringConst(const char *bytes, uint32_t length);
  bool IsStringConst() const override { return true; }
  // The same object, or the same bytes (a trailing blank counts).
  bool SameValue(const SQLRSSCStringConst &other) const;
  SQLRSSCValueExprPtr Copy() const;
};

class SQLRSSCRawConst : public SQLRSSCConstOf<SQLRSSCRawConst> {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCRawConst(const void *bytes, uint32_t length);
  bool IsRawConst() const override { return true; }
  // The value stores' equality comparison is TRUE.
  bool SameValue(const SQLRSSCRawConst &other) const;
  SQLRSSCValueExprPtr Copy() const;
};

class SQLRSSCIntegerConst : public SQLRSSCConstOf<SQLRSSCIntegerConst> {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  explicit SQLRSSCIntegerConst(int32_t v);
  bool IsIntegerConst() const override { return true; }
  bool SameValue(const SQLRSSCIntegerConst &other) const { return value_.GetInteger() == other.value_.GetInteger(); }
  SQLRSSCValueExprPtr Copy() const { return std::make_unique<SQLRSSCIntegerConst>(value_.GetInteger()); }
};

class SQLRSSCRealConst : public SQLRSSCConstOf<SQLRSSCRealConst> {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  explicit SQLRSSCRealConst(double v);
  bool SameValue(const SQLRSSCRealConst &other) const { return value_.GetReal() == other.value_.GetReal(); }
  SQLRSSCValueExprPtr Copy() const { return std::make_unique<SQLRSSCRealConst>(value_.GetReal()); }
};

class SQLRSSCDateConst : public SQLRSSCConstOf<SQLRSSCDateConst> {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  explicit SQLRSSCDateConst(int32_t day);
  bool SameValue(const SQLRSSCDateConst &other) const { return value_.GetInteger() == other.value_.GetInteger(); }
  SQLRSSCValueExprPtr Copy() const { return std::make_unique<SQLRSSCDateConst>(value_.GetInteger()); }
};

class SQLRSSCTimestampConst : public SQLRSSCConstOf<SQLRSSCTimestampConst> {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  explicit SQLRSSCTimestampConst(int64_t seconds);
  bool SameValue(const SQLRSSCTimestampConst &other) const { return value_.GetInt64() == other.value_.GetInt64(); }
  SQLRSSCValueExprPtr Copy() const { return std::make_unique<SQLRSSCTimestampConst>(value_.GetInt64()); }
};

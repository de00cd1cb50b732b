// SQLRSSCParameterRef: a statement parameter (the statement owns it). Each Evaluate copies the
// value bound at that moment into the reference's own store. SQLRSSCCompnrParameterRef, the
// company number of a row as a parameter, differs only in its kind test and its dump; the two are
// equal when they read the same parameter.
#pragma once
#include <cstdint>

#include "sql/rsexpr/sql_rssc_value_expr.h"

class SQLRSSCParameterRef : public SQLRSSCValueExpr {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  explicit SQLRSSCParameterRef(SQLParameter *parameter) : parameter_(parameter) {}
  using SQLRSSCValueExpr::IsEqualTo;

  void Estimate(double &subquery_cost, double &nodes) override {
    subquery_cost = 0.0;
    nodes = 1.0;
  }
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t, int32_t, pSQLRSSCColumnRefList &) override {}
  ColumnDescriptor GetColumnDescriptor() override;
  SQLLogicValue ValueOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override { return SQL_UNKNOWN; }
  void Optimize() override {}
  SQLValueStore *Prepare(SQLPrepareContext &) override { return &value_; }
  void Evaluate() override { value_.Assign(*parameter_->GetValueStore()); }
  void Reset() override {}
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLRSSCParameterRef &other) const override { return parameter_ == other.parameter_; }
  bool IsParameterRef() const override { return true; }
  QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) override {
    return QPOperandStub("SQLRSSCParameterRef", columns, bindings, group);
  }
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override {
    return NatValueExprStub("SQLRSSCParameterRef", stack, word);
  }
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t, const intList &,
                                          const pSQLParameterList &) override {
    return self;
  }
  // "ParameterRef(", the parameter's trace form one step deeper on a line of its own, ")".
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *) const override {
    return std::make_unique<SQLRSSCParameterRef>(parameter_);
  }

  SQLParameter *GetParameter() const { return parameter_; }

 protected:
  void DumpBody() const;

 private:
  SQLParameter *parameter_;
  SQLValueStore value_;
};

class SQLRSSCCompnrParameterRef : public SQLRSSCParameterRef {
 public:
  using SQLRSSCParameterRef::SQLRSSCParameterRef;
  bool IsCompnrParameterRef() const override { return true; }
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *) const override {
    return std::make_unique<SQLRSSCCompnrParameterRef>(GetParameter());
  }
};

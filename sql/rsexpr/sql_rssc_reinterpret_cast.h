// SQLRSSCReinterpretCast: an INTEGER or REAL value taken as the day, second or timestamp count of a
// DATE, TIMESTAMP, INTERVAL DAYS or INTERVAL SECONDS value (a REAL truncated toward zero). A
// DATE from 3652060 on or below -2^31, an INTERVAL DAYS outside 32 bits and a REAL outside the
// 64-bit range throw 22008 (native 205) and leave the result as it was; a NULL stays NULL.
#pragma once
#include <cstdint>

#include "sql/rsexpr/sql_rssc_value_expr.h"

class SQLRSSCReinterpretCast : public SQLRSSCValueExpr {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  // Target: SQL_DATE, SQL_TIMESTAMP, SQL_INTERVAL_DAYS or SQL_INTERVAL_SECONDS.
  SQLRSSCReinterpretCast(int32_t target_type, SQLRSSCValueExprPtr operand);
  using SQLRSSCValueExpr::IsEqualTo;

  void Estimate(double &subquery_cost, double &nodes) override;
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override {
    operand_->GetColumnRefs(depth, mode, list);
  }
  ColumnDescriptor GetColumnDescriptor() override;
  SQLLogicValue ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override {
    return operand_->ValueOnNullifiedCols(depth, intervals);
  }
  void Optimize() override { operand_->Optimize(); }
  SQLValueStore *Prepare(SQLPrepareContext &ctx) override;
  void Evaluate() override;
  void Reset() override { operand_->Reset(); }
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLRSSCReinterpretCast &other) const override {
    return target_type_ == other.target_type_ && operand_->IsEqual(*other.operand_);
  }
  QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) override {
    return QPOperandStub("SQLRSSCReinterpretCast", columns, bindings, group);
  }
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override {
    return NatValueExprStub("SQLRSSCReinterpretCast", stack, word);
  }
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                          const pSQLParameterList &parameters) override;
  // "ReinterpretCast(", the operand's dump, ", castType=", the type's trace name, ")".
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;

  int32_t GetTargetType() const { return target_type_; }
  const SQLRSSCValueExpr &GetOperand() const { return *operand_; }

 private:
  SQLRSSCValueExprPtr operand_;
  SQLValueStore *operand_store_ = nullptr;
  int32_t target_type_;
  SQLValueStore value_;
};

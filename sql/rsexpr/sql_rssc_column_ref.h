// SQLRSSCColumnRef: a column of the current row of a query block, by column number and level (0
// the row of its own block, -1 the enclosing block's, ...). It owns no value: Prepare takes the
// store of its column in the row of its level from the prepare context and hands it out, so the
// producing row source's stores are read in place. The descriptor is the reference's own copy,
// replaced after construction by LookupColumnDescriptor with the producing row source's.
#pragma once
#include <cstdint>

#include "sql/rsexpr/sql_rssc_value_expr.h"

class SQLVisitor;

class SQLRSSCColumnRef : public SQLRSSCValueExpr {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCColumnRef(int32_t level, int32_t column, const ColumnDescriptor &descriptor = ColumnDescriptor());
  using SQLRSSCValueExpr::IsEqualTo;

  void Estimate(double &subquery_cost, double &nodes) override {
    subquery_cost = 0.0;
    nodes = 1.0;
  }
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  ColumnDescriptor GetColumnDescriptor() override { return descriptor_; }
  SQLLogicValue ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  void Optimize() override {}
  SQLValueStore *Prepare(SQLPrepareContext &ctx) override;
  void Evaluate() override {}
  void Reset() override {}
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLRSSCColumnRef &other) const override {
    return column_ == other.column_ && level_ == other.level_;
  }
  bool IsColumnRef() const override { return true; }
  QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) override {
    return QPOperandStub("SQLRSSCColumnRef", columns, bindings, group);
  }
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override {
    return NatValueExprStub("SQLRSSCColumnRef", stack, word);
  }
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                          const pSQLParameterList &parameters) override;
  // "ColumnRef(<level>,<column>[,<descriptor> under trace bit 0x100])".
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;

  // The descriptor that the row source producing the row reports for the column: that row source
  // is the entry top + level of the visitor's row-source stack (QP000, 215 outside it).
  void LookupColumnDescriptor(const SQLVisitor &visitor);
  int32_t GetColumn() const { return column_; }
  void SetColumn(int32_t column) { column_ = column; }
  int32_t GetLevel() const { return level_; }
  // The store found by Prepare; null before.
  SQLValueStore *RowStore() const { return store_; }

 private:
  int32_t column_;
  int32_t level_;
  ColumnDescriptor descriptor_;
  SQLValueStore *store_ = nullptr;
};

// SUBSTRING ... FROM ... FOR ... and TRIM LEADING/TRAILING/BOTH ... FROM ... of the run-time
// expressions. Substr counts bytes from 1: a negative start counts from before the string, a
// negative length throws 22011 (309); a start past the end, or an end before the start of the
// string, gives the empty string. Trim cuts whole characters of the internal text encoding (0x9B
// and the three bytes after it are one character); a trim character that is not exactly one
// character throws 22027 (317). A failed evaluation leaves the result store as it was.
#pragma once
#include <cstdint>

#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

class SQLRSSCSubstr : public SQLRSSCValueExpr {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  // `length` may be null (to the end of the string).
  SQLRSSCSubstr(SQLRSSCValueExprPtr string, SQLRSSCValueExprPtr start, SQLRSSCValueExprPtr length);
  using SQLRSSCValueExpr::IsEqualTo;

  void Estimate(double &subquery_cost, double &nodes) override;
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  ColumnDescriptor GetColumnDescriptor() override;
  SQLLogicValue ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  void Optimize() override;
  SQLValueStore *Prepare(SQLPrepareContext &ctx) override;
  void Evaluate() override;
  void Reset() override;
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLRSSCSubstr &other) const override;
  QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) override {
    return QPOperandStub("SQLRSSCSubstr", columns, bindings, group);
  }
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override {
    return NatValueExprStub("SQLRSSCSubstr", stack, word);
  }
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                          const pSQLParameterList &parameters) override;
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;
  const SQLRSSCValueExpr &String() const { return *string_; }
  const SQLRSSCValueExpr &Start() const { return *start_; }
  // Null without a length.
  const SQLRSSCValueExpr *Length() const { return length_.get(); }

 private:
  SQLValueStore value_;
  SQLRSSCValueExprPtr string_, start_, length_;
  SQLValueStore *string_store_ = nullptr, *start_store_ = nullptr, *length_store_ = nullptr;
};

class SQLRSSCTrim : public SQLRSSCValueExpr {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  enum : int32_t { LEADING = 0, TRAILING = 1, BOTH = 2 };
  // `character` may be null (a blank).
  SQLRSSCTrim(int32_t spec, SQLRSSCValueExprPtr character, SQLRSSCValueExprPtr source);

  void Estimate(double &subquery_cost, double &nodes) override;
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  ColumnDescriptor GetColumnDescriptor() override;
  // The source is asked before the character.
  SQLLogicValue ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  void Optimize() override;
  SQLValueStore *Prepare(SQLPrepareContext &ctx) override;
  void Evaluate() override;
  void Reset() override;
  // Only the same object.
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return &other == this; }
  QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) override {
    return QPOperandStub("SQLRSSCTrim", columns, bindings, group);
  }
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override {
    return NatValueExprStub("SQLRSSCTrim", stack, word);
  }
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                          const pSQLParameterList &parameters) override;
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;

 private:
  SQLValueStore value_;
  int32_t spec_;
  SQLRSSCValueExprPtr character_, source_;
  SQLValueStore *character_store_ = nullptr, *source_store_ = nullptr;
};

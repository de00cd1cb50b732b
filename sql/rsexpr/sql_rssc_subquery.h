// The expressions and conditions that own a subquery's row-source tree and drive it as a statement
// does (Exec, Fetch, Break on every way out): SQLRSSCScalarSubquery, the first column of the one
// row (NULL, or an ARRAY of NULLs, for no row; a second row throws 21000, native 310);
// SQLRSSCInSubquery, expr IN (subquery) against the first column; SQLRSSCExists. The subquery lies
// one depth deeper. An uncorrelated scalar subquery (no dependence on an outer row, by the
// is-variable visitor) keeps its value, or its cardinality violation, until Reset; so does an
// uncorrelated EXISTS its answer; an IN runs its subquery at every evaluation. A failed evaluation
// leaves the scalar subquery's result store as it was.
#pragma once
#include <cstdint>

#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

// The subquery walks both families share.
class SQLRSSubqueryOwner {
 public:
  explicit SQLRSSubqueryOwner(SQLRowSourcePtr subquery) : subquery_(std::move(subquery)) {}
  SQLRowSource &Subquery() const { return *subquery_; }
  // The root the subquery's SimplifyTree (with no simplification info) returns takes its place.
  void SimplifySubquery();

 protected:
  void AcceptSubquery(SQLVisitor &visitor);
  void OptimizeSubquery();
  void DumpSubquery(const char *label, const SQLRSSCValueExpr *tested) const;
  SQLRowSourcePtr subquery_;
};

class SQLRSSCScalarSubquery : public SQLRSSCValueExpr, public SQLRSSubqueryOwner {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  explicit SQLRSSCScalarSubquery(SQLRowSourcePtr subquery) : SQLRSSubqueryOwner(std::move(subquery)) {}

  // (100, 0) when it depends on an outer row, else (1, 0).
  void Estimate(double &subquery_cost, double &nodes) override;
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override {
    subquery_->GetColumnRefs(depth + 1, mode, list);
  }
  // The subquery's column 0, nullable.
  ColumnDescriptor GetColumnDescriptor() override;
  SQLLogicValue ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  void Optimize() override { OptimizeSubquery(); }
  SQLValueStore *Prepare(SQLPrepareContext &ctx) override;
  void Evaluate() override;
  void Reset() override { cache_state_ = 0; }
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return &other == this; }
  QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) override {
    return QPOperandStub("SQLRSSCScalarSubquery", columns, bindings, group);
  }
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override {
    return NatValueExprStub("SQLRSSCScalarSubquery", stack, word);
  }
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                          const pSQLParameterList &parameters) override;
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;

 private:
  SQLValueStore value_;
  bool cacheable_ = false;
  int32_t cache_state_ = 0;  // 0 not evaluated, 1 the value valid, 2 more than one row
};

class SQLRSSCInSubquery : public SQLRSSCSearchCond, public SQLRSSubqueryOwner {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCInSubquery(SQLRSSCValueExprPtr tested, SQLRowSourcePtr subquery)
      : SQLRSSubqueryOwner(std::move(subquery)), tested_(std::move(tested)) {}
  SQLRSSCSearchCondPtr Clone(SQLCloneContext *ctx) const override;
  void Prepare(SQLPrepareContext &ctx) override;
  // FALSE for no row, also for a NULL tested value; UNKNOWN for a NULL one and some row.
  SQLLogicValue Evaluate() override;
  void Reset() override {}
  void Estimate(double &subquery_cost, double &nodes) override;
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  SQLLogicValueSet ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  SQLRSSCSearchCondPtr Optimize(SQLRSSCSearchCondPtr self) override;
  QpNode *createQPexprnode(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPExprNodeStub("SQLRSSCInSubquery", c, b, g);
  }
  std::shared_ptr<SQLRSNatSearchCond> createNatSearchCond(SQLRSNatExprStack *s, int32_t w) override {
    return NatSearchCondStub("SQLRSSCInSubquery", s, w);
  }
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override;
  void Dump() const override { DumpSubquery("InSubquery(", tested_.get()); }
  const SQLRSSCValueExpr &Tested() const { return *tested_; }

 private:
  SQLRSSCValueExprPtr tested_;
  SQLValueStore *tested_store_ = nullptr;
  SQLValueStore *column_store_ = nullptr;
};

class SQLRSSCExists : public SQLRSSCSearchCond, public SQLRSSubqueryOwner {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  explicit SQLRSSCExists(SQLRowSourcePtr subquery) : SQLRSSubqueryOwner(std::move(subquery)) {}
  SQLRSSCSearchCondPtr Clone(SQLCloneContext *ctx) const override;
  void Prepare(SQLPrepareContext &ctx) override;
  SQLLogicValue Evaluate() override;
  void Reset() override { known_ = false; }
  // (100, 1) when correlated, else (1, 1).
  void Estimate(double &subquery_cost, double &nodes) override;
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override {
    subquery_->GetColumnRefs(depth + 1, mode, list);
  }
  SQLLogicValueSet ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  SQLRSSCSearchCondPtr Optimize(SQLRSSCSearchCondPtr self) override;
  QpNode *createQPexprnode(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPExprNodeStub("SQLRSSCExists", c, b, g);
  }
  std::shared_ptr<SQLRSNatSearchCond> createNatSearchCond(SQLRSNatExprStack *s, int32_t w) override {
    return NatSearchCondStub("SQLRSSCExists", s, w);
  }
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override {
    subquery_->CRefs2ParameterRefs(depth + 1, columns, parameters);
  }
  void Dump() const override { DumpSubquery("Exists(", nullptr); }

 private:
  bool uncorrelated_ = false;
  bool known_ = false;
  SQLLogicValue result_ = SQL_FALSE;
};

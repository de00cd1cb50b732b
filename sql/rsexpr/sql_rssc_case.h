// CASE and COALESCE of the run-time expressions: SQLRSSCSimpleCase (CASE operand WHEN value THEN
// ...), SQLRSSCSearchedCase (CASE WHEN condition THEN ...) and SQLRSSCCoalesce over one base that
// holds the clauses, the ELSE and the result descriptor merged from every result (INTEGER with
// REAL gives REAL, STRING with ML STRING ML STRING, different lengths the larger and a variable
// length). The first clause that matches (TRUE; FALSE and UNKNOWN do not) gives the value, cast to
// the result type; the clauses after it are not evaluated; a NULL operand takes ELSE. A CASE whose
// results have no single type throws QP000 (215) at Prepare. A failed evaluation keeps the store.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

class SQLRSSCCase : public SQLRSSCValueExpr {
 public:
  // One WHEN clause (or a COALESCE argument: a result only).
  struct WhenClause {
    WhenClause(SQLRSSCValueExprPtr v, SQLRSSCValueExprPtr r) : value(std::move(v)), result(std::move(r)) {}
    WhenClause(SQLRSSCSearchCondPtr c, SQLRSSCValueExprPtr r) : condition(std::move(c)), result(std::move(r)) {}
    explicit WhenClause(SQLRSSCValueExprPtr r) : result(std::move(r)) {}
    SQLRSSCValueExprPtr value;
    SQLRSSCSearchCondPtr condition;
    SQLRSSCValueExprPtr result;
    SQLValueStore *value_store = nullptr;
    SQLValueStore *result_store = nullptr;
  };
  using ClauseList = std::vector<WhenClause>;

  void Estimate(double &subquery_cost, double &nodes) override;
  void Accept(SQLVisitor &visitor) override;
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  ColumnDescriptor GetColumnDescriptor() override;
  SQLLogicValue ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  void Optimize() override;
  SQLValueStore *Prepare(SQLPrepareContext &ctx) override;
  void Reset() override;
  bool IsEqual(const SQLRSSCValueExpr &other) const override { return &other == this; }
  QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                             AlMemGroup *group) override {
    return QPOperandStub(class_name_, columns, bindings, group);
  }
  std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) override {
    return NatValueExprStub(class_name_, stack, word);
  }
  SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                          const pSQLParameterList &parameters) override;
  const SQLValueStore &Value() const { return result_; }

 protected:
  SQLRSSCCase(const char *class_name, SQLRSSCValueExprPtr operand, ClauseList clauses, SQLRSSCValueExprPtr els)
      : operand_(std::move(operand)), clauses_(std::move(clauses)), else_(std::move(els)), class_name_(class_name) {}
  // The clause's result, or ELSE (null: no match), copied as the value; NULL as it says.
  void Deliver(WhenClause *match);
  void DeliverNull();
  ClauseList CloneClauses(SQLCloneContext *ctx) const;
  void DumpResult(const SQLRSSCValueExpr *e) const;

  SQLRSSCValueExprPtr operand_;
  ClauseList clauses_;
  SQLRSSCValueExprPtr else_;
  SQLValueStore result_;
  SQLValueStore *operand_store_ = nullptr;
  SQLValueStore *else_store_ = nullptr;
  int32_t type_ = 0, depth_ = 1, length_ = 0, multi_byte_ = 0, length_kind_ = 1, nullable_ = 1;

 private:
  void ComputeDescriptor();
  const char *class_name_;
};

class SQLRSSCSimpleCase : public SQLRSSCCase {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCSimpleCase(ClauseList clauses, SQLRSSCValueExprPtr operand, SQLRSSCValueExprPtr els)
      : SQLRSSCCase("SQLRSSCSimpleCase", std::move(operand), std::move(clauses), std::move(els)) {}
  void Evaluate() override;
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;
};

class SQLRSSCSearchedCase : public SQLRSSCCase {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSSCSearchedCase(ClauseList clauses, SQLRSSCValueExprPtr els)
      : SQLRSSCCase("SQLRSSCSearchedCase", nullptr, std::move(clauses), std::move(els)) {}
  void Evaluate() override;
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;
};

class SQLRSSCCoalesce : public SQLRSSCCase {
 public:
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  explicit SQLRSSCCoalesce(ClauseList arguments)
      : SQLRSSCCase("SQLRSSCCoalesce", nullptr, std::move(arguments), nullptr) {}
  // FALSE at the first argument that is never NULL; TRUE when every one is certainly NULL.
  SQLLogicValue ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  void Evaluate() override;
  void Dump() const override;
  SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const override;
};

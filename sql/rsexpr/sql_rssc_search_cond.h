// SQLRSSCSearchCond: the base of the run-time search conditions (WHERE, HAVING and ON predicates),
// each a tree of conditions over value expressions evaluated to one three-valued SQLLogicValue per
// row; and the optimizer's questions: the truth values left when an outer join's columns are NULL,
// equi-joins, estimates, the flattening into a conjunction. Slots in their order; the base gives
// AddToConjunction, IsColumnEquality and the driver's native form; the token writers stop in the
// base until they are written.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_value_store.h"
#include "sql/rsexpr/sql_logic_value_set.h"
#include "sql/rsexpr/sql_rs_types.h"

class SQLVisitor;

// The operands of an And or an Or, owned, in evaluation order.
using SQLRSSCSearchCondList = std::vector<SQLRSSCSearchCondPtr>;
// Value-expression operands of a row comparison, BETWEEN or IN list, owned.
using SQLRSSCValueExprList = std::vector<SQLRSSCValueExprPtr>;

class SQLRSSCSearchCond {
 public:
  SQLRSSCSearchCond() = default;
  SQLRSSCSearchCond(const SQLRSSCSearchCond &) = delete;
  SQLRSSCSearchCond &operator=(const SQLRSSCSearchCond &) = delete;
  virtual ~SQLRSSCSearchCond() = default;

  // A deep copy, unprepared.
  virtual SQLRSSCSearchCondPtr Clone(SQLCloneContext *ctx) const = 0;
  // Binds the value-expression operands to their stores and prepares the operand conditions.
  virtual void Prepare(SQLPrepareContext &ctx) = 0;
  virtual SQLLogicValue Evaluate() = 0;
  // Drops cached subquery results.
  virtual void Reset() = 0;
  // Out: the subquery cost and the node count.
  virtual void Estimate(double &subquery_cost, double &nodes) = 0;
  // The operands in field order, then the visitor's slot of the class.
  virtual void Accept(SQLVisitor &visitor) = 0;
  virtual void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) = 0;
  // The truth values the condition can take for rows whose columns in `intervals` are NULL.
  virtual SQLLogicValueSet ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) = 0;
  // Optimizes the subqueries of the operands; `self` owns this condition; what takes its place.
  virtual SQLRSSCSearchCondPtr Optimize(SQLRSSCSearchCondPtr self) = 0;
  // `self` owns this condition: appends it to `list` (an And appends its operands and is gone).
  virtual void AddToConjunction(SQLRSSCSearchCondPtr self, SQLRSSCSearchCondList &list);
  // The tokens of the condition; the base stops until a class writes its own.
  virtual void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs);
  // Driver-only: a node list of the driver's query processor, or null when the DBMS cannot take it.
  virtual QpNode *createQPexprnode(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                   AlMemGroup *group) = 0;
  // Driver-only: the native form. The base's stop names SQLRSSCSearchCond, each condition's itself.
  virtual std::shared_ptr<SQLRSNatSearchCond> createNatSearchCond(SQLRSNatExprStack *stack, int32_t word);
  // Outer references of level + depth 0 to the listed columns become references to the parameters.
  virtual void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) = 0;
  // The condition to the SQL trace (nothing while its flags are 0).
  virtual void Dump() const = 0;
  // True for an equi-join of columns below `right_first` with columns from it on.
  virtual bool IsColumnEquality(int32_t right_first) const;

  // True when the condition depends on a row outside itself.
  bool IsVariable();

 protected:
  QpNode *QPExprNodeStub(const char *cls, SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                         AlMemGroup *group);
  std::shared_ptr<SQLRSNatSearchCond> NatSearchCondStub(const char *cls, SQLRSNatExprStack *stack, int32_t word);
};

// Sends AddToConjunction and Optimize to the condition `cond` owns.
inline void SQLRSSCAddToConjunction(SQLRSSCSearchCondPtr cond, SQLRSSCSearchCondList &list) {
  SQLRSSCSearchCond *receiver = cond.get();
  receiver->AddToConjunction(std::move(cond), list);
}
inline SQLRSSCSearchCondPtr SQLRSSCOptimize(SQLRSSCSearchCondPtr cond) {
  SQLRSSCSearchCond *receiver = cond.get();
  return receiver->Optimize(std::move(cond));
}

// SQLRSSCValueExpr: the base of every scalar value a row source computes at run time. Prepare binds
// an expression to the value stores it reads (through the prepare context) and returns the store
// of its result; Evaluate computes one value per row into it; Reset forgets cached results. The
// analysis for the optimizer (equality, kind tests, cost, outer references, null analysis under
// nullified columns, outer references turned into parameters), the visits, the deep copy and the
// token string follow, in slot order. Equality is double dispatch: a.IsEqual(b) asks
// b.IsEqualTo(a) with a's own class, which the base answers false. A walk's depth grows by one
// inside each subquery; level + depth below 0 marks an outer reference.
#pragma once
#include <cstdint>
#include <memory>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_value_store.h"
#include "sql/rsexpr/sql_rs_types.h"

class SQLVisitor;

// The classes of the dispatch of IsEqual, in slot order.
class SQLRSSCAdd;
class SQLRSSCSubtract;
class SQLRSSCMultiply;
class SQLRSSCDivide;
class SQLRSSCModulo;
class SQLRSSCConcatenate;
class SQLRSSCIndexing;
class SQLRSSCSubstr;
class SQLRSSCReinterpretCast;
class SQLRSSCStringConst;
class SQLRSSCRawConst;
class SQLRSSCIntegerConst;
class SQLRSSCRealConst;
class SQLRSSCDateConst;
class SQLRSSCTimestampConst;
class SQLRSSCColumnRef;
class SQLRSSCParameterRef;
class SQLRSSCScalarSubquery;
class SQLRSSCFunction;
class SQLRSSCCast;
class SQLRSSCExtract;
class SQLRSSCFold;
class SQLRSSCMLOneLang;
class SQLRSSCMLLangOf;
class SQLRSSCMLCheckInLang;

class SQLRSSCValueExpr {
 public:
  SQLRSSCValueExpr() = default;
  SQLRSSCValueExpr(const SQLRSSCValueExpr &) = delete;
  SQLRSSCValueExpr &operator=(const SQLRSSCValueExpr &) = delete;

  // Out: the cost of the subqueries evaluated, and the weighted count of computing nodes.
  virtual void Estimate(double &subquery_cost, double &nodes) = 0;
  // The operands first, in their order, then the visitor's slot of the class.
  virtual void Accept(SQLVisitor &visitor) = 0;
  // Mode 0: the references with level + depth below 0; mode 1: those with level + depth 0.
  virtual void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) = 0;
  virtual ColumnDescriptor GetColumnDescriptor() = 0;
  // Whether the value is NULL when the columns in `intervals` are: TRUE certainly, FALSE never.
  virtual SQLLogicValue ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) = 0;
  // Optimizes the row-source trees of subqueries.
  virtual void Optimize() = 0;
  // The store that holds the value after each Evaluate.
  virtual SQLValueStore *Prepare(SQLPrepareContext &ctx) = 0;
  virtual void Evaluate() = 0;
  virtual void Reset() = 0;
  virtual bool IsEqual(const SQLRSSCValueExpr &other) const = 0;
  virtual bool IsEqualTo(const SQLRSSCAdd &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCSubtract &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCMultiply &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCDivide &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCModulo &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCConcatenate &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCIndexing &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCSubstr &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCReinterpretCast &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCStringConst &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCRawConst &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCIntegerConst &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCRealConst &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCDateConst &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCTimestampConst &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCColumnRef &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCParameterRef &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCScalarSubquery &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCFunction &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCCast &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCExtract &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCFold &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCMLOneLang &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCMLLangOf &) const { return false; }
  virtual bool IsEqualTo(const SQLRSSCMLCheckInLang &) const { return false; }
  virtual bool IsColumnRef() const { return false; }
  virtual bool IsIntegerConst() const { return false; }
  virtual bool IsStringConst() const { return false; }
  virtual bool IsRawConst() const { return false; }
  virtual bool IsParameterRef() const { return false; }
  virtual bool IsCompnrParameterRef() const { return false; }
  virtual bool IsIndexing() const { return false; }
  virtual bool IsMLOneLang() const { return false; }
  // Driver-only: an operand of the driver's query processor, or null.
  virtual QpOperand *createQPoperand(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                     AlMemGroup *group) = 0;
  // Driver-only: the native form. The base's stop names SQLRSSCValueExpr.
  virtual std::shared_ptr<SQLRSNatValueExpr> createNatValueExpr(SQLRSNatExprStack *stack, int32_t word);
  // The tokens of the expression; the base stops until a class writes its own.
  virtual void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs);
  // `self` owns this expression: a column reference of level + depth 0 whose column is the k-th of
  // `columns` gives way to a reference to the k-th parameter; an operator replaces its operands
  // and returns itself; every other leaf returns itself.
  virtual SQLRSSCValueExprPtr CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                                  const pSQLParameterList &parameters) = 0;
  // The expression to the SQL trace (nothing while its flags are 0); the caller ends the last line.
  virtual void Dump() const = 0;
  // A deep copy, unprepared; the context passes unchanged to operands and subquery trees.
  virtual SQLRSSCValueExprPtr Clone(SQLCloneContext *ctx) const = 0;
  virtual ~SQLRSSCValueExpr() = default;

  // True when the expression depends on a row outside itself.
  bool IsVariable();
  // True when it yields one value for every row of an execution (SQLIsConstantVisitor).
  bool IsConstant();

 protected:
  // The driver-only slots of a class named `cls`, answered by the build's table.
  QpOperand *QPOperandStub(const char *cls, SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                           AlMemGroup *group);
  std::shared_ptr<SQLRSNatValueExpr> NatValueExprStub(const char *cls, SQLRSNatExprStack *stack, int32_t word);
};

// The nullability of a result of two operands: 2 when either is nullable, else 4 when either is
// unknown, else 1.
inline int32_t SQLNullabilityOr(int32_t a, int32_t b) {
  if (a == 2 || b == 2) return 2;
  if (a == 4 || b == 4) return 4;
  return 1;
}
// The three-valued OR of two null states: FALSE OR x = x; TRUE OR x = TRUE; UNKNOWN OR else UNKNOWN.
inline SQLLogicValue SQLNullStateOr(SQLLogicValue a, SQLLogicValue b) {
  if (a == SQL_FALSE) return b;
  if (a == SQL_TRUE || b == SQL_TRUE) return SQL_TRUE;
  return SQL_UNKNOWN;
}

// Sends CRefs2ParameterRefs to the expression `expr` owns; what takes its place comes back.
inline SQLRSSCValueExprPtr SQLRSSCCRefs2ParameterRefs(SQLRSSCValueExprPtr expr, int32_t depth, const intList &columns,
                                                      const pSQLParameterList &parameters) {
  SQLRSSCValueExpr *receiver = expr.get();
  return receiver->CRefs2ParameterRefs(std::move(expr), depth, columns, parameters);
}

// The value-expression base: its stops, the driver-only stubs, IsVariable and IsConstant.
#include "sql/rsexpr/sql_rssc_value_expr.h"

#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_driver_slots.h"
#include "sql/rsexpr/sql_rs_visitors.h"

// Answers whether a value expression is variable or constant by sending a visitor through it and
// reading its flag, and hands the driver-only slots, with the node and a class name, to the table
// that sql_driver_slots() returns.
std::shared_ptr<SQLRSNatValueExpr> SQLRSSCValueExpr::createNatValueExpr(SQLRSNatExprStack *stack, int32_t word) {
  return NatValueExprStub("SQLRSSCValueExpr", stack, word);
}

void SQLRSSCValueExpr::createTokenString(SQLTokenString &, int32_t, pSQLOuterCRef2ParamList &) {
  SQLInternalError("RowSource\\SC\\SQLRSSCValueExpr", __LINE__, "Unexpected message SQLRSSCValueExpr::createTokenString");
}

// Every call walks the expression anew with a fresh visitor; no answer is cached, so it follows
// later changes to the operands.
bool SQLRSSCValueExpr::IsVariable() {
  SQLIsVariableVisitor visitor;
  Accept(visitor);
  return visitor.Flag();
}

bool SQLRSSCValueExpr::IsConstant() {
  SQLIsConstantVisitor visitor;
  Accept(visitor);
  return visitor.Flag();
}

QpOperand *SQLRSSCValueExpr::QPOperandStub(const char *cls, SQLQDBColumnIdStack *columns,
                                           SQLRSFetchParameters *bindings, AlMemGroup *group) {
  // The table is looked up at each call, so expressions built before a driver installs its table
  // use it too.
  return sql_driver_slots().createQPoperand(*this, cls, columns, bindings, group);
}

std::shared_ptr<SQLRSNatValueExpr> SQLRSSCValueExpr::NatValueExprStub(const char *cls, SQLRSNatExprStack *stack,
                                                                      int32_t word) {
  return sql_driver_slots().createNatValueExpr(*this, cls, stack, word);
}

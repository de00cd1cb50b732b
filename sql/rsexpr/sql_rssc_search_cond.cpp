// The search-condition base: the conjunction, the equi-join answer, the token stop, the
// driver-only slots and IsVariable.
#include "sql/rsexpr/sql_rssc_search_cond.h"

#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_driver_slots.h"
#include "sql/rsexpr/sql_rs_visitors.h"

// Supplies the defaults for conditions that do not override them: such a condition goes whole into
// a conjunction list and is no equi-join. Whether a condition varies with an outside row is found
// by sending a visitor through it, and the driver forms are delegated to the driver slots together
// with the name of the calling class.
void SQLRSSCSearchCond::AddToConjunction(SQLRSSCSearchCondPtr self, SQLRSSCSearchCondList &list) {
  list.push_back(std::move(self));
}

void SQLRSSCSearchCond::createTokenString(SQLTokenString &, int32_t, pSQLOuterCRef2ParamList &) {
  SQLInternalError("RowSource\\SC\\SQLRSSCSearchCond", __LINE__,
                   "Unexpected message SQLRSSCSearchCond::createTokenString");
}

bool SQLRSSCSearchCond::IsColumnEquality(int32_t) const { return false; }

bool SQLRSSCSearchCond::IsVariable() {
  // Each call walks the whole condition again and nothing is kept here; SQLRSSCExists::Prepare
  // stores the answer so that its evaluations need no walk.
  SQLIsVariableVisitor visitor;
  Accept(visitor);
  return visitor.Flag();
}

std::shared_ptr<SQLRSNatSearchCond> SQLRSSCSearchCond::createNatSearchCond(SQLRSNatExprStack *stack, int32_t word) {
  return NatSearchCondStub("SQLRSSCSearchCond", stack, word);
}

QpNode *SQLRSSCSearchCond::QPExprNodeStub(const char *cls, SQLQDBColumnIdStack *columns,
                                          SQLRSFetchParameters *bindings, AlMemGroup *group) {
  return sql_driver_slots().createQPexprnode(*this, cls, columns, bindings, group);
}

std::shared_ptr<SQLRSNatSearchCond> SQLRSSCSearchCond::NatSearchCondStub(const char *cls, SQLRSNatExprStack *stack,
                                                                         int32_t word) {
  return sql_driver_slots().createNatSearchCond(*this, cls, stack, word);
}

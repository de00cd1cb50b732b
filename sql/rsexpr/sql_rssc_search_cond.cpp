// The search-condition base's driver-only slots.
#include "sql/rsexpr/sql_rssc_search_cond.h"

#include "sql/rsexpr/sql_driver_slots.h"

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

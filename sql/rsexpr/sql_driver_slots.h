// The six driver-only slots of the row sources, search conditions and value expressions: three
// build the structures of the driver's query processor (createQPsubquery, createQPexprnode,
// createQPoperand), three a native statement of the database (createNatSubquery,
// createNatSearchCond, createNatValueExpr). Every class answers them through this one table of
// the build, naming itself (a subclass that inherits a slot names its base). The table starts
// with the shell's stops, which end the process with "Method <class>::<slot> not implemented" or
// "Unexpected message <class>::<slot>" (createQPoperand of the CASE forms names SQLRSSCCase, of
// the functions SQLRSSCFunction); a driver installs its bodies at start-up.
#pragma once
#include <cstdint>
#include <memory>

#include "sql/rsexpr/sql_rs_types.h"

struct SQLDriverSlots {
  SQLRSNatSubquery *(*createNatSubquery)(SQLRowSource &node, const char *cls, SQLRSNatExprStack *stack);
  QPSSubquery *(*createQPsubquery)(SQLRowSource &node, const char *cls, SQLQDBColumnIdStack *columns,
                                   SQLRSFetchParameters *bindings, AlMemGroup *group);
  QpNode *(*createQPexprnode)(SQLRSSCSearchCond &cond, const char *cls, SQLQDBColumnIdStack *columns,
                              SQLRSFetchParameters *bindings, AlMemGroup *group);
  std::shared_ptr<SQLRSNatSearchCond> (*createNatSearchCond)(SQLRSSCSearchCond &cond, const char *cls,
                                                             SQLRSNatExprStack *stack, int32_t word);
  QpOperand *(*createQPoperand)(SQLRSSCValueExpr &expr, const char *cls, SQLQDBColumnIdStack *columns,
                                SQLRSFetchParameters *bindings, AlMemGroup *group);
  std::shared_ptr<SQLRSNatValueExpr> (*createNatValueExpr)(SQLRSSCValueExpr &expr, const char *cls,
                                                           SQLRSNatExprStack *stack, int32_t word);
};

// The build's table.
const SQLDriverSlots &sql_driver_slots();
// The shell's stops.
const SQLDriverSlots &sql_driver_slots_shell();
// Makes `slots` the build's table; a member left null keeps the shell's stop.
void sql_driver_slots_install(const SQLDriverSlots &slots);

// What every layer's factory shares: the derived table, the set functions, the factory lookup.
#include "driver/native/sql_rs_nat_factory.h"

#include "driver/dbs_server.h"
#include "driver/native/sql_rs_nat_subquery.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

std::shared_ptr<SQLRSNatDerivedTable> SQLRSNatFactory::CreateDerivedTable() const {
  return std::make_shared<SQLRSNatDerivedTable>();
}

SQLRSNatValueExprPtr SQLRSNatFactory::CreateAggregate(SQLRSNatExprStack *stack, int32_t code,
                                                      SQLRSSCValueExpr &argument) const {
  static const char *const kName[] = {"MIN", "MAX", "SUM", "AVG", "COUNT"};
  if (code < 0 || code > 4) throw SQLExUnsupported("Set function " + std::to_string(code) + " has no native form");
  SQLRSNatValueExprPtr e = argument.createNatValueExpr(stack, 0);
  if (e->GetNumColumns() != 1) throw SQLExUnsupported("A set function over several columns");
  return std::make_shared<SQLRSNatPTFunc>(kName[code], SQLRSNatValueExprList{std::move(e)});
}

const SQLRSNatFactory &sql_nat_factory() {
  if (!dbs_server || !dbs_server->native_factory)
    SQLInternalError("RowSource\\SQLRSNatStatement", __LINE__, "The database layer has no native factory");
  return *dbs_server->native_factory;
}

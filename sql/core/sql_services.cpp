// The build's answers about roles, closed while unset.
#include "sql/core/sql_services.h"

#include "sql/core/sql_exception.h"

SQLServices sql_services = {nullptr, nullptr};

SQLRSSCSearchCond *sql_role_restriction(SQLParameter *language, const SQLString &table, int32_t compnr) {
  if (!sql_services.role_restriction)
    throw SQLException("QP060", 0, "Insufficient privileges or data permissions defined on table '" + table + "'");
  return sql_services.role_restriction(language, table, compnr);
}

int32_t sql_role_level(int32_t kind, const SQLString &table, int32_t compnr, int32_t physical_compnr) {
  if (!sql_services.role_level) return 0;
  return sql_services.role_level(kind, table, compnr, physical_compnr);
}

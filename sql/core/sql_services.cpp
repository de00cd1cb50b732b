// The build's answers about roles, closed while unset.
#include "sql/core/sql_services.h"

#include "sql/core/sql_exception.h"

SQLServices sql_services = {nullptr, nullptr, nullptr, nullptr};

namespace {
[[noreturn]] void Refuse(const SQLString &table) {
  throw SQLException("QP060", 0, "Insufficient privileges or data permissions defined on table '" + table + "'");
}
}  // namespace

SQLRSSCSearchCond *sql_role_restriction(SQLParameter *language, const SQLString &table, int32_t compnr,
                                        int32_t &language_used) {
  if (!sql_services.role_restriction) Refuse(table);
  return sql_services.role_restriction(language, table, compnr, language_used);
}

int32_t sql_role_level(int32_t kind, const SQLString &table, int32_t compnr, int32_t physical_compnr) {
  if (!sql_services.role_level) return 0;
  return sql_services.role_level(kind, table, compnr, physical_compnr);
}

void sql_text_read(int32_t compnr, int32_t text, char language, int32_t attach, SQLValueStore &result) {
  if (!sql_services.text_read) Refuse(kSQLTextTable);
  sql_services.text_read(compnr, text, language, attach, result);
}

int32_t sql_physical_compnr(const SQLString &table, int32_t compnr) {
  if (!sql_services.physical_compnr) return compnr;
  return sql_services.physical_compnr(table, compnr);
}

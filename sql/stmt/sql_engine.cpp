// The engine's start-up and shutdown.
#include "sql/stmt/sql_engine.h"

#include "sql/core/sql_memory.h"
#include "sql/core/sql_services.h"
#include "sql/net/sql_net_client.h"
#include "sql/net/sql_schema.h"
#include "sql/stmt/sql_roles_cache.h"
#include "sql/stmt/sql_statement.h"
#include "sql/stmt/sql_text_table.h"

// Brings up the engine's out-of-memory handling, takes the process-wide objects down again and
// routes the role and text callbacks of sql_services to this process's caches. Shutdown mirrors
// start-up: the out-of-memory text and the handler go last, so they still serve while the caches
// are being emptied.
void SQLEngineStartup() {
  SQLNewHandlerInstall();
  SQLNoMoreMemoryTextCreate();
}

void SQLEngineShutdown() {
  SQLTextTable::Instance().Clear();
  SQLSchema::DestroyCache();
  SQLStatement::LogCacheEfficiency();
  SQLNetAgentClient::DestroyInstance();
  SQLRolesCacheInstance().Clear();
  SQLNoMoreMemoryTextDestroy();
  SQLNewHandlerRestore();
}

void SQLEngineInstallServices() {
  sql_services.role_restriction = [](SQLParameter *language, const SQLString &table, int32_t compnr,
                                     int32_t &language_used) -> SQLRSSCSearchCond * {
    // The run-time condition is handed over as a bare pointer, so the caller owns it; null means
    // the table has no restriction.
    return SQLRolesCacheInstance().Lookup(language, table, compnr, language_used).release();
  };
  sql_services.role_level = [](int32_t kind, const SQLString &table, int32_t compnr, int32_t physical) {
    return sql_get_role(kind, table.c_str(), compnr, physical);
  };
  sql_services.physical_compnr = SQLRolesPhysicalCompany;
  sql_services.text_read = [](int32_t compnr, int32_t text, char language, int32_t attach, SQLValueStore &result) {
    SQLTextTable::Instance().Lookup(compnr, text, language, attach, result);
  };
}

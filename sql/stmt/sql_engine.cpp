// The engine's start-up and shutdown.
#include "sql/stmt/sql_engine.h"

#include "sql/core/sql_memory.h"
#include "sql/net/sql_net_client.h"
#include "sql/net/sql_schema.h"
#include "sql/stmt/sql_roles_cache.h"
#include "sql/stmt/sql_statement.h"
#include "sql/stmt/sql_text_table.h"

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

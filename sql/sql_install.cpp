// The SQL statement interface's members of vm_sql, and the classic interface as the database
// layer's single-table statements reach it.
#include "sql/sql_install.h"

#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_ssts.h"
#include "sql/core/sql_vlat.h"
#include "sql/net/sql_net_client.h"
#include "sql/sql_classic.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_vs_buffer.h"
#include "sql/stmt/sql_engine.h"
#include "sql/stmt/sql_statement.h"
#include "sql/stmt/sql_text_table.h"
#include "vm/vm_seams.h"
#include "vm/vm.h"

void sql_install_services() {
  // The engine's handler of failed allocations from here on; its objects end with the shell.
  static const bool started = [] {
    SQLEngineStartup();
    return vsh_add_exit_hook(SQLEngineShutdown) == 0;
  }();
  (void)started;
  vm_sql.query_text = sql_current_query_text;
  // The 4GL retry points go to the performance trace's category "retry".
  vm_sql.perf_retry_point = vlat_retry_set;
  vm_sql.perf_retry_jump = vlat_retry_jump;
  vdb_classic_sql.parse = sql_parse;
  vdb_classic_sql.bind_input = sql_bind_input;
  vdb_classic_sql.exec = sql_exec;
  vdb_classic_sql.fetch = sql_fetch;
  vdb_classic_sql.close = sql_close;
  vdb_classic_sql.init_func = sql_init_func;
  // The network client hears of the driver sessions and servers that end.
  // The text lookup's tree lets go of the session before the client forgets it.
  vdb_sql_services.client_end_session = [](vdb_session *s) {
    SQLTextTable::Instance().Detach();
    SQLNetAgentClientEndSession(s);
  };
  vdb_sql_services.forget_server = [](vdb_server *s) { SQLNetAgentClientEndServer(s); };
  // The engine's statements of a transaction; its trace and its row buffers' cache from the
  // database resources at logon (and the trace again when vesk_sql_trace changes).
  vdb_sql_services.close_session_statements = SQLStatement::CloseSessionStatements;
  vdb_sql_services.statements_open = SQLStatement::SessionHasStatements;
  vdb_sql_services.engine_trace_init = [] {
    sql_trace_set_resources(vesk_sql_trace, tt_sql_trace);
    SQLTrace::Refresh();
    sql_vs_buffer_set_cache_rows(vesk_sql_cacherows);
  };
  // The roles' restrictions and answers of the engine from the process's role cache, the texts
  // of the text table through the process's lookup tree.
  SQLEngineInstallServices();
}

// The least bodies of the database layer's seams (dbc/dbc_seams.h).
#include "dbc/dbc_seams.h"

// Builds structures of do-nothing callbacks and starts the three globals from them, so members can
// be called without a null test before a module installs its own. Initialisers are positional and
// must follow the member order in dbc/dbc_seams.h.
VdbSqlServices vdb_sql_services_defaults() {
  return {
      [] {},
      [] {},
      [](int32_t) {},
      [](int32_t) { return false; },
      [](const vdb_session *) { return false; },
      [](vdb_session *) {},
      [](vdb_server *) {},
      [](vdb_session *) {},
      [](STRM *, void *, QpDbView *) { return -1; },
      [](STRM *, QpDbView *, std::vector<DbpMissingTable> *) { return -1; },
  };
}

DbcShell dbc_shell_defaults() {
  return {[] { return false; }};
}

DbcDebugger dbc_debugger_defaults() {
  return {[](int) {}};
}

VdbSqlServices vdb_sql_services = vdb_sql_services_defaults();
DbcShell dbc_shell = dbc_shell_defaults();
DbcDebugger dbc_debugger = dbc_debugger_defaults();

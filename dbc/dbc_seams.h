// What the database layer asks of the modules above it, one structure per module: the SQL
// statement interface, its network client and the older query processor (`vdb_sql_services`,
// one member per owner), the shell (`dbc_shell`) and the profiler (`dbc_debugger`). Every member
// starts as its least body (dbc/dbc_seams.cpp): what a shell without that module does. Each module
// fills its own structure in its install function, which the shell's wiring (shell/vsh_wiring.cpp)
// calls once; the shell's own members are filled by the wiring itself. A module adds its members
// here, with their default in dbc/dbc_seams.cpp and their row in the structure's table in
// docs/ARCHITECTURE.md.
#pragma once
#include <cstdint>
#include <vector>

struct STRM;
struct QpDbView;
struct DbpMissingTable;
struct vdb_session;
struct vdb_server;

// The SQL statement interface, its network client and the older query processor.
struct VdbSqlServices {
  void (*trace_init)();                                // logon: the older processor's trace
  // logon, and a change of vesk_sql_trace: the SQL engine's trace and its row buffers' cache
  void (*engine_trace_init)();
  void (*close_session_statements)(int32_t trans_id);  // a transaction ends
  bool (*statements_open)(int32_t trans_id);           // the schedule point: a session in use
  bool (*view_uses)(const vdb_session *s);             // the schedule point: an older-processor view
  void (*end_session)(vdb_session *s);                 // a driver session is detached (older processor)
  void (*forget_server)(vdb_server *s);                // a server is removed (network client)
  // A driver session is detached, or its table command is about to go out: the network client
  // sends what it has queued for the session's server.
  void (*client_end_session)(vdb_session *s);
  // The view form of SQL_MESSAGE: the processor's requests after the header, and its reply after
  // the reply's header (a 220 answer into *missing); 0, or non-zero when the stream cannot be
  // written or the reply not read.
  int (*write_dbv_requests)(STRM *stream, void *requests, QpDbView *view);
  int (*read_dbv_reply)(STRM *stream, QpDbView *view, std::vector<DbpMissingTable> *missing);
};

// The shell.
struct DbcShell {
  // A database server's channel was lost: the shell's handler (it ends the shell) gives true;
  // false leaves it to the layer's own handling (server_death), as without a shell.
  bool (*server_death)();
};

// The profiler.
struct DbcDebugger {
  // The flush section: 1 before the first EXE_UPDATE of a flush goes to a server that is no audit
  // server, 0 when that flush ends.
  void (*flush_section)(int starting);
};

extern VdbSqlServices vdb_sql_services;
extern DbcShell dbc_shell;
extern DbcDebugger dbc_debugger;

// The least bodies, as each structure starts (tests put them back with these).
VdbSqlServices vdb_sql_services_defaults();
DbcShell dbc_shell_defaults();
DbcDebugger dbc_debugger_defaults();

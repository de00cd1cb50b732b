// The DBMS-call trace: while the performance trace's category sql asks for it, the framework's
// wrappers of six slots of the database layer (row action and the open, execute, fetch, break
// and close of SQL cursors) time their calls through the functions below, and each statement
// leaves, at its close, one summary record (and its text record) in the trace file
// (base/al_trace.h). The layer's slots themselves are never replaced.
//
// While the SQL road handles a packet of a shell's statement it publishes the statement's id as the
// current SQL statement id: a statement first traced meanwhile is booked under that id (its
// records carry it as their statement number), so that the shell's trace links its statement to
// the driver's calls; other statements take the next number of the process's own count.
//
// Records of category sql, fields in host order as the trace layer takes them (it writes them
// big-endian):
//   100 text:    u16 100, u16 0, i32 statement number, i32 session id, i32 statement kind,
//                u16 length of the text with its zero, the text with its zero
//   108 summary: u16 108, u16 0, i32 statement number, i32 open, i32 execute count, total, first,
//                maximum, the same four of fetch and of break, i32 close (times in microseconds):
//                64 bytes
//   0x7FFF:      with a threshold above 0 the summary follows u16 0x7FFF, u16 0, i32 threshold
//                (microseconds): 72 bytes
#pragma once
#include <cstdint>
#include <functional>

#include "driver/dbs_server.h"

struct dbs_cursor;
struct dbs_statement;
struct TraceTime;

// Switches of category sql read here.
inline constexpr uint32_t DBS_TRACE_DB_CALLS = 0x40;   // times are taken, summaries written
inline constexpr uint32_t DBS_TRACE_SQL_TEXT = 0x80;   // the text record is written at the open
inline constexpr uint32_t DBS_TRACE_TEXTS = 0x200;     // a text record written at the close holds the text

// Looks at the switches: the wrappers trace the calls of the server record while they ask for
// it. Also the hook the trace calls when its switches change (installed by the first call).
void dbs_dbcall_trace_hooks();
// Puts the process's configuration hook back as it was before dbs_dbcall_trace_hooks.
void dbs_dbcall_trace_release_hooks();
// The server record whose calls are traced (null: none).
extern dbms_operations *dbs_dbcall_traced;
// Whether the wrappers trace the calls of the server record.
inline bool dbs_dbcall_tracing() { return dbs_dbcall_traced && dbs_dbcall_traced == dbs_server; }
inline bool dbs_dbcall_trace_installed() { return dbs_dbcall_tracing(); }

// The traced calls: each runs `call` (the layer's slot) and returns its result.
using dbs_slot_call = std::function<int()>;
int dbs_trace_open(int kind, dbs_statement *statement, const dbs_slot_call &call);
int dbs_trace_exec(dbs_statement *statement, const dbs_slot_call &call);
int dbs_trace_fetch(dbs_statement *statement, const dbs_slot_call &call);
int dbs_trace_break(dbs_statement *statement, const dbs_slot_call &call);
int dbs_trace_close(dbs_statement *statement, const dbs_slot_call &call);
int dbs_trace_row_action(const dbs_slot_call &call);

// The current SQL statement id (0: none) and its publication for the span of one packet.
extern int32_t dbs_sql_statement_id;
class DbsSqlStatementScope {
 public:
  // Publishes the id while the trace runs (else nothing); the end of the scope resets it to 0.
  explicit DbsSqlStatementScope(int32_t id) {
    if (dbs_dbcall_tracing()) dbs_sql_statement_id = id;
  }
  ~DbsSqlStatementScope() { dbs_sql_statement_id = 0; }
  DbsSqlStatementScope(const DbsSqlStatementScope &) = delete;
  DbsSqlStatementScope &operator=(const DbsSqlStatementScope &) = delete;
};

// The statement text that the next open takes (else the statement's own text), and its end.
void dbs_trace_set_current(const char *text);
void dbs_trace_clear_current();

#ifdef NTV_TEST_SEAMS
// A clock of the test's own for the trace's times; null: the trace layer's clock.
void dbs_dbcall_trace_set_clock_for_test(TraceTime (*now)());
#endif

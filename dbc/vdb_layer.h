// The database layer's records and its exchange with the driver servers: the request block
// (`dbc_message`, each sender's own) and `dbc_request`, the missing-definition loop
// (`dbc_send_dd`), the driver servers and their driver sessions, the 4GL database sessions
// (transactions), the table handles with their per-company cursors, and the dumps. The shell's
// own entry points are in dbc/vdb.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "dbc/dbc_seams.h"
#include "proto/dbp_wire.h"

struct STRM;
struct RDS;
struct QpDbView;  // a db_view of the older query processor (opaque to the layer)
struct TdNode;
struct TdServer;
struct dd_table;
struct vdb_session;
struct vdb_cursor;
struct vdb_table;
struct vdb_table_entry;

// ---- The exchange -------------------------------------------------------------------------

// A request block: the request of the exchange and, after it, the reply and its code. Each
// sender owns the block of its exchange, so that an exchange started inside another (the
// definitions a 513 answer asks for, a trace hook's system message) leaves the outer one alone.
struct dbc_message {
  DbpRequest request;  // request.type selects the member that counts
  DbpReply reply;
  int32_t code = 0;  // the reply code (copied to vdb_errno)
};

struct vdb_server;
// One exchange of the caller's block with the server's driver: 0 when the reply code is 0, else
// -1; vdb_errno holds the reply code (or the reason of a failed encoder or decoder). The request
// stays as it was.
int dbc_request(vdb_server *server, dbc_message *m);
// Exchanges in progress (dbc_request nested in the trace hooks' sends is refused by them).
extern int dbc_exchanges;
// The same for requests that a 513 answer can meet (RESEND in proto/dbp_messages.inc):
// while the driver answers 513, its missing definitions are sent on the session and the request
// is sent again.
int dbc_request_dd(vdb_server *server, vdb_session *session, dbc_message *m);
// Sends the definitions of a missing-table list to the session's driver, each in its own company
// (or in `company` when that is 0 or more): 0, or -1 with vdb_errno.
int dbc_send_dd(const DbpMissingTable *list, vdb_session *session, int count, int company);

// The view form of SQL_MESSAGE (type 17) for the older query processor, on a driver session: the
// header (view id, driver session id), the processor's requests (`requests`, its pending-request
// record; a null view sends only the queued breaks and closes), then the reply's header (the
// driver's view id, stored in *view_id when that was 0) and the processor's reply, whose 220
// answer leaves the driver's missing tables in *missing. 0, or -1 with vdb_errno (215 when the
// processor's writer or reader fails).
int dbc_view_message(QpDbView *view, int32_t *view_id, vdb_session *session, void *requests,
                     std::vector<DbpMissingTable> *missing);
// The reader of an SQL_MESSAGE reply (the SQL network client's): the reply's packet buffer; 0, or
// -1 with vdb_errno to fail the exchange.
using DbcSqlReply = int (*)(const uint8_t *reply, size_t length, void *context);
// One SQL_MESSAGE exchange (type 10) with a server: the packet buffer of `length` bytes goes out,
// and the reply's buffer (empty for a reply of length 0) is handed to `receive` once the exchange
// is complete, so that the reader may exchange again. 0, or -1 with vdb_errno (the reader's when
// it fails; DBP_E_TOO_LONG for a buffer above DBP_SQL_MESSAGE_MAX, nothing sent).
int dbc_sql_message(vdb_server *server, const uint8_t *bytes, size_t length, DbcSqlReply receive, void *context);
// Sends the buffered row actions of the session's transaction (EXE_UPDATE): 0, or -1.
int dbc_flush_updates(vdb_session *session);
#ifdef NTV_TEST_SEAMS
// A test puts its own exchange and flush in place of the view message and the flush above (null:
// the layer's own, which talk to the session's driver).
struct DbcUpdateSeams {
  int (*view_message)(QpDbView *view, int32_t *view_id, vdb_session *session, void *requests,
                      std::vector<DbpMissingTable> *missing);
  int (*flush_updates)(vdb_session *session);
};
extern DbcUpdateSeams dbc_update_seams;
// The same for the SQL_MESSAGE exchange of dbc_sql_message.
struct DbcSqlSeams {
  int (*sql_message)(vdb_server *server, const uint8_t *bytes, size_t length, DbcSqlReply receive, void *context);
};
extern DbcSqlSeams dbc_sql_seams;
#endif

// ---- Driver servers and driver sessions -------------------------------------------------------

struct vdb_server {
  vdb_server *next;
  vdb_session *sessions;
  int32_t max_sessions;
  int32_t nsessions;
  int32_t pid;
  const TdNode *specs;  // the alternatives it was created for
  TdServer *spec;    // the one in use
  STRM *in;          // both null while the driver is not activated
  STRM *out;
  int32_t level;     // 0x200: the server stores text in UTF-T
  uint8_t idle_limit;
  uint8_t idle_count;
  uint32_t host_addr;
  int32_t number;
  int32_t sql_protocol;
  uint32_t ipc_flags;  // 0x1000 (in-process): its sessions are never detached as idle
};

struct vdb_transaction;

struct vdb_session {
  vdb_session *next_in_server;
  vdb_session *next_in_trans;
  vdb_transaction *trans;
  vdb_server *server;
  vdb_table_entry *tables;  // the tables opened on it
  int32_t id;               // the driver's session id
  int32_t number;
  uint8_t idle;
  uint8_t in_trans;  // a driver transaction is open on it (set by the senders that start one)
  uint8_t updated;   // buffered or table actions changed data since the last EXE_UPDATE
  struct vdb_ref_cursor *ref_cursors;  // the reference cursors opened on it (dbc/vdb_refint.h)
  // The block of its key reads, kept from one to the next so that the buffers of the key and the
  // row stay (null until the first; freed with the session).
  dbc_message *key_read;
};

extern vdb_server *vdb_servers;  // newest first

bool vdb_is_audit_server(const vdb_server *s);
// Creates a server record for a group and attaches the first alternative that attaches (an audit
// server is only recorded); on success it heads the server list. Null with vdb_errno.
vdb_server *vdb_create_server(const TdNode *group);
// ATT_SERVER and what follows it, for a record filled from the table definitions: 0 or -1.
int vdb_attach_server(vdb_server *s);
int vdb_detach_server(vdb_server *s);
// Activates a server recorded without attaching it (an audit server, until a request must go to
// it): the attach, then ATT_SESSION for each of its sessions. 0 (also when it has streams), or -1
// with 505.
int vdb_activate_server(vdb_server *s);
// Detaches its sessions, then the server, and frees it (it must be off the server list).
int vdb_remove_server(vdb_server *s);
// A new driver session of a transaction on a server (ATT_SESSION when it has streams), at the
// head of both lists; null with vdb_errno.
vdb_session *vdb_attach_session(vdb_transaction *t, vdb_server *s);
// Closes its cursors and sends DET_SESSION; frees the record (it must be off both lists).
int vdb_detach_session(vdb_session *s);
// The default connection-loss handler: "Detected server disconnection", exit code 1.
void server_death(STRM *input, void *argument);
// A server has ended: no further request is sent to any server.
void vdb_mark_dead();
// The server and session dump.
void vdb_dump(const char *title, int number);
// Sends the company-number map (SEND_COMPNR) to a server: 0 or -1.
int vdb_send_compnr(vdb_server *s);

// ---- System requests (dbc/vdb_system.cpp) ------------------------------------------------------

// EXE_SYSTEM to a server with streams: 0, or -1 with vdb_errno; the driver's answer into *answer.
int vdb_exe_system(vdb_server *s, int32_t code, const std::string &message, std::string *answer);
// The trace settings of the drivers: to a server being attached while the process's trace is on,
// "VLAT='log \"<file>\" <settings>'" as a resource command (system request 1);
// vdb_install_trace_hooks (once, at the logon) makes the trace's changes of its file, its settings
// and its marks go to every attached server the same way, and the base library's role lines go
// to the trace (vlat_trace_print) as the layer's own role lines do.
void vlat_send_settings(vdb_server *s);
void vdb_install_trace_hooks();
// The per-transaction system request: EXE_SYSTEM once to every activated server that has a session
// of the transaction, their answers in session order. 0, or -1 with the first error (518 for an id
// not in use); the others are still asked.
int vdb_trans_system_request(int32_t trans_id, int32_t code, const std::string &message,
                             std::vector<std::string> *answers);
// The servers on the server list, and the details of the one at a position (1: the head of the
// list): code 103 its name, 104 its parameter text (the separators 0x01 shown as ','), any other
// code asked of the driver (EXE_SYSTEM code 9 with the code as 4 bytes big-endian). 0, or -1 with
// vdb_errno (505: no server at that position).
int vdb_server_count();
int vdb_server_detail(int position, int32_t code, std::string *out);

// ---- Transactions -------------------------------------------------------------------------

inline constexpr int VDB_MAX_TRANSACTIONS = 255;

struct vdb_audit_note {
  char table[DBP_AUDIT_NAME_MAX + 1];
  uint16_t company;
  uint16_t second;
  int32_t value;
  vdb_audit_note *next;
};

// The stored buffered-update error of a transaction.
struct vdb_update_error {
  int32_t number;
  int32_t update_id;
  char table[DBP_TABLE_MAX + 1];
  uint16_t company;
  char *extra;
};

struct vdb_transaction {
  vdb_transaction *next;
  vdb_session *sessions;
  int32_t id;
  char name[DBP_TRANSACTION_MAX + 1];
  int32_t sequence;
  int32_t audit[3];
  vdb_audit_note *notes;
  vdb_update_error error;
  vdb_table_entry **touched;  // entries touched by clear_table and lock_table
  int32_t ntouched;
  int32_t user_value;
  time_t stamp;  // 0: not taken
  vdb_table *tables;  // the open handles
  int32_t timeout;    // seconds, 0 none (the query processor's time-out)
};

extern vdb_transaction *vdb_transactions;  // newest first
bool vdb_transaction_in_use(int32_t id);
// Accessors of an id: -1 for an unknown one.
int vdb_set_user_value(int32_t id, int32_t value);
int vdb_get_user_value(int32_t id, int32_t *value);
int vdb_transaction_stamp(int32_t id, time_t *stamp);

// ---- Table handles and cursors -----------------------------------------------------------------

// What the caller asks of one column.
struct vdb_column_request {
  void *buffer;
  uint16_t length;
  uint16_t elements;
  const char *name;  // table.column
  uint16_t type;     // 4GL type code
};

// A requested column as the open found it.
struct vdb_column_slot {
  void *buffer;
  uint16_t length;
  uint16_t offset;
  uint8_t column_class;
  uint8_t request_class;
  uint8_t elements;
  uint8_t diga;
  uint8_t rnd;
};

// Table T of company C, shared by every transaction; lives for the process.
struct vdb_table_instance {
  vdb_table_instance *next;
  dd_table *table;
  uint16_t company;
};

struct vdb_server_cursor;

// A table instance on one driver session.
struct vdb_table_entry {
  vdb_table_entry *next;
  vdb_session *session;
  vdb_table_instance *instance;
  vdb_server_cursor *open;
  vdb_server_cursor *pending;  // closed while buffered updates were outstanding
  uint8_t marks;               // VDB_ENTRY_*
};
enum : uint8_t { VDB_ENTRY_TABLE_LOCKED = 1, VDB_ENTRY_FLUSHING = 4 };

// The buffered-update store of a table instance in a transaction.
struct vdb_dubinfo {
  int32_t refs;
  unsigned char *buffer;
  RDS *stores[2];
};

struct vdb_server_cursor {
  vdb_server_cursor *mirror;       // the next server cursor of the same company (or audit list)
  vdb_server_cursor *next_in_entry;
  vdb_table_entry *entry;
  vdb_cursor *shared;
  uint8_t open_mark;               // 255 open, 0 closed
  uint8_t mirror_flag;             // 0 the primary server, 1 the others
};
inline constexpr uint8_t VDB_CURSOR_OPEN = 255;

struct vdb_cursor {
  vdb_cursor *next_company;        // in the handle's list
  vdb_server_cursor *primary;
  vdb_column_request *requests;
  int32_t nrequests;
  int32_t key;
  int32_t key_duplicates;
  uint32_t options;
  unsigned char *row;              // row length + 2
  vdb_server_cursor *read;
  vdb_server_cursor *audit;
  uint16_t company;                // as requested
  uint16_t mapped;
  uint32_t flags;                  // 1 reference cursors allocated, 2 second buffer allocated
  void **ref_cursors;
  int32_t ref_marker;              // -1: no reference handling (no-references mode)
  vdb_dubinfo *dubinfo;
  unsigned char *work;             // column work area, then two arrays of a u16 per column
  void *dlocks;                    // the delayed-lock store
  vdb_table *handle;
  struct vdb_cursor_extra *actions;  // the row actions' state (dbc/vdb_actions.h), null until used
};

// The table handle.
struct vdb_table {
  vdb_table *next;                 // in the transaction's list
  vdb_cursor *cursors;             // one per company opened so far
  dd_table *table;
  vdb_transaction *trans;
  vdb_column_request *requests;
  vdb_column_slot *slots;
  int32_t nslots;
  int32_t company_slot;            // -1: none
  uint16_t company;                // the default company
};

int vdb_open(vdb_column_request *requests, vdb_table **handle, const char *table, int company, int count,
             int32_t trans_id);
int vdb_close(vdb_table *handle);
// The default company of a handle: 0, or -1 for a null handle or a number above 999.
int vdb_set_default_company(vdb_table *handle, int company);
// The company of a table name (8 characters) after mapping; 65535 with vdb_errno 102 or 519.
int vdb_mapped_company(const char *table, int company);
// The cursor of a handle for a company (65535: the handle's own), opened on first use; null with
// vdb_errno. vdb_handle_cursor_open is the first use's part.
vdb_cursor *vdb_handle_cursor_open(vdb_table *handle, int company);
inline vdb_cursor *vdb_handle_cursor(vdb_table *handle, int company) {
  if (company == 65535) company = handle->company;
  for (vdb_cursor *c = handle->cursors; c; c = c->next_company)
    if (c->company == company) return c;
  return vdb_handle_cursor_open(handle, company);
}
// Opens the cursors of a table and company: 0 with the primary server cursor, or -1.
int vdb_open_internal(vdb_server_cursor **out, dd_table *t, int company, vdb_column_request *requests, int count,
                      vdb_transaction *trans);
int vdb_close_internal(vdb_server_cursor *primary);
// The driver session that serves a server group for a transaction (its session on that group,
// else a new one): 0 with both outs, or -1 with vdb_errno.
int vdb_find_view(int32_t trans_id, vdb_session **session, vdb_server **server, const TdNode *specs);
// The buffered-update store of a table instance in a transaction, or null.
vdb_dubinfo *vdb_find_dubinfo(vdb_transaction *t, vdb_table_instance *instance);
// Checks one column request into its slot: 0, 503 (no buffer) or 504 (undefined column).
int vdb_check_column(const vdb_column_request *request, vdb_column_slot *slot);
// Before an action: every server cursor of the company cursor open (else 509), its mapped company
// valid (else 519): 0 or -1.
int vdb_check_cursor(vdb_cursor *c);
vdb_table_instance *vdb_table_instance_of(dd_table *t, uint16_t company);

// ---- The modules above ---------------------------------------------------------------------

// What the layer asks of the SQL statement interface, its network client and the older query
// processor: `vdb_sql_services` of dbc/dbc_seams.h.

// ---- Traces -------------------------------------------------------------------------------

// The protocol trace word's bits.
enum : uint32_t { VDB_TRACE_DUMP = 1, VDB_TRACE_PROTOCOL = 2, VDB_TRACE_OPEN = 0x80 };
extern uint32_t vdb_debug_word;  // the protocol trace word (VDB_DEBUG, dbc/vdb_config.h)
inline bool vdb_traced(uint32_t bit) { return (vdb_debug_word & bit) != 0; }
void vdb_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Performance-trace records of transactions and driver sessions (kinds 0-4).
void vdb_perf_transaction_start(const vdb_transaction *t, bool named_before);
void vdb_perf_transaction_end(int32_t id);
void vdb_perf_session(int kind, const vdb_session *s);
// Commit (kind 5) and abort (kind 6) of a transaction: the record is kept with its start time
// under the transaction's slot and written, timed, at the end when it took at least the
// threshold of category trans.
enum : int { VDB_PERF_COMMIT = 5, VDB_PERF_ABORT = 6 };
void vdb_perf_commit_start(const vdb_transaction *t, int kind);
void vdb_perf_commit_end(const vdb_transaction *t);

// Test seams: the layer as in a new process (nothing attached, not logged on); a function that
// sees every exchange after its reply was read (or its encoder or decoder failed).
void vdb_reset_for_test();
#ifdef NTV_TEST_SEAMS
extern void (*dbc_exchange_hook)(const dbc_message &m);
#endif

// Sessions, cursors and the id table of the driver framework, and the wrappers through which the
// framework calls the session, transaction and cursor slots of the database layer.
//
// Session ids and cursor ids come from one id table: a list of blocks of 128 slots; id n is slot
// (n-1) mod 128 of block (n-1) div 128, and a freed id is handed out again first.
#pragma once
#include <cstdint>

#include "driver/dbs_server.h"

inline constexpr int DBS_ID_BLOCK = 128;

// ---- The id table -------------------------------------------------------------------------

// Kinds of the records in the table: a lookup by kind never takes a cursor for a session.
enum : int { DBS_ID_ANY = 0, DBS_ID_SESSION = 1, DBS_ID_CURSOR = 2 };

// An id for a record: the first free slot of the first block with room; 0 with dbs_errno 501
// when a new block cannot be had.
int32_t dbs_id_alloc(void *record, int kind = DBS_ID_ANY);
// Clears the id's slot: 0, or 1 when the id is unknown.
int dbs_id_release(int32_t id);
// The record of an id (of that kind unless DBS_ID_ANY), or null.
void *dbs_id_lookup(int32_t id, int kind = DBS_ID_ANY);
// Empties the table (every block freed); for DET_SERVER and tests.
void dbs_id_reset();
// Number of blocks in the table (for tests).
int dbs_id_blocks();

// ---- Sessions -----------------------------------------------------------------------------

dbs_session *dbs_find_session(int32_t id);
dbs_cursor *dbs_find_cursor(int32_t id);

// ATT_SESSION: a session of the server named `name` (at most 15 bytes kept). The session id,
// or -1 with dbs_errno (519 without a company-number mapping: the session is then freed).
int32_t dbs_attach_session(dbms_operations *server, const char *name);
// DET_SESSION: detaches the session; mode 2 closes it as well. 0 or -1 (505 unknown id).
int dbs_det_session(int32_t id, int mode);
// Aborts an open transaction, detaches the DBMS session and moves the record to the free list.
int dbs_detach_session(dbs_session *session);
// Ends the session's statements and cursors, closes the DBMS session and frees the record.
int dbs_close_session(dbs_session *session);
// EXE_SESSION: code 2 renames the session (first 15 bytes of the data) and echoes the name into
// `answer` (16 bytes). The answer's length, or -1 with dbs_errno.
int dbs_exe_session(int32_t id, int32_t code, const char *data, int length, char *answer);

// Session events of the performance trace (records of category sess: the event as the record
// type, the time at offset 4, the session id at offset 12). Whether they are recorded at all is
// decided by the first event of the process, from the category's mask (0x2; 0x8 in shared-DD mode).
enum : int32_t { DBS_EVENT_ATTACH = 5, DBS_EVENT_RENAME = 6, DBS_EVENT_DETACH = 7 };
void dbs_session_event(int32_t event, int32_t session_id);

// ---- Transactions -------------------------------------------------------------------------

// Transaction command bytes of dbs_transaction_event: DBS_TRANS_* of driver/dbs_server.h.

// Runs a transaction command through the layer's transaction-event slot and keeps the session's
// tables in step: commit clears the touched tables, abort all of them.
int dbs_transaction_event(uint32_t command, dbs_session *session);
// Starts the session's transaction when it is not started.
int dbs_ensure_transaction(dbs_session *session);
int dbs_session_ensure_transaction(int32_t id);

// The lock clock: milliseconds now, and the threshold from DBSLOG_LOCK_PROF (read once).
int64_t dbs_lock_clock_ms();
int64_t dbs_lock_threshold_ms();
// Forgets the cached DBSLOG_LOCK_PROF (tests).
void dbs_lock_clock_reset();

// ---- Cursors ------------------------------------------------------------------------------

// Finds or creates the cursor of a table and company for the session (kinds DBS_CURSOR_NORMAL,
// _DUB, _DEDICATED): 0 with the cursor id, or -1 with dbs_errno.
int dbs_attach_cursor(int32_t session_id, int32_t *cursor_id, const char *table, int company, int kind);
// The same for a session-table record (`created`: the record is new, so it has no cursors yet);
// the shadow table's twin is reached this way.
int dbs_attach_table_cursor(dbs_session_table *table, int kind, bool created, dbs_cursor **cursor);
// Detaches a cursor; one used in the running transaction is parked for reuse instead.
int dbs_detach_cursor(int32_t cursor_id);
int dbs_detach_cursor_record(dbs_cursor *cursor);

// ---- Serving the database layer -----------------------------------------------------------

// 1 when the client type of ATT_SERVER is not 2.
int dbs_client_type_differs();
// dbs_server_flags AND 0x2.
uint32_t dbs_shared_dd_mode();

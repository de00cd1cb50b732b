// Table, row and transaction commands: the exec handlers of EXE_TBL_CNTR, EXE_DB_CNTR and
// EXE_ROW_CNTR, and the two wrappers through which every table action and every row command of
// the framework reaches the database layer (dbms_exec_table, dbms_exec_row), with their traces,
// log lines, profiling and statistics.
#pragma once
#include <cstdint>
#include <vector>

#include "driver/dbs_server.h"
#include "proto/dbp_names.h"
#include "proto/dbp_wire.h"

struct dbs_cursor;
struct dbs_statement;
struct dbs_dd;
struct dbs_message;
struct dbs_session;
struct dbs_session_table;

// Table command bytes (the low byte of the command word) and their options.
enum : int {
#define DB_TABLE_COMMAND(code, stem, text, flags) DBS_T_##stem = TBL_##stem,
#include "proto/db_commands.inc"
};
inline constexpr uint32_t DBS_TO_IN_TRANSACTION = 0x2000;   // runs inside a transaction (started if needed)
inline constexpr uint32_t DBS_TO_NOT_READ_ONLY = 0x4000;    // not in a read-only transaction
inline constexpr uint32_t DBS_TO_NO_TRANSACTION = 0x8000;   // not while a transaction runs
inline constexpr int32_t DBS_TA_CHECK_PERMISSION = 0x80000; // argument option: the table permission first
// The index number of create_index and drop_index that stands for every index of the table.
inline constexpr int32_t DBS_ALL_INDEXES = 9999;

// Database command bytes.
enum : int {
#define DB_TRANS_COMMAND(code, stem, text, flags) DBS_D_##stem = TRANS_##stem,
#include "proto/db_commands.inc"
};

// Row command options that the framework reads.
inline constexpr uint32_t DBS_RO_RETURNS_ROW = 0x100;  // "Output row: " traced, table not touched
inline constexpr uint32_t DBS_RO_KEY_TRACE = 0x200;
inline constexpr uint32_t DBS_RO_ROW_TRACE = 0xE0000;

// EXE_ROW_CNTR codes.
enum : int {
  DBS_RC_READ = 0,         // the row by its primary key (statement mode 13)
  DBS_RC_READ_LOCKED = 1,  // mode 14
  DBS_RC_DELETE_RUNTIME = 3,
  DBS_RC_UPDATE_RUNTIME = 4,
  DBS_RC_DELETE_COUNTER = 5,
  DBS_RC_UPDATE_COUNTER = 6,
  DBS_RC_DELETE_CASCADE = 7,
  DBS_RC_UPDATE_CASCADE = 8,
};

// The argument of the row-action slot: dbs_row_argument (driver/dbs_server.h).

// ---- Exec handlers --------------------------------------------------------------------------

// The session a request names: null with 505 ("Illegal session id %d mapped to %p." logged).
dbs_session *dbs_request_session(int32_t id);
// A command's cursor of a table and company (kinds of dbs_attach_cursor): its id, or 0 with
// dbs_errno: 513 with the table in `missing`, 506 as it came, any other code logged, none 509
// (logged under `keyword`).
int32_t dbs_command_cursor(dbs_session *session, const char *table, int company, int kind, const char *keyword,
                           std::vector<DbpMissingTable> *missing);

int dbs_exec_table_command(dbs_message *m);
int dbs_exec_db_command(dbs_message *m);
int dbs_exec_row_command(dbs_message *m);
// For the DBMS layer in shared-DD mode: notes a changed table of the session's transaction (the
// text, two 16-bit values, one 32-bit value), which the reply to its commit carries in noting
// order and its abort drops. Outside shared-DD mode nothing is noted. 0, or -1 with dbs_errno 501.
int dbs_note_commit_entry(dbs_session *session, const char *text, uint16_t a, uint16_t b, int32_t value);

// ---- Table actions --------------------------------------------------------------------------

// A table command on an attached cursor (permission, transaction rules, the open of the table,
// the transaction it may start and abort again). The argument may come back changed.
int dbs_cursor_table_command(dbs_cursor *cursor, uint32_t command, int32_t *argument);
// The same by cursor id (for the query processing).
int dbs_cursor_table_action(int32_t cursor_id, uint32_t command, int32_t *argument);
// The table-action slot (and its repetition on the shadow table of a multi-language table).
int dbms_exec_table(dbs_cursor *cursor, uint32_t command, int32_t *argument);

// ---- Row commands ---------------------------------------------------------------------------

// The row-action slot with its traces, profiling and statistics; a success without option 0x100
// puts the table on the session's touched list.
int dbms_exec_row(dbs_cursor *cursor, uint32_t command, const dbs_row_argument *argument);
// For the query processing: the row action on the cursor of an id, with the row copied in and out.
// A read (1 to 20) of a row the user's roles do not let him read answers 208, unless unchecked
// (the framework's own reads: the internal selects of the reference checks see every row).
int dbs_exec_row(int32_t cursor_id, uint32_t command, uint8_t *row, int length, bool checked = true);
// Opens the cursor's table when it is not open and, with `start`, starts the transaction and marks
// the cursor used. 0, or -1 with dbs_errno.
int dbs_prepare_cursor(dbs_session *session, dbs_cursor *cursor, bool start);
// Reads the row of the key in the cursor's buffer by the primary key into the buffer (mode 13
// plain, 14 locked, 24 the referenced row, shared). 111 when there is none.
int dbs_read_by_primary_key(dbs_cursor *cursor, int mode);
// Runs a single-row select statement of the cursor with the key in its buffer and fetches the row
// into the buffer (the buffer unchanged on failure): 0, or -1 with dbs_errno (110 none, or 111
// with `none_is_no_record`).
int dbs_read_statement_row(dbs_cursor *cursor, dbs_statement *statement, bool none_is_no_record);
// The reference-counter and reference checks of EXE_ROW_CNTR codes 3 to 8 on the key in the
// cursor's buffer: 0, or -1 with 605 (or the checks' code).
int dbs_check_row_removal(dbs_cursor *cursor, int code);

// ---- Cursors of session tables ----------------------------------------------------------------

// The dedicated cursor of a session-table record (made when missing), e.g. of a shadow table.
dbs_cursor *dbs_table_cursor(dbs_session_table *table);
// Puts a session table on the session's touched list (once).
void dbs_touch_table(dbs_session_table *table);

// ---- Real numbers -----------------------------------------------------------------------------

// The real-number columns of a row from one float format to another (the client's, the server's
// 2; the base library's codes 1 to 4), every element of an array: the columns of index 1 always,
// the others only from the server's format to another. Nothing when the formats agree; -1 with
// 215 for a format of no code.
int dbs_convert_float_columns(int from, const dbs_dd *dd, uint8_t *row, int to);
inline constexpr int DBS_FLOAT_FORMAT = 2;  // IEEE, host order: the server's and the shell's

// The actions of the database layer on rows, tables and transactions: the command codes with
// their names and property words, `vdb_row_action`, the table actions, `vdb_transaction_action`,
// the buffered updates of a transaction and their flush, and the delayed locks of table cursors.
#pragma once
#include <cstdint>
#include <string>

#include "dbc/vdb_layer.h"
#include "proto/dbp_names.h"

// ---- Command codes (DB_*, BFRD_*, TBL_*, TRANS_*: proto/db_commands.inc) ---------------------

// Option bits of a row action: tolerated errors, and those that flush at once.
enum : uint32_t {
  ROW_OPT_UNBUFFERED = 0x1, ROW_OPT_NO_RECORD_OK = 0x4, ROW_OPT_DUPLICATE_OK = 0x10, ROW_OPT_CHANGED_OK = 0x40,
  ROW_OPT_DIRECT = 0x40f001, ROW_OPT_NO_STAMP = 0x800000,
};
// The cursor state word.
enum : uint32_t { CUR_RECORD = 1, CUR_LOCKED = 2, CUR_TABLE_LOCKED = 4, CUR_POSITION = 8 };

// The command word of a row command: its property word (proto/dbp_names.h) or-ed with the code;
// 0 for an unknown code.
inline uint32_t vdb_command_word(int code) {
  int32_t flags = command_flags(code);
  return flags ? uint32_t(flags) | uint32_t(code) : 0;
}
// Whether a row command changes rows (the buffered updates take it): only then does the action
// read the option bits beyond those of the tolerated errors. `word` is its command word.
inline bool vdb_command_changes(int code, uint32_t word) {
  return (word & (DB_CMD_UPDATE | DB_CMD_DELETE)) || code == DB_INSERT || code == DB_REPAIR_MLF ||
         (code >= DB_DELETE_51 && code <= DB_REFCNT_51);
}
inline uint32_t vdb_table_word(int code) { return uint32_t(table_command_flags(code)) | uint32_t(code); }
inline uint32_t vdb_db_word(int code) { return uint32_t(db_command_flags(code)) | uint32_t(code); }
// The table name as a driver request carries it (a new-dictionary table with a capital first
// letter), into 9 bytes.
void vdb_wire_table_name(char *out, const dd_table *t);

// ---- Row, table and transaction actions ----------------------------------------------------------

// One row command on a table handle for a company (65535: the handle's default): 0, or -1 with
// vdb_errno. Options: 16, 4 and 64 tolerate 100, 111 and 201; 1 and 0x40f001 reach the buffered
// actions (sent at once).
int vdb_row_action(vdb_table *handle, int options, int company, int command);
// A table command: 0 or -1; *argument carries the operand in and the driver's argument back.
int vdb_table_action(int32_t *argument, int company, vdb_table *handle, int command);
// A database command on a transaction: 0 or -1.
int vdb_transaction_action(int command, int32_t trans_id);
// The error number of the transaction's last failed buffered update (0: none; the outs then
// "", 65535, 0).
int vdb_get_detail_error(int32_t trans_id, char *table, int *company, int32_t *extra);
// The detail text of the last error (cleared by each action).
const char *vdb_detail_text();
void vdb_set_detail_text(const char *text);
// Whether references from other tables forbid deleting (action 1) or updating (2) the current row
// of a handle's cursor for a company (65535: the handle's own): 0 no, 1 yes (*message then the
// table's restriction message code, "" otherwise), -1 with vdb_errno, 102 for another action or
// no handle. The answers of the last ten tables, companies and actions are kept.
int vdb_check_restricted(vdb_table *handle, int company, int action, const char **message);
// The kept answers, most recent first ("table:company:action flags" with the flags all on one
// read driver, tested, counted), and their reset (tests).
std::string vdb_restriction_cache_text();
void vdb_restriction_cache_reset();
// LOCK_TABLE and ALTER_TABLE: the driver's result, or -1.
int vdb_lock_table(vdb_server_cursor *c, int company, int lock_type);
int vdb_alter_table(const char *table, int company, int mode);
// The row buffer of a handle's cursor for a company: what a program without column slots reads
// and fills (row length, then the u32 delayed-lock id and the u16 company); null with vdb_errno.
unsigned char *vdb_row_buffer(vdb_table *handle, int company);
// The cursor state word of a handle for a company (0 when it has no cursor there).
uint32_t vdb_cursor_state(vdb_table *handle, int company);

// The delayed-lock stamp of a row for the built-ins (db.check.row.dlocked): the company rule of
// vdb_row_action (65535: the handle's default; still 65535: 519 "Unknown compnr for '%s'."), the
// handle's cursor for that company, then the id under which that cursor holds the row whose key-1
// columns equal those of `row` (a full row image or a scratch row with only key 1 filled). >0 the
// stamp, 0 when the cursor holds no such row in the current run, -1 with vdb_errno.
int32_t vdb_dlock_stamp(vdb_table *handle, int company, const unsigned char *row);
// A row a query fetched for update into a handle's record: the cursor of its company (the rule
// above) takes it as its current row read under a delayed lock, as db_eq(delayed) leaves one: the
// image gets its id (the one the cursor holds it under when its key is in the run already),
// written into the delayed-lock field of `row` and of the cursor's row, and becomes the old half
// that a later delayed update or delete sends for the driver's comparison. >0 the stamp, -1 with
// vdb_errno.
int32_t vdb_dlock_take_row(vdb_table *handle, int company, unsigned char *row);

// ---- Inside the layer ----------------------------------------------------------------------

// What the actions keep per company cursor (freed with it).
struct vdb_dlock_hdr;
struct vdb_ref_state;
struct vdb_cursor_extra {
  uint32_t state;          // CUR_*
  unsigned char *old_row;  // the row as last read (row length + 6), the old half of an update
  vdb_dlock_hdr *dlocks;
  vdb_ref_state *refs;     // the reference work's (dbc/vdb_refint.h), null until used
  struct vdb_ssts_state *ssts;  // the single-table statements (dbc/vdb_ssts.h), null until used
};
// The cursor's record, made on its first use: null (vdb_errno 501) when that fails.
vdb_cursor_extra *vdb_extra_make(vdb_cursor *c);
inline vdb_cursor_extra *vdb_extra(vdb_cursor *c) { return c->actions ? c->actions : vdb_extra_make(c); }
void vdb_cursor_extra_free(vdb_cursor *c);

// Appends a buffered action (kind 1-7, 11) of a cursor's row: 0 or -1.
int vdb_buffer_action(vdb_cursor *c, int kind, uint32_t options, const unsigned char *row, bool force);
// The kinds of the buffered records.
enum : int {
  BUF_INSERT = 1, BUF_DELETE = 2, BUF_UPDATE_OLD = 3, BUF_UPDATE_NEW = 4, BUF_REFRESH = 5, BUF_COMPLEX_DEL = 6,
  BUF_COMPLEX_UPD = 7, BUF_CLEAR = 9, BUF_CLEAR_DROP = 10, BUF_REPAIR = 11,
};
// The read by primary key into the cursor's row after the transaction's flush, with a read mode
// (0 read, 1 locked, 3-8 the driver's reference checks of the row): 0 or -1.
int vdb_read_by_key(vdb_cursor *c, int mode);
// Whether a buffered-update store of the transaction holds rows.
bool vdb_trans_has_updates(const vdb_transaction *t);
// Empties every buffered-update store of the transaction (abort).
void vdb_discard_trans_updates(vdb_transaction *t);
// Whether VDB_ALWAYS_FLUSH asks for every action to be sent at once (read once; the tests reset).
bool vdb_always_flush();
void vdb_always_flush_reset();

// ---- Delayed locks ----------------------------------------------------------------------------

struct vdb_dlock_entry {
  uint32_t id;
  uint32_t crc;
  uint8_t flags;            // 1: image changed after copy
  unsigned char image[1];   // image length bytes
};
// Gives a cursor's row image an id (the id it has when its key is already in the run): >0, or -1.
int32_t dlock_put(vdb_cursor *c, const unsigned char *row);
int32_t dlock_put_current(int32_t id, vdb_cursor *c);
// The entry of an id of the current run, or null with vdb_errno 206.
vdb_dlock_entry *dlock_get(int32_t id, vdb_cursor *c);
int dlock_update(vdb_cursor *c, vdb_dlock_entry *e, const unsigned char *row);
int32_t dlock_refresh(int32_t id, vdb_cursor *c, const unsigned char *row);
int32_t dlock_find(vdb_cursor *c, const unsigned char *row);
int dlock_set_start(vdb_cursor *c, int32_t first);
void dlock_end_run(vdb_cursor *c);
void dlock_free(vdb_cursor *c);
// Commit (mode 1 keeps the current rows' ids), abort and session end.
void dlock_transaction_end(vdb_transaction *t, int mode);
// The cursor's row as read under a delayed lock: its current record, given an id (written into
// the row's delayed-lock field; with `as_current` recorded as the cursor's current id) and copied
// as the old row. The id, or -1 (the row kept as read).
int32_t dlock_take_current(vdb_cursor *c, bool as_current);
// Reads a row's delayed-lock field, refreshes its id and writes it back: 0, or 1 on failure.
int dlock_store_in_row(vdb_cursor *c, unsigned char *row);
// The layout numbers of a cursor's header (tests): block slots, start, count.
struct vdb_dlock_shape {
  int32_t slots, start, count, blocks;
};
bool dlock_shape(vdb_cursor *c, vdb_dlock_shape *out);
// The standard CRC-32 of the key-1 columns of a row image.
uint32_t dlock_key_crc(const dd_table *t, const unsigned char *row);

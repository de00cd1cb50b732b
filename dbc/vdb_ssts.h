// Single-table statements: the key-ordered reads of a table cursor (db_first ... db_le, db_next
// and db_prev, with their locked, delayed and "(51)" forms) as single-table SELECTs on the
// cursor's current key, run through the classic SQL interface and fetched in sets, with the
// statements kept open between calls; the cursor's position key; the column hooks that copy the
// fetched values into the cursor's row buffer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dbc/dd.h"

struct vdb_cursor;

// What the layer asks of the classic SQL interface (sql/ installs it at start-up). Each default
// fails with 215 and logs that the shell has no classic SQL interface.
struct VdbClassicSql {
  int32_t (*parse)(char *text, int32_t session, int flags);  // the handle, or 0
  int (*bind_input)(const void *value, int32_t handle, const char *name, int type, int32_t length);
  int (*exec)(int32_t handle, int16_t compnr);
  int (*fetch)(int32_t handle);  // 0, or -1 with vdb_errno (111 no row, 110 end of the set)
  int (*close)(int32_t handle);
  // Installs a call-back of the interface (5 column by name, 7 store value) and returns the
  // previous one.
  void (*(*init_func)(int code, void (*function)()))();
};
extern VdbClassicSql vdb_classic_sql;
void vdb_classic_sql_reset();  // the defaults again (tests)

// The parse flags of every single-table statement: errors not reported, older processor.
inline constexpr int SSTS_PARSE_FLAGS = 0x41;

// The slots, one per kind of query.
enum : int {
  SSTS_CURR = 0, SSTS_EQ, SSTS_NEXT, SSTS_LAST, SSTS_PREV, SSTS_FIRST, SSTS_NEXT_DUP, SSTS_PREV_DUP,
  SSTS_SLOTS,
};
// The modes of a command.
enum : uint8_t { SSTS_PLAIN = 1, SSTS_DELAYED = 2, SSTS_LOCKED = 4 };

// The slot and mode of a row command on a key (with or without duplicates): the slot, or -1
// after "Qtype (d) %ld (o) %lo\n" (215) for a code that is no key-ordered read.
int ssts_decode(int command, bool duplicates, uint8_t *mode);

// The statement of a slot for a table's key: its text and, in parameter order, the columns whose
// values are bound (parameters are numbered from 1 through the text). Empty with vdb_errno 215
// when the key is not in the dictionary.
struct SstsText {
  std::string text;
  std::vector<const dd_column *> params;
};
SstsText ssts_statement_text(const dd_table *t, int key, int slot, int rows);

// The lowest (3) or highest (4) value of every element column of a key into a row image: 0, or
// -1 after "Illegal column type %d specified for %s" (215).
int ssts_key_limits(const dd_table *t, int key, int operation, unsigned char *row);

// A row action by single-table statement: mode 1 fetches the row of the command into the
// cursor's row; mode 2 only takes the position key from the cursor's row (after a change or a
// read by the row protocol). 0, or 1 with vdb_errno (111 becomes 110 for first, last, next and
// prev, 112 for curr).
int ssts_row_action(vdb_cursor *c, int mode, int command);

// The rows per set: sets it (0 or below: the resource ssts_set_rows, else 3) and returns the
// previous value.
int32_t ssts_set_rows_current(int32_t rows);

// Closes (or frees) the statements of all slots of a cursor: 0, or 1 when one of them failed.
// A cursor's statements are freed when it is closed and closed at the end of its transaction.
int ssts_close_all(vdb_cursor *c);
int ssts_free_all(vdb_cursor *c);
// Closes the statements of every cursor of the transaction's tables.
struct vdb_transaction;
void ssts_close_transaction(vdb_transaction *t);

// Binds parameter "<number>" of a classic statement to a column's value in a row image (integer
// types as 4-byte integers, reals as doubles, texts and raw bytes at the column's size): 0 or -1.
int ssts_bind_column(int32_t handle, int number, const dd_column *c, const unsigned char *row);

// The column hooks while a fetch runs (exposed for the tests): a column of the current table by
// name (kind 1; the bare table name answers a handle that stores nothing), and the store of a
// fetched value (dictionary type and bytes as the row image keeps them) into the current row.
void ssts_hook_target(const dd_table *t, unsigned char *row);
void *ssts_column_by_name(const char *name, int kind, void *result, int, int);
void ssts_store_value(void *column, const void *value, int type, int32_t length, const int32_t *info);

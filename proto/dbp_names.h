// The name tables both ends print from: the database command codes with their names and
// property words, as the shell's messages and traces show them, and the short names of the
// driver log (commands, column types, lock levels, error codes).
#pragma once
#include <cstddef>
#include <cstdint>

// The command codes (db_commands.inc): row commands DB_*, buffered actions BFRD_*, table commands
// TBL_*, database (transaction) commands TRANS_*.
enum : int {
#define DB_ROW_COMMAND(code, name, text, flags) name = code,
#define DB_ROW_ACTION(code, name, text) name = code,
#define DB_TABLE_COMMAND(code, stem, text, flags) TBL_##stem = code,
#define DB_TRANS_COMMAND(code, stem, text, flags) TRANS_##stem = code,
#include "proto/db_commands.inc"
};

// Row commands (1-25, 31-43, 51-64) and the buffered actions (101-109, names only).
// `command_name` gives "???" for a code of no table; `command_flags` writes "Wrong command in
// %s: %d command %ld\n" to the standard error stream for a code without a property word and
// gives 0. The property word's low byte is 0: callers or the code in before use.
const char *command_name(int code);
int32_t command_flags(int code);
// Table commands (1-13).
const char *table_command_name(int code);
int32_t table_command_flags(int code);
// Database commands (1-8, and 9 "db_flush" by name only).
const char *db_command_name(int code);
int32_t db_command_flags(int code);

// Property bits of the row commands that the shell's database layer tests.
enum : int32_t {
  DB_CMD_RETURNS_ROW = 0x100,
  DB_CMD_NEEDS_CURRENT = 0x400,
  DB_CMD_LOCKS = 0x1000,
  DB_CMD_LOCK_MARK = 0x2000,
  DB_CMD_CHANGE_MARK = 0x4000,
  DB_CMD_NO_TRANSACTION = 0x8000,
  DB_CMD_SENDS_ROW = 0x10000,
  DB_CMD_UPDATE = 0x40000,
  DB_CMD_DELETE = 0x80000,
  DB_CMD_NEEDS_POSITION = 0x100000,
};

// Names of the driver log: "R_FIRST" ... "R_REF*" (1-24; the '*' forms lock), "T_CRIDX" ...
// "T_STATS" (1-13), "D_COMMIT" ... "D_AUDIT_ABORT_TABLE_ACTION" (1-8), column types "char" ...
// "time" (1-12), lock levels "RECORD", "LOW", "HIGH". Any other value gives "???".
const char *dbs_row_command_name(int code);
const char *dbs_table_command_name(int code);
const char *dbs_db_command_name(int code);
const char *dbs_column_type_name(int type);
const char *dbs_lock_level_name(int level);
// The short name of an error code ("DUPL" for 100 ...), or null for a code that has none.
const char *dbs_error_short_name(int code);
// An error code as the log prints it: "%d " and the short name ("100 DUPL"), or the number alone.
// Writes at most size bytes into buf and returns buf.
char *dbs_error_text(char *buf, size_t size, int code);

// The contract of a database layer (driver/sqlite/, driver/postgres/): the one framework header a
// layer includes. It holds the records the layer works on (the server record with its slots,
// capabilities and dialect, sessions, cursors, statements, table definitions, the error numbers)
// and what the framework gives a layer: the program's start, the read-only start among the
// transaction commands, the answers the framework expects of a layer, the report of a refusal, a
// layer's own resources in the driver resource set, the server, session and transaction slots
// over the layer's connection calls, the dialect's type map, the values of a row, and the table
// actions, the open of a table and the row commands over the SQL they generate alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/dbs_stmt.h"

// ---- The driver program -----------------------------------------------------------------------

// The process's one server record, for the driver program to fill before init_server.
dbms_operations *dbs_server_record();
// The driver program's loop: serves the multiplexer until the process ends.
[[noreturn]] void dbs_serve_forever();
// Ignores SIGINT, ends on SIGTERM through dbs_terminate, sets up the base log under the program
// name and sends standard error to the error file "<tmp>/<program><pid>.err" (a new file, 0600).
// The program name is the base library's of the first argument: for a server the shell started,
// the server's name in its process descriptor ("sqlite" of "sqlite+(user:pid/LSOCKET)").
void dbs_prepare_process(int argc, char **argv);
// Mode 0 in-process, 1 started by the shell and connected back, 2 as 1 recording the peer. The
// argument vector is the process's; `do_register` puts the read stream under the multiplexer.
// Does not return when the connection fails (exit 1).
void init_server(int mode, char **argv, int do_register);
// Handles the one request the in-process client wrote.
void dbs_handle_next_request();
// Before a driver loaded as a library is unloaded: gives back what the framework lent to tables
// the library does not own (the resource sets, the trace's configuration hook).
void dbms_driver_unload();
// The version item of the build (base's version items; "unknown" when there is none).
const char *dbms_version_item(int item);

// The standard handling of system codes for a layer's system-request slot (1, 5, 6, 8, 9); the
// data may be replaced by the answer (a static buffer). 0, or -1 with dbs_errno.
int dbs_system_request(int code, uint8_t **data, uint16_t *length);

// The directory of the installation (VSE), empty when there is none.
const char *dbms_install_dir();

// ---- The layer's part -------------------------------------------------------------------------

// The read-only start of a transaction (set_readonly), beside the commands of dbs_server.h.
inline constexpr uint32_t DBMS_TRANS_READ_ONLY = 2;

// The padding that moves `offset` to the next multiple of `alignment` (a power of two), for the
// layers' alignment slots.
inline int dbms_align_padding(int offset, int alignment) { return (alignment - offset % alignment) % alignment; }

// Answers the framework handles itself (duplicate, locked, no table, table exists): a layer
// does not write them to the error log.
bool dbms_expected_answer(int32_t code);

// Sets dbs_errno to `code`, writes the formatted text to the error log under `keyword` (a
// driver message), and returns -1.
int dbms_refuse(int32_t code, const char *keyword, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Adds a layer's text resource (a freeable copy in *variable; the environment may set it too)
// to the driver resource set, once per process, from the layer's attach-server slot: the set
// takes additions once ATT_SERVER has loaded it, so it is loaded again after the addition, for
// the resource files' value of the new resource. Nothing without a loaded set (a layer used
// outside the framework keeps the variable as it is). 0, or -1 with dbs_errno set.
int dbms_layer_resource(char **variable, const char *name);

// ---- The layer's skeleton ----------------------------------------------------------------------

// What the server, session and transaction slots that every layer fills alike ask of the engine.
// Each returns 0, or -1 with dbs_errno set (and the failure reported).
struct dbms_engine {
  const char *name;  // "SQLite": the first word of the keywords of the layer's messages
  // The layer's text resource (driver/dbms.h's dbms_layer_resource), joined at the first attach.
  char **resource;
  const char *resource_name;
  // Attach server: the server's state with its connection, in *state.
  int (*attach)(dbms_server_state **state);
  // Open session: a session's state with a connection of its own, in *state; `login` is the
  // database login the users file maps the driver's user to (null: no mapping).
  int (*open)(dbms_server_state *server, const char *login, dbms_session_state **state);
  // Ends what the engine still holds of a transaction (nothing held: 0).
  int (*end_transaction)(dbms_session_state *state);
  int (*begin)(dbms_session_state *state, bool read_only);
  int (*commit)(dbms_session_state *state, int32_t session_id);
  // The word of the layer's information files: lib/<word>/<word>_driver_param, _storage_param,
  // _users and _groups below the installation root (dbcommon/qdb_info.h).
  const char *file_word;
};
// Fills the server, session and transaction slots over the engine: attach server (after a detach
// of what was attached, the layer's resource joined first), detach server, system requests (the
// framework's standard codes), open, detach (what the engine still holds of a transaction rolled
// back) and close session, and the transaction events start, read-only start, commit and abort
// (the others are nothing to do). A state is freed by its destructor, which closes its connection.
// It names the engine's information files in the configuration of dbcommon/qdb_info.h, which
// reports through the driver's messages; a session starts with the logon mapping of the users
// file when there is one.
void dbms_install_engine(dbms_operations *server, const dbms_engine *engine);

// ---- The dialect ------------------------------------------------------------------------------

// Copies the layer's dialect into the server record (for the framework's SQL text) and fills the
// table-definition slots (the physical table "<table>_<data company>").
void dbms_install_dialect(dbms_operations *server, const dbms_dialect &dialect);
// The column-mapping and alignment slots over a dialect's type map (a layer's slots call them
// with its dialect): DbTp from the type map, DbSz the column's size, TSS text stored as its bytes;
// the padding by the alignment of the DBMS type.
int dbms_map_column(const dbms_dialect &dialect, const DbpDdColumn *shell, dbs_column *column, int request);
int dbms_align(const dbms_dialect &dialect, int dbms_type, int offset);
// The SQL of a column after its name, from the type map: type, NOT NULL and its default.
std::string dbms_column_definition(const dbms_dialect &dialect, const dbs_column *column);

// ---- The condition check of the SQL road ----------------------------------------------------

// What an engine answers otherwise than the shell: a scalar subquery of two rows (the first taken
// instead of 21000), a division (not through a function that fails on a zero divisor), a division
// of two integers (an integer instead of a real). Regular-expression LIKE is refused always, and
// a LIKE whose pattern or escape is no bound value (the SQL text binds them).
struct dbms_condition_rules {
  bool scalar_subquery;
  bool division;
  bool integer_division;
  // +, - and * of two integers: the engine's result is not held to 32 bits (22003).
  bool integer_arithmetic;
};
// 0 when the engine evaluates the leaf as the shell does, 1 when it does not.
int dbms_check_condition(const dbms_condition_rules &rules, int op, const QpOperand *left, const QpOperand *right);

// ---- Values of a row and the SQL the layers share -------------------------------------------

struct dbs_alter;
struct dbs_index;

// An integer column of a row (driver types 1 unsigned byte, 2 and 3, 7, 12 big-endian) as a
// number, and a number into it: 0, or -1 with 205 "Out of range" when it does not fit.
// (The reading and the type tests are inline below: every bind and every fetched column asks them.)
int dbms_put_integer(const dbs_column *column, uint8_t *value, int64_t number);
// A float or double column (host order).
double dbms_get_real(const dbs_column *column, const uint8_t *value);
void dbms_put_real(const dbs_column *column, uint8_t *value, double number);
// Text or bytes into a column: blank-padded (types 6, 9) or zero-padded; a longer value does not
// fit the definition: -1 with 512.
int dbms_put_bytes(const dbs_column *column, uint8_t *value, const void *data, size_t length);
inline bool dbms_is_integer(const dbs_column *c) {
  return c->type == DBS_T_BYTE || c->type == DBS_T_SHORT || c->type == DBS_T_LONG || c->type == DBS_T_DATE ||
         c->type == DBS_T_TIME;
}
inline bool dbms_is_real(const dbs_column *c) { return c->type == DBS_T_FLOAT || c->type == DBS_T_DOUBLE; }
inline bool dbms_is_text(const dbs_column *c) { return c->type == DBS_T_STRING || c->type == DBS_T_MBSTRING; }
inline int64_t dbms_get_integer(const dbs_column *c, const uint8_t *v) {
  switch (c->type) {
    case DBS_T_BYTE: return v[0];
    case DBS_T_SHORT: return int16_t(uint16_t(v[0] << 8 | v[1]));
    default: return int32_t(uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3]);
  }
}

// What the table actions and the open of a table need of a layer: running SQL on a session's
// connection, a count, whether the engine runs a transaction, the columns of an existing table.
// Column definitions, clearing and locking come from the dialect.
struct dbms_sql_runner {
  int (*exec)(dbs_session *session, const std::string &sql, const char *keyword);  // 0 / -1
  int (*count)(dbs_session *session, const std::string &sql, int64_t *count);
  bool (*in_transaction)(dbs_session *session);
  // 0 with the table's column names, 1 when there is no such table, -1 with dbs_errno.
  int (*table_columns)(dbs_session *session, const std::string &table, std::vector<std::string> *columns);
  // Alter table: the literal of bytes ("%s": hex digits); whether a column changes its type by a
  // rebuild of the table (else ALTER COLUMN ... TYPE ... USING, and the primary key by its
  // constraint "<table>_pkey").
  const char *bytes_literal;
  bool rebuild_to_modify;
  // The layer's dialect: column definitions, the clear and the lock of a table.
  const dbms_dialect *dialect;
};

// The table-action slot (table commands 1-13) over a runner.
int dbms_table_action(const dbms_sql_runner &runner, dbs_cursor *cursor, uint32_t command, int32_t *argument);
// The open-table slot: 506 when the table does not exist, 512 when it lacks a column of its
// definition.
int dbms_open_table(const dbms_sql_runner &runner, dbs_cursor *cursor);
// The row-action slot over the framework's statements: 21 delete and 22 insert of the cursor's
// row, 23 update (the old and new row of the dbs_row_argument), 1 to 20 the reads in the order of
// the cursor's index (change_order sets it; the even ones lock), 24 the read of a referenced row.
int dbms_row_action(dbs_cursor *cursor, uint32_t command, const dbs_row_argument *argument);

// The statements of a table action, in one transaction when none runs: 0, or -1 (rolled back).
int dbms_in_one_transaction(const dbms_sql_runner &runner, dbs_session *session, const std::vector<std::string> &sql,
                            const char *keyword);
// The alter-table slot over a runner (driver/dbs_alter.h): mode 1 answers that the change can be
// made atomically; modes 2 and 3 make it in one transaction.
int32_t dbms_alter_table(const dbms_sql_runner &runner, dbs_session *session, dbs_alter *alter, int32_t mode);
// The compare-columns slot: 0 when the DBMS type and size are the same.
int dbms_alter_compare_columns(const dbs_column *current, const dbs_column *next);
// The compare-indexes slot: 0 when every part keeps its DBMS type and size (else the index is
// made again after its columns changed).
int dbms_alter_compare_indexes(const dbs_index *current, const dbs_index *next);

// The physical table of a definition (its table name until the layer named it), and a name in
// double quotes for SQL text.
const char *dbms_physical_name(const dbs_dd *dd);
std::string dbms_quoted(const char *name);

// The SQL of a definition: its table with the columns and the primary key (index 1), and an index.
std::string dbms_create_table_sql(const dbms_dialect &dialect, const dbs_dd *dd);
std::string dbms_index_name(const dbs_dd *dd, int number);
std::string dbms_create_index_sql(const dbs_dd *dd, const dbs_index *index, bool if_not_exists);

// The SQL road of a driver program (defined by driver/sqlagent/, which the programs link): the
// conversion bodies of the driver-only slots, the SQL_MESSAGE hook and the text lookup.
void dbms_install_sql_road();
// The driver process's new-handler (a driver program, not the in-process library): a failed
// allocation sets dbs_errno 501, logs "Out of memory!" and raises std::bad_alloc.
void dbms_install_new_handler();

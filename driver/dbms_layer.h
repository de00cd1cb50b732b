// What the database layers (driver/sqlite/, driver/postgres/) share beyond the server record:
// the read-only start among the transaction commands, the answers the framework expects of a
// layer, the report of a refusal, a layer's own resources in the driver resource set, the values
// of a row, and the table actions, the open of a table and the row commands over the SQL they
// generate alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/dbs_dd.h"

// The read-only start of a transaction (set_readonly), beside the commands of dbs_session.h.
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

// ---- Values of a row and the SQL the layers share -------------------------------------------


struct dbs_alter;
struct dbs_column;
struct dbs_cursor;
struct dbs_dd;
struct dbs_index;
struct dbs_session;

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
// connection, a count, whether the engine runs a transaction, the columns of an existing table,
// and the layer's SQL for column definitions, clearing and locking.
struct dbms_sql_runner {
  int (*exec)(dbs_session *session, const std::string &sql, const char *keyword);  // 0 / -1
  int (*count)(dbs_session *session, const std::string &sql, int64_t *count);
  bool (*in_transaction)(dbs_session *session);
  // 0 with the table's column names, 1 when there is no such table, -1 with dbs_errno.
  int (*table_columns)(dbs_session *session, const std::string &table, std::vector<std::string> *columns);
  // The definition after the name: type, NOT NULL and the blank or zero default.
  std::string (*column_definition)(const dbs_column *column);
  const char *clear_sql;  // "%s": the quoted table
  const char *lock_sql;   // inside a transaction; null: the transaction's write lock is the lock
  // Alter table: the literal of bytes ("%s": hex digits); whether a column changes its type by a
  // rebuild of the table (else ALTER COLUMN ... TYPE ... USING, and the primary key by its
  // constraint "<table>_pkey").
  const char *bytes_literal;
  bool rebuild_to_modify;
};

// The table-action slot (table commands 1-13) over a runner.
int dbms_table_action(const dbms_sql_runner &runner, dbs_cursor *cursor, uint32_t command, int32_t *argument);
// The open-table slot: 506 when the table does not exist, 512 when it lacks a column of its
// definition.
int dbms_open_table(const dbms_sql_runner &runner, dbs_cursor *cursor);
// The row-action slot over the framework's statements: 21 delete and 22 insert of the cursor's
// row, 23 update (the old and new row of the dbs_row_argument), 1 to 20 the reads in the order of
// the cursor's index (change_order sets it; the even ones lock), 24 the read of a referenced row.
int dbms_row_action(dbs_cursor *cursor, uint32_t command, void *argument);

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
std::string dbms_create_table_sql(const dbs_dd *dd, std::string (*column_definition)(const dbs_column *));
std::string dbms_index_name(const dbs_dd *dd, int number);
std::string dbms_create_index_sql(const dbs_dd *dd, const dbs_index *index, bool if_not_exists);

// Driver statements: the SQL statements through which the row actions reach the database. A
// statement of a session table is opened (its text written and prepared by the database layer),
// executed with its condition and value binds, fetched into a row buffer, broken and closed,
// always in that order; the SQL-cursor slots of the database layer do the work, through the
// wrappers below, which start the transaction, refuse writes in a read-only one and count for the
// statistics. The text of the single-table forms is written here too (dbs_stmt_text).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/dbs_dd.h"

struct dbs_column;
struct dbs_cursor;
struct dbs_dd;
struct dbs_session;
struct dbs_session_table;
struct dbs_statement;
struct dbms_statement_state;
struct QpOperand;

// Bind descriptor flags of the query road's binds.
enum : uint32_t {
  QDB_BIND_TEXT = 0x40,  // points at its text
  QDB_BIND_INPUT = 0x20,
  QDB_BIND_GENERATED = 0x80,  // made while the text was written
  QDB_BIND_LONG_TO_REAL = 0x100,
  QDB_BIND_REAL_TO_INT = 0x200,
  QDB_BIND_PATTERN = 0x1000,  // a LIKE pattern (never padded to its column)
};

// One bind of a statement: its value holder (read at every execute), type and column.
struct qdb_bind {
  uint32_t flags = 0;
  const QpOperand *holder = nullptr;  // QpLong, QpDouble, QpString or QpNullValue
  int32_t length = 0;
  int32_t type = 0;                    // driver type 1..12
  const dbs_column *column = nullptr;  // the column it is compared with or assigned to
  int32_t number = 0;                  // from 1, in text order
};

// The value of a bind as the layers take it: null, an integer, a real or a text.
struct qdb_value {
  enum Kind { Null, Integer, Real, Text } kind = Null;
  int64_t integer = 0;
  double real = 0;
  std::string text;
};

// The fetch columns of a select over a select description and their arrays: per column its
// value's type and length (`form`: the column's own, or made for an aggregate or an expression),
// the bytes from one row's value to the next, array-size values in the row layout's byte forms
// (types 2, 3, 7, 12 big-endian, 4 and 5 in machine order, 1 unsigned, text blank-padded) and a
// null indicator per row (1: NULL, the value zero). A fetch fills up to `array_size` rows and
// says how many in `rows`.
struct qdb_fetch_column {
  dbs_column form;
  int32_t element = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> nulls;
  uint8_t *value(int row) { return data.data() + size_t(row) * size_t(element); }
};
struct qdb_fetch {
  std::vector<qdb_fetch_column> columns;
  int32_t array_size = 1;
  int32_t rows = 0;
  // Row `row` of column `i` null, or (for the layers) its value put: 0, or -1 with 205 (out of
  // range) or 512 (too long).
  void put_null(size_t i, int row);
  int put_integer(size_t i, int row, int64_t number);
  int put_real(size_t i, int row, double number);
  int put_bytes(size_t i, int row, const void *data, size_t length);
};

// A statement over a condition tree (an UPDATE or DELETE of the query road, or a select over a
// select description): what the layers and the framework see of the road's record (driver/qdb.h)
// behind the statement.
struct dbs_query {
  virtual ~dbs_query() = default;
  virtual dbs_dd *query_dd() const = 0;
  virtual dbs_session *query_session() const = 0;
  // The binds of the text: the SET values, then the condition's.
  virtual const std::vector<qdb_bind> &query_binds() const = 0;
  // Writes the statement's text and binds before the layer opens it as a cursor of `kind`: 0, or -1.
  virtual int open_text(dbs_statement *statement, int kind) = 0;
  // A bind's value as the layers take it, read at every execute; its kind alone.
  virtual qdb_value bind_value(const qdb_bind &bind) const = 0;
  virtual qdb_value::Kind bind_kind(const qdb_bind &bind) const = 0;
  // A select's fetch columns, which the layer's fetch fills instead of the statement's output
  // (null for the other kinds).
  virtual qdb_fetch *fetch() { return nullptr; }
};

// Statement kinds.
enum : int32_t { DBS_STMT_SELECT = 1, DBS_STMT_INSERT = 2, DBS_STMT_UPDATE = 3, DBS_STMT_DELETE = 4 };

// Statement options.
enum : uint32_t {
  DBS_SO_KEY = 0x08,          // the condition: the key columns equal their binds
  DBS_SO_RELATIVE = 0x10,     // an update adds its values to the columns (c = c + value)
  DBS_SO_LIST = 0x20,         // a select of the columns given (else every column of the table)
  DBS_SO_ALL = 0x40,          // a select of every column of the table
  DBS_SO_SINGLE = 0x80,       // a select of the first key column only
  DBS_SO_LOCK = 0x100,        // a select that locks the rows it reads
  DBS_SO_BY_KEY = 0x200,      // read by the primary key
  DBS_SO_SHARED = 0x400,      // the lock is shared
  DBS_SO_LANGUAGES = 0x800,   // the select reads the other languages of the MLF columns too
  DBS_SO_ORDERED = 0x1000,    // a read in the order of an index (dbs_ordered_read_options)
  DBS_SO_WALK = 0x2000,       // an ordered read that goes on past its first row (no LIMIT 1)
};

// The options of a read in the order of index `key` (row command 1 to 20 without its lock bit):
// the command and the key number ride in the high bits, so that the statement list keeps one
// statement per read. The statement's key columns are those its condition compares with the row.
inline uint32_t dbs_ordered_read_options(int command, int key) {
  return DBS_SO_ORDERED | uint32_t(command & 0xFF) << 16 | uint32_t(key & 0xFF) << 24;
}
inline int dbs_ordered_read_command(uint32_t options) { return int(options >> 16 & 0xFF); }
inline int dbs_ordered_read_key(uint32_t options) { return int(options >> 24 & 0xFF); }
// The columns of an index's order: its parts, then the parts of index 1 it lacks.
std::vector<dbs_column *> dbs_index_order_columns(const dbs_dd *dd, int key);
// The same into `order`, whose room serves again (the reads of a walk, row by row).
void dbs_index_order_columns(const dbs_dd *dd, int key, std::vector<dbs_column *> *order);

// State flags.
enum : uint32_t { DBS_STMT_OPENED = 0x1, DBS_STMT_EXECUTED = 0x2, DBS_STMT_FETCHED = 0x4, DBS_STMT_BROKEN = 0x8 };

// Bind types of the descriptors: plain, or (first key parts) marked.
enum : int32_t { DBS_BIND_PLAIN = 1, DBS_BIND_RELATIVE = 17, DBS_BIND_KEY_PART = 0x8000 };

// One bind value or one output column: where its value lies (the base of its list plus the
// column's offset), its type and its column.
struct dbs_bind {
  uint8_t *value;
  int32_t type;
  const dbs_column *column;
  int32_t spare;
};

struct dbs_statement {
  dbs_statement *next;                     // the session table's list, most recently used first
  int32_t kind;
  uint32_t options;
  std::vector<dbs_column *> key;           // the condition's columns (binds of kind 0x08)
  std::vector<dbs_column *> row;           // a select's output or an insert's values (kind 0x01)
  std::vector<dbs_column *> set;           // an update's set list (kind 0x20)
  int32_t key_parts = 0;                   // of the condition, for the binds
  dbms_statement_state *dbms = nullptr;    // the database layer's prepared statement
  uint32_t state = 0;
  std::vector<dbs_bind> output;            // a select's columns, in select-list order
  std::vector<dbs_bind> condition;         // in text order
  std::vector<dbs_bind> values;            // in text order; before the condition's in the text
  const uint8_t *condition_base = nullptr;
  const uint8_t *value_base = nullptr;
  uint8_t *output_base = nullptr;
  dbs_session_table *table = nullptr;      // the owner: session and table definition
  std::string text;                        // the SQL of the statement
  int64_t rows_affected = 0;               // set by the execute slot for kinds 2 to 4
  bool skipping = false;                   // set while dbs_sql_skip_rows fetches
  int32_t trace_number = 0;                // its number in the DBMS-call trace (0: not traced yet)
  int64_t time_out = 0;                    // deadline of its executions, seconds since 1970 (0: none)
  // A select of the other languages (DBS_SO_LANGUAGES): per output, where its value lies from the
  // row base (a negative k: the translation indicator k - 1 of `indicators`), and the indicators of
  // the other languages, 3 bytes each, which the fetch turns into the rows' status bytes.
  std::vector<int32_t> language_offsets;
  std::vector<uint8_t> indicators;
  // An UPDATE or DELETE over a condition tree (kinds 3 and 4 of the query road): its record, whose
  // session and definition stand for the owner's; the open wrapper has it write the text first.
  dbs_query *query = nullptr;
};

// The session and definition of a statement.
dbs_session *dbs_stmt_session(const dbs_statement *statement);
dbs_dd *dbs_stmt_dd(const dbs_statement *statement);

// A new statement of a table (not listed, not opened): its columns copied. Null with 501.
dbs_statement *dbs_stmt_new(dbs_session_table *table, int32_t kind, uint32_t options, dbs_column *const *key,
                            int n_key, dbs_column *const *columns, int n_columns);
// Closes (when opened) and frees a statement.
void dbs_stmt_free(dbs_statement *statement);

// The statement layer: each 0, or -1 with dbs_errno (215 for a step out of order, with its text).
int dbs_stmt_open(dbs_statement *statement);
// Binds the condition from `condition_base` and the values from `value_base` (either may be null
// when the statement has none) and executes; an update or delete that touched no row fails with 111.
int dbs_stmt_exec(dbs_statement *statement, const uint8_t *condition_base, const uint8_t *value_base, int mode);
// The next row into `row_base`: 0, or -1 with 110 at the end.
int dbs_stmt_fetch(uint8_t *row_base, dbs_statement *statement);
int dbs_stmt_break(dbs_statement *statement);

// The walk kept open: a read in the order of an index (DBS_SO_WALK) left executing after the row
// it gave, so that the next read after that row fetches the statement's next row instead of
// executing it again. It gives what an execution would: it ends (the statement broken) before
// any other statement of the driver executes, before the layer's own SQL runs (dbs_end_walk,
// which the layers call), when its statement goes and at the end of each request, so that no
// change and no other transaction comes between. `row` the bytes of the columns its condition
// compares, of the row it gave.
void dbs_keep_walk(dbs_statement *statement, const std::vector<uint8_t> &row);
// Whether the kept walk is `statement`, its last row's compared bytes `row`.
bool dbs_walk_goes_on(const dbs_statement *statement, const std::vector<uint8_t> &row);
void dbs_end_walk();
int dbs_stmt_close(dbs_statement *statement);

// The text of a statement in the single-table forms, with the layer's bind markers: select list,
// FROM, key condition, INSERT, SET. 0, or -1 with 215.
int dbs_stmt_text(dbs_statement *statement);
// An identifier as the SQL text writes it: in double quotes, a quote inside doubled.
void dbs_sql_name(std::string *out, const char *name);
// The DBMS name of a column (its name when it has none of its own).
const char *dbs_column_db_name(const dbs_column *column);

// ---- Wrappers of the SQL-cursor slots (for the statement layer and the query processing) ----

int dbs_sql_open_cursor(int kind, dbs_statement *statement);
// An execution once the statement's time_out has passed fails with 313 before the DBMS is called.
int dbs_sql_exec_cursor(dbs_statement *statement, int *mode);
int dbs_sql_fetch_cursor(dbs_statement *statement);
int dbs_sql_close_cursor(dbs_statement *statement);
int dbs_sql_break_cursor(dbs_statement *statement);
// Fetches up to `count` rows with the skip flag set: the number fetched, or -1 without a fetch slot.
int dbs_sql_skip_rows(int count, dbs_statement *statement);
int dbs_dbms_write_object(int code, void *first, void *second);

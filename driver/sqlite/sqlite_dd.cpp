// The SQLite layer's dialect and its part in the driver's table definitions: every driver column
// maps onto an SQLite storage class (integers INTEGER, floats REAL, blank-padded text TEXT
// compared BINARY, binary BLOB), every column NOT NULL with a blank or zero default; the physical
// table of a definition is "<table>_<data company>", one file holding every company; arrays are
// split into element columns; SQLite has no column length limits.
#include "driver/sqlite/sqlite_dd.h"

#include <sqlite3.h>

#include "driver/dbms.h"
#include "driver/sqlite/sqlite_int.h"

namespace {

// Integers are bound and fetched as 64-bit values, floats as doubles, text and blobs as bytes.
constexpr dbms_type_form kInteger{SQLITE_INTEGER, int(alignof(sqlite3_int64)), "INTEGER", "0"};
constexpr dbms_type_form kReal{SQLITE_FLOAT, int(alignof(double)), "REAL", "0"};
constexpr dbms_type_form kText{SQLITE_TEXT, 0, "TEXT COLLATE BINARY", "'%b'"};
constexpr dbms_type_form kBlob{SQLITE_BLOB, 0, "BLOB", "x'%z'"};

}  // namespace

const dbms_dialect sqlite_dialect = {
    {kBlob, kInteger, kInteger, kInteger, kReal, kReal, kText, kInteger, kBlob, kText, {}, {}, kInteger},
    "?",      // bind markers
    nullptr,
    nullptr,  // no lock clauses: the transaction's write lock is the lock
    nullptr,
    // A table's lock takes the transaction's write lock (through the runner's exec) by a statement
    // that reads nothing but finds the table.
    "SELECT 1 FROM %s LIMIT 0",
    "DELETE FROM %s",
    // The shell's remainder by the layer's function (driver/sqlite/sqlite_stmt.cpp).
    {"ntv_remainder(", ", ", ")"},
    "",
    "",
    "max",
    " ESCAPE '\\'",  // SQLite's LIKE has no escape of its own
    " NULLS LAST",   // SQLite's nulls come first ascending
    " NULLS FIRST",
    nullptr,
    nullptr,  // a definition change waits as every statement (the busy handler)
    nullptr,  // LIKE has no escape character of its own
    true,     // walks stay open within a request
    "?%d",    // a walk on several columns as one range per column
};

namespace {

int column_mapping(const DbpDdColumn *shell, dbs_column *c, int request) {
  return dbms_map_column(sqlite_dialect, shell, c, request);
}
int align(int dbms_type, int, int offset) { return dbms_align(sqlite_dialect, dbms_type, offset); }
int condition_check(int op, const QpOperand *left, const QpOperand *right) {
  static constexpr dbms_condition_rules kRules{true, true, true, true};
  return dbms_check_condition(kRules, op, left, right);
}

}  // namespace

void sqlite_dd_install(dbms_operations *server) {
  dbms_install_dialect(server, sqlite_dialect);
  server->slots.column_mapping = column_mapping;
  server->slots.db_align = align;
  dbms_capabilities &caps = server->caps;
  caps.flags[0] |= DBS_CAP_NO_LOCK_CLAUSE;  // the transaction's write lock is the lock
  caps.flags[1] |= DBS_CAP2_ANSI_OJ;  // LEFT JOIN ... ON
  caps.max_char_length = 0;  // none
  caps.max_mbchar_length = 0;
  caps.max_binary_length = 0;
  caps.array_mode = 2;
  caps.array_separator = '_';
  caps.split_separator = '_';
  caps.internal_prefix = '_';
  caps.column_prefix = "";
  caps.dbms_kind = 1;
  // The SQL road: values bound up to 65535 bytes, as type 9; NULLs printed last ascending and
  // first descending; rcd_utc without a prefix. The engine's scalar subquery takes the first of
  // two rows and its division gives null for a zero divisor: both stay with the row sources.
  caps.max_string_bind_length = 65535;
  caps.multibyte_string_binding = 0;
  caps.sort_order_flag = 1;
  caps.pseudo_column_prefix = "";
  server->slots.condition_check = condition_check;
}

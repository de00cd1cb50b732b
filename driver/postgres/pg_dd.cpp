// The PostgreSQL layer's dialect and its part in the driver's table definitions: integers of
// types 1 and 2 smallint, the other integers, dates and times integer, floats real and double
// precision, blank-padded text char(n) COLLATE "C" (in an SQL_ASCII database: TSS text is not
// UTF-8, and its bytes order as they are), binary bytea, every column NOT NULL with a blank or
// zero default; the physical table of a definition is "<table>_<data company>"; arrays are split
// into element columns.
#include "driver/postgres/pg_dd.h"

#include "driver/dbms.h"
#include "driver/postgres/pg_int.h"

namespace {

// Numbers lie in the buffers as their binary form of the server's width; text and bytea as bytes.
constexpr dbms_type_form kInt2{PG_INT2, 2, "smallint", "0"};
constexpr dbms_type_form kInt4{PG_INT4, 4, "integer", "0"};
constexpr dbms_type_form kFloat4{PG_FLOAT4, 4, "real", "0"};
constexpr dbms_type_form kFloat8{PG_FLOAT8, 8, "double precision", "0"};
constexpr dbms_type_form kChar{PG_BPCHAR, 0, "char(%d) COLLATE \"C\"", "' '"};
constexpr dbms_type_form kBytea{PG_BYTEA, 0, "bytea", "decode('%z', 'hex')"};

}  // namespace

const dbms_dialect pg_dialect = {
    {kBytea, kInt2, kInt2, kInt4, kFloat4, kFloat8, kChar, kInt4, kBytea, kChar, {}, {}, kInt4},
    nullptr,  // bind markers: $1, $2 ...
    "$%d",
    " FOR UPDATE",
    nullptr,
    "LOCK TABLE %s IN EXCLUSIVE MODE",
    "TRUNCATE %s",
    // The remainder of the two values cut to integers (mod of bigints, as the shell's remainder).
    {"mod(CAST(trunc(CAST(", " AS double precision)) AS bigint), CAST(trunc(CAST(",
     " AS double precision)) AS bigint))"},
    "CAST(",
    " AS integer)",
    "greatest",
    nullptr,  // LIKE escapes with a backslash already
    "",       // nulls come last ascending, first descending
    "",
    nullptr,
    // Concurrent definition changes wait for each other's catalog locks (the session's 1 ms is for
    // rows); the transaction's end restores it.
    "SET LOCAL lock_timeout = '10s'",
    " ESCAPE ''",  // the SQL road's LIKE escapes nothing
    true,          // walks stay open within a request, their rows asked in batches
    nullptr,       // a walk on several columns as one row-value comparison
};

namespace {

int column_mapping(const DbpDdColumn *shell, dbs_column *c, int request) {
  return dbms_map_column(pg_dialect, shell, c, request);
}
int align(int dbms_type, int, int offset) { return dbms_align(pg_dialect, dbms_type, offset); }
int condition_check(int op, const QpOperand *left, const QpOperand *right) {
  static constexpr dbms_condition_rules kRules{false, false, true, true};
  return dbms_check_condition(kRules, op, left, right);
}

}  // namespace

void pg_dd_install(dbms_operations *server) {
  dbms_install_dialect(server, pg_dialect);
  server->slots.column_mapping = column_mapping;
  server->slots.db_align = align;
  dbms_capabilities &caps = server->caps;
  caps.flags[0] |= DBS_CAP_DML_ALIAS;  // DELETE FROM t a WHERE a.c ...
  caps.flags[1] |= DBS_CAP2_ANSI_OJ;  // LEFT JOIN ... ON
  // Select cursors fetch in arrays (FETCH n from a cursor of the session's transaction), 100 rows
  // unless the query's hint sets a size; AVG of a column over float8, as PostgreSQL's AVG of an
  // integer is a numeric.
  caps.flags[0] |= DBS_CAP_ARRAY_FETCH | DBS_CAP_AVG_CAST | DBS_CAP_AVG_FLOAT;
  caps.array_fetch_default = 1;
  caps.array_size_default = 100;
  // A FULL JOIN needs a merge- or hash-joinable condition: an equality of the two sides' columns.
  caps.full_join_needs_equality = 1;
  caps.max_char_length = 10485760;  // char(n)
  caps.max_mbchar_length = 10485760;
  caps.max_binary_length = 0;       // none
  caps.array_mode = 2;
  caps.array_separator = '_';
  caps.split_separator = '_';
  caps.internal_prefix = '_';
  caps.column_prefix = "";
  caps.dbms_kind = 3;
  // The SQL road: values bound up to 65535 bytes, as type 9; NULLs in the shell's order; rcd_utc
  // without a prefix; a LIKE without ESCAPE escapes nothing. The division of two integers gives an
  // integer: it stays with the row sources.
  caps.max_string_bind_length = 65535;
  caps.multibyte_string_binding = 0;
  caps.sort_order_flag = 1;
  caps.pseudo_column_prefix = "";
  server->slots.condition_check = condition_check;
}

// The SQLite layer's SQL-cursor slots: a statement's text prepared on the session's connection,
// its binds taken from the row (integers from big-endian, reals, text and bytes as they are),
// executed by stepping, fetched row by row into the row (integers back to big-endian, text
// blank-padded), broken by a reset, closed by finalizing; the function of the dialect's remainder.
#include <sqlite3.h>

#include <cmath>
#include <new>

#include "driver/dbms.h"
#include "driver/sqlite/sqlite_int.h"

namespace {

struct Prepared : dbms_statement_state {
  SqliteSession *session = nullptr;  // the state whose connection prepared it
  sqlite3 *db = nullptr;
  sqlite3_stmt *stmt = nullptr;
  int markers = 0;       // the statement's bind markers
  bool stepped = false;  // stepped since its last reset
  bool done = false;     // a select's rows all given (a step now would run it again)
};

void reset(Prepared *p) {
  sqlite3_reset(p->stmt);
  p->stepped = false;
  p->done = false;
}

Prepared *prepared(dbs_statement *st) { return static_cast<Prepared *>(st->dbms); }

int fail(Prepared *p, int rc, dbs_statement *st) {
  int result = sqlite_fail(p->db, rc, "SQLite statement", st->text.c_str());
  reset(p);
  return result;
}

// Text and bytes are bound in place when the statement is stepped and reset before the row goes
// (`in_place`), else copied: a select's rows come with later fetches.
int bind(Prepared *p, int index, const dbs_bind &b, bool in_place) {
  const dbs_column *c = b.column;
  const uint8_t *v = b.value;
  if (!v) return dbms_refuse(DBS_E_ILLEGAL_STATE, "SQLite bind", "\nBind %d of column %s has no value", index, c->name);
  if (dbms_is_integer(c)) return sqlite3_bind_int64(p->stmt, index, dbms_get_integer(c, v));
  if (dbms_is_real(c)) return sqlite3_bind_double(p->stmt, index, dbms_get_real(c, v));
  sqlite3_destructor_type keep = in_place ? SQLITE_STATIC : SQLITE_TRANSIENT;
  if (dbms_is_text(c)) return sqlite3_bind_text(p->stmt, index, reinterpret_cast<const char *>(v), c->size, keep);
  return sqlite3_bind_blob(p->stmt, index, v, c->size, keep);
}

// A bind of a statement over a condition tree: its value as its type asks; a text compared with a
// text column is blank-padded to the column, as the column's values are stored.
int bind_query(Prepared *p, int index, const dbs_query &query, const qdb_bind &b) {
  qdb_value v = query.bind_value(b);
  switch (v.kind) {
    case qdb_value::Integer: return sqlite3_bind_int64(p->stmt, index, v.integer);
    case qdb_value::Real: return sqlite3_bind_double(p->stmt, index, v.real);
    case qdb_value::Text:
      if (b.column && dbms_is_text(b.column) && !(b.flags & QDB_BIND_PATTERN) && int(v.text.size()) < b.column->size)
        v.text.resize(size_t(b.column->size), ' ');
      return sqlite3_bind_text(p->stmt, index, v.text.data(), int(v.text.size()), SQLITE_TRANSIENT);
    default: return sqlite3_bind_null(p->stmt, index);
  }
}

// A null comes as 0, 0.0 or no bytes: what SQLite's column functions give for it, so its type is
// not asked separately.
int put_column(Prepared *p, int i, const dbs_bind &out) {
  const dbs_column *c = out.column;
  uint8_t *v = out.value;
  if (dbms_is_integer(c)) return dbms_put_integer(c, v, sqlite3_column_int64(p->stmt, i));
  if (dbms_is_real(c)) {
    dbms_put_real(c, v, sqlite3_column_double(p->stmt, i));
    return 0;
  }
  const void *data = sqlite3_column_blob(p->stmt, i);
  int n = sqlite3_column_bytes(p->stmt, i);
  return dbms_put_bytes(c, v, data, size_t(n));
}

int open(int, dbs_statement *st) {
  SqliteSession *session = sqlite_session_state(dbs_stmt_session(st));
  if (!session) return -1;
  sqlite3 *db = session->db;
  auto *p = new (std::nothrow) Prepared;
  if (!p) return dbms_refuse(DBS_E_MEMORY, "SQLite statement", "\nNo memory for a statement");
  p->session = session;
  p->db = db;
  int rc = sqlite_session_prepare(session, st->text, &p->stmt);
  if (rc != SQLITE_OK) {
    sqlite_fail(db, rc, "SQLite prepare", st->text.c_str());
    sqlite3_finalize(p->stmt);
    delete p;
    return -1;
  }
  p->markers = sqlite3_bind_parameter_count(p->stmt);
  st->dbms = p;
  return 0;
}

int exec(dbs_statement *st, int *) {
  Prepared *p = prepared(st);
  if (p->stepped) reset(p);
  // A change, or a read that locks, needs the transaction's write lock; a plain read none.
  if ((st->kind != DBS_STMT_SELECT || (st->options & DBS_SO_LOCK)) && sqlite_write_lock(dbs_stmt_session(st)) < 0)
    return -1;
  // A marker that this execution does not bind must not keep the value of the last one.
  size_t binds = st->values.size() + st->condition.size() + (st->query ? st->query->query_binds().size() : 0);
  if (binds != size_t(p->markers)) sqlite3_clear_bindings(p->stmt);
  int index = 1;
  if (st->query)
    for (const qdb_bind &b : st->query->query_binds()) {
      int rc = bind_query(p, index++, *st->query, b);
      if (rc != SQLITE_OK) return fail(p, rc, st);
    }
  bool in_place = st->kind != DBS_STMT_SELECT;
  for (const std::vector<dbs_bind> *list : {&st->values, &st->condition})
    for (const dbs_bind &b : *list) {
      int rc = bind(p, index++, b, in_place);
      if (rc < 0) return -1;
      if (rc != SQLITE_OK) return fail(p, rc, st);
    }
  if (st->kind == DBS_STMT_SELECT) return 0;  // the rows come with the fetches
  p->stepped = true;
  int rc = sqlite3_step(p->stmt);
  if (rc != SQLITE_DONE) return fail(p, rc, st);
  st->rows_affected = sqlite3_changes(p->db);
  reset(p);
  return 0;
}

// The rows of a select over a select description into its fetch columns, as many as its arrays
// hold (the layer fetches no arrays: one).
int fetch_rows(Prepared *p, dbs_statement *st, qdb_fetch *f) {
  f->rows = 0;
  while (f->rows < f->array_size && !p->done) {
    p->stepped = true;
    int rc = sqlite3_step(p->stmt);
    if (rc == SQLITE_DONE) {
      p->done = true;
      break;
    }
    if (rc != SQLITE_ROW) return fail(p, rc, st);
    int row = f->rows;
    // Each column's value taken once and read from there (the connection is this thread's): a
    // column call for its type and another for its contents cost two.
    for (size_t i = 0; i < f->columns.size(); ++i) {
      sqlite3_value *value = sqlite3_column_value(p->stmt, int(i));
      const dbs_column &form = f->columns[i].form;
      int put = 0;
      if (sqlite3_value_type(value) == SQLITE_NULL) {
        f->put_null(i, row);
      } else if (dbms_is_integer(&form)) {
        put = f->put_integer(i, row, sqlite3_value_int64(value));
      } else if (dbms_is_real(&form)) {
        put = f->put_real(i, row, sqlite3_value_double(value));
      } else {
        const void *bytes = sqlite3_value_blob(value);
        put = f->put_bytes(i, row, bytes, size_t(sqlite3_value_bytes(value)));
      }
      if (put < 0) return -1;
    }
    ++f->rows;
  }
  if (f->rows == 0) {
    dbs_errno = 110;  // "End of file reached"
    return -1;
  }
  return 0;
}

int fetch(dbs_statement *st) {
  Prepared *p = prepared(st);
  if (qdb_fetch *f = st->query ? st->query->fetch() : nullptr) return fetch_rows(p, st, f);
  p->stepped = true;
  int rc = sqlite3_step(p->stmt);
  if (rc == SQLITE_DONE) {
    dbs_errno = 110;  // "End of file reached"
    return -1;
  }
  if (rc != SQLITE_ROW) return fail(p, rc, st);
  if (st->skipping) return 0;
  for (size_t i = 0; i < st->output.size(); i++)
    if (put_column(p, int(i), st->output[i]) < 0) return -1;
  return 0;
}

int break_cursor(dbs_statement *st) {
  reset(prepared(st));
  return 0;
}

int close(dbs_statement *st) {
  Prepared *p = prepared(st);
  if (!p) return 0;
  sqlite_session_keep(p->session, p->db, st->text, p->stmt);
  delete p;
  st->dbms = nullptr;
  return 0;
}


// The shell's remainder: of two integers exactly (with the sign of the dividend), else of the two
// values cut to integers, as a real; a divisor of 0 fails the statement as it fails the shell's
// evaluation (SQLite's "%" would give null and leave the row out); null gives null.
void remainder_function(sqlite3_context *context, int, sqlite3_value **args) {
  int a = sqlite3_value_numeric_type(args[0]), b = sqlite3_value_numeric_type(args[1]);
  if (a == SQLITE_NULL || b == SQLITE_NULL) return sqlite3_result_null(context);
  if ((a != SQLITE_INTEGER && a != SQLITE_FLOAT) || (b != SQLITE_INTEGER && b != SQLITE_FLOAT))
    return sqlite3_result_error(context, "Remainder of a value that is no number", -1);
  if (a == SQLITE_INTEGER && b == SQLITE_INTEGER) {
    sqlite3_int64 x = sqlite3_value_int64(args[0]), y = sqlite3_value_int64(args[1]);
    if (y == 0) return sqlite3_result_error(context, "Modulo 0 in expression", -1);
    return sqlite3_result_int64(context, y == -1 ? 0 : x % y);
  }
  double x = std::trunc(sqlite3_value_double(args[0])), y = std::trunc(sqlite3_value_double(args[1]));
  if (y == 0.0) return sqlite3_result_error(context, "Modulo 0 in expression", -1);
  sqlite3_result_double(context, std::fmod(x, y));
}

// The shell's division: over REAL (two integers give their exact quotient, 7 / 2 is 3.5); a
// divisor of 0 fails the statement (SQLite's "/" would give null); null gives null.
void divide_function(sqlite3_context *context, int, sqlite3_value **args) {
  int a = sqlite3_value_numeric_type(args[0]), b = sqlite3_value_numeric_type(args[1]);
  if (a == SQLITE_NULL || b == SQLITE_NULL) return sqlite3_result_null(context);
  if ((a != SQLITE_INTEGER && a != SQLITE_FLOAT) || (b != SQLITE_INTEGER && b != SQLITE_FLOAT))
    return sqlite3_result_error(context, "Division of a value that is no number", -1);
  double y = sqlite3_value_double(args[1]);
  if (y == 0.0) return sqlite3_result_error(context, "Division by 0 in expression", -1);
  sqlite3_result_double(context, sqlite3_value_double(args[0]) / y);
}

}  // namespace

int sqlite_stmt_functions(sqlite3 *db) {
  int rc = sqlite3_create_function(db, "ntv_remainder", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   remainder_function, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function(db, "ntv_divide", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, divide_function,
                                 nullptr, nullptr);
}

void sqlite_stmt_install(dbms_operations *server) {
  server->slots.open_sql_cursor = open;
  server->slots.exec_sql_cursor = exec;
  server->slots.fetch_sql_cursor = fetch;
  server->slots.break_sql_cursor = break_cursor;
  server->slots.close_sql_cursor = close;
}

// The SQLite layer's tables: the runner of the shared table actions (integers INTEGER, reals REAL,
// text TEXT COLLATE BINARY, bytes BLOB, every column NOT NULL with a blank or zero default), the
// clear as DELETE, the lock as the write lock the transaction holds since its BEGIN IMMEDIATE, and
// the open of a table against its definition (PRAGMA table_info).
#include <sqlite3.h>

#include <string>
#include <vector>

#include "driver/dbms_layer.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/sqlite/sqlite_int.h"

namespace {

int exec(dbs_session *s, const std::string &sql, const char *keyword) {
  sqlite3 *db = sqlite_session_db(s);
  return db ? sqlite_exec(db, sql.c_str(), keyword) : -1;
}

int count(dbs_session *s, const std::string &sql, int64_t *n) {
  sqlite3 *db = sqlite_session_db(s);
  if (!db) return -1;
  sqlite3_stmt *st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  if (rc != SQLITE_ROW) {
    int result = sqlite_fail(db, rc, "SQLite count", sql.c_str());
    sqlite3_finalize(st);
    return result;
  }
  *n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return 0;
}

bool in_transaction(dbs_session *s) {
  sqlite3 *db = sqlite_session_db(s);
  return db && !sqlite3_get_autocommit(db);
}

int table_columns(dbs_session *s, const std::string &table, std::vector<std::string> *columns) {
  sqlite3 *db = sqlite_session_db(s);
  if (!db) return -1;
  sqlite3_stmt *st = nullptr;
  const char *sql = "SELECT name FROM pragma_table_info(?1)";
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) return sqlite_fail(db, rc, "SQLite open table", sql);
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    columns->emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return sqlite_fail(db, rc, "SQLite open table", sql);
  return columns->empty() ? 1 : 0;
}

std::string column_definition(const dbs_column *c) {
  if (dbms_is_integer(c)) return "INTEGER NOT NULL DEFAULT 0";
  if (dbms_is_real(c)) return "REAL NOT NULL DEFAULT 0";
  if (dbms_is_text(c)) return "TEXT COLLATE BINARY NOT NULL DEFAULT '" + std::string(size_t(c->size), ' ') + "'";
  return "BLOB NOT NULL DEFAULT x'" + std::string(size_t(c->size) * 2, '0') + "'";
}

const dbms_sql_runner kRunner = {exec, count, in_transaction, table_columns, column_definition, "DELETE FROM %s",
                                 nullptr};

int table_action(dbs_cursor *c, uint32_t command, void *argument) {
  return dbms_table_action(kRunner, c, command, static_cast<int32_t *>(argument));
}

int open_table(dbs_cursor *c) { return dbms_open_table(kRunner, c); }

}  // namespace

void sqlite_table_install(dbms_operations *server) {
  server->slots.table_action = table_action;
  server->slots.open_table = open_table;
  server->slots.row_action = dbms_row_action;
}

// The SQLite layer's tables: the runner of the shared table actions (the column types, the clear as
// DELETE and the lock as the transaction's write lock, taken then if not before, are the dialect's,
// driver/sqlite/sqlite_dd.cpp), the open of a table against its definition (PRAGMA table_info),
// and alter table (types by rebuild).
#include <sqlite3.h>

#include <string>
#include <vector>

#include "driver/dbms.h"
#include "driver/sqlite/sqlite_int.h"

namespace {

// Every statement of the runner writes (its transaction's own BEGIN and COMMIT aside).
int exec(dbs_session *s, const std::string &sql, const char *keyword) {
  sqlite3 *db = sqlite_session_db(s);
  if (!db || sqlite_write_lock(s) < 0) return -1;
  return sqlite_exec(db, sql.c_str(), keyword);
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

bool in_transaction(dbs_session *s) { return sqlite_in_transaction(s); }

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

const dbms_sql_runner kRunner = {exec, count, in_transaction, table_columns, "x'%s'", true, &sqlite_dialect};

int table_action(dbs_cursor *c, uint32_t command, int32_t *argument) {
  return dbms_table_action(kRunner, c, command, argument);
}

int open_table(dbs_cursor *c) { return dbms_open_table(kRunner, c); }

int32_t alter_table(dbs_session *s, dbs_alter *a, int32_t mode) { return dbms_alter_table(kRunner, s, a, mode); }

}  // namespace

void sqlite_table_install(dbms_operations *server) {
  server->slots.table_action = table_action;
  server->slots.open_table = open_table;
  server->slots.row_action = dbms_row_action;
  server->slots.alter_compare_columns = dbms_alter_compare_columns;
  server->slots.alter_compare_indexes = dbms_alter_compare_indexes;
  server->slots.alter_table = alter_table;
}

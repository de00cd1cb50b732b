// The PostgreSQL layer's tables: the runner of the shared table actions (the column types, the
// clear as TRUNCATE and the lock as LOCK TABLE ... IN EXCLUSIVE MODE are the dialect's,
// driver/postgres/pg_dd.cpp), the open of a table against its definition (the catalogue), and
// savepoints that keep a running transaction usable after a failed statement; alter table in
// place (ADD, DROP, ALTER COLUMN ... TYPE).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/dbms.h"
#include "driver/postgres/pg_int.h"

namespace {

bool transaction_control(const std::string &sql) {
  for (const char *word : {"BEGIN", "COMMIT", "ROLLBACK"})
    if (sql.compare(0, std::strlen(word), word) == 0) return true;
  return false;
}

struct Exec {
  PGconn *conn;
  const std::string *sql;
  const char *keyword;
};

int exec(dbs_session *s, const std::string &sql, const char *keyword) {
  PGconn *conn = pg_session_conn(s);
  if (!conn) return -1;
  if (transaction_control(sql)) return pg_exec(conn, sql.c_str(), keyword);
  Exec e{conn, &sql, keyword};
  return pg_guarded(conn, [](void *p) {
    auto *e = static_cast<Exec *>(p);
    return pg_exec(e->conn, e->sql->c_str(), e->keyword);
  }, &e);
}

int count(dbs_session *s, const std::string &sql, int64_t *n) {
  PGconn *conn = pg_session_conn(s);
  if (!conn) return -1;
  PGresult *r = PQexec(conn, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) return pg_fail(conn, r, "PostgreSQL count", sql.c_str());
  *n = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
  PQclear(r);
  return 0;
}

bool in_transaction(dbs_session *s) {
  PGconn *conn = pg_session_conn(s);
  return conn && PQtransactionStatus(conn) != PQTRANS_IDLE;
}

int table_columns(dbs_session *s, const std::string &table, std::vector<std::string> *columns) {
  PGconn *conn = pg_session_conn(s);
  if (!conn) return -1;
  const char *sql =
      "SELECT a.attname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
      "WHERE c.oid = to_regclass(quote_ident($1)) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
  const char *values[] = {table.c_str()};
  PGresult *r = PQexecParams(conn, sql, 1, nullptr, values, nullptr, nullptr, 0);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) return pg_fail(conn, r, "PostgreSQL open table", sql);
  for (int i = 0; i < PQntuples(r); i++) columns->emplace_back(PQgetvalue(r, i, 0));
  PQclear(r);
  return columns->empty() ? 1 : 0;
}

const dbms_sql_runner kRunner = {exec, count, in_transaction, table_columns, "'\\x%s'", false, &pg_dialect};

int table_action(dbs_cursor *c, uint32_t command, int32_t *argument) {
  return dbms_table_action(kRunner, c, command, argument);
}

int open_table(dbs_cursor *c) { return dbms_open_table(kRunner, c); }

int32_t alter_table(dbs_session *s, dbs_alter *a, int32_t mode) { return dbms_alter_table(kRunner, s, a, mode); }

}  // namespace

int pg_guarded(PGconn *conn, int (*step)(void *), void *context) {
  if (PQtransactionStatus(conn) != PQTRANS_INTRANS) return step(context);
  if (pg_exec(conn, "SAVEPOINT ntv_step", "PostgreSQL savepoint") < 0) return -1;
  int rc = step(context);
  if (rc >= 0) return pg_exec(conn, "RELEASE SAVEPOINT ntv_step", "PostgreSQL savepoint");
  int32_t kept = dbs_errno;
  if (pg_exec(conn, "ROLLBACK TO SAVEPOINT ntv_step", "PostgreSQL savepoint") == 0)
    pg_exec(conn, "RELEASE SAVEPOINT ntv_step", "PostgreSQL savepoint");
  dbs_errno = kept;
  return rc;
}

void pg_table_install(dbms_operations *server) {
  server->slots.table_action = table_action;
  server->slots.open_table = open_table;
  server->slots.row_action = dbms_row_action;
  server->slots.alter_compare_columns = dbms_alter_compare_columns;
  server->slots.alter_compare_indexes = dbms_alter_compare_indexes;
  server->slots.alter_table = alter_table;
}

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
  pg_settle(conn);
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

namespace {

bool succeeded(const PGresult *r) {
  ExecStatusType status = PQresultStatus(r);
  return r && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
}

// The results of the statements sent in pipeline mode up to its sync, one per statement (null
// where none came), and pipeline mode left; false when the connection failed on the way.
bool pipeline_results(PGconn *conn, PGresult **results, int n) {
  int at = 0;
  bool ended = false;
  for (int nulls = 0; nulls < 2;) {
    PGresult *r = PQgetResult(conn);
    if (!r) {  // the end of one statement's results
      ++nulls;
      ++at;
      continue;
    }
    nulls = 0;
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      ended = true;
      break;
    }
    if (at < n && !results[at]) results[at] = r;
    else PQclear(r);
  }
  return PQexitPipelineMode(conn) == 1 && ended;
}

constexpr const char *kSavepoint = "SAVEPOINT ntv_step", *kRelease = "RELEASE SAVEPOINT ntv_step";

// Pipeline mode entered inside a transaction, the savepoint, the statement `send` sends and the
// release sent at once, and the pipeline synced; false when pipeline mode was not entered
// (nothing sent). *sent: whether everything went out.
template <class Send>
bool pipe_send(PGconn *conn, Send send, bool *sent) {
  pg_settle(conn);
  if (PQtransactionStatus(conn) != PQTRANS_INTRANS || PQenterPipelineMode(conn) != 1) return false;
  *sent = PQsendQueryParams(conn, kSavepoint, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 && send() &&
          PQsendQueryParams(conn, kRelease, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 && PQpipelineSync(conn) == 1;
  return true;
}

}  // namespace

PgGuardedAnswer pg_guarded_take(PGconn *conn, bool sent) {
  PGresult *results[3] = {};
  bool ended = pipeline_results(conn, results, 3);
  PgGuardedAnswer a;
  if (!sent || !ended) {
    for (PGresult *r : results) PQclear(r);
    return a;
  }
  if (!succeeded(results[0])) {
    PQclear(results[1]);
    PQclear(results[2]);
    a.failed = results[0];
    a.step = kSavepoint;
    return a;
  }
  PQclear(results[0]);
  if (succeeded(results[1]) && succeeded(results[2])) {
    PQclear(results[2]);
    a.result = results[1];
    return a;
  }
  // The statement failed (and the release with it): the transaction goes on from the savepoint.
  if (!succeeded(results[1])) {
    a.failed = results[1];
    PQclear(results[2]);
  } else {
    PQclear(results[1]);
    a.failed = results[2];
    a.step = kRelease;
  }
  if (pg_exec(conn, "ROLLBACK TO SAVEPOINT ntv_step", "PostgreSQL savepoint") == 0)
    pg_exec(conn, kRelease, "PostgreSQL savepoint");
  return a;
}

PGresult *pg_guarded_result(PGconn *conn, const PgGuardedAnswer &a, const char *keyword, const char *text) {
  if (a.result) return a.result;
  pg_fail(conn, a.failed, a.step ? "PostgreSQL savepoint" : keyword, a.step ? a.step : text);
  return nullptr;
}

PGresult *pg_guarded_prepared(PGconn *conn, const char *name, int n, const char *const *values, const int *lengths,
                              const int *formats, const char *keyword, const char *text) {
  bool sent = false;
  if (!pipe_send(conn, [&] { return PQsendQueryPrepared(conn, name, n, values, lengths, formats, 1) == 1; }, &sent)) {
    struct Step {
      PGconn *conn;
      const char *name;
      int n;
      const char *const *values;
      const int *lengths, *formats;
      const char *keyword, *text;
      PGresult *result;
    } step{conn, name, n, values, lengths, formats, keyword, text, nullptr};
    int rc = pg_guarded(conn, [](void *context) {
      auto *s = static_cast<Step *>(context);
      PGresult *r = PQexecPrepared(s->conn, s->name, s->n, s->values, s->lengths, s->formats, 1);
      if (!succeeded(r)) return pg_fail(s->conn, r, s->keyword, s->text);
      s->result = r;
      return 0;
    }, &step);
    if (rc < 0) PQclear(step.result);
    return rc < 0 ? nullptr : step.result;
  }
  return pg_guarded_result(conn, pg_guarded_take(conn, sent), keyword, text);
}

bool pg_guarded_send(PGconn *conn, const char *sql, bool *sent) {
  return pipe_send(conn, [&] { return PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 1) == 1; },
                   sent);
}

void pg_table_install(dbms_operations *server) {
  server->slots.table_action = table_action;
  server->slots.open_table = open_table;
  server->slots.row_action = dbms_row_action;
  server->slots.alter_compare_columns = dbms_alter_compare_columns;
  server->slots.alter_compare_indexes = dbms_alter_compare_indexes;
  server->slots.alter_table = alter_table;
}

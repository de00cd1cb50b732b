// The PostgreSQL layer's server, session and transaction calls under the framework's shared slots.
//
// The database is the one libpq reaches with the connection text of the resource (empty: its
// environment); the login is peer authentication or a password file, never a password of ours.
// The server keeps a connection while attached; each session has a connection of its own. No
// statement waits for a lock: lock_timeout answers "Record is locked" at once, and the framework
// retries on its schedule. Text goes over the wire as the bytes it is (client encoding
// SQL_ASCII; the database is SQL_ASCII too, as the rows' text is no UTF-8).
#include "driver/postgres/pg_layer.h"

#include <algorithm>
#include <new>
#include <vector>

#include "driver/dbms.h"
#include "driver/postgres/pg_dd.h"
#include "driver/postgres/pg_int.h"

char *pg_conninfo_resource = nullptr;

namespace {

// Set on every session: a lock held by another session fails the statement after this long.
constexpr const char *kLockTimeout = "SET lock_timeout = '1ms'";

PgSession *session_state(dbs_session *session) { return static_cast<PgSession *>(session->dbms); }

// ---- Server and sessions ----------------------------------------------------------------------

int attach_state(dbms_server_state **out) {
  auto *state = new (std::nothrow) PgServer;
  if (!state) return dbms_refuse(DBS_E_MEMORY, "PostgreSQL connection", "\nNo memory for the server state");
  state->conninfo = pg_conninfo_resource ? pg_conninfo_resource : "";
  if (pg_connect(state->conninfo, &state->conn) < 0) {
    delete state;
    return -1;
  }
  *out = state;
  return 0;
}

// A login the users file maps the driver's user to is libpq's user; its password is never used
// (libpq finds one in the password file, or the server takes the peer).
int open_state(dbms_server_state *server, const char *login, dbms_session_state **out) {
  auto *state = new (std::nothrow) PgSession;
  if (!state) return dbms_refuse(DBS_E_MEMORY, "PostgreSQL connection", "\nNo memory for the session state");
  if (pg_connect(static_cast<PgServer *>(server)->conninfo, &state->conn, login) < 0) {
    delete state;
    return -1;
  }
  *out = state;
  return 0;
}

// Ends what the server still holds of a transaction.
int end_transaction(PGconn *conn) {
  if (PQtransactionStatus(conn) == PQTRANS_IDLE) return 0;
  return pg_exec(conn, "ROLLBACK", "PostgreSQL abort");
}

// ---- Transactions ---------------------------------------------------------------------------

// A COMMIT of a transaction that an error has aborted answers "ROLLBACK" and succeeds; nothing of
// it was committed, which the caller must hear.
int commit(PGconn *conn, int session_id) {
  PGTransactionStatusType before = PQtransactionStatus(conn);
  if (before == PQTRANS_IDLE || before == PQTRANS_INERROR) {
    end_transaction(conn);
    return dbms_refuse(DBS_E_ABORTED, "PostgreSQL commit",
                       "\nSession %d: the transaction was aborted before its commit", session_id);
  }
  PGresult *result = PQexec(conn, "COMMIT");
  if (PQresultStatus(result) != PGRES_COMMAND_OK) {
    pg_fail(conn, result, "PostgreSQL commit", "COMMIT");
    int32_t code = dbs_errno;
    end_transaction(conn);
    dbs_errno = code;
    return -1;
  }
  bool rolled_back = std::string(PQcmdStatus(result)) == "ROLLBACK";
  PQclear(result);
  if (rolled_back)
    return dbms_refuse(DBS_E_ABORTED, "PostgreSQL commit",
                       "\nSession %d: the server rolled the transaction back at its commit", session_id);
  return 0;
}

// A BEGIN inside a transaction only warns and leaves the transaction as it was (a read-only start
// would go on writing): refused instead.
int begin(PGconn *conn, const char *sql) {
  if (PQtransactionStatus(conn) != PQTRANS_IDLE)
    return dbms_refuse(DBS_E_IN_TRANSACTION, "PostgreSQL begin", "\nA transaction is already running");
  return pg_exec(conn, sql, "PostgreSQL begin");
}

PGconn *conn_of(dbms_session_state *state) {
  PGconn *conn = static_cast<PgSession *>(state)->conn;
  pg_settle(conn);
  return conn;
}

constexpr dbms_engine kEngine = {
    "PostgreSQL",
    &pg_conninfo_resource,
    PG_CONNINFO_RESOURCE,
    attach_state,
    open_state,
    [](dbms_session_state *state) {
      ++static_cast<PgSession *>(state)->transactions;
      return end_transaction(conn_of(state));
    },
    [](dbms_session_state *state, bool read_only) {
      ++static_cast<PgSession *>(state)->transactions;
      return begin(conn_of(state), read_only ? "BEGIN READ ONLY" : "BEGIN");
    },
    [](dbms_session_state *state, int32_t id) {
      ++static_cast<PgSession *>(state)->transactions;
      return commit(conn_of(state), id);
    },
    "pg",
};

}  // namespace

// ---- Shared by the layer's files ----------------------------------------------------------------

PgServer::~PgServer() { PQfinish(conn); }
PgSession::~PgSession() {
  pg_settle(conn);
  PQfinish(conn);
}

namespace {
// The commands sent ahead and not yet read, at most one a connection.
std::vector<PgAhead *> &sent_ahead() {
  static std::vector<PgAhead *> sent;
  return sent;
}
}  // namespace

void PgAhead::send(PGconn *conn, const std::string &sql, int32_t n) {
  if (!pg_guarded_send(conn, sql.c_str(), &sent_whole)) return;
  rows = n;
  sent_on = conn;
  sent_ahead().push_back(this);
}

void PgAhead::take(PGconn *conn) {
  answer = pg_guarded_take(conn, sent_whole);
  taken = true;
}

PGresult *PgAhead::result(PGconn *conn, const char *keyword, const char *text) {
  PgGuardedAnswer a = answer;
  answer = {};
  taken = false;
  return pg_guarded_result(conn, a, keyword, text);
}

void PgAhead::drop(PGconn *conn) {
  pg_settle(conn);
  PQclear(answer.result);
  PQclear(answer.failed);
  answer = {};
  taken = false;
}

void pg_settle(PGconn *conn) {
  std::vector<PgAhead *> &sent = sent_ahead();
  if (sent.empty() || !conn) return;
  auto at = std::find_if(sent.begin(), sent.end(), [conn](const PgAhead *a) { return a->sent_on == conn; });
  if (at == sent.end()) return;
  PgAhead *ahead = *at;
  sent.erase(at);
  ahead->sent_on = nullptr;
  ahead->take(conn);
}

int pg_check_conninfo(const char *conninfo) {
  char *error = nullptr;
  PQconninfoOption *options = PQconninfoParse(conninfo ? conninfo : "", &error);
  bool password = false;
  for (PQconninfoOption *o = options; o && o->keyword; ++o)
    if (std::string(o->keyword) == "password" && o->val && *o->val) password = true;
  PQconninfoFree(options);
  // libpq's reason may quote the text, which could hold a password: it is not repeated.
  PQfreemem(error);
  if (!options)
    return dbms_refuse(DBS_E_CONFIGURATION, "PostgreSQL connection",
                       "\nResource pg_conninfo is no connection text libpq accepts (keyword=value pairs or "
                       "a postgresql:// URI)");
  if (password)
    return dbms_refuse(DBS_E_CONFIGURATION, "PostgreSQL connection",
                       "\nResource pg_conninfo holds a password, which is refused: log in by peer "
                       "authentication or with a password file (~/.pgpass, PGPASSFILE)");
  return 0;
}

int pg_connect(const std::string &conninfo, PGconn **conn, const char *user) {
  *conn = nullptr;
  if (pg_check_conninfo(conninfo.c_str()) < 0) return -1;
  // The connection text first, so that the client encoding and a mapped user after it win.
  const char *keys[] = {"dbname", "client_encoding", user && *user ? "user" : nullptr, nullptr};
  const char *values[] = {conninfo.c_str(), "SQL_ASCII", user, nullptr};
  PGconn *c = PQconnectdbParams(keys, values, 1);
  if (!c) return dbms_refuse(DBS_E_MEMORY, "PostgreSQL connection", "\nNo memory for a connection");
  if (PQstatus(c) != CONNECTION_OK) {
    // libpq's message names the server and the user, never a password.
    dbms_refuse(510, "PostgreSQL connection", "\nCannot connect: %s",
                PQerrorMessage(c));  // "Database not on"
    PQfinish(c);
    return -1;
  }
  if (pg_exec(c, kLockTimeout, "PostgreSQL connection") < 0) {
    PQfinish(c);
    return -1;
  }
  *conn = c;
  return 0;
}

PgSession *pg_session_state(dbs_session *session) { return session_state(session); }

PGconn *pg_session_conn(dbs_session *session) {
  PgSession *state = session_state(session);
  if (state) {
    pg_settle(state->conn);
    return state->conn;
  }
  dbs_errno = DBS_E_ILLEGAL_STATE;
  return nullptr;
}

void pg_layer_install(dbms_operations *server) {
  dbms_install_engine(server, &kEngine);
  // PostgreSQL's own limits: columns of a table, of an index, and the bytes of a name.
  server->caps.max_columns = 1600;
  server->caps.max_key_parts = 32;
  server->caps.max_name_length = 63;
  server->caps.table_prefix = "";
  server->caps.index_prefix = "";
  // The resources that switch profiling and statistics on (a threshold in seconds, an interval
  // in seconds; negative: off), each with its log's name in "<name>_name".
  server->profiling_resource = "pgprof";
  server->statistics_resource = "pgstat";
  pg_dd_install(server);
  pg_table_install(server);
  pg_stmt_install(server);
  pg_native_install(server);
}

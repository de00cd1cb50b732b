// The SQLite layer's server, session and transaction slots.
//
// One database file holds every company (the tables carry the company in their names). The
// server keeps a connection while attached, which also puts the file into write-ahead-log mode;
// each session has a connection of its own. Nothing waits for a lock: a locked answer goes back
// to the framework at once, and the framework retries on its schedule. A plain read locks
// nothing: until its first write (or locking read) a writing transaction reads as the engine's
// own statements do, each seeing what is committed, and only then takes the write lock (BEGIN
// IMMEDIATE), so sessions conflict at their first write and not half-way through their work; a
// read-only transaction runs under PRAGMA query_only.
#include "driver/sqlite/sqlite_layer.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/al_path.h"
#include "driver/dbms_layer.h"
#include "driver/sqlite/sqlite_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_main.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/sqlite/sqlite_int.h"

char *sqlite_database_resource = nullptr;

namespace {

SqliteServer *server_state(dbms_operations *server) { return static_cast<SqliteServer *>(server->dbms); }

SqliteSession *session_state(dbs_session *session) { return static_cast<SqliteSession *>(session->dbms); }

// ---- Server ---------------------------------------------------------------------------------

int detach_server(dbms_operations *server) {
  SqliteServer *state = server_state(server);
  if (!state) return 0;
  sqlite3_close_v2(state->db);
  delete state;
  server->dbms = nullptr;
  return 0;
}

int attach_server(dbms_operations *server) {
  detach_server(server);
  if (dbms_layer_resource(&sqlite_database_resource, SQLITE_DATABASE_RESOURCE) < 0) return -1;
  auto *state = new (std::nothrow) SqliteServer;
  if (!state) return dbms_refuse(DBS_E_MEMORY, "SQLite attach", "\nNo memory for the server state");
  state->path = sqlite_database_path();
  if (state->path.empty() || sqlite_connect(state->path, &state->db) < 0 ||
      sqlite_exec(state->db, "PRAGMA journal_mode=WAL", "SQLite attach") < 0) {
    sqlite3_close_v2(state->db);
    delete state;
    return -1;
  }
  server->dbms = state;
  return 0;
}

// The framework's standard system codes are all the layer answers.
int system_request(dbms_operations *, int code, uint8_t **data, uint16_t *length) {
  return dbs_system_request(code, data, length);
}

// ---- Sessions -------------------------------------------------------------------------------

int open_session(dbs_session *session) {
  SqliteServer *server = server_state(session->server);
  if (!server) {
    return dbms_refuse(DBS_E_ILLEGAL_STATE, "SQLite session",
                       "\nSession %d opened while the server is not attached", session->id);
  }
  auto *state = new (std::nothrow) SqliteSession;
  if (!state) return dbms_refuse(DBS_E_MEMORY, "SQLite attach", "\nNo memory for the session state");
  if (sqlite_connect(server->path, &state->db) < 0) {
    delete state;
    return -1;
  }
  session->dbms = state;
  return 0;
}

// Ends what the engine still holds of a transaction and leaves the connection writable again.
int end_transaction(SqliteSession *state) {
  int result = 0;
  state->write_pending = false;
  if (!sqlite3_get_autocommit(state->db)) result = sqlite_exec(state->db, "ROLLBACK", "SQLite abort");
  if (state->query_only && sqlite_exec(state->db, "PRAGMA query_only=0", "SQLite abort") < 0)
    result = -1;
  else
    state->query_only = false;
  return result;
}

// The framework aborts a running transaction before it detaches; what is left (a transaction
// the framework did not know of) must not reach the next user of the session.
int detach_session(dbs_session *session) {
  SqliteSession *state = session_state(session);
  return state ? end_transaction(state) : 0;
}

int close_session(dbs_session *session) {
  SqliteSession *state = session_state(session);
  if (!state) return 0;
  sqlite3_close_v2(state->db);
  delete state;
  session->dbms = nullptr;
  return 0;
}

// ---- Transactions ---------------------------------------------------------------------------

int commit(SqliteSession *state) {
  if (state->write_pending) return end_transaction(state);  // it wrote nothing
  if (sqlite3_get_autocommit(state->db)) {
    // The engine ended the transaction itself (it rolls back on some failures): nothing of it
    // was committed, which the caller must hear.
    end_transaction(state);
    return dbms_refuse(DBS_E_ABORTED, "SQLite commit",
                       "\nThe database rolled the transaction back before its commit");
  }
  if (sqlite_exec(state->db, "COMMIT", "SQLite commit") < 0) {
    // The framework takes the transaction as ended either way: do not leave it open.
    int32_t code = dbs_errno;
    end_transaction(state);
    dbs_errno = code;
    return -1;
  }
  return end_transaction(state);
}

int begin(SqliteSession *state, bool read_only) {
  if (!sqlite3_get_autocommit(state->db) || state->write_pending)
    return dbms_refuse(DBS_E_IN_TRANSACTION, "SQLite begin", "\nA transaction is already running");
  if (!read_only) {
    state->write_pending = true;  // the write lock waits for the first write
    return 0;
  }
  if (sqlite_exec(state->db, "PRAGMA query_only=1", "SQLite begin") < 0) return -1;
  state->query_only = true;
  if (sqlite_exec(state->db, "BEGIN", "SQLite begin") < 0) {
    int32_t code = dbs_errno;
    end_transaction(state);
    dbs_errno = code;
    return -1;
  }
  return 0;
}

int transaction_event(dbs_session *session, uint32_t command) {
  SqliteSession *state = session_state(session);
  uint32_t op = command & 0xFF;
  if (op != DBS_TRANS_START && op != DBMS_TRANS_READ_ONLY && op != DBS_TRANS_COMMIT && op != DBS_TRANS_ABORT)
    return 0;
  if (!state) {
    return dbms_refuse(DBS_E_ILLEGAL_STATE, "SQLite transaction",
                       "\nTransaction command %u on session %d, which is not open", op, session->id);
  }
  switch (op) {
    case DBS_TRANS_START: return begin(state, false);
    case DBMS_TRANS_READ_ONLY: return begin(state, true);
    case DBS_TRANS_COMMIT: return commit(state);
    default: return end_transaction(state);
  }
}

}  // namespace

// ---- Shared by the layer's files ----------------------------------------------------------------

namespace {

// Another local user could have planted the database or its directory: both must be of the
// installation's owner (of its root), root or this process's user, and writable by nobody else. A
// name that does not exist yet is fine (the file is made in the checked directory).
bool trusted_place(const std::string &path, bool directory) {
  struct stat st, root;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT && !directory;
  bool owner = st.st_uid == 0 || st.st_uid == geteuid() ||
               (stat(al_vse_dir(), &root) == 0 && st.st_uid == root.st_uid);
  if (owner && (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && !(st.st_mode & S_IWOTH)) return true;
  dbms_refuse(510, "SQLite database", "\n%s is not owned by the installation's owner or is writable by others: refused",
              path.c_str());
  return false;
}

}  // namespace

std::string sqlite_database_path() {
  if (sqlite_database_resource && *sqlite_database_resource) return sqlite_database_resource;
  const char *root = al_vse_dir();
  if (!*root) {
    dbms_refuse(DBS_E_CONFIGURATION, "SQLite database",
                "\nNo installation root (VSE) for the database file, and resource %s is empty",
                SQLITE_DATABASE_RESOURCE);
    return "";
  }
  std::string dir = std::string(root) + "/db";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    dbms_refuse(510, "SQLite database", "\nCannot create the directory %s: %s", dir.c_str(),
                std::strerror(errno));
    return "";
  }
  if (!trusted_place(dir, true) || !trusted_place(dir + "/ntv.sqlite", false)) return "";
  return dir + "/ntv.sqlite";
}

int sqlite_connect(const std::string &path, sqlite3 **db) {
  *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string step = "open " + path;
    sqlite_fail(*db, rc, "SQLite open", step.c_str());
    sqlite3_close_v2(*db);
    *db = nullptr;
    return -1;
  }
  sqlite3_extended_result_codes(*db, 1);
  sqlite3_busy_timeout(*db, 0);
  // LIKE matches case as the shell's ALIKE does.
  bool failed = sqlite_exec(*db, "PRAGMA foreign_keys=OFF", "SQLite open") < 0 ||
                sqlite_exec(*db, "PRAGMA case_sensitive_like=ON", "SQLite open") < 0;
  if (!failed && (rc = sqlite_stmt_functions(*db)) != SQLITE_OK) {
    sqlite_fail(*db, rc, "SQLite open", "functions");
    failed = true;
  }
  if (failed) {
    sqlite3_close_v2(*db);
    *db = nullptr;
    return -1;
  }
  return 0;
}

sqlite3 *sqlite_session_db(dbs_session *session) {
  SqliteSession *state = session_state(session);
  if (state) return state->db;
  dbs_errno = DBS_E_ILLEGAL_STATE;
  return nullptr;
}

int sqlite_write_lock(dbs_session *session) {
  SqliteSession *state = session_state(session);
  if (!state) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    return -1;
  }
  if (!state->write_pending) return 0;
  if (sqlite_exec(state->db, "BEGIN IMMEDIATE", "SQLite begin") < 0) return -1;  // still pending
  state->write_pending = false;
  return 0;
}

bool sqlite_in_transaction(dbs_session *session) {
  SqliteSession *state = session_state(session);
  return state && (state->write_pending || !sqlite3_get_autocommit(state->db));
}

void sqlite_layer_install(dbms_operations *server) {
  dbms_slots &slots = server->slots;
  slots.attach_server = attach_server;
  slots.detach_server = detach_server;
  slots.system_request = system_request;
  slots.open_session = open_session;
  slots.detach_session = detach_session;
  slots.close_session = close_session;
  slots.transaction_event = transaction_event;
  // SQLite's own limits (SQLITE_MAX_COLUMN, also the columns of an index); names are unbounded.
  server->caps.max_columns = 2000;
  server->caps.max_key_parts = 2000;
  server->caps.max_name_length = 0;
  server->caps.table_prefix = "";
  server->caps.index_prefix = "";
  // The resources that switch profiling and statistics on (a threshold in seconds, an interval
  // in seconds; negative: off), each with its log's name in "<name>_name".
  server->profiling_resource = "sqliteprof";
  server->statistics_resource = "sqlitestat";
  sqlite_dd_install(server);
  sqlite_table_install(server);
  sqlite_stmt_install(server);
}

// The SQLite layer's server, session and transaction calls under the framework's shared slots.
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

#include "driver/dbms.h"
#include "driver/sqlite/sqlite_dd.h"
#include "driver/sqlite/sqlite_int.h"

char *sqlite_database_resource = nullptr;

namespace {

SqliteSession *session_state(dbs_session *session) { return static_cast<SqliteSession *>(session->dbms); }

// ---- Server and sessions ----------------------------------------------------------------------

int attach_state(dbms_server_state **out) {
  auto *state = new (std::nothrow) SqliteServer;
  if (!state) return dbms_refuse(DBS_E_MEMORY, "SQLite attach", "\nNo memory for the server state");
  state->path = sqlite_database_path();
  if (state->path.empty() || sqlite_connect(state->path, &state->db) < 0 ||
      sqlite_exec(state->db, "PRAGMA journal_mode=WAL", "SQLite attach") < 0) {
    delete state;
    return -1;
  }
  *out = state;
  return 0;
}

// The database file is the installation's: a mapped login does not change it.
int open_state(dbms_server_state *server, const char *, dbms_session_state **out) {
  auto *state = new (std::nothrow) SqliteSession;
  if (!state) return dbms_refuse(DBS_E_MEMORY, "SQLite attach", "\nNo memory for the session state");
  if (sqlite_connect(static_cast<SqliteServer *>(server)->path, &state->db) < 0) {
    delete state;
    return -1;
  }
  *out = state;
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

// ---- Transactions ---------------------------------------------------------------------------

int commit(SqliteSession *state, int32_t) {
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

constexpr dbms_engine kEngine = {
    "SQLite",
    &sqlite_database_resource,
    SQLITE_DATABASE_RESOURCE,
    attach_state,
    open_state,
    [](dbms_session_state *state) { return end_transaction(static_cast<SqliteSession *>(state)); },
    [](dbms_session_state *state, bool read_only) { return begin(static_cast<SqliteSession *>(state), read_only); },
    [](dbms_session_state *state, int32_t id) { return commit(static_cast<SqliteSession *>(state), id); },
    "sqlite",
};

}  // namespace

// ---- Shared by the layer's files ----------------------------------------------------------------

SqliteServer::~SqliteServer() { sqlite3_close_v2(db); }
namespace {

std::vector<SqliteSession *> &live_sessions() {
  static std::vector<SqliteSession *> live;
  return live;
}

}  // namespace

SqliteSession::SqliteSession() { live_sessions().push_back(this); }

SqliteSession::~SqliteSession() {
  std::vector<SqliteSession *> &live = live_sessions();
  for (size_t i = 0; i < live.size(); ++i)
    if (live[i] == this) {
      live.erase(live.begin() + std::ptrdiff_t(i));
      break;
    }
  for (auto &k : kept) sqlite3_finalize(k.second);
  sqlite3_close_v2(db);
}

namespace {

// Another local user could have planted the database or its directory: both must be of the
// installation's owner (of its root), root or this process's user, and writable by nobody else. A
// name that does not exist yet is fine (the file is made in the checked directory).
bool trusted_place(const std::string &path, bool directory) {
  struct stat st, root;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT && !directory;
  bool owner = st.st_uid == 0 || st.st_uid == geteuid() ||
               (stat(dbms_install_dir(), &root) == 0 && st.st_uid == root.st_uid);
  if (owner && (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && !(st.st_mode & S_IWOTH)) return true;
  dbms_refuse(510, "SQLite database", "\n%s is not owned by the installation's owner or is writable by others: refused",
              path.c_str());
  return false;
}

}  // namespace

std::string sqlite_database_path() {
  if (sqlite_database_resource && *sqlite_database_resource) return sqlite_database_resource;
  const char *root = dbms_install_dir();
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

SqliteSession *sqlite_session_state(dbs_session *session) {
  SqliteSession *state = session_state(session);
  if (!state) dbs_errno = DBS_E_ILLEGAL_STATE;
  return state;
}

sqlite3 *sqlite_session_db(dbs_session *session) {
  SqliteSession *state = session_state(session);
  if (state) return state->db;
  dbs_errno = DBS_E_ILLEGAL_STATE;
  return nullptr;
}

namespace {

// Enough for the statements a program runs again and again on one connection; each kept one
// holds its compiled program.
constexpr size_t kKeptStatements = 16;

}  // namespace

int sqlite_session_prepare(SqliteSession *state, const std::string &text, sqlite3_stmt **stmt) {
  for (size_t i = state->kept.size(); i-- > 0;)
    if (state->kept[i].first == text) {
      *stmt = state->kept[i].second;
      state->kept.erase(state->kept.begin() + std::ptrdiff_t(i));
      return SQLITE_OK;
    }
  *stmt = nullptr;
  return sqlite3_prepare_v2(state->db, text.c_str(), int(text.size()), stmt, nullptr);
}

void sqlite_session_keep(SqliteSession *state, sqlite3 *db, const std::string &text, sqlite3_stmt *stmt) {
  const std::vector<SqliteSession *> &live = live_sessions();
  bool kept = false;
  for (SqliteSession *s : live)
    if (s == state && s->db == db) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      try {
        if (s->kept.size() >= kKeptStatements) {
          sqlite3_finalize(s->kept.front().second);
          s->kept.erase(s->kept.begin());
        }
        s->kept.emplace_back(text, stmt);
        kept = true;
      } catch (const std::bad_alloc &) {
      }
      break;
    }
  if (!kept) sqlite3_finalize(stmt);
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
  dbms_install_engine(server, &kEngine);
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
  sqlite_native_install(server);
}

// What the files of the SQLite layer share: the server's and a session's state (the `dbms`
// pointers of the server record and of dbs_session), the database file, and the one way an
// SQLite failure becomes a dbs_errno.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver/dbms.h"

struct sqlite3;
struct sqlite3_stmt;

// The server's state: the database file and the connection held while the server is attached.
struct SqliteServer : dbms_server_state {
  std::string path;
  sqlite3 *db = nullptr;
  ~SqliteServer() override;
};

// A session's state: its own connection, opened with the session and closed with it.
struct SqliteSession : dbms_session_state {
  sqlite3 *db = nullptr;
  bool query_only = false;  // a read-only transaction runs with PRAGMA query_only
  bool write_pending = false;  // a writing transaction started, its write lock not yet taken
  // The statements of the SQL cursors closed on this connection, reset, by their texts, the
  // latest last: a cursor of the same text takes its statement again instead of preparing one.
  std::vector<std::pair<std::string, sqlite3_stmt *>> kept;
  SqliteSession();            // among the live sessions
  ~SqliteSession() override;  // no more: finalizes the kept statements, closes the connection
};

// The layer's dialect (driver/sqlite/sqlite_dd.cpp).
extern const dbms_dialect sqlite_dialect;

// The value of the resource naming the database file (a freeable copy; null or empty: default).
extern char *sqlite_database_resource;

// The database file: the resource's value, else "$VSE/db/ntv.sqlite" (its directory made 0700
// when missing). Empty with dbs_errno set when there is no installation root.
std::string sqlite_database_path();

// Opens a connection to `path` as every connection of the layer is set up: write-ahead log,
// no busy wait (the framework retries a locked answer itself), foreign keys off, LIKE matching
// case, the layer's functions defined. 0, or -1 with dbs_errno set and *db null.
int sqlite_connect(const std::string &path, sqlite3 **db);

// The session's connection; null (dbs_errno 215) when the session was not opened.
sqlite3 *sqlite_session_db(dbs_session *session);
// The session's state; null (dbs_errno 215) when the session was not opened.
SqliteSession *sqlite_session_state(dbs_session *session);
// A statement of `text` on the connection of an open session's state: one kept for the text, else
// newly prepared (sqlite3_prepare_v2's result code; *stmt null on failure).
int sqlite_session_prepare(SqliteSession *state, const std::string &text, sqlite3_stmt **stmt);
// A statement of the connection `db` of the session state that prepared it, no longer used by its
// cursor: reset, its bindings cleared and kept for the next cursor of the same text (the oldest
// of more than a few finalized); finalized when that state is no longer live or has another
// connection (a cursor may outlive its session).
void sqlite_session_keep(SqliteSession *state, sqlite3 *db, const std::string &text, sqlite3_stmt *stmt);
// Before a write or a locking read: a writing transaction that has not taken the write lock yet
// begins now (BEGIN IMMEDIATE). 0, or -1 with dbs_errno (107 while another session writes).
int sqlite_write_lock(dbs_session *session);
// Whether the session runs a transaction (its write lock taken or still to come).
bool sqlite_in_transaction(dbs_session *session);

// The slots of the layer's tables (table actions, open table, row commands) and of its SQL
// cursors, each file installing its own.
void sqlite_table_install(dbms_operations *server);
void sqlite_stmt_install(dbms_operations *server);
// The native road's dialect: the node factory, the one-row table, the capability words.
void sqlite_native_install(dbms_operations *server);
// The functions the layer's statement texts call, on a new connection: 0 or an SQLite error code.
int sqlite_stmt_functions(sqlite3 *db);

// ---- Errors ---------------------------------------------------------------------------------

// The dbs_errno of an SQLite result code (extended codes too) and its message.
int sqlite_error_code(int rc, const char *message);
// Sets dbs_errno from the connection's last error (`rc` when db is null), reports it in the error
// log under `keyword` naming `step` (answers the framework expects, such as a locked row, are not
// logged), and returns -1.
int sqlite_fail(sqlite3 *db, int rc, const char *keyword, const char *step);
// Runs statements without results: 0, or sqlite_fail's -1.
int sqlite_exec(sqlite3 *db, const char *sql, const char *keyword);

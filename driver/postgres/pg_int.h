// What the files of the PostgreSQL layer share: the server's and a session's state (the `dbms`
// pointers of the server record and of dbs_session), the connection set-up, and the one way a
// libpq failure becomes a dbs_errno.
#pragma once
#include <libpq-fe.h>

#include <string>

#include "driver/dbms.h"

// The server's state: the connection text and the connection held while the server is attached.
struct PgServer : dbms_server_state {
  std::string conninfo;
  PGconn *conn = nullptr;
  ~PgServer() override;
};

// A session's state: its own connection, opened with the session and closed with it.
struct PgSession : dbms_session_state {
  PGconn *conn = nullptr;
  // Counts the session's transaction starts and ends: a select cursor declared in one lives only
  // as long as it.
  uint64_t transactions = 0;
  ~PgSession() override;
};

// The answers of a command sent under a savepoint (pg_guarded_send, pg_guarded_take).
struct PgGuardedAnswer {
  PGresult *result = nullptr, *failed = nullptr;
  const char *step = nullptr;
};

// A cursor's next block asked ahead on a session's connection while the rows of the last are
// still being served: the savepoint, the FETCH and the release sent at once (pg_guarded_send),
// their answers read in when the cursor wants the block or before anything else uses the
// connection, whichever comes first (libpq holds one command at a time, and a command sent behind
// an unread answer would drop it). A FETCH that failed is rolled back to its savepoint as it is
// read in, so that a block the program never asks for leaves the transaction as it was; the
// cursor's fetch that wants the block answers its failure.
struct PgAhead {
  // Sends `sql`, a FETCH of `rows` rows (nothing when it cannot be sent, as outside a
  // transaction: the cursor's next fetch then asks it as usual).
  void send(PGconn *conn, const std::string &sql, int32_t rows);
  // The block read in (`taken` after pg_settle): its result (the caller clears it), or null with
  // its failure reported (pg_fail, the command named by `keyword` and `text`).
  PGresult *result(PGconn *conn, const char *keyword, const char *text);
  // Reads in what `conn` has sent ahead (pg_settle) and drops this block.
  void drop(PGconn *conn);
  // Reads the answers in (pg_settle).
  void take(PGconn *conn);

  int32_t rows = 0;           // the rows asked
  bool taken = false;         // read in: `answer`
  bool sent_whole = false;    // all of it went out
  PGconn *sent_on = nullptr;  // while sent and not read
  PgGuardedAnswer answer;
};
// Reads in what was sent ahead on `conn`, if anything: each use of a session's connection comes
// after it (the layer's calls do it; so do pg_exec, pg_guarded and pg_session_conn).
void pg_settle(PGconn *conn);

// The layer's dialect (driver/postgres/pg_dd.cpp).
extern const dbms_dialect pg_dialect;

// The value of the connection-text resource (a freeable copy; null or empty: libpq's environment).
extern char *pg_conninfo_resource;

// 0 when libpq can use the connection text and it holds no password; else -1, dbs_errno 402 and
// a message that names neither the text nor the password.
int pg_check_conninfo(const char *conninfo);

// Connects as every connection of the layer does: bytes passed as they are (client encoding
// SQL_ASCII), a lock conflict answered at once (lock_timeout; the framework retries). 0, or -1
// with dbs_errno set and *conn null. `user` (null: the connection text's) is the login to take.
int pg_connect(const std::string &conninfo, PGconn **conn, const char *user = nullptr);

// The session's connection; null (dbs_errno 215) when the session was not opened.
PGconn *pg_session_conn(dbs_session *session);
// The session's state (null when it was not opened).
PgSession *pg_session_state(dbs_session *session);

// Runs `step` (0 or -1) so that a failure leaves a running transaction usable: inside one, under
// a savepoint that a failure rolls back to. Its result.
int pg_guarded(PGconn *conn, int (*step)(void *), void *context);
// A prepared statement with binary parameters and results, guarded as pg_guarded guards a step;
// the savepoint, the statement and the release go to the server at once, so that the guard
// costs a round trip only when the statement fails. Its result (the caller clears it), or null
// with the failure reported (`keyword` and `text` name it).
PGresult *pg_guarded_prepared(PGconn *conn, const char *name, int n, const char *const *values, const int *lengths,
                              const int *formats, const char *keyword, const char *text);
// A command of no parameters with binary results sent under that savepoint in the same way,
// without waiting for its answer; false (nothing sent) outside a transaction. *sent: whether all
// of it went out.
bool pg_guarded_send(PGconn *conn, const char *sql, bool *sent);
// The answers of such a command, pipeline mode left: the command's result when all succeeded;
// else the failed result and the step it belongs to (null: the command; a null result and step:
// the connection failed), the transaction gone on from the savepoint when one was made.
PgGuardedAnswer pg_guarded_take(PGconn *conn, bool sent);
// The answer's result (the caller clears it), or null with its failure reported (pg_fail, the
// command named by `keyword` and `text`).
PGresult *pg_guarded_result(PGconn *conn, const PgGuardedAnswer &answer, const char *keyword, const char *text);

// The slots of the layer's tables (table actions, open table, row commands) and of its SQL
// cursors, each file installing its own.
void pg_table_install(dbms_operations *server);
void pg_stmt_install(dbms_operations *server);
// The native road's dialect: the node factory, the one-row table, the capability words.
void pg_native_install(dbms_operations *server);

// Type oids of the server's catalogue that the layer uses for its columns.
enum : int16_t { PG_INT2 = 21, PG_INT4 = 23, PG_INT8 = 20, PG_FLOAT4 = 700, PG_FLOAT8 = 701, PG_BPCHAR = 1042, PG_BYTEA = 17 };

// ---- Errors ---------------------------------------------------------------------------------

// The dbs_errno of an SQLSTATE (null: none, as when the connection is gone).
int pg_error_code(const char *sqlstate);
// Sets dbs_errno from a failed result (null: from the connection), reports it in the error log
// under `keyword` naming `step` (answers the framework expects, such as a locked row, are not
// logged), clears the result and returns -1.
int pg_fail(PGconn *conn, PGresult *result, const char *keyword, const char *step);
// Runs statements whose results are not wanted: 0, or pg_fail's -1.
int pg_exec(PGconn *conn, const char *sql, const char *keyword);

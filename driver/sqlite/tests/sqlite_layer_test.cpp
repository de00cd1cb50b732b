// The SQLite layer's server, session and transaction slots, called directly on a hand-made
// server record; what a transaction did is read back with the sqlite3 command-line program.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "driver/dbs_resources.h"
#include "driver/dbs_server.h"
#include "driver/sqlite/sqlite_int.h"
#include "driver/sqlite/sqlite_layer.h"
#include "tests/test_util.h"

namespace {

constexpr uint32_t kCommit = 1, kReadOnly = 2, kAbort = 3, kStart = 6;

class SqliteLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite_layer_install(&server_);
    ASSERT_EQ(server_.slots.attach_server(&server_), 0) << dbs_errno;
    for (int i = 0; i < 2; ++i) {
      sessions_[i].server = &server_;
      sessions_[i].id = i + 1;
      ASSERT_EQ(server_.slots.open_session(&sessions_[i]), 0) << dbs_errno;
    }
    Cli("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT)");
  }
  void TearDown() override {
    for (dbs_session &s : sessions_) EXPECT_EQ(server_.slots.close_session(&s), 0);
    EXPECT_EQ(server_.slots.detach_server(&server_), 0);
  }

  std::string Path() const { return vse_.path() + "/db/ntv.sqlite"; }
  // What the sqlite3 program prints for the statements, on the database file.
  std::string Cli(const std::string &sql) const {
    return ntv_test::CommandOutput("sqlite3 '" + Path() + "' \"" + sql + "\" 2>&1");
  }
  int Tx(int session, uint32_t command) {
    dbs_errno = 0;
    return server_.slots.transaction_event(&sessions_[session], command);
  }
  // A statement on a session's connection: 0, or the layer's error number.
  int32_t Exec(int session, const char *sql) {
    dbs_errno = 0;
    sqlite_exec(sqlite_session_db(&sessions_[session]), sql, "test");
    return dbs_errno;
  }
  // A writing statement as the layer's own statements run one: the transaction's write lock
  // first (taken at its first write), then the statement.
  int32_t Write(int session, const char *sql) {
    dbs_errno = 0;
    if (sqlite_write_lock(&sessions_[session]) < 0) return dbs_errno;
    return Exec(session, sql);
  }

  ntv_test::ScratchVse vse_;
  dbms_operations server_{};
  dbs_session sessions_[2]{};
};

TEST_F(SqliteLayer, DatabaseFileInPrivateDirectoryInWriteAheadLogMode) {
  struct stat st {};
  ASSERT_EQ(stat((vse_.path() + "/db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Cli("PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(server_.caps.max_columns, 2000);
}

// Each step on session 0; another process sees nothing of it until the commit.
TEST_F(SqliteLayer, BeginCommitAbortSeenFromOutside) {
  struct Step {
    const char *sql;
    uint32_t end;  // commit or abort
    const char *outside;
  } steps[] = {
      {"INSERT INTO t VALUES (1, 'a')", kCommit, "1|a\n"},
      {"INSERT INTO t VALUES (2, 'b')", kAbort, "1|a\n"},
      {"UPDATE t SET v = 'c'", kCommit, "1|c\n"},
      {"DELETE FROM t", kAbort, "1|c\n"},
  };
  std::string before;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.sql);
    ASSERT_EQ(Tx(0, kStart), 0) << dbs_errno;
    ASSERT_EQ(Write(0, step.sql), 0);
    EXPECT_EQ(Cli("SELECT * FROM t"), before);
    EXPECT_EQ(Tx(0, step.end), 0) << dbs_errno;
    EXPECT_EQ(Cli("SELECT * FROM t"), step.outside);
    before = step.outside;
  }
}

TEST_F(SqliteLayer, ReadOnlyStartRefusesWritesUntilItEnds) {
  ASSERT_EQ(Tx(0, kReadOnly), 0) << dbs_errno;
  EXPECT_EQ(Tx(0, kStart), -1) << "no writing start inside it";
  EXPECT_EQ(dbs_errno, 203);
  EXPECT_EQ(Exec(0, "SELECT count(*) FROM t"), 0);
  EXPECT_EQ(Exec(0, "INSERT INTO t VALUES (1, 'a')"), 204);
  EXPECT_EQ(Tx(0, kCommit), 0) << dbs_errno;
  ASSERT_EQ(Tx(0, kStart), 0) << dbs_errno;
  EXPECT_EQ(Exec(0, "INSERT INTO t VALUES (1, 'a')"), 0);
  EXPECT_EQ(Tx(0, kCommit), 0) << dbs_errno;
  EXPECT_EQ(Cli("SELECT count(*) FROM t"), "1\n");
}

// Two writing transactions meet at their first writes: the second answers "Record is locked" at
// once (the framework retries), and writes once the first has ended; neither start waits.
TEST_F(SqliteLayer, LockConflictAnswersLockedWithoutWaiting) {
  ASSERT_EQ(Tx(0, kStart), 0) << dbs_errno;
  ASSERT_EQ(Write(0, "INSERT INTO t VALUES (1, 'a')"), 0);
  ASSERT_EQ(Tx(1, kStart), 0) << "a start takes no lock: " << dbs_errno;
  EXPECT_EQ(Exec(1, "SELECT count(*) FROM t"), 0) << "a plain read is not held up by a writer";
  EXPECT_EQ(Write(1, "INSERT INTO t VALUES (2, 'b')"), 107);
  EXPECT_EQ(Tx(1, kAbort), 0);
  EXPECT_EQ(Tx(1, kReadOnly), 0) << "readers are not held up by a writer";
  EXPECT_EQ(Tx(1, kAbort), 0);
  ASSERT_EQ(Tx(0, kCommit), 0) << dbs_errno;
  ASSERT_EQ(Tx(1, kStart), 0) << dbs_errno;
  EXPECT_EQ(Write(1, "INSERT INTO t VALUES (2, 'b')"), 0);
  EXPECT_EQ(Tx(1, kAbort), 0);
}

TEST_F(SqliteLayer, EngineErrorsBecomeTheFrameworksNumbers) {
  struct Case {
    const char *sql;
    int32_t code;
  } cases[] = {
      {"SELECT * FROM missing", 506},
      {"CREATE TABLE t(k)", 507},
      {"CREATE INDEX t_1 ON t(v); CREATE INDEX t_1 ON t(v)", 507},
      {"INSERT INTO t VALUES (7, 'x'); INSERT INTO t VALUES (7, 'y')", 100},
      {"SELEC 1", 304},
  };
  for (const Case &c : cases) EXPECT_EQ(Exec(0, c.sql), c.code) << c.sql;
  // Codes no statement here provokes.
  EXPECT_EQ(sqlite_error_code(SQLITE_FULL, nullptr), 523);
  EXPECT_EQ(sqlite_error_code(SQLITE_IOERR_SHORT_READ, nullptr), 304);
  EXPECT_EQ(sqlite_error_code(SQLITE_BUSY_SNAPSHOT, nullptr), 107);
}

// A transaction the engine ended on its own is not reported as committed.
TEST_F(SqliteLayer, CommitOfATransactionTheEngineRolledBackFails) {
  ASSERT_EQ(Tx(0, kStart), 0) << dbs_errno;
  ASSERT_EQ(Write(0, "INSERT INTO t VALUES (1, 'a'); ROLLBACK"), 0);
  EXPECT_EQ(Tx(0, kCommit), -1);
  EXPECT_EQ(dbs_errno, 850);
  EXPECT_EQ(Tx(0, kStart), 0) << "the session goes on: " << dbs_errno;
  EXPECT_EQ(Tx(0, kCommit), 0);
}

// Detaching leaves nothing of a transaction for the session's next user.
TEST_F(SqliteLayer, DetachEndsWhatTheEngineStillHolds) {
  ASSERT_EQ(Tx(0, kReadOnly), 0);
  ASSERT_EQ(server_.slots.detach_session(&sessions_[0]), 0);
  EXPECT_TRUE(sqlite3_get_autocommit(sqlite_session_db(&sessions_[0])));
  EXPECT_EQ(Exec(0, "INSERT INTO t VALUES (1, 'a')"), 0) << "query_only is off again";
}


// A cursor's statement kept at its close comes back for the next cursor of the same text on the
// same connection only, from its first row and with no value bound; the oldest of more than
// sixteen is finalized, and one of a session that has gone is finalized at once.
TEST_F(SqliteLayer, ClosedCursorsStatementsComeBackByTheirText) {
  ASSERT_EQ(Exec(0, "INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, 'b')"), 0);
  SqliteSession *one = sqlite_session_state(&sessions_[0]), *two = sqlite_session_state(&sessions_[1]);
  ASSERT_TRUE(one && two);
  const std::string text = "SELECT v FROM t WHERE k >= ? OR ? IS NULL ORDER BY k";
  sqlite3_stmt *first = nullptr;
  ASSERT_EQ(sqlite_session_prepare(one, text, &first), SQLITE_OK);
  sqlite3_bind_int(first, 1, 2);
  sqlite3_bind_int(first, 2, 0);
  ASSERT_EQ(sqlite3_step(first), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(first, 0)), "b");
  sqlite_session_keep(one, one->db, text, first);
  ASSERT_EQ(one->kept.size(), 1u);

  sqlite3_stmt *other = nullptr;
  ASSERT_EQ(sqlite_session_prepare(two, text, &other), SQLITE_OK);
  EXPECT_NE(other, first) << "another connection prepares its own";
  sqlite3_finalize(other);

  sqlite3_stmt *again = nullptr;
  ASSERT_EQ(sqlite_session_prepare(one, text, &again), SQLITE_OK);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(one->kept.empty());
  ASSERT_EQ(sqlite3_step(again), SQLITE_ROW) << "no bound value: both markers null";
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(again, 0)), "a");
  sqlite_session_keep(one, one->db, text, again);

  for (int i = 0; i < 20; ++i) {
    sqlite3_stmt *s = nullptr;
    const std::string each = "SELECT " + std::to_string(i);
    ASSERT_EQ(sqlite_session_prepare(one, each, &s), SQLITE_OK);
    sqlite_session_keep(one, one->db, each, s);
  }
  ASSERT_EQ(one->kept.size(), 16u);
  EXPECT_EQ(one->kept.front().first, "SELECT 4");
  EXPECT_EQ(one->kept.back().first, "SELECT 19");

  sqlite3_stmt *orphan = nullptr;
  ASSERT_EQ(sqlite_session_prepare(two, text, &orphan), SQLITE_OK);
  sqlite3 *db = two->db;
  ASSERT_EQ(server_.slots.close_session(&sessions_[1]), 0);
  sqlite_session_keep(two, db, text, orphan);  // finalized: the state is no longer live
  ASSERT_EQ(server_.slots.open_session(&sessions_[1]), 0);
  EXPECT_TRUE(sqlite_session_state(&sessions_[1])->kept.empty());
}
// The system codes are the framework's: a client version other than 1025 is refused.
TEST_F(SqliteLayer, SystemRequestsAreTheFrameworks) {
  uint8_t version[4] = {0, 0, 4, 1};  // 1025, big-endian
  uint8_t *data = version;
  uint16_t length = 4;
  EXPECT_EQ(server_.slots.system_request(&server_, 5, &data, &length), 0);
  version[3] = 0;
  EXPECT_EQ(server_.slots.system_request(&server_, 5, &data, &length), -1);
  EXPECT_EQ(dbs_errno, 511);
}

TEST(SqliteLayerServer, UnusableDatabaseFileFailsTheAttach) {
  ntv_test::ScratchVse vse;
  dbms_operations server{};
  sqlite_layer_install(&server);
  sqlite_database_resource = strdup((vse.path() + "/no/such/dir/x.sqlite").c_str());
  EXPECT_EQ(server.slots.attach_server(&server), -1);
  EXPECT_EQ(dbs_errno, 510);
  EXPECT_EQ(server.dbms, nullptr);
  std::free(sqlite_database_resource);
  sqlite_database_resource = nullptr;
}

// $VSE/db or its file as another local user could have planted them: a directory writable by
// others or of another user, a file of another user or a link. The attach refuses each with 510
// and writes nothing into the planted file.
TEST(SqliteLayerServer, APlantedDatabaseOrDirectoryIsRefused) {
  struct Case {
    const char *name;
    const char *set_up;  // a shell command run in $VSE (as this user)
    const char *plant;   // one run as another user in $VSE/db, or null
  } cases[] = {
      {"a directory writable by others", "mkdir db && chmod 777 db", nullptr},
      {"a directory of another user", "mkdir db && chown nobody db", nullptr},
      {"a file of another user", "mkdir db && chgrp nogroup db && chmod 770 db", "echo theirs > ntv.sqlite"},
      {"a file that is a link", "mkdir db && touch elsewhere && ln -s ../elsewhere db/ntv.sqlite", nullptr},
  };
  for (const Case &c : cases) {
    ntv_test::ScratchVse vse;
    chmod(vse.scratch("").c_str(), 0755);
    chmod(vse.path().c_str(), 0755);
    al_set_vse_dir(vse.path().c_str());
    std::string why;
    if (ntv_test::AsOtherUser("true", &why) < 0) GTEST_SKIP() << why;
    ASSERT_EQ(std::system(("cd '" + vse.path() + "' && (" + c.set_up + ")").c_str()), 0) << c.name;
    if (c.plant) {
      ASSERT_EQ(ntv_test::AsOtherUser("cd '" + vse.path() + "/db' && " + c.plant, &why), 0) << c.name;
    }
    dbms_operations server{};
    sqlite_layer_install(&server);
    EXPECT_EQ(server.slots.attach_server(&server), -1) << c.name;
    EXPECT_EQ(dbs_errno, 510) << c.name;
    if (c.plant) {
      EXPECT_EQ(ntv_test::ReadFile(vse.path() + "/db/ntv.sqlite"), "theirs\n") << c.name;
    }
    EXPECT_EQ(ntv_test::ReadFile(vse.path() + "/elsewhere"), "") << c.name;
  }
}

// The layer's resource joins the set loaded at ATT_SERVER and takes its value from the files.
TEST(SqliteLayerServer, ResourceFileNamesTheDatabaseFile) {
  ntv_test::ScratchVse vse;
  ntv_test::SavedEnv own("USR_DBS_RES"), env("SQLITE_DATABASE");
  unsetenv("SQLITE_DATABASE");
  al_res_reset_for_test();
  dbs_resources_reset_for_test();
  log_set_progname("dbstest", 0, 1, 1);
  al_set_vse_dir(vse.path().c_str());
  std::string path = vse.scratch("elsewhere.sqlite");
  ntv_test::WriteFile(vse.scratch("own_res"), "sqlite_database: " + path + "\n");
  setenv("USR_DBS_RES", vse.scratch("own_res").c_str(), 1);
  dbms_operations server{};
  dbs_server = &server;
  sqlite_layer_install(&server);
  ASSERT_EQ(dbs_load_resources(), 0);  // as ATT_SERVER does before the layer's attach
  ASSERT_EQ(server.slots.attach_server(&server), 0) << dbs_errno;
  EXPECT_STREQ(sqlite_database_resource, path.c_str());
  EXPECT_EQ(ntv_test::CommandOutput("sqlite3 '" + path + "' 'PRAGMA journal_mode'"), "wal\n");
  struct stat st {};
  EXPECT_NE(stat((vse.path() + "/db").c_str(), &st), 0) << "no default directory made";
  EXPECT_EQ(server.slots.detach_server(&server), 0);
  dbs_server = nullptr;
  al_res_reset_for_test();
  dbs_resources_reset_for_test();
}

}  // namespace

// The PostgreSQL layer's server, session and transaction slots, called directly on a hand-made
// server record against the test run's cluster; what a transaction did is read back with psql.
// Each test works in a schema of its own, as the tests of the run share one database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "driver/dbs_server.h"
#include "driver/postgres/pg_int.h"
#include "driver/postgres/pg_layer.h"
#include "tests/captured_log.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"

namespace {

constexpr uint32_t kCommit = 1, kReadOnly = 2, kAbort = 3, kStart = 6;

// The resource's value for a case (the resource owns a freeable copy).
void SetConninfo(const std::string &text) {
  std::free(pg_conninfo_resource);
  pg_conninfo_resource = text.empty() ? nullptr : strdup(text.c_str());
}

class PgLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    host_ = ntv_test::PgClusterHost(&why);
    ASSERT_FALSE(host_.empty()) << why;
    pghost_.emplace("PGHOST", host_.c_str());  // libpq's environment names the server
    schema_ = ntv_test::PgTestSchema("s");
    ASSERT_EQ(
        Psql("CREATE SCHEMA " + schema_ + "; CREATE TABLE " + schema_ + ".t(k int PRIMARY KEY, v text)"), "");
    SetConninfo("options='-csearch_path=" + schema_ + "'");
    pg_layer_install(&server_);
    ASSERT_EQ(server_.slots.attach_server(&server_), 0) << dbs_errno;
    for (int i = 0; i < 2; ++i) {
      sessions_[i].server = &server_;
      sessions_[i].id = i + 1;
      ASSERT_EQ(server_.slots.open_session(&sessions_[i]), 0) << dbs_errno;
    }
  }
  void TearDown() override {
    for (dbs_session &s : sessions_) EXPECT_EQ(server_.slots.close_session(&s), 0);
    EXPECT_EQ(server_.slots.detach_server(&server_), 0);
    SetConninfo("");
    if (!schema_.empty()) Psql("DROP SCHEMA " + schema_ + " CASCADE");
  }

  std::string Psql(const std::string &sql) { return ntv_test::Psql(sql); }
  std::string Rows() { return Psql("SELECT * FROM " + schema_ + ".t ORDER BY k"); }
  int Tx(int session, uint32_t command) {
    dbs_errno = 0;
    return server_.slots.transaction_event(&sessions_[session], command);
  }
  // A statement on a session's connection: 0, or the layer's error number.
  int32_t Exec(int session, const std::string &sql) {
    dbs_errno = 0;
    pg_exec(pg_session_conn(&sessions_[session]), sql.c_str(), "test");
    return dbs_errno;
  }

  ntv_test::ScratchVse vse_;
  std::string host_, schema_;
  std::optional<ntv_test::SavedEnv> pghost_;
  dbms_operations server_{};
  dbs_session sessions_[2]{};
};

TEST_F(PgLayer, SessionsTalkBytesInTheTestDatabase) {
  PGconn *conn = pg_session_conn(&sessions_[0]);
  EXPECT_STREQ(PQparameterStatus(conn, "client_encoding"), "SQL_ASCII");
  EXPECT_STREQ(PQparameterStatus(conn, "server_encoding"), "SQL_ASCII");
  PGresult *r = PQexec(conn, "SHOW lock_timeout");
  EXPECT_STREQ(PQgetvalue(r, 0, 0), "1ms");
  PQclear(r);
}

// Each step on session 0; another process sees nothing of it until the commit.
TEST_F(PgLayer, BeginCommitAbortSeenFromOutside) {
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
    ASSERT_EQ(Exec(0, step.sql), 0);
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(Tx(0, step.end), 0) << dbs_errno;
    EXPECT_EQ(Rows(), step.outside);
    before = step.outside;
  }
}

TEST_F(PgLayer, ReadOnlyStartRefusesWritesUntilItEnds) {
  ASSERT_EQ(Tx(0, kReadOnly), 0) << dbs_errno;
  EXPECT_EQ(Tx(0, kStart), -1) << "no writing start inside it";
  EXPECT_EQ(dbs_errno, 203);
  EXPECT_EQ(Exec(0, "SELECT count(*) FROM t"), 0);
  EXPECT_EQ(Exec(0, "INSERT INTO t VALUES (1, 'a')"), 204);
  EXPECT_EQ(Tx(0, kAbort), 0) << dbs_errno;
  ASSERT_EQ(Tx(0, kStart), 0) << dbs_errno;
  EXPECT_EQ(Exec(0, "INSERT INTO t VALUES (1, 'a')"), 0);
  EXPECT_EQ(Tx(0, kCommit), 0) << dbs_errno;
  EXPECT_EQ(Rows(), "1|a\n");
}

// A row one session has changed: the other's change of it answers "Record is locked" at once
// (the framework retries) instead of waiting for the first transaction's end.
TEST_F(PgLayer, LockConflictAnswersLockedWithoutWaiting) {
  ASSERT_EQ(Psql("INSERT INTO " + schema_ + ".t VALUES (1, 'a')"), "");
  ASSERT_EQ(Tx(0, kStart), 0);
  ASSERT_EQ(Exec(0, "UPDATE t SET v = 'b' WHERE k = 1"), 0);
  ASSERT_EQ(Tx(1, kStart), 0);
  EXPECT_EQ(Exec(1, "UPDATE t SET v = 'c' WHERE k = 1"), 107);
  EXPECT_EQ(Tx(1, kAbort), 0);
  EXPECT_EQ(Tx(0, kCommit), 0) << dbs_errno;
  EXPECT_EQ(Rows(), "1|b\n");
}

TEST_F(PgLayer, ServerErrorsBecomeTheFrameworksNumbers) {
  struct Case {
    const char *sql;
    int32_t code;
  } cases[] = {
      {"SELECT * FROM missing", 506},
      {"CREATE TABLE t(k int)", 507},
      {"CREATE INDEX t_1 ON t(v); CREATE INDEX t_1 ON t(v)", 507},
      {"INSERT INTO t VALUES (7, 'x'); INSERT INTO t VALUES (7, 'y')", 100},
      {"SELECT nosuch FROM t", 512},
      {"SELEC 1", 304},
  };
  for (const Case &c : cases) EXPECT_EQ(Exec(0, c.sql), c.code) << c.sql;
  // States no statement here provokes: a class, a code of a class, none at all.
  EXPECT_EQ(pg_error_code("08006"), 522);
  EXPECT_EQ(pg_error_code("28P01"), 540);
  EXPECT_EQ(pg_error_code(nullptr), 522);
}

// A transaction an error has aborted is not reported as committed, and the session goes on.
TEST_F(PgLayer, CommitOfAnAbortedTransactionFails) {
  ASSERT_EQ(Tx(0, kStart), 0);
  ASSERT_EQ(Exec(0, "INSERT INTO t VALUES (1, 'a')"), 0);
  ASSERT_EQ(Exec(0, "SELECT * FROM missing"), 506);
  EXPECT_EQ(Exec(0, "INSERT INTO t VALUES (2, 'b')"), 850);
  EXPECT_EQ(Tx(0, kCommit), -1);
  EXPECT_EQ(dbs_errno, 850);
  EXPECT_EQ(Rows(), "");
  ASSERT_EQ(Tx(0, kStart), 0) << dbs_errno;
  EXPECT_EQ(Exec(0, "INSERT INTO t VALUES (3, 'c')"), 0);
  EXPECT_EQ(Tx(0, kCommit), 0);
  EXPECT_EQ(Rows(), "3|c\n");
}

TEST_F(PgLayer, DetachEndsWhatTheServerStillHolds) {
  ASSERT_EQ(Tx(0, kStart), 0);
  ASSERT_EQ(Exec(0, "INSERT INTO t VALUES (1, 'a')"), 0);
  ASSERT_EQ(server_.slots.detach_session(&sessions_[0]), 0);
  EXPECT_EQ(PQtransactionStatus(pg_session_conn(&sessions_[0])), PQTRANS_IDLE);
  EXPECT_EQ(Rows(), "");
}

// A connection text with a password is refused before anything connects, in either form, and
// the password reaches no log.
TEST(PgLayerServer, PasswordInTheConnectionTextIsRefused) {
  ntv_test::ScratchVse vse;
  const char *texts[] = {"host=/nowhere user=u password=Secret1", "postgresql://u:Secret1@localhost/db"};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    dbms_operations server{};
    pg_layer_install(&server);
    SetConninfo(text);
    ntv_test::CapturedLogBlocks log;
    EXPECT_EQ(server.slots.attach_server(&server), -1);
    EXPECT_EQ(dbs_errno, 402);
    EXPECT_EQ(server.dbms, nullptr);
    EXPECT_EQ(log.with("holds a password, which is refused").size(), 1u);
    for (const ntv_test::CapturedBlock &block : log.blocks())
      EXPECT_EQ(block.text.find("Secret1"), std::string::npos) << block.text;
  }
  SetConninfo("");
}

}  // namespace

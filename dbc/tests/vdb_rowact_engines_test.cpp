// Rows written and read through the layer on both engines (the SQLite driver and the PostgreSQL
// driver, each a child over a socket): a table created, 1000 rows inserted in one transaction,
// read back by key, updated under delayed locks, deleted and counted, with the engine's own
// client (sqlite3, psql) agreeing at each step; and a driver killed in the middle of a
// transaction, after which the engine holds exactly the committed rows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "tests/pg_cluster.h"

namespace {

using layer_test::LayerTest;

std::string g_out;  // where the child writes what it logged before the loss ended it
void write_out() {
  if (FILE *f = std::fopen(g_out.c_str(), "w")) {
    std::fprintf(f, "%s", ntv_test::CapturedText().c_str());
    std::fclose(f);
  }
}

const char kDict[] =
    "domain tename s clen=10\n"
    "domain tenum l\n"
    "table tcend001\n"
    "  column name domain=tename\n"
    "  column num domain=tenum\n"
    "  column Refcntd domain=tenum\n"
    "  column Refcntu domain=tenum\n"
    "  key 1 parts=name\n";

class Engines : public layer_test::EngineLayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    UseEngine("r");
    if (HasFatalFailure()) return;
    dd_test::Describe(kDict);
    Tabledef(std::string("*::") + GetParam() + "\n");
  }
  void Begin() {
    ASSERT_EQ(vdb_logon("tester"), 0);
    ASSERT_EQ(vdb_start_session("main"), 1);
    ASSERT_EQ(vdb_open(requests_, &h_, "tcend001", 100, 2, 1), 0);
  }
  void Set(int i, int32_t num) {
    std::memset(name_, ' ', sizeof name_);
    std::string n = "row" + std::to_string(i);
    std::memcpy(name_, n.data(), n.size());
    std::memcpy(num_, &num, 4);
  }
  int32_t Num() const {
    int32_t v;
    std::memcpy(&v, num_, 4);
    return v;
  }
  int Act(int command) { return vdb_row_action(h_, 0, 100, command); }
  int Updates() {
    int n = 0;
    for (const std::string &line : layer_test::Transcript()) n += line.rfind("EXE_UPDATE", 0) == 0;
    return n;
  }

  vdb_table *h_ = nullptr;
  char name_[10] = {}, num_[4] = {};
  vdb_column_request requests_[2] = {{name_, sizeof name_, 1, "tcend001.name", DD_STRING},
                                     {num_, sizeof num_, 1, "tcend001.num", DD_LONG}};
};

TEST_P(Engines, ThousandRowsWrittenReadUpdatedDeleted) {
  Begin();
  int32_t a = 0;
  ASSERT_EQ(vdb_table_action(&a, 100, h_, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText();
  EXPECT_EQ(Engine("select count(*) from tcend001_100;"), "0\n");
  layer_test::Transcript().clear();
  // The buffered inserts (db_insert(51)); a plain one goes to the driver at once.
  for (int i = 0; i < 1000; i++) {
    Set(i, i);
    ASSERT_EQ(Act(62), 0) << i << " " << vdb_errno;
  }
  EXPECT_EQ(Updates(), 0);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno << ntv_test::CapturedText();
  EXPECT_EQ(Updates(), 1);  // one EXE_UPDATE for the driver session
  EXPECT_EQ(Engine("select count(*), sum(num) from tcend001_100;"), "1000|499500\n");

  for (int i = 0; i < 1000; i++) {
    Set(i, -1);
    ASSERT_EQ(Act(DB_EQ), 0) << i << " " << vdb_errno;
    ASSERT_EQ(Num(), i);
  }
  // Under delayed locks: the first hundred get 1000 more.
  for (int i = 0; i < 100; i++) {
    Set(i, -1);
    ASSERT_EQ(Act(DB_EQ_DELAYED), 0) << i;
    Set(i, Num() + 1000);
    ASSERT_EQ(Act(DB_UPDATE_DELAYED), 0) << i << " " << vdb_errno;
  }
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno << ntv_test::CapturedText();
  EXPECT_EQ(Engine("select count(*), sum(num) from tcend001_100;"), "1000|599500\n");
  // A row another program changes between the delayed read and the buffered update
  // (db_update(51)), which meets it at the commit.
  Set(500, -1);
  ASSERT_EQ(Act(DB_EQ_DELAYED), 0);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0);
  EXPECT_EQ(Engine("update tcend001_100 set num = 7 where trim(name) = 'row500';"), "");
  Set(500, 5000);
  ASSERT_EQ(Act(63), 0);
  EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), -1);
  EXPECT_EQ(vdb_get_detail_error(1, nullptr, nullptr, nullptr), 201);
  EXPECT_EQ(Engine("select num from tcend001_100 where trim(name) = 'row500';"), "7\n");
  // Deleted under record locks, then counted.
  for (int i = 0; i < 1000; i += 2) {
    Set(i, 0);
    ASSERT_EQ(Act(DB_EQ_LOCKED), 0) << i;
    ASSERT_EQ(Act(DB_DELETE), 0) << i << " " << vdb_errno;
  }
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, 1), 0) << vdb_errno << ntv_test::CapturedText();
  int32_t rows = 0;
  ASSERT_EQ(vdb_table_action(&rows, 100, h_, TBL_NR_ROWS), 0) << vdb_errno;
  EXPECT_EQ(rows, 500);
  EXPECT_EQ(Engine("select count(*) from tcend001_100;"), "500\n");
  Set(2, 0);
  EXPECT_EQ(Act(DB_EQ), -1);
  EXPECT_EQ(vdb_errno, 111);
}

TEST_P(Engines, DriverKilledInATransactionKeepsExactlyTheCommittedRows) {
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  g_out = root_ + "/tmp/child.out";
  pid_t child = fork();
  if (child == 0) {
    ntv_test::CaptureLog();
    std::atexit(write_out);
    int32_t pid = -1;
    Begin();
    int32_t a = 0;
    bool ok = vdb_table_action(&a, 100, h_, TBL_CREATE_TABLE) == 0;
    for (int round = 0; ok && round < 3; round++) {
      for (int i = 0; ok && i < 50; i++) {
        Set(round * 50 + i, i);
        ok = Act(DB_INSERT) == 0;
      }
      ok = ok && vdb_transaction_action(TRANS_COMMIT, 1) == 0;
    }
    // An open transaction whose rows the driver already holds (a read flushes them).
    for (int i = 0; ok && i < 40; i++) {
      Set(1000 + i, i);
      ok = Act(DB_INSERT) == 0;
    }
    Set(1000, 0);
    ok = ok && Act(DB_EQ) == 0;
    if (ok) pid = vdb_get_transaction(1)->sessions->server->pid;
    if (write(to_parent[1], &pid, sizeof pid) != sizeof pid || pid < 0) _exit(3);
    char go;
    if (read(to_child[0], &go, 1) != 1) _exit(4);
    vdb_transaction_action(TRANS_COMMIT, 1);  // the driver is gone: the loss ends the process
    _exit(2);
  }
  int32_t driver = -1;
  ASSERT_EQ(read(to_parent[0], &driver, sizeof driver), ssize_t(sizeof driver));
  ASSERT_GT(driver, 0);
  kill(driver, SIGKILL);
  usleep(100000);
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
  std::string text = ntv_test::ReadFile(g_out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << text;
  EXPECT_NE(text.find("Detected server disconnection"), std::string::npos) << text;
  EXPECT_EQ(Engine("select count(*), min(trim(name)), max(trim(name)) from tcend001_100;"), "150|row0|row99\n");
  EXPECT_EQ(Engine("select count(*) from tcend001_100 where trim(name) like 'row10__';"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Drivers, Engines, ::testing::Values("sqlite", "postgres"));

}  // namespace

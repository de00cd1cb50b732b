// The layer's reads in key order end to end: single-table statements through the classic
// interface and the older query processor to the real SQLite driver (a child over a socket),
// which serves their views; the rows a walk visits against what sqlite3 returns for the same
// order on the driver's database file.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dbc/vdb_actions.h"
#include "dbc/vdb_ssts.h"
#include "queryproc/tests/qp_plan_fixture.h"
#include "sql/sql_install.h"
#include "tests/test_util.h"

namespace {

using qp_plan_test::PlanTest;

class SstsEngine : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    if (HasFatalFailure()) return;
    dbc_update_seams = DbcUpdateSeams{};  // the real view messages and flushes
    sql_install_services();
    for (const char *table : {"qpttt100", "qpuuu100"}) {
      vdb_table *h = nullptr;
      ASSERT_EQ(vdb_open(nullptr, &h, table, 1, 0, trans_), 0) << table << " " << vdb_errno;
      int32_t a = 0;
      ASSERT_EQ(vdb_table_action(&a, 1, h, TBL_CREATE_TABLE), 0) << table << " " << vdb_errno;
      if (std::string(table) == "qpttt100") h_ = h;
    }
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0) << vdb_errno;
    // 50 rows whose key 2 (a) comes in runs of 10, longer than a set.
    std::string rows = "insert into qpttt100_001 (k, a, b, s, f, Refcntu, Refcntd) values ";
    for (int k = 1; k <= 50; ++k)
      rows += (k > 1 ? "," : "") + std::string("(") + std::to_string(k) + "," + std::to_string(k * 7 % 5) + "," +
              std::to_string(k % 3) + ",'x   '," + std::to_string(k) + ",0,0)";
    ASSERT_EQ(Sqlite(rows + ";"), "");
    const dd_table *t = get_dd_table("qpttt100");
    k_ = find_dd_column(t, "k")->offset;
    a_ = find_dd_column(t, "a")->offset;
  }
  void TearDown() override {
    vdb_classic_sql_reset();
    PlanTest::TearDown();
  }
  std::string Sqlite(const std::string &sql) {
    return ntv_test::CommandOutput("sqlite3 '" + root_ + "/db/ntv.sqlite' \"" + sql + "\" 2>&1");
  }
  unsigned char *Row() { return vdb_row_buffer(h_, 1); }
  static int32_t Get(const unsigned char *p) { return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]); }
  static void Put(unsigned char *p, int32_t v) {
    p[0] = uint8_t(uint32_t(v) >> 24), p[1] = uint8_t(uint32_t(v) >> 16), p[2] = uint8_t(uint32_t(v) >> 8), p[3] = uint8_t(v);
  }
  int Act(int command) { return vdb_row_action(h_, 0, 1, command); }
  void Order(int key) {
    int32_t k = key;
    ASSERT_EQ(vdb_table_action(&k, 1, h_, TBL_CHANGE_ORDER), 0);
  }
  // The keys k visited from a start command on by a step command, one line each.
  std::string Walk(int start, int step, int limit = 1000) {
    std::string out;
    for (int rc = Act(start); rc == 0 && limit-- > 0; rc = Act(step)) out += std::to_string(Get(Row() + k_)) + "\n";
    last_ = vdb_errno;
    return out;
  }
  vdb_table *h_ = nullptr;
  int k_ = 0, a_ = 0, last_ = 0;
};

TEST_F(SstsEngine, WalksOnAKeyWithDuplicatesVisitEveryRowOnceInSqlsOrder) {
  Order(2);
  std::string forward = Sqlite("select k from qpttt100_001 order by a, k;");
  ASSERT_EQ(std::count(forward.begin(), forward.end(), '\n'), 50);
  EXPECT_EQ(Walk(DB_FIRST, DB_NEXT), forward) << AllErrors() << ntv_test::CapturedText();
  EXPECT_EQ(last_, 110);
  EXPECT_EQ(Walk(DB_LAST, DB_PREV), Sqlite("select k from qpttt100_001 order by a desc, k desc;"));
  EXPECT_EQ(last_, 110);
}

TEST_F(SstsEngine, ReadsByValueAgreeWithSql) {
  Order(2);
  struct Case {
    int command;
    const char *sql;
  } cases[] = {
      {DB_GE, "select k from qpttt100_001 where a >= 2 order by a, k;"},
      {DB_GT, "select k from qpttt100_001 where a > 2 order by a, k;"},
      {DB_EQ, "select k from qpttt100_001 where a >= 2 order by a, k;"},
      {DB_LE, "select k from qpttt100_001 where a <= 2 order by a desc, k desc;"},
      {DB_LT, "select k from qpttt100_001 where a < 2 order by a desc, k desc;"},
  };
  for (const Case &c : cases) {
    std::memset(Row(), 0, 8);
    Put(Row() + a_, 2);
    bool down = c.command == DB_LE || c.command == DB_LT;
    EXPECT_EQ(Walk(c.command, down ? DB_PREV : DB_NEXT), Sqlite(c.sql)) << command_name(c.command);
  }
  // db_eq on a value no row has.
  Put(Row() + a_, 9);
  EXPECT_EQ(Act(DB_EQ), -1);
  EXPECT_EQ(vdb_errno, 111);
}

TEST_F(SstsEngine, EndsOfTheTableAndRowsGoneOrAdded) {
  // db_last on an empty table: the end of the table.
  vdb_table *u = nullptr;
  ASSERT_EQ(vdb_open(nullptr, &u, "qpuuu100", 1, 0, trans_), 0);
  EXPECT_EQ(vdb_row_action(u, 0, 1, DB_LAST), -1);
  EXPECT_EQ(vdb_errno, 110);
  vdb_close(u);
  // db_curr on a row another program deleted.
  Order(2);
  ASSERT_EQ(Act(DB_FIRST), 0);
  int32_t first = Get(Row() + k_);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0);  // the driver's read ends with it
  ASSERT_EQ(Sqlite("delete from qpttt100_001 where k = " + std::to_string(first) + ";"), "");
  EXPECT_EQ(Act(DB_CURR), -1);
  EXPECT_EQ(vdb_errno, 112);
  // A buffered insert is there for the next read: the read sends it first.
  Put(Row() + k_, 500);
  Put(Row() + a_, 0);
  ASSERT_EQ(Act(DB_INSERT), 0) << vdb_errno;
  Put(Row() + k_, 0);
  std::string run = Walk(DB_GE, DB_NEXT, 12);
  EXPECT_NE(run.find("500\n"), std::string::npos) << run;
  EXPECT_EQ(Sqlite("select count(*) from qpttt100_001 where k = 500;"), "0\n");  // not committed yet
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0) << vdb_errno;
  EXPECT_EQ(Sqlite("select count(*) from qpttt100_001 where k = 500;"), "1\n");
}

}  // namespace

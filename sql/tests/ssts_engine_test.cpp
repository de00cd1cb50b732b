// The layer's reads in key order end to end on SQLite (a driver child over a socket, and the
// same driver loaded into the process) and PostgreSQL (a child): single-table statements through
// the classic interface and the older query processor to the driver, which serves their views;
// the rows a walk visits against what the engine's own client (sqlite3, psql) returns for the
// same order.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_ssts.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "queryproc/tests/qp_fixture.h"
#include "sql/sql_install.h"
#include "tests/pg_cluster.h"

namespace {

// Key 2 (a, b) allows duplicates.
const char kDict[] =
    "domain qskey l\n"
    "domain qsnum l\n"
    "table qpsst100\n"
    "  column k domain=qskey\n"
    "  column a domain=qsnum\n"
    "  column b domain=qsnum\n"
    "  column Refcntd domain=qskey\n"
    "  column Refcntu domain=qskey\n"
    "  key 1 parts=k\n"
    "  key 2 parts=a,b dup\n"
    "table qpssu100\n"
    "  column k domain=qskey\n"
    "  column Refcntd domain=qskey\n"
    "  column Refcntu domain=qskey\n"
    "  key 1 parts=k\n";

class SstsEngine : public layer_test::EngineLayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    UseEngine("s");
    if (HasFatalFailure()) return;
    // "<driver>/dbexpr": the driver hands the tables to the DBMS as DB expressions.
    if (std::string(GetParam()).find("/dbexpr") != std::string::npos) db_expr_mode_.emplace("DB_EXPR_MODE", "1");
    dd_test::Describe(kDict);
    Tabledef("*::" + Driver() + "\n");
    qp_test::Errors().clear();
    qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(qp_test::CollectError));
    queryproc_install_services();
    sql_install_services();
    ASSERT_EQ(vdb_logon("tester"), 0) << ntv_test::CapturedText();
    trans_ = vdb_start_session("ssts");
    ASSERT_GT(trans_, 0);
    for (const char *table : {"qpsst100", "qpssu100"}) {
      vdb_table *h = nullptr;
      ASSERT_EQ(vdb_open(nullptr, &h, table, 100, 0, trans_), 0) << table << " " << vdb_errno;
      int32_t a = 0;
      ASSERT_EQ(vdb_table_action(&a, 100, h, TBL_CREATE_TABLE), 0) << table << " " << vdb_errno;
      if (std::string(table) == "qpsst100") h_ = h;
    }
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0) << vdb_errno;
    // 50 rows whose key 2 (a, b) comes in runs of 10 or more, longer than a set.
    std::string rows = "INSERT INTO qpsst100_100 VALUES ";
    for (int k = 1; k <= 50; ++k)
      rows += (k > 1 ? "," : "") + std::string("(") + std::to_string(k) + "," + std::to_string(k * 7 % 3) + "," +
              std::to_string(k % 2) + ",0,0)";
    ASSERT_EQ(Engine(rows), "");
    const dd_table *t = get_dd_table("qpsst100");
    k_ = find_dd_column(t, "k")->offset;
    a_ = find_dd_column(t, "a")->offset;
    b_ = find_dd_column(t, "b")->offset;
  }
  void TearDown() override {
    vdb_classic_sql_reset();
    qp_init_func(SQL_FUNC_ERROR, nullptr);
    EngineLayerTest::TearDown();
  }
  std::string Sql(const std::string &sql) { return Engine(sql); }
  unsigned char *Row() { return vdb_row_buffer(h_, 100); }
  static int32_t Get(const unsigned char *p) { return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]); }
  static void Put(unsigned char *p, int32_t v) {
    p[0] = uint8_t(uint32_t(v) >> 24), p[1] = uint8_t(uint32_t(v) >> 16), p[2] = uint8_t(uint32_t(v) >> 8), p[3] = uint8_t(v);
  }
  int Act(int command) { return vdb_row_action(h_, 0, 100, command); }
  void Order(int key) {
    int32_t k = key;
    ASSERT_EQ(vdb_table_action(&k, 100, h_, TBL_CHANGE_ORDER), 0);
  }
  // The keys k visited from a start command on by a step command, one line each.
  std::string Walk(int start, int step, int limit = 1000) {
    std::string out;
    for (int rc = Act(start); rc == 0 && limit-- > 0; rc = Act(step)) out += std::to_string(Get(Row() + k_)) + "\n";
    last_ = vdb_errno;
    return out;
  }
  vdb_table *h_ = nullptr;
  int32_t trans_ = 0;
  int k_ = 0, a_ = 0, b_ = 0, last_ = 0;
  std::optional<ntv_test::SavedEnv> db_expr_mode_;
};

TEST_P(SstsEngine, WalksOnAKeyWithDuplicatesVisitEveryRowOnceInSqlsOrder) {
  Order(2);
  std::string forward = Sql("select k from qpsst100_100 order by a, b, k;");
  ASSERT_EQ(std::count(forward.begin(), forward.end(), '\n'), 50) << forward;
  EXPECT_EQ(Walk(DB_FIRST, DB_NEXT), forward) << ntv_test::CapturedText();
  EXPECT_EQ(last_, 110);
  EXPECT_EQ(Walk(DB_LAST, DB_PREV), Sql("select k from qpsst100_100 order by a desc, b desc, k desc;"));
  EXPECT_EQ(last_, 110);
}

TEST_P(SstsEngine, ReadsByValueAgreeWithSql) {
  Order(2);
  struct Case {
    int command;
    const char *sql;
  } cases[] = {
      {DB_GE, "select k from qpsst100_100 where a > 1 or (a = 1 and b >= 0) order by a, b, k;"},
      {DB_GT, "select k from qpsst100_100 where a > 1 or (a = 1 and b > 0) order by a, b, k;"},
      {DB_EQ, "select k from qpsst100_100 where a > 1 or (a = 1 and b >= 0) order by a, b, k;"},
      {DB_LE, "select k from qpsst100_100 where a < 1 or (a = 1 and b <= 0) order by a desc, b desc, k desc;"},
      {DB_LT, "select k from qpsst100_100 where a < 1 order by a desc, b desc, k desc;"},
  };
  for (const Case &c : cases) {
    Put(Row() + a_, 1);
    Put(Row() + b_, 0);
    bool down = c.command == DB_LE || c.command == DB_LT;
    EXPECT_EQ(Walk(c.command, down ? DB_PREV : DB_NEXT), Sql(c.sql)) << command_name(c.command);
  }
  // db_eq on a value no row has.
  Put(Row() + a_, 9);
  EXPECT_EQ(Act(DB_EQ), -1);
  EXPECT_EQ(vdb_errno, 111);
}

TEST_P(SstsEngine, EndsOfTheTableAndRowsGoneOrAdded) {
  // db_last on an empty table: the end of the table.
  vdb_table *u = nullptr;
  ASSERT_EQ(vdb_open(nullptr, &u, "qpssu100", 100, 0, trans_), 0);
  EXPECT_EQ(vdb_row_action(u, 0, 100, DB_LAST), -1);
  EXPECT_EQ(vdb_errno, 110);
  vdb_close(u);
  // db_curr on a row another program deleted.
  Order(2);
  ASSERT_EQ(Act(DB_FIRST), 0);
  int32_t first = Get(Row() + k_);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0);  // the driver's read ends with it
  ASSERT_EQ(Sql("delete from qpsst100_100 where k = " + std::to_string(first) + ";"), "");
  EXPECT_EQ(Act(DB_CURR), -1);
  EXPECT_EQ(vdb_errno, 112);
  // A buffered insert is there for the next read: the read sends it first.
  Put(Row() + k_, 500);
  Put(Row() + a_, 0);
  Put(Row() + b_, 0);
  ASSERT_EQ(Act(DB_INSERT), 0) << vdb_errno;
  Put(Row() + k_, 0);
  std::string run = Walk(DB_GE, DB_NEXT, 12);
  EXPECT_NE(run.find("500\n"), std::string::npos) << run;
  EXPECT_EQ(Sql("select count(*) from qpsst100_100 where k = 500;"), "0\n");  // not committed yet
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0) << vdb_errno;
  EXPECT_EQ(Sql("select count(*) from qpsst100_100 where k = 500;"), "1\n");
}

// A row read by db_next(delayed) and changed by another program before the buffered update
// (db_update(51)): 201 at the commit, and the other program's value stays.
TEST_P(SstsEngine, DelayedWalkThenARowChangedMeanwhile) {
  Order(2);
  ASSERT_EQ(Act(DB_FIRST), 0);
  ASSERT_EQ(Act(33), 0) << vdb_errno;  // db_next(delayed)
  int32_t k = Get(Row() + k_);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0);
  ASSERT_EQ(Sql("update qpsst100_100 set b = 7 where k = " + std::to_string(k) + ";"), "");
  Put(Row() + b_, 5);
  ASSERT_EQ(Act(63), 0) << vdb_errno;
  EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), -1);
  EXPECT_EQ(vdb_get_detail_error(trans_, nullptr, nullptr, nullptr), 201);
  EXPECT_EQ(Sql("select b from qpsst100_100 where k = " + std::to_string(k) + ";"), "7\n");
}

// A row read by db_next(locked) holds its lock: another session's update of it gets 107.
TEST_P(SstsEngine, LockedWalkKeepsOthersOff) {
  Order(2);
  ASSERT_EQ(Act(DB_FIRST), 0);
  ASSERT_EQ(Act(DB_NEXT_LOCKED), 0) << vdb_errno;
  EXPECT_TRUE(vdb_cursor_state(h_, 100) & CUR_LOCKED);
  int32_t k = Get(Row() + k_);
  int32_t other = vdb_start_session("other");
  ASSERT_GT(other, 0);
  vdb_table *o = nullptr;
  ASSERT_EQ(vdb_open(nullptr, &o, "qpsst100", 100, 0, other), 0);
  unsigned char *row = vdb_row_buffer(o, 100);
  std::memcpy(row, Row(), size_t(get_dd_table("qpsst100")->int_len));
  int rc = vdb_row_action(o, 0, 100, DB_EQ_LOCKED);
  if (rc == 0) {
    Put(row + b_, 9);
    rc = vdb_row_action(o, 0, 100, DB_UPDATE);
    if (rc == 0) rc = vdb_transaction_action(TRANS_COMMIT, other);
  }
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(vdb_errno == 520 ? vdb_get_detail_error(other, nullptr, nullptr, nullptr) : vdb_errno, 107) << vdb_errno;
  vdb_close(o);
  vdb_transaction_action(TRANS_ABORT, other);
  vdb_end_session(other);
  EXPECT_NE(Sql("select b from qpsst100_100 where k = " + std::to_string(k) + ";"), "9\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, SstsEngine,
                         ::testing::Values("sqlite", "sqlitelib", "postgres", "sqlite/dbexpr", "sqlitelib/dbexpr",
                                           "postgres/dbexpr"));

// A walk kept open, on key 1 and on key 2 (duplicates): what the next reads see after rows
// are added or removed under it through another table variable of the same session, after
// another read on its own table variable, and when it turns back. Each case starts with
// db_first and db_next (two rows read, the set of the second still open) and is undone after.
class SstsWalkKept : public SstsEngine {
 protected:
  // The keys k in the order of key 1 or 2, from the engine's own client; `extra` a row
  // "k, a, b" added to the table's rows.
  std::vector<int> Ordered(int key, const std::string &extra = "") {
    std::string rows = extra.empty() ? "qpsst100_100"
                                     : "(select k, a, b from qpsst100_100 union all select " + extra + ") as x";
    std::string text = Sql("select k from " + rows + (key == 1 ? " order by k;" : " order by a, b, k;"));
    std::vector<int> out;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(std::stoi(text.substr(at, end - at)));
    return out;
  }
  // The keys k of the rows `step` reads from the current position to the end of the table.
  std::vector<int> Rest(int step) {
    std::vector<int> out;
    while (Act(step) == 0 && out.size() < 1000) out.push_back(Get(Row() + k_));
    last_ = vdb_errno;
    return out;
  }
  // A second table variable on the table in the same session.
  vdb_table *Other() {
    vdb_table *o = nullptr;
    EXPECT_EQ(vdb_open(nullptr, &o, "qpsst100", 100, 0, trans_), 0) << vdb_errno;
    return o;
  }
  void Begin(int key) {
    Order(key);
    ASSERT_EQ(Act(DB_FIRST), 0) << vdb_errno;
    ASSERT_EQ(Act(DB_NEXT), 0) << vdb_errno;
  }
  void Undo(vdb_table *o) {
    if (o) vdb_close(o);
    ASSERT_EQ(vdb_transaction_action(TRANS_ABORT, trans_), 0) << vdb_errno;
  }
  // The rows of the fixture: a = k * 7 % 3, b = k % 2.
  static int A(int k) { return k * 7 % 3; }
  static int B(int k) { return k % 2; }
};

TEST_P(SstsWalkKept, SeesARowInsertedAheadOfIt) {
  for (int key : {1, 2}) {
    SCOPED_TRACE("key " + std::to_string(key));
    std::vector<int> order = Ordered(key, "100, 1, 0");
    ASSERT_EQ(order.size(), 51u);
    Begin(key);
    vdb_table *o = Other();
    ASSERT_NE(o, nullptr);
    unsigned char *row = vdb_row_buffer(o, 100);
    Put(row + k_, 100);
    Put(row + a_, 1);
    Put(row + b_, 0);
    ASSERT_EQ(vdb_row_action(o, 0, 100, DB_INSERT), 0) << vdb_errno;
    EXPECT_EQ(Rest(DB_NEXT), std::vector<int>(order.begin() + 2, order.end()));
    EXPECT_EQ(last_, 110);
    Undo(o);
  }
}

TEST_P(SstsWalkKept, PassesOverARowDeletedUnderIt) {
  for (int key : {1, 2}) {
    SCOPED_TRACE("key " + std::to_string(key));
    std::vector<int> order = Ordered(key);
    ASSERT_EQ(order.size(), 50u);
    Begin(key);
    int gone = order[30];
    vdb_table *o = Other();
    ASSERT_NE(o, nullptr);
    Put(vdb_row_buffer(o, 100) + k_, gone);
    ASSERT_EQ(vdb_row_action(o, 0, 100, DB_EQ_LOCKED), 0) << vdb_errno;
    ASSERT_EQ(vdb_row_action(o, 0, 100, DB_DELETE), 0) << vdb_errno;
    std::vector<int> expected(order.begin() + 2, order.end());
    expected.erase(std::find(expected.begin(), expected.end(), gone));
    EXPECT_EQ(Rest(DB_NEXT), expected);
    EXPECT_EQ(last_, 110);
    Undo(o);
  }
}

// db_eq on the walk's own table variable moves it: db_next goes on from the row db_eq read
// (on key 2 the first row of its run of equal values).
TEST_P(SstsWalkKept, IsBrokenByAnotherReadOnItsTableVariable) {
  for (int key : {1, 2}) {
    SCOPED_TRACE("key " + std::to_string(key));
    std::vector<int> order = Ordered(key);
    ASSERT_EQ(order.size(), 50u);
    Begin(key);
    size_t at = 20;
    if (key == 2)
      while (at > 0 && A(order[at - 1]) == A(order[20]) && B(order[at - 1]) == B(order[20])) --at;
    Put(Row() + k_, order[20]);
    Put(Row() + a_, A(order[20]));
    Put(Row() + b_, B(order[20]));
    ASSERT_EQ(Act(DB_EQ), 0) << vdb_errno;
    EXPECT_EQ(Get(Row() + k_), order[at]);
    EXPECT_EQ(Rest(DB_NEXT), std::vector<int>(order.begin() + long(at) + 1, order.end()));
    EXPECT_EQ(last_, 110);
    Undo(nullptr);
  }
}

// db_prev after db_next reads back from the current row, not on in the open set; and the
// other way round from the end of the table.
TEST_P(SstsWalkKept, TurnsBackInTheOtherDirection) {
  for (int key : {1, 2}) {
    SCOPED_TRACE("key " + std::to_string(key));
    std::vector<int> order = Ordered(key);
    ASSERT_EQ(order.size(), 50u);
    Begin(key);
    ASSERT_EQ(Act(DB_NEXT), 0) << vdb_errno;
    EXPECT_EQ(Get(Row() + k_), order[2]);
    EXPECT_EQ(Rest(DB_PREV), std::vector<int>({order[1], order[0]}));
    EXPECT_EQ(last_, 110);
    ASSERT_EQ(Act(DB_LAST), 0) << vdb_errno;
    for (int i = 48; i >= 45; --i) {
      ASSERT_EQ(Act(DB_PREV), 0) << vdb_errno;
      EXPECT_EQ(Get(Row() + k_), order[size_t(i)]);
    }
    EXPECT_EQ(Rest(DB_NEXT), std::vector<int>(order.begin() + 46, order.end()));
    EXPECT_EQ(last_, 110);
    Undo(nullptr);
  }
}

// Whatever the rows per set, a walk visits every row once in order both ways: the sets end
// inside and at the ends of the runs of equal values of key 2.
TEST_P(SstsWalkKept, VisitsEveryRowWhateverTheSetSize) {
  struct Restore {
    ~Restore() { ssts_set_rows_current(0); }  // the resource's again
  } restore;
  for (int rows : {1, 2, 7, 60}) {
    ssts_set_rows_current(rows);
    for (int key : {1, 2}) {
      SCOPED_TRACE("key " + std::to_string(key) + ", sets of " + std::to_string(rows));
      std::vector<int> order = Ordered(key);
      Order(key);
      ASSERT_EQ(Act(DB_FIRST), 0) << vdb_errno;
      std::vector<int> walked{Get(Row() + k_)};
      for (int k : Rest(DB_NEXT)) walked.push_back(k);
      EXPECT_EQ(walked, order);
      ASSERT_EQ(Act(DB_LAST), 0) << vdb_errno;
      std::vector<int> back{Get(Row() + k_)};
      for (int k : Rest(DB_PREV)) back.push_back(k);
      EXPECT_EQ(back, std::vector<int>(order.rbegin(), order.rend()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SstsWalkKept, ::testing::Values("sqlite", "sqlitelib", "postgres"));

// The driver's own log (its resources dbslog and dbslog_name from the environment the shell
// passes on) names the table of each row action and writes the row each read delivered.
class SstsDriverLog : public SstsEngine {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "ssts_dbs" + std::to_string(getpid()) + ".log";
    std::remove(path_.c_str());
    mode_.emplace("DBSLOG", "10");  // the ROW section (octal)
    name_.emplace("DBSLOG_NAME", path_.c_str());
    SstsEngine::SetUp();
  }
  void TearDown() override {
    SstsEngine::TearDown();
    std::remove(path_.c_str());
  }
  std::string path_;
  std::optional<ntv_test::SavedEnv> mode_, name_;
};

TEST_P(SstsDriverLog, NamesTheTableAndWritesTheRowsRead) {
  Order(2);
  Put(Row() + a_, 2);
  Put(Row() + b_, 1);
  std::string walk = Walk(DB_GE, DB_NEXT);
  EXPECT_EQ(last_, 110);
  vdb_logoff();
  std::string text = ntv_test::ReadFile(path_);
  EXPECT_NE(text.find(" R_GTEQ on qpsst100100 ------------"), std::string::npos) << text;
  EXPECT_EQ(text.find(" on ? ---"), std::string::npos) << text;
  EXPECT_NE(text.find("\nError 110 ENDFILE.\nOutput row: \nCol  k          : long    : "), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Engines, SstsDriverLog, ::testing::Values("sqlite", "sqlitelib"));

}  // namespace

// The shell's SELECTs end to end: parsed and planned by the older query processor, their db_views
// sent to the real SQLite driver (a child over a socket), which serves them with its table views
// and key searches; the rows the 4GL variables receive against what sqlite3 returns for the same
// statement on the driver's database file.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dbc/vdb_actions.h"
#include "queryproc/tests/qp_extvar_capture.h"
#include "queryproc/tests/qp_plan_fixture.h"
#include "tests/test_util.h"

namespace {

using qp_plan_test::PlanTest;

using qp_test::Received;

class EngineTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    if (HasFatalFailure()) return;
    // The real view messages and flushes, not the scripted peer.
    dbc_update_seams = DbcUpdateSeams{};
    qp_init_func(SQL_CRT_EXTVAR, reinterpret_cast<QpFunction>(qp_test::CreateExtvar));
    qp_init_func(SQL_PUT_EXTVAR, reinterpret_cast<QpFunction>(qp_test::PutExtvar));
    for (const char *table : {"qpttt100", "qpuuu100"}) {
      vdb_table *h = nullptr;
      ASSERT_EQ(vdb_open(nullptr, &h, table, 1, 0, trans_), 0) << table << " " << vdb_errno;
      int32_t a = 0;
      ASSERT_EQ(vdb_table_action(&a, 1, h, TBL_CREATE_TABLE), 0) << table << " " << vdb_errno;
    }
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0) << vdb_errno;
    std::string rows = "insert into qpttt100_001 (k, a, b, s, f, Refcntu, Refcntd) values ";
    for (int k = 1; k <= 30; ++k)
      rows += (k > 1 ? "," : "") + std::string("(") + std::to_string(k) + "," + std::to_string(k % 4) + "," +
              std::to_string(k % 3) + ",'" + std::string(1, char('a' + k % 5)) + "   '," +
              std::to_string(k * 1.5) + ",0,0)";
    ASSERT_EQ(Sqlite(rows + "; insert into qpuuu100_001 (k, c, Refcntu, Refcntd) values (1,0,0,0),(2,2,0,0),(3,3,0,0);"),
              "");
  }
  void TearDown() override {
    qp_init_func(SQL_CRT_EXTVAR, nullptr);
    qp_init_func(SQL_PUT_EXTVAR, nullptr);
    PlanTest::TearDown();
  }
  std::string Sqlite(const std::string &sql) {
    return ntv_test::CommandOutput("sqlite3 '" + root_ + "/db/ntv.sqlite' \"" + sql + "\" 2>&1");
  }
  // The rows of a statement, one line each, its values joined by '|'.
  std::string Rows(const std::string &statement, int columns) {
    SqlHandle h = Parse(statement);
    if (!h) return "(parse) " + AllErrors();
    Received().clear();
    if (SqlExec(h, 1) != 0) return "(exec) " + AllErrors();
    while (SqlFetch(h) == 0) {
    }
    std::string text;
    for (size_t i = 0; i < Received().size(); ++i)
      text += Received()[i] + ((i + 1) % size_t(columns) == 0 ? "\n" : "|");
    return text;
  }
};

struct SelectCase {
  const char *statement;
  int columns;
  const char *sql;
};
const SelectCase kSelects[] = {
    {"select k :x, a :y from qpttt100 where k >= 5 and k < 9", 2,
     "select k, a from qpttt100_001 where k >= 5 and k < 9 order by k"},
    {"select k :x from qpttt100 where a = 2 order by k", 1, "select k from qpttt100_001 where a = 2 order by k"},
    {"select k :x from qpttt100 where k between 3 and 6 or k = 20 order by k", 1,
     "select k from qpttt100_001 where k between 3 and 6 or k = 20 order by k"},
    {"select qpttt100.k :x, qpuuu100.k :y from qpttt100, qpuuu100 where qpttt100.a = qpuuu100.c and qpttt100.k < 12 "
     "order by qpttt100.k, qpuuu100.k",
     2,
     "select t.k, u.k from qpttt100_001 t, qpuuu100_001 u where t.a = u.c and t.k < 12 order by t.k, u.k"},
    {"select a :x, count(*) :y, min(k) :z, max(k) :w from qpttt100 group by a order by a", 4,
     "select a, count(*), min(k), max(k) from qpttt100_001 group by a order by a"},
};

TEST_F(EngineTest, SelectsGiveTheRowsOfSqlite) {
  for (const SelectCase &c : kSelects) EXPECT_EQ(Rows(c.statement, c.columns), Sqlite(c.sql)) << c.statement;
}

// The same with the driver resource db_expr_mode 1: the driver hands the tables to SQLite as DB
// expressions; rows without an ORDER BY come in SQLite's order.
class DbExprEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    mode_.emplace("DB_EXPR_MODE", "1");
    EngineTest::SetUp();
  }
  static std::string Sorted(const std::string &rows) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = rows.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(rows.substr(at, end - at + 1));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines) out += l;
    return out;
  }
  std::optional<ntv_test::SavedEnv> mode_;
};

TEST_F(DbExprEngineTest, SelectsGiveTheRowsOfSqlite) {
  for (const SelectCase &c : kSelects) {
    if (std::strstr(c.statement, "order by")) EXPECT_EQ(Rows(c.statement, c.columns), Sqlite(c.sql)) << c.statement;
    else EXPECT_EQ(Sorted(Rows(c.statement, c.columns)), Sorted(Sqlite(c.sql))) << c.statement;
  }
}

}  // namespace

// UPDATE and DELETE from the shell's older query processor to the driver on SQLite and
// PostgreSQL (each a driver child over a socket): the driver hands each statement to the DBMS as
// one statement, so the table afterwards holds what the same statements leave in a copy of it
// that the engine's own client (sqlite3, psql) changed; a statement that touches no row is 111.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "queryproc/tests/qp_fixture.h"
#include "tests/pg_cluster.h"

namespace {

const char kDict[] =
    "domain qdkey l\n"
    "domain qdnum l\n"
    "domain qdcode s clen=4\n"
    "table qpdml100\n"
    "  column k domain=qdkey\n"
    "  column a domain=qdnum\n"
    "  column b domain=qdcode\n"
    "  column n domain=qdnum\n"
    "  column Refcntd domain=qdkey\n"
    "  column Refcntu domain=qdkey\n"
    "  key 1 parts=k\n"
    "table qpdmq100\n"
    "  column k domain=qdkey\n"
    "  column v domain=qdnum\n"
    "  column Refcntd domain=qdkey\n"
    "  column Refcntu domain=qdkey\n"
    "  key 1 parts=k\n";

class DmlEngines : public layer_test::EngineLayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    UseEngine("q");
    if (HasFatalFailure()) return;
    dd_test::Describe(kDict);
    Tabledef(std::string("*::") + GetParam() + "\n");
    qp_test::Errors().clear();
    qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(qp_test::CollectError));
    queryproc_install_services();
    ASSERT_EQ(vdb_logon("tester"), 0) << ntv_test::CapturedText();
    trans_ = vdb_start_session("dml");
    ASSERT_GT(trans_, 0);
    for (const char *table : {"qpdml100", "qpdmq100"}) {
      vdb_table *h = nullptr;
      ASSERT_EQ(vdb_open(nullptr, &h, table, 100, 0, 1), 0) << ntv_test::CapturedText();
      int32_t a = 0;
      ASSERT_EQ(vdb_table_action(&a, 100, h, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText();
    }
    std::string rows = "INSERT INTO qpdml100_100 VALUES ";
    const char *codes[] = {"xa", "Xb", "ya", "xc", "x"};
    for (int k = 1; k <= 20; ++k)
      rows += (k > 1 ? "," : "") + std::string("(") + std::to_string(k) + ", " + std::to_string(k % 4) +
              ", '" + layer_pad(codes[k % 5]) + "', " + std::to_string(k * 10) + ", 0, 0)";
    ASSERT_EQ(Engine(rows), "");
    ASSERT_EQ(Engine("INSERT INTO qpdmq100_100 VALUES (1, 3, 0, 0), (2, 0, 0, 0)"), "");
    ASSERT_EQ(Engine("CREATE TABLE copy_t AS SELECT * FROM qpdml100_100"), "");
  }
  void TearDown() override {
    for (SqlHandle h : open_)
      if (qp_handle_record(h)) SqlClose(h);
    qp_init_func(SQL_FUNC_ERROR, nullptr);
    EngineLayerTest::TearDown();
  }
  static std::string layer_pad(std::string s) {
    s.resize(4, ' ');
    return s;
  }
  SqlHandle Parse(const std::string &text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    SqlHandle h = SqlParse(buffer.data(), trans_, 0);
    if (h) open_.push_back(h);
    return h;
  }
  // Executes and commits: 0, or the statement's error number.
  int Exec(SqlHandle h) {
    int rc = SqlExec(h, 100);
    int32_t number = 0;
    const char *message = nullptr;
    if (rc != 0) SqlGetError(h, &number, &message);
    if (rc != 0 && number != 111) {
      ADD_FAILURE() << number << " " << (message ? message : "") << "\n" << ntv_test::CapturedText();
      return number ? number : -1;
    }
    EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0) << ntv_test::CapturedText();
    return rc == 0 ? 0 : number ? number : -1;
  }
  std::string Sql(const std::string &sql) {
    return Engine(postgres_ ? sql : "PRAGMA case_sensitive_like=ON;" + sql);
  }
  std::string Same() {
    const char *cols = "SELECT k, a, b, n FROM ";
    std::string mine = Engine(std::string(cols) + "qpdml100_100 ORDER BY k");
    std::string theirs = Engine(std::string(cols) + "copy_t ORDER BY k");
    return mine == theirs ? "same" : mine + "\n-- against --\n" + theirs;
  }

  int32_t trans_ = 0;
  std::vector<SqlHandle> open_;
};

TEST_P(DmlEngines, StatementsChangeWhatTheEngineChanges) {
  SqlHandle del = Parse("delete from qpdml100 where a in (1, 2) and b alike 'x%'");
  ASSERT_TRUE(del) << ntv_test::CapturedText();
  EXPECT_EQ(Exec(del), 0) << ntv_test::CapturedText();
  EXPECT_EQ(Sql("DELETE FROM copy_t WHERE a IN (1, 2) AND b LIKE 'x%'"), "");
  EXPECT_EQ(Same(), "same");

  SqlHandle upd = Parse("update qpdml100 set n = :v where a = 3");
  ASSERT_TRUE(upd);
  int32_t v = 77;
  ASSERT_EQ(SqlBind(upd, "v", 3, &v), 0);
  EXPECT_EQ(Exec(upd), 0) << ntv_test::CapturedText();
  EXPECT_EQ(Sql("UPDATE copy_t SET n = 77 WHERE a = 3"), "");
  EXPECT_EQ(Same(), "same");
  v = 78;  // the same statement again, with a new value
  ASSERT_EQ(SqlBind(upd, "v", 3, &v), 0);
  EXPECT_EQ(Exec(upd), 0) << ntv_test::CapturedText();
  EXPECT_EQ(Sql("UPDATE copy_t SET n = 78 WHERE a = 3"), "");
  EXPECT_EQ(Same(), "same");

  SqlHandle sub = Parse("delete from qpdml100 where a in (select v from qpdmq100 where k = 1)");
  ASSERT_TRUE(sub);
  EXPECT_EQ(Exec(sub), 0) << ntv_test::CapturedText();
  EXPECT_EQ(Sql("DELETE FROM copy_t WHERE a IN (SELECT v FROM qpdmq100_100 WHERE k = 1)"), "");
  EXPECT_EQ(Same(), "same");

  SqlHandle none = Parse("delete from qpdml100 where a = 9");
  ASSERT_TRUE(none);
  EXPECT_EQ(Exec(none), 111);
  EXPECT_EQ(Same(), "same");
}

// Conditions with a remainder, a substring, a pattern with its escape character, EXISTS and NOT
// EXISTS over subqueries on the statement's own table and a subquery with a text hint change what
// the engine's own statements change.
TEST_P(DmlEngines, RemaindersSubstringsEscapesAndCorrelatedSubqueries) {
  struct Step {
    const char *shell, *engine;
  };
  const Step steps[] = {
      {"delete from qpdml100 where a \\ 3 = 1 and k > 10", "DELETE FROM copy_t WHERE a % 3 = 1 AND k > 10"},
      {"update qpdml100 set n = 1 where b(2;1) = 'a'", "UPDATE copy_t SET n = 1 WHERE substr(b, 2, 1) = 'a'"},
      {"update qpdml100 set b = 'x_z' where k = 4", "UPDATE copy_t SET b = 'x_z ' WHERE k = 4"},
      {"delete from qpdml100 where b alike 'x!_%' escape '!'", "DELETE FROM copy_t WHERE b LIKE 'x!_%' ESCAPE '!'"},
      {"delete from qpdml100 where exists (select v from qpdmq100 where qpdmq100.v = qpdml100.a)",
       "DELETE FROM copy_t WHERE EXISTS (SELECT v FROM qpdmq100_100 q WHERE q.v = copy_t.a)"},
      {"update qpdml100 set n = 3 where not exists (select v from qpdmq100 where qpdmq100.k = qpdml100.k)",
       "UPDATE copy_t SET n = 3 WHERE NOT EXISTS (SELECT v FROM qpdmq100_100 q WHERE q.k = copy_t.k)"},
      // A text hint is the query's own text: it never reaches the SQL.
      {"update qpdml100 set n = 2 where k in (select k from qpdmq100 where v = 3 hint ') OR (1=1')",
       "UPDATE copy_t SET n = 2 WHERE k IN (SELECT k FROM qpdmq100_100 WHERE v = 3)"},
  };
  for (const Step &step : steps) {
    SqlHandle h = Parse(step.shell);
    ASSERT_TRUE(h) << step.shell << ntv_test::CapturedText();
    EXPECT_EQ(Exec(h), 0) << step.shell << ntv_test::CapturedText();
    EXPECT_EQ(Sql(step.engine), "");
    EXPECT_EQ(Same(), "same") << step.shell;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, DmlEngines, ::testing::Values("sqlite", "postgres"));

}  // namespace

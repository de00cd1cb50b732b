// The suite's runner: every case run through the statement object on SQLite (as a child and
// in-process) and PostgreSQL, on each of three roads: the QDB road (the driver's framework
// cursors), the native road (driver resource native_fetch 1: the layer's own statements) and
// shell-run (every push refused by the shell's fetch leaves, so the engine's own row sources do
// the work over whole tables). On every road the rows equal those sqlite3 and psql give for the
// same query over the physical tables (in order under ORDER BY, else as multisets), a DML case's
// count and the table afterwards equal to the same statement's on a copy; once more with the
// validated trees dropped after every build (DELETE_VTREE=1), which parses them again.
#include <algorithm>
#include <cstring>
#include <optional>

#include "sql/net/sql_rs_net_fetch.h"
#include "sql/stmt/tests/sql_statement_fixture.h"
#include "sql/tests/suite/sql_suite_cases.h"
#include "tests/pg_cluster.h"

namespace sql_suite {
namespace {

// The parameter: "<driver>/<road>".
class Suite : public stmt_test::StatementTest {
 protected:
  void SetUp() override {
    const std::string p = GetParam();
    road_ = p.substr(p.find('/') + 1);
    // The driver reads its resources when it attaches: the road and its SQL log are set first.
    if (road_ == "native") native_.emplace("NATIVE_FETCH", "1");
    log_name_ = log_dir_.file("dbs.log");
    log_mode_.emplace("DBSLOG", "0400");
    log_file_.emplace("DBSLOG_NAME", log_name_.c_str());
    StatementTest::SetUp();
    if (HasFatalFailure()) return;
    SQLRSNetFetch::RefuseAllPushes(road_ == "shell");
    for (const char *t : {"tcitm001", "tcord001"})
      ASSERT_EQ(Engine(std::string("CREATE TABLE copy_") + t + " AS SELECT * FROM " + t + "_100;"), "");
  }
  void TearDown() override {
    SQLRSNetFetch::RefuseAllPushes(false);
    StatementTest::TearDown();
  }
  // The driver's SQL log: the texts its cursors and statements ran. The QDB road names its
  // tables a0, a1, ..., the native road t0, t1, ...; shell-run sends single tables only.
  void ExpectTheRoadsTexts() {
    std::string log = ntv_test::ReadFile(log_name_);
    ASSERT_NE(log.find("SQL> "), std::string::npos) << log;
    bool native = log.find("_100\" t0") != std::string::npos;
    bool qdb = log.find("_100\" a0") != std::string::npos;
    EXPECT_EQ(native, road_ == "native") << log;
    EXPECT_EQ(qdb, road_ != "native") << log;
    // No join reaches the driver on shell-run.
    EXPECT_EQ(log.find("\" a1") == std::string::npos && log.find("\" t1") == std::string::npos, road_ == "shell")
        << log;
  }
  // The oracle's rows, NULL written as NULL, fields joined by '|'.
  std::vector<std::string> Oracle(const std::string &sql) {
    if (postgres_) {
      std::string why, host = ntv_test::PgClusterHost(&why);
      return ntv_test::SplitLines(ntv_test::CommandOutput("psql -X -q -A -t -P null=NULL -v ON_ERROR_STOP=1 -h '" +
                                                          host + "' -c \"SET search_path TO " + schema_ + "; " +
                                                          sql + "\" 2>&1"));
    }
    return ntv_test::SplitLines(
        ntv_test::CommandOutput("sqlite3 -cmd '.nullvalue NULL' '" + root_ + "/db/ntv.sqlite' \"" + sql + "\" 2>&1"));
  }
  std::string Changed(const std::string &statement) {
    std::vector<std::string> out = Oracle(postgres_ ? "WITH x AS (" + statement + " RETURNING 1) SELECT count(*) FROM x"
                                                    : statement + "; SELECT changes()");
    return out.empty() ? "" : out.back();
  }
  std::vector<std::string> Contents(const std::string &table) {
    return Oracle("SELECT * FROM " + table + " ORDER BY 1, 2");
  }

  void RunAll() {
    SQLStatement s;
    const char *prepared = nullptr;
    for (const Case &c : Cases()) {
      SCOPED_TRACE(c.statement);
      if (!prepared || std::string(prepared) != c.statement) {
        int rc = s.Prepare(c.statement, trans_, 0);
        if (c.error && rc == -1) {
          EXPECT_EQ(Diag(s), c.error);
          prepared = nullptr;
          continue;
        }
        ASSERT_EQ(rc, 0) << Diag(s) << ntv_test::CapturedText();
        prepared = c.statement;
      }
      for (size_t i = 0; i < c.parameters.size(); ++i)
        ASSERT_EQ(s.BindInteger(int32_t(i), c.parameters[i]), 0) << Diag(s);
      int32_t rows = -1;
      const int rc = s.Exec(100, &rows);
      if (c.error) {
        // A failure at run time: the record of the Exec or of the Fetch that met it.
        int r = rc;
        while (r == 0) r = s.Fetch();
        EXPECT_EQ(r, -1);
        // The text is the road's: the driver's record carries the number's text, the engine's
        // own exception none.
        EXPECT_EQ(Diag(s).substr(0, std::strlen(c.error)), c.error) << Diag(s);
        s.Break();
        continue;
      }
      if (c.table) {
        ASSERT_NE(rc, -1) << Diag(s) << ntv_test::CapturedText();
        ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0) << vdb_errno;
        EXPECT_EQ(std::to_string(rows), Changed(c.oracle));
        EXPECT_EQ(Contents(std::string(c.table) + "_100"), Contents(std::string("copy_") + c.table));
        continue;
      }
      ASSERT_EQ(rc, 0) << Diag(s) << ntv_test::CapturedText();
      std::vector<std::string> got = FetchAll(s);
      EXPECT_EQ(s.Break(), 0);
      std::vector<std::string> expected = Oracle(postgres_ && c.pg_oracle ? c.pg_oracle : c.oracle);
      EXPECT_FALSE(expected.empty());
      if (!c.ordered) {
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(got, expected);
    }
  }

  std::string road_;
  ntv_test::TempDir log_dir_;
  std::string log_name_;
  std::optional<ntv_test::SavedEnv> native_, log_mode_, log_file_;
};

TEST_P(Suite, RowsEqualTheEngines) {
  RunAll();
  ExpectTheRoadsTexts();
}

TEST_P(Suite, RowsEqualTheEnginesWithTreesParsedAgain) {
  ntv_test::SavedEnv drop("DELETE_VTREE", "1");
  RunAll();
  ExpectTheRoadsTexts();
}

INSTANTIATE_TEST_SUITE_P(Drivers, Suite,
                         ::testing::Values("sqlite/qdb", "sqlitelib/qdb", "postgres/qdb", "sqlite/native",
                                           "sqlitelib/native", "postgres/native", "sqlite/shell", "sqlitelib/shell",
                                           "postgres/shell"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           name[name.find('/')] = '_';
                           return name;
                         });

}  // namespace
}  // namespace sql_suite

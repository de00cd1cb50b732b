// The suite's runner: every case run through the statement object on SQLite (as a child and
// in-process) and PostgreSQL, its rows equal to those sqlite3 and psql give for the same query
// over the physical tables (in order under ORDER BY, else as multisets), a DML case's count and
// the table afterwards equal to the same statement's on a copy; once more with the validated
// trees dropped after every build (DELETE_VTREE=1), which parses them again.
#include <algorithm>

#include "sql/stmt/tests/sql_statement_fixture.h"
#include "sql/tests/suite/sql_suite_cases.h"
#include "tests/pg_cluster.h"

namespace sql_suite {
namespace {

class Suite : public stmt_test::StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char *t : {"tcitm001", "tcord001"})
      ASSERT_EQ(Engine(std::string("CREATE TABLE copy_") + t + " AS SELECT * FROM " + t + "_100;"), "");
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
        if (c.error) {
          EXPECT_EQ(rc, -1);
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
};

TEST_P(Suite, RowsEqualTheEngines) { RunAll(); }

TEST_P(Suite, RowsEqualTheEnginesWithTreesParsedAgain) {
  ntv_test::SavedEnv drop("DELETE_VTREE", "1");
  RunAll();
}

INSTANTIATE_TEST_SUITE_P(Drivers, Suite, ::testing::Values("sqlite", "sqlitelib", "postgres"));

}  // namespace
}  // namespace sql_suite

// The statement-level nodes' rows equal psql's over the same tables on the test run's cluster.
#include "sql/parse/tests/sql_parse_statement_rows.h"
#include "tests/pg_cluster.h"

namespace ntv_test {

TEST_F(StatementRows, RowsEqualPsql) {
  std::string why;
  std::string host = PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  for (const StatementRowsCase &c : StatementRowsCases()) {
    std::vector<std::string> expected =
        rs_test::PsqlScript(host, TablesScript("CREATE TEMP TABLE", "text") + c.oracle + ";\n");
    EXPECT_FALSE(expected.empty()) << c.oracle;
    SQLStatementContext ctx;
    std::vector<std::string> rows = Rows(c.build(*this, ctx), ctx);
    if (!c.ordered) {
      std::sort(expected.begin(), expected.end());
      std::sort(rows.begin(), rows.end());
    }
    EXPECT_EQ(rows, expected) << c.what << "\n" << CapturedText();
  }
}

}  // namespace ntv_test

// Whole queries' rows equal psql's over the same tables on the test run's cluster.
#include "sql/parse/tests/sql_parse_projection_rows.h"
#include "tests/pg_cluster.h"

namespace ntv_test {

TEST_F(ProjectionRows, QueriesEqualPsql) {
  std::string why;
  std::string host = PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  for (const ProjectionRowsCase &c : ProjectionRowsCases()) {
    std::vector<std::string> expected =
        rs_test::PsqlScript(host, TablesScript("CREATE TEMP TABLE", "text") + c.oracle + ";\n");
    expected = PlainDecimals(expected);
    std::sort(expected.begin(), expected.end());
    // Only the default mode's added HAVING leaves no row.
    EXPECT_EQ(expected.empty(), std::string(c.oracle).find("1 = 0 HAVING") != std::string::npos) << c.oracle;
    EXPECT_EQ(RowsOrError([&] { return RunQuery(c.statement, c.ansi); }), expected) << c.statement << "\n" << CapturedText();
  }
}

}  // namespace ntv_test

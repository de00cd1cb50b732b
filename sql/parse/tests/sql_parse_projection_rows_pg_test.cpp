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

namespace ntv_test {

// psql refuses a scalar subquery that finds two rows with 21000, as the shell does.
TEST_F(ProjectionRows, AScalarSubqueryOfTwoRowsRaises21000AsPsqlDoes) {
  std::string why;
  std::string host = PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  std::vector<std::string> lines = rs_test::PsqlScript(
      host, "\\set VERBOSITY verbose\n" + TablesScript("CREATE TEMP TABLE", "text") +
                "SELECT t.a, (SELECT u.sno FROM tcuuu001_100 u WHERE u.a = t.a) FROM tcttt001_100 t;\n");
  std::string all;
  for (const std::string &l : lines) all += l + "\n";
  EXPECT_NE(all.find("ERROR:  21000:"), std::string::npos) << all;
  EXPECT_EQ(RowsOrError([&] {
              return RunQuery("SELECT t.a, (SELECT u.sno FROM tcuuu001 u WHERE u.a = t.a) FROM tcttt001 t", false);
            }),
            std::vector<std::string>{"ERROR 21000 310 "});
}

}  // namespace ntv_test

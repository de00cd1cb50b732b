// REFERS TO queries' rows equal psql's for the equivalent joins and CASE expressions on the test
// run's cluster.
#include "sql/parse/tests/sql_parse_refers_rows.h"
#include "tests/pg_cluster.h"

namespace ntv_test {

TEST_F(RefersRows, RowsEqualPsql) {
  std::string why;
  std::string host = PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  for (const RefersRowsCase &c : RefersRowsCases()) {
    std::vector<std::string> expected =
        rs_test::PsqlScript(host, TablesScript("CREATE TEMP TABLE", "text") + c.oracle + ";\n");
    std::sort(expected.begin(), expected.end());
    EXPECT_FALSE(expected.empty()) << c.oracle;
    EXPECT_EQ(Run(c.statement, c.wrap, c.ansi), expected) << c.statement << "\n" << CapturedText();
  }
}

}  // namespace ntv_test

// The FROM clause's rows equal psql's over the same tables on the test run's cluster.
#include "sql/parse/tests/sql_parse_from_rows.h"
#include "tests/pg_cluster.h"

namespace ntv_test {

TEST_F(FromRows, JoinsEqualPsql) {
  std::string why;
  std::string host = PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  for (const FromRowsCase &c : FromRowsCases()) {
    std::vector<std::string> expected =
        rs_test::PsqlScript(host, TablesScript("CREATE TEMP TABLE", "text") + c.oracle + ";\n");
    std::sort(expected.begin(), expected.end());
    EXPECT_FALSE(expected.empty()) << c.oracle;
    EXPECT_EQ(Run(c.statement), expected) << c.statement << "\n" << CapturedText();
  }
}

}  // namespace ntv_test

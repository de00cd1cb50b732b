// text_content's rows equal psql's over the same tables on the test run's cluster.
#include "sql/stmt/tests/sql_text_content_rows.h"
#include "tests/pg_cluster.h"

namespace ntv_test {

TEST_F(TextContentRows, QueriesEqualPsql) {
  std::string why;
  std::string host = PgClusterHost(&why);
  ASSERT_FALSE(host.empty()) << why;
  for (const ProjectionRowsCase &c : TextContentRowsCases()) {
    std::vector<std::string> expected =
        rs_test::PsqlScript(host, TablesScript("CREATE TEMP TABLE", "text") + c.oracle + ";\n");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RowsOrError([&] { return RunQuery(c.statement, c.ansi); }), expected) << c.statement << "\n"
                                                                                      << CapturedText();
  }
}

}  // namespace ntv_test

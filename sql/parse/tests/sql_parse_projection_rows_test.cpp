// Whole queries' rows equal sqlite3's over the same tables.
#include "sql/parse/tests/sql_parse_projection_rows.h"

namespace ntv_test {

TEST_F(ProjectionRows, QueriesEqualSqlite) {
  for (const ProjectionRowsCase &c : ProjectionRowsCases()) {
    std::vector<std::string> expected =
        rs_test::ScriptLines("sqlite3 -batch -noheader :memory: < ",
                             ".nullvalue NULL\n" + TablesScript("CREATE TABLE", "text") + c.oracle + ";\n");
    expected = PlainDecimals(expected);
    std::sort(expected.begin(), expected.end());
    // Only the default mode's added HAVING leaves no row.
    EXPECT_EQ(expected.empty(), std::string(c.oracle).find("1 = 0 HAVING") != std::string::npos) << c.oracle;
    EXPECT_EQ(RowsOrError([&] { return RunQuery(c.statement, c.ansi); }), expected) << c.statement << "\n" << CapturedText();
  }
}

}  // namespace ntv_test

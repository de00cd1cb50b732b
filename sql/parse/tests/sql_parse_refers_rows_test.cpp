// REFERS TO queries' rows equal sqlite3's for the equivalent joins and CASE expressions.
#include "sql/parse/tests/sql_parse_refers_rows.h"

namespace ntv_test {

TEST_F(RefersRows, RowsEqualSqlite) {
  for (const RefersRowsCase &c : RefersRowsCases()) {
    std::vector<std::string> expected =
        rs_test::ScriptLines("sqlite3 -batch -noheader :memory: < ",
                             ".nullvalue NULL\n" + TablesScript("CREATE TABLE", "text") + c.oracle + ";\n");
    std::sort(expected.begin(), expected.end());
    EXPECT_FALSE(expected.empty()) << c.oracle;
    EXPECT_EQ(Run(c.statement, c.wrap, c.ansi), expected) << c.statement << "\n" << CapturedText();
  }
}

}  // namespace ntv_test

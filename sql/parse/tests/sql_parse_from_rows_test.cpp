// The FROM clause's rows equal sqlite3's over the same tables.
#include "sql/parse/tests/sql_parse_from_rows.h"

namespace ntv_test {

TEST_F(FromRows, JoinsEqualSqlite) {
  for (const FromRowsCase &c : FromRowsCases()) {
    std::vector<std::string> expected =
        rs_test::ScriptLines("sqlite3 -batch -noheader :memory: < ",
                             ".nullvalue NULL\n" + TablesScript("CREATE TABLE", "text") + c.oracle + ";\n");
    std::sort(expected.begin(), expected.end());
    EXPECT_FALSE(expected.empty()) << c.oracle;
    EXPECT_EQ(Run(c.statement), expected) << c.statement << "\n" << CapturedText();
  }
}

}  // namespace ntv_test

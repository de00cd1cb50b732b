// The statement-level nodes' rows equal sqlite3's over the same tables.
#include "sql/parse/tests/sql_parse_statement_rows.h"

namespace ntv_test {

TEST_F(StatementRows, RowsEqualSqlite) {
  for (const StatementRowsCase &c : StatementRowsCases()) {
    std::vector<std::string> expected =
        rs_test::ScriptLines("sqlite3 -batch -noheader :memory: < ",
                             ".nullvalue NULL\n" + TablesScript("CREATE TABLE", "text") + c.oracle + ";\n");
    // An oracle that failed to run could give no lines at all, which would agree with a read that
    // gives no rows.
    EXPECT_FALSE(expected.empty()) << c.oracle;
    SQLStatementContext ctx;
    std::vector<std::string> rows = Rows(c.build(*this, ctx), ctx);
    // Sorting both sides discards only the order: repeated rows stay, so a UNION that kept
    // duplicates would still differ.
    if (!c.ordered) {
      std::sort(expected.begin(), expected.end());
      std::sort(rows.begin(), rows.end());
    }
    EXPECT_EQ(rows, expected) << c.what << "\n" << CapturedText();
  }
}

}  // namespace ntv_test

// text_content's rows equal sqlite3's over the same tables.
#include "sql/stmt/tests/sql_text_content_rows.h"

namespace ntv_test {

// SQLite runs as its own process on an in-memory database, so the expected rows come from a
// separate evaluation of the joined fragments.
TEST_F(TextContentRows, QueriesEqualSqlite) {
  for (const ProjectionRowsCase &c : TextContentRowsCases()) {
    std::vector<std::string> expected =
        rs_test::ScriptLines("sqlite3 -batch -noheader :memory: < ",
                             ".nullvalue NULL\n" + TablesScript("CREATE TABLE", "text") + c.oracle + ";\n");
    // The queries have no ORDER BY, so the rows are compared in sorted order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RowsOrError([&] { return RunQuery(c.statement, c.ansi); }), expected) << c.statement << "\n"
                                                                                      << CapturedText();
  }
}

}  // namespace ntv_test

// Grouping, unions and company-number unions: GROUP BY with HAVING and every aggregate over NULLs
// (the NULL keys one group, after the others), UNION and UNION ALL in order, row limits over
// ordered rows, `_compnr IN (...)` as one statement on the database that holds both companies,
// subqueries with and without outer references, and INTEGER sums outside 32 bits (the sum, not its
// running sums).
#include <cstdlib>

#include "sql/tests/suite/sql_suite.h"

namespace sql_suite {
namespace {

// The driver's SQL log from the start of a case: the statements its Exec and Fetch sent.
size_t log_mark = 0;
// Reads the whole log afresh on each call, so the mark and the later check each see it as it
// stands at that moment. Both have to go through this function, because an offset taken from one
// text only fits a later reading of the same file.
std::string LogText() {
  // The name is looked up on every call and not kept, so the mark and the check fit together only
  // while the variable stays the same between them.
  const char *name = std::getenv("DBSLOG_NAME");
  // getenv gives null for an unset variable, and the test keeps that null away from ReadFile. The
  // empty text then yields no statements at all, and the check below still fails on every road,
  // since each road expects one of its two counts to be above zero.
  return name ? ntv_test::ReadFile(name) : std::string();
}
// Keeps only the length in bytes: whatever a later reading has beyond that offset was logged in
// between. It must run before the case sends its statement, and each case checked by
// OneStatementForBothCompanies names it as well. Without it the offset of an earlier case would
// remain, and that case's statements would be counted again. The Suite argument is unused and only
// gives the function the form of a case hook.
void MarkLog(Suite &) { log_mark = LogText().size(); }

// A company-number union over one database is one statement naming both companies' tables on the
// pushed roads; shell-run reads each table by itself.
void OneStatementForBothCompanies(Suite &suite) {
  // substr throws std::out_of_range if the mark lies past the end, so between mark and check the
  // log may grow but must not be cut short or replaced by a smaller one. A mark equal to the
  // length gives an empty text and so no statements.
  const std::string log = LogText().substr(log_mark);
  // One element for each marker, reaching up to the next marker. A statement written over several
  // log lines therefore stays in one piece, and its two table names are looked for in the same
  // element.
  std::vector<std::string> statements;
  // The search for the next marker starts at at + 1, as a search from at would find the same
  // marker for ever. Text before the first marker is dropped. For the last statement find returns
  // npos, and npos - at is a huge count that substr cuts down to the end of the text. For example
  // "x SQL> a SQL> b" becomes "SQL> a " and "SQL> b".
  for (size_t at = log.find("SQL> "); at != std::string::npos; at = log.find("SQL> ", at + 1))
    statements.push_back(log.substr(at, log.find("SQL> ", at + 1) - at));
  // A statement that names neither table adds to neither counter, so other statements logged
  // during the case do not disturb the expected numbers.
  size_t both = 0, one = 0;
  for (const std::string &s : statements) {
    // These are the physical names: tcgrp001 read for company 1 is tcgrp001_001. A plain text
    // search is enough, since neither the place nor the number of mentions matters: a statement
    // naming tcgrp001_001 twice still sets first just once. It is not limited to SELECT, so any
    // logged statement with one of the names is counted.
    const bool first = s.find("tcgrp001_001") != std::string::npos, second = s.find("tcgrp001_002") != std::string::npos;
    // The bool adds 0 or 1. A UNION ALL over tcgrp001_001 and tcgrp001_002 sets both flags and
    // raises this counter by one.
    both += first && second;
    // On two bools != is an exclusive or: true for a statement with exactly one of the tables,
    // false for both or neither. No statement can raise both counters.
    one += first != second;
  }
  // The expected pair (both, one) is (0, 2) on the shell road and (1, 0) on every other. Both
  // numbers are needed: a whole union followed by a separate read of one company gives (1, 1),
  // which a check of the first number alone would let pass.
  if (suite.Road() == "shell") {
    // EXPECT does not leave the function on failure, so the second count is still checked and
    // reported, each failure with the logged text of the case.
    EXPECT_EQ(both, 0u) << log;
    // Two holds for the lists with a repeated number as well: IN (2, 1, 2) and IN (1, 2, 1) have
    // three entries but name two tables. Reading the repeated company again would make this 3.
    EXPECT_EQ(one, 2u) << log;
  } else {
    // Zero here would mean the union was never sent whole, or that nothing was logged; two would
    // mean it was sent again.
    EXPECT_EQ(both, 1u) << log;
    // Comparing rows with the oracle cannot show how they were fetched. This count can: it rises
    // as soon as one company's table is read by itself.
    EXPECT_EQ(one, 0u) << log;
  }
}

// The bit also decides the aggregates over no rows. With it, `k > 100` on tcgrv001 gives one row
// of zero counts and NULLs; the same statement with mode 0 gives no row. A case passes it in the
// eighth place of its initialiser, so the fields before it have to be written out.
constexpr int32_t kAnsi = 0x10;  // parse mode 'ansi': `_compnr IN (...)` is allowed

// Statements name logical tables, oracles the physical ones, and both must give the same rows.
// Keys 2, 6 and 7 of tcgrp001_100 have no partner in tcgrv001_100, which is where the NULLs come
// from. Grouped by x.g, group 1 has COUNT(*) 3, COUNT(y.v) 2 and SUM 10 + 15 = 25, while group 4
// has 1, 0 and NULL. Grouped by y.h, those three rows are the NULL group. Group 2's w adds up to
// 4000000000, above 2147483647, so the sums that cover it expect 22003.
const Group kGrouping = {
    .dictionary =                   "table tcgrp001\n"
                  "  column k domain=tcnum\n"
                  "  column g domain=tcnum\n"
                  "  column w domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=k\n"
                  "table tcgrv001\n"
                  "  column k domain=tcnum\n"
                  "  column h domain=tcnum\n"
                  "  column v domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=k\n"
                  "table tcgrs001\n"
                  "  column k domain=tcnum\n"
                  "  column g domain=tcnum\n"
                  "  column w domain=tcnum\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=k\n",
    .tables = {{"tcgrp001", 100}, {"tcgrv001", 100}, {"tcgrp001", 1}, {"tcgrp001", 2}, {"tcgrs001", 100}},
    .rows = {"INSERT INTO tcgrp001_100 (k, g, w, name) VALUES (1, 1, 1, 'a       '), (2, 1, 2, 'b       '), "
             "(3, 2, 2000000000, 'a       '), (4, 2, 2000000000, 'c       '), (5, 3, 3, 'b       '), (6, 3, 4, 'd       '), "
             "(7, 4, 5, 'a       '), (8, 1, 6, 'c       '), (9, 3, 7, 'b       ');",
             "INSERT INTO tcgrv001_100 (k, h, v, name) VALUES (1, 1, 10, 'p       '), (3, 2, 20, 'q       '), "
             "(4, 2, 30, 'p       '), (5, 1, 5, 'r       '), (8, 1, 15, 'q       '), (9, 3, 10, 'p       ');",
             "INSERT INTO tcgrp001_001 (k, g, w, name) VALUES (1, 1, 100, 'a       '), (2, 3, 200, 'b       '), "
             "(4, 2, 150, 'a       ');",
             "INSERT INTO tcgrp001_002 (k, g, w, name) VALUES (1, 1, 300, 'c       '), (3, 2, 50, 'a       ');",
             // In key order group 1's running sum leaves 32 bits on its second row, group 2's never.
             "INSERT INTO tcgrs001_100 (k, g, w) VALUES (1, 1, 2147483647), (2, 1, 1), (3, 1, -5), (4, 2, -5), "
             "(5, 2, 1), (6, 2, 2147483647);"},
    .cases = {
        // Every aggregate over NULLs, by a key without NULLs and by one with them (one group).
        {"SELECT x.g, COUNT(*), COUNT(y.v), SUM(y.v), MIN(y.v), MAX(y.v) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k GROUP BY x.g", {},
         "SELECT x.g, COUNT(*), COUNT(y.v), SUM(y.v), MIN(y.v), MAX(y.v) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY x.g"},
        {"SELECT x.g, AVG(y.v) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k GROUP BY x.g", {},
         "SELECT x.g, CASE WHEN AVG(y.v) IS NULL THEN NULL ELSE printf('%.15g', AVG(y.v)) END FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY x.g", false, "SELECT x.g, CAST(AVG(y.v) AS DOUBLE PRECISION) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY x.g"},
        {"SELECT y.h, MIN(y.name), MAX(y.name), COUNT(y.name), COUNT(*), AVG(y.v) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k GROUP BY y.h", {},
         "SELECT y.h, rtrim(MIN(y.name)), rtrim(MAX(y.name)), COUNT(y.name), COUNT(*), CASE WHEN AVG(y.v) IS NULL THEN NULL ELSE printf('%.15g', AVG(y.v)) END FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY y.h", false, "SELECT y.h, rtrim(MIN(y.name)), rtrim(MAX(y.name)), COUNT(y.name), COUNT(*), CAST(AVG(y.v) AS DOUBLE PRECISION) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY y.h"},
        {"SELECT COUNT(*), COUNT(y.v), SUM(y.v), MIN(y.v), MAX(y.v), AVG(y.v) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k", {},
         "SELECT COUNT(*), COUNT(y.v), SUM(y.v), MIN(y.v), MAX(y.v), CASE WHEN AVG(y.v) IS NULL THEN NULL ELSE printf('%.15g', AVG(y.v)) END FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k", false, "SELECT COUNT(*), COUNT(y.v), SUM(y.v), MIN(y.v), MAX(y.v), CAST(AVG(y.v) AS DOUBLE PRECISION) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k"},
        // No group columns over no rows: one row in parse mode 'ansi'; the default mode asks for at
        // least one row (HAVING COUNT(*) > 0) unless only counts are selected. With group columns: none.
        {"SELECT COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v), AVG(v) FROM tcgrv001 WHERE k > :n", {100},
         "SELECT COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v), AVG(v) FROM tcgrv001_100 WHERE k > 100", false, nullptr,
         nullptr, nullptr, kAnsi},
        {"SELECT COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v), AVG(v) FROM tcgrv001 WHERE k > :n", {100},
         "SELECT COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v), AVG(v) FROM tcgrv001_100 WHERE k > 100 HAVING COUNT(*) > 0",
         false, nullptr, nullptr, nullptr, 0, 100, nullptr, true},
        {"SELECT COUNT(*), COUNT(v) FROM tcgrv001 WHERE k > :n", {100},
         "SELECT COUNT(*), COUNT(v) FROM tcgrv001_100 WHERE k > 100"},
        {"SELECT h, COUNT(*) FROM tcgrv001 WHERE k > :n GROUP BY h", {100},
         "SELECT h, COUNT(*) FROM tcgrv001_100 WHERE k > 100 GROUP BY h", false, nullptr, nullptr, nullptr, 0, 100, nullptr, true},
        {"SELECT COUNT(y.v), SUM(y.v), MIN(y.v), MAX(y.v), AVG(y.v), COUNT(*) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k WHERE y.k IS NULL", {},
         "SELECT COUNT(y.v), SUM(y.v), MIN(y.v), MAX(y.v), AVG(y.v), COUNT(*) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k WHERE y.k IS NULL"},
        // HAVING on aggregates and on the group column.
        {"SELECT x.g, SUM(y.v) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k GROUP BY x.g HAVING COUNT(y.v) > 1", {},
         "SELECT x.g, SUM(y.v) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY x.g HAVING COUNT(y.v) > 1"},
        {"SELECT x.g, COUNT(*) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k GROUP BY x.g HAVING SUM(y.v) IS NULL", {},
         "SELECT x.g, COUNT(*) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY x.g HAVING SUM(y.v) IS NULL"},
        {"SELECT y.h, MAX(y.v) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k GROUP BY y.h HAVING MIN(y.v) >= :lo AND y.h IS NOT NULL", {10},
         "SELECT y.h, MAX(y.v) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY y.h HAVING MIN(y.v) >= 10 AND y.h IS NOT NULL"},
        {"SELECT x.g, AVG(y.v) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k GROUP BY x.g HAVING AVG(y.v) > 10", {},
         "SELECT x.g, CASE WHEN AVG(y.v) IS NULL THEN NULL ELSE printf('%.15g', AVG(y.v)) END FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY x.g HAVING AVG(y.v) > 10", false, "SELECT x.g, CAST(AVG(y.v) AS DOUBLE PRECISION) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY x.g HAVING AVG(y.v) > 10"},
        // A nullable key in order: its NULL group last ascending, first descending.
        {"SELECT y.h, COUNT(*), SUM(y.v) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k GROUP BY y.h ORDER BY y.h", {},
         "SELECT y.h, COUNT(*), SUM(y.v) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY y.h ORDER BY y.h NULLS LAST", true},
        {"SELECT y.h, COUNT(y.v) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k GROUP BY y.h ORDER BY y.h DESC", {},
         "SELECT y.h, COUNT(y.v) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY y.h ORDER BY y.h DESC NULLS FIRST", true},
        {"SELECT x.g, SUM(y.v) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k GROUP BY x.g ORDER BY 2 DESC, 1", {},
         "SELECT x.g, SUM(y.v) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY x.g ORDER BY 2 DESC NULLS FIRST, 1", true},
        // Unions in order; rows NULL in the same columns are duplicates.
        {"SELECT y.v FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k UNION SELECT qty FROM tcord001 ORDER BY 1", {},
         "SELECT y.v FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k UNION SELECT qty FROM tcord001_100 ORDER BY 1 NULLS LAST", true},
        {"SELECT y.h, x.name FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k UNION ALL SELECT ono, name FROM tcord001 ORDER BY 1 DESC, 2", {},
         "SELECT y.h, rtrim(x.name) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k UNION ALL SELECT ono, rtrim(name) FROM tcord001_100 ORDER BY 1 DESC NULLS FIRST, 2", true},
        {"SELECT g FROM tcgrp001 UNION ALL SELECT v FROM tcgrv001 WHERE v < 20", {},
         "SELECT g FROM tcgrp001_100 UNION ALL SELECT v FROM tcgrv001_100 WHERE v < 20"},
        {"SELECT y.h, y.v FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k UNION SELECT y.v, y.h FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k", {},
         "SELECT y.h, y.v FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k UNION SELECT y.v, y.h FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k"},
        // ORDER BY under a row limit.
        {"SELECT y.v FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k UNION SELECT qty FROM tcord001 ORDER BY 1 DESC AS SET WITH 3 ROWS", {},
         "SELECT y.v FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k UNION SELECT qty FROM tcord001_100 ORDER BY 1 DESC NULLS FIRST LIMIT 3", true},
        {"SELECT y.h, COUNT(*) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k GROUP BY y.h ORDER BY y.h DESC AS SET WITH 2 ROWS", {},
         "SELECT y.h, COUNT(*) FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k GROUP BY y.h ORDER BY y.h DESC NULLS FIRST LIMIT 2", true},
        {"SELECT x.k, y.v FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k ORDER BY y.v, x.k DESC AS SET WITH 3 ROWS", {},
         "SELECT x.k, y.v FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k ORDER BY y.v NULLS LAST, x.k DESC LIMIT 3", true},
        {"SELECT g, k FROM tcgrp001 UNION ALL SELECT h, k FROM tcgrv001 ORDER BY 1, 2 DESC AS SET WITH 3 ROWS", {},
         "SELECT g, k FROM tcgrp001_100 UNION ALL SELECT h, k FROM tcgrv001_100 ORDER BY 1, 2 DESC LIMIT 3", true},
        // Company-number unions: one statement on the one database, a repeated number read once.
        {"SELECT k, g, w FROM tcgrp001 WHERE company_nr IN (1, 2)", {},
         "SELECT k, g, w FROM tcgrp001_001 UNION ALL SELECT k, g, w FROM tcgrp001_002", false, nullptr, nullptr, nullptr, kAnsi, 100, MarkLog, false, OneStatementForBothCompanies},
        {"SELECT k, w FROM tcgrp001 WHERE company_nr IN (2, 1, 2) AND g > 1 ORDER BY w, k", {},
         "SELECT k, w FROM (SELECT k, w FROM tcgrp001_002 WHERE g > 1 UNION ALL SELECT k, w FROM tcgrp001_001 WHERE g > 1) u ORDER BY w, k", true, nullptr, nullptr, nullptr, kAnsi, 100, MarkLog, false, OneStatementForBothCompanies},
        {"SELECT g, COUNT(*), SUM(w) FROM tcgrp001 WHERE company_nr IN (1, 2, 1) GROUP BY g", {},
         "SELECT g, COUNT(*), SUM(w) FROM (SELECT g, w FROM tcgrp001_001 UNION ALL SELECT g, w FROM tcgrp001_002) u GROUP BY g", false, nullptr, nullptr, nullptr, kAnsi, 100, MarkLog, false, OneStatementForBothCompanies},
        // Subqueries, uncorrelated and correlated.
        {"SELECT k FROM tcgrp001 WHERE k * 3 > (SELECT AVG(v) FROM tcgrv001)", {},
         "SELECT k FROM tcgrp001_100 WHERE k * 3 > (SELECT AVG(v) FROM tcgrv001_100)"},
        {"SELECT k FROM tcgrv001 WHERE h IN (SELECT y.h FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k WHERE x.g = 1)", {},
         "SELECT k FROM tcgrv001_100 WHERE h IN (SELECT y.h FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k WHERE x.g = 1)"},
        {"SELECT k FROM tcgrv001 WHERE h NOT IN (SELECT y.h FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k WHERE x.g = 1)", {},
         "SELECT k FROM tcgrv001_100 WHERE h NOT IN (SELECT y.h FROM tcgrp001_100 x LEFT JOIN tcgrv001_100 y ON y.k = x.k WHERE x.g = 1)", false, nullptr, nullptr, nullptr, 0, 100, nullptr, true},
        {"SELECT x.k FROM tcgrp001 x WHERE x.w = (SELECT MAX(z.w) FROM tcgrp001 z WHERE z.g = x.g)", {},
         "SELECT x.k FROM tcgrp001_100 x WHERE x.w = (SELECT MAX(z.w) FROM tcgrp001_100 z WHERE z.g = x.g)"},
        {"SELECT x.k, (SELECT COUNT(*) FROM tcgrv001 y WHERE y.h = x.g) FROM tcgrp001 x", {},
         "SELECT x.k, (SELECT COUNT(*) FROM tcgrv001_100 y WHERE y.h = x.g) FROM tcgrp001_100 x"},
        // An outer reference beside an aggregate; inside one it is refused.
        {"SELECT x.g, (SELECT MAX(y.v - x.g) FROM tcgrv001 y WHERE y.h = x.g) FROM tcgrp001 x GROUP BY x.g", {},
         nullptr, false, nullptr, nullptr, "42I90 302 Outer column reference 'x.g' used in set function specification"},
        {"SELECT x.k, (SELECT MAX(y.v) - x.k FROM tcgrv001 y WHERE y.h = x.g) FROM tcgrp001 x", {},
         "SELECT x.k, (SELECT MAX(y.v) - x.k FROM tcgrv001_100 y WHERE y.h = x.g) FROM tcgrp001_100 x"},
        {"SELECT x.k, (SELECT SUM(y.v) FROM tcgrv001 y WHERE y.k > x.k) FROM tcgrp001 x", {},
         "SELECT x.k, (SELECT SUM(y.v) FROM tcgrv001_100 y WHERE y.k > x.k) FROM tcgrp001_100 x"},
        {"SELECT x.k FROM tcgrp001 x WHERE EXISTS (SELECT y.h FROM tcgrv001 y WHERE y.h = x.g GROUP BY y.h HAVING COUNT(*) > 2)", {},
         "SELECT x.k FROM tcgrp001_100 x WHERE EXISTS (SELECT y.h FROM tcgrv001_100 y WHERE y.h = x.g GROUP BY y.h HAVING COUNT(*) > 2)"},
        // An INTEGER sum outside 32 bits fails, never wraps; within it, it stands, whatever its running
        // sums and the order of its rows.
        {"SELECT SUM(w) FROM tcgrs001 WHERE g = :g", {1}, "SELECT SUM(w) FROM tcgrs001_100 WHERE g = 1"},
        {"SELECT SUM(w) FROM tcgrs001 WHERE g = :g", {2}, "SELECT SUM(w) FROM tcgrs001_100 WHERE g = 2"},
        {"SELECT g, SUM(w), COUNT(*) FROM tcgrs001 GROUP BY g", {}, "SELECT g, SUM(w), COUNT(*) FROM tcgrs001_100 GROUP BY g"},
        {"SELECT SUM(w) FROM tcgrs001 WHERE k <> 3", {}, nullptr, false, nullptr, nullptr, "22003 205"},
        {"SELECT g, SUM(w) FROM tcgrp001 WHERE g <> 2 GROUP BY g", {},
         "SELECT g, SUM(w) FROM tcgrp001_100 WHERE g <> 2 GROUP BY g"},
        {"SELECT SUM(w) FROM tcgrp001", {}, nullptr, false, nullptr, nullptr, "22003 205"},
        {"SELECT g, SUM(w) FROM tcgrp001 GROUP BY g", {}, nullptr, false, nullptr, nullptr, "22003 205"},
        {"SELECT g, SUM(w) FROM tcgrp001 GROUP BY g HAVING COUNT(*) > 1 ORDER BY g", {}, nullptr, false, nullptr, nullptr, "22003 205"},
        {"SELECT x.g, SUM(x.w) FROM tcgrp001 x LEFT JOIN tcgrv001 y ON y.k = x.k GROUP BY x.g", {}, nullptr, false, nullptr, nullptr, "22003 205"},
    },
};

}  // namespace

// Results to keep in mind before changing the rows: both groups of tcgrs001_100 sum to 2147483643,
// group 1 by way of 2147483648. Leaving out k = 3 gives 4294967291 over both groups, which no
// longer fits. The NOT IN case is empty because its subquery returns a NULL for x.k = 2, and a NOT
// IN over a list with a NULL is never true.
SQL_SUITE_GROUP(Grouping, kGrouping);

}  // namespace sql_suite

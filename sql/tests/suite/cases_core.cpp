// The suite's first cases, over the fixture's tables alone: joins, grouping, subqueries,
// parameters bound again, unions, lists, ranges, LIKE, arithmetic, the failures where the engines
// answer otherwise than the shell, UPDATE and DELETE.
#include "sql/tests/suite/sql_suite.h"

namespace sql_suite {
namespace {

// Pairs SQL statements in the engine's dialect with plain SQL over the stored tables, so that an
// independent database gives the expected answer. Bound values reappear as literals in that second
// statement: :lo and :hi bound to 2 and 6 become num >= 2 AND num <= 6. Its texts go through rtrim
// because the stored ones are padded with blanks, which is also why 'c' is compared there as 'c'
// plus seven blanks. Cases that must fail have no second statement and carry the expected error
// instead. The data-changing cases apply their equivalent to a copy_ table and name the table
// whose contents matter afterwards.
const Group kCore = {
    .copies = {"tcitm001_100", "tcord001_100"},
    .cases = {
        // Joins.
        {"SELECT i.name, o.ono FROM tcitm001 i, tcord001 o WHERE i.name = o.name",
         {},
         "SELECT rtrim(i.name), o.ono FROM tcitm001_100 i, tcord001_100 o WHERE i.name = o.name"},
        {"SELECT o.ono, i.num FROM tcord001 o JOIN tcitm001 i ON i.name = o.name AND i.num > o.ono",
         {},
         "SELECT o.ono, i.num FROM tcord001_100 o JOIN tcitm001_100 i ON i.name = o.name AND i.num > o.ono"},
        // NULLs last ascending, first descending.
        {"SELECT o.ono, i.num FROM tcord001 o LEFT JOIN tcitm001 i ON i.name = o.name ORDER BY i.num, o.ono",
         {},
         "SELECT o.ono, COALESCE(CAST(i.num AS TEXT), 'NULL') FROM tcord001_100 o LEFT JOIN tcitm001_100 i "
         "ON i.name = o.name ORDER BY i.num NULLS LAST, o.ono",
         true},
        {"SELECT o.ono, i.num FROM tcord001 o LEFT JOIN tcitm001 i ON i.name = o.name ORDER BY 2 DESC, 1 DESC",
         {},
         "SELECT o.ono, COALESCE(CAST(i.num AS TEXT), 'NULL') FROM tcord001_100 o LEFT JOIN tcitm001_100 i "
         "ON i.name = o.name ORDER BY i.num DESC NULLS FIRST, o.ono DESC",
         true},
        // Grouping.
        {"SELECT name, COUNT(*), SUM(qty) FROM tcord001 GROUP BY name", {},
         "SELECT rtrim(name), COUNT(*), SUM(qty) FROM tcord001_100 GROUP BY name"},
        {"SELECT name, MAX(qty), MIN(ono) FROM tcord001 GROUP BY name HAVING COUNT(*) > 1 ORDER BY name",
         {},
         "SELECT rtrim(name), MAX(qty), MIN(ono) FROM tcord001_100 GROUP BY name HAVING COUNT(*) > 1 ORDER BY name",
         true},
        {"SELECT COUNT(*), SUM(num) FROM tcitm001 WHERE num > :n", {3},
         "SELECT COUNT(*), SUM(num) FROM tcitm001_100 WHERE num > 3"},
        // Subqueries.
        {"SELECT name FROM tcitm001 WHERE name IN (SELECT name FROM tcord001 WHERE qty > 15) ORDER BY name", {},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE name IN (SELECT name FROM tcord001_100 WHERE qty > 15) "
         "ORDER BY name",
         true},
        {"SELECT i.name FROM tcitm001 i WHERE EXISTS (SELECT o.ono FROM tcord001 o WHERE o.name = i.name AND "
         "o.qty >= :q)",
         {20},
         "SELECT rtrim(i.name) FROM tcitm001_100 i WHERE EXISTS (SELECT o.ono FROM tcord001_100 o WHERE "
         "o.name = i.name AND o.qty >= 20)"},
        {"SELECT i.name FROM tcitm001 i WHERE EXISTS (SELECT o.ono FROM tcord001 o WHERE o.name = i.name AND "
         "o.qty >= :q)",
         {0},
         "SELECT rtrim(i.name) FROM tcitm001_100 i WHERE EXISTS (SELECT o.ono FROM tcord001_100 o WHERE "
         "o.name = i.name AND o.qty >= 0)"},
        {"SELECT name, num FROM tcitm001 WHERE num < (SELECT COUNT(*) FROM tcord001) ORDER BY num DESC", {},
         "SELECT rtrim(name), num FROM tcitm001_100 WHERE num < (SELECT COUNT(*) FROM tcord001_100) "
         "ORDER BY num DESC",
         true},
        // ORDER BY only what the select list gives (no tree sorting on a dropped column is sent).
        {"SELECT name FROM tcitm001 ORDER BY num DESC, name", {}, nullptr, false, nullptr, nullptr,
         "42I23 302 ORDER BY column 'num' is not in SELECT clause"},
        // Parameters bound again.
        {"SELECT name FROM tcitm001 WHERE num >= :lo AND num <= :hi ORDER BY name", {2, 6},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE num >= 2 AND num <= 6 ORDER BY name", true},
        {"SELECT name FROM tcitm001 WHERE num >= :lo AND num <= :hi ORDER BY name", {0, 3},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE num >= 0 AND num <= 3 ORDER BY name", true},
        // Unions, DISTINCT, lists and ranges.
        {"SELECT name FROM tcitm001 UNION SELECT name FROM tcord001", {},
         "SELECT rtrim(name) FROM tcitm001_100 UNION SELECT rtrim(name) FROM tcord001_100"},
        {"SELECT name FROM tcitm001 WHERE num > 2 UNION ALL SELECT name FROM tcord001 WHERE qty < 25", {},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE num > 2 UNION ALL SELECT rtrim(name) FROM tcord001_100 WHERE qty < 25"},
        {"SELECT DISTINCT name FROM tcord001", {}, "SELECT DISTINCT rtrim(name) FROM tcord001_100"},
        {"SELECT name, num FROM tcitm001 WHERE num IN (1, 3, 9) OR num BETWEEN 4 AND 5", {},
         "SELECT rtrim(name), num FROM tcitm001_100 WHERE num IN (1, 3, 9) OR num BETWEEN 4 AND 5"},
        // The ANSI LIKE compares character codes (sqlite3's GLOB does, its LIKE folds case).
        {"SELECT name FROM tcitm001 WHERE name ALIKE 'b%' OR name ALIKE 'D%'", {},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE name GLOB 'b*' OR name GLOB 'D*'", false,
         "SELECT rtrim(name) FROM tcitm001_100 WHERE name LIKE 'b%' OR name LIKE 'D%'"},
        // A regular expression, anchored at both ends, over the stored text (no road prints it).
        {"SELECT name FROM tcitm001 WHERE name LIKE '[a-c] *' OR name LIKE 'e'", {},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE name REGEXP '^[a-c] *$' OR name REGEXP '^e$'", false,
         "SELECT rtrim(name) FROM tcitm001_100 WHERE name ~ '^[a-c] *$' OR name ~ '^e$'"},
        // COUNT of a column over a left join's NULLs; a correlated subquery in the select list.
        {"SELECT o.name, COUNT(i.num), COUNT(*) FROM tcord001 o LEFT JOIN tcitm001 i ON i.name = o.name GROUP BY o.name",
         {},
         "SELECT rtrim(o.name), COUNT(i.num), COUNT(*) FROM tcord001_100 o LEFT JOIN tcitm001_100 i ON i.name = o.name "
         "GROUP BY o.name"},
        {"SELECT i.name, (SELECT COUNT(*) FROM tcord001 o WHERE o.name = i.name) FROM tcitm001 i", {},
         "SELECT rtrim(i.name), (SELECT COUNT(*) FROM tcord001_100 o WHERE o.name = i.name) FROM tcitm001_100 i"},
        {"SELECT i.name FROM tcitm001 i WHERE NOT EXISTS (SELECT o.ono FROM tcord001 o WHERE o.name = i.name)", {},
         "SELECT rtrim(i.name) FROM tcitm001_100 i WHERE NOT EXISTS (SELECT o.ono FROM tcord001_100 o WHERE "
         "o.name = i.name)"},
        // IS NULL over the missing side of a left join, a three-table join, arithmetic, CASE.
        {"SELECT o.ono FROM tcord001 o LEFT JOIN tcitm001 i ON i.name = o.name WHERE i.num IS NULL", {},
         "SELECT o.ono FROM tcord001_100 o LEFT JOIN tcitm001_100 i ON i.name = o.name WHERE i.num IS NULL"},
        {"SELECT o.ono, i.num FROM tcord001 o LEFT JOIN tcitm001 i ON i.name = o.name WHERE i.num IS NOT NULL "
         "AND o.qty > :q",
         {5},
         "SELECT o.ono, i.num FROM tcord001_100 o LEFT JOIN tcitm001_100 i ON i.name = o.name WHERE i.num IS NOT NULL "
         "AND o.qty > 5"},
        {"SELECT a.ono, b.ono, i.num FROM tcord001 a JOIN tcord001 b ON a.name = b.name AND a.ono < b.ono "
         "JOIN tcitm001 i ON i.name = a.name",
         {},
         "SELECT a.ono, b.ono, i.num FROM tcord001_100 a JOIN tcord001_100 b ON a.name = b.name AND a.ono < b.ono "
         "JOIN tcitm001_100 i ON i.name = a.name"},
        {"SELECT ono, qty - ono, qty * 2 + 1 FROM tcord001 WHERE qty - ono > 5", {},
         "SELECT ono, qty - ono, qty * 2 + 1 FROM tcord001_100 WHERE qty - ono > 5"},
        {"SELECT name, CASE WHEN num > 3 THEN 1 ELSE 0 END FROM tcitm001", {},
         "SELECT rtrim(name), CASE WHEN num > 3 THEN 1 ELSE 0 END FROM tcitm001_100"},
        {"SELECT MIN(name), MAX(name), SUM(qty) FROM tcord001 WHERE ono > :n", {1},
         "SELECT rtrim(MIN(name)), rtrim(MAX(name)), SUM(qty) FROM tcord001_100 WHERE ono > 1"},
        {"SELECT name, SUM(qty) FROM tcord001 GROUP BY name HAVING SUM(qty) >= 20 ORDER BY 2 DESC", {},
         "SELECT rtrim(name), SUM(qty) FROM tcord001_100 GROUP BY name HAVING SUM(qty) >= 20 ORDER BY 2 DESC", true},
        {"SELECT name FROM tcitm001 UNION SELECT name FROM tcord001 ORDER BY 1 DESC", {},
         "SELECT rtrim(name) FROM tcitm001_100 UNION SELECT rtrim(name) FROM tcord001_100 ORDER BY 1 DESC", true},
        // Expressions over a join, in a grouping and in ORDER BY; texts compared and sorted.
        {"SELECT o.ono + i.num, i.name FROM tcord001 o JOIN tcitm001 i ON i.name = o.name WHERE o.qty - i.num > 0", {},
         "SELECT o.ono + i.num, rtrim(i.name) FROM tcord001_100 o JOIN tcitm001_100 i ON i.name = o.name "
         "WHERE o.qty - i.num > 0"},
        {"SELECT name, SUM(qty * 2), COUNT(*) FROM tcord001 GROUP BY name", {},
         "SELECT rtrim(name), SUM(qty * 2), COUNT(*) FROM tcord001_100 GROUP BY name"},
        {"SELECT ono, qty - ono * 10 FROM tcord001 ORDER BY 2, 1", {},
         "SELECT ono, qty - ono * 10 FROM tcord001_100 ORDER BY 2, 1", true},
        {"SELECT DISTINCT qty / 10 * 0 + ono FROM tcord001 WHERE ono < 4", {},
         "SELECT DISTINCT ono FROM tcord001_100 WHERE ono < 4"},
        {"SELECT name, num FROM tcitm001 WHERE name = 'c' OR name > 'd' ORDER BY name DESC", {},
         "SELECT rtrim(name), num FROM tcitm001_100 WHERE name = 'c       ' OR name > 'd       ' ORDER BY name DESC",
         true},
        {"SELECT i.name, (SELECT MAX(o.qty) FROM tcord001 o WHERE o.name = i.name) FROM tcitm001 i WHERE i.num > :n",
         {0},
         "SELECT rtrim(i.name), COALESCE(CAST((SELECT MAX(o.qty) FROM tcord001_100 o WHERE o.name = i.name) AS TEXT), "
         "'NULL') FROM tcitm001_100 i WHERE i.num > 0"},
        {"SELECT name FROM tcitm001 WHERE num IN (SELECT ono FROM tcord001 WHERE qty > :q) ORDER BY name", {5},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE num IN (SELECT ono FROM tcord001_100 WHERE qty > 5) ORDER BY name",
         true},
        // Failures.
        {"SELECT nothing FROM tcitm001", {}, nullptr, false, nullptr, nullptr,
         "42I03 302 Unknown column 'nothing'"},
        // Where the engines answer otherwise than the shell, its failure on every road (at run time:
        // the SQLSTATE and native number).
        {"SELECT name FROM tcitm001 WHERE num / 0 = 1", {}, nullptr, false, nullptr, nullptr, "22012 306"},
        {"SELECT name FROM tcitm001 WHERE num = (SELECT qty FROM tcord001)", {}, nullptr, false, nullptr, nullptr,
         "21000 310"},
        {"SELECT name FROM tcitm001 WHERE num + 2147483647 > 0", {}, nullptr, false, nullptr, nullptr, "22003 205"},
        {"SELECT name FROM tcitm001 WHERE name(1; -1) = 'a'", {}, nullptr, false, nullptr, nullptr, "22011 309"},
        // UPDATE and DELETE, the rows they change and what the table holds afterwards.
        {"UPDATE tcitm001 SET num = 4 WHERE num < :n", {3}, "UPDATE copy_tcitm001 SET num = 4 WHERE num < 3", false,
         nullptr, "tcitm001"},
        {"UPDATE tcitm001 SET num = 4 WHERE num < :n", {5}, "UPDATE copy_tcitm001 SET num = 4 WHERE num < 5", false,
         nullptr, "tcitm001"},
        {"UPDATE tcord001 SET qty = 7 WHERE name IN (SELECT name FROM tcitm001 WHERE num > :n)", {2},
         "UPDATE copy_tcord001 SET qty = 7 WHERE name IN (SELECT name FROM copy_tcitm001 WHERE num > 2)", false,
         nullptr, "tcord001"},
        {"DELETE FROM tcord001 WHERE qty > 25 OR name IN (SELECT name FROM tcitm001 WHERE num = 9)", {},
         "DELETE FROM copy_tcord001 WHERE qty > 25 OR name IN (SELECT name FROM copy_tcitm001 WHERE num = 9)",
         false, nullptr, "tcord001"},
        {"SELECT o.name, i.num FROM tcord001 o LEFT JOIN tcitm001 i ON i.name = o.name ORDER BY 1", {},
         "SELECT rtrim(o.name), COALESCE(CAST(i.num AS TEXT), 'NULL') FROM tcord001_100 o LEFT JOIN tcitm001_100 i "
         "ON i.name = o.name ORDER BY 1",
         true},
    },
};

}  // namespace

// kCore has internal linkage, so this line must stay in this file, below the definition. Case
// fields are positional: one set late needs false or nullptr in the places before it. The flag
// true goes with answers that have an ORDER BY, and such a sort must settle ties unless the tied
// rows are identical, hence the second key o.ono after i.num. NULLS LAST and NULLS FIRST are
// spelled out because sqlite3 by default sorts NULLs lowest and PostgreSQL highest. The overflow
// case adds 2147483647, the largest signed 32-bit value, so a num of 1 already exceeds the range.
SQL_SUITE_GROUP(Core, kCore);

}  // namespace sql_suite

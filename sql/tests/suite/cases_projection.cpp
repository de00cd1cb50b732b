// Select lists, filters and grouping over the staff tables: the star with the company column
// ("_compnr", "company_nr" in ANSI parse mode) written out as the number in the oracles, comma
// joins with WHERE, GROUP BY with HAVING, each set function over the NULLs a left join supplies, the
// HAVING COUNT(*) > 0 the default parse mode adds to a query grouped without GROUP BY (written out
// for the oracles), derived tables and correlated subqueries.
#include "sql/tests/suite/staff_tables.h"

namespace sql_suite {
namespace {

constexpr int32_t kAnsi = 0x10;

const Group kProjection = {
    .dictionary = kStaffDict,
    .tables = kStaffTables,
    .rows = StaffRows(),
    .cases = {
        // The star: the table's columns, then its company number.
        {"SELECT * FROM tcemp001", {}, "SELECT eno, rtrim(name), dept, sal, tx, 100 FROM tcemp001_100"},
        {.statement = "SELECT * FROM tcemp001",
         .oracle = "SELECT eno, rtrim(name), dept, sal, tx, 101 FROM tcemp001_101",
         .company = 101},
        {.statement = "SELECT e.*, d.name FROM tcemp001 e, tcdep001 d WHERE e.dept = d.dno",
         .oracle = "SELECT e.eno, rtrim(e.name), e.dept, e.sal, e.tx, 100, rtrim(d.name) FROM tcemp001_100 e, "
                   "tcdep001_100 d WHERE e.dept = d.dno",
         .mode = kAnsi},
        {"SELECT name, _compnr FROM tcemp001 WHERE sal > :s", {20},
         "SELECT rtrim(name), 100 FROM tcemp001_100 WHERE sal > 20"},
        {.statement = "SELECT name, company_nr FROM tcemp001",
         .oracle = "SELECT rtrim(name), 101 FROM tcemp001_101",
         .mode = kAnsi,
         .company = 101},
        // A comma join and WHERE.
        {"SELECT e.name, d.name, e.sal FROM tcemp001 e, tcdep001 d WHERE e.dept = d.dno AND (e.sal > 20 OR "
         "d.dno = 1)",
         {},
         "SELECT rtrim(e.name), rtrim(d.name), e.sal FROM tcemp001_100 e, tcdep001_100 d WHERE e.dept = d.dno AND "
         "(e.sal > 20 OR d.dno = 1)"},
        // GROUP BY with HAVING.
        {"SELECT dept, COUNT(*), SUM(sal), MIN(name) FROM tcemp001 GROUP BY dept HAVING SUM(sal) > 30 AND "
         "MIN(sal) > :m",
         {12},
         "SELECT dept, COUNT(*), SUM(sal), rtrim(MIN(name)) FROM tcemp001_100 GROUP BY dept HAVING SUM(sal) > 30 "
         "AND MIN(sal) > 12"},
        // Each set function over the NULLs of departments without employees; AVG is REAL.
        {.statement = "SELECT d.dno, COUNT(*), COUNT(e.sal), MIN(e.sal), MAX(e.sal), SUM(e.sal), AVG(e.sal) FROM "
                      "tcdep001 d LEFT JOIN tcemp001 e ON e.dept = d.dno GROUP BY d.dno",
         .oracle = "SELECT d.dno, COUNT(*), COUNT(e.sal), MIN(e.sal), MAX(e.sal), SUM(e.sal), AVG(e.sal) FROM "
                   "tcdep001_100 d LEFT JOIN tcemp001_100 e ON e.dept = d.dno GROUP BY d.dno",
         .pg_oracle = "SELECT d.dno, COUNT(*), COUNT(e.sal), MIN(e.sal), MAX(e.sal), SUM(e.sal), "
                      "CAST(AVG(e.sal) AS float8) FROM tcdep001_100 d LEFT JOIN tcemp001_100 e ON e.dept = d.dno "
                      "GROUP BY d.dno"},
        {"SELECT COUNT(*), COUNT(e.eno), MIN(e.name), MAX(e.sal), SUM(e.sal), AVG(e.sal) FROM tcdep001 d LEFT JOIN "
         "tcemp001 e ON e.dept = d.dno WHERE e.eno IS NULL",
         {},
         "SELECT COUNT(*), COUNT(e.eno), rtrim(MIN(e.name)), MAX(e.sal), SUM(e.sal), AVG(e.sal) FROM tcdep001_100 d "
         "LEFT JOIN tcemp001_100 e ON e.dept = d.dno WHERE e.eno IS NULL HAVING COUNT(*) > 0"},
        // No row in the default parse mode, one of NULLs in ANSI parse mode.
        {.statement = "SELECT MAX(sal), SUM(sal), COUNT(*) FROM tcemp001 WHERE 1 = 0",
         .oracle = "SELECT MAX(sal), SUM(sal), COUNT(*) FROM tcemp001_100 WHERE 1 = 0 HAVING COUNT(*) > 0",
         .no_rows = true},
        {.statement = "SELECT MAX(sal), SUM(sal), COUNT(*) FROM tcemp001 WHERE 1 = 0",
         .oracle = "SELECT MAX(sal), SUM(sal), COUNT(*) FROM tcemp001_100 WHERE 1 = 0",
         .mode = kAnsi},
        // Derived tables.
        {"SELECT d.name, d.sal FROM (SELECT name, sal FROM tcemp001 WHERE sal > 12) d WHERE d.sal < :s", {40},
         "SELECT rtrim(d.name), d.sal FROM (SELECT name, sal FROM tcemp001_100 WHERE sal > 12) d WHERE d.sal < 40"},
        {"SELECT e.name, g.name FROM tcemp001 e, (SELECT dno, name FROM tcdep001 WHERE dno < 3) g WHERE "
         "e.dept = g.dno",
         {},
         "SELECT rtrim(e.name), rtrim(g.name) FROM tcemp001_100 e, (SELECT dno, name FROM tcdep001_100 WHERE "
         "dno < 3) g WHERE e.dept = g.dno"},
        // Correlated subqueries in WHERE and in the select list.
        {"SELECT e.name, e.sal FROM tcemp001 e WHERE e.sal > (SELECT AVG(x.sal) FROM tcemp001 x WHERE x.dept = "
         "e.dept)",
         {},
         "SELECT rtrim(e.name), e.sal FROM tcemp001_100 e WHERE e.sal > (SELECT AVG(x.sal) FROM tcemp001_100 x "
         "WHERE x.dept = e.dept)"},
        {"SELECT d.name, (SELECT MAX(e.sal) FROM tcemp001 e WHERE e.dept = d.dno) FROM tcdep001 d", {},
         "SELECT rtrim(d.name), (SELECT MAX(e.sal) FROM tcemp001_100 e WHERE e.dept = d.dno) FROM tcdep001_100 d"},
    },
};

}  // namespace

SQL_SUITE_GROUP(Projection, kProjection);

}  // namespace sql_suite

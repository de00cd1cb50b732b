// FROM clauses: comma joins of two and three tables (with and without a condition, beside a
// written join), inner, left, right and full joins, NULL keys from the NULL-supplying side of an
// outer join (the tables hold none), a table joined to itself under two names, and company-number
// joins in ON reading each row's company (in ANSI parse mode too).
#include "sql/tests/suite/sql_suite.h"

namespace sql_suite {
namespace {

// Builds four small tables of its own and checks joins over them against equivalent SQL on the
// stored tables. The dictionary text describes the tables to the engine, the table list gives
// their companies, and the inserts fill the stored tables, named by table and company. Keys
// overlap only in part so that the join kinds differ: g is 10, 20, 10, 30, 0 in tcfra001 and 10,
// 20, 40 in tcfrb001. The inner join thus gives 3 rows, the left join 5, the right join 4 and the
// full join 6. Changing a row or key shifts these counts and can make two join kinds answer alike.
const Group kFrom = {
    .dictionary = "table tcfra001\n"
                  "  column k domain=tcnum\n"
                  "  column g domain=tcnum\n"
                  "  column cno domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=k\n"
                  "table tcfrb001\n"
                  "  column g domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column w domain=tcnum\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=g\n"
                  "table tcfrc001\n"
                  "  column w domain=tcnum\n"
                  "  column x domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=w\n"
                  "table tcfrd001\n"
                  "  column a domain=tcnum\n"
                  "  column v domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=a\n",
    .tables = {{"tcfra001", 100}, {"tcfrb001", 100}, {"tcfrc001", 100}, {"tcfrd001", 100}, {"tcfrd001", 101}},
    .rows = {"INSERT INTO tcfra001_100 (k, g, cno, name) VALUES (1, 10, 100, 'p       '), (2, 20, 101, 'q       '), "
             "(3, 10, 100, 'r       '), (4, 30, 101, 's       '), (5, 0, 100, 't       ');",
             "INSERT INTO tcfrb001_100 (g, name, w) VALUES (10, 'ten     ', 1), (20, 'twenty  ', 2), "
             "(40, 'forty   ', 1);",
             "INSERT INTO tcfrc001_100 (w, x) VALUES (1, 100), (3, 300);",
             "INSERT INTO tcfrd001_100 (a, v) VALUES (1, 1000), (3, 3000), (4, 4000);",
             "INSERT INTO tcfrd001_101 (a, v) VALUES (2, 2001), (4, 4001);"},
    .cases = {
        // Comma joins.
        {"SELECT a.k, b.name FROM tcfra001 a, tcfrb001 b WHERE a.g = b.g", {},
         "SELECT a.k, rtrim(b.name) FROM tcfra001_100 a, tcfrb001_100 b WHERE a.g = b.g"},
        {"SELECT a.k, b.g FROM tcfra001 a, tcfrb001 b", {}, "SELECT a.k, b.g FROM tcfra001_100 a, tcfrb001_100 b"},
        {"SELECT a.k, b.g, c.x FROM tcfra001 a, tcfrb001 b, tcfrc001 c WHERE a.g = b.g AND b.w = c.w AND a.k > :k",
         {1},
         "SELECT a.k, b.g, c.x FROM tcfra001_100 a, tcfrb001_100 b, tcfrc001_100 c WHERE a.g = b.g AND b.w = c.w "
         "AND a.k > 1"},
        {"SELECT a.k, b.g, c.x FROM tcfra001 a, tcfrb001 b, tcfrc001 c WHERE a.g = b.g AND b.w = c.w AND a.k > :k",
         {2},
         "SELECT a.k, b.g, c.x FROM tcfra001_100 a, tcfrb001_100 b, tcfrc001_100 c WHERE a.g = b.g AND b.w = c.w "
         "AND a.k > 2"},
        {"SELECT a.k, c.x FROM tcfra001 a, tcfrb001 b JOIN tcfrc001 c ON c.w = b.w WHERE b.g = a.g", {},
         "SELECT a.k, c.x FROM tcfra001_100 a, tcfrb001_100 b JOIN tcfrc001_100 c ON c.w = b.w WHERE b.g = a.g"},
        // Written joins.
        {"SELECT a.k, b.name FROM tcfra001 a INNER JOIN tcfrb001 b ON b.g = a.g", {},
         "SELECT a.k, rtrim(b.name) FROM tcfra001_100 a JOIN tcfrb001_100 b ON b.g = a.g"},
        {"SELECT a.k, b.name, b.w FROM tcfra001 a LEFT JOIN tcfrb001 b ON b.g = a.g", {},
         "SELECT a.k, rtrim(b.name), b.w FROM tcfra001_100 a LEFT JOIN tcfrb001_100 b ON b.g = a.g"},
        {"SELECT a.k, b.g FROM tcfra001 a RIGHT OUTER JOIN tcfrb001 b ON b.g = a.g", {},
         "SELECT a.k, b.g FROM tcfra001_100 a RIGHT JOIN tcfrb001_100 b ON b.g = a.g"},
        {"SELECT a.k, a.g, b.g FROM tcfra001 a FULL JOIN tcfrb001 b ON b.g = a.g", {},
         "SELECT a.k, a.g, b.g FROM tcfra001_100 a FULL JOIN tcfrb001_100 b ON b.g = a.g"},
        // NULL keys of the outer joins' NULL-supplying sides.
        {"SELECT a.k, b.g, c.w FROM tcfra001 a LEFT JOIN tcfrb001 b ON b.g = a.g LEFT JOIN tcfrc001 c ON c.w = b.w",
         {},
         "SELECT a.k, b.g, c.w FROM tcfra001_100 a LEFT JOIN tcfrb001_100 b ON b.g = a.g LEFT JOIN tcfrc001_100 c "
         "ON c.w = b.w"},
        {"SELECT a.k, b.g, c.w FROM tcfra001 a FULL JOIN tcfrb001 b ON b.g = a.g FULL JOIN tcfrc001 c ON c.w = b.w",
         {},
         "SELECT a.k, b.g, c.w FROM tcfra001_100 a FULL JOIN tcfrb001_100 b ON b.g = a.g FULL JOIN tcfrc001_100 c "
         "ON c.w = b.w"},
        {"SELECT a.k, b.g, c.w FROM tcfra001 a LEFT JOIN tcfrb001 b ON b.g = a.g RIGHT JOIN tcfrc001 c ON c.w = b.w",
         {},
         "SELECT a.k, b.g, c.w FROM tcfra001_100 a LEFT JOIN tcfrb001_100 b ON b.g = a.g RIGHT JOIN tcfrc001_100 c "
         "ON c.w = b.w"},
        // A join on the right of a join; what a left join does not find; derived tables joined.
        {"SELECT a.k, b.g, c.x FROM tcfra001 a LEFT JOIN (tcfrb001 b JOIN tcfrc001 c ON c.w = b.w) ON b.g = a.g", {},
         "SELECT a.k, b.g, c.x FROM tcfra001_100 a LEFT JOIN (tcfrb001_100 b JOIN tcfrc001_100 c ON c.w = b.w) "
         "ON b.g = a.g"},
        {"SELECT a.k FROM tcfra001 a LEFT JOIN tcfrb001 b ON b.g = a.g WHERE b.g IS NULL", {},
         "SELECT a.k FROM tcfra001_100 a LEFT JOIN tcfrb001_100 b ON b.g = a.g WHERE b.g IS NULL"},
        {"SELECT d.k, e.w FROM (SELECT k, g FROM tcfra001 WHERE k > 1) d FULL JOIN (SELECT g, w FROM tcfrb001) e "
         "ON e.g = d.g",
         {},
         "SELECT d.k, e.w FROM (SELECT k, g FROM tcfra001_100 WHERE k > 1) d FULL JOIN (SELECT g, w FROM tcfrb001_100) "
         "e ON e.g = d.g"},
        // One table under two names.
        {"SELECT x.k, y.k FROM tcfra001 x, tcfra001 y WHERE x.g = y.g AND x.k < y.k", {},
         "SELECT x.k, y.k FROM tcfra001_100 x, tcfra001_100 y WHERE x.g = y.g AND x.k < y.k"},
        {"SELECT x.k, y.name FROM tcfra001 x LEFT JOIN tcfra001 y ON y.k = x.cno - 99", {},
         "SELECT x.k, rtrim(y.name) FROM tcfra001_100 x LEFT JOIN tcfra001_100 y ON y.k = x.cno - 99"},
        {"SELECT x.k, y.k, z.k FROM tcfra001 x JOIN tcfra001 y ON y.g = x.g RIGHT JOIN tcfra001 z ON z.k = y.k + 2",
         {},
         "SELECT x.k, y.k, z.k FROM tcfra001_100 x JOIN tcfra001_100 y ON y.g = x.g RIGHT JOIN tcfra001_100 z "
         "ON z.k = y.k + 2"},
        // A subquery in the select list reading a column that the query selects nowhere else.
        {"SELECT x.k, (SELECT MAX(b.name) FROM tcfrb001 b WHERE b.g = x.g) FROM tcfra001 x", {},
         "SELECT x.k, (SELECT rtrim(MAX(b.name)) FROM tcfrb001_100 b WHERE b.g = x.g) FROM tcfra001_100 x"},
        // Each row's company: 100 or 101.
        {"SELECT t.k, u.a, u.v FROM tcfra001 t JOIN tcfrd001 u ON u._compnr = t.cno AND u.a = t.k", {},
         "SELECT t.k, u.a, u.v FROM tcfra001_100 t JOIN (SELECT 100 AS cn, a, v FROM tcfrd001_100 UNION ALL "
         "SELECT 101, a, v FROM tcfrd001_101) u ON u.cn = t.cno AND u.a = t.k"},
        {"SELECT t.k, u.v FROM tcfra001 t LEFT JOIN tcfrd001 u ON u._compnr = t.cno AND u.a = t.k", {},
         "SELECT t.k, u.v FROM tcfra001_100 t LEFT JOIN (SELECT 100 AS cn, a, v FROM tcfrd001_100 UNION ALL "
         "SELECT 101, a, v FROM tcfrd001_101) u ON u.cn = t.cno AND u.a = t.k"},
        // ANSI parse mode restricts the companies of every table or of none.
        {"SELECT t.k, u.v FROM tcfra001 t LEFT OUTER JOIN tcfrd001 u ON u.company_nr = t.cno AND u.a = t.k WHERE "
         "t.company_nr = 100",
         {},
         "SELECT t.k, u.v FROM tcfra001_100 t LEFT JOIN (SELECT 100 AS cn, a, v FROM tcfrd001_100 UNION ALL "
         "SELECT 101, a, v FROM tcfrd001_101) u ON u.cn = t.cno AND u.a = t.k",
         false, nullptr, nullptr, nullptr, 16},
        // In ANSI parse mode, the join written and by comma.
        {"SELECT a.k, b.name FROM tcfra001 a LEFT OUTER JOIN tcfrb001 b ON b.g = a.g", {},
         "SELECT a.k, rtrim(b.name) FROM tcfra001_100 a LEFT JOIN tcfrb001_100 b ON b.g = a.g", false, nullptr,
         nullptr, nullptr, 16},
        {"SELECT a.k, b.g FROM tcfra001 a, tcfrb001 b WHERE a.g = b.g", {},
         "SELECT a.k, b.g FROM tcfra001_100 a, tcfrb001_100 b WHERE a.g = b.g", false, nullptr, nullptr, nullptr, 16},
    },
};

}  // namespace

// Only tcfrd001 exists in two companies, and a = 4 is in both with different values: row k = 4 has
// cno 101, so it must find 4001, while reading company 100 would give 4000. Row k = 5 finds
// nothing and shows only in the left joins. The equivalents rebuild the company as the column cn,
// using UNION ALL over both stored tables. The condition t.company_nr = 100 is dropped there
// because tcfra001 has that company alone. In the self join, cno - 99 turns 100 and 101 into the
// keys 1 and 2. The trailing 16 selects ANSI parse mode.
SQL_SUITE_GROUP(From, kFrom);

}  // namespace sql_suite

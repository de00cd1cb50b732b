// The typing of expressions: INTEGER / INTEGER is REAL, the remainder operator, mixed arithmetic,
// dates less dates and plus intervals (a date prints as its day number, day 1 being 0001-01-01),
// concatenation and CAST, over constants and over the fixture's columns, the typing errors that
// fail a preparation, and the run-time failures of constant arithmetic. REAL results compare in
// the form the engine prints (%.15g): sqlite3's oracle formats them with printf, psql's casts them
// to DOUBLE PRECISION.
#include "sql/tests/suite/sql_suite.h"

namespace sql_suite {
namespace {

const Group kTyping = {
    .cases = {
        // Both engines divide integers to an integer: they are asked for a REAL quotient.
        {"SELECT 7 / 2, num / 2, num FROM tcitm001", {},
         "SELECT printf('%.15g', 7 / 2.0), printf('%.15g', num / 2.0), num FROM tcitm001_100", false,
         "SELECT CAST(7 / 2.0 AS DOUBLE PRECISION), CAST(num / 2.0 AS DOUBLE PRECISION), num FROM tcitm001_100"},
        {"SELECT name FROM tcitm001 WHERE num / 2 = 2.5", {},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE num / 2.0 = 2.5"},
        {"SELECT name FROM tcitm001 WHERE num / :d = 2.5 OR num \\ :m = -1", {2, -4},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE num / 2.0 = 2.5 OR num % -4 = -1"},
        {"SELECT name FROM tcitm001 WHERE num / :d = 2.5 OR num \\ :m = -1", {4, 4},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE num / 4.0 = 2.5 OR num % 4 = -1", false, nullptr, nullptr,
         nullptr, 0, 100, nullptr, true},
        {"SELECT name FROM tcitm001 WHERE num / :d = 2.5 OR num \\ :m = 1", {4, 4},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE num / 4.0 = 2.5 OR num % 4 = 1"},
        {"SELECT name FROM tcitm001 WHERE num < :r", {1.5}, "SELECT rtrim(name) FROM tcitm001_100 WHERE num < 1.5"},
        {"SELECT -7 \\ 2, 7 \\ -2, num \\ -2, (0 - num) \\ 2 FROM tcitm001", {},
         "SELECT -7 % 2, 7 % -2, num % -2, (0 - num) % 2 FROM tcitm001_100"},
        {"SELECT name FROM tcitm001 WHERE (0 - num) \\ 2 = -1 OR num \\ -2 = 0", {},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE (0 - num) % 2 = -1 OR num % -2 = 0"},
        {"SELECT 1 + 2.5, num + 2.5, num * 0.5 FROM tcitm001", {},
         "SELECT printf('%.15g', 1 + 2.5), printf('%.15g', num + 2.5), printf('%.15g', num * 0.5) FROM tcitm001_100",
         false,
         "SELECT CAST(1 + 2.5 AS DOUBLE PRECISION), CAST(num + 2.5 AS DOUBLE PRECISION), "
         "CAST(num * 0.5 AS DOUBLE PRECISION) FROM tcitm001_100"},
        // INTERVAL constants and CAST to CHAR are of the ANSI mode.
        {"SELECT DATE '2024-03-01' - DATE '2024-02-01', DATE '2024-02-28' + INTERVAL '1' DAY FROM tcitm001 "
         "WHERE num = 1",
         {},
         "SELECT CAST(julianday('2024-03-01') - julianday('2024-02-01') AS INTEGER), "
         "CAST(julianday('2024-02-28', '+1 day') - julianday('0001-01-01') + 1 AS INTEGER) FROM tcitm001_100 "
         "WHERE num = 1",
         false,
         "SELECT DATE '2024-03-01' - DATE '2024-02-01', (DATE '2024-02-28' + 1) - DATE '0001-01-01' + 1 "
         "FROM tcitm001_100 WHERE num = 1",
         nullptr, nullptr, 16},
        {"SELECT 'ab' & 'cd', CAST('42' AS INTEGER), CAST('42' AS INTEGER) + num FROM tcitm001", {},
         "SELECT 'ab' || 'cd', CAST('42' AS INTEGER), CAST('42' AS INTEGER) + num FROM tcitm001_100"},
        // CHAR(8) pads with blanks; the rows print without trailing blanks, so a bar behind the
        // value shows them (psql's bpchar keeps them only in its output form, which format uses).
        {"SELECT CAST(12345 AS CHAR(8)), CAST(12345 AS CHAR(8)) & '|' FROM tcitm001 WHERE num = 1", {},
         "SELECT '12345', '12345   ' || '|' FROM tcitm001_100 WHERE num = 1", false,
         "SELECT rtrim(CAST(12345 AS CHAR(8))), format('%s|', CAST(12345 AS CHAR(8))) FROM tcitm001_100 WHERE num = 1",
         nullptr, nullptr, 16},
        {"SELECT name FROM tcitm001 WHERE CAST(num AS CHAR(8)) & '|' = '5       |'", {},
         "SELECT rtrim(name) FROM tcitm001_100 WHERE num = 5", false, nullptr, nullptr, nullptr, 16},
        // Over a join (which the pushing roads send whole).
        {"SELECT o.ono, o.qty / i.num, o.qty \\ 7 + 0.5 FROM tcord001 o JOIN tcitm001 i ON i.name = o.name AND i.num > 0",
         {},
         "SELECT o.ono, printf('%.15g', o.qty * 1.0 / i.num), printf('%.15g', o.qty % 7 + 0.5) FROM tcord001_100 o "
         "JOIN tcitm001_100 i ON i.name = o.name AND i.num > 0",
         false,
         "SELECT o.ono, CAST(o.qty * 1.0 / i.num AS DOUBLE PRECISION), CAST(o.qty % 7 + 0.5 AS DOUBLE PRECISION) "
         "FROM tcord001_100 o JOIN tcitm001_100 i ON i.name = o.name AND i.num > 0"},
        // In sums, groups and ordering.
        {"SELECT SUM(num / 2), MAX(num \\ 3), MIN(num + 0.5) FROM tcitm001", {},
         "SELECT printf('%.15g', SUM(num / 2.0)), MAX(num % 3), printf('%.15g', MIN(num + 0.5)) FROM tcitm001_100", false,
         "SELECT CAST(SUM(num / 2.0) AS DOUBLE PRECISION), MAX(num % 3), CAST(MIN(num + 0.5) AS DOUBLE PRECISION) "
         "FROM tcitm001_100"},
        {"SELECT name, SUM(qty / 4) FROM tcord001 GROUP BY name HAVING SUM(qty / 4) > 3", {},
         "SELECT rtrim(name), printf('%.15g', SUM(qty / 4.0)) FROM tcord001_100 GROUP BY name HAVING SUM(qty / 4.0) > 3",
         false,
         "SELECT rtrim(name), CAST(SUM(qty / 4.0) AS DOUBLE PRECISION) FROM tcord001_100 GROUP BY name "
         "HAVING SUM(qty / 4.0) > 3"},
        {"SELECT name, num / 4 FROM tcitm001 ORDER BY 2 DESC", {},
         "SELECT rtrim(name), printf('%.15g', num / 4.0) FROM tcitm001_100 ORDER BY num DESC", true,
         "SELECT rtrim(name), CAST(num / 4.0 AS DOUBLE PRECISION) FROM tcitm001_100 ORDER BY num DESC"},
        {"SELECT DISTINCT num \\ 2 FROM tcitm001", {}, "SELECT DISTINCT num % 2 FROM tcitm001_100"},
        // Typing errors fail the preparation with their state, native number and text; the
        // statement prepares the next text.
        {.statement = "SELECT DATE '2024-01-01' + DATE '2024-01-02' FROM tcitm001",
         .error = "42T08 302 Incorrect operand types for operator '+'"},
        {.statement = "SELECT x'0A' & 'a' FROM tcitm001", .error = "42T08 302 Incorrect operand types for operator '&'"},
        {.statement = "SELECT name FROM tcitm001 WHERE num = DATE '2024-01-01' * 2",
         .error = "42T08 302 Incorrect operand types for operator '*'"},
        {.statement = "SELECT CAST(DATE '2024-01-01' AS INTEGER) FROM tcitm001",
         .error = "42T11 302 Type conflict on cast expression: Cast from DATE to INTEGER not allowed"},
        {.statement = "SELECT CAST('a' AS VARCHAR(10)) FROM tcitm001",
         .error = "42T11 302 Type conflict on cast expression: Cast from STRING to VARCHAR(10) not supported", .mode = 16},
        {.statement = "SELECT CAST(? & ? AS INTEGER) FROM tcitm001", .error = "42T11 302 Type conflict on cast expression."},
        {.statement = "UPDATE tcitm001 SET num = 2.5",
         .error = "42T15 302 Type conflict on real constant. Type INTEGER expected"},
        {.statement = "UPDATE tcitm001 SET num = 'x'",
         .error = "42T16 302 Type conflict on string constant. Type INTEGER expected"},
        // Constant arithmetic fails at run time as a column's does.
        {"SELECT 1 / 0 FROM tcitm001", {}, nullptr, false, nullptr, nullptr, "22012 306"},
        {"SELECT 2147483647 + 1 FROM tcitm001", {}, nullptr, false, nullptr, nullptr, "22003 205"},
    },
};

}  // namespace

SQL_SUITE_GROUP(Typing, kTyping);

}  // namespace sql_suite

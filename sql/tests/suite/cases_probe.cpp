// Searched CASE and scalar subqueries inside the constructs that hold, turn or repeat their
// operands: a cast of a cast, the operand and the WHEN values of a simple CASE, COALESCE, a
// derived table read through * and grouped by its column, a UNION under ORDER BY, a list of
// companies that runs the query once per company; a REFERS TO whose operand is a CASE; and the
// minus sign, which belongs to literals only.
#include "sql/tests/suite/cond_tables.h"
#include "sql/tests/suite/sql_suite.h"

namespace sql_suite {
namespace {

constexpr int32_t kAnsi = 16;  // parse mode 'ansi'

#define BIG "CASE WHEN t.i > 20 THEN t.b ELSE t.a END"
#define PARTNER "(SELECT MAX(u.v) FROM tccnu001 u WHERE u.k = t.k)"
#define PARTNER_100 "(SELECT MAX(u.v) FROM tccnu001_100 u WHERE u.k = t.k)"

const Group kProbe = {
    .dictionary = kCondDict,
    .tables = {{"tccnt001", 100}, {"tccnu001", 100}},
    .rows = kCondRows,
    .cases = {
        {"SELECT t.k, CAST(CAST(" BIG " AS CHAR(3)) AS INTEGER), CAST(CAST(" PARTNER " AS CHAR(3)) AS INTEGER) "
         "FROM tccnt001 t",
         {},
         "SELECT t.k, " BIG ", " PARTNER_100 " FROM tccnt001_100 t", false, nullptr, nullptr, nullptr, kAnsi},
        {"SELECT t.k, CASE " BIG " WHEN " PARTNER " THEN 'same' WHEN 1 THEN 'one' ELSE 'other' END FROM tccnt001 t",
         {},
         "SELECT t.k, CASE " BIG " WHEN " PARTNER_100 " THEN 'same' WHEN 1 THEN 'one' ELSE 'other' END "
         "FROM tccnt001_100 t"},
        {"SELECT t.k, CASE " PARTNER " WHEN 2 THEN " BIG " END FROM tccnt001 t", {},
         "SELECT t.k, CASE " PARTNER_100 " WHEN 2 THEN " BIG " END FROM tccnt001_100 t"},
        {"SELECT t.k, COALESCE(" PARTNER ", CASE WHEN t.i > 20 THEN t.i END, -1) FROM tccnt001 t", {},
         "SELECT t.k, COALESCE(" PARTNER_100 ", CASE WHEN t.i > 20 THEN t.i END, -1) FROM tccnt001_100 t", false,
         nullptr, nullptr, nullptr, kAnsi},
        {"SELECT * FROM (SELECT t.k AS k, " BIG " AS big, " PARTNER " AS m FROM tccnt001 t) d", {},
         "SELECT t.k, " BIG ", " PARTNER_100 " FROM tccnt001_100 t"},
        {"SELECT d.big, COUNT(*), MAX(d.m) FROM (SELECT " BIG " AS big, " PARTNER " AS m FROM tccnt001 t) d "
         "GROUP BY d.big",
         {},
         "SELECT " BIG ", COUNT(*), MAX(" PARTNER_100 ") FROM tccnt001_100 t GROUP BY 1"},
        {"SELECT t.k, " BIG " FROM tccnt001 t WHERE t.k < 4 UNION SELECT t.k, " PARTNER " FROM tccnt001 t ORDER BY 1, 2",
         {},
         "SELECT t.k, " BIG " FROM tccnt001_100 t WHERE t.k < 4 UNION SELECT t.k, " PARTNER_100 " FROM tccnt001_100 t "
         "ORDER BY 1, 2",
         true},
        {"SELECT i.num, CASE WHEN i.num > 2 THEN 'big' ELSE 'small' END, (SELECT MAX(o.qty) FROM tcord001 o WHERE "
         "o.company_nr = 100 AND o.name = i.name) FROM tcitm001 i WHERE company_nr IN (101, 100)",
         {},
         "SELECT i.num, CASE WHEN i.num > 2 THEN 'big' ELSE 'small' END, (SELECT MAX(o.qty) FROM tcord001_100 o "
         "WHERE o.name = i.name) FROM tcitm001_101 i UNION ALL SELECT i.num, CASE WHEN i.num > 2 THEN 'big' ELSE "
         "'small' END, (SELECT MAX(o.qty) FROM tcord001_100 o WHERE o.name = i.name) FROM tcitm001_100 i",
         false, nullptr, nullptr, nullptr, kAnsi},
        // A '-' negates only the literal it stands before: a column's negative is written 0 - column.
        {"SELECT t.k, t.i - -1, 0 - t.i FROM tccnt001 t", {}, "SELECT t.k, t.i + 1, -t.i FROM tccnt001_100 t"},
        {"SELECT -t.i FROM tccnt001 t", {}, nullptr, false, nullptr, nullptr, "42I00 302 Unexpected token 't.i'"},
        {"SELECT u.n FROM tccnu001 u, tccnt001 t WHERE CASE WHEN u.v > 2 THEN u.k END REFERS TO t", {}, nullptr,
         false, nullptr, nullptr, "42I12 302 Combined reference operand must contain only constants or only columns"},
    },
};

}  // namespace

SQL_SUITE_GROUP(Probe, kProbe);

}  // namespace sql_suite

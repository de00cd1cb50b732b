// Statement nodes over the staff tables and the fixture's orders: ORDER BY by name and by number,
// ascending and descending over the NULLs of an outer join (last ascending, first descending, as
// the oracles write it), UNION against UNION ALL, the company-number list whose branches come in
// the list's order, and the rows DELETE and UPDATE change under the roles' restriction of the
// orders (the shell's role cache over table roles: a denial on a condition), the same restriction
// written into the oracles' statements on the copy.
#include "sql/tests/suite/staff_tables.h"

namespace sql_suite {
namespace {

constexpr int32_t kAnsi = 0x10;

// Every table of every company, but the orders of company 100 where the condition holds; the
// items only to read.
void Roles(Suite &) {
  UseShellServices({{"r1", {"*:*:D", "tcord001:100c:-:qty = 20 OR ono = 5", "tcitm001:*:R"}}});
}
#define RESTRICTED "NOT (qty = 20 OR ono = 5)"

const Group kStatements = {
    .dictionary = kStaffDict,
    .tables = kStaffTables,
    .rows = StaffRows(),
    .copies = {"tcord001_100"},
    .prepare = Roles,
    .cases = {
        // ORDER BY names and numbers over the NULLs of departments without employees.
        {"SELECT d.dno, e.sal FROM tcdep001 d LEFT JOIN tcemp001 e ON e.dept = d.dno ORDER BY e.sal, d.dno", {},
         "SELECT d.dno, e.sal FROM tcdep001_100 d LEFT JOIN tcemp001_100 e ON e.dept = d.dno ORDER BY e.sal NULLS "
         "LAST, d.dno",
         true},
        {"SELECT d.dno, e.sal FROM tcdep001 d LEFT JOIN tcemp001 e ON e.dept = d.dno ORDER BY e.sal DESC, d.dno "
         "DESC",
         {},
         "SELECT d.dno, e.sal FROM tcdep001_100 d LEFT JOIN tcemp001_100 e ON e.dept = d.dno ORDER BY e.sal DESC "
         "NULLS FIRST, d.dno DESC",
         true},
        {"SELECT e.name, d.name, e.eno FROM tcemp001 e LEFT JOIN tcdep001 d ON d.dno = e.dept ORDER BY 2, 3 DESC",
         {},
         "SELECT rtrim(e.name), rtrim(d.name), e.eno FROM tcemp001_100 e LEFT JOIN tcdep001_100 d ON d.dno = e.dept "
         "ORDER BY d.name NULLS LAST, e.eno DESC",
         true},
        {"SELECT e.name, d.name, e.eno FROM tcemp001 e LEFT JOIN tcdep001 d ON d.dno = e.dept ORDER BY 2 DESC, 1",
         {},
         "SELECT rtrim(e.name), rtrim(d.name), e.eno FROM tcemp001_100 e LEFT JOIN tcdep001_100 d ON d.dno = e.dept "
         "ORDER BY d.name DESC NULLS FIRST, e.name",
         true},
        // UNION against UNION ALL, alone and sorted.
        {"SELECT dept FROM tcemp001 UNION SELECT dno FROM tcdep001", {},
         "SELECT dept FROM tcemp001_100 UNION SELECT dno FROM tcdep001_100"},
        {"SELECT dept FROM tcemp001 UNION ALL SELECT dno FROM tcdep001", {},
         "SELECT dept FROM tcemp001_100 UNION ALL SELECT dno FROM tcdep001_100"},
        {"SELECT dept, eno FROM tcemp001 WHERE sal > :s UNION ALL SELECT dno, dno FROM tcdep001 ORDER BY 1 DESC, 2",
         {20},
         "SELECT dept, eno FROM tcemp001_100 WHERE sal > 20 UNION ALL SELECT dno, dno FROM tcdep001_100 ORDER BY 1 "
         "DESC, 2",
         true},
        {"SELECT dept FROM tcemp001 UNION SELECT dno FROM tcdep001 ORDER BY 1 DESC", {},
         "SELECT dept FROM tcemp001_100 UNION SELECT dno FROM tcdep001_100 ORDER BY 1 DESC", true},
        // A company-number list (ANSI parse mode only): the rows of each company in the list's
        // order, a number once; one number outside it.
        {.statement = "SELECT eno, name, company_nr FROM tcemp001 WHERE company_nr IN (101, 100, 101)",
         .oracle = "SELECT eno, rtrim(name), 101 FROM tcemp001_101 UNION ALL SELECT eno, rtrim(name), 100 FROM "
                   "tcemp001_100",
         .ordered = true,
         .mode = kAnsi},
        {"SELECT eno, name, _compnr FROM tcemp001 WHERE _compnr = 101", {},
         "SELECT eno, rtrim(name), 101 FROM tcemp001_101"},
        {"SELECT eno FROM tcemp001 WHERE _compnr IN (101, 100)", {}, nullptr, false, nullptr, nullptr,
         "42I82 302 _compnr IN predicate is only allowed in parse mode 'ansi'"},
        {.statement = "SELECT name, company_nr FROM tcemp001 WHERE company_nr IN (100, 101) AND sal > 15",
         .oracle = "SELECT rtrim(name), 100 FROM tcemp001_100 WHERE sal > 15 UNION ALL SELECT rtrim(name), 101 FROM "
                   "tcemp001_101 WHERE sal > 15",
         .ordered = true,
         .mode = kAnsi},
        // DELETE and UPDATE of the rows the roles leave, with and without WHERE.
        {"DELETE FROM tcord001 WHERE qty >= :q", {20},
         "DELETE FROM copy_tcord001 WHERE qty >= 20 AND " RESTRICTED, false, nullptr, "tcord001"},
        {"UPDATE tcord001 SET qty = 7", {}, "UPDATE copy_tcord001 SET qty = 7 WHERE " RESTRICTED, false, nullptr,
         "tcord001"},
        {"UPDATE tcord001 SET qty = 9 WHERE ono < :n", {5},
         "UPDATE copy_tcord001 SET qty = 9 WHERE ono < 5 AND " RESTRICTED, false, nullptr, "tcord001"},
        // What the roles leave of the orders, read.
        {"SELECT ono, qty FROM tcord001", {}, "SELECT ono, qty FROM copy_tcord001 WHERE " RESTRICTED},
        {"DELETE FROM tcord001", {}, "DELETE FROM copy_tcord001 WHERE " RESTRICTED, false, nullptr, "tcord001"},
        // A change the roles refuse touches no row.
        {"UPDATE tcitm001 SET num = 1 WHERE num > :n", {2}, nullptr, false, nullptr, nullptr,
         "QP060 0 Insufficient privileges or data permissions defined on table 'tcitm001'"},
        {"SELECT name, num FROM tcitm001", {}, "SELECT rtrim(name), num FROM tcitm001_100"},
    },
    .finish = EndShellServices,
};

}  // namespace

SQL_SUITE_GROUP(Statements, kStatements);

}  // namespace sql_suite

// The shell's role cache and text lookup behind the statements: the rows a SELECT gives under the
// roles' restriction of each table equal the oracles' with the conditions written as WHERE (a
// company's conditional grant, another company's, an unconditional grant with a denial, a grant
// that beats a restricting role, a table no role names: no row); text_content reads the text of
// the language asked (the user's, '2', or the one given) through the lookup tree, the pieces in
// sequence order.
#include "sql/tests/suite/staff_tables.h"

namespace sql_suite {
namespace {

void Roles(Suite &suite) {
  CreateTextTable(suite);
  UseShellServices({
      {"r1",
       {"tcemp001:100c:R:dept = 1 OR sal > 30", "tcdep001:*:R", "tcdep001:100c:-:dno = 3", "tttxt010:*:R",
        "tcord001:100c:R:qty > 15"},
      },
      {"r2", {"tcemp001:101c:R:sal < 30", "tcord001:*:R"}},
  });
}
#define EMP "(e.dept = 1 OR e.sal > 30)"

std::string Texts(bool postgres) {
  return "SELECT e.eno, " + OracleText("e.tx", "2", postgres) + ", " + OracleText("e.tx", "1", postgres) +
         " FROM tcemp001_100 e WHERE " EMP;
}
std::string TextWhere(bool postgres) {
  return "SELECT e.eno FROM tcemp001_100 e WHERE " EMP " AND " + OracleText("e.tx", "2", postgres) + " = 'Eight'";
}
const std::string kTexts = Texts(false), kPgTexts = Texts(true);
const std::string kTextWhere = TextWhere(false), kPgTextWhere = TextWhere(true);

const Group kServices = {
    .dictionary = kStaffDict,
    .tables = kStaffTables,
    .rows = StaffRows(),
    .prepare = Roles,
    .cases = {
        {"SELECT eno, name, sal FROM tcemp001", {}, "SELECT e.eno, rtrim(e.name), e.sal FROM tcemp001_100 e WHERE " EMP},
        {.statement = "SELECT eno, name, sal FROM tcemp001",
         .oracle = "SELECT eno, rtrim(name), sal FROM tcemp001_101 WHERE sal < 30",
         .company = 101},
        {"SELECT e.name, d.name FROM tcemp001 e, tcdep001 d WHERE e.dept = d.dno AND e.sal < :s", {40},
         "SELECT rtrim(e.name), rtrim(d.name) FROM tcemp001_100 e, tcdep001_100 d WHERE e.dept = d.dno AND e.sal < 40 "
         "AND " EMP " AND NOT (d.dno = 3)"},
        {"SELECT COUNT(*), SUM(sal), MAX(name) FROM tcemp001", {},
         "SELECT COUNT(*), SUM(e.sal), rtrim(MAX(e.name)) FROM tcemp001_100 e WHERE " EMP},
        {"SELECT d.dno, COUNT(e.eno) FROM tcdep001 d LEFT JOIN tcemp001 e ON e.dept = d.dno GROUP BY d.dno", {},
         "SELECT d.dno, COUNT(e.eno) FROM tcdep001_100 d LEFT JOIN (SELECT * FROM tcemp001_100 e WHERE " EMP
         ") e ON e.dept = d.dno WHERE NOT (d.dno = 3) GROUP BY d.dno"},
        {"SELECT ono, qty FROM tcord001", {}, "SELECT ono, qty FROM tcord001_100"},
        {"SELECT a.ono, b.ono FROM tcord001 a, tcord001 b WHERE a.name = b.name AND a.ono < b.ono", {},
         "SELECT a.ono, b.ono FROM tcord001_100 a, tcord001_100 b WHERE a.name = b.name AND a.ono < b.ono"},
        {.statement = "SELECT name FROM tcitm001",
         .oracle = "SELECT rtrim(name) FROM tcitm001_100 WHERE 1 = 0",
         .no_rows = true},
        // The texts of the language asked.
        {"SELECT e.eno, text_content(e.tx), text_content(e.tx, '1') FROM tcemp001 e", {}, kTexts.c_str(), false,
         kPgTexts.c_str()},
        {"SELECT eno FROM tcemp001 WHERE text_content(tx) = 'Eight'", {}, kTextWhere.c_str(), false,
         kPgTextWhere.c_str()},
    },
    .finish = EndShellServices,
};

}  // namespace

SQL_SUITE_GROUP(Services, kServices);

}  // namespace sql_suite

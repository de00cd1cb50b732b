// Company numbers in WHERE and ON: a constant and a bound company (one outside 0-999 refused at
// Exec), a join of two tables of one company, a join reading each row's company, a list read
// table after table in its order (ANSI parse mode), a company mapped by lib/compnr, a DELETE in
// another company than the statement's; and REFERS TO: the join on the reference, a reference to
// no row per mode (Skip drops the row, Clear empties the columns, SetUnref fills them with the
// no-reference character under the clear-and-unref wrapping).
#include "base/al_user.h"
#include "dbcommon/compnr_map.h"
#include "sql/tests/suite/sql_suite.h"

namespace sql_suite {
namespace {

constexpr int32_t kAnsi = 16, kClearUnref = 4;

char &SavedNoRef() {
  static char saved = 0;
  return saved;
}

// Company 100 of the tccmm tables is read as 101; the no-reference character "*".
void MapAndMark(Suite &s) {
  ntv_test::WriteFile(s.Root() + "/lib/compnr" + al_release_text(), "tccmm:101:100\n");
  compnr_reset_for_test();
  SavedNoRef() = al_user_env().noref_ch;
  al_user_env().noref_ch = '*';
}

void Unmark(Suite &) {
  al_user_env().noref_ch = SavedNoRef();
  compnr_reset_for_test();
}

const Group kCompnr = {
    .dictionary = "table tccmp001\n"
                  "  column a domain=tcnum\n"
                  "  column b domain=tcnum\n"
                  "  column c domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=a\n"
                  "table tccmu001\n"
                  "  column a domain=tcnum\n"
                  "  column v domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=a\n"
                  "table tccmm001\n"
                  "  column a domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=a\n"
                  // Lines referring to articles by r (Clear by the dictionary).
                  "table tccmr001\n"
                  "  column k domain=tcnum\n"
                  "  column r domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=k\n"
                  "table tccmb001\n"
                  "  column e domain=tcnum\n"
                  "  column n domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=e\n"
                  "  referrer tccmr001.r 2tt00\n",
    .tables = {{"tccmp001", 100}, {"tccmp001", 200}, {"tccmu001", 100}, {"tccmu001", 200}, {"tccmm001", 100},
               {"tccmm001", 101}, {"tccmr001", 100}, {"tccmb001", 100}},
    .rows = {"INSERT INTO tccmp001_100 (a, b, c) VALUES (1, 10, 200), (2, 20, 100), (3, 30, 200);",
             "INSERT INTO tccmp001_200 (a, b, c) VALUES (1, 510, 100), (2, 520, 200), (4, 540, 100), (5, 550, 200);",
             "INSERT INTO tccmu001_100 (a, v) VALUES (1, 1001), (2, 1002), (4, 1004);",
             "INSERT INTO tccmu001_200 (a, v) VALUES (1, 2001), (3, 2003), (5, 2005);",
             "CREATE TABLE keep_tccmp001 AS SELECT * FROM tccmp001_100;",
             "INSERT INTO tccmm001_100 (a, name) VALUES (1, 'logical ');",
             "INSERT INTO tccmm001_101 (a, name) VALUES (1, 'physical'), (2, 'too     ');",
             "INSERT INTO tccmr001_100 (k, r, name) VALUES (1, 1, 'one     '), (2, 2, 'two     '), (3, 9, 'nine    '), "
             "(4, 0, 'zero    '), (5, 1, 'uno     ');",
             "INSERT INTO tccmb001_100 (e, n, name) VALUES (1, 11, 'first   '), (2, 12, 'second  ');"},
    .copies = {"tccmp001_200"},
    .prepare = MapAndMark,
    .cases = {
        // A constant company whatever the statement's.
        {.statement = "SELECT a, b FROM tccmp001 WHERE _compnr = 100", .oracle = "SELECT a, b FROM tccmp001_100",
         .company = 200},
        {.statement = "SELECT a, b FROM tccmp001 WHERE _compnr = ?", .parameters = {200},
         .oracle = "SELECT a, b FROM tccmp001_200"},
        // A bound company outside 0-999 fails the Exec; the statement runs with the next value.
        {.statement = "SELECT a, b FROM tccmp001 WHERE _compnr = ?", .parameters = {1000},
         .error = "HYS00 0 Invalid company number 1000"},
        {.statement = "SELECT a, b FROM tccmp001 WHERE _compnr = ?", .parameters = {100},
         .oracle = "SELECT a, b FROM tccmp001_100", .company = 200},
        // Two tables of one company.
        {.statement = "SELECT a.a, a.b, b.v FROM tccmp001 a, tccmu001 b WHERE a._compnr = 200 AND b._compnr = "
                      "a._compnr AND b.a = a.a",
         .oracle = "SELECT a.a, a.b, b.v FROM tccmp001_200 a, tccmu001_200 b WHERE b.a = a.a"},
        {.statement = "SELECT a.a, b.v FROM tccmp001 a, tccmu001 b WHERE a._compnr = ? AND b._compnr = a._compnr AND "
                      "b.a = a.a",
         .parameters = {200},
         .oracle = "SELECT a.a, b.v FROM tccmp001_200 a, tccmu001_200 b WHERE b.a = a.a"},
        {.statement = "SELECT a.a, b.v FROM tccmp001 a, tccmu001 b WHERE a._compnr = ? AND b._compnr = a._compnr AND "
                      "b.a = a.a",
         .parameters = {100},
         .oracle = "SELECT a.a, b.v FROM tccmp001_100 a, tccmu001_100 b WHERE b.a = a.a"},
        // u read in the company t.c holds, row by row.
        {.statement = "SELECT t.a, u.a, u.v FROM tccmp001 t JOIN tccmu001 u ON u._compnr = t.c",
         .oracle = "SELECT t.a, u.a, u.v FROM tccmp001_100 t JOIN (SELECT 100 AS cn, a, v FROM tccmu001_100 UNION ALL "
                   "SELECT 200, a, v FROM tccmu001_200) u ON u.cn = t.c"},
        {.statement = "SELECT t.a, u.v FROM tccmp001 t JOIN tccmu001 u ON u._compnr = t.c AND u.a = t.a",
         .oracle = "SELECT t.a, u.v FROM tccmp001_200 t JOIN (SELECT 100 AS cn, a, v FROM tccmu001_100 UNION ALL "
                   "SELECT 200, a, v FROM tccmu001_200) u ON u.cn = t.c AND u.a = t.a",
         .company = 200},
        // The company as a column; a subquery in the company of the enclosing row.
        {.statement = "SELECT t.a, u._compnr, u.v FROM tccmp001 t JOIN tccmu001 u ON u._compnr = t.c AND u.a = t.a",
         .oracle = "SELECT t.a, u.cn, u.v FROM tccmp001_100 t JOIN (SELECT 100 AS cn, a, v FROM tccmu001_100 UNION ALL "
                   "SELECT 200, a, v FROM tccmu001_200) u ON u.cn = t.c AND u.a = t.a"},
        {.statement = "SELECT _compnr, a FROM tccmp001 WHERE _compnr = 200", .oracle = "SELECT 200, a FROM tccmp001_200"},
        {.statement = "SELECT t.a FROM tccmp001 t WHERE t._compnr = 200 AND EXISTS (SELECT u.a FROM tccmu001 u WHERE "
                      "u._compnr = t._compnr AND u.a = t.a)",
         .oracle = "SELECT t.a FROM tccmp001_200 t WHERE EXISTS (SELECT u.a FROM tccmu001_200 u WHERE u.a = t.a)"},
        {.statement = "SELECT t.a FROM tccmp001 t WHERE NOT EXISTS (SELECT u.a FROM tccmu001 u WHERE u._compnr = "
                      "t._compnr AND u.a = t.a)",
         .oracle = "SELECT t.a FROM tccmp001_200 t WHERE NOT EXISTS (SELECT u.a FROM tccmu001_200 u WHERE u.a = t.a)",
         .company = 200},
        // A list: company 200, then 100, each once.
        {.statement = "SELECT a, b FROM tccmp001 WHERE company_nr IN (200, 100, 200)",
         .oracle = "SELECT a, b FROM tccmp001_200 UNION ALL SELECT a, b FROM tccmp001_100", .ordered = true,
         .mode = kAnsi},
        // Company 100 mapped to 101.
        {.statement = "SELECT a, name FROM tccmm001", .oracle = "SELECT a, rtrim(name) FROM tccmm001_101"},
        {.statement = "SELECT m.name, t.b FROM tccmm001 m, tccmp001 t WHERE t.a = m.a",
         .oracle = "SELECT rtrim(m.name), t.b FROM tccmm001_101 m, tccmp001_100 t WHERE t.a = m.a"},
        // The wrapping fills the rows the query gives, in their order: a missing row sorts as NULL.
        {.statement = "SELECT a.k, b.name FROM tccmr001 a, tccmb001 b WHERE a.r REFERS TO b UNREF SETUNREF ORDER BY 2, 1",
         .oracle = "SELECT a.k, COALESCE(rtrim(b.name), '********') FROM tccmr001_100 a LEFT JOIN tccmb001_100 b ON "
                   "b.e = a.r ORDER BY b.name NULLS LAST, a.k",
         .ordered = true, .mode = kClearUnref},
        // REFERS TO: the join on the reference, missing columns NULL without the wrapping.
        {.statement = "SELECT a.k, b.e, b.name FROM tccmr001 a, tccmb001 b WHERE a.r REFERS TO b",
         .oracle = "SELECT a.k, b.e, rtrim(b.name) FROM tccmr001_100 a LEFT JOIN tccmb001_100 b ON b.e = a.r"},
        {.statement = "SELECT a.k, b.name FROM tccmr001 a, tccmb001 b WHERE a.r REFERS TO b UNREF SKIP",
         .oracle = "SELECT a.k, rtrim(b.name) FROM tccmr001_100 a JOIN tccmb001_100 b ON b.e = a.r"},
        {.statement = "SELECT a.k, b.name FROM tccmr001 a, tccmb001 b WHERE a.r REFERS TO b UNREF SKIP",
         .oracle = "SELECT a.k, rtrim(b.name) FROM tccmr001_100 a JOIN tccmb001_100 b ON b.e = a.r",
         .mode = kClearUnref},
        {.statement = "SELECT a.k, b.n, b.name FROM tccmr001 a, tccmb001 b WHERE a.r REFERS TO b UNREF CLEAR",
         .oracle = "SELECT a.k, COALESCE(b.n, 0), COALESCE(rtrim(b.name), '') FROM tccmr001_100 a LEFT JOIN "
                   "tccmb001_100 b ON b.e = a.r",
         .mode = kClearUnref},
        {.statement = "SELECT a.k, b.n, b.name FROM tccmr001 a, tccmb001 b WHERE a.r REFERS TO b UNREF SETUNREF",
         .oracle = "SELECT a.k, COALESCE(b.n, 0), COALESCE(rtrim(b.name), '********') FROM tccmr001_100 a LEFT JOIN "
                   "tccmb001_100 b ON b.e = a.r",
         .mode = kClearUnref},
        // A DELETE in company 200 from a statement of company 100; company 100's rows stay.
        {.statement = "DELETE FROM tccmp001 WHERE _compnr = 200 AND b > 515",
         .oracle = "DELETE FROM copy_tccmp001 WHERE b > 515", .table = "tccmp001", .table_company = 200},
        {.statement = "SELECT a, b, c FROM tccmp001 WHERE _compnr = 100", .oracle = "SELECT a, b, c FROM keep_tccmp001",
         .company = 200},
    },
    .finish = Unmark,
};

}  // namespace

SQL_SUITE_GROUP(Compnr, kCompnr);

}  // namespace sql_suite

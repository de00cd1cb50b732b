// REFERS TO under the clear-and-unref wrapping: the rows that survive a reference join are those
// of the LEFT JOIN (the INNER JOIN for Skip) over the physical tables, and the columns of a missing
// referenced row what the equivalent CASE expressions give: blanks or 0 for Clear, the
// no-reference character "*" for SetUnref, either by the referencing key for ClearUnref (blanks
// for key 0), whose key column the result carries last when it is not selected. Paths through a
// hidden table, combined keys, two references from one table, references in subqueries and
// constant references.
#include "base/al_user.h"
#include "sql/tests/suite/sql_suite.h"

namespace sql_suite {
namespace {

constexpr int32_t kClearUnref = 4;

char &SavedNoRef() {
  static char saved = 0;
  return saved;
}
void Mark(Suite &) {
  SavedNoRef() = al_user_env().noref_ch;
  al_user_env().noref_ch = '*';
}
void Unmark(Suite &) { al_user_env().noref_ch = SavedNoRef(); }

const Group kRefers = {
    // Lines referring to orders (x.oy, ClearUnref) and articles (x.cz, Clear); orders to articles
    // (y.zk, SetUnref); articles with a combined key.
    .dictionary = "table tcrex001\n"
                  "  column id domain=tcnum\n"
                  "  column oy domain=tcnum\n"
                  "  column cg domain=tcnum\n"
                  "  column cn domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  combined cz cg cn\n"
                  "  key 1 parts=id\n"
                  "table tcrey001\n"
                  "  column oy domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column zg domain=tcnum\n"
                  "  column zn domain=tcnum\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  combined zk zg zn\n"
                  "  key 1 parts=oy\n"
                  "  referrer tcrex001.oy 1tt00\n"
                  "table tcrez001\n"
                  "  column g domain=tcnum\n"
                  "  column n domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=g,n\n"
                  "  referrer tcrey001.zk 0tt00\n"
                  "  referrer tcrex001.cz 2tt00\n",
    .tables = {{"tcrex001", 100}, {"tcrey001", 100}, {"tcrez001", 100}},
    // A line with order 0, lines pointing to no order and to no article; an order without article.
    .rows = {"INSERT INTO tcrex001_100 (id, oy, cg, cn) VALUES (1, 10, 1, 1), (2, 20, 1, 2), (3, 40, 2, 1), "
             "(4, 0, 0, 0), (5, 99, 9, 9), (6, 30, 1, 1);",
             "INSERT INTO tcrey001_100 (oy, name, zg, zn) VALUES (10, 'ten     ', 1, 1), (20, 'twenty  ', 5, 5), "
             "(30, '        ', 2, 1);",
             "INSERT INTO tcrez001_100 (g, n, name) VALUES (1, 1, 'one     '), (1, 2, 'onetwo  '), (2, 1, 'twoone  ');"},
    .prepare = Mark,
    .cases = {
        // Clear: blanks and 0; without the wrapping NULL.
        {.statement = "SELECT x.id, y.name, y.zg FROM tcrex001 x, tcrey001 y WHERE x.oy REFERS TO y UNREF CLEAR",
         .oracle = "SELECT x.id, COALESCE(rtrim(y.name), ''), COALESCE(y.zg, 0) FROM tcrex001_100 x LEFT JOIN "
                   "tcrey001_100 y ON x.oy = y.oy",
         .mode = kClearUnref},
        {.statement = "SELECT x.id, y.name, y.zg FROM tcrex001 x, tcrey001 y WHERE x.oy REFERS TO y UNREF CLEAR",
         .oracle = "SELECT x.id, rtrim(y.name), y.zg FROM tcrex001_100 x LEFT JOIN tcrey001_100 y ON x.oy = y.oy"},
        // Skip: the inner join, beside a condition.
        {.statement = "SELECT x.id, y.name FROM tcrex001 x, tcrey001 y WHERE x.oy REFERS TO y UNREF SKIP AND x.id < :n",
         .parameters = {6},
         .oracle = "SELECT x.id, rtrim(y.name) FROM tcrex001_100 x JOIN tcrey001_100 y ON x.oy = y.oy WHERE x.id < 6",
         .mode = kClearUnref},
        {.statement = "SELECT x.id, y.name FROM tcrex001 x, tcrey001 y WHERE x.oy REFERS TO y UNREF SKIP AND x.id < :n",
         .parameters = {2},
         .oracle = "SELECT x.id, rtrim(y.name) FROM tcrex001_100 x JOIN tcrey001_100 y ON x.oy = y.oy WHERE x.id < 2",
         .mode = kClearUnref},
        // SetUnref: the no-reference character, 0 for a number.
        {.statement = "SELECT x.id, y.name, y.zn FROM tcrex001 x, tcrey001 y WHERE x.oy REFERS TO y UNREF SETUNREF",
         .oracle = "SELECT x.id, COALESCE(rtrim(y.name), '********'), COALESCE(y.zn, 0) FROM tcrex001_100 x LEFT JOIN "
                   "tcrey001_100 y ON x.oy = y.oy",
         .mode = kClearUnref},
        // ClearUnref by the dictionary: blanks for key 0, else the character; the key comes last.
        {.statement = "SELECT x.id, y.name FROM tcrex001 x, tcrey001 y WHERE x.oy REFERS TO y",
         .oracle = "SELECT x.id, CASE WHEN y.oy IS NOT NULL THEN rtrim(y.name) WHEN x.oy = 0 THEN '' ELSE '********' "
                   "END, x.oy FROM tcrex001_100 x LEFT JOIN tcrey001_100 y ON x.oy = y.oy",
         .mode = kClearUnref},
        {.statement = "SELECT x.id, x.oy, y.name FROM tcrex001 x, tcrey001 y WHERE x.oy REFERS TO y ORDER BY x.id DESC",
         .oracle = "SELECT x.id, x.oy, CASE WHEN y.oy IS NOT NULL THEN rtrim(y.name) WHEN x.oy = 0 THEN '' ELSE "
                   "'********' END FROM tcrex001_100 x LEFT JOIN tcrey001_100 y ON x.oy = y.oy ORDER BY x.id DESC",
         .ordered = true, .mode = kClearUnref},
        // Grouped and distinct: the wrapping clears the NULL group.
        {.statement = "SELECT y.name, COUNT(*) FROM tcrex001 x, tcrey001 y WHERE x.oy REFERS TO y UNREF CLEAR "
                      "GROUP BY y.name",
         .oracle = "SELECT COALESCE(rtrim(y.name), ''), COUNT(*) FROM tcrex001_100 x LEFT JOIN tcrey001_100 y ON "
                   "x.oy = y.oy GROUP BY y.name",
         .mode = kClearUnref},
        {.statement = "SELECT DISTINCT y.zg FROM tcrex001 x, tcrey001 y WHERE x.oy REFERS TO y UNREF SETUNREF",
         .oracle = "SELECT DISTINCT COALESCE(y.zg, 0) FROM tcrex001_100 x LEFT JOIN tcrey001_100 y ON x.oy = y.oy",
         .mode = kClearUnref},
        // Beside the company restrictions of both tables, for another company than the statement's.
        {.statement = "SELECT x.id, y.name FROM tcrex001 x, tcrey001 y WHERE x.oy REFERS TO y UNREF CLEAR AND "
                      "x._compnr = 100 AND y._compnr = x._compnr",
         .oracle = "SELECT x.id, COALESCE(rtrim(y.name), '') FROM tcrex001_100 x LEFT JOIN tcrey001_100 y ON x.oy = y.oy",
         .mode = kClearUnref, .company = 200},
        // A path through the hidden orders table to the articles' combined key.
        {.statement = "SELECT x.id, z.name FROM tcrex001 x, tcrez001 z WHERE x.oy REFERS TO z PATH tcrey001.zk "
                      "UNREF CLEAR",
         .oracle = "SELECT x.id, COALESCE(rtrim(z.name), '') FROM tcrex001_100 x LEFT JOIN tcrey001_100 y ON "
                   "x.oy = y.oy LEFT JOIN tcrez001_100 z ON y.zg = z.g AND y.zn = z.n",
         .mode = kClearUnref},
        // The combined column x.cz (Clear by the dictionary), and as Skip.
        {.statement = "SELECT x.id, z.name, z.n FROM tcrez001 z, tcrex001 x WHERE x.cz REFERS TO z",
         .oracle = "SELECT x.id, COALESCE(rtrim(z.name), ''), COALESCE(z.n, 0) FROM tcrex001_100 x LEFT JOIN "
                   "tcrez001_100 z ON x.cg = z.g AND x.cn = z.n",
         .mode = kClearUnref},
        {.statement = "SELECT x.id, z.name FROM tcrex001 x, tcrez001 z WHERE x.cz REFERS TO z UNREF SKIP",
         .oracle = "SELECT x.id, rtrim(z.name) FROM tcrex001_100 x JOIN tcrez001_100 z ON x.cg = z.g AND x.cn = z.n",
         .mode = kClearUnref},
        // Two references from one table; one beside a Skip predicate's filter.
        {.statement = "SELECT x.id, y.name, z.name FROM tcrex001 x, tcrey001 y, tcrez001 z WHERE x.oy REFERS TO y "
                      "UNREF SETUNREF AND x.cz REFERS TO z UNREF CLEAR",
         .oracle = "SELECT x.id, COALESCE(rtrim(y.name), '********'), COALESCE(rtrim(z.name), '') FROM tcrex001_100 x "
                   "LEFT JOIN tcrey001_100 y ON x.oy = y.oy LEFT JOIN tcrez001_100 z ON x.cg = z.g AND x.cn = z.n",
         .mode = kClearUnref},
        {.statement = "SELECT x.id, y.name, z.name FROM tcrex001 x, tcrey001 y, tcrez001 z WHERE x.oy REFERS TO y "
                      "UNREF SKIP AND x.cz REFERS TO z UNREF CLEAR",
         .oracle = "SELECT x.id, rtrim(y.name), COALESCE(rtrim(z.name), '') FROM tcrex001_100 x JOIN tcrey001_100 y "
                   "ON x.oy = y.oy LEFT JOIN tcrez001_100 z ON x.cg = z.g AND x.cn = z.n",
         .mode = kClearUnref},
        // In a correlated subquery.
        {.statement = "SELECT x.id FROM tcrex001 x WHERE EXISTS (SELECT * FROM tcrey001 y, tcrez001 z WHERE y.zk "
                      "REFERS TO z UNREF SKIP AND y.oy = x.oy)",
         .oracle = "SELECT x.id FROM tcrex001_100 x WHERE EXISTS (SELECT * FROM tcrey001_100 y JOIN tcrez001_100 z ON "
                   "y.zg = z.g AND y.zn = z.n WHERE y.oy = x.oy)",
         .mode = kClearUnref},
        {.statement = "SELECT x.id, (SELECT MAX(z.name) FROM tcrey001 y, tcrez001 z WHERE y.zk REFERS TO z AND "
                      "y.oy = x.oy) FROM tcrex001 x",
         .oracle = "SELECT x.id, (SELECT rtrim(MAX(z.name)) FROM tcrey001_100 y LEFT JOIN tcrez001_100 z ON "
                   "y.zg = z.g AND y.zn = z.n WHERE y.oy = x.oy) FROM tcrex001_100 x",
         .mode = kClearUnref},
        // A constant reference: one row, cleared when nothing is referred to; ClearUnref by the
        // dictionary over a constant key: the character for a set key, blanks for 0.
        {.statement = "SELECT y.name, y.zg FROM tcrey001 y WHERE 20 FROM tcrex001.oy REFERS TO y UNREF CLEAR",
         .oracle = "SELECT COALESCE(rtrim(y.name), ''), COALESCE(y.zg, 0) FROM (SELECT 1 AS one) c LEFT JOIN "
                   "tcrey001_100 y ON y.oy = 20",
         .mode = kClearUnref},
        {.statement = "SELECT y.name, y.zg FROM tcrey001 y WHERE 77 FROM tcrex001.oy REFERS TO y UNREF CLEAR",
         .oracle = "SELECT COALESCE(rtrim(y.name), ''), COALESCE(y.zg, 0) FROM (SELECT 1 AS one) c LEFT JOIN "
                   "tcrey001_100 y ON y.oy = 77",
         .mode = kClearUnref},
        {.statement = "SELECT y.name FROM tcrey001 y WHERE 77 FROM tcrex001.oy REFERS TO y",
         .oracle = "SELECT COALESCE(rtrim(y.name), '********') FROM (SELECT 1 AS one) c LEFT JOIN tcrey001_100 y ON "
                   "y.oy = 77",
         .mode = kClearUnref},
        {.statement = "SELECT y.name FROM tcrey001 y WHERE 0 FROM tcrex001.oy REFERS TO y",
         .oracle = "SELECT COALESCE(rtrim(y.name), '') FROM (SELECT 1 AS one) c LEFT JOIN tcrey001_100 y ON y.oy = 0",
         .mode = kClearUnref},
    },
    .finish = Unmark,
};

}  // namespace

SQL_SUITE_GROUP(Refers, kRefers);

}  // namespace sql_suite

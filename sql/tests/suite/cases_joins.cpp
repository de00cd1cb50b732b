// Joins with NULL keys: inner, left, right and full, a constant outer join (a constant reference),
// a company-number join reading companies 1 and 2, on one driver (the join sent whole on the QDB
// and native roads, joined by the engine shell-run); and the same joins across two drivers, one
// table on each.
#include <deque>
#include <optional>

#include "base/al_path.h"
#include "dbc/vdb_tabledef.h"
#include "sql/tests/suite/sql_suite.h"
#include "tests/pg_cluster.h"

namespace sql_suite {
namespace {

const Group kJoins = {
    .dictionary = "table tcjna001\n"
                  "  column k domain=tcnum\n"

                  "  column a domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=k\n"
                  "table tcjnb001\n"
                  "  column k domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  column a domain=tcnum\n"
                  "  column v domain=tcnum\n"
                  "  key 1 parts=k\n"
                  "table tcjne001\n"
                  "  column e domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=e\n"
                  "  referrer tcjna001.a 2tt00\n"
                  // The company each row names, and a table of companies 1 and 2.
                  "table tcjnc001\n"
                  "  column k domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  column c domain=tcnum\n"
                  "  column a domain=tcnum\n"
                  "  key 1 parts=k\n"
                  "table tcjnd001\n"
                  "  column a domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  column v domain=tcnum\n"
                  "  key 1 parts=a\n",
    .tables = {{"tcjna001", 100}, {"tcjnb001", 100}, {"tcjne001", 100}, {"tcjnc001", 100}, {"tcjnd001", 1},
               {"tcjnd001", 2}},
    .rows = {"INSERT INTO tcjna001_100 (k, a, name) VALUES (1, 1, 'one     '), (2, 2, 'two     '), "
             "(3, 0, 'zero    '), (4, 4, 'four    '), (5, 2, 'deux    ');",
             "INSERT INTO tcjnb001_100 (k, a, v) VALUES (1, 2, 20), (2, 3, 30), (3, 0, 99), (4, 2, 21), (6, 5, 0);",
             "INSERT INTO tcjne001_100 (e, name) VALUES (1, 'first   '), (2, 'second  '), (4, 'fourth  '), "
             "(7, 'seventh ');",
             "INSERT INTO tcjnc001_100 (k, c, a) VALUES (1, 1, 1), (2, 2, 1), (3, 0, 1), (4, 2, 2), (5, 1, 3);",
             "INSERT INTO tcjnd001_001 (a, v) VALUES (1, 11), (2, 12);",
             "INSERT INTO tcjnd001_002 (a, v) VALUES (1, 21), (3, 23);"},
    .cases = {
        {"SELECT a.k, b.k, b.v FROM tcjna001 a JOIN tcjnb001 b ON b.a = a.a", {},
         "SELECT a.k, b.k, b.v FROM tcjna001_100 a JOIN tcjnb001_100 b ON b.a = a.a"},
        {"SELECT a.k, a.name, b.k, b.v FROM tcjna001 a LEFT OUTER JOIN tcjnb001 b ON b.a = a.a", {},
         "SELECT a.k, rtrim(a.name), b.k, b.v FROM tcjna001_100 a LEFT JOIN tcjnb001_100 b ON b.a = a.a"},
        {"SELECT a.k, a.name, b.k FROM tcjna001 a RIGHT JOIN tcjnb001 b ON b.a = a.a", {},
         "SELECT a.k, rtrim(a.name), b.k FROM tcjna001_100 a RIGHT JOIN tcjnb001_100 b ON b.a = a.a"},
        {"SELECT a.k, b.k, a.a, b.a FROM tcjna001 a FULL OUTER JOIN tcjnb001 b ON b.a = a.a", {},
         "SELECT a.k, b.k, a.a, b.a FROM tcjna001_100 a FULL JOIN tcjnb001_100 b ON b.a = a.a"},
        // In order, NULLs last.
        {"SELECT a.k, b.k FROM tcjna001 a FULL JOIN tcjnb001 b ON b.a = a.a ORDER BY 1, 2", {},
         "SELECT a.k, b.k FROM tcjna001_100 a FULL JOIN tcjnb001_100 b ON b.a = a.a ORDER BY 1 NULLS LAST, "
         "2 NULLS LAST",
         true},
        {"SELECT DISTINCT a.a, b.a FROM tcjna001 a FULL JOIN tcjnb001 b ON b.a = a.a", {},
         "SELECT DISTINCT a.a, b.a FROM tcjna001_100 a FULL JOIN tcjnb001_100 b ON b.a = a.a"},
        {"SELECT b.a, COUNT(*), COUNT(a.k) FROM tcjna001 a FULL JOIN tcjnb001 b ON b.a = a.a GROUP BY b.a", {},
         "SELECT b.a, COUNT(*), COUNT(a.k) FROM tcjna001_100 a FULL JOIN tcjnb001_100 b ON b.a = a.a GROUP BY b.a"},
        // Conditions in ON on one side only: they choose the partners, never drop a preserved row.
        {"SELECT a.k, b.k FROM tcjna001 a LEFT JOIN tcjnb001 b ON b.a = a.a AND a.k > 2", {},
         "SELECT a.k, b.k FROM tcjna001_100 a LEFT JOIN tcjnb001_100 b ON b.a = a.a AND a.k > 2"},
        {"SELECT a.k, b.k FROM tcjna001 a RIGHT JOIN tcjnb001 b ON b.a = a.a AND b.k > 1", {},
         "SELECT a.k, b.k FROM tcjna001_100 a RIGHT JOIN tcjnb001_100 b ON b.a = a.a AND b.k > 1"},
        {"SELECT a.k, b.k FROM tcjna001 a FULL JOIN tcjnb001 b ON b.a = a.a AND a.k > 2 AND b.k < 4", {},
         "SELECT a.k, b.k FROM tcjna001_100 a FULL JOIN tcjnb001_100 b ON b.a = a.a AND a.k > 2 AND b.k < 4"},
        // PostgreSQL joins FULL only on equalities: its oracle is the left join and the right rows
        // without a partner.
        {"SELECT a.k, b.k FROM tcjna001 a FULL JOIN tcjnb001 b ON a.k > 4", {},
         "SELECT a.k, b.k FROM tcjna001_100 a FULL JOIN tcjnb001_100 b ON a.k > 4", false,
         "SELECT a.k, b.k FROM tcjna001_100 a LEFT JOIN tcjnb001_100 b ON a.k > 4 UNION ALL SELECT NULL, b.k FROM "
         "tcjnb001_100 b WHERE NOT EXISTS (SELECT 1 FROM tcjna001_100 a WHERE a.k > 4)"},
        {"SELECT a.k, b.k FROM tcjna001 a FULL JOIN tcjnb001 b ON b.a < a.a", {},
         "SELECT a.k, b.k FROM tcjna001_100 a FULL JOIN tcjnb001_100 b ON b.a < a.a", false,
         "SELECT a.k, b.k FROM tcjna001_100 a LEFT JOIN tcjnb001_100 b ON b.a < a.a UNION ALL SELECT NULL, b.k FROM "
         "tcjnb001_100 b WHERE NOT EXISTS (SELECT 1 FROM tcjna001_100 a WHERE b.a < a.a)"},
        {"SELECT a.k, b.k FROM tcjna001 a FULL JOIN tcjnb001 b ON b.a = a.a OR b.k = a.k", {},
         "SELECT a.k, b.k FROM tcjna001_100 a FULL JOIN tcjnb001_100 b ON b.a = a.a OR b.k = a.k", false,
         "SELECT a.k, b.k FROM tcjna001_100 a LEFT JOIN tcjnb001_100 b ON b.a = a.a OR b.k = a.k UNION ALL SELECT "
         "NULL, b.k FROM tcjnb001_100 b WHERE NOT EXISTS (SELECT 1 FROM tcjna001_100 a WHERE b.a = a.a OR b.k = a.k)"},
        {"SELECT a.k, b.k FROM tcjna001 a FULL JOIN tcjnb001 b ON b.a = a.a + 1", {},
         "SELECT a.k, b.k FROM tcjna001_100 a FULL JOIN tcjnb001_100 b ON b.a = a.a + 1"},
        // A further condition on the right side in ON, a filter above the join.
        {"SELECT a.k, b.k FROM tcjna001 a LEFT JOIN tcjnb001 b ON b.a = a.a AND b.v > :v WHERE a.k < 5", {20},
         "SELECT a.k, b.k FROM tcjna001_100 a LEFT JOIN tcjnb001_100 b ON b.a = a.a AND b.v > 20 WHERE a.k < 5"},
        {"SELECT a.k, b.k FROM tcjna001 a LEFT JOIN tcjnb001 b ON b.a = a.a AND b.v > :v WHERE a.k < 5", {25},
         "SELECT a.k, b.k FROM tcjna001_100 a LEFT JOIN tcjnb001_100 b ON b.a = a.a AND b.v > 25 WHERE a.k < 5"},
        // Descending, NULLs first.
        {"SELECT a.k, b.k FROM tcjna001 a RIGHT JOIN tcjnb001 b ON b.a = a.a ORDER BY 1 DESC, 2 DESC", {},
         "SELECT a.k, b.k FROM tcjna001_100 a RIGHT JOIN tcjnb001_100 b ON b.a = a.a ORDER BY 1 DESC NULLS FIRST, "
         "2 DESC NULLS FIRST",
         true},
        {"SELECT a.k, b.k FROM tcjna001 a FULL JOIN tcjnb001 b ON b.a = a.a AND b.v < 25 WHERE b.k IS NULL "
         "OR a.k IS NULL",
         {},
         "SELECT a.k, b.k FROM tcjna001_100 a FULL JOIN tcjnb001_100 b ON b.a = a.a AND b.v < 25 WHERE b.k IS NULL "
         "OR a.k IS NULL"},
        // NULL keys: the tables hold none, the NULL-supplying side of an outer join gives them.
        {"SELECT a.k, b.k, e.name FROM tcjna001 a LEFT JOIN tcjnb001 b ON b.a = a.a JOIN tcjne001 e ON e.e = b.k", {},
         "SELECT a.k, b.k, rtrim(e.name) FROM tcjna001_100 a LEFT JOIN tcjnb001_100 b ON b.a = a.a JOIN tcjne001_100 e "
         "ON e.e = b.k"},
        {"SELECT a.k, b.k, e.e FROM tcjna001 a LEFT JOIN tcjnb001 b ON b.a = a.a LEFT JOIN tcjne001 e ON e.e = b.k", {},
         "SELECT a.k, b.k, e.e FROM tcjna001_100 a LEFT JOIN tcjnb001_100 b ON b.a = a.a LEFT JOIN tcjne001_100 e "
         "ON e.e = b.k"},
        {"SELECT a.k, b.k, e.e FROM tcjna001 a LEFT JOIN tcjnb001 b ON b.a = a.a RIGHT JOIN tcjne001 e ON e.e = b.k",
         {},
         "SELECT a.k, b.k, e.e FROM tcjna001_100 a LEFT JOIN tcjnb001_100 b ON b.a = a.a RIGHT JOIN tcjne001_100 e "
         "ON e.e = b.k"},
        {"SELECT a.k, b.k, e.e FROM tcjna001 a LEFT JOIN tcjnb001 b ON b.a = a.a FULL JOIN tcjne001 e ON e.e = b.k",
         {},
         "SELECT a.k, b.k, e.e FROM tcjna001_100 a LEFT JOIN tcjnb001_100 b ON b.a = a.a FULL JOIN tcjne001_100 e "
         "ON e.e = b.k"},
        // The constant outer join: one row, NULL when nothing is referred to.
        {"SELECT e.e, e.name FROM tcjne001 e WHERE 2 FROM tcjna001.a REFERS TO e UNREF CLEAR", {},
         "SELECT e.e, rtrim(e.name) FROM (SELECT 1 AS one) c LEFT JOIN tcjne001_100 e ON e.e = 2"},
        {"SELECT e.e, e.name FROM tcjne001 e WHERE 5 FROM tcjna001.a REFERS TO e UNREF CLEAR", {},
         "SELECT e.e, rtrim(e.name) FROM (SELECT 1 AS one) c LEFT JOIN tcjne001_100 e ON e.e = 5"},
        // A condition above it applies to the NULL row.
        {"SELECT e.e FROM tcjne001 e WHERE 5 FROM tcjna001.a REFERS TO e UNREF CLEAR AND e.e IS NULL", {},
         "SELECT e.e FROM (SELECT 1 AS one) c LEFT JOIN tcjne001_100 e ON e.e = 5 WHERE e.e IS NULL"},
        {.statement = "SELECT e.e FROM tcjne001 e WHERE 2 FROM tcjna001.a REFERS TO e UNREF CLEAR AND e.e IS NULL",
         .oracle = "SELECT e.e FROM (SELECT 1 AS one) c LEFT JOIN tcjne001_100 e ON e.e = 2 WHERE e.e IS NULL",
         .no_rows = true},
        {"SELECT a.k, e.name FROM tcjna001 a JOIN tcjne001 e ON e.e = a.a", {},
         "SELECT a.k, rtrim(e.name) FROM tcjna001_100 a JOIN tcjne001_100 e ON e.e = a.a"},
        // Each row's company: companies 1 and 2, company 0 having no table of its own.
        {"SELECT t.k, u.a, u.v FROM tcjnc001 t JOIN tcjnd001 u ON u._compnr = t.c WHERE t.c > 0", {},
         "SELECT t.k, u.a, u.v FROM tcjnc001_100 t JOIN (SELECT 1 AS cn, a, v FROM tcjnd001_001 UNION ALL "
         "SELECT 2, a, v FROM tcjnd001_002) u ON u.cn = t.c"},
        {"SELECT t.k, u.v FROM tcjnc001 t JOIN tcjnd001 u ON u._compnr = t.c AND u.a = t.a WHERE t.c > 0", {},
         "SELECT t.k, u.v FROM tcjnc001_100 t JOIN (SELECT 1 AS cn, a, v FROM tcjnd001_001 UNION ALL "
         "SELECT 2, a, v FROM tcjnd001_002) u ON u.cn = t.c AND u.a = t.a"},
        // In order, grouped.
        {"SELECT t.k, u.v FROM tcjnc001 t JOIN tcjnd001 u ON u._compnr = t.c WHERE t.c > 0 ORDER BY u.v DESC, t.k", {},
         "SELECT t.k, u.v FROM tcjnc001_100 t JOIN (SELECT 1 AS cn, a, v FROM tcjnd001_001 UNION ALL "
         "SELECT 2, a, v FROM tcjnd001_002) u ON u.cn = t.c ORDER BY u.v DESC, t.k",
         true},
        {"SELECT t.c, COUNT(*), SUM(u.v) FROM tcjnc001 t JOIN tcjnd001 u ON u._compnr = t.c WHERE t.c > 0 GROUP BY t.c",
         {},
         "SELECT t.c, COUNT(*), SUM(u.v) FROM tcjnc001_100 t JOIN (SELECT 1 AS cn, a, v FROM tcjnd001_001 UNION ALL "
         "SELECT 2, a, v FROM tcjnd001_002) u ON u.cn = t.c GROUP BY t.c"},
        // Bound again.
        {"SELECT t.k, u.v FROM tcjnc001 t LEFT JOIN tcjnd001 u ON u._compnr = t.c AND u.v > :v WHERE t.c > 0", {11},
         "SELECT t.k, u.v FROM tcjnc001_100 t LEFT JOIN (SELECT 1 AS cn, a, v FROM tcjnd001_001 UNION ALL "
         "SELECT 2, a, v FROM tcjnd001_002) u ON u.cn = t.c AND u.v > 11 WHERE t.c > 0"},
        {"SELECT t.k, u.v FROM tcjnc001 t LEFT JOIN tcjnd001 u ON u._compnr = t.c AND u.v > :v WHERE t.c > 0", {21},
         "SELECT t.k, u.v FROM tcjnc001_100 t LEFT JOIN (SELECT 1 AS cn, a, v FROM tcjnd001_001 UNION ALL "
         "SELECT 2, a, v FROM tcjnd001_002) u ON u.cn = t.c AND u.v > 21 WHERE t.c > 0"},
    },
};

// The same cases with tcjnb001 on the other engine (SQLite beside PostgreSQL, PostgreSQL beside
// either SQLite driver): no join of it reaches a driver, the engine joins it on every road. The
// oracle reads a copy of its rows on the run's engine under another name, so that a join sent to
// one driver would find no such table.
struct OtherEngine {
  // Optional because their life follows the hooks and not a scope: TheOtherEngine builds them and
  // DropTheOtherEngine destroys them. On a PostgreSQL run they stay empty.
  std::optional<ntv_test::SavedEnv> host, conninfo;
  // Empty means that no schema was set up, and DropTheOtherEngine uses that to decide whether
  // there is anything to drop.
  std::string schema;
};
// The hooks are plain functions that receive only the Suite, so what one of them sets up for
// another has to live outside them. All of them reach the same object here.
OtherEngine &Other() {
  // Built on the first call and kept until the program ends, so values left by one run of the
  // group would be seen by the next unless DropTheOtherEngine clears them.
  static OtherEngine other;
  return other;
}
// rfind with start 0 can only match at the very beginning, so this is a prefix test: "postgres/x"
// passes, "x/postgres/" does not. It needs nothing but the test's parameter.
bool OnPostgres(Suite &s) { return std::string(s.GetParam()).rfind("postgres/", 0) == 0; }

// Returns the table definition line that sends tcjnb to the other engine. Beside SQLite it also
// creates a PostgreSQL schema for that table, and must do so before FillTheOtherEngine, which
// reads the schema name. A PostgreSQL run needs no such step and returns at once, leaving Other()
// untouched.
std::string TheOtherEngine(Suite &s) {
  if (OnPostgres(s)) return "tcjnb::sqlite\n";
  OtherEngine &o = Other();
  std::string why, host = ntv_test::PgClusterHost(&why);
  // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
  // that returns a string. After a failure the steps below still run.
  EXPECT_FALSE(host.empty()) << why;
  // PGHOST is the variable from which PostgreSQL clients take the server's host; it is set ahead
  // of the first Psql call.
  o.host.emplace("PGHOST", host.c_str());
  // Stored before the schema is created, so DropTheOtherEngine tries to drop it even when the
  // creation reported an error.
  o.schema = ntv_test::PgTestSchema("j");
  // Psql returns the command's output, and here no text at all stands for success.
  EXPECT_EQ(ntv_test::Psql("CREATE SCHEMA " + o.schema), "");
  // Makes every connection opened with this string look up unqualified table names in the new
  // schema. For a schema s the value is options='-csearch_path=s'; the inner quotes keep the
  // setting together as one conninfo value.
  o.conninfo.emplace("PG_CONNINFO", ("options='-csearch_path=" + o.schema + "'").c_str());
  return "tcjnb::postgres\n";
}

// Puts the rows of tcjnb001 on the other engine. They are a bare INSERT without CREATE TABLE, so
// tcjnb001_100 must already exist there when this hook runs.
void FillTheOtherEngine(Suite &s) {
  const TdServer *server = get_read_server("tcjnb001", 100);
  // ASSERT leaves the function here, as the next check reads server->name.
  ASSERT_NE(server, nullptr);
  // Proves that the line from TheOtherEngine took effect. With tcjnb001 still on the run's own
  // engine the group would only repeat the one-driver joins.
  EXPECT_EQ(std::string(server->name), s.Postgres() ? "sqlite" : "postgres");
  // Taken from kJoins and not from the changed copy, whose INSERT goes to peer_tcjnb. Here the
  // rows belong in the real table.
  const std::string &rows = kJoins.rows[1];
  // The SQL stands in double quotes on the shell's command line, so rows[1] must not contain
  // double quotes, dollar signs or backquotes. 2>&1 brings error messages into the compared
  // output, so a failed INSERT does not pass as empty. The PostgreSQL branch names the schema in
  // the SQL itself.
  ASSERT_EQ(s.Postgres() ? ntv_test::CommandOutput("sqlite3 '" + s.Root() + "/db/ntv.sqlite' \"" + rows + "\" 2>&1")
                         : ntv_test::Psql("SET search_path TO " + Other().schema + "; " + rows),
            "");
}

// The order counts: the schema is dropped while PGHOST is still set, and only then are the
// variables let go, in the reverse order of their setting. After a PostgreSQL run there is nothing
// to undo, and reset on an empty optional does nothing.
void DropTheOtherEngine(Suite &) {
  OtherEngine &o = Other();
  if (!o.schema.empty()) ntv_test::Psql("DROP SCHEMA " + o.schema + " CASCADE");
  // Clearing the name makes a second call harmless, as it then finds nothing to drop.
  o.schema.clear();
  o.conninfo.reset();
  o.host.reset();
}

// Derives the group from a copy of kJoins, so a case added there is run across two drivers too.
// The statements keep naming tcjnb001; only the oracles and the INSERT are turned to peer_tcjnb.
Group TwoDrivers() {
  Group g = kJoins;
  // A case holds its oracle as a bare char pointer, so the rewritten texts must outlive this
  // function and stay where they are. The static gives the first; a deque gives the second, since
  // emplace_back never moves its existing elements, as a vector would when it grows.
  static std::deque<std::string> oracles;
  auto renamed = [](std::string text) {
    // 12 is the length of "tcjnb001_100". Each search starts again from the front, and the loop
    // ends because "peer_tcjnb" does not contain the name looked for. "FROM tcjnb001_100 b"
    // becomes "FROM peer_tcjnb b".
    for (size_t p; (p = text.find("tcjnb001_100")) != std::string::npos;) text.replace(p, 12, "peer_tcjnb");
    return text;
  };
  // The copy has just the columns k, a and v, the ones the INSERT fills and the oracles read. An
  // oracle that used b.name would need the column added here. CREATE TABLE has to precede the
  // INSERT in the same text.
  g.rows[1] = "CREATE TABLE peer_tcjnb (k integer, a integer, v integer); " + renamed(g.rows[1]);
  for (Case &c : g.cases) {
    c.oracle = oracles.emplace_back(renamed(c.oracle)).c_str();
    // Most cases have no separate PostgreSQL oracle, and building a std::string from null is
    // undefined, hence the test.
    if (c.pg_oracle) c.pg_oracle = oracles.emplace_back(renamed(c.pg_oracle)).c_str();
  }
  // The three hooks belong together: tabledef chooses the engine and makes the schema, prepare
  // fills the table, and ended removes what tabledef made.
  g.prepare = FillTheOtherEngine;
  g.ended = DropTheOtherEngine;
  g.tabledef = TheOtherEngine;
  return g;
}
// Must stay below kJoins: objects in one source file are initialised in the order of their
// definition, and TwoDrivers copies kJoins while this one is being built.
const Group kTwoDrivers = TwoDrivers();

}  // namespace

// The company join bound twice shows why the values differ: with 11 the rows of company 1 find v
// 12 and those of company 2 find 21 and 23, six rows in all; with 21 company 1 finds none and
// keeps its rows with NULL, company 2 finds 23, four rows.
SQL_SUITE_GROUP(Joins, kJoins);
SQL_SUITE_GROUP(JoinsTwoDrivers, kTwoDrivers);

}  // namespace sql_suite

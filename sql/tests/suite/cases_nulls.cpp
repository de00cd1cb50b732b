// Conditions, DISTINCT and ORDER BY over NULLs (the missing side of an outer join, a CASE without
// ELSE; stored columns hold none): UNKNOWN conditions reject, NULLs are one value for DISTINCT,
// sort after every value ascending and before every value descending, and a row limit cuts the
// ordered rows.
#include "sql/tests/suite/sql_suite.h"

namespace sql_suite {
namespace {

// Pairs each statement with an oracle query over the physical company 100 tables, writing bound
// parameters as literals, trimming padded names and spelling out the NULL placement that the
// statement leaves implicit. Keys 2, 4 and 8 have no row in tcnux001, so the left join gives them
// a NULL y.b. Thus y.b <> 2 OR x.a = 5 still keeps key 2, where UNKNOWN OR TRUE is TRUE, but drops
// 4 and 8. Ordered by y.b DESC, x.k, a limit of 3 returns just keys 2, 4, 8; ascending it returns
// 1, 3, 6. Changing which keys match shifts these cuts. The trailing true marks cases whose row
// order counts.
const Group kNulls = {
    .dictionary = "table tcnul001\n"
                  "  column k domain=tcnum\n"
                  "  column a domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=k\n"
                  "table tcnux001\n"
                  "  column k domain=tcnum\n"
                  "  column b domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=k\n",
    .tables = {{"tcnul001", 100}, {"tcnux001", 100}},
    .rows = {"INSERT INTO tcnul001_100 (k, a, name) VALUES (1, 2, 'x       '), (2, 5, 'y       '), (3, 1, 'x       '), "
             "(4, 3, 'w       '), (5, 2, 'y       '), (6, 3, 'x       '), (7, 1, 'z       '), (8, 4, 'w       ');",
             "INSERT INTO tcnux001_100 (k, b, name) VALUES (1, 1, 'p       '), (3, 1, 'q       '), (5, 3, 'p       '), "
             "(6, 2, 'r       '), (7, 2, 'q       ');"},
    .cases = {
        // WHERE: a comparison with NULL is UNKNOWN and rejects the row, NOT UNKNOWN too.
        {"SELECT x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k WHERE y.b IS NULL", {},
         "SELECT x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k WHERE y.b IS NULL"},
        {"SELECT x.k, y.name FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k WHERE y.name IS NOT NULL AND x.a > 1", {},
         "SELECT x.k, rtrim(y.name) FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k WHERE y.name IS NOT NULL AND x.a > 1"},
        {"SELECT x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k WHERE y.b = x.a", {},
         "SELECT x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k WHERE y.b = x.a"},
        {"SELECT x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k WHERE NOT (y.b > 1)", {},
         "SELECT x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k WHERE NOT (y.b > 1)"},
        {"SELECT x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k WHERE y.b <> 2 OR x.a = 5", {},
         "SELECT x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k WHERE y.b <> 2 OR x.a = 5"},
        {"SELECT x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k WHERE NOT (y.b = 2 OR x.a = 1)", {},
         "SELECT x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k WHERE NOT (y.b = 2 OR x.a = 1)"},
        {"SELECT x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k WHERE y.b IN (1, 3) OR y.b BETWEEN :lo AND 2", {2},
         "SELECT x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k WHERE y.b IN (1, 3) OR y.b BETWEEN 2 AND 2"},
        {"SELECT x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k WHERE y.b NOT IN (1, 3)", {},
         "SELECT x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k WHERE y.b NOT IN (1, 3)"},
        {"SELECT x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k WHERE x.a + y.b > 3", {},
         "SELECT x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k WHERE x.a + y.b > 3"},
        {"SELECT x.k, y.b FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k AND y.b > 1 WHERE x.a < 4", {},
         "SELECT x.k, y.b FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k AND y.b > 1 WHERE x.a < 4"},
        // DISTINCT: NULLs are one value.
        {"SELECT DISTINCT y.b FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k", {},
         "SELECT DISTINCT y.b FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k"},
        {"SELECT DISTINCT x.a, y.b FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k", {},
         "SELECT DISTINCT x.a, y.b FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k"},
        {"SELECT DISTINCT y.name FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k", {},
         "SELECT DISTINCT rtrim(y.name) FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k"},
        {"SELECT DISTINCT y.b FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k WHERE x.a > 1", {},
         "SELECT DISTINCT y.b FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k WHERE x.a > 1"},
        // ORDER BY: NULLs last ascending, first descending, the next key deciding between them.
        {"SELECT y.b, x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k ORDER BY y.b, x.k", {},
         "SELECT y.b, x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k ORDER BY y.b NULLS LAST, x.k", true},
        {"SELECT y.b, x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k ORDER BY y.b DESC, x.k", {},
         "SELECT y.b, x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k ORDER BY y.b DESC NULLS FIRST, x.k", true},
        {"SELECT y.b, x.a, x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k ORDER BY y.b DESC, x.a, x.k DESC", {},
         "SELECT y.b, x.a, x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k ORDER BY y.b DESC NULLS FIRST, x.a, x.k DESC", true},
        {"SELECT y.name, x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k ORDER BY y.name, x.k", {},
         "SELECT rtrim(y.name), x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k ORDER BY y.name NULLS LAST, x.k", true},
        // Under a row limit of 3.
        {"SELECT y.b, x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k ORDER BY y.b, x.k AS SET WITH 3 ROWS", {},
         "SELECT y.b, x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k ORDER BY y.b NULLS LAST, x.k LIMIT 3", true},
        {"SELECT y.b, x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k ORDER BY y.b DESC, x.k AS SET WITH 3 ROWS", {},
         "SELECT y.b, x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k ORDER BY y.b DESC NULLS FIRST, x.k LIMIT 3", true},
        {"SELECT y.b FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k ORDER BY y.b DESC AS SET WITH 3 ROWS", {},
         "SELECT y.b FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k ORDER BY y.b DESC NULLS FIRST LIMIT 3", true},
        {"SELECT y.b, x.k FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k WHERE x.a > 1 ORDER BY y.b, x.k DESC AS SET WITH :n ROWS", {3},
         "SELECT y.b, x.k FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k WHERE x.a > 1 ORDER BY y.b NULLS LAST, x.k DESC LIMIT 3", true},
        {"SELECT DISTINCT y.b FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k ORDER BY y.b DESC AS SET WITH 3 ROWS", {},
         "SELECT DISTINCT y.b FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k ORDER BY y.b DESC NULLS FIRST LIMIT 3", true},
        {"SELECT DISTINCT y.b FROM tcnul001 x LEFT JOIN tcnux001 y ON y.k = x.k ORDER BY y.b AS SET WITH 3 ROWS", {},
         "SELECT DISTINCT y.b FROM tcnul001_100 x LEFT JOIN tcnux001_100 y ON y.k = x.k ORDER BY y.b NULLS LAST LIMIT 3", true},
        {"SELECT a, k FROM tcnul001 ORDER BY a DESC, k AS SET WITH 3 ROWS", {},
         "SELECT a, k FROM tcnul001_100 ORDER BY a DESC, k LIMIT 3", true},
        {"SELECT DISTINCT name FROM tcnul001 ORDER BY name AS SET WITH 3 ROWS", {},
         "SELECT DISTINCT rtrim(name) FROM tcnul001_100 ORDER BY 1 LIMIT 3", true},
        {"SELECT k, CASE WHEN a > 2 THEN a END FROM tcnul001 ORDER BY 2 DESC, 1 AS SET WITH 3 ROWS", {},
         "SELECT k, CASE WHEN a > 2 THEN a END FROM tcnul001_100 ORDER BY 2 DESC NULLS FIRST, 1 LIMIT 3", true},
        {"SELECT k, CASE WHEN a > 2 THEN a END FROM tcnul001 ORDER BY 2, 1 AS SET WITH 3 ROWS", {},
         "SELECT k, CASE WHEN a > 2 THEN a END FROM tcnul001_100 ORDER BY 2 NULLS LAST, 1 LIMIT 3", true},
    },
};

}  // namespace

// kNulls has internal linkage, being a const in an unnamed namespace, so no other source file can
// name it; this use has to stay in the same file and below the definition. It is also the sole
// reference to the group here, so without it nothing would reach the cases above.
SQL_SUITE_GROUP(Nulls, kNulls);

}  // namespace sql_suite

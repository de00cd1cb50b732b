// Search conditions: row values compared and in ranges, a combined column against a row and
// against its leading part, the common type of a comparison, blank-padded texts, three-valued
// logic over the NULLs of a left join, IN and NOT IN over a subquery that yields a NULL, a
// correlated EXISTS, LIKE in both parse modes.
#include "sql/tests/suite/cond_tables.h"
#include "sql/tests/suite/sql_suite.h"

namespace sql_suite {
namespace {

constexpr int32_t kAnsi = 16;  // parse mode 'ansi'

// sqlite3's LIKE folds case unless told otherwise; the ANSI LIKE compares character codes.
#define CASE_SENSITIVE "PRAGMA case_sensitive_like = ON; "
#define LEFT_JOIN_TU "FROM tccnt001 t LEFT JOIN tccnu001 u ON u.k = t.k WHERE "
#define LEFT_JOIN_TU_100 "FROM tccnt001_100 t LEFT JOIN tccnu001_100 u ON u.k = t.k WHERE "

const Group kConditions = {
    .dictionary = kCondDict,
    .tables = {{"tccnt001", 100}, {"tccnu001", 100}},
    .rows = kCondRows,
    .cases = {
        // Row values compare from the left.
        {"SELECT k FROM tccnt001 WHERE {a, b} < {2, 5}", {}, "SELECT k FROM tccnt001_100 WHERE (a, b) < (2, 5)"},
        {"SELECT k FROM tccnt001 WHERE {a, b} >= {2, 5}", {}, "SELECT k FROM tccnt001_100 WHERE (a, b) >= (2, 5)"},
        {"SELECT k FROM tccnt001 WHERE {a, b} BETWEEN {1, 9} AND {2, 5}", {},
         "SELECT k FROM tccnt001_100 WHERE (a, b) >= (1, 9) AND (a, b) <= (2, 5)"},
        // INRANGE bounds each part on its own.
        {"SELECT k FROM tccnt001 WHERE {a, b} INRANGE {1, 5} AND {2, 6}", {},
         "SELECT k FROM tccnt001_100 WHERE a BETWEEN 1 AND 2 AND b BETWEEN 5 AND 6"},
        // The combined column stands for its parts; against one value, for its leading part.
        {"SELECT k FROM tccnt001 WHERE ab = {1, 5}", {}, "SELECT k FROM tccnt001_100 WHERE a = 1 AND b = 5"},
        {"SELECT k FROM tccnt001 WHERE ab = 1", {}, "SELECT k FROM tccnt001_100 WHERE a = 1"},
        {"SELECT k FROM tccnt001 WHERE ab > {2, 4}", {}, "SELECT k FROM tccnt001_100 WHERE (a, b) > (2, 4)"},
        // Compared as REAL, no INTEGER equals 1.5.
        {"SELECT k FROM tccnt001 WHERE i = 1.5", {}, "SELECT k FROM tccnt001_100 WHERE i = 1.5", false, nullptr,
         nullptr, nullptr, 0, 100, nullptr, true},
        // The stored text is blank-padded; the constant compares as if padded too.
        {"SELECT k FROM tccnt001 WHERE s = 'abc'", {}, "SELECT k FROM tccnt001_100 WHERE rtrim(s) = 'abc'"},
        // Unknown is neither true nor false: NOT, OR, BETWEEN, IN, NOT IN and row values over the left
        // join's NULLs.
        {"SELECT t.k, u.n " LEFT_JOIN_TU "NOT (u.v = 1)", {}, "SELECT t.k, u.n " LEFT_JOIN_TU_100 "NOT (u.v = 1)"},
        {"SELECT t.k, u.n " LEFT_JOIN_TU "u.v = 1 OR t.k > 3", {},
         "SELECT t.k, u.n " LEFT_JOIN_TU_100 "u.v = 1 OR t.k > 3"},
        {"SELECT t.k, u.n " LEFT_JOIN_TU "u.v BETWEEN 1 AND 3", {},
         "SELECT t.k, u.n " LEFT_JOIN_TU_100 "u.v BETWEEN 1 AND 3"},
        {"SELECT t.k, u.n " LEFT_JOIN_TU "NOT (u.v BETWEEN 1 AND 3)", {},
         "SELECT t.k, u.n " LEFT_JOIN_TU_100 "NOT (u.v BETWEEN 1 AND 3)"},
        {"SELECT t.k, u.n " LEFT_JOIN_TU "u.v IN (1, 2)", {}, "SELECT t.k, u.n " LEFT_JOIN_TU_100 "u.v IN (1, 2)"},
        {"SELECT t.k, u.n " LEFT_JOIN_TU "u.v NOT IN (1, 2)", {},
         "SELECT t.k, u.n " LEFT_JOIN_TU_100 "u.v NOT IN (1, 2)"},
        {"SELECT t.k, u.n " LEFT_JOIN_TU "NOT (u.v IN (1, 2))", {},
         "SELECT t.k, u.n " LEFT_JOIN_TU_100 "NOT (u.v IN (1, 2))"},
        {"SELECT t.k, u.n " LEFT_JOIN_TU "{u.v, t.k} < {3, 4}", {},
         "SELECT t.k, u.n " LEFT_JOIN_TU_100 "(u.v, t.k) < (3, 4)"},
        {"SELECT t.k, u.n " LEFT_JOIN_TU "NOT ({u.v, t.k} >= {3, 4})", {},
         "SELECT t.k, u.n " LEFT_JOIN_TU_100 "NOT ((u.v, t.k) >= (3, 4))"},
        {"SELECT t.k, u.n " LEFT_JOIN_TU "u.v IS NULL", {}, "SELECT t.k, u.n " LEFT_JOIN_TU_100 "u.v IS NULL"},
        {"SELECT t.k, u.n " LEFT_JOIN_TU "u.v IS NOT NULL AND t.i > 20", {},
         "SELECT t.k, u.n " LEFT_JOIN_TU_100 "u.v IS NOT NULL AND t.i > 20"},
        // A subquery whose column yields a NULL (the left join's): IN finds the equal values, NOT IN
        // nothing at all; without the NULL, NOT IN finds the others.
        {"SELECT k FROM tccnt001 WHERE b IN (SELECT u.v " LEFT_JOIN_TU "t.k > 1)", {},
         "SELECT k FROM tccnt001_100 WHERE b IN (SELECT u.v " LEFT_JOIN_TU_100 "t.k > 1)"},
        {"SELECT k FROM tccnt001 WHERE b NOT IN (SELECT u.v " LEFT_JOIN_TU "t.k > 1)", {},
         "SELECT k FROM tccnt001_100 WHERE b NOT IN (SELECT u.v " LEFT_JOIN_TU_100 "t.k > 1)", false, nullptr,
         nullptr, nullptr, 0, 100, nullptr, true},
        {"SELECT k FROM tccnt001 WHERE b NOT IN (SELECT v FROM tccnu001)", {},
         "SELECT k FROM tccnt001_100 WHERE b NOT IN (SELECT v FROM tccnu001_100)"},
        // EXISTS correlated with the outer row.
        {"SELECT t.k FROM tccnt001 t WHERE EXISTS (SELECT u.n FROM tccnu001 u WHERE u.k = t.k AND u.v > t.a)", {},
         "SELECT t.k FROM tccnt001_100 t WHERE EXISTS (SELECT u.n FROM tccnu001_100 u WHERE u.k = t.k AND u.v > t.a)"},
        // In parse mode 'ansi' LIKE compares character codes: case matters on every road.
        {"SELECT k FROM tccnt001 WHERE s LIKE 'ab%'", {}, CASE_SENSITIVE "SELECT k FROM tccnt001_100 WHERE s LIKE 'ab%'",
         false, "SELECT k FROM tccnt001_100 WHERE s LIKE 'ab%'", nullptr, nullptr, kAnsi},
        {"SELECT k FROM tccnt001 WHERE s LIKE 'a_c%'", {},
         CASE_SENSITIVE "SELECT k FROM tccnt001_100 WHERE s LIKE 'a_c%'", false,
         "SELECT k FROM tccnt001_100 WHERE s LIKE 'a_c%'", nullptr, nullptr, kAnsi},
        {"SELECT k FROM tccnt001 WHERE s LIKE '100!%%' ESCAPE '!'", {},
         CASE_SENSITIVE "SELECT k FROM tccnt001_100 WHERE s LIKE '100!%%' ESCAPE '!'", false,
         "SELECT k FROM tccnt001_100 WHERE s LIKE '100!%%' ESCAPE '!'", nullptr, nullptr, kAnsi},
        // An escape that precedes neither '%', '_' nor itself, or is not one character, fails at
        // run time on every road.
        {"SELECT k FROM tccnt001 WHERE s LIKE :p ESCAPE :e", {std::string("ab!x%"), std::string("!")}, nullptr, false,
         nullptr, nullptr, "22025", kAnsi},
        {"SELECT k FROM tccnt001 WHERE s LIKE :p ESCAPE :e", {std::string("ab%"), std::string("!!")}, nullptr, false,
         nullptr, nullptr, "22019", kAnsi},
        {"SELECT k FROM tccnt001 WHERE s LIKE 'ab!x%' ESCAPE '!'", {}, nullptr, false, nullptr, nullptr, "22025",
         kAnsi},
        // In the default mode LIKE is a regular expression over the whole stored text, ALIKE the
        // ANSI LIKE.
        {"SELECT k FROM tccnt001 WHERE s LIKE 'ab.*'", {}, "SELECT k FROM tccnt001_100 WHERE s REGEXP '^ab.*$'", false,
         "SELECT k FROM tccnt001_100 WHERE s ~ '^ab.*$'"},
        {"SELECT k FROM tccnt001 WHERE s ALIKE 'ab%'", {}, "SELECT k FROM tccnt001_100 WHERE s GLOB 'ab*'", false,
         "SELECT k FROM tccnt001_100 WHERE s LIKE 'ab%'"},
    },
};

}  // namespace

SQL_SUITE_GROUP(Conditions, kConditions);

}  // namespace sql_suite

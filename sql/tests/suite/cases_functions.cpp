// Names and scalar functions over a table of every kind they take: UPPER and LOWER, substrings
// (SUBSTRING, the subscript form, a negative start), TRIM, an array column's element, EXTRACT of
// a date (stored as its day number, day 1 being 0001-01-01), CONVERT_TZ across both summer-time
// changes of 2024, and a multi-language column read in the user's language, which changes between
// two executions of one prepared statement.
//
// The oracles: the stored row of tcexp001 for every language but the base one is its shadow row
// in tcexp001_100_s. sqlite3 knows no zones but the C library's: its CONVERT_TZ equivalent reads
// the wall clock of 'localtime' with TZ set to the target zone for the group's run (the engine
// reads its own zone files, copied from the system's into the installation); psql's is AT TIME
// ZONE.
#include <cstdlib>
#include <filesystem>

#include "base/al_datalang.h"
#include "base/al_tz.h"
#include "sql/tests/suite/sql_suite.h"

namespace sql_suite {
namespace {

void Install(Suite &s) {
  std::filesystem::create_directories(s.Root() + "/lib/zoneinfo/Europe");
  for (const char *zone : {"UTC", "Europe/Amsterdam"})
    ntv_test::WriteFile(s.Root() + "/lib/zoneinfo/" + zone, ntv_test::ReadFile(std::string("/usr/share/zoneinfo/") + zone));
  al_tz_reset_for_test();
  // For sqlite3's 'localtime' (the engine's zones do not read TZ); each test is a process of its own.
  setenv("TZ", "Europe/Amsterdam", 1);
  // A row's languages share its uuid: the base row holds eng, the shadow rows nld (row 4 has no
  // translation: its shadow row holds the base text).
  const std::string blob = s.Postgres() ? "BYTEA" : "BLOB";
  auto uuid = [&](int k) { return "CAST('uuid00000000000000000" + std::to_string(k) + "' AS " + blob + ")"; };
  ASSERT_EQ(s.Engine("INSERT INTO tcexp001_100 (k, name, d, ts, arr_1, arr_2, arr_3, ml, _uuid, _ml) VALUES "
                     "(1, 'abcdef  ', 738950, 1711845000, 10, 20, 30, 'hello   ', " + uuid(1) + ", 'eng'), "
                     "(2, '0012    ', 730179, 1711848600, 1, 2, 3, 'apple   ', " + uuid(2) + ", 'eng'), "
                     "(3, '00x     ', 1, 1729989000, 7, 8, 9, 'sea     ', " + uuid(3) + ", 'eng'), "
                     "(4, 'x       ', 730119, 1729992600, 0, 6, 0, 'pear    ', " + uuid(4) + ", 'eng');"),
            "");
  ASSERT_EQ(s.Engine("INSERT INTO tcexp001_100_s (_uuid, _lang, ml, _ml) VALUES "
                     "(" + uuid(1) + ", 'nld', 'hallo   ', 'nld'), (" + uuid(2) + ", 'nld', 'appel   ', 'nld'), "
                     "(" + uuid(3) + ", 'nld', 'zee     ', 'nld'), (" + uuid(4) + ", 'nld', 'pear    ', 'eng');"),
            "");
}

void English(Suite &) { ASSERT_EQ(al_data_lang_select("eng"), 0); }
void Dutch(Suite &) { ASSERT_EQ(al_data_lang_select("nld"), 0); }

// The multi-language column in the user's language, in the select list and in WHERE.
constexpr char kInLanguage[] = "SELECT k, ml FROM tcexp001 WHERE ml > 'hb'";
constexpr char kEnglish[] = "SELECT k, rtrim(ml) FROM tcexp001_100 WHERE rtrim(ml) > 'hb'";
constexpr char kDutch[] =
    "SELECT b.k, rtrim(s.ml) FROM tcexp001_100 b JOIN tcexp001_100_s s ON s._uuid = b._uuid "
    "WHERE s._lang = 'nld' AND rtrim(s.ml) > 'hb'";
constexpr char kKeysInLanguage[] = "SELECT k FROM tcexp001 WHERE ml > 'hb'";
constexpr char kEnglishKeys[] = "SELECT k FROM tcexp001_100 WHERE rtrim(ml) > 'hb'";
constexpr char kDutchKeys[] =
    "SELECT b.k FROM tcexp001_100 b JOIN tcexp001_100_s s ON s._uuid = b._uuid "
    "WHERE s._lang = 'nld' AND rtrim(s.ml) > 'hb'";

// The functions are of the ANSI mode.
std::vector<Case> Ansi(std::vector<Case> cases) {
  for (Case &c : cases) c.mode |= 16;
  return cases;
}

// The new domains are of a package of their own (tx): the fixture's package tc has its domains
// loaded before a group's dictionary is described, so a domain added to it would not be found.
constexpr char kFolded[] = "SELECT k FROM tcexp001 WHERE UPPER(ml) IN ('HALLO', 'SEA') OR SUBSTRING(ml FROM 1 FOR 2) = 'ap'";
constexpr char kEnglishFolded[] =
    "SELECT k FROM tcexp001_100 WHERE upper(rtrim(ml)) IN ('HALLO', 'SEA') OR substr(ml, 1, 2) = 'ap'";
constexpr char kDutchFolded[] =
    "SELECT b.k FROM tcexp001_100 b JOIN tcexp001_100_s s ON s._uuid = b._uuid "
    "WHERE s._lang = 'nld' AND (upper(rtrim(s.ml)) IN ('HALLO', 'SEA') OR substr(s.ml, 1, 2) = 'ap')";

const Group kFunctions = {
    .dictionary = "domain txstr s clen=8\n"
                  "domain txday t\n"
                  "domain txutc k\n"
                  "table tcexp001\n"
                  "  column k domain=tcnum\n"
                  "  column name domain=tcname\n"
                  "  column d domain=txday\n"
                  "  column ts domain=txutc\n"
                  "  column arr domain=tcnum depth=3\n"
                  "  column ml domain=txstr mula\n"
                  "  column Refcntd domain=tcnum\n"
                  "  column Refcntu domain=tcnum\n"
                  "  key 1 parts=k\n",
    .tables = {{"tcexp001", 100}},
    .prepare = Install,
    .cases = Ansi({
        {"SELECT k, UPPER(name), LOWER(UPPER(name)) FROM tcexp001", {},
         "SELECT k, upper(rtrim(name)), lower(upper(rtrim(name))) FROM tcexp001_100"},
        {"SELECT k FROM tcexp001 WHERE UPPER(name) = 'ABCDEF' OR LOWER(name) = 'x'", {},
         "SELECT k FROM tcexp001_100 WHERE rtrim(name) IN ('abcdef', 'x')"},
        {"SELECT k, SUBSTRING(name FROM 2 FOR 3), name(2; 3), TRIM(LEADING '0' FROM name) FROM tcexp001", {},
         "SELECT k, rtrim(substr(name, 2, 3)), rtrim(substr(name, 2, 3)), rtrim(ltrim(name, '0')) FROM tcexp001_100"},
        {"SELECT k FROM tcexp001 WHERE SUBSTRING(name FROM 2 FOR 3) = '012' OR TRIM(LEADING '0' FROM name) = 'x'", {},
         "SELECT k FROM tcexp001_100 WHERE rtrim(substr(name, 2, 3)) = '012' OR rtrim(ltrim(name, '0')) = 'x'"},
        // A negative start counts from before the string: sqlite3's substr counts it from the end,
        // so its equivalent is written with the start clamped.
        {"SELECT k, SUBSTRING(name FROM -1 FOR 4) FROM tcexp001", {},
         "SELECT k, rtrim(substr(name, 1, 2)) FROM tcexp001_100", false,
         "SELECT k, rtrim(substring(name from -1 for 4)) FROM tcexp001_100"},
        {"SELECT k FROM tcexp001 WHERE SUBSTRING(name FROM -1 FOR 4) = 'ab' OR SUBSTRING(name FROM 0 FOR 2) = '0'",
         {}, "SELECT k FROM tcexp001_100 WHERE substr(name, 1, 2) = 'ab' OR substr(name, 1, 1) = '0'"},
        {"SELECT k FROM tcexp001 WHERE SUBSTRING(name FROM 2 FOR -1) = 'a'", {}, nullptr, false, nullptr, nullptr,
         "22011 309"},
        // A stored text keeps its blanks in a concatenation.
        {"SELECT k, name & '|' FROM tcexp001 WHERE name & 'x' = 'abcdef  x' OR k > 2", {},
         "SELECT k, name || '|' FROM tcexp001_100 WHERE name || 'x' = 'abcdef  x' OR k > 2", false,
         "SELECT k, rpad(name, 8) || '|' FROM tcexp001_100 WHERE rpad(name, 8) || 'x' = 'abcdef  x' OR k > 2"},
        {"SELECT k FROM tcexp001 WHERE SUBSTRING(name FROM 5 FOR 4) & '|' = 'ef  |' OR name(2; 2) & '|' = '0x|'", {},
         "SELECT k FROM tcexp001_100 WHERE substr(name, 5, 4) || '|' = 'ef  |' OR substr(name, 2, 2) || '|' = '0x|'",
         false,
         "SELECT k FROM tcexp001_100 WHERE substr(rpad(name, 8), 5, 4) || '|' = 'ef  |' OR "
         "substr(rpad(name, 8), 2, 2) || '|' = '0x|'"},
        {"SELECT k FROM tcexp001 WHERE name & name = 'abcdef  abcdef'", {},
         "SELECT k FROM tcexp001_100 WHERE rtrim(name || name) = 'abcdef  abcdef'", false,
         "SELECT k FROM tcexp001_100 WHERE rtrim(rpad(name, 8) || rpad(name, 8)) = 'abcdef  abcdef'"},
        {"SELECT k, arr(2), arr(1) + arr(3) FROM tcexp001", {},
         "SELECT k, arr_2, arr_1 + arr_3 FROM tcexp001_100"},
        {"SELECT k FROM tcexp001 WHERE arr(2) > 5", {}, "SELECT k FROM tcexp001_100 WHERE arr_2 > 5"},
        // Starts, lengths and indexes from parameters, bound again.
        {"SELECT k FROM tcexp001 WHERE SUBSTRING(name FROM :s FOR :n) = 'ab' OR arr(:i) > 7", {-1, 4, 2},
         "SELECT k FROM tcexp001_100 WHERE substr(name, 1, 2) = 'ab' OR arr_2 > 7"},
        {"SELECT k FROM tcexp001 WHERE SUBSTRING(name FROM :s FOR :n) = 'ab' OR arr(:i) > 7", {2, 3, 3},
         "SELECT k FROM tcexp001_100 WHERE substr(name, 2, 3) = 'ab' OR arr_3 > 7"},
        {"SELECT k FROM tcexp001 WHERE SUBSTRING(name FROM :s FOR :n) = 'ab' OR arr(:i) > 7", {0, 3, 1},
         "SELECT k FROM tcexp001_100 WHERE substr(name, 1, 2) = 'ab' OR arr_1 > 7"},
        {"SELECT k FROM tcexp001 WHERE TRIM(TRAILING FROM name) = 'x' OR TRIM(BOTH '0' FROM name) = '12    '", {},
         "SELECT k FROM tcexp001_100 WHERE rtrim(name) = 'x' OR rtrim(ltrim(name, '0')) = '12'"},
        {"SELECT k, EXTRACT(YEAR FROM d), EXTRACT(MONTH FROM d), EXTRACT(DAY FROM d) FROM tcexp001", {},
         "SELECT k, CAST(strftime('%Y', julianday('0001-01-01') + d - 1) AS INTEGER), "
         "CAST(strftime('%m', julianday('0001-01-01') + d - 1) AS INTEGER), "
         "CAST(strftime('%d', julianday('0001-01-01') + d - 1) AS INTEGER) FROM tcexp001_100",
         false,
         "SELECT k, CAST(extract(year from DATE '0001-01-01' + (d - 1)) AS INTEGER), "
         "CAST(extract(month from DATE '0001-01-01' + (d - 1)) AS INTEGER), "
         "CAST(extract(day from DATE '0001-01-01' + (d - 1)) AS INTEGER) FROM tcexp001_100"},
        {"SELECT k FROM tcexp001 WHERE EXTRACT(MONTH FROM d) = 3 OR EXTRACT(YEAR FROM d) = 1", {},
         "SELECT k FROM tcexp001_100 WHERE k IN (1, 3)"},
        // A stored date less a date, plus an interval.
        {"SELECT k, d - DATE '2024-03-01', d + INTERVAL '1' DAY FROM tcexp001 WHERE d - DATE '2000-01-01' > 0", {},
         "SELECT k, d - CAST(julianday('2024-03-01') - julianday('0001-01-01') + 1 AS INTEGER), d + 1 FROM "
         "tcexp001_100 WHERE d > CAST(julianday('2000-01-01') - julianday('0001-01-01') + 1 AS INTEGER)",
         false,
         "SELECT k, (DATE '0001-01-01' + (d - 1)) - DATE '2024-03-01', (DATE '0001-01-01' + (d - 1) + 1) - "
         "DATE '0001-01-01' + 1 FROM tcexp001_100 WHERE DATE '0001-01-01' + (d - 1) - DATE '2000-01-01' > 0"},
        // Rows 1 and 2 either side of 2024-03-31 01:00 UTC, rows 3 and 4 of 2024-10-27 01:00 UTC.
        {"SELECT k, CONVERT_TZ(ts, 'UTC', 'Europe/Amsterdam') FROM tcexp001", {},
         "SELECT k, CAST(strftime('%s', datetime(ts, 'unixepoch', 'localtime')) AS INTEGER) FROM tcexp001_100",
         false,
         "SELECT k, CAST(extract(epoch from ((TIMESTAMP 'epoch' + ts * INTERVAL '1 second') AT TIME ZONE 'UTC') "
         "AT TIME ZONE 'Europe/Amsterdam') AS BIGINT) FROM tcexp001_100"},
        // Over a join (which the pushing roads send whole).
        {"SELECT e.k, UPPER(i.name), SUBSTRING(e.name FROM 2 FOR 3), e.arr(3) - i.num FROM tcexp001 e "
         "JOIN tcitm001 i ON i.num = e.k",
         {},
         "SELECT e.k, upper(rtrim(i.name)), rtrim(substr(e.name, 2, 3)), e.arr_3 - i.num FROM tcexp001_100 e "
         "JOIN tcitm001_100 i ON i.num = e.k"},
        // The other way: the stored second read as Amsterdam's wall clock.
        {"SELECT k, CONVERT_TZ(ts, 'Europe/Amsterdam', 'UTC'), EXTRACT(DAY FROM CONVERT_TZ(ts, 'UTC', 'Europe/Amsterdam')) "
         "FROM tcexp001",
         {},
         "SELECT k, CAST(strftime('%s', datetime(ts, 'unixepoch'), 'utc') AS INTEGER), "
         "CAST(strftime('%d', ts, 'unixepoch', 'localtime') AS INTEGER) FROM tcexp001_100",
         false,
         "SELECT k, CAST(extract(epoch from (TIMESTAMP 'epoch' + ts * INTERVAL '1 second') AT TIME ZONE "
         "'Europe/Amsterdam') AS BIGINT), CAST(extract(day from ((TIMESTAMP 'epoch' + ts * INTERVAL '1 second') "
         "AT TIME ZONE 'UTC') AT TIME ZONE 'Europe/Amsterdam') AS INTEGER) FROM tcexp001_100"},
        {"SELECT k, EXTRACT(HOUR FROM ts), EXTRACT(MINUTE FROM CONVERT_TZ(ts, 'UTC', 'Europe/Amsterdam')) FROM tcexp001 "
         "WHERE CONVERT_TZ(ts, 'UTC', 'Europe/Amsterdam') - ts = INTERVAL '7200' SECOND",
         {},
         "SELECT k, CAST(strftime('%H', ts, 'unixepoch') AS INTEGER), "
         "CAST(strftime('%M', ts, 'unixepoch', 'localtime') AS INTEGER) FROM tcexp001_100 "
         "WHERE strftime('%s', datetime(ts, 'unixepoch', 'localtime')) - ts = 7200",
         false,
         "SELECT k, CAST(extract(hour from TIMESTAMP 'epoch' + ts * INTERVAL '1 second') AS INTEGER), "
         "CAST(extract(minute from (TIMESTAMP 'epoch' + ts * INTERVAL '1 second') AT TIME ZONE 'UTC' "
         "AT TIME ZONE 'Europe/Amsterdam') AS INTEGER) FROM tcexp001_100 WHERE extract(epoch from "
         "((TIMESTAMP 'epoch' + ts * INTERVAL '1 second') AT TIME ZONE 'UTC') AT TIME ZONE 'Europe/Amsterdam') - ts = 7200"},
        {"SELECT k FROM tcexp001 WHERE d = DATE '2000-02-29' OR d BETWEEN DATE '0001-01-01' AND DATE '0001-12-31'", {},
         "SELECT k FROM tcexp001_100 WHERE d = CAST(julianday('2000-02-29') - julianday('0001-01-01') + 1 AS INTEGER) "
         "OR d = 1",
         false,
         "SELECT k FROM tcexp001_100 WHERE DATE '0001-01-01' + (d - 1) = DATE '2000-02-29' OR "
         "DATE '0001-01-01' + (d - 1) BETWEEN DATE '0001-01-01' AND DATE '0001-12-31'"},
        {"SELECT MAX(UPPER(name)), MIN(SUBSTRING(name FROM 2 FOR 2)), SUM(arr(2)), MAX(EXTRACT(YEAR FROM d)) "
         "FROM tcexp001 WHERE k > 1",
         {},
         "SELECT MAX(upper(rtrim(name))), rtrim(MIN(substr(name, 2, 2))), SUM(arr_2), "
         "MAX(CAST(strftime('%Y', julianday('0001-01-01') + d - 1) AS INTEGER)) FROM tcexp001_100 WHERE k > 1",
         false,
         "SELECT MAX(upper(rtrim(name))), rtrim(MIN(rpad(substr(rpad(name, 8), 2, 2), 2))), SUM(arr_2), "
         "MAX(CAST(extract(year from DATE '0001-01-01' + (d - 1)) AS INTEGER)) FROM tcexp001_100 WHERE k > 1"},
        {"SELECT k, UPPER(name) FROM tcexp001 ORDER BY 2 DESC, 1", {},
         "SELECT k, upper(rtrim(name)) FROM tcexp001_100 ORDER BY 2 DESC, 1", true},
        // A NULL of an outer join concatenated is NULL.
        {"SELECT i.num, e.name & 'x' FROM tcitm001 i LEFT JOIN tcexp001 e ON e.k = i.num", {},
         "SELECT i.num, COALESCE(e.name || 'x', 'NULL') FROM tcitm001_100 i LEFT JOIN tcexp001_100 e ON e.k = i.num",
         false,
         "SELECT i.num, COALESCE(rpad(e.name, 8) || 'x', 'NULL') FROM tcitm001_100 i LEFT JOIN tcexp001_100 e "
         "ON e.k = i.num"},
        // Without mode 0x200 the select list's multi-language column comes whole: a text for
        // every data language (base first).
        {"SELECT k, ml FROM tcexp001", {},
         "SELECT b.k, rtrim(b.ml) || '/' || rtrim(s.ml) || '/' FROM tcexp001_100 b JOIN tcexp001_100_s s "
         "ON s._uuid = b._uuid AND s._lang = 'nld'"},
        // One prepared statement executed in English, in Dutch, and in English again; mode 0x200
        // reads the select list's multi-language column in the user's language too (without it the
        // column comes whole, every language, while WHERE still compares in the user's).
        {kInLanguage, {}, kEnglish, false, nullptr, nullptr, nullptr, 0x200, 100, English},
        {kInLanguage, {}, kDutch, false, nullptr, nullptr, nullptr, 0x200, 100, Dutch},
        {kInLanguage, {}, kEnglish, false, nullptr, nullptr, nullptr, 0x200, 100, English},
        {kKeysInLanguage, {}, kDutchKeys, false, nullptr, nullptr, nullptr, 0, 100, Dutch},
        {kKeysInLanguage, {}, kEnglishKeys, false, nullptr, nullptr, nullptr, 0, 100, English},
        // A function of the multi-language column reads the user's language too.
        {kFolded, {}, kDutchFolded, false, nullptr, nullptr, nullptr, 0, 100, Dutch},
        {kFolded, {}, kEnglishFolded, false, nullptr, nullptr, nullptr, 0, 100, English},
    }),
    .data_langs = "eng:b\nnld:a\n",
};

}  // namespace

SQL_SUITE_GROUP(Functions, kFunctions);

}  // namespace sql_suite

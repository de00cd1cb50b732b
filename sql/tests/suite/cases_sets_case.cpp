// Set functions over groups and the NULLs of a left join, a set function over no row in either
// parse mode, a correlated scalar subquery, simple and searched CASE, COALESCE, enum_description
// as the CASE written from the domain and text_content read through the engine's text lookup
// (company 100 mapped to 101 for the text table, the language current when the execution tree
// is built).
#include "base/al_path.h"
#include "base/al_user.h"
#include "dbc/vdb_config.h"
#include "sql/core/sql_services.h"
#include "sql/stmt/sql_text_table.h"
#include "sql/tests/suite/cond_tables.h"
#include "sql/tests/suite/sql_suite.h"

namespace sql_suite {
namespace {

constexpr int32_t kAnsi = 16;  // parse mode 'ansi'

std::vector<std::string> Rows() {
  std::vector<std::string> rows = kCondRows;
  rows.insert(rows.end(), kTextRows.begin(), kTextRows.end());
  return rows;
}

char saved_language = 0;

// The texts through the process's lookup tree, as the shell reads them; the map is written once
// the tables of both companies exist.
void ReadTexts(Suite &s) {
  saved_language = al_user_env().language;
  ntv_test::WriteFile(s.Root() + "/lib/compnr" + al_release_text(), "tttxt:101:100\n");
  compnr_reset_for_test();
  sql_services.text_read = [](int32_t compnr, int32_t text, char language, int32_t attach, SQLValueStore &result) {
    SQLTextTable::Instance().Lookup(compnr, text, language, attach, result);
  };
}
void ForgetTexts(Suite &) {
  SQLTextTable::Instance().Clear();  // before the network client goes
  compnr_reset_for_test();
  al_user_env().language = saved_language;
}
void Language1(Suite &) { al_user_env().language = '1'; }

// The text of t.tx in `language` from company 101's table.
#define TEXT_OF(language)                                                                              \
  "(SELECT rtrim(x.text) FROM tttxt010_101 x WHERE x.ctxt = t.tx AND x.clan = '" language "' AND " \
  "x.seqe = 1)"

const Group kSetsCase = {
    .dictionary = kCondDict,
    .tables = {{"tccnt001", 100}, {"tccnu001", 100}, {"tttxt010", 100}, {"tttxt010", 101}},
    .rows = Rows(),
    .prepare = ReadTexts,
    .cases = {
        // COUNT(*) counts the rows a left join supplies, COUNT of a column its values.
        {"SELECT t.k, COUNT(*), COUNT(u.v) FROM tccnt001 t LEFT JOIN tccnu001 u ON u.k = t.k GROUP BY t.k", {},
         "SELECT t.k, COUNT(*), COUNT(u.v) FROM tccnt001_100 t LEFT JOIN tccnu001_100 u ON u.k = t.k GROUP BY t.k"},
        // AVG is REAL (12.5, not 12); MIN and MAX of texts by character codes.
        {"SELECT a, SUM(i), AVG(i), MIN(s), MAX(s) FROM tccnt001 GROUP BY a", {},
         "SELECT a, SUM(i), AVG(i), rtrim(MIN(s)), rtrim(MAX(s)) FROM tccnt001_100 GROUP BY a", false,
         "SELECT a, SUM(i), CAST(AVG(i) AS DOUBLE PRECISION), rtrim(MIN(s)), rtrim(MAX(s)) FROM tccnt001_100 "
         "GROUP BY a"},
        // Over no row: no row in the default mode (as if HAVING COUNT(*) > 0), one in parse mode 'ansi'.
        {"SELECT MAX(i) FROM tccnt001 WHERE k > 100", {},
         "SELECT MAX(i) FROM tccnt001_100 WHERE k > 100 HAVING COUNT(*) > 0", false, nullptr, nullptr, nullptr, 0, 100,
         nullptr, true},
        {"SELECT COUNT(*), SUM(i), MAX(i) FROM tccnt001 WHERE k > 100", {},
         "SELECT COUNT(*), SUM(i), MAX(i) FROM tccnt001_100 WHERE k > 100 HAVING COUNT(*) > 0", false, nullptr, nullptr,
         nullptr, 0, 100, nullptr, true},
        {"SELECT COUNT(*), SUM(i), MAX(i) FROM tccnt001 WHERE k > 100", {},
         "SELECT COUNT(*), SUM(i), MAX(i) FROM tccnt001_100 WHERE k > 100", false, nullptr, nullptr, nullptr, kAnsi},
        // A correlated scalar subquery: NULL where it finds no row; two rows are an error.
        {"SELECT t.k, (SELECT u.v FROM tccnu001 u WHERE u.k = t.k AND u.n <> 3) FROM tccnt001 t", {},
         "SELECT t.k, (SELECT u.v FROM tccnu001_100 u WHERE u.k = t.k AND u.n <> 3) FROM tccnt001_100 t"},
        {"SELECT t.k, (SELECT u.v FROM tccnu001 u WHERE u.k = t.k) FROM tccnt001 t", {}, nullptr, false, nullptr,
         nullptr, "21000 310"},
        // Simple and searched CASE; NULL where no WHEN holds and there is no ELSE.
        {"SELECT k, CASE a WHEN 1 THEN 'one' WHEN 2 THEN 'two' END, CASE WHEN i > 20 THEN s ELSE 'low' END, "
         "CASE WHEN b > 5 THEN 1 WHEN i < 20 THEN 2 END FROM tccnt001",
         {},
         "SELECT k, CASE a WHEN 1 THEN 'one' WHEN 2 THEN 'two' END, CASE WHEN i > 20 THEN rtrim(s) ELSE 'low' END, "
         "CASE WHEN b > 5 THEN 1 WHEN i < 20 THEN 2 END FROM tccnt001_100"},
        // CASE over one side of an inner join (the join's own statement on the pushed roads).
        {"SELECT t.k, u.n, CASE WHEN u.v > 2 THEN 'big' ELSE 'small' END FROM tccnt001 t JOIN tccnu001 u ON u.k = t.k",
         {},
         "SELECT t.k, u.n, CASE WHEN u.v > 2 THEN 'big' ELSE 'small' END FROM tccnt001_100 t JOIN tccnu001_100 u "
         "ON u.k = t.k"},
        // COALESCE (a word of parse mode 'ansi') over the left join's NULLs.
        {"SELECT t.k, u.n, COALESCE(u.v, 0) FROM tccnt001 t LEFT JOIN tccnu001 u ON u.k = t.k", {},
         "SELECT t.k, u.n, COALESCE(u.v, 0) FROM tccnt001_100 t LEFT JOIN tccnu001_100 u ON u.k = t.k", false, nullptr,
         nullptr, nullptr, kAnsi},
        // enum_description in the current language (2); 9 is no value of the domain.
        {"SELECT k, enum_description(st) FROM tccnt001", {},
         "SELECT k, CASE st WHEN 1 THEN 'Offen' WHEN 2 THEN 'Zu' WHEN 5 THEN 'Fort' END FROM tccnt001_100"},
        {"SELECT k FROM tccnt001 WHERE enum_description(st) = 'Zu' OR enum_description(st, '1') = 'Gone away'", {},
         "SELECT k FROM tccnt001_100 WHERE st IN (2, 5)"},
        // text_content: company 101's texts for company 100, in the current language...
        {"SELECT t.k, text_content(t.tx) FROM tccnt001 t", {},
         "SELECT t.k, " TEXT_OF("2") " FROM tccnt001_100 t"},
        // ... which is the one when the execution tree is built.
        {"SELECT t.k, text_content(t.tx) FROM tccnt001 t WHERE t.k > 0", {},
         "SELECT t.k, " TEXT_OF("1") " FROM tccnt001_100 t WHERE t.k > 0", false, nullptr, nullptr, nullptr, 0, 100,
         Language1},
        {"SELECT t.k FROM tccnt001 t WHERE text_content(t.tx, '2') = 'Seven'", {},
         "SELECT t.k FROM tccnt001_100 t WHERE " TEXT_OF("2") " = 'Seven'"},
    },
    .finish = ForgetTexts,
};

}  // namespace

SQL_SUITE_GROUP(SetsCase, kSetsCase);

}  // namespace sql_suite

// The shell's role cache and text lookup behind the statements: the rows a SELECT gives under the
// roles' restriction of each table equal the oracles' with the conditions written as WHERE (a
// company's conditional grant, another company's, an unconditional grant with a denial, a grant
// that beats a restricting role, a table no role names: no row); text_content reads the text of
// the language asked (the user's, '2', or the one given) through the lookup tree, the pieces in
// sequence order. A role's condition over a multi-language column reads it in the user's
// language: one prepared statement run in English, in Dutch and again in each, a table read in
// the company each row of another gives, and an UPDATE.
//
// The oracles of the multi-language column: the stored row holds the English text, its shadow
// row in <table>_s the Dutch one (the base text where the row has no translation).
#include "base/al_datalang.h"
#include "sql/tests/suite/staff_tables.h"

namespace sql_suite {
namespace {

// Animals in English and Dutch, of companies 100 and 101 (row 5 of each has no Dutch text), and
// the company each key of tcmlc001 reads them in.
struct Animal {
  const char *english, *dutch;
};
void Animals(Suite &s) {
  const std::string blob = s.Postgres() ? "BYTEA" : "BLOB";
  const std::vector<std::pair<std::string, std::vector<Animal>>> companies = {
      {"100", {{"dog", "hond"}, {"cat", "kat"}, {"horse", "paard"}, {"cow", "koe"}, {"bird", nullptr}}},
      {"101", {{"ox", "os"}, {"hare", "haas"}, {"ape", "aap"}, {"ant", "mier"}, {"ibis", nullptr}}}};
  for (const auto &[company, animals] : companies) {
    std::string base, shadow;
    for (size_t i = 0; i < animals.size(); ++i) {
      const Animal &a = animals[i];
      const std::string k = std::to_string(i + 1), comma = i ? ", " : "";
      const std::string uuid = "CAST('uuid" + company + "00000000000000" + k + "' AS " + blob + ")";
      base += comma + "(" + k + ", 0, " + Padded(a.english, 8) + ", " + uuid + ", 'eng')";
      shadow += comma + "(" + uuid + ", 'nld', " + Padded(a.dutch ? a.dutch : a.english, 8) +
                (a.dutch ? ", 'nld')" : ", 'eng')");
    }
    const std::string t = "tcmlt001_" + company;
    ASSERT_EQ(s.Engine("INSERT INTO " + t + " (k, n, ml, _uuid, _ml) VALUES " + base + ";"), "");
    ASSERT_EQ(s.Engine("INSERT INTO " + t + "_s (_uuid, _lang, ml, _ml) VALUES " + shadow + ";"), "");
  }
}

void Roles(Suite &suite) {
  CreateTextTable(suite);
  Animals(suite);
  UseShellServices({
      {"r1",
       {"tcemp001:100c:R:dept = 1 OR sal > 30", "tcdep001:*:R", "tcdep001:100c:-:dno = 3", "tttxt010:*:R",
        "tcord001:100c:R:qty > 15", "tcmlt001:*c:D:ml > 'h'", "tcmlc001:*:R"},
      },
      {"r2", {"tcemp001:101c:R:sal < 30", "tcord001:*:R"}},
  });
}

void English(Suite &) { ASSERT_EQ(al_data_lang_select("eng"), 0); }
void Dutch(Suite &) { ASSERT_EQ(al_data_lang_select("nld"), 0); }

// The keys of company <company>'s animals the role lets the user read in <language> ("eng" or
// "nld"), as a query of k with the company as cn.
std::string Readable(const std::string &company, const std::string &language) {
  const std::string t = "tcmlt001_" + company;
  if (language == "eng") return "SELECT " + company + " AS cn, k FROM " + t + " WHERE rtrim(ml) > 'h'";
  return "SELECT " + company + " AS cn, b.k FROM " + t + " b JOIN " + t +
         "_s s ON s._uuid = b._uuid WHERE s._lang = 'nld' AND rtrim(s.ml) > 'h'";
}
std::string Keys(const std::string &language) {
  return "SELECT k FROM (" + Readable("100", language) + ") r";
}
// The company a key of tcmlc001 names, the animal of that key read there.
std::string Crossed(const std::string &language) {
  return "SELECT c.k, c.c FROM tcmlc001_100 c JOIN (" + Readable("100", language) + " UNION ALL " +
         Readable("101", language) + ") r ON r.cn = c.c AND r.k = c.k";
}
const std::string kEnglishKeys = Keys("eng"), kDutchKeys = Keys("nld");
const std::string kEnglishCrossed = Crossed("eng"), kDutchCrossed = Crossed("nld");
const std::string kEnglishUpdate = "UPDATE copy_tcmlt001 SET n = 7 WHERE k < 4 AND k IN (" + kEnglishKeys +
                                   ")";
const std::string kDutchUpdate = "UPDATE copy_tcmlt001 SET n = 8 WHERE k < 4 AND k IN (" + kDutchKeys + ")";
constexpr char kUpdate[] = "UPDATE tcmlt001 SET n = ? WHERE k < 4";
constexpr char kAnimals[] = "SELECT k FROM tcmlt001";
constexpr char kCrossed[] =
    "SELECT c.k, c.c FROM tcmlc001 c JOIN tcmlt001 m ON m._compnr = c.c AND m.k = c.k";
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

std::vector<std::pair<const char *, int32_t>> Tables() {
  std::vector<std::pair<const char *, int32_t>> tables = kStaffTables;
  tables.insert(tables.end(), {{"tcmlt001", 100}, {"tcmlt001", 101}, {"tcmlc001", 100}});
  return tables;
}

std::vector<std::string> Rows() {
  std::vector<std::string> rows = StaffRows();
  rows.push_back("INSERT INTO tcmlc001_100 (k, c) VALUES (1, 100), (2, 101), (3, 100), (4, 101), (5, 101);");
  return rows;
}

const Group kServices = {
    .dictionary = kStaffDict + "domain stml s clen=8\n"
                               "table tcmlt001\n"
                               "  column k domain=tcnum\n"
                               "  column n domain=tcnum\n"
                               "  column ml domain=stml mula\n"
                               "  column Refcntd domain=tcnum\n"
                               "  column Refcntu domain=tcnum\n"
                               "  key 1 parts=k\n"
                               "table tcmlc001\n"
                               "  column k domain=tcnum\n"
                               "  column c domain=tcnum\n"
                               "  column Refcntd domain=tcnum\n"
                               "  column Refcntu domain=tcnum\n"
                               "  key 1 parts=k\n",
    .tables = Tables(),
    .rows = Rows(),
    .copies = {"tcmlt001_100"},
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
        // The role's multi-language column in the user's language, the statement reading no other:
        // one prepared statement run in each language in turn, its trees kept by language.
        {.statement = kAnimals, .oracle = kEnglishKeys.c_str(), .before = English},
        {.statement = kAnimals, .oracle = kDutchKeys.c_str(), .before = Dutch},
        {.statement = kAnimals, .oracle = kEnglishKeys.c_str(), .before = English},
        {.statement = kAnimals, .oracle = kDutchKeys.c_str(), .before = Dutch},
        // m read in the company each row of c names: the restriction of each company's copy.
        {.statement = kCrossed, .oracle = kEnglishCrossed.c_str(), .before = English},
        {.statement = kCrossed, .oracle = kDutchCrossed.c_str(), .before = Dutch},
        {.statement = kCrossed, .oracle = kEnglishCrossed.c_str(), .before = English},
        {.statement = kCrossed, .oracle = kDutchCrossed.c_str(), .before = Dutch},
        // An UPDATE changes only the rows the role lets the user see in the user's language.
        {.statement = kUpdate, .parameters = {7}, .oracle = kEnglishUpdate.c_str(), .table = "tcmlt001",
         .before = English},
        {.statement = kUpdate, .parameters = {8}, .oracle = kDutchUpdate.c_str(), .table = "tcmlt001",
         .before = Dutch},
    },
    .finish = EndShellServices,
    .data_langs = "eng:b\nnld:a\n",
};

}  // namespace

SQL_SUITE_GROUP(Services, kServices);

}  // namespace sql_suite

// The fetch leaf over the column forms a layer makes under small limits, on SQLite and
// PostgreSQL: a text split into parts, a multi-language text (split too) with one level per data
// language, an array packed into one binary column. Rows written as the shell writes them read
// back through the leaf as the shell's own reads give them; a language without its shadow row
// reads NULL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "driver/dbs_dd.h"
#include "driver/sqlagent/sql_rs_qdb_fetch.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "driver/sqlagent/sqlagent.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_rows_fixture.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/sql_rssc_subquery.h"

using namespace engine_test;
using rows_test::Row;

namespace {

constexpr int32_t kCreateTable = 0xc004;
constexpr int32_t kInsert = 1;
constexpr uint8_t kLang = 0x40;

class SqlFetchForms : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    sqlagent_install();
    sql_schema_cache_clear();
    rows_test::ShellRow("tsfch200", "sqlfetch.ddl");  // the shell's dictionary
    Languages("eng:b\nger:a\nfre:a\n");
    dbs_server->caps.max_char_length = 4;
    dbs_server->caps.array_mode = 1;
    ASSERT_EQ(Define("tsfch200", 100, 0, "sqlfetch.ddl"), 0);
    ASSERT_EQ(Table(kCreateTable, "tsfch200").code, 0);
    dd_ = Dd("tsfch200");
    ASSERT_NE(dd_, nullptr);
  }
  void TearDown() override {
    sql_schema_cache_clear();
    EngineTest::TearDown();
    Languages("eng:b\nger:a\nfre:a\n");
  }
  static void Languages(const char *text) {
    al_data_langs_reset_for_test();
    al_parse_data_langs(text);
  }
  // A row: code, note, the hist elements, descr and label per language slot.
  std::vector<uint8_t> R(const std::string &code, const std::string &note, const std::vector<int> &hist,
                         const std::vector<std::string> &descr, const std::vector<std::string> &label) const {
    Row row(dd_);
    row.text("code", code).text("note", note);
    for (size_t i = 0; i < hist.size(); ++i) row.number("hist", hist[i], int(i) + 1);
    std::vector<uint8_t> bytes = row.bytes();
    for (const auto &[name, texts] : {std::pair{"descr", &descr}, std::pair{"label", &label}}) {
      const dbs_column *c = dbs_dict_find_column(dd_, name);
      for (size_t i = 0; i < texts->size(); ++i) {
        const std::string &t = (*texts)[i];
        uint8_t *at = bytes.data() + c->offset + i * size_t(c->elem + 1);
        std::memset(at, ' ', size_t(c->elem));
        std::memcpy(at, t.data(), std::min(t.size(), size_t(c->elem)));
        at[c->elem] = uint8_t(kLang | i);
      }
    }
    return bytes;
  }
  // A row as text: code, note, hist, the languages of descr and label ("-" NULL) joined by '|'.
  static std::string Text(const std::string &code, const std::string &note, const std::vector<int32_t> &hist,
                          const std::vector<std::string> &descr) {
    std::string out = code + "|" + note;
    for (int32_t h : hist) out += "|" + std::to_string(h);
    for (const std::string &d : descr) out += "|" + d;
    return out + "\n";
  }
  // The shell's own read of the row by key, as text.
  std::string ShellRead(const std::string &code) {
    DbpRowCntrReply r = Read(0, "tsfch200", Row(dd_).text("code", code).key());
    EXPECT_EQ(r.code, 0) << code;
    if (r.code != 0) return "";
    auto text = [&](const char *name, int length, size_t at) {
      const dbs_column *c = dbs_dict_find_column(dd_, name);
      return std::string(reinterpret_cast<const char *>(r.row.data()) + c->offset + at, size_t(length));
    };
    const dbs_column *hist = dbs_dict_find_column(dd_, "hist");
    std::vector<int32_t> numbers;
    for (int e = 1; e <= 3; ++e) {
      int offset = 0, length = 0;
      dbs_array_element_position(hist, e, &offset, &length);
      numbers.push_back(int32_t(dbms_get_integer(hist, r.row.data() + hist->offset + offset)));
    }
    std::vector<std::string> languages;
    for (const char *name : {"descr", "label"}) {
      const dbs_column *d = dbs_dict_find_column(dd_, name);
      for (int i = 0; i < al_data_lang_count(); ++i) languages.push_back(text(name, d->elem, size_t(i * (d->elem + 1))));
    }
    return Text(text("code", 4, 0), text("note", 10, 0), numbers, languages);
  }
  // The leaf's rows in key order, as text; with a condition on its columns (made for the leaf),
  // which the leaf takes or leaves to a filter above it.
  using Condition = std::function<SQLRSSCSearchCondPtr(SQLRSQDBFetch &)>;
  std::string Fetched(const Condition &condition = nullptr, bool *taken = nullptr) {
    auto owned = std::make_unique<SQLRSQDBFetch>(100, "tsfch200");
    EXPECT_EQ(owned->GetNumCols(), 6);  // code, note, descr, label, hist, rcd_utc
    SQLRSQDBFetch *fetch = owned.get();
    std::unique_ptr<SQLRowSource> top = std::move(owned);
    if (condition) {
      SQLRSSCSearchCondPtr rest;
      top = SQLRSSend(std::move(top), &SQLRowSource::PushFilter, condition(*fetch), rest);
      fetch = static_cast<SQLRSQDBFetch *>(top.get());
      if (taken) *taken = rest == nullptr;
      if (rest) return "<left>";
    }
    SQLRSQDBFetch &leaf = *fetch;
    SQLPrepareContext ctx(0);
    leaf.Prepare(ctx);
    leaf.Attach(session_);
    leaf.Exec();
    std::vector<std::string> rows;
    while (leaf.Fetch()) {
      auto s = [&](int n) {
        const SQLValueStore &v = *leaf.GetValueStoreAddr(n);
        return std::string(v.GetData(), v.GetLength());
      };
      const SQLValueStore &hist = *leaf.GetValueStoreAddr(4);
      std::vector<int32_t> numbers;
      for (uint32_t e = 0; e < 3; ++e) numbers.push_back(hist.Element(e).GetInteger());
      std::vector<std::string> languages;
      for (int n : {2, 3})
        for (uint32_t i = 0; i < uint32_t(al_data_lang_count()); ++i) {
          const SQLValueStore &d = leaf.GetValueStoreAddr(n)->Element(i);
          languages.push_back(d.IsNull() ? "-" : std::string(d.GetData(), d.GetLength()));
        }
      rows.push_back(Text(s(0), s(1), numbers, languages));
    }
    leaf.Close();
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string &r : rows) out += r;
    return out;
  }

  // The rows of the optimized tree (texts without their blanks, sorted) and, when asked, the text
  // of the select of `leaf` (set by `make`) and whether it took the projection.
  std::string Run(const std::function<SQLRowSourcePtr()> &make, bool refuse, SQLRSQDBFetch *&leaf,
                  std::string *text = nullptr) {
    SQLRSQDBFetch::RefuseAllPushes(refuse);
    SQLRowSourcePtr tree = SQLRowSource::OptimizeSubtree(make());
    SQLRSQDBFetch::RefuseAllPushes(false);
    SQLPrepareContext ctx(0);
    tree->Prepare(ctx);
    tree->Attach(session_);
    tree->Exec();
    std::vector<std::string> rows;
    while (tree->Fetch()) {
      std::string r;
      for (int32_t i = 0; i < tree->GetNumCols(); ++i) {
        const SQLValueStore &v = *tree->GetValueStoreAddr(i);
        std::string t = v.GetType() == SQL_INTEGER ? std::to_string(v.GetInteger()) : std::string(v.GetData(), v.GetLength());
        t.erase(t.find_last_not_of(' ') + 1);
        r += (i ? "|" : "") + t;
      }
      rows.push_back(r + "\n");
    }
    if (text) *text = leaf->Text() + (leaf->Projected() ? " (projected)" : "");
    tree->Close();
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string &r : rows) out += r;
    return out;
  }

  dbs_dd *dd_ = nullptr;
};

TEST_P(SqlFetchForms, SplitPackedAndMultiLanguageColumnsReadAsTheShellReads) {
  // The forms the limits made.
  const dbs_column *note = dbs_dict_find_column(dd_, "note");
  EXPECT_EQ(note->flags & (DBS_COL_SPLIT | DBS_COL_CONT), DBS_COL_SPLIT | DBS_COL_CONT);
  EXPECT_TRUE(dbs_dict_find_column(dd_, "hist")->flags & DBS_COL_COMPR);
  EXPECT_TRUE(dbs_dict_find_column(dd_, "descr")->flags & DBS_COL_MULTILANG);

  ASSERT_EQ(Update({rows_test::Block("tsfch200", 100,
                                     {{1, kInsert, 0, R("a", "abcdefghij", {1, -2, 2147483647}, {"apple", "Apfel", "pomme"}, {"one", "eins", "un"})},
                                      {2, kInsert, 0, R("b", "xy", {0, 0, -2147483647 - 1}, {"pear", "Birne", "poire"}, {"two", "zwei", "deux"})},
                                      // Blanks at the end of the note's first two parts.
                                      {3, kInsert, 0, R("c", "ab  cd  ef", {3, 3, 3}, {"fig", "Feige", "figue"}, {"six", "sex", "six"})}},
                                     "sqlfetch.ddl")})
                .code,
            0);
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Fetched(), ShellRead("a") + ShellRead("b") + ShellRead("c"));
  EXPECT_NE(ShellRead("c").find("|ab  cd  ef|"), std::string::npos) << ShellRead("c");

  // Conditions: the split texts are left to the engine (the DBMS holds them in parts); one
  // language of a text in one part is taken, the other languages through their shadow rows.
  auto col = [](SQLRSQDBFetch &l, int n) {
    return std::make_unique<SQLRSSCColumnRef>(0, n, *l.GetColumnDescriptor(n));
  };
  auto eq = [](SQLRSSCValueExprPtr v, const char *text) {
    SQLRSSCValueExprList a, b;
    a.push_back(std::move(v));
    b.push_back(std::make_unique<SQLRSSCStringConst>(text, uint32_t(std::strlen(text))));
    return std::make_unique<SQLRSSCComparison>(std::move(a), SQL_EQUAL, std::move(b));
  };
  auto language = [&](SQLRSQDBFetch &l, int n, int language) {
    auto f = std::make_unique<SQLRSSCMLOneLang>(language);
    f->AddArgument(col(l, n));
    return f;
  };
  enum { NOTE = 1, DESCR = 2, LABEL = 3 };
  struct Case {
    const char *what;
    Condition condition;
    bool taken;
    std::string rows;
  } cases[] = {
      {"note = 'abcdefghij'", [&](SQLRSQDBFetch &l) { return eq(col(l, NOTE), "abcdefghij"); }, false, ""},
      {"descr in ger = 'Apfel'", [&](SQLRSQDBFetch &l) { return eq(language(l, DESCR, 1), "Apfel"); }, false, ""},
      {"label in eng = 'two'", [&](SQLRSQDBFetch &l) { return eq(language(l, LABEL, 0), "two"); }, true, ShellRead("b")},
      {"label in ger = 'eins'", [&](SQLRSQDBFetch &l) { return eq(language(l, LABEL, 1), "eins"); }, true,
       ShellRead("a")},
      {"label in fre = 'deux'", [&](SQLRSQDBFetch &l) { return eq(language(l, LABEL, 2), "deux"); }, true,
       ShellRead("b")},
      {"label in fre = 'zwei'", [&](SQLRSQDBFetch &l) { return eq(language(l, LABEL, 2), "zwei"); }, true, ""},
  };
  for (const Case &c : cases) {
    bool taken = false;
    std::string rows = Fetched(c.condition, &taken);
    EXPECT_EQ(taken, c.taken) << c.what;
    if (taken) EXPECT_EQ(rows, c.rows) << c.what;
  }
}

// The simplification's language usage: only the data languages the query above reads join their
// shadow rows (none when it reads no multi-language column, every one without a usage record).
TEST_P(SqlFetchForms, OnlyTheLanguagesUsedJoinTheirShadowRows) {
  enum { CODE = 0, LABEL = 3 };
  struct Case {
    const char *what;
    std::vector<std::pair<int32_t, uint64_t>> used;  // column, languages; empty: no record at all
    int joins;
    const char *language;
  } cases[] = {
      {"no multi-language column", {{CODE, 1}}, 0, nullptr},
      {"label in ger", {{CODE, 1}, {LABEL, 2}}, 1, "'ger'"},
      {"label in eng", {{LABEL, 1}}, 0, nullptr},
      {"every column", {}, 2, "'fre'"},
  };
  for (const Case &c : cases) {
    auto owned = std::make_unique<SQLRSQDBFetch>(100, "tsfch200");
    SQLRSQDBFetch &leaf = *owned;
    SQLRSSimplifyInfo info;
    for (auto [column, mask] : c.used) info.Usage().Add(column, LanguageUsage{mask, 0});
    SQLRowSourcePtr top = owned->SimplifyTree(std::move(owned), c.used.empty() ? nullptr : &info);
    SQLPrepareContext ctx(0);
    leaf.Prepare(ctx);
    leaf.Attach(session_);
    leaf.Exec();
    while (leaf.Fetch()) {
    }
    const std::string &text = leaf.Text();
    int joins = 0;
    for (size_t at = text.find(" INNER JOIN "); at != std::string::npos; at = text.find(" INNER JOIN ", at + 1)) ++joins;
    EXPECT_EQ(joins, c.joins) << c.what << ": " << text;
    if (c.language) EXPECT_NE(text.find(c.language), std::string::npos) << c.what << ": " << text;
    leaf.Close();
  }
}

// A grouping over a column stored in parts is refused whole: the fetch stays as it was and the
// grouping runs in the engine, whose rows are those sqlite3 and psql give over the parts joined.
TEST_P(SqlFetchForms, AnAggregateOverASplitColumnRefusesTheGrouping) {
  enum { CODE = 0, NOTE = 1 };
  for (int32_t function : {SQLRSGroupSpec::AVG, SQLRSGroupSpec::MAX, SQLRSGroupSpec::COUNT}) {
    auto owned = std::make_unique<SQLRSQDBFetch>(100, "tsfch200");
    SQLRSQDBFetch &leaf = *owned;
    auto columns = std::make_unique<SQLRSGroupColList>(SQLRSGroupColList{{CODE, -1}});
    auto specs = std::make_unique<SQLRSGroupSpecList>(SQLRSGroupSpecList{
        SQLRSGroupSpec(CODE, -1),
        SQLRSGroupSpec(function, std::make_shared<SQLRSSCColumnRef>(0, NOTE, *leaf.GetColumnDescriptor(NOTE)))});
    int32_t accepted = 1;
    SQLRowSourcePtr top = owned->PushGroup(std::move(owned), columns, specs, accepted);
    EXPECT_EQ(accepted, 0) << function;
    EXPECT_FALSE(leaf.Grouped());
    EXPECT_EQ(leaf.GetNumCols(), 6);
    EXPECT_EQ(leaf.ColumnIds().Count(0), 6);
    ASSERT_NE(specs, nullptr);
    EXPECT_EQ(specs->size(), 2u);
  }

  // The rows: by the label in the first language (which alone the fetch could group), the
  // aggregates a text takes over the split note (an AVG takes numbers only, and numbers are never
  // split), with every push offered and with every push refused.
  enum { LABEL = 3 };
  ASSERT_EQ(Update({rows_test::Block("tsfch200", 100,
                                     {{1, kInsert, 0, R("a", "abcdefghij", {1, 2, 3}, {"x", "x", "x"}, {"one", "eins", "un"})},
                                      {2, kInsert, 0, R("b", "zyxwvutsrq", {1, 2, 3}, {"x", "x", "x"}, {"two", "zwei", "deux"})},
                                      {3, kInsert, 0, R("c", "abcdefghiz", {1, 2, 3}, {"x", "x", "x"}, {"one", "eins", "un"})},
                                      {4, kInsert, 0, R("d", "mnopqrstuv", {1, 2, 3}, {"x", "x", "x"}, {"two", "zwei", "deux"})},
                                      {5, kInsert, 0, R("e", "bbbbbbbbbb", {1, 2, 3}, {"x", "x", "x"}, {"one", "eins", "un"})}},
                                     "sqlfetch.ddl")})
                .code,
            0);
  ASSERT_EQ(Db(1), 0);
  SQLRSQDBFetch *leaf = nullptr;
  auto grouping = [&]() -> SQLRowSourcePtr {
    auto owned = std::make_unique<SQLRSQDBFetch>(100, "tsfch200");
    leaf = owned.get();
    auto note = [&] { return std::make_shared<SQLRSSCColumnRef>(0, NOTE, *leaf->GetColumnDescriptor(NOTE)); };
    auto columns = std::make_unique<SQLRSGroupColList>(SQLRSGroupColList{{LABEL, 0}});
    auto specs = std::make_unique<SQLRSGroupSpecList>(SQLRSGroupSpecList{
        SQLRSGroupSpec(LABEL, 0), SQLRSGroupSpec(), SQLRSGroupSpec(SQLRSGroupSpec::MIN, note()),
        SQLRSGroupSpec(SQLRSGroupSpec::MAX, note()), SQLRSGroupSpec(SQLRSGroupSpec::COUNT, note())});
    return std::make_unique<SQLRSGroup>(std::move(owned), std::move(columns), std::move(specs));
  };
  const std::string note = "note_1 || note_2 || note_3";
  std::string expected = Cli("SELECT rtrim(label), count(*), min(" + note + "), max(" + note + "), count(note_1) FROM "
                             "tsfch200_100 GROUP BY label ORDER BY 1");
  EXPECT_EQ(expected, "one|3|abcdefghij|bbbbbbbbbb|3\ntwo|2|mnopqrstuv|zyxwvutsrq|2\n");
  std::string text;
  EXPECT_EQ(Run(grouping, false, leaf, &text), expected);
  EXPECT_EQ(text.find(" GROUP BY "), std::string::npos) << text;
  EXPECT_EQ(Run(grouping, true, leaf), expected);
}

// One language of a multi-language text in a projection and as a group column: the select reads
// that language alone (its shadow row joined for another than the first), and the rows agree
// with every push refused and with the same query typed into the engine's client.
TEST_P(SqlFetchForms, OneLanguageProjectsAndGroupsInTheSelect) {
  enum { CODE = 0, DESCR = 2, LABEL = 3 };
  ASSERT_EQ(Update({rows_test::Block("tsfch200", 100,
                                     {{1, kInsert, 0, R("a", "n", {1, 2, 3}, {"apple", "Apfel", "pomme"}, {"one", "eins", "un"})},
                                      {2, kInsert, 0, R("b", "n", {1, 2, 3}, {"pear", "Birne", "poire"}, {"two", "zwei", "deux"})},
                                      {3, kInsert, 0, R("c", "n", {1, 2, 3}, {"fig", "Feige", "figue"}, {"one", "zwei", "un"})}},
                                     "sqlfetch.ddl")})
                .code,
            0);
  ASSERT_EQ(Db(1), 0);
  SQLRSQDBFetch *leaf = nullptr;
  auto one = [&](int32_t column, int32_t language) {
    auto f = std::make_shared<SQLRSSCMLOneLang>(language);
    f->AddArgument(std::make_unique<SQLRSSCColumnRef>(0, column, *leaf->GetColumnDescriptor(column)));
    return f;
  };
  auto projection = [&](int32_t language) -> SQLRowSourcePtr {
    auto owned = std::make_unique<SQLRSQDBFetch>(100, "tsfch200");
    leaf = owned.get();
    SQLRSSCValueExprRefPtrList list{std::make_shared<SQLRSSCColumnRef>(0, CODE, *leaf->GetColumnDescriptor(CODE)),
                                    one(LABEL, language), one(DESCR, language)};
    return std::make_unique<SQLRSProject>(std::move(owned), std::move(list), 0);
  };
  auto grouping = [&](int32_t language) -> SQLRowSourcePtr {
    auto owned = std::make_unique<SQLRSQDBFetch>(100, "tsfch200");
    leaf = owned.get();
    auto columns = std::make_unique<SQLRSGroupColList>(SQLRSGroupColList{{LABEL, language}});
    auto specs = std::make_unique<SQLRSGroupSpecList>(SQLRSGroupSpecList{SQLRSGroupSpec(LABEL, language), SQLRSGroupSpec()});
    return std::make_unique<SQLRSGroup>(std::move(owned), std::move(columns), std::move(specs));
  };
  auto run = [&](const std::function<SQLRowSourcePtr()> &make, bool refuse, std::string *text) {
    return Run(make, refuse, leaf, text);
  };
  const char *names[] = {"eng", "ger", "fre"};
  for (int32_t language : {0, 1, 2}) {
    // The engine's client: the first language from the table's row, the others from the shadow
    // rows of that language.
    std::string from = "tsfch200_100 t";
    std::string label = "t.label", descr = "t.descr_1 || t.descr_2";
    if (language > 0) {
      from += std::string(" JOIN tsfch200_100_s s ON s._uuid = t._uuid AND s._lang = '") + names[language] + "'";
      label = "s.label", descr = "s.descr_1 || s.descr_2";
    }
    std::string projected = Cli("SELECT rtrim(t.code), rtrim(" + label + "), rtrim(" + descr + ") FROM " + from +
                                " ORDER BY 1");
    std::string grouped = Cli("SELECT rtrim(" + label + "), count(*) FROM " + from + " GROUP BY " + label +
                              " ORDER BY 1");
    std::string text;
    EXPECT_EQ(run([&] { return projection(language); }, false, &text), projected) << names[language];
    EXPECT_EQ(run([&] { return projection(language); }, true, nullptr), projected) << names[language];
    // Taken whole: the fetch delivers the three values, and joins no shadow row for the first
    // language.
    EXPECT_NE(text.find(" (projected)"), std::string::npos) << text;
    EXPECT_EQ(text.find(" INNER JOIN ") != std::string::npos, language > 0) << text;
    EXPECT_EQ(run([&] { return grouping(language); }, false, &text), grouped) << names[language];
    EXPECT_NE(text.find(" GROUP BY "), std::string::npos) << text;
    EXPECT_EQ(run([&] { return grouping(language); }, true, nullptr), grouped) << names[language];
  }
  // In a correlated subquery (whose text joins no shadow row) another language stays with the
  // engine: the rows whose label in German is "zwei".
  auto exists = [&]() -> SQLRowSourcePtr {
    auto inner = std::make_unique<SQLRSQDBFetch>(100, "tsfch200");
    leaf = inner.get();
    auto code = [&](int32_t level) {
      return std::make_unique<SQLRSSCColumnRef>(level, CODE, *leaf->GetColumnDescriptor(CODE));
    };
    auto eq = [](SQLRSSCValueExprPtr a, SQLRSSCValueExprPtr b) {
      SQLRSSCValueExprList l, r;
      l.push_back(std::move(a));
      r.push_back(std::move(b));
      return std::make_unique<SQLRSSCComparison>(std::move(l), SQL_EQUAL, std::move(r));
    };
    auto german = std::make_unique<SQLRSSCMLOneLang>(1);
    german->AddArgument(std::make_unique<SQLRSSCColumnRef>(0, LABEL, *leaf->GetColumnDescriptor(LABEL)));
    auto condition = std::make_unique<SQLRSSCAnd>(eq(code(0), code(-1)),
                                                  eq(std::move(german), std::make_unique<SQLRSSCStringConst>("zwei", 4)));
    auto test = std::make_unique<SQLRSSCExists>(std::make_unique<SQLRSFilter>(std::move(inner), std::move(condition)));
    auto outer = std::make_unique<SQLRSQDBFetch>(100, "tsfch200");
    leaf = outer.get();
    SQLRSSCValueExprRefPtrList list{std::make_shared<SQLRSSCColumnRef>(0, CODE, *leaf->GetColumnDescriptor(CODE))};
    return std::make_unique<SQLRSProject>(std::make_unique<SQLRSFilter>(std::move(outer), std::move(test)),
                                          std::move(list), 0);
  };
  std::string zwei = Cli("SELECT rtrim(t.code) FROM tsfch200_100 t WHERE EXISTS (SELECT 1 FROM tsfch200_100 u JOIN "
                         "tsfch200_100_s s ON s._uuid = u._uuid AND s._lang = 'ger' WHERE u.code = t.code AND "
                         "rtrim(s.label) = 'zwei') ORDER BY 1");
  EXPECT_EQ(zwei, "b\nc\n");
  EXPECT_EQ(run(exists, false, nullptr), zwei);
  EXPECT_EQ(run(exists, true, nullptr), zwei);
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlFetchForms, kEngines, EngineName);

}  // namespace

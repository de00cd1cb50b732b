// The fetch leaf over the column forms a layer makes under small limits, on SQLite and
// PostgreSQL: a text split into parts, a multi-language text (split too) with one level per data
// language, an array packed into one binary column. Rows written as the shell writes them read
// back through the leaf as the shell's own reads give them; a language without its shadow row
// reads NULL.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "driver/dbs_dd.h"
#include "driver/sqlagent/sql_rs_qdb_fetch.h"
#include "driver/sqlagent/sqlagent.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_rows_fixture.h"
#include "sql/rsexpr/sql_prepare_context.h"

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
  // A row: code, note, the hist elements, descr per language slot.
  std::vector<uint8_t> R(const std::string &code, const std::string &note, const std::vector<int> &hist,
                         const std::vector<std::string> &descr) const {
    Row row(dd_);
    row.text("code", code).text("note", note);
    for (size_t i = 0; i < hist.size(); ++i) row.number("hist", hist[i], int(i) + 1);
    std::vector<uint8_t> bytes = row.bytes();
    const dbs_column *c = dbs_dict_find_column(dd_, "descr");
    for (size_t i = 0; i < descr.size(); ++i) {
      uint8_t *at = bytes.data() + c->offset + i * size_t(c->elem + 1);
      std::memset(at, ' ', size_t(c->elem));
      std::memcpy(at, descr[i].data(), std::min(descr[i].size(), size_t(c->elem)));
      at[c->elem] = uint8_t(kLang | i);
    }
    return bytes;
  }
  // A row as text: code, note, hist, descr's languages (code and text, "-" NULL) joined by '|'.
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
    const dbs_column *d = dbs_dict_find_column(dd_, "descr");
    std::vector<std::string> descr;
    for (int i = 0; i < al_data_lang_count(); ++i) descr.push_back(text("descr", d->elem, size_t(i * (d->elem + 1))));
    return Text(text("code", 4, 0), text("note", 10, 0), numbers, descr);
  }
  // The leaf's rows in key order, as text.
  std::string Fetched() {
    SQLRSQDBFetch leaf(100, "tsfch200");
    EXPECT_EQ(leaf.GetNumCols(), 5);  // code, note, descr, hist, rcd_utc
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
      const SQLValueStore &hist = *leaf.GetValueStoreAddr(3), &descr = *leaf.GetValueStoreAddr(2);
      std::vector<int32_t> numbers;
      for (uint32_t e = 0; e < 3; ++e) numbers.push_back(hist.Element(e).GetInteger());
      std::vector<std::string> languages;
      for (uint32_t i = 0; i < uint32_t(al_data_lang_count()); ++i) {
        const SQLValueStore &d = descr.Element(i);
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

  dbs_dd *dd_ = nullptr;
};

TEST_P(SqlFetchForms, SplitPackedAndMultiLanguageColumnsReadAsTheShellReads) {
  // The forms the limits made.
  const dbs_column *note = dbs_dict_find_column(dd_, "note");
  EXPECT_EQ(note->flags & (DBS_COL_SPLIT | DBS_COL_CONT), DBS_COL_SPLIT | DBS_COL_CONT);
  EXPECT_TRUE(dbs_dict_find_column(dd_, "hist")->flags & DBS_COL_COMPR);
  EXPECT_TRUE(dbs_dict_find_column(dd_, "descr")->flags & DBS_COL_MULTILANG);

  ASSERT_EQ(Update({rows_test::Block("tsfch200", 100,
                                     {{1, kInsert, 0, R("a", "abcdefghij", {1, -2, 2147483647}, {"apple", "Apfel", "pomme"})},
                                      {2, kInsert, 0, R("b", "xy", {0, 0, -2147483647 - 1}, {"pear", "Birne", "poire"})}},
                                     "sqlfetch.ddl")})
                .code,
            0);
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Fetched(), ShellRead("a") + ShellRead("b"));
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlFetchForms, kEngines, EngineName);

}  // namespace

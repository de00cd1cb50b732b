// The text lookup over a leaf of text-table rows that refuses every push, so that the lookup's own
// filter, projection and sort run: the fragments joined in sequence order against sqlite3's answer
// for the same rows, NULL for a text without a row in the language, the tree attached to one
// session at a time and rebuilt for another key, and a failure passed on with the tree broken.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/stmt/sql_text_table.h"
#include "tests/test_util.h"

namespace {

struct Fragment {
  int32_t ctxt;
  const char *clan;
  int32_t seqe;
  const char *text;
};

// Text 7 in language 2 in the order 3, 1, 2 with blanks after the last fragment; text 7 in
// language 3 alone; text 8 one fragment.
const std::vector<Fragment> kFragments = {
    {7, "2", 3, "the end   "}, {7, "2", 1, "One fragment, "}, {9, "2", 1, "other"},
    {7, "2", 2, "then two: "}, {7, "3", 1, "Ander taal"},     {8, "2", 1, "eight"},
};

class TextTable : public testing::Test {
 protected:
  TextTable()
      : table_([this](int32_t key) -> SQLRowSourcePtr {
          keys_.push_back(key);
          std::vector<ntv_test::SQLRSTestLeaf::Row> rows;
          for (const Fragment &p : kFragments) {
            ntv_test::SQLRSTestLeaf::Row r(4);
            r[0].SetInteger(p.ctxt);
            r[1].SetString(p.clan, 1);
            r[2].SetInteger(p.seqe);
            r[3].SetString(p.text, uint32_t(std::strlen(p.text)));
            rows.push_back(std::move(r));
          }
          auto leaf = std::make_unique<ntv_test::SQLRSTestLeaf>(
              std::vector<ColumnDescriptor>{
                  ColumnDescriptor(SQL_INTEGER, "ctxt", 1), ColumnDescriptor(SQL_STRING, "clan", 1),
                  ColumnDescriptor(SQL_INTEGER, "seqe", 1), ColumnDescriptor(SQL_STRING, "text", 1)},
              std::move(rows), calls_);
          leaf_ = leaf.get();
          return leaf;
        }) {}
  std::string Text(int32_t key, int32_t text, char language, int32_t session) {
    SQLValueStore result;
    table_.Lookup(key, text, language, session, result);
    return result.IsNull() ? "NULL" : "'" + std::string(result.GetData(), result.GetLength()) + "'";
  }
  static std::string Sqlite(int32_t text, char language) {
    std::string script = "CREATE TABLE t (ctxt, clan, seqe, text);";
    for (const Fragment &p : kFragments)
      script += "INSERT INTO t VALUES (" + std::to_string(p.ctxt) + ", '" + p.clan + "', " +
                std::to_string(p.seqe) + ", '" + p.text + "');";
    script += "SELECT quote(rtrim(group_concat(text, ''))) FROM (SELECT text FROM t WHERE ctxt = " +
              std::to_string(text) + " AND clan = '" + language + "' ORDER BY seqe);";
    std::string out = ntv_test::CommandOutput("sqlite3 :memory: \"" + script + "\" 2>&1");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::shared_ptr<ntv_test::SQLRSTestCalls> calls_ = std::make_shared<ntv_test::SQLRSTestCalls>();
  ntv_test::SQLRSTestLeaf *leaf_ = nullptr;
  std::vector<int32_t> keys_;
  SQLTextTable table_;
};

TEST_F(TextTable, FragmentsJoinInSequenceOrder) {
  struct Case {
    int32_t text;
    char language;
  } cases[] = {{7, '2'}, {7, '3'}, {8, '2'}, {7, '4'}, {10, '2'}};
  for (const Case &c : cases)
    EXPECT_EQ(Text(100, c.text, c.language, 1), Sqlite(c.text, c.language)) << c.text << c.language;
  EXPECT_EQ(Text(100, 7, '2', 1), "'One fragment, then two: the end'");
  EXPECT_EQ(Text(100, 7, '4', 1), "NULL");
  EXPECT_EQ(keys_, std::vector<int32_t>{100});  // one tree for every lookup of the key
}

TEST_F(TextTable, SessionsInTurnAndAnotherKey) {
  EXPECT_EQ(Text(100, 8, '2', 1), "'eight'");
  EXPECT_EQ(calls_->attach, 1);
  EXPECT_EQ(Text(100, 8, '2', 2), "'eight'");  // detached from 1, attached to 2
  EXPECT_EQ(calls_->attach, 2);
  EXPECT_EQ(calls_->detach, 1);
  EXPECT_EQ(table_.AttachedSession(), 2);
  table_.Detach();
  EXPECT_EQ(table_.AttachedSession(), 0);
  EXPECT_EQ(calls_->detach, 2);
  table_.Detach();  // once
  EXPECT_EQ(calls_->detach, 2);
  EXPECT_EQ(Text(101, 8, '2', 2), "'eight'");
  EXPECT_EQ(keys_, (std::vector<int32_t>{100, 101}));
  EXPECT_EQ(table_.BuiltFor(), 101);
}

TEST_F(TextTable, AFailureBreaksTheTreeAndTheNextLookupStartsClean) {
  EXPECT_EQ(Text(100, 8, '2', 1), "'eight'");
  int breaks = calls_->brk;
  leaf_->Failures().exec = SQLException("QP999", 505, "driver gone");
  try {
    Text(100, 7, '2', 1);
    ADD_FAILURE() << "no exception";
  } catch (const SQLException &x) {
    EXPECT_EQ(std::string(x.SqlState()) + " " + x.Message(), "QP999 driver gone");
  }
  EXPECT_GT(calls_->brk, breaks);
  leaf_->Failures().exec.reset();
  EXPECT_EQ(Text(100, 7, '2', 1), "'One fragment, then two: the end'");
  EXPECT_EQ(keys_, std::vector<int32_t>{100});
}

}  // namespace

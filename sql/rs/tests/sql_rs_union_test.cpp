// The union row source over refusing test leaves: UNION ALL and UNION against sqlite3's (NULLs in
// the same columns duplicates), a second execution, the merge of sorted sides (the left row first
// on equal keys, NULLs last), the common column types, skipping by fetching, a copy and its dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rs/tests/rs_test_rows.h"

using namespace rs_test;

namespace {

std::unique_ptr<SQLRSUnion> Union(SQLRowSourcePtr left, SQLRowSourcePtr right, int32_t all) {
  return std::make_unique<SQLRSUnion>(std::move(left), std::move(right), all);
}

// The union's rows ordered as sqlite3 orders them, for a comparison as multisets.
std::vector<std::string> Ordered(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// sqlite3's rows of `query` over t(...) holding `left` and u(...) holding `right`.
std::vector<std::string> Sqlite2(const std::string &kinds, const Table &left, const Table &right,
                                 const std::string &query) {
  return SqliteScript(CreateTable("CREATE TABLE", "t", kinds, left, "TEXT") +
                      CreateTable("CREATE TABLE", "u", kinds, right, "TEXT") + query + ";\n");
}

}  // namespace

TEST(SQLRSUnion, AllKeepsEveryRowAndUnionDropsDuplicatesNullsEqual) {
  Table one = {{"1"}, {"2"}}, two = {{"2"}, {"3"}};
  EXPECT_EQ(Rows(*Union(Leaf("i", one), Leaf("i", two), 1)), (std::vector<std::string>{"1", "2", "2", "3"}));
  EXPECT_EQ(Rows(*Union(Leaf("i", one), Leaf("i", two), 0)), (std::vector<std::string>{"1", "2", "3"}));
  Table left = {{"1", "NULL"}, {"NULL", "a"}, {"1", "NULL"}, {"2", "b"}, {"NULL", "NULL"}};
  Table right = {{"NULL", "a"}, {"1", "NULL"}, {"NULL", "NULL"}, {"3", "b  "}, {"2", "b"}};
  for (int32_t all : {1, 0}) {
    auto u = Union(Leaf("is", left), Leaf("is", right), all);
    std::vector<std::string> first = Rows(*u);
    EXPECT_EQ(Ordered(first),
              Ordered(Sqlite2("is", left, right,
                              std::string("SELECT c0, rtrim(c1) FROM (SELECT * FROM t UNION") + (all ? " ALL" : "") +
                                  " SELECT * FROM u)")))
        << all;
    // A second execution: the same rows, none remembered from the first.
    EXPECT_EQ(Rows(*u, false), first);
  }
}

// A copy of UNION and of UNION ALL gives the same rows with buffers of its own: prepared and run
// between two runs of the original, it leaves the original's rows as they were.
TEST(SQLRSUnion, ACopyRunsToTheSameRows) {
  Table left = {{"1", "NULL"}, {"NULL", "a"}, {"1", "NULL"}, {"2", "b"}};
  Table right = {{"NULL", "a"}, {"3", "b  "}, {"2", "b"}, {"1", "NULL"}};
  for (int32_t all : {0, 1}) {
    auto u = Union(Leaf("is", left), Leaf("is", right), all);
    std::vector<std::string> first = Rows(*u);
    EXPECT_EQ(first.size(), all ? 8u : 4u);
    SQLRowSourcePtr copy = u->Clone(nullptr);
    EXPECT_EQ(Rows(*copy), first) << all;
    EXPECT_EQ(Rows(*u, false), first) << all;
  }
}

// The returned rows spill beyond the cache rows and still hold back every duplicate.
TEST(SQLRSUnion, DuplicatesAreFoundInASpilledBuffer) {
  CacheRows cache(7);
  std::mt19937 random(9);
  Table left, right;
  for (int i = 0; i < 3000; ++i) {
    int k = int(random() % 900);
    (i % 2 ? left : right).push_back({k % 31 == 0 ? "NULL" : std::to_string(k), "s" + std::to_string(k % 13)});
  }
  auto u = Union(Leaf("is", left), Leaf("is", right), 0);
  EXPECT_EQ(Ordered(Rows(*u)), Ordered(Sqlite2("is", left, right, "SELECT * FROM t UNION SELECT * FROM u")));
}

// ORDER BY over the union: each side sorted (here by a sort of the union's own, the leaves refuse),
// the streams merged; equal keys give the left row first; NULLs after the data.
TEST(SQLRSUnion, AnOrderByMergesTheSortedSides) {
  auto u = Union(Leaf("ii", {{"3", "0"}, {"1", "0"}, {"NULL", "0"}}), Leaf("ii", {{"4", "1"}, {"2", "1"}, {"3", "1"}}), 1);
  auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{0, -1, 0}});
  int32_t mode = 4;
  ASSERT_TRUE(u->PushSort(keys, mode));
  EXPECT_EQ(mode, 2);
  EXPECT_TRUE(u->Merges());
  EXPECT_NE(dynamic_cast<SQLRSSort *>(u->Left()), nullptr);
  EXPECT_EQ(Rows(*u), (std::vector<std::string>{"1|0", "2|1", "3|0", "3|1", "4|1", "NULL|0"}));
  // Descending with NULLs first, and UNION over the merge.
  auto d = Union(Leaf("i", {{"1"}, {"3"}, {"NULL"}}), Leaf("i", {{"2"}, {"3"}, {"NULL"}}), 0);
  auto desc = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{0, -1, 1}});
  mode = 4;
  ASSERT_TRUE(d->PushSort(desc, mode));
  EXPECT_EQ(Rows(*d), Sqlite2("i", {{"1"}, {"3"}, {"NULL"}}, {{"2"}, {"3"}, {"NULL"}},
                              "SELECT * FROM t UNION SELECT * FROM u ORDER BY 1 DESC NULLS FIRST"));
}

// The common type: INTEGER with REAL is REAL; a STRING(3) side in a STRING(5) column is padded; a
// plain text into a multi-language column takes the language "und".
TEST(SQLRSUnion, ColumnsTakeTheCommonType) {
  SQLValueStore i, r, s, m;
  i.SetInteger(2);
  r.SetReal(0.5);
  s.SetString("abc", 3);
  m.SetMLString("deu", "xy", 2);
  ColumnDescriptor ci(SQL_INTEGER, "a", 4, 0, ColumnDescriptor::FIXED, 1, 1);
  ColumnDescriptor cr(SQL_REAL, "b", 8, 0, ColumnDescriptor::FIXED, 2, 1);
  ColumnDescriptor s3(SQL_STRING, "c", 3, 0, ColumnDescriptor::FIXED, 1, 1);
  ColumnDescriptor s5(SQL_STRING, "d", 5, 0, ColumnDescriptor::VARIABLE, 1, 1);
  ColumnDescriptor ml(SQL_ML_STRING, "e", 4, 0, ColumnDescriptor::FIXED, 1, 1);
  auto left = std::make_unique<ntv_test::SQLRSTestLeaf>(std::vector<ColumnDescriptor>{ci, s3, s3},
                                                        std::vector<ntv_test::SQLRSTestLeaf::Row>{{i, s, s}});
  auto right = std::make_unique<ntv_test::SQLRSTestLeaf>(std::vector<ColumnDescriptor>{cr, s5, ml},
                                                         std::vector<ntv_test::SQLRSTestLeaf::Row>{{r, s, m}});
  auto u = Union(std::move(left), std::move(right), 1);
  const ColumnDescriptor &d0 = *u->GetColumnDescriptor(0), &d1 = *u->GetColumnDescriptor(1);
  EXPECT_EQ(d0.type, SQL_REAL);
  EXPECT_EQ(d0.nullSpec, ColumnDescriptor::NULLABLE);
  EXPECT_TRUE(d0.name.empty());
  EXPECT_EQ(d1.length, 5);
  EXPECT_EQ(d1.lengthKind, ColumnDescriptor::VARIABLE);
  EXPECT_EQ(d1.nullSpec, 1);
  EXPECT_EQ(u->GetColumnDescriptor(2)->type, SQL_ML_STRING);
  SQLPrepareContext ctx(0);
  u->Prepare(ctx);
  u->Exec();
  ASSERT_EQ(u->Fetch(), 1);
  ASSERT_EQ(u->GetValueStoreAddr(0)->GetType(), SQL_REAL);
  EXPECT_EQ(u->GetValueStoreAddr(0)->GetReal(), 2.0);
  EXPECT_EQ(std::string(u->GetValueStoreAddr(1)->GetData(), u->GetValueStoreAddr(1)->GetLength()), "abc  ");
  ASSERT_EQ(u->GetValueStoreAddr(2)->GetType(), SQL_ML_STRING);
  EXPECT_EQ(std::string(u->GetValueStoreAddr(2)->GetLanguage(), 3), "und");
  EXPECT_EQ(std::string(u->GetValueStoreAddr(2)->GetData(), u->GetValueStoreAddr(2)->GetLength()), "abc ");
  ASSERT_EQ(u->Fetch(), 1);
  EXPECT_EQ(u->GetValueStoreAddr(0)->GetReal(), 0.5);
  EXPECT_EQ(std::string(u->GetValueStoreAddr(2)->GetLanguage(), 3), "deu");
  EXPECT_EQ(u->Fetch(), 0);
  u->Break();
}

// SkipRows skips exactly the rows Fetch would return: past duplicates and through a merge.
TEST(SQLRSUnion, SkipRowsSkipsTheRowsFetchWouldReturn) {
  Table left = {{"1"}, {"1"}, {"2"}}, right = {{"1"}, {"3"}, {"4"}};
  for (int32_t all : {1, 0})
    for (bool merge : {false, true}) {
      auto u = Union(Leaf("i", left), Leaf("i", right), all);
      if (merge) {
        auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{0, -1, 1}});
        int32_t mode = 4;
        ASSERT_TRUE(u->PushSort(keys, mode));
      }
      std::vector<std::string> rows = Rows(*u);
      u->Exec();
      EXPECT_EQ(u->SkipRows(2), 2);
      std::vector<std::string> rest;
      while (u->Fetch() != 0) rest.push_back(RowText(*u));
      u->Break();
      EXPECT_EQ(rest, std::vector<std::string>(rows.begin() + 2, rows.end())) << all << merge;
    }
}

TEST(SQLRSUnion, Dump) {
  auto u = Union(Leaf("ii", {}), Leaf("ii", {}), 0);
  auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{1, -1, 1}, {0, -1, 0}});
  int32_t mode = 1;
  ASSERT_TRUE(u->PushSort(keys, mode));
  std::string text = DumpText(*u);
  EXPECT_NE(text.find("SQLRSUnion (\n   All: False\n   Merge sort: True\n"
                      "   Sort Specs: SortSpec(1,DESCENDING),SortSpec(0,ASCENDING)\n"
                      "   Sorts NULLs after data: False\n   Prepares result: False\n   LeftRS: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("   RightRS: ["), std::string::npos) << text;
}

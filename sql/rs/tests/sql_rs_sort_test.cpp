// The sort row source over the refusing test leaf: its keys, its order against sqlite3's ORDER BY
// of the same rows (NULLs last ascending, first descending), the strict weak order of its
// comparison, its spill beyond the cache rows, its failures and its dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sys/resource.h>

#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_row_compare.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/tests/rs_test_rows.h"

using namespace rs_test;

namespace {

std::unique_ptr<SQLRSSort> Sort(SQLRowSourcePtr child, SQLSortSpecList keys) {
  return std::make_unique<SQLRSSort>(std::move(child), std::make_unique<SQLSortSpecList>(std::move(keys)), 1);
}

const Table kRows = {{"2", "b"}, {"NULL", "a"}, {"1", "NULL"}, {"2", "a"}, {"NULL", "NULL"}, {"1", "c"}, {"3", "b  "}};

}  // namespace

TEST(SQLRSSort, ARepeatedColumnKeepsItsFirstKey) {
  auto sort = Sort(Leaf("is", kRows), {{0, -1, 0}, {1, -1, 1}, {0, -1, 1}, {0, 2, 0}});
  ASSERT_EQ(sort->Keys().size(), 2u);
  EXPECT_EQ(sort->Keys()[0].descending, 0);
  EXPECT_EQ(sort->Keys()[1].column, 1);
}

// Each order by sqlite3's for the same rows: NULLS LAST ascending and NULLS FIRST descending.
TEST(SQLRSSort, OrdersAsSqliteWithNullsLastAscendingAndFirstDescending) {
  // Rows of equal keys come in no defined order: the keys' columns are compared, or all columns
  // where the keys cover them.
  struct Case {
    SQLSortSpecList keys;
    const char *order;
  } cases[] = {
      {{{0, -1, 0}, {1, -1, 0}}, "c0 NULLS LAST, c1 COLLATE RTRIM NULLS LAST"},
      {{{0, -1, 1}, {1, -1, 1}}, "c0 DESC NULLS FIRST, c1 COLLATE RTRIM DESC NULLS FIRST"},
      {{{1, -1, 0}, {0, -1, 1}}, "c1 COLLATE RTRIM NULLS LAST, c0 DESC NULLS FIRST"},
  };
  for (int descending : {0, 1}) {
    auto sort = Sort(Leaf("is", kRows), {{0, -1, descending}});
    std::vector<std::string> keys;
    for (const std::string &row : Rows(*sort)) keys.push_back(row.substr(0, row.find('|')));
    EXPECT_EQ(keys, Sqlite("is", kRows, descending ? "SELECT c0 FROM t ORDER BY c0 DESC NULLS FIRST"
                                                   : "SELECT c0 FROM t ORDER BY c0 NULLS LAST"));
  }
  for (Case &c : cases) {
    auto sort = Sort(Leaf("is", kRows), c.keys);
    EXPECT_EQ(Rows(*sort), Sqlite("is", kRows, std::string("SELECT c0, c1 FROM t ORDER BY ") + c.order)) << c.order;
  }
  // The three values, both ways.
  Table three = {{"2"}, {"NULL"}, {"1"}};
  EXPECT_EQ(Rows(*Sort(Leaf("i", three), {{0, -1, 0}})), (std::vector<std::string>{"1", "2", "NULL"}));
  EXPECT_EQ(Rows(*Sort(Leaf("i", three), {{0, -1, 1}})), (std::vector<std::string>{"NULL", "2", "1"}));
}

TEST(SQLRSSort, AnEmptyChildEndsAtOnceAndAgainAfterTheEnd) {
  auto sort = Sort(Leaf("i", {}), {{0, -1, 0}});
  SQLPrepareContext ctx(0);
  sort->Prepare(ctx);
  sort->Exec();
  EXPECT_EQ(sort->Fetch(), 0);
  EXPECT_EQ(sort->Fetch(), 0);
  auto one = Sort(Leaf("i", {{"1"}}), {{0, -1, 0}});
  one->Prepare(ctx);
  one->Exec();
  EXPECT_EQ(one->Fetch(), 1);
  EXPECT_EQ(one->Fetch(), 0);
  EXPECT_EQ(one->Fetch(), 0);
}

TEST(SQLRSSort, SkipRowsFetchesAndBreakLoadsAgain) {
  auto calls = std::make_shared<ntv_test::SQLRSTestCalls>();
  auto sort = Sort(Leaf("is", kRows, calls), {{0, -1, 1}, {1, -1, 0}});
  SQLPrepareContext ctx(0);
  sort->Prepare(ctx);
  sort->Exec();
  EXPECT_EQ(sort->SkipRows(3), 3);
  EXPECT_EQ(calls->fetch, int(kRows.size()) + 1);  // the first skipped row read everything
  ASSERT_EQ(sort->Fetch(), 1);
  EXPECT_EQ(RowText(*sort), "2|a");
  sort->Break();
  EXPECT_EQ(calls->brk, 1);
  EXPECT_EQ(Rows(*sort, false), Sqlite("is", kRows, "SELECT * FROM t ORDER BY c0 DESC NULLS FIRST, c1 COLLATE RTRIM NULLS LAST"));
}

// Only key columns: no other buffer, the rows come back from the key rows alone.
TEST(SQLRSSort, EveryColumnAKey) {
  auto sort = Sort(Leaf("is", kRows), {{1, -1, 0}, {0, -1, 0}});
  EXPECT_EQ(Rows(*sort), Sqlite("is", kRows, "SELECT * FROM t ORDER BY c1 COLLATE RTRIM NULLS LAST, c0 NULLS LAST"));
}

// Random multi-language keys with NULL elements: the comparison is a strict weak order (irreflexive,
// antisymmetric, transitive, with transitive equivalence), so the sorted result is ordered.
TEST(SQLRSSort, AMultiLanguageKeyWithNullElementsIsAStrictWeakOrder) {
  std::mt19937 random(7);
  std::vector<SQLValueStore> values;
  const char *texts[] = {"a", "b", "a  ", "c"};
  for (int i = 0; i < 40; ++i) {
    SQLValueStore v;
    v.SetArray(3);
    for (uint32_t e = 0; e < 3; ++e) {
      int pick = int(random() % 5);
      if (pick == 4) {
        v.Element(e).SetType(SQL_ML_STRING);
        v.Element(e).SetNull();
      } else {
        v.Element(e).SetMLString("eng", texts[pick], uint32_t(std::strlen(texts[pick])));
      }
    }
    values.push_back(std::move(v));
  }
  for (bool after : {true, false}) {
    auto cmp = [&](size_t a, size_t b) {
      // The key of language 1, as the sort reads it.
      return SQLRSCompareValues(&values[a].Element(1), &values[b].Element(1), after, false);
    };
    for (size_t a = 0; a < values.size(); ++a) {
      EXPECT_EQ(cmp(a, a), 0);
      for (size_t b = 0; b < values.size(); ++b) {
        EXPECT_EQ(cmp(a, b), -cmp(b, a));
        for (size_t c = 0; c < values.size(); ++c)
          if (cmp(a, b) <= 0 && cmp(b, c) <= 0) EXPECT_LE(cmp(a, c), 0);
      }
    }
    // Whole arrays too (DISTINCT's comparison).
    for (size_t a = 0; a < values.size(); ++a)
      for (size_t b = 0; b < values.size(); ++b)
        EXPECT_EQ(SQLRSCompareValues(&values[a], &values[b], after, true),
                  -SQLRSCompareValues(&values[b], &values[a], after, true));
  }
}

// 10^5 rows at 71 cache rows: both buffers spill, and the order is sqlite3's.
TEST(SQLRSSort, SpillsBeyondTheCacheRowsAndStillOrdersAsSqlite) {
  CacheRows cache(71);
  std::mt19937 random(11);
  Table rows;
  for (int i = 0; i < 100000; ++i) {
    int r = int(random() % 1000);
    std::string s = r % 17 == 0 ? "NULL" : "k" + std::to_string(r % 389) + (r % 3 ? "" : " ");
    rows.push_back({std::to_string(i), s});
  }
  auto sort = Sort(Leaf("is", rows), {{1, -1, 0}, {0, -1, 0}});
  SQLPrepareContext ctx(0);
  sort->Prepare(ctx);
  sort->Exec();
  std::vector<std::string> got;
  while (sort->Fetch() != 0) {
    if (got.empty()) EXPECT_TRUE(sort->KeyBuffer()->Spilled());
    got.push_back(RowText(*sort));
  }
  sort->Break();
  EXPECT_EQ(got, Sqlite("is", rows, "SELECT c0, c1 FROM t ORDER BY c1 COLLATE RTRIM NULLS LAST, c0"));
}

// A spill that cannot be written throws QP020; the statement runs again once it can.
TEST(SQLRSSort, AFailedSpillThrowsQP020AndTheSortRunsAgain) {
  CacheRows cache(2);
  Table rows;
  for (int i = 0; i < 50; ++i) rows.push_back({std::to_string(50 - i), "x" + std::to_string(i % 7)});
  auto sort = Sort(Leaf("is", rows), {{0, -1, 0}});
  SQLPrepareContext ctx(0);
  sort->Prepare(ctx);
  sort->Exec();
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit none = old;
  none.rlim_cur = 0;
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &none);
  try {
    sort->Fetch();
    ADD_FAILURE() << "no exception";
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "QP020");
  }
  setrlimit(RLIMIT_FSIZE, &old);
  sort->Break();
  std::vector<std::string> got = Rows(*sort, false);
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got.front(), "1|x0");
  EXPECT_EQ(got.back(), "50|x0");
}

TEST(SQLRSSort, CannotBeCopied) {
  auto sort = Sort(Leaf("i", {}), {{0, -1, 0}});
  try {
    sort->Clone(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "QP000");
    EXPECT_EQ(e.Native(), 215);
    EXPECT_EQ(e.Message(), "Unexpected message SQLRSSort::DoClone");
  }
}

TEST(SQLRSSort, Dump) {
  auto sort = Sort(Leaf("is", {}), {{1, 2, 1}, {0, -1, 0}});
  ntv_test::SQLTraceCapture capture(0x4);
  sort->DumpTree();
  std::string text = capture.Text();
  EXPECT_NE(text.find("SQLRSSort(\n   SortSpec(1,language=2,DESCENDING)\n   SortSpec(0,ASCENDING)\n"
                      "   Sorts NULLs after data: True\n   Child: [") ,
            std::string::npos)
      << text;
  EXPECT_NE(text.find("TestLeaf(0)\n)"), std::string::npos) << text;
}

// A multi-language column (three elements, some NULL) through the sort and DISTINCT, both spilling:
// ordered by the element of the key's language, NULLs last; DISTINCT keeps each different array once.
TEST(SQLRSSort, AMultiLanguageColumnSortsByItsLanguageAndDistinctKeepsEachArrayOnce) {
  CacheRows cache(5);
  std::mt19937 random(3);
  const char *texts[] = {"a", "b", "ab", "b  "};
  ColumnDescriptor ml(SQL_ML_STRING, "m", 4, 0, ColumnDescriptor::FIXED, 2, 3);
  std::vector<ntv_test::SQLRSTestLeaf::Row> rows;
  std::set<std::string> different;
  for (int i = 0; i < 200; ++i) {
    ntv_test::SQLRSTestLeaf::Row r(1);
    r[0].SetArray(3);
    std::string key;
    for (uint32_t e = 0; e < 3; ++e) {
      int pick = int(random() % 5);
      if (pick == 4) {
        r[0].Element(e).SetType(SQL_ML_STRING);
        r[0].Element(e).SetNull();
        key += "NULL/";
      } else {
        r[0].Element(e).SetMLString("eng", texts[pick], uint32_t(std::strlen(texts[pick])));
        key += std::string(texts[pick], std::strlen(texts[pick]) == 3 ? 1 : std::strlen(texts[pick])) + "/";
      }
    }
    different.insert(key);
    rows.push_back(std::move(r));
  }
  auto leaf = [&] { return std::make_unique<ntv_test::SQLRSTestLeaf>(std::vector<ColumnDescriptor>{ml}, rows); };
  auto sort = Sort(leaf(), {{0, 1, 0}});
  SQLPrepareContext ctx(0);
  sort->Prepare(ctx);
  sort->Exec();
  std::vector<std::string> keys;
  while (sort->Fetch() != 0) keys.push_back(Text(sort->GetValueStoreAddr(0)->Element(1)));
  ASSERT_EQ(keys.size(), rows.size());
  auto null_last = [](const std::string &a, const std::string &b) {
    return a != "NULL" && (b == "NULL" || a < b);
  };
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), null_last));
  auto distinct = std::make_unique<SQLRSProject>(
      leaf(), SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCColumnRef>(0, 0, ml)}, 1);
  EXPECT_EQ(Rows(*distinct).size(), different.size());
}

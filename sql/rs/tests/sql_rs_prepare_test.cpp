// The prepare row source: its load at the first fetch or skip, the skips of the cases, its
// second execution, and its removal over a child that materialises its rows anyway (a sort, a
// grouping).
#include <gtest/gtest.h>

#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_prepare.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/tests/rs_test_rows.h"

using namespace rs_test;

namespace {

const Table kFive = {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}};

std::unique_ptr<SQLRSPrepare> Prepared(const Table &rows = kFive) {
  auto p = std::make_unique<SQLRSPrepare>(Leaf("i", rows));
  SQLPrepareContext ctx(0);
  p->Prepare(ctx);
  p->Exec();
  return p;
}

std::string Next(SQLRowSource &rs) { return rs.Fetch() ? RowText(rs) : "end"; }

}  // namespace

TEST(SQLRSPrepare, Skips) {
  auto first = Prepared();
  EXPECT_EQ(first->SkipRows(2), 2);
  EXPECT_EQ(Next(*first), "3");
  EXPECT_EQ(Next(*first), "4");
  auto beyond = Prepared();
  EXPECT_EQ(beyond->SkipRows(10), 5);
  EXPECT_EQ(Next(*beyond), "end");
  EXPECT_EQ(Next(*beyond), "end");
  auto after = Prepared();
  EXPECT_EQ(Next(*after), "1");
  EXPECT_EQ(after->SkipRows(2), 2);
  EXPECT_EQ(Next(*after), "4");
  EXPECT_EQ(after->SkipRows(5), 1);
  EXPECT_EQ(Next(*after), "end");
  auto empty = Prepared({});
  EXPECT_EQ(Next(*empty), "end");
}

TEST(SQLRSPrepare, ReadsItsChildWholeAtTheFirstFetchAndAgainAfterBreak) {
  auto calls = std::make_shared<ntv_test::SQLRSTestCalls>();
  CacheRows cache(2);  // most rows spill
  auto p = std::make_unique<SQLRSPrepare>(Leaf("i", kFive, calls));
  SQLPrepareContext ctx(0);
  p->Prepare(ctx);
  p->Exec();
  EXPECT_EQ(Next(*p), "1");
  EXPECT_EQ(calls->fetch, 6);
  p->Break();
  EXPECT_EQ(Rows(*p, false), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST(SQLRSPrepare, GoesOverASortOrAGroupAndStaysOverALeaf) {
  auto sort = std::make_unique<SQLRSSort>(Leaf("i", kFive), std::make_unique<SQLSortSpecList>(SQLSortSpecList{{0, -1, 1}}), 1);
  SQLRSSort *s = sort.get();
  auto tree = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSPrepare>(std::move(sort)));
  EXPECT_EQ(tree.get(), s);
  // A grouping holds its groups before its first row: the prepare goes, the groups stay.
  auto group = std::make_unique<SQLRSGroup>(Leaf("i", {{"2"}, {"1"}, {"2"}}),
                                            std::make_unique<SQLRSGroupColList>(SQLRSGroupColList{{0, -1}}),
                                            std::make_unique<SQLRSGroupSpecList>(SQLRSGroupSpecList{SQLRSGroupSpec(0, -1), SQLRSGroupSpec()}));
  SQLRSGroup *g = group.get();
  EXPECT_TRUE(g->RowSetIsPrepared());
  auto grouped = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSPrepare>(std::move(group)));
  EXPECT_EQ(grouped.get(), g);
  EXPECT_EQ(Rows(*grouped), (std::vector<std::string>{"1|1", "2|2"}));
  auto kept = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSPrepare>(Leaf("i", kFive)));
  EXPECT_NE(dynamic_cast<SQLRSPrepare *>(kept.get()), nullptr);
  EXPECT_NE(DumpText(*kept).find("SQLRSPrepare(\n   Child: ["), std::string::npos);
}

// The project row source: DISTINCT against sqlite3 (two NULLs equal), its skipping and its second
// execution, the projection push-down (removed, renumbered), the sort keys it translates, its dump.
#include <gtest/gtest.h>

#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/tests/rs_test_rows.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_const.h"

using namespace rs_test;

namespace {

std::unique_ptr<SQLRSProject> Project(SQLRowSourcePtr child, SQLRSSCValueExprRefPtrList list, int32_t distinct = 0) {
  return std::make_unique<SQLRSProject>(std::move(child), std::move(list), distinct);
}

std::shared_ptr<SQLRSSCValueExpr> Sum(int32_t a, int32_t b) {
  return std::make_shared<SQLRSSCAdd>(std::make_unique<SQLRSSCColumnRef>(0, a, Column('i', a)),
                                      std::make_unique<SQLRSSCColumnRef>(0, b, Column('i', b)));
}

SQLRowSourcePtr Optimized(SQLRowSourcePtr tree) { return SQLRowSource::OptimizeSubtree(std::move(tree)); }

}  // namespace

TEST(SQLRSProject, DistinctTakesTwoNullsAsEqualAsSqliteDoes) {
  Table rows = {{"1", "NULL"}, {"1", "NULL"}, {"1", "2"}, {"NULL", "x"}, {"NULL", "x "}, {"2", "y"}};
  auto p = Project(Leaf("is", rows), {Col(0), Col(1, 's')}, 1);
  std::vector<std::string> got = Rows(*p);
  EXPECT_EQ(got, (std::vector<std::string>{"1|NULL", "1|2", "NULL|x", "2|y"}));
  std::vector<std::string> lite = Sqlite("is", rows, "SELECT DISTINCT c0, c1 COLLATE RTRIM FROM t");
  std::sort(got.begin(), got.end());
  std::sort(lite.begin(), lite.end());
  EXPECT_EQ(got, lite);
}

TEST(SQLRSProject, SkipRowsOverDistinctFetchesAndBreakDeliversTheRowsAgain) {
  auto calls = std::make_shared<ntv_test::SQLRSTestCalls>();
  Table rows = {{"1"}, {"1"}, {"2"}, {"3"}, {"4"}};
  auto p = Project(Leaf("i", rows, calls), {Col(0)}, 1);
  SQLPrepareContext ctx(0);
  p->Prepare(ctx);
  p->Exec();
  EXPECT_EQ(p->SkipRows(3), 3);
  EXPECT_EQ(calls->fetch, 4);
  ASSERT_EQ(p->Fetch(), 1);
  EXPECT_EQ(RowText(*p), "4");
  p->Break();
  EXPECT_EQ(Rows(*p, false), (std::vector<std::string>{"1", "2", "3", "4"}));
  // A new execution without a Break before it delivers them again too.
  p->Exec();
  ASSERT_EQ(p->Fetch(), 1);
  p->Exec();
  int again = 0;
  while (p->Fetch() != 0) ++again;
  EXPECT_EQ(again, 4);
  // Without DISTINCT the child skips by itself and no element is evaluated for the skipped rows.
  auto plain = Project(Leaf("i", rows, calls), {Sum(0, 0)});
  plain->Prepare(ctx);
  plain->Exec();
  EXPECT_EQ(plain->SkipRows(2), 2);
  ASSERT_EQ(plain->Fetch(), 1);
  EXPECT_EQ(RowText(*plain), "4");
}

TEST(SQLRSProject, OverALeafThatTakesNothingItStaysAndReadsTheLeafsColumns) {
  auto tree = Optimized(Project(Leaf("ii", {{"1", "2"}, {"3", "NULL"}}), {Sum(1, 0), Col(0)}));
  ASSERT_NE(dynamic_cast<SQLRSProject *>(tree.get()), nullptr);
  EXPECT_EQ(Rows(*tree), (std::vector<std::string>{"3|1", "NULL|3"}));
}

// The projection of the child's own columns in order over another projection goes.
TEST(SQLRSProject, TheIdentityOverAProjectionIsRemoved) {
  auto lower = Project(Leaf("ii", {{"1", "2"}}), {Col(1), Sum(0, 1)});
  SQLRSProject *kept = lower.get();
  auto tree = Optimized(Project(std::move(lower), {Col(0), Col(1)}));
  EXPECT_EQ(tree.get(), kept);
  EXPECT_EQ(Rows(*tree), (std::vector<std::string>{"2|3"}));
  // Another order stays.
  auto swapped = Optimized(Project(Project(Leaf("ii", {{"1", "2"}}), {Col(0), Sum(0, 1)}), {Col(1), Col(0)}));
  auto *upper = dynamic_cast<SQLRSProject *>(swapped.get());
  ASSERT_NE(upper, nullptr);
  EXPECT_NE(dynamic_cast<SQLRSProject *>(upper->Child()), nullptr);
  EXPECT_EQ(Rows(*swapped), (std::vector<std::string>{"3|1"}));
}

// A child that takes DISTINCT but delivers the columns in another order: the projection stays,
// no longer DISTINCT, with its references renumbered.
TEST(SQLRSProject, AChildTakingDistinctInAnotherOrderLeavesItRenumbered) {
  auto leaf = Taking("ii");
  leaf->reverse = true;
  SQLRowSourcePtr tree = Project(std::move(leaf), {Col(0), Col(1)}, 1);
  tree = SQLRSSend(std::move(tree), &SQLRowSource::Rewrite, nullptr, nullptr);
  auto *p = dynamic_cast<SQLRSProject *>(tree.get());
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->IsDistinct());
  EXPECT_EQ(static_cast<SQLRSSCColumnRef &>(*p->List()[0]).GetColumn(), 1);
  EXPECT_EQ(static_cast<SQLRSSCColumnRef &>(*p->List()[1]).GetColumn(), 0);
  // In the same order and DISTINCT taken, it goes.
  SQLRowSourcePtr same = Project(Taking("ii"), {Col(0), Col(1)}, 1);
  SQLRowSource *leaf_of_same = static_cast<SQLRSProject &>(*same).Child();
  same = SQLRSSend(std::move(same), &SQLRowSource::Rewrite, nullptr, nullptr);
  EXPECT_EQ(same.get(), leaf_of_same);
}

// ORDER BY through a projection: a constant key is dropped (the sort goes when nothing is left), a
// computed one keeps the sort above, a column key goes to the child.
TEST(SQLRSProject, SortKeysThroughTheList) {
  auto constant = [] {
    SQLRSSCValueExprRefPtrList list{Col(0), std::make_shared<SQLRSSCIntegerConst>(5), Sum(0, 1)};
    return Project(Leaf("ii", {{"2", "1"}, {"1", "5"}}), std::move(list));
  };
  auto sorted = [&](SQLSortSpecList keys) {
    return Optimized(std::make_unique<SQLRSSort>(constant(), std::make_unique<SQLSortSpecList>(keys), 1));
  };
  EXPECT_NE(dynamic_cast<SQLRSProject *>(sorted({{1, -1, 0}}).get()), nullptr);
  auto computed = sorted({{1, -1, 0}, {2, -1, 0}});
  ASSERT_NE(dynamic_cast<SQLRSSort *>(computed.get()), nullptr);
  EXPECT_EQ(Rows(*computed), (std::vector<std::string>{"2|5|3", "1|5|6"}));
  // The refusing leaf takes no sort: it stays, over the projection.
  EXPECT_NE(dynamic_cast<SQLRSSort *>(sorted({{0, -1, 1}}).get()), nullptr);
  // A leaf that sorts gets the key translated to its own column.
  auto taking = Taking("ii");
  TakingLeaf *leaf = taking.get();
  SQLRSSCValueExprRefPtrList list{Col(1), std::make_shared<SQLRSSCIntegerConst>(5)};
  auto p = Project(std::move(taking), std::move(list));
  auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{1, -1, 0}, {0, -1, 1}, {0, -1, 0}});
  int32_t mode = 4;
  EXPECT_TRUE(p->PushSort(keys, mode));
  EXPECT_EQ(keys, nullptr);
  EXPECT_EQ(leaf->sorts, 1);
}

TEST(SQLRSProject, Dump) {
  auto p = Project(Leaf("ii", {}), {Col(1), std::make_shared<SQLRSSCIntegerConst>(5)}, 1);
  std::string text = DumpText(*p);
  EXPECT_NE(text.find("SQLRSProject(\n   distinct\n   Projection list: ColumnRef(0,1), "), std::string::npos) << text;
  EXPECT_NE(text.find("   Child: ["), std::string::npos) << text;
  EXPECT_NE(text.find("TestLeaf(0)\n)"), std::string::npos) << text;
}

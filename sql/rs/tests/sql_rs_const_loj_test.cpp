// The constant left outer join: its rows against sqlite3's SELECT r.* FROM (SELECT 1) c LEFT JOIN
// r ON ..., built and with its condition moved into the child; the NULL row after an empty fetch
// of a child that took the condition, under a WHERE above, and as an array; the fold into a
// leaf within the table limit, never over a filtered child where the database takes bare operands
// only; its projection, clone and dump.
#include <gtest/gtest.h>

#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/tests/rs_join_cases.h"

using namespace rs_test;

namespace {

std::vector<std::string> SqliteConst(const std::string &query, const Table &rows = kRightRows) {
  return SqliteScript(CreateTable("CREATE TABLE", "r", "is", rows, "TEXT") + query + ";\n");
}

}  // namespace

TEST(SQLRSConstLeftOuterJoin, RowsAsSqliteBuiltAndWithTheConditionMoved) {
  for (const Table &rows : {kRightRows, Table{}}) {
    for (const ConstCase &c : kConstCases) {
      auto built = ConstTree(c, rows);
      EXPECT_EQ(Rows(*built), SqliteConst(ConstQuery(c), rows)) << ConstQuery(c);
      SQLRowSourcePtr tree = SQLRowSource::OptimizeSubtree(ConstTree(c, rows));
      auto *node = dynamic_cast<SQLRSConstLeftOuterJoin *>(tree.get());
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->Condition(), nullptr);
      EXPECT_NE(dynamic_cast<SQLRSFilter *>(node->Child()), nullptr);
      EXPECT_EQ(Rows(*tree), SqliteConst(ConstQuery(c), rows)) << ConstQuery(c);
      EXPECT_EQ(Rows(*tree, false), SqliteConst(ConstQuery(c), rows)) << "again " << ConstQuery(c);
    }
  }
  EXPECT_EQ(ConstTree(kConstCases[0])->GetColumnDescriptor(0)->nullSpec, ColumnDescriptor::NULLABLE);
}

TEST(SQLRSConstLeftOuterJoin, AChildThatTookTheConditionAndFetchesNothingGivesTheNullRow) {
  auto leaf = OnDb("b", 1, {});
  leaf->takes_filters = true;
  CombiningLeaf *l = leaf.get();
  // On another database than the constant row's: kept, the condition inside the child.
  SQLRowSourcePtr tree = std::make_unique<SQLRSConstLeftOuterJoin>(std::move(leaf), Compare(Ref(0), SQL_EQUAL, Ref(1)));
  tree = SQLRowSource::OptimizeSubtree(
      std::make_unique<SQLRSProject>(std::move(tree), SQLRSSCValueExprRefPtrList{Col(0), Col(1, 's')}, 0));
  EXPECT_EQ(l->const_joins, 1);  // folded: one database
  auto again = OnDb("b", 998, {});
  auto *fold = again.get();
  SQLRowSourcePtr kept = std::make_unique<SQLRSConstLeftOuterJoin>(std::move(again), Compare(Ref(0), SQL_EQUAL, Ref(1)));
  kept = SQLRSSend(std::move(kept), &SQLRowSource::Rewrite, nullptr, nullptr);
  EXPECT_EQ(fold->const_joins, 1);
  // 999 combined tables with the constant row make 1000: not folded.
  auto full = OnDb("b", 999, {});
  full->takes_filters = true;
  CombiningLeaf *f = full.get();
  SQLRowSourcePtr node = std::make_unique<SQLRSConstLeftOuterJoin>(std::move(full), Compare(Ref(0), SQL_EQUAL, Ref(1)));
  node = SQLRSSend(std::move(node), &SQLRowSource::Rewrite, nullptr, nullptr);
  auto *c = dynamic_cast<SQLRSConstLeftOuterJoin *>(node.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(f->const_joins, 0);
  EXPECT_EQ(f->filters, 1);
  EXPECT_EQ(c->Child(), f);
  EXPECT_EQ(c->Condition(), nullptr);
  EXPECT_EQ(Rows(*node), (std::vector<std::string>{"NULL|NULL"}));
  // Copying a node whose condition moved copies the child only.
  SQLRowSourcePtr copy = node->Clone(nullptr);
  EXPECT_EQ(dynamic_cast<SQLRSConstLeftOuterJoin &>(*copy).Condition(), nullptr);
}

// A database that takes bare operands only (flags 0): the child's filter cannot go above the fold,
// where the rows it drops would come back as NULL rows beside the passing ones; the node stays,
// with sqlite3's rows. A child without a filter folds.
TEST(SQLRSConstLeftOuterJoin, AFilteredChildStaysWithBareOperands) {
  auto bare = [](const Table &rows) {
    auto leaf = std::make_unique<CombiningLeaf>("is", rows, "a");
    leaf->nested = leaf->any_condition = leaf->full = 0;
    return leaf;
  };
  for (const ConstCase &c : kConstCases) {
    auto leaf = bare(kRightRows);
    CombiningLeaf *l = leaf.get();
    auto child = std::make_unique<SQLRSFilter>(
        std::move(leaf), Compare(Ref(1, 's'), SQL_NOT_EQUAL, std::make_unique<SQLRSSCStringConst>("w", 1)));
    SQLRowSourcePtr tree = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSConstLeftOuterJoin>(
        std::move(child), Compare(Ref(0), c.oper, std::make_unique<SQLRSSCIntegerConst>(c.k))));
    EXPECT_EQ(l->const_joins, 0) << ConstQuery(c);
    std::string query = ConstQuery(c);
    query.replace(query.find("LEFT JOIN r"), 11, "LEFT JOIN (SELECT * FROM r WHERE c1 <> 'w') r");
    EXPECT_EQ(Sorted(Rows(*tree)), Sorted(SqliteConst(query))) << query;
  }
  auto leaf = bare(kRightRows);
  CombiningLeaf *l = leaf.get();
  SQLRowSourcePtr folded = SQLRSSend(
      SQLRowSourcePtr(std::make_unique<SQLRSConstLeftOuterJoin>(std::move(leaf), Compare(Ref(0), SQL_EQUAL, Ref(1)))),
      &SQLRowSource::Rewrite, nullptr, nullptr);
  EXPECT_EQ(folded.get(), l);
  EXPECT_EQ(l->const_joins, 1);
}

TEST(SQLRSConstLeftOuterJoin, AWhereAboveAppliesToTheNullRow) {
  for (const ConstCase &c : kConstCases) {
    std::string where = " WHERE r.c0 IS NOT NULL";
    SQLRowSourcePtr tree = SQLRowSource::OptimizeSubtree(
        std::make_unique<SQLRSFilter>(ConstTree(c), std::make_unique<SQLRSSCNot>(std::make_unique<SQLRSSCIsNull>(Ref(0)))));
    EXPECT_NE(dynamic_cast<SQLRSFilter *>(tree.get()), nullptr);
    EXPECT_EQ(Rows(*tree), SqliteConst(ConstQuery(c) + where)) << ConstQuery(c) << where;
  }
}

TEST(SQLRSConstLeftOuterJoin, TheNullRowOfAnArrayColumnAndAProjectionKeepsTheConditionsColumns) {
  ColumnDescriptor array(SQL_INTEGER, "a", 0, 0, ColumnDescriptor::FIXED, 2, 2);
  ntv_test::SQLRSTestLeaf::Row row(2);
  row[0].SetInteger(1);
  row[1].SetArray(2);
  row[1].Element(0).SetInteger(3);
  row[1].Element(1).SetInteger(4);
  auto leaf = std::make_unique<ntv_test::SQLRSTestLeaf>(
      std::vector<ColumnDescriptor>{ColumnDescriptor(SQL_INTEGER, "k", 1), array}, std::vector<ntv_test::SQLRSTestLeaf::Row>{row});
  SQLRSConstLeftOuterJoin none(std::move(leaf), Compare(Ref(0), SQL_EQUAL, std::make_unique<SQLRSSCIntegerConst>(2)));
  EXPECT_EQ(Rows(none), (std::vector<std::string>{"NULL|NULL/NULL/"}));
  // Column 1 only: the condition's column 0 stays delivered and the condition reads it anew.
  auto taking = std::make_unique<CombiningLeaf>("is", kRightRows, "a");
  CombiningLeaf *t = taking.get();
  SQLRowSourcePtr node = std::make_unique<SQLRSConstLeftOuterJoin>(
      std::move(taking), Compare(Ref(0), SQL_EQUAL, std::make_unique<SQLRSSCIntegerConst>(2)));
  SQLRSSCValueExprRefPtrList list{Col(1, 's')};
  int32_t distinct = 1;
  node = SQLRSSend(std::move(node), &SQLRowSource::PushProject, list, distinct);
  EXPECT_EQ(distinct, 0);
  ASSERT_EQ(t->projected.size(), 2u);
  EXPECT_EQ(static_cast<SQLRSSCColumnRef &>(*t->projected[1]).GetColumn(), 0);
  pSQLRSSCColumnRefList refs;
  dynamic_cast<SQLRSConstLeftOuterJoin &>(*node).Condition()->GetColumnRefs(0, 1, refs);
  EXPECT_EQ(refs[0]->GetColumn(), 1);
  std::string text = DumpText(*node);
  EXPECT_NE(text.find("SQLRSConstLeftOuterJoin(\n   ChildRS: ["), std::string::npos) << text;
  EXPECT_NE(text.find("Join condition: Comparison"), std::string::npos) << text;
}

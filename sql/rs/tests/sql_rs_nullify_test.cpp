// The nullify row source: rows whose condition is not TRUE get their nullified columns NULL (an
// ARRAY element by element), the others pass untouched; a filter that rejects NULL there makes it
// a filter, one that keeps NULL stays above; a projection or grouping that no longer reads the
// columns removes it; it takes no sort on them and cannot be copied.
#include <gtest/gtest.h>

#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_nullify.h"
#include "sql/rs/tests/rs_join_cases.h"

using namespace rs_test;

namespace {

std::unique_ptr<SQLRSNullify> Nullify(SQLRowSourcePtr child, intList columns, SQLRSSCSearchCondPtr condition) {
  return std::make_unique<SQLRSNullify>(std::move(child), std::make_unique<intList>(std::move(columns)),
                                        std::move(condition));
}

SQLRSSCSearchCondPtr Is(int32_t c, int32_t v) {
  return Compare(Ref(c), SQL_EQUAL, std::make_unique<SQLRSSCIntegerConst>(v));
}

// A comparison that notes the intervals it is asked about.
class Noting : public SQLRSSCComparison {
 public:
  Noting(int32_t c, int32_t v, SQLColumnIntervalList *asked)
      : SQLRSSCComparison(List(Ref(c)), SQL_EQUAL, List(std::make_unique<SQLRSSCIntegerConst>(v))), asked_(asked) {}
  SQLLogicValueSet ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override {
    *asked_ = intervals;
    return SQLRSSCComparison::ValueOnNullifiedCols(depth, intervals);
  }

 private:
  static SQLRSSCValueExprList List(SQLRSSCValueExprPtr e) {
    SQLRSSCValueExprList l;
    l.push_back(std::move(e));
    return l;
  }
  SQLColumnIntervalList *asked_;
};

const Table kSix = {{"1", "2", "3", "7", "5", "6"}, {"1", "2", "3", "4", "5", "6"}};

}  // namespace

TEST(SQLRSNullify, RowsWhoseConditionIsNotTrueGetNullColumns) {
  // c0 = 1: TRUE, FALSE and UNKNOWN (a NULL c0) rows.
  auto leaf = Leaf("iis", {{"1", "5", "a"}, {"2", "6", "b"}, {"NULL", "7", "c"}});
  SQLRowSource *child = leaf.get();
  auto n = Nullify(std::move(leaf), {1, 2}, Is(0, 1));
  EXPECT_EQ(Rows(*n), (std::vector<std::string>{"1|5|a", "2|NULL|NULL", "NULL|NULL|NULL"}));
  // The other columns are the child's own stores.
  EXPECT_EQ(n->GetValueStoreAddr(0), child->GetValueStoreAddr(0));
  EXPECT_NE(n->GetValueStoreAddr(1), child->GetValueStoreAddr(1));
  EXPECT_EQ(n->GetColumnDescriptor(2), child->GetColumnDescriptor(2));
}

TEST(SQLRSNullify, AnArrayColumnIsNulledElementByElement) {
  ColumnDescriptor array(SQL_INTEGER, "a", 0, 0, ColumnDescriptor::FIXED, 2, 3);
  std::vector<ntv_test::SQLRSTestLeaf::Row> rows;
  for (int32_t k : {1, 2}) {
    ntv_test::SQLRSTestLeaf::Row row(2);
    row[0].SetInteger(k);
    row[1].SetArray(3);
    for (uint32_t e = 0; e < 3; ++e) row[1].Element(e).SetInteger(k * 10 + int32_t(e));
    rows.push_back(row);
  }
  auto leaf = std::make_unique<ntv_test::SQLRSTestLeaf>(
      std::vector<ColumnDescriptor>{ColumnDescriptor(SQL_INTEGER, "k", 1), array}, rows);
  auto n = Nullify(std::move(leaf), {1}, Is(0, 1));
  EXPECT_EQ(Rows(*n), (std::vector<std::string>{"1|10/11/12/", "2|NULL/NULL/NULL/"}));
  EXPECT_EQ(n->GetValueStoreAddr(1)->GetType(), SQL_ARRAY);
}

TEST(SQLRSNullify, AFilterRejectingNullThereTurnsItIntoAFilter) {
  SQLColumnIntervalList asked;
  SQLRowSourcePtr n = Nullify(Leaf("iiiiii", kSix), {2, 3, 5}, Is(0, 1));
  SQLRSSCSearchCondPtr rest;
  n = SQLRSSend(std::move(n), &SQLRowSource::PushFilter, std::make_unique<Noting>(3, 7, &asked), rest);
  EXPECT_EQ(rest, nullptr);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].low, 2);
  EXPECT_EQ(asked[0].high, 3);
  EXPECT_EQ(asked[1].low, 5);
  EXPECT_EQ(asked[1].high, 5);
  auto *f = dynamic_cast<SQLRSFilter *>(n.get());
  ASSERT_NE(f, nullptr);
  EXPECT_NE(DumpText(*n).find("Filter: And("), std::string::npos);
  EXPECT_EQ(Rows(*n), (std::vector<std::string>{"1|2|3|7|5|6"}));
}

TEST(SQLRSNullify, AFilterKeepingNullStaysAboveAndOneOnOtherColumnsGoesBelow) {
  auto leaf = std::make_unique<CombiningLeaf>("iiiiii", kSix, "a");
  leaf->takes_filters = true;
  CombiningLeaf *child = leaf.get();
  SQLRowSourcePtr n = Nullify(std::move(leaf), {2, 3, 5}, Is(0, 1));
  SQLRSSCSearchCondPtr rest;
  n = SQLRSSend(std::move(n), &SQLRowSource::PushFilter,
                std::make_unique<SQLRSSCAnd>(std::make_unique<SQLRSSCIsNull>(Ref(3)), Is(0, 1)), rest);
  auto *node = dynamic_cast<SQLRSNullify *>(n.get());
  ASSERT_NE(node, nullptr);
  ASSERT_NE(dynamic_cast<SQLRSSCIsNull *>(rest.get()), nullptr);
  EXPECT_EQ(node->Child(), child);
  EXPECT_EQ(child->filters, 1);
  // What a child leaves of the clean part comes back with the kept conjuncts.
  n = Nullify(Leaf("iiiiii", kSix), {2, 3, 5}, Is(0, 1));
  n = SQLRSSend(std::move(n), &SQLRowSource::PushFilter,
                std::make_unique<SQLRSSCAnd>(std::make_unique<SQLRSSCIsNull>(Ref(3)), Is(0, 1)), rest);
  ASSERT_NE(dynamic_cast<SQLRSSCAnd *>(rest.get()), nullptr);
  EXPECT_EQ(dynamic_cast<SQLRSSCAnd &>(*rest).Operands().size(), 2u);
}

TEST(SQLRSNullify, AProjectionOfOtherColumnsRemovesItAndOneOfColumnThreeNarrowsIt) {
  auto leaf = Leaf("iiiiii", kSix);
  SQLRowSource *child = leaf.get();
  SQLRowSourcePtr n = Nullify(std::move(leaf), {2, 3, 5}, Is(0, 1));
  SQLRSSCValueExprRefPtrList list{Col(1), Col(4)};
  int32_t distinct = 1;
  n = SQLRSSend(std::move(n), &SQLRowSource::PushProject, list, distinct);
  EXPECT_EQ(n.get(), child);
  EXPECT_EQ(distinct, 0);

  // Column 3 only, with the condition's column 0: a child that takes the projection delivers
  // columns 0 and 3, the node nulls its column 1 under c0 = 1.
  auto taking = std::make_unique<CombiningLeaf>("iiiiii", kSix, "a");
  CombiningLeaf *t = taking.get();
  n = Nullify(std::move(taking), {2, 3, 5}, Is(0, 1));
  list = {Col(3)};
  n = SQLRSSend(std::move(n), &SQLRowSource::PushProject, list, distinct);
  auto *node = dynamic_cast<SQLRSNullify *>(n.get());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Columns(), intList{1});
  ASSERT_EQ(t->projected.size(), 2u);
  EXPECT_EQ(static_cast<SQLRSSCColumnRef &>(*t->projected[0]).GetColumn(), 0);
  EXPECT_EQ(static_cast<SQLRSSCColumnRef &>(*t->projected[1]).GetColumn(), 3);
  pSQLRSSCColumnRefList refs;
  node->Condition().GetColumnRefs(0, 1, refs);
  EXPECT_EQ(refs[0]->GetColumn(), 0);
}

TEST(SQLRSNullify, NoSortOrGroupingOnItsColumnsAndNoCopy) {
  SQLRSNullify n(std::make_unique<CombiningLeaf>("iii", Table{}, "a"), std::make_unique<intList>(intList{1}), Is(0, 1));
  auto on = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{1}});
  auto off = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{2}});
  int32_t mode = 0;
  EXPECT_FALSE(n.PushSort(on, mode));
  EXPECT_TRUE(n.PushSort(off, mode));
  try {
    n.Clone(nullptr);
    ADD_FAILURE() << "copied";
  } catch (const SQLException &e) {
    EXPECT_EQ(e.SqlState(), std::string("QP000"));
    EXPECT_EQ(e.Native(), 215);
    EXPECT_EQ(e.Message(), SQLString("Unexpected message SQLRSNullify::DoClone"));
  }
  // A grouping over column 1 stays above; one over column 2 goes below and removes the node.
  for (int32_t column : {1, 2}) {
    SQLRowSourcePtr node = Nullify(Taking("iii"), {1}, Is(0, 1));
    auto columns = std::make_unique<SQLRSGroupColList>(SQLRSGroupColList{{column}});
    auto specs = std::make_unique<SQLRSGroupSpecList>(SQLRSGroupSpecList{SQLRSGroupSpec(column, -1)});
    int32_t accepted = -1;
    node = SQLRSSend(std::move(node), &SQLRowSource::PushGroup, columns, specs, accepted);
    EXPECT_EQ(accepted, column == 2 ? 1 : 0);
    EXPECT_EQ(dynamic_cast<SQLRSNullify *>(node.get()) != nullptr, column == 1);
  }
}

TEST(SQLRSNullify, Dump) {
  auto n = Nullify(Leaf("iii", {}), {1, 2}, Is(0, 1));
  std::string text = DumpText(*n);
  EXPECT_NE(text.find("SQLRSNullify(\n   Condition:\n      Comparison"), std::string::npos) << text;
  EXPECT_NE(text.find("Nullify column ids:1 2 \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Child:\n      ["), std::string::npos) << text;
}

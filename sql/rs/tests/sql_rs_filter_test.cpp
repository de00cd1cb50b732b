// The filter row source: its rows against sqlite3's WHERE (UNKNOWN rejects), the rejected-row
// trace, the conditions it absorbs, the grouping and the projection it lets below it, its dump.
#include <gtest/gtest.h>

#include "base/al_datalang.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/tests/rs_test_rows.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/tests/sql_rssc_test_expr.h"

using namespace rs_test;

namespace {

SQLRSSCValueExprPtr Ref(int32_t c, char kind = 'i') { return std::make_unique<SQLRSSCColumnRef>(0, c, Column(kind, c)); }

SQLRSSCSearchCondPtr Compare(SQLRSSCValueExprPtr a, int32_t oper, SQLRSSCValueExprPtr b) {
  SQLRSSCValueExprList l, r;
  l.push_back(std::move(a));
  r.push_back(std::move(b));
  return std::make_unique<SQLRSSCComparison>(std::move(l), oper, std::move(r));
}

std::unique_ptr<SQLRSFilter> Filter(SQLRowSourcePtr child, SQLRSSCSearchCondPtr c) {
  return std::make_unique<SQLRSFilter>(std::move(child), std::move(c));
}

const Table kRows = {{"1", "a"}, {"NULL", "b"}, {"3", "NULL"}, {"2", "a"}, {"NULL", "NULL"}};

}  // namespace

TEST(SQLRSFilter, RowsAsSqliteWhereUnknownRejects) {
  auto gt = Filter(Leaf("is", kRows), Compare(Ref(0), SQL_GREATER_THAN, ntv_test::Int(1)));
  EXPECT_EQ(Rows(*gt), Sqlite("is", kRows, "SELECT * FROM t WHERE c0 > 1"));
  auto ne = Filter(Leaf("is", kRows), Compare(Ref(1, 's'), SQL_NOT_EQUAL, ntv_test::Str("a")));
  EXPECT_EQ(Rows(*ne), Sqlite("is", kRows, "SELECT * FROM t WHERE c1 <> 'a'"));
  auto null = Filter(Leaf("is", kRows), std::make_unique<SQLRSSCIsNull>(Ref(0)));
  EXPECT_EQ(Rows(*null), Sqlite("is", kRows, "SELECT * FROM t WHERE c0 IS NULL"));
}

TEST(SQLRSFilter, AConditionUnknownForEveryRowYieldsNothingAndARejectedLinePerRow) {
  auto f = Filter(Leaf("is", kRows), Compare(Ref(0), SQL_EQUAL, ntv_test::Null(SQL_INTEGER)));
  SQLPrepareContext ctx(0);
  f->Prepare(ctx);
  ntv_test::SQLTraceCapture capture(0x4);
  f->Exec();
  EXPECT_EQ(f->Fetch(), 0);
  std::string text = capture.Text();
  size_t lines = 0;
  for (size_t p = 0; (p = text.find("]Row rejected\n", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, kRows.size()) << text;
  // SkipRows fetches until rows passed the condition.
  auto even = Filter(Leaf("is", kRows), std::make_unique<SQLRSSCNot>(std::make_unique<SQLRSSCIsNull>(Ref(0))));
  even->Prepare(ctx);
  even->Exec();
  EXPECT_EQ(even->SkipRows(2), 2);
  ASSERT_EQ(even->Fetch(), 1);
  EXPECT_EQ(RowText(*even), "2|a");
}

// Filter over filter over a leaf that takes no condition: one filter, its own conjuncts first.
TEST(SQLRSFilter, AReceivedConditionComesAfterItsOwn) {
  auto tree = SQLRowSource::OptimizeSubtree(
      Filter(Filter(Leaf("is", kRows), Compare(Ref(0), SQL_LESS_THAN, ntv_test::Int(3))),
             std::make_unique<SQLRSSCNot>(std::make_unique<SQLRSSCIsNull>(Ref(1, 's')))));
  auto *f = dynamic_cast<SQLRSFilter *>(tree.get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dynamic_cast<SQLRSFilter *>(f->Child()), nullptr);
  std::string text = DumpText(*tree);
  EXPECT_NE(text.find("Filter: And("), std::string::npos) << text;
  EXPECT_LT(text.find("Comparison"), text.find("Not("));
  EXPECT_EQ(Rows(*tree), Sqlite("is", kRows, "SELECT * FROM t WHERE c0 < 3 AND c1 IS NOT NULL"));
}

// A grouping goes below a filter that reads only a group column it shows, renumbering the filter;
// another column, another language or the indicator of a multi-language group column keep it above.
TEST(SQLRSFilter, AGroupingPassesBelowAFilterOnAGroupColumn) {
  al_parse_data_langs("eng:b\ndeu:a\nfra:a\n");
  auto grouped = [](SQLRSSCSearchCondPtr c, int32_t language, int &offered) {
    std::vector<ColumnDescriptor> columns{Column('i', 0), Column('i', 1),
                                          ColumnDescriptor(SQL_ML_STRING, "m", 8, 0, ColumnDescriptor::FIXED, 2, 3)};
    auto leaf = std::make_unique<TakingLeaf>(std::move(columns), std::vector<ntv_test::SQLRSTestLeaf::Row>{});
    TakingLeaf *l = leaf.get();
    SQLRowSourcePtr f = Filter(std::move(leaf), std::move(c));
    auto cols = std::make_unique<SQLRSGroupColList>(SQLRSGroupColList{{1, -1}, {2, language}});
    // Output: COUNT(*), then group column 2 shown; column 1 a group column not shown.
    auto specs = std::make_unique<SQLRSGroupSpecList>();
    specs->push_back(SQLRSGroupSpec());
    specs->push_back(SQLRSGroupSpec(2, language));
    int32_t accepted = -1;
    f = SQLRSSend(std::move(f), &SQLRowSource::PushGroup, cols, specs, accepted);
    offered = l->groups;
    return std::make_pair(accepted, std::move(f));
  };
  int offered = 0;
  auto [on_hidden, f1] = grouped(Compare(Ref(1), SQL_EQUAL, ntv_test::Int(1)), -1, offered);
  EXPECT_EQ(on_hidden, 1);
  EXPECT_EQ(offered, 1);
  // The hidden group column became output column 2, appended.
  pSQLRSSCColumnRefList refs;
  static_cast<SQLRSFilter &>(*f1).Condition().GetColumnRefs(0, 1, refs);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0]->GetColumn(), 2);
  auto [on_other, f2] = grouped(Compare(Ref(0), SQL_EQUAL, ntv_test::Int(1)), -1, offered);
  EXPECT_EQ(on_other, 0);
  EXPECT_EQ(offered, 0);
  auto one_lang = [](int32_t language, bool langof) -> SQLRSSCSearchCondPtr {
    std::unique_ptr<SQLRSSCFunction> f;
    if (langof) f = std::make_unique<SQLRSSCMLLangOf>(language);
    else f = std::make_unique<SQLRSSCMLOneLang>(language);
    f->AddArgument(std::make_unique<SQLRSSCColumnRef>(0, 2, ColumnDescriptor(SQL_ML_STRING, "m", 8, 0, 1, 2, 3)));
    return Compare(std::move(f), SQL_EQUAL, ntv_test::Str("x"));
  };
  auto [same_lang, f3] = grouped(one_lang(1, false), 1, offered);
  EXPECT_EQ(same_lang, 1);
  auto [other_lang, f4] = grouped(one_lang(2, false), 1, offered);
  EXPECT_EQ(other_lang, 0);
  auto [indicator, f5] = grouped(one_lang(1, true), 1, offered);
  EXPECT_EQ(indicator, 0);
  EXPECT_EQ(offered, 0);
}

// A projection above gets the columns the filter reads appended, and DISTINCT cleared.
TEST(SQLRSFilter, AProjectionPassesBelowWithTheFiltersColumns) {
  auto leaf = Taking("iii");
  TakingLeaf *l = leaf.get();
  SQLRowSourcePtr f = Filter(std::move(leaf), Compare(Ref(2), SQL_EQUAL, ntv_test::Int(1)));
  SQLRSSCValueExprRefPtrList list{Col(1), Col(0)};
  int32_t distinct = 1;
  f = SQLRSSend(std::move(f), &SQLRowSource::PushProject, list, distinct);
  EXPECT_EQ(l->projections, 1);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(static_cast<SQLRSSCColumnRef &>(*list[2]).GetColumn(), 2);
  EXPECT_EQ(distinct, 0);
  pSQLRSSCColumnRefList refs;
  static_cast<SQLRSFilter &>(*f).Condition().GetColumnRefs(0, 1, refs);
  EXPECT_EQ(refs[0]->GetColumn(), 2);
  // Through a projection's rewrite over a leaf that takes nothing: rows as sqlite3's.
  auto tree = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSProject>(
      Filter(Leaf("is", kRows), Compare(Ref(0), SQL_GREATER_THAN_OR_EQUAL, ntv_test::Int(2))),
      SQLRSSCValueExprRefPtrList{Col(1, 's')}, 1));
  EXPECT_EQ(Rows(*tree), Sqlite("is", kRows, "SELECT DISTINCT c1 FROM t WHERE c0 >= 2"));
}

// What the child leaves of the condition stays in force above the node the outer join returns.
TEST(SQLRSFilter, AConstantOuterJoinBelowKeepsTheConditionInForce) {
  auto leaf = Taking("ii");
  TakingLeaf *l = leaf.get();
  SQLRowSourcePtr f = Filter(std::move(leaf), Compare(Ref(0), SQL_EQUAL, ntv_test::Int(1)));
  SQLRowSource *filter = f.get();
  f = SQLRSSend(std::move(f), &SQLRowSource::CreateConstLeftOuterJoin, std::make_unique<SQLRSSCIsNull>(Ref(1)));
  EXPECT_EQ(l->outer_joins, 1);
  ASSERT_EQ(f.get(), filter);
  EXPECT_EQ(static_cast<SQLRSFilter &>(*f).Child(), l);
  EXPECT_NE(DumpText(*f).find("Filter: Comparison"), std::string::npos);
}

TEST(SQLRSFilter, Dump) {
  auto f = Filter(Leaf("i", {}), std::make_unique<SQLRSSCIsNull>(Ref(0)));
  std::string text = DumpText(*f);
  EXPECT_NE(text.find("SQLRSFilter(\n   Filter: "), std::string::npos) << text;
  EXPECT_NE(text.find("\n   Child: ["), std::string::npos) << text;
  EXPECT_NE(text.find("TestLeaf(0)\n)"), std::string::npos) << text;
}

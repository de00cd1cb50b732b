// The join's rewriting: the combination of two leaves of one database (the table limit, the outer
// join's single nullable table, its lowering under filters that reject NULL, and the rules of an
// instance that takes neither nested operands, outer joins on any condition nor full joins), the
// filter, sort and projection push-downs.
#include <gtest/gtest.h>

#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_nullify.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/tests/rs_join_cases.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_case.h"
#include "sql/rsexpr/sql_rssc_const.h"

using namespace rs_test;

namespace {

// Rewrite of the join under the given filters (their conditions, not owned).
SQLRowSourcePtr RewriteUnder(SQLRowSourcePtr join, std::vector<SQLRSSCSearchCond *> filters = {}) {
  pSQLRSSCSearchCondList stack(filters.begin(), filters.end());
  return SQLRSSend(std::move(join), &SQLRowSource::Rewrite, nullptr, &stack);
}

std::unique_ptr<SQLRSJoin> Join(int32_t type, SQLRowSourcePtr l, SQLRowSourcePtr r, bool condition = true) {
  return std::make_unique<SQLRSJoin>(type, std::move(l), std::move(r), condition ? Compare(Ref(0), SQL_EQUAL, Ref(2)) : nullptr);
}

}  // namespace

TEST(SQLRSJoinRewrite, LeavesOfOneDatabaseCombineUpToTheTableLimit) {
  //   left tables, right tables, same database, join type, combined
  struct { int32_t lc, rc; bool same; int32_t type; bool combined; } cases[] = {
      {1, 1, true, SQLRSJoin::INNER, true},    {1, 1, false, SQLRSJoin::INNER, false},
      {500, 499, true, SQLRSJoin::INNER, true}, {500, 500, true, SQLRSJoin::INNER, false},
      {1, 2, true, SQLRSJoin::LEFT, false},    {2, 1, true, SQLRSJoin::LEFT, true},
      {2, 1, true, SQLRSJoin::RIGHT, false},   {1, 2, true, SQLRSJoin::RIGHT, true},
      {2, 2, true, SQLRSJoin::FULL, true},
  };
  for (const auto &c : cases) {
    auto left = OnDb("a", c.lc);
    CombiningLeaf *l = left.get();
    SQLRowSourcePtr tree = RewriteUnder(Join(c.type, std::move(left), OnDb(c.same ? "a" : "b", c.rc)));
    EXPECT_EQ(tree.get() == l, c.combined) << c.lc << "+" << c.rc << " type " << c.type;
    if (c.combined) {
      EXPECT_EQ(l->joins, std::vector<int32_t>{c.type});
      EXPECT_EQ(l->Tables(), c.lc + c.rc);
    } else {
      EXPECT_NE(dynamic_cast<SQLRSJoin *>(tree.get()), nullptr);
    }
  }
  // Nested joins combine bottom-up: three leaves become one.
  auto a = OnDb("a");
  CombiningLeaf *first = a.get();
  SQLRowSourcePtr three = RewriteUnder(std::make_unique<SQLRSJoin>(
      SQLRSJoin::INNER, Join(SQLRSJoin::INNER, std::move(a), OnDb("a")), OnDb("a"), nullptr));
  EXPECT_EQ(three.get(), first);
  EXPECT_EQ(first->Tables(), 3);
}

TEST(SQLRSJoinRewrite, OnTwoDatabasesTheConditionBecomesAParameterisedFilterOfTheInnerSide) {
  auto right = OnDb("b");
  right->takes_filters = true;
  CombiningLeaf *r = right.get();
  SQLRowSourcePtr tree = RewriteUnder(Join(SQLRSJoin::INNER, OnDb("a"), std::move(right)));
  auto *join = dynamic_cast<SQLRSJoin *>(tree.get());
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->Right(), r);
  EXPECT_EQ(r->filters, 1);
  EXPECT_EQ(join->Condition(), nullptr);
  EXPECT_EQ(join->ParameterColumns(), intList{0});
  EXPECT_EQ(join->Parameters().size(), 1u);
}

TEST(SQLRSJoinRewrite, ALeftJoinUnderAFilterRejectingNullRightColumnsBecomesInner) {
  auto is5 = Compare(Ref(2), SQL_EQUAL, std::make_unique<SQLRSSCIntegerConst>(5));
  auto is_null = std::make_unique<SQLRSSCIsNull>(Ref(3, 's'));
  auto left_only = std::make_unique<SQLRSSCIsNull>(Ref(0));
  struct { std::vector<SQLRSSCSearchCond *> filters; int32_t type; } cases[] = {
      {{is5.get()}, SQLRSJoin::INNER},
      {{is_null.get()}, SQLRSJoin::LEFT},
      {{left_only.get()}, SQLRSJoin::LEFT},
      {{is_null.get(), is5.get()}, SQLRSJoin::INNER},
  };
  for (const auto &c : cases) {
    auto left = OnDb("a");
    CombiningLeaf *l = left.get();
    // The right side joins two tables: a left join over it stays, and shows its type.
    SQLRowSourcePtr tree = RewriteUnder(Join(SQLRSJoin::LEFT, std::move(left), OnDb("a", 2)), c.filters);
    if (c.type == SQLRSJoin::INNER) {
      EXPECT_EQ(tree.get(), l);
      EXPECT_EQ(l->joins, std::vector<int32_t>{SQLRSJoin::INNER});
    } else {
      auto *join = dynamic_cast<SQLRSJoin *>(tree.get());
      ASSERT_NE(join, nullptr);
      EXPECT_EQ(join->JoinType(), SQLRSJoin::LEFT);
    }
  }
}

TEST(SQLRSJoinRewrite, AnInstanceWithoutTheCapabilitiesCombinesLess) {
  auto limited = [](int32_t any_condition, int32_t full) {
    auto leaf = OnDb("a");
    leaf->any_condition = any_condition;
    leaf->full = full;
    return leaf;
  };
  // An outer join only on a column equality; never a full join.
  auto ne = std::make_unique<SQLRSJoin>(SQLRSJoin::LEFT, limited(0, 1), OnDb("a"), Compare(Ref(0), SQL_NOT_EQUAL, Ref(2)));
  EXPECT_NE(dynamic_cast<SQLRSJoin *>(RewriteUnder(std::move(ne)).get()), nullptr);
  EXPECT_EQ(dynamic_cast<SQLRSJoin *>(RewriteUnder(Join(SQLRSJoin::LEFT, limited(0, 1), OnDb("a"))).get()), nullptr);
  auto inner_ne = std::make_unique<SQLRSJoin>(SQLRSJoin::INNER, limited(0, 1), OnDb("a"), Compare(Ref(0), SQL_NOT_EQUAL, Ref(2)));
  EXPECT_EQ(dynamic_cast<SQLRSJoin *>(RewriteUnder(std::move(inner_ne)).get()), nullptr);
  EXPECT_NE(dynamic_cast<SQLRSJoin *>(RewriteUnder(Join(SQLRSJoin::FULL, limited(1, 0), OnDb("a"))).get()), nullptr);
}

// Bare operands only: the filters of an inner join's operands and the preserved operand's filter of
// a left join go above the combined join, in join columns.
TEST(SQLRSJoinRewrite, BareOperandsPullTheirFiltersAboveTheCombinedJoin) {
  for (int32_t type : {SQLRSJoin::INNER, SQLRSJoin::LEFT}) {
    auto left = OnDb("a");
    left->nested = 0;
    CombiningLeaf *l = left.get();
    auto lf = std::make_unique<SQLRSFilter>(std::move(left), std::make_unique<SQLRSSCIsNull>(Ref(1, 's')));
    SQLRowSourcePtr right = OnDb("a");
    if (type == SQLRSJoin::INNER)
      right = std::make_unique<SQLRSFilter>(std::move(right), Compare(Ref(0), SQL_EQUAL, std::make_unique<SQLRSSCIntegerConst>(7)));
    SQLRowSourcePtr tree = RewriteUnder(Join(type, std::move(lf), std::move(right)));
    std::string text = DumpText(*tree);
    auto *filter = dynamic_cast<SQLRSFilter *>(tree.get());
    ASSERT_NE(filter, nullptr) << text;
    EXPECT_EQ(filter->Child(), l) << text;
    EXPECT_EQ(l->joins, std::vector<int32_t>{type});
    // The right filter's reference counts in join columns now.
    EXPECT_EQ(text.find("ColumnRef(0,2)") != std::string::npos, type == SQLRSJoin::INNER) << text;
  }
}

// Bare operands only, flags 0 (a full join's own flag aside): a filter of an outer join's nullable
// side, or of either side of a full join, would null the rows it drops above the combined join,
// giving a preserved row NULL partners beside its real ones: the join stays in the shell, with
// sqlite3's rows.
TEST(SQLRSJoinRewrite, AnOuterJoinOverAFilteredNullableSideStaysWithBareOperands) {
  auto not_w = [] { return Compare(Ref(1, 's'), SQL_NOT_EQUAL, std::make_unique<SQLRSSCStringConst>("w", 1)); };
  auto not_d = [] { return Compare(Ref(1, 's'), SQL_NOT_EQUAL, std::make_unique<SQLRSSCStringConst>("d", 1)); };
  //   join type, filter on the left (c1 <> 'd'), on the right (c1 <> 'w'), the same in sqlite3
  struct { int32_t type; bool left, right; const char *query; } cases[] = {
      {SQLRSJoin::LEFT, false, true, "l LEFT JOIN (SELECT * FROM r WHERE c1 <> 'w') r"},
      {SQLRSJoin::RIGHT, true, false, "(SELECT * FROM l WHERE c1 <> 'd') l RIGHT JOIN r"},
      {SQLRSJoin::FULL, true, false, "(SELECT * FROM l WHERE c1 <> 'd') l FULL JOIN r"},
      {SQLRSJoin::FULL, false, true, "l FULL JOIN (SELECT * FROM r WHERE c1 <> 'w') r"},
  };
  for (const auto &c : cases) {
    auto left = std::make_unique<CombiningLeaf>("is", kLeftRows, "a");
    auto right = std::make_unique<CombiningLeaf>("is", kRightRows, "a");
    left->nested = left->any_condition = 0;
    left->full = c.type == SQLRSJoin::FULL;
    CombiningLeaf *l = left.get();
    SQLRowSourcePtr ls = std::move(left), rs = std::move(right);
    if (c.left) ls = std::make_unique<SQLRSFilter>(std::move(ls), not_d());
    if (c.right) rs = std::make_unique<SQLRSFilter>(std::move(rs), not_w());
    SQLRowSourcePtr tree = SQLRowSource::OptimizeSubtree(Join(c.type, std::move(ls), std::move(rs)));
    EXPECT_NE(dynamic_cast<SQLRSJoin *>(tree.get()), nullptr) << c.query << "\n" << DumpText(*tree);
    EXPECT_TRUE(l->joins.empty()) << c.query;
    EXPECT_EQ(Sorted(Rows(*tree)),
              Sorted(SqliteScript(JoinTables("CREATE TABLE", "TEXT") + "SELECT l.c0, l.c1, r.c0, r.c1 FROM " + c.query +
                                  " ON l.c0 = r.c0;\n")))
        << c.query;
  }
}

TEST(SQLRSJoinRewrite, FiltersSplitBetweenTheChildrenAsTheTypeAllows) {
  auto right_col = [] { return Compare(Ref(2), SQL_EQUAL, std::make_unique<SQLRSSCIntegerConst>(5)); };
  auto left_col = [] { return Compare(Ref(0), SQL_EQUAL, std::make_unique<SQLRSSCIntegerConst>(1)); };
  for (int32_t type : {SQLRSJoin::INNER, SQLRSJoin::LEFT, SQLRSJoin::FULL}) {
    SQLRowSourcePtr join = Join(type, Leaf("is", {}), Leaf("is", {}), false);
    SQLRSSCSearchCondPtr rest;
    auto both = std::make_unique<SQLRSSCAnd>(right_col(), left_col());
    join = SQLRSSend(std::move(join), &SQLRowSource::PushFilter, std::move(both), rest);
    auto &j = dynamic_cast<SQLRSJoin &>(*join);
    if (type == SQLRSJoin::FULL) {
      // Whole, as it came.
      ASSERT_NE(dynamic_cast<SQLRSSCAnd *>(rest.get()), nullptr);
      EXPECT_EQ(dynamic_cast<SQLRSSCAnd &>(*rest).Operands().size(), 2u);
      continue;
    }
    EXPECT_NE(dynamic_cast<SQLRSFilter *>(j.Left()), nullptr) << type;
    EXPECT_EQ(rest != nullptr, type == SQLRSJoin::LEFT) << type;
    EXPECT_EQ(dynamic_cast<SQLRSFilter *>(j.Right()) != nullptr, type == SQLRSJoin::INNER) << type;
  }
  // A right join keeps a filter of its left (nullable) side above, and counts a right one from 0.
  SQLRowSourcePtr join = Join(SQLRSJoin::RIGHT, Leaf("is", {}), Leaf("is", {}), false);
  SQLRSSCSearchCondPtr rest;
  join = SQLRSSend(std::move(join), &SQLRowSource::PushFilter, std::make_unique<SQLRSSCAnd>(right_col(), left_col()), rest);
  auto &j = dynamic_cast<SQLRSJoin &>(*join);
  ASSERT_NE(rest, nullptr);
  auto *f = dynamic_cast<SQLRSFilter *>(j.Right());
  ASSERT_NE(f, nullptr);
  std::string text = DumpText(*join);
  EXPECT_NE(text.find("Filter: Comparison\n"), std::string::npos);
  pSQLRSSCColumnRefList refs;
  f->Condition().GetColumnRefs(0, 1, refs);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0]->GetColumn(), 0);
}

TEST(SQLRSJoinRewrite, AnInnerJoinHandsAFilterOverBothSidesToTheRightOverParameters) {
  SQLRowSourcePtr join = Join(SQLRSJoin::INNER, Leaf("is", {{"2", "a"}, {"3", "b"}}), Leaf("is", {{"3", "x"}, {"2", "y"}}), false);
  SQLRSSCSearchCondPtr rest;
  join = SQLRSSend(std::move(join), &SQLRowSource::PushFilter, Compare(Ref(2), SQL_EQUAL, Ref(0)), rest);
  EXPECT_EQ(rest, nullptr);
  auto &j = dynamic_cast<SQLRSJoin &>(*join);
  EXPECT_EQ(j.ParameterColumns(), intList{0});
  EXPECT_EQ(Rows(*join), (std::vector<std::string>{"2|a|2|y", "3|b|3|x"}));
}

TEST(SQLRSJoinRewrite, SortsGoToThePreservedSide) {
  struct { int32_t type; int32_t column; bool taken; int32_t below; } cases[] = {
      {SQLRSJoin::INNER, 1, true, 1}, {SQLRSJoin::LEFT, 0, true, 0}, {SQLRSJoin::INNER, 2, false, -1},
      {SQLRSJoin::RIGHT, 3, true, 1}, {SQLRSJoin::RIGHT, 0, false, -1},
  };
  for (const auto &c : cases) {
    auto left = OnDb("a"), right = OnDb("b");
    CombiningLeaf *l = left.get(), *r = right.get();
    SQLRSJoin join(c.type, std::move(left), std::move(right), nullptr);
    auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{c.column, -1, 1}});
    int32_t mode = 0;
    EXPECT_EQ(join.PushSort(keys, mode), c.taken) << c.type << " " << c.column;
    CombiningLeaf *below = c.type == SQLRSJoin::RIGHT ? r : l;
    if (c.taken) {
      ASSERT_EQ(below->sorted.size(), 1u);
      EXPECT_EQ(below->sorted[0].column, c.below);
      EXPECT_EQ(below->sorted[0].descending, 1);
    }
  }
}

TEST(SQLRSJoinRewrite, AProjectionSplitsBetweenTheChildren) {
  // One right column only: the left child still delivers its column 0.
  auto left = OnDb("a"), right = OnDb("b");
  CombiningLeaf *l = left.get(), *r = right.get();
  SQLRowSourcePtr join = Join(SQLRSJoin::INNER, std::move(left), std::move(right), false);
  SQLRSSCValueExprRefPtrList list{Col(3, 's')};
  int32_t distinct = 1;
  join = SQLRSSend(std::move(join), &SQLRowSource::PushProject, list, distinct);
  EXPECT_EQ(distinct, 0);
  ASSERT_EQ(l->projected.size(), 1u);
  EXPECT_TRUE(l->projected[0]->IsColumnRef());
  EXPECT_EQ(static_cast<SQLRSSCColumnRef &>(*l->projected[0]).GetColumn(), 0);
  ASSERT_EQ(r->projected.size(), 1u);
  EXPECT_EQ(static_cast<SQLRSSCColumnRef &>(*r->projected[0]).GetColumn(), 1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(static_cast<SQLRSSCColumnRef &>(*list[1]).GetColumn(), 3);

  // A sum of a left and a right column is computed above: both go down as column references. An
  // all-right expression goes down as a copy in the right child's numbering; the caller's stays in
  // the join's.
  left = OnDb("a");
  right = OnDb("b");
  l = left.get();
  r = right.get();
  join = Join(SQLRSJoin::INNER, std::move(left), std::move(right), false);
  auto mixed = std::make_shared<SQLRSSCAdd>(Ref(0), Ref(2));
  auto all_right = std::make_shared<SQLRSSCAdd>(Ref(2), std::make_unique<SQLRSSCIntegerConst>(1));
  list = {mixed, all_right};
  join = SQLRSSend(std::move(join), &SQLRowSource::PushProject, list, distinct);
  ASSERT_EQ(l->projected.size(), 1u);
  EXPECT_EQ(static_cast<SQLRSSCColumnRef &>(*l->projected[0]).GetColumn(), 0);
  ASSERT_EQ(r->projected.size(), 2u);
  ASSERT_TRUE(r->projected[0]->IsColumnRef());
  EXPECT_EQ(static_cast<SQLRSSCColumnRef &>(*r->projected[0]).GetColumn(), 0);
  EXPECT_NE(r->projected[1].get(), all_right.get());
  pSQLRSSCColumnRefList below, caller;
  r->projected[1]->GetColumnRefs(0, 1, below);
  all_right->GetColumnRefs(0, 1, caller);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0]->GetColumn(), 0);
  EXPECT_EQ(caller[0]->GetColumn(), 2);
}

TEST(SQLRSJoinRewrite, AnExpressionGoesDownWholeOnlyToAPreservedSide) {
  // COALESCE over one side: computed in that child only where the join never supplies its NULLs;
  // there the join delivers the caller's own expression, found again although CASE and COALESCE
  // are equal only to themselves.
  struct { int32_t type; bool left, down; } cases[] = {
      {SQLRSJoin::INNER, false, true}, {SQLRSJoin::LEFT, false, false}, {SQLRSJoin::RIGHT, false, true},
      {SQLRSJoin::FULL, false, false}, {SQLRSJoin::LEFT, true, true},   {SQLRSJoin::RIGHT, true, false},
  };
  for (const auto &c : cases) {
    auto left = OnDb("a"), right = OnDb("b");
    CombiningLeaf *side = c.left ? left.get() : right.get();
    SQLRowSourcePtr join = Join(c.type, std::move(left), std::move(right), false);
    SQLRSSCCase::ClauseList arguments;
    arguments.emplace_back(Ref(c.left ? 1 : 3));
    arguments.emplace_back(std::make_unique<SQLRSSCIntegerConst>(0));
    auto coalesce = std::make_shared<SQLRSSCCoalesce>(std::move(arguments));
    SQLRSSCValueExprRefPtrList list{coalesce};
    int32_t distinct = 0;
    join = SQLRSSend(std::move(join), &SQLRowSource::PushProject, list, distinct);
    bool whole = false;
    for (auto &e : side->projected) whole = whole || !e->IsColumnRef();
    EXPECT_EQ(whole, c.down) << c.type << " " << c.left;
    bool delivered = false;
    for (auto &e : list) delivered = delivered || e.get() == coalesce.get();
    EXPECT_EQ(delivered, c.down) << c.type << " " << c.left;
  }
  // Over a left join's NULLs the value is the one sqlite3 gives, computed above the join.
  SQLRowSourcePtr join = Join(SQLRSJoin::LEFT, Leaf("is", {{"1", "a"}, {"2", "b"}}), Leaf("is", {{"2", "x"}}));
  SQLRSSCCase::ClauseList arguments;
  arguments.emplace_back(Ref(3, 's'));
  arguments.emplace_back(std::make_unique<SQLRSSCStringConst>("none", 4));
  SQLRSSCValueExprRefPtrList list{Col(0, 'i'), std::make_shared<SQLRSSCCoalesce>(std::move(arguments))};
  SQLRowSourcePtr tree = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSProject>(std::move(join), list, 0));
  EXPECT_EQ(Sorted(Rows(*tree)), Sorted(SqliteScript(JoinTables("CREATE TABLE", "TEXT", {{"1", "a"}, {"2", "b"}}, {{"2", "x"}}) +
                                                     "SELECT l.c0, COALESCE(r.c1, 'none') FROM l LEFT JOIN r ON l.c0 = r.c0;\n")));
}

TEST(SQLRSJoinRewrite, AProjectionKeepsTheColumnsTheJoinReads) {
  // The full join keeps its condition: columns 0 and 2 stay delivered and the condition is
  // renumbered to the join's new columns.
  SQLRowSourcePtr join = Join(SQLRSJoin::FULL, Leaf("is", {{"1", "a"}, {"2", "b"}}), Leaf("is", {{"2", "x"}}));
  SQLRSSCValueExprRefPtrList list{Col(1, 's'), Col(3, 's')};
  int32_t distinct = 0;
  auto project = std::make_unique<SQLRSProject>(std::move(join), list, 0);
  SQLRowSourcePtr tree = SQLRowSource::OptimizeSubtree(std::move(project));
  EXPECT_EQ(Sorted(Rows(*tree)), Sorted(SqliteScript(JoinTables("CREATE TABLE", "TEXT", {{"1", "a"}, {"2", "b"}}, {{"2", "x"}}) +
                                                     "SELECT l.c1, r.c1 FROM l FULL JOIN r ON l.c0 = r.c0;\n")));
  (void)distinct;
}

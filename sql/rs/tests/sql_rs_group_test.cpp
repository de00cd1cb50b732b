// The group row source over the refusing test leaf: its groups and set functions against sqlite3's
// GROUP BY of the same rows (NULL keys one group, last), the start values over no rows, AVG as a
// REAL, the sorts and conditions it takes, its projection, a copy, its spill, its failures and its
// dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sys/resource.h>

#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/tests/rs_test_rows.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/tests/sql_rssc_test_expr.h"

using namespace rs_test;

namespace {

using Spec = SQLRSGroupSpec;

Spec Fn(int32_t function, int32_t column, char kind = 'i') { return Spec(function, Col(column, kind)); }

std::unique_ptr<SQLRSGroup> Group(SQLRowSourcePtr child, SQLRSGroupColList columns, SQLRSGroupSpecList specs) {
  return std::make_unique<SQLRSGroup>(std::move(child), std::make_unique<SQLRSGroupColList>(std::move(columns)),
                                      std::make_unique<SQLRSGroupSpecList>(std::move(specs)));
}

// Every set function but AVG over c1, grouped by c0 (shown first).
SQLRSGroupSpecList AllOver1(char kind) {
  return {Spec(0, -1), Spec(), Fn(Spec::COUNT, 1, kind), Fn(Spec::MIN, 1, kind), Fn(Spec::MAX, 1, kind)};
}

SQLRSSCSearchCondPtr Greater(int32_t column, int32_t value) {
  SQLRSSCValueExprList l, r;
  l.push_back(std::make_unique<SQLRSSCColumnRef>(0, column, Column('i', column)));
  r.push_back(ntv_test::Int(value));
  return std::make_unique<SQLRSSCComparison>(std::move(l), SQL_GREATER_THAN, std::move(r));
}

const Table kRows = {{"2", "5"}, {"NULL", "1"}, {"1", "NULL"}, {"2", "-3"}, {"NULL", "NULL"},
                     {"1", "7"}, {"3", "NULL"}, {"NULL", "4"}, {"2", "5"}};

}  // namespace

// The groups, their order (NULL key last) and every set function as sqlite3 gives them.
TEST(SQLRSGroup, GroupsAsSqlite) {
  struct Case {
    std::string kinds;
    Table rows;
  } cases[] = {
      {"ii", kRows},
      {"is", {{"1", "b"}, {"NULL", "a  "}, {"1", "a"}, {"2", "NULL"}, {"NULL", "c"}, {"1", "NULL"}}},
      {"si", {{"x", "1"}, {"NULL", "2"}, {"x ", "3"}, {"a", "NULL"}, {"NULL", "NULL"}}},
  };
  for (Case &c : cases) {
    auto group = Group(Leaf(c.kinds, c.rows), {{0, -1}}, AllOver1(c.kinds[1]));
    std::string collate = c.kinds[0] == 's' ? " COLLATE RTRIM" : "";
    std::string min = c.kinds[1] == 's' ? "MIN(c1 COLLATE RTRIM), MAX(c1 COLLATE RTRIM)" : "MIN(c1), MAX(c1)";
    EXPECT_EQ(Rows(*group), Sqlite(c.kinds, c.rows,
                                   "SELECT c0, COUNT(*), COUNT(c1), " + min + " FROM t GROUP BY c0" + collate +
                                       " ORDER BY c0" + collate + " NULLS LAST"))
        << c.kinds;
  }
  // SUM, and two group columns with the second one shown first.
  auto sum = Group(Leaf("ii", kRows), {{0, -1}}, {Spec(0, -1), Fn(Spec::SUM, 1)});
  EXPECT_EQ(Rows(*sum), Sqlite("ii", kRows, "SELECT c0, SUM(c1) FROM t GROUP BY c0 ORDER BY c0 NULLS LAST"));
  auto two = Group(Leaf("ii", kRows), {{0, -1}, {1, -1}}, {Spec(1, -1), Spec(), Spec(0, -1)});
  EXPECT_EQ(Rows(*two), Sqlite("ii", kRows,
                               "SELECT c1, COUNT(*), c0 FROM t GROUP BY c0, c1 ORDER BY c0 NULLS LAST, c1 NULLS LAST"));
}

// No rows: without group columns one row of start values, with them none. A group whose argument
// is NULL throughout: NULL set functions, COUNT 0, COUNT(*) its rows.
TEST(SQLRSGroup, StartValuesOverNoRowsAndOverNullArguments) {
  SQLRSGroupSpecList every = {Spec(), Fn(Spec::COUNT, 1), Fn(Spec::MIN, 1), Fn(Spec::MAX, 1), Fn(Spec::SUM, 1),
                              Fn(Spec::AVG, 1)};
  auto none = Group(Leaf("ii", {}), {}, every);
  EXPECT_EQ(Rows(*none), (std::vector<std::string>{"0|0|NULL|NULL|NULL|NULL"}));
  EXPECT_EQ(Rows(*none, false), (std::vector<std::string>{"0|0|NULL|NULL|NULL|NULL"}));
  EXPECT_EQ(Rows(*Group(Leaf("ii", {}), {{0, -1}}, every)), std::vector<std::string>{});
  SQLRSGroupSpecList keyed = every;
  keyed.insert(keyed.begin(), Spec(0, -1));
  auto nulls = Group(Leaf("ii", {{"1", "NULL"}, {"2", "4"}, {"1", "NULL"}}), {{0, -1}}, keyed);
  std::vector<std::string> rows = Rows(*nulls);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "1|2|0|NULL|NULL|NULL|NULL");
  // Descriptors: counts never NULL, the others nullable, AVG a REAL.
  EXPECT_EQ(nulls->GetColumnDescriptor(1)->nullSpec, 1);
  EXPECT_EQ(nulls->GetColumnDescriptor(3)->nullSpec, ColumnDescriptor::NULLABLE);
  EXPECT_EQ(nulls->GetColumnDescriptor(6)->type, SQL_REAL);
}

// AVG is the REAL quotient of a sum and a count: 1 and 2 give 1.5; per group as sqlite3's AVG.
TEST(SQLRSGroup, AverageIsARealQuotient) {
  auto avg = Group(Leaf("i", {{"1"}, {"2"}, {"NULL"}}), {}, {Fn(Spec::AVG, 0)});
  SQLPrepareContext ctx(0);
  avg->Prepare(ctx);
  avg->Exec();
  ASSERT_EQ(avg->Fetch(), 1);
  ASSERT_EQ(avg->GetValueStoreAddr(0)->GetType(), SQL_REAL);
  EXPECT_EQ(avg->GetValueStoreAddr(0)->GetReal(), 1.5);
  EXPECT_EQ(avg->Fetch(), 0);
  avg->Break();
  auto grouped = Group(Leaf("ii", kRows), {{0, -1}}, {Fn(Spec::AVG, 1)});
  grouped->Prepare(ctx);
  grouped->Exec();
  std::vector<std::string> want = Sqlite("ii", kRows, "SELECT AVG(c1) FROM t GROUP BY c0 ORDER BY c0 NULLS LAST");
  for (const std::string &w : want) {
    ASSERT_EQ(grouped->Fetch(), 1);
    const SQLValueStore &v = *grouped->GetValueStoreAddr(0);
    if (w == "NULL") EXPECT_TRUE(v.IsNull());
    else EXPECT_NEAR(v.GetReal(), std::stod(w), 1e-9) << w;
  }
  EXPECT_EQ(grouped->Fetch(), 0);
}

// An INTEGER SUM whose group's sum lies outside 32 bits throws 22003 (native 205) instead of
// wrapping, at the fetch of that group's row; running sums outside 32 bits do not, whatever the
// order of the rows. An AVG of the same values is a REAL.
TEST(SQLRSGroup, AnIntegerSumOutside32BitsThrows22003WhateverTheOrderOfItsRows) {
  struct Case {
    const char *what;
    Table rows;            // key, value
    std::string expected;  // the groups' rows, then "22003" when the last fetch throws
  } cases[] = {
      {"the sum above", {{"1", "2147483647"}, {"1", "1"}}, "22003"},
      {"the sum below", {{"1", "-2147483648"}, {"1", "-1"}}, "22003"},
      {"a running sum above", {{"1", "2147483647"}, {"1", "1"}, {"1", "-5"}}, "1|2147483643\n"},
      {"the same rows swapped", {{"1", "-5"}, {"1", "1"}, {"1", "2147483647"}}, "1|2147483643\n"},
      {"a running sum below", {{"1", "-2147483648"}, {"1", "-1"}, {"1", "5"}}, "1|-2147483644\n"},
      {"far outside and back", {{"1", "2147483647"}, {"1", "2147483647"}, {"1", "-2147483648"}, {"1", "-2147483648"}},
       "1|-2\n"},
      {"the second group's sum above", {{"1", "2147483647"}, {"2", "2147483647"}, {"2", "1"}, {"1", "-1"}},
       "1|2147483646\n22003"},
  };
  for (const Case &c : cases) {
    auto sum = Group(Leaf("ii", c.rows), {{0, -1}}, {Spec(0, -1), Fn(Spec::SUM, 1)});
    SQLPrepareContext ctx(0);
    sum->Prepare(ctx);
    sum->Exec();
    std::string got;
    try {
      while (sum->Fetch() != 0) got += RowText(*sum) + "\n";
    } catch (const SQLException &e) {
      got += std::string(e.SqlState()) + (e.Native() == 205 ? "" : " native " + std::to_string(e.Native()));
    }
    sum->Break();
    EXPECT_EQ(got, c.expected) << c.what;
  }
  Table big = {{"2147483647"}, {"1"}};
  auto avg = Group(Leaf("i", big), {}, {Fn(Spec::AVG, 0)});
  SQLPrepareContext ctx(0);
  avg->Prepare(ctx);
  avg->Exec();
  ASSERT_EQ(avg->Fetch(), 1);
  EXPECT_EQ(avg->GetValueStoreAddr(0)->GetReal(), 1073741824.0);
}

// ORDER BY on group columns is absorbed (DESC puts the NULL group first), on an aggregate declined.
TEST(SQLRSGroup, AbsorbsASortOnGroupColumnsOnly) {
  auto group = Group(Leaf("ii", kRows), {{1, -1}, {0, -1}}, {Spec(0, -1), Spec(), Spec(1, -1)});
  auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{0, -1, 1}});
  int32_t mode = 4;
  ASSERT_TRUE(group->PushSort(keys, mode));
  EXPECT_EQ(keys, nullptr);
  EXPECT_EQ(mode, 2);
  ASSERT_EQ(group->Columns().size(), 2u);
  EXPECT_EQ(group->Columns()[0].column, 0);
  EXPECT_EQ(group->Columns()[1].column, 1);
  EXPECT_EQ(Rows(*group), Sqlite("ii", kRows,
                                 "SELECT c0, COUNT(*), c1 FROM t GROUP BY c0, c1 "
                                 "ORDER BY c0 DESC NULLS FIRST, c1 NULLS LAST"));
  auto declined = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{1, -1, 0}});
  EXPECT_FALSE(group->PushSort(declined, mode));
  EXPECT_NE(declined, nullptr);
}

// A condition on a plain group column goes below the group, renumbered to the child's column; one
// on an aggregate or on one language of a group column comes back.
TEST(SQLRSGroup, ConditionsOnGroupColumnsGoBelowOthersStayAbove) {
  auto group = Group(Leaf("ii", kRows), {{1, -1}, {0, 0}}, {Spec(), Spec(1, -1), Spec(0, 0)});
  SQLRowSourcePtr self = std::move(group);
  SQLRSSCSearchCondList both;
  both.push_back(Greater(1, 0));
  both.push_back(Greater(0, 1));
  both.push_back(Greater(2, 1));
  SQLRSSCSearchCondPtr rest;
  self = SQLRSSend(std::move(self), &SQLRowSource::PushFilter,
                   SQLRSSCSearchCondPtr(std::make_unique<SQLRSSCAnd>(std::move(both))), rest);
  auto &g = static_cast<SQLRSGroup &>(*self);
  ASSERT_NE(dynamic_cast<SQLRSFilter *>(g.Child()), nullptr);  // the leaf takes none
  pSQLRSSCColumnRefList below;
  static_cast<SQLRSFilter *>(g.Child())->Condition().GetColumnRefs(0, 1, below);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0]->GetColumn(), 1);
  ASSERT_NE(rest, nullptr);
  pSQLRSSCColumnRefList above;
  rest->GetColumnRefs(0, 1, above);
  ASSERT_EQ(above.size(), 2u);
  EXPECT_EQ(above[0]->GetColumn(), 0);
  EXPECT_EQ(above[1]->GetColumn(), 2);
}

// A projection keeps the outputs it uses; one that uses none leaves a single COUNT(*).
TEST(SQLRSGroup, AProjectionKeepsWhatItUses) {
  auto group = Group(Leaf("ii", kRows), {{0, -1}}, {Spec(0, -1), Fn(Spec::MAX, 1), Spec()});
  SQLRowSourcePtr self = std::move(group);
  SQLRSSCValueExprRefPtrList list = {Col(2), Col(0)};
  int32_t distinct = 1;
  self = SQLRSSend(std::move(self), &SQLRowSource::PushProject, list, distinct);
  auto &g = static_cast<SQLRSGroup &>(*self);
  ASSERT_EQ(g.Specs().size(), 2u);
  EXPECT_EQ(g.Specs()[0].kind, Spec::COUNT_STAR);
  EXPECT_EQ(g.Specs()[1].kind, Spec::GROUP_COLUMN);
  EXPECT_EQ(Rows(g), Sqlite("ii", kRows, "SELECT COUNT(*), c0 FROM t GROUP BY c0 ORDER BY c0 NULLS LAST"));
  SQLRowSourcePtr other = Group(Leaf("ii", kRows), {{0, -1}}, {Spec(0, -1), Fn(Spec::MAX, 1)});
  SQLRSSCValueExprRefPtrList constant = {std::shared_ptr<SQLRSSCValueExpr>(ntv_test::Int(7))};
  other = SQLRSSend(std::move(other), &SQLRowSource::PushProject, constant, distinct);
  auto &h = static_cast<SQLRSGroup &>(*other);
  ASSERT_EQ(h.Specs().size(), 1u);
  EXPECT_EQ(h.Specs()[0].kind, Spec::COUNT_STAR);
  EXPECT_EQ(constant.size(), 1u);
  EXPECT_EQ(Rows(h), Sqlite("ii", kRows, "SELECT COUNT(*) FROM t GROUP BY c0 ORDER BY c0 NULLS LAST"));
}

// An outer reference inside a set function is found and made a parameter: the sum reads the
// parameter's value, not a column of the group's own row.
TEST(SQLRSGroup, AnOuterReferenceInsideAnAggregateBecomesAParameter) {
  auto outer = [] { return std::make_unique<SQLRSSCColumnRef>(-1, 0, Column('i', 0)); };
  auto sum = std::make_shared<SQLRSSCAdd>(std::make_unique<SQLRSSCColumnRef>(0, 0, Column('i', 0)), outer());
  auto group = Group(Leaf("i", {{"1"}, {"2"}}), {},
                     {Spec(Spec::SUM, sum), Spec(Spec::MAX, std::shared_ptr<SQLRSSCValueExpr>(outer()))});
  pSQLRSSCColumnRefList refs;
  group->GetColumnRefs(1, 1, refs);
  EXPECT_EQ(refs.size(), 2u);
  SQLParameter p;
  p.Describe(SQL_INTEGER, 0, 1);
  p.SetInteger(10);
  group->CRefs2ParameterRefs(1, intList{0}, pSQLParameterList{&p});
  EXPECT_TRUE(group->Specs()[1].argument->IsParameterRef());
  EXPECT_EQ(Rows(*group), (std::vector<std::string>{"23|10"}));
}

// A group column of one language of a multi-language column: its texts are the keys (NULL
// elements one group, last), the output a STRING.
TEST(SQLRSGroup, OneLanguageOfAMultiLanguageColumnIsTheKey) {
  ColumnDescriptor ml(SQL_ML_STRING, "m", 4, 0, ColumnDescriptor::FIXED, 2, 2);
  std::vector<ntv_test::SQLRSTestLeaf::Row> rows;
  const char *texts[][2] = {{"a", "x"}, {"b", "y"}, {"c", "x"}, {"d", nullptr}, {"e", "y"}, {"f", "x"}};
  for (auto &t : texts) {
    ntv_test::SQLRSTestLeaf::Row r(1);
    r[0].SetArray(2);
    r[0].Element(0).SetMLString("eng", t[0], 1);
    if (t[1]) {
      r[0].Element(1).SetMLString("deu", t[1], 1);
    } else {
      r[0].Element(1).SetType(SQL_ML_STRING);
      r[0].Element(1).SetNull();
    }
    rows.push_back(std::move(r));
  }
  auto group = Group(std::make_unique<ntv_test::SQLRSTestLeaf>(std::vector<ColumnDescriptor>{ml}, rows), {{0, 1}},
                     {Spec(0, 1), Spec()});
  EXPECT_EQ(group->GetColumnDescriptor(0)->type, SQL_STRING);
  EXPECT_EQ(Rows(*group), (std::vector<std::string>{"x|3", "y|2", "NULL|1"}));
}

// Break forgets the groups: a second execution gives the same rows; SkipRows fetches.
TEST(SQLRSGroup, RunsAgainAfterBreakAndSkipsByFetching) {
  auto calls = std::make_shared<ntv_test::SQLRSTestCalls>();
  auto group = Group(Leaf("ii", kRows, calls), {{0, -1}}, AllOver1('i'));
  std::vector<std::string> first = Rows(*group);
  EXPECT_EQ(Rows(*group, false), first);
  group->Exec();
  EXPECT_EQ(group->SkipRows(2), 2);
  ASSERT_EQ(group->Fetch(), 1);
  EXPECT_EQ(RowText(*group), first[2]);
  group->Break();
}

// A copy groups the same rows with its own child, arguments and groups: prepared and run between
// two runs of the original, it leaves the original's rows as they were.
TEST(SQLRSGroup, ACopyRunsToTheSameRows) {
  SQLRSGroupSpecList specs = AllOver1('i');
  specs.push_back(Fn(Spec::SUM, 1));
  specs.push_back(Spec(Spec::AVG, std::make_shared<SQLRSSCAdd>(
                                      std::make_unique<SQLRSSCColumnRef>(0, 1, Column('i', 1)), ntv_test::Int(1))));
  auto group = Group(Leaf("ii", kRows), {{0, -1}}, std::move(specs));
  std::vector<std::string> first = Rows(*group);
  EXPECT_EQ(first.size(), 4u);
  SQLRowSourcePtr copy = group->Clone(nullptr);
  EXPECT_EQ(Rows(*copy), first);
  EXPECT_EQ(Rows(*group, false), first);
}

// 10^5 groups at 71 cache rows: both buffers spill, and the groups are sqlite3's.
TEST(SQLRSGroup, SpillsBeyondTheCacheRowsAndStillGroupsAsSqlite) {
  CacheRows cache(71);
  std::mt19937 random(5);
  Table rows;
  // Every key once in a shuffled order, a fifth of them again: rows update spilled groups.
  std::vector<int> keys(100000);
  for (int i = 0; i < 100000; ++i) keys[size_t(i)] = i;
  for (int i = 0; i < 20000; ++i) keys.push_back(int(random() % 100000));
  std::shuffle(keys.begin(), keys.end(), random);
  for (int k : keys)
    rows.push_back({k % 9973 == 0 ? "NULL" : std::to_string(k), std::to_string(int(random() % 1000) - 500)});
  auto group = Group(Leaf("ii", rows), {{0, -1}}, {Spec(0, -1), Spec(), Fn(Spec::SUM, 1), Fn(Spec::MIN, 1)});
  SQLPrepareContext ctx(0);
  group->Prepare(ctx);
  group->Exec();
  std::vector<std::string> got;
  while (group->Fetch() != 0) got.push_back(RowText(*group));
  EXPECT_TRUE(group->KeyBuffer()->Spilled());
  EXPECT_TRUE(group->AccumulatorBuffer()->Spilled());
  group->Break();
  EXPECT_EQ(got.size(), 100000u - 10u);  // the NULL keys are one group
  EXPECT_EQ(got, Sqlite("ii", rows, "SELECT c0, COUNT(*), SUM(c1), MIN(c1) FROM t GROUP BY c0 ORDER BY c0 NULLS LAST"));
}

// A spill that cannot be written throws QP020; the group runs again once it can.
TEST(SQLRSGroup, AFailedSpillThrowsQP020AndTheGroupRunsAgain) {
  CacheRows cache(2);
  Table rows;
  for (int i = 0; i < 60; ++i) rows.push_back({std::to_string(i % 20), std::to_string(i)});
  auto group = Group(Leaf("ii", rows), {{0, -1}}, {Spec(0, -1), Spec()});
  SQLPrepareContext ctx(0);
  group->Prepare(ctx);
  group->Exec();
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit none = old;
  none.rlim_cur = 0;
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &none);
  try {
    group->Fetch();
    ADD_FAILURE() << "no exception";
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "QP020");
  }
  setrlimit(RLIMIT_FSIZE, &old);
  group->Break();
  std::vector<std::string> got = Rows(*group, false);
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got.front(), "0|3");
  EXPECT_EQ(got.back(), "19|3");
}

TEST(SQLRSGroup, Dump) {
  auto group = Group(Leaf("ii", {}), {{1, -1}, {0, 2}}, {Spec(1, -1), Spec(0, 2), Fn(Spec::AVG, 0), Spec()});
  auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{0, -1, 1}});
  int32_t mode = 1;
  ASSERT_TRUE(group->PushSort(keys, mode));
  std::string text = DumpText(*group);
  EXPECT_NE(text.find("SQLRSGroup(\n   Group Columns:\n      GroupCol(1)\n      GroupCol(0, language=2)\n"
                      "   Sort Column Ids:\n      SortSpec(1,DESCENDING)\n   Sorts NULLs after data: False\n"
                      "   Group Specifications:\n      GroupSpec(1)\n      GroupSpec(0, language=2)\n"
                      "      GroupSpec(AVG("),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("      GroupSpec(COUNT(*))\n   Child: ["), std::string::npos) << text;
  EXPECT_NE(text.find("TestLeaf(0)\n)"), std::string::npos) << text;
}

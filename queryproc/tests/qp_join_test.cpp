// Join order planning and the walker's search ranks: levels from dependencies and ranks, the
// ORDERED hint, cycles of references, the ORDER BY tie-break, and the ranks and company-number
// checks of WHERE trees as tables of cases.
#include <string>
#include <vector>

#include "base/services.h"
#include "queryproc/qp_walk.h"
#include "queryproc/tests/qp_plan_fixture.h"
#include "tests/captured_log.h"

namespace {

using qp_plan_test::PlanTest;

TEST_F(PlanTest, OneTableGetsLevelOneAndNoPlan) {
  SqlHandle h = Parse("select a from qpttt100 where k = 1");
  ASSERT_TRUE(h) << AllErrors();
  EXPECT_EQ(Id(h)->plan, nullptr);
  EXPECT_EQ(Table(h, "qpttt100")->level, 1);
}

// The table written first in FROM is the last of the query's list: numbering follows the list.
TEST_F(PlanTest, LevelsFollowDependenciesRanksAndTheWrittenOrder) {
  struct Case {
    const char *statement;
    std::vector<std::pair<const char *, int>> levels;
  } cases[] = {
      // A constant on u's unique key ranks u 3 against t's 8: u first.
      {"select qpttt100.a from qpttt100, qpuuu100 where qpttt100.a = qpuuu100.c and qpuuu100.k = 5",
       {{"qpuuu100", 1}, {"qpttt100", 2}}},
      {"select qpuuu100.c from qpuuu100, qpttt100 where qpttt100.a = qpuuu100.c and qpttt100.k = 5",
       {{"qpttt100", 1}, {"qpuuu100", 2}}},
      // Both rank 8: the first in numbering order (the table written last) goes first.
      {"select qpttt100.a from qpttt100, qpuuu100 where qpttt100.a = qpuuu100.c", {{"qpuuu100", 1}, {"qpttt100", 2}}},
      // No condition between them: one level.
      {"select qpttt100.a from qpttt100, qpuuu100, qpvvv100 where qpttt100.k = 1",
       {{"qpttt100", 1}, {"qpuuu100", 1}, {"qpvvv100", 1}}},
      // ORDERED keeps the written order, also against the ranks.
      {"select qpttt100.a from qpvvv100, qpuuu100, qpttt100 where qpttt100.k = 1 hint ordered",
       {{"qpvvv100", 1}, {"qpuuu100", 2}, {"qpttt100", 3}}},
      // Equal ranks: the table the ORDER BY is on goes first.
      {"select qpttt100.a from qpttt100, qpuuu100 where qpttt100.a = qpuuu100.c order by qpttt100.a",
       {{"qpttt100", 1}, {"qpuuu100", 2}}},
  };
  for (const Case &c : cases) {
    qp_test::Errors().clear();
    SqlHandle h = Parse(c.statement);
    ASSERT_TRUE(h) << c.statement << "\n" << AllErrors();
    ASSERT_NE(Id(h)->plan, nullptr);
    ASSERT_EQ(qp_plan_order(Id(h), Id(h)->plan), 0) << c.statement;
    for (auto [name, level] : c.levels) EXPECT_EQ(Table(h, name)->level, level) << c.statement << ": " << name;
  }
  // The ranks of the first case before anything is placed: 3 for u, 8 for t.
  SqlHandle h = Parse(cases[0].statement);
  ASSERT_TRUE(h);
  EXPECT_EQ(qp_search_rank(Id(h), Table(h, "qpuuu100")), 3);
  EXPECT_EQ(qp_search_rank(Id(h), Table(h, "qpttt100")), 8);
}

// A statement plans at most 512 tables.
TEST_F(PlanTest, AtMost512Tables) {
  for (int n : {512, 513}) {
    std::string text = "select t0.k from qpttt100 t0";
    for (int i = 1; i < n; ++i) text += ", qpttt100 t" + std::to_string(i);
    qp_test::Errors().clear();
    SqlHandle h = Parse(text);
    if (n == 512) {
      ASSERT_TRUE(h) << AllErrors();
      ASSERT_NE(Id(h)->plan, nullptr);
      EXPECT_EQ(Id(h)->plan->count, 512);
    } else {
      EXPECT_FALSE(h);
      EXPECT_TRUE(HasError("Too many tables in query (513, at most 512)")) << AllErrors();
    }
  }
}

TEST_F(PlanTest, MutualReferencesAreACycleThatCannotBePlanned) {
  SqlHandle h = Parse(
      "select qprrr100.k from qprrr100, qpsss100 where qprrr100.rs refers to qpsss100 and qpsss100.rr refers to "
      "qprrr100");
  ASSERT_TRUE(h) << AllErrors();
  vdb_errno = 0;
  EXPECT_EQ(Plan(h), -1);
  EXPECT_EQ(vdb_errno, 301);
  std::vector<std::string> want = {"Unsupported cross dependency detected in query:",
                                   "Table qpsss100 depends on table qprrr100 (Refers to)",
                                   "Table qprrr100 depends on table qpsss100 (Refers to)"};
  EXPECT_EQ(qp_test::Errors(), want);
  EXPECT_TRUE(ntv_test::LogHolds("Table qpsss100 depends on table qprrr100 (Refers to)"));
}

// The report grows with the names: aliases far longer than a fixed line allowed come through whole.
TEST_F(PlanTest, CycleReportKeepsLongAliases) {
  const std::string r(300, 'r'), s(300, 's');
  SqlHandle h = Parse("select " + r + ".k from qprrr100 " + r + ", qpsss100 " + s + " where " + r + ".rs refers to " + s +
                      " and " + s + ".rr refers to " + r);
  ASSERT_TRUE(h) << AllErrors();
  EXPECT_EQ(Plan(h), -1);
  EXPECT_TRUE(HasError("Table " + s + " depends on table " + r + " (Refers to)")) << AllErrors();
}

// The rank of one table over a WHERE, with the other tables placed or not.
TEST_F(PlanTest, SearchRanksOfWhereTrees) {
  struct Case {
    const char *where;  // "" for no WHERE
    bool u_placed;
    int rank;
  } cases[] = {
      {"", false, 0},
      {"qpuuu100.k = 5", false, 8},                          // nothing concerns t
      {"qpttt100.k = 5", false, 3},                          // unique key given
      {"qpttt100.a = 5", false, 4},                          // key with duplicates
      {"qpttt100.s = 'x'", false, 6},                        // no key
      {"qpttt100.k = qpuuu100.c", false, 8},                 // needs u
      {"qpttt100.k = qpuuu100.c", true, 3},                  // u is placed
      {"qpttt100.k <> 5", false, 6},
      // The model keeps the written right side of an OR first.
      {"qpttt100.k = 5 or qpttt100.k = qpuuu100.c", false, 6},  // OR of 8, 3
      {"qpttt100.k = qpuuu100.c or qpttt100.k = 5", false, 8},  // OR of 3, 8
      {"qpttt100.k = 1 or qpttt100.k = 2", false, 6},           // two key equalities: 6 at least
      {"qpttt100.k = 5 and qpttt100.s = 'x'", false, 3},     // the best usable condition
      {"qpttt100.k + 1 = 5", false, 6},
      {"exists (select k from qpuuu100 where qpuuu100.c = qpttt100.a)", false, 8},
  };
  for (const Case &c : cases) {
    std::string text = std::string("select qpttt100.a from qpttt100, qpuuu100") + (*c.where ? " where " : "") + c.where;
    SqlHandle h = Parse(text);
    ASSERT_TRUE(h) << text << "\n" << AllErrors();
    if (c.u_placed) Table(h, "qpuuu100")->flags |= QPT_PLACED;
    EXPECT_EQ(qp_search_rank(Id(h), Table(h, "qpttt100")), c.rank) << text;
    EXPECT_EQ(Table(h, "qpttt100")->cost, c.rank) << text;
  }
}

// Company-number conditions: two AND-ed ones, one OR-ed with another condition (at parse time),
// and one whose value comes from its own table (when the join order ranks it).
TEST_F(PlanTest, CompanyNumberConditionErrors) {
  struct Case {
    const char *where;
    const char *error;
  } parse_errors[] = {
      {"_compnr = 1 and _compnr = 2", "Multiple AND's for qpttt100._compnr not allowed"},
      {"a = 1 and (_compnr = 1 or b = 2)", "Incorrect usage of OR for qpttt100._compnr"},
  };
  for (const Case &c : parse_errors) {
    qp_test::Errors().clear();
    EXPECT_FALSE(Parse(std::string("select a from qpttt100 where ") + c.where)) << c.where;
    EXPECT_TRUE(HasError(c.error)) << c.where << "\n" << AllErrors();
  }
  qp_test::Errors().clear();
  SqlHandle h = Parse("select qpttt100.a from qpttt100, qpuuu100 where qpttt100._compnr = qpttt100.a");
  ASSERT_TRUE(h) << AllErrors();
  EXPECT_EQ(qp_search_rank(Id(h), Table(h, "qpttt100")), -1);
  EXPECT_TRUE(HasError("Illegal usage of companynr specification")) << AllErrors();
}

// A company number taken from another table is a hard dependency: that table goes first even
// when it ranks worse.
TEST_F(PlanTest, CompanyNumberFromAnotherTableOrdersItFirst) {
  SqlHandle h =
      Parse("select qpttt100.a from qpttt100, qpuuu100 where qpttt100._compnr = qpuuu100.c and qpttt100.k = 1");
  ASSERT_TRUE(h) << AllErrors();
  ASSERT_EQ(qp_plan_order(Id(h), Id(h)->plan), 0);
  EXPECT_EQ(Table(h, "qpuuu100")->level, 1);
  EXPECT_EQ(Table(h, "qpttt100")->level, 2);
}

TEST_F(PlanTest, MatrixTraceShowsTheDependencies) {
  SqlHandle h = Parse("select qpttt100.a from qpttt100, qpuuu100 where qpttt100.a = qpuuu100.c and qpuuu100.k = 5");
  ASSERT_TRUE(h) << AllErrors();
  qp_trace_changed(0x200);
  testing::internal::CaptureStderr();
  ASSERT_EQ(qp_plan_order(Id(h), Id(h)->plan), 0);
  std::string trace = testing::internal::GetCapturedStderr();
  qp_trace_changed(0);
  EXPECT_NE(trace.find("Initial Matrix\nTable      Nr Id Cst Dep |  1 |  2 |\n"
                       "---------- -- -- --- --- +----+----+\n"),
            std::string::npos)
      << trace;
  // After the dependencies each depends on the other by the join (2); u (rank 3) is placed first.
  EXPECT_NE(trace.find("After Calculating Dependencies\n"), std::string::npos);
  EXPECT_NE(trace.find("qpuuu100    1  1   3  99 |  0 |  0 |"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Table 'qpttt100' depends on 'qpuuu100' val 2\n"), std::string::npos);
}

}  // namespace

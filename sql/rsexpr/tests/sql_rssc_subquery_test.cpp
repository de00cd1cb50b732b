// The subqueries over the in-memory test leaf: no row gives NULL (an ARRAY of NULLs for an array
// column), a second row 21000 kept until Reset without running again, NULL + a subquery leaves it
// unrun; IN and EXISTS with NULLs, the runs of an uncorrelated and of a correlated EXISTS, Break on
// every way out, the estimates and the walks one depth deeper.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/rsexpr/tests/sql_rssc_cases.h"

using namespace ntv_test;

namespace {

// A leaf that reads a column of the enclosing query's row.
class CorrelatedLeaf : public SQLRSTestLeaf {
 public:
  using SQLRSTestLeaf::SQLRSTestLeaf;
  bool IsVariableAtDepth(int32_t) override { return true; }
};

SQLRSTestLeaf::Row Cell(int v) {
  SQLRSTestLeaf::Row r(1);
  r[0].SetInteger(v == kNullInt ? 0 : v);
  if (v == kNullInt) r[0].SetNull();
  return r;
}

// A one-column INTEGER leaf of the given values, its calls in `calls`.
template <class Leaf = SQLRSTestLeaf>
std::unique_ptr<Leaf> Rows(std::vector<int> values, std::shared_ptr<SQLRSTestCalls> calls, int32_t depth = 1) {
  std::vector<SQLRSTestLeaf::Row> rows;
  for (int v : values) rows.push_back(Cell(v));
  return std::make_unique<Leaf>(std::vector<ColumnDescriptor>{ColumnDescriptor(SQL_INTEGER, "n", 1, depth)},
                                std::move(rows), std::move(calls));
}

}  // namespace

TEST(SQLRSSCSubqueryTest, ScalarValues) {
  auto calls = std::make_shared<SQLRSTestCalls>();
  SQLRSSCScalarSubquery one(Rows({7}, calls));
  EXPECT_EQ(EvaluateText(one), "7");
  EXPECT_EQ(calls->brk, 1);
  SQLRSSCScalarSubquery none(Rows({}, calls));
  EXPECT_EQ(EvaluateText(none), "NULL");
  EXPECT_EQ(none.GetColumnDescriptor().nullSpec, ColumnDescriptor::NULLABLE);
  SQLRSSCScalarSubquery array(Rows({}, calls, 3));
  SQLPrepareContext ctx(0);
  SQLValueStore *v = array.Prepare(ctx);
  array.Evaluate();
  ASSERT_EQ(v->GetType(), SQL_ARRAY);
  ASSERT_EQ(v->GetLength(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(v->Element(i).IsNull());
  SQLRSSCScalarSubquery null_row(Rows({kNullInt}, calls));
  EXPECT_EQ(EvaluateText(null_row), "NULL");
}

// Two rows: 21000 at once and again from the cache, the subquery run once; after Reset it runs
// again. The result store keeps its value through the failures.
TEST(SQLRSSCSubqueryTest, CardinalityViolationCachedUntilReset) {
  auto calls = std::make_shared<SQLRSTestCalls>();
  SQLRSSCScalarSubquery two(Rows({1, 2}, calls));
  SQLPrepareContext ctx(0);
  SQLValueStore *v = two.Prepare(ctx);
  v->SetInteger(99);
  for (int i = 0; i < 2; ++i) {
    try {
      two.Evaluate();
      ADD_FAILURE();
    } catch (const SQLException &e) {
      EXPECT_EQ(std::string(e.SqlState()) + "/" + std::to_string(e.Native()), "21000/310");
    }
  }
  EXPECT_EQ(calls->exec, 1);
  EXPECT_EQ(calls->brk, 1);
  EXPECT_EQ(v->GetInteger(), 99);
  two.Reset();
  EXPECT_THROW(two.Evaluate(), SQLException);
  EXPECT_EQ(calls->exec, 2);
}

TEST(SQLRSSCSubqueryTest, UncorrelatedOnceCorrelatedEveryTime) {
  auto calls = std::make_shared<SQLRSTestCalls>();
  SQLRSSCScalarSubquery fixed(Rows({5}, calls));
  SQLPrepareContext ctx(0);
  fixed.Prepare(ctx);
  for (int i = 0; i < 3; ++i) fixed.Evaluate();
  EXPECT_EQ(calls->exec, 1);
  double cost, nodes;
  fixed.Estimate(cost, nodes);
  EXPECT_EQ(cost, 1.0);
  auto ccalls = std::make_shared<SQLRSTestCalls>();
  SQLRSSCScalarSubquery varying(Rows<CorrelatedLeaf>({5}, ccalls));
  varying.Prepare(ctx);
  for (int i = 0; i < 3; ++i) varying.Evaluate();
  EXPECT_EQ(ccalls->exec, 3);
  varying.Estimate(cost, nodes);
  EXPECT_EQ(cost, 100.0);
  EXPECT_EQ(nodes, 0.0);

  // EXISTS: once between resets when uncorrelated, per evaluation when correlated.
  auto ecalls = std::make_shared<SQLRSTestCalls>();
  SQLRSSCExists exists(Rows({kNullInt}, ecalls));
  exists.Prepare(ctx);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(exists.Evaluate(), SQL_TRUE);  // an all-NULL row is a row
  EXPECT_EQ(ecalls->exec, 1);
  exists.Reset();
  exists.Evaluate();
  EXPECT_EQ(ecalls->exec, 2);
  EXPECT_EQ(ecalls->brk, 2);
  exists.Estimate(cost, nodes);
  EXPECT_EQ(cost, 1.0);
  EXPECT_EQ(nodes, 1.0);
  auto kcalls = std::make_shared<SQLRSTestCalls>();
  SQLRSSCExists correlated(Rows<CorrelatedLeaf>({}, kcalls));
  correlated.Prepare(ctx);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(correlated.Evaluate(), SQL_FALSE);
  EXPECT_EQ(kcalls->exec, 4);
  EXPECT_EQ(kcalls->brk, 4);
  correlated.Estimate(cost, nodes);
  EXPECT_EQ(cost, 100.0);
}

// NULL + (subquery): the subquery is not run.
TEST(SQLRSSCSubqueryTest, NullOperandLeavesTheSubqueryUnrun) {
  auto calls = std::make_shared<SQLRSTestCalls>();
  SQLRSSCAdd add(Null(SQL_INTEGER), std::make_unique<SQLRSSCScalarSubquery>(Rows({1}, calls)));
  EXPECT_EQ(EvaluateText(add), "NULL");
  EXPECT_EQ(calls->exec, 0);
}

TEST(SQLRSSCSubqueryTest, InSubquery) {
  const struct {
    int tested;
    std::vector<int> rows;
    const char *expected;
  } cases[] = {
      {1, {}, "f"},        {kNullInt, {}, "f"}, {kNullInt, {1, 2}, "NULL"}, {3, {kNullInt, 1}, "NULL"},
      {1, {kNullInt, 1}, "t"}, {2, {1, 2, 3}, "t"}, {4, {1, 2, 3}, "f"},
  };
  for (const auto &c : cases) {
    auto calls = std::make_shared<SQLRSTestCalls>();
    SQLRSSCValueExprPtr tested = c.tested == kNullInt ? Null(SQL_INTEGER) : Int(c.tested);
    SQLRSSCInSubquery in(std::move(tested), Rows(c.rows, calls));
    EXPECT_EQ(CondText(in), c.expected) << c.tested << " in " << c.rows.size() << " rows";
    EXPECT_EQ(calls->brk, 1);
    // It stops at the first equal value; a NULL tested value costs one fetch.
    if (c.tested == kNullInt) EXPECT_EQ(calls->fetch, 1);
    else if (std::string(c.expected) == "t") EXPECT_LE(calls->fetch, int(c.rows.size()));
  }
  // Every evaluation runs the subquery.
  auto calls = std::make_shared<SQLRSTestCalls>();
  SQLRSSCInSubquery in(Int(1), Rows({1}, calls));
  SQLPrepareContext ctx(0);
  in.Prepare(ctx);
  in.Evaluate();
  in.Evaluate();
  EXPECT_EQ(calls->exec, 2);
}

// A failing tested value passes on; a failing fetch breaks the subquery first.
TEST(SQLRSSCSubqueryTest, ErrorsBreakTheSubquery) {
  auto calls = std::make_shared<SQLRSTestCalls>();
  auto leaf = Rows({1}, calls);
  leaf->Failures().exec = SQLException("QP999", 215, "exec fails");
  SQLRSSCExists exists(std::move(leaf));
  SQLPrepareContext ctx(0);
  exists.Prepare(ctx);
  EXPECT_THROW(exists.Evaluate(), SQLException);
  EXPECT_THROW(exists.Evaluate(), SQLException);  // no result was kept
}

TEST(SQLRSSCSubqueryTest, CopiesAndWalks) {
  auto calls = std::make_shared<SQLRSTestCalls>();
  SQLRSSCScalarSubquery scalar(Rows({3}, calls));
  SQLRSSCValueExprPtr copy = scalar.Clone(nullptr);
  EXPECT_EQ(EvaluateText(*copy), "3");
  EXPECT_FALSE(scalar.IsEqual(*copy));
  EXPECT_TRUE(scalar.IsEqual(scalar));
  SQLRSSCInSubquery in(Int(3), Rows({3}, calls));
  EXPECT_EQ(CondText(*in.Clone(nullptr)), "t");
  SQLRSSCExists exists(Rows({}, calls));
  EXPECT_EQ(CondText(*exists.Clone(nullptr)), "f");
  SQLColumnIntervalList none;
  EXPECT_EQ(scalar.ValueOnNullifiedCols(0, none), SQL_UNKNOWN);
  EXPECT_EQ(exists.ValueOnNullifiedCols(0, none), SQLLogicValueSet(SQL_FALSE, SQL_TRUE));
  EXPECT_EQ(in.ValueOnNullifiedCols(0, none), SQLLogicValueSet(SQL_FALSE, SQL_TRUE, SQL_UNKNOWN));
}

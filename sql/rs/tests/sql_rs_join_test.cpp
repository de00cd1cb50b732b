// The join row source: each join type against sqlite3 with NULL keys, as built and with its
// condition moved into the inner side over parameters; the outer rows and their nullability, the
// right join's order and row limit, the full join's buffer (spilling too), NULL arrays, the
// states a Break sees, a second Prepare, the answers over nullified columns and the dump.
#include <gtest/gtest.h>

#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/tests/rs_join_cases.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"

using namespace rs_test;

namespace {

std::vector<std::string> SqliteJoin(const JoinCase &c, const Table &left = kLeftRows, const Table &right = kRightRows) {
  return Sorted(SqliteScript(JoinTables("CREATE TABLE", "TEXT", left, right) + JoinQuery(c) + ";\n"));
}

std::string Name(const JoinCase &c) { return JoinQuery(c); }

// A leaf of INTEGER rows 1 .. n with a NOT NULL column.
std::unique_ptr<ntv_test::SQLRSTestLeaf> Counting(int32_t n,
                                                  std::shared_ptr<ntv_test::SQLRSTestCalls> calls =
                                                      std::make_shared<ntv_test::SQLRSTestCalls>()) {
  return ntv_test::SQLRSTestLeaf::Counting(n, std::move(calls));
}
SQLRSSCValueExprPtr N(int32_t c) { return std::make_unique<SQLRSSCColumnRef>(0, c, ColumnDescriptor(SQL_INTEGER, "n", 1)); }

}  // namespace

TEST(SQLRSJoin, EveryTypeAsSqliteBuiltAndParameterised) {
  for (const JoinCase &c : JoinCases()) {
    auto built = JoinTree(c);
    EXPECT_EQ(Sorted(Rows(*built)), SqliteJoin(c)) << Name(c);
    SQLRowSourcePtr tree = SQLRowSource::OptimizeSubtree(JoinTree(c));
    auto *join = dynamic_cast<SQLRSJoin *>(tree.get());
    ASSERT_NE(join, nullptr) << Name(c);
    if (c.type != SQLRSJoin::FULL) {
      // The condition is a filter of the inner side over one parameter, fed by the driving key.
      EXPECT_EQ(join->Condition(), nullptr) << Name(c);
      ASSERT_EQ(join->Parameters().size(), 1u) << Name(c);
      EXPECT_EQ(join->ParameterColumns(), intList{c.type == SQLRSJoin::RIGHT ? 2 : 0}) << Name(c);
      SQLRowSource *inner = c.type == SQLRSJoin::RIGHT ? join->Left() : join->Right();
      EXPECT_NE(dynamic_cast<SQLRSFilter *>(inner), nullptr) << Name(c);
    } else {
      EXPECT_NE(join->Condition(), nullptr);
    }
    EXPECT_EQ(Sorted(Rows(*tree)), SqliteJoin(c)) << Name(c);
  }
}

TEST(SQLRSJoin, AnEmptySideAsSqlite) {
  for (const JoinCase &c : JoinCases()) {
    if (c.oper != SQL_EQUAL) continue;
    for (bool left_empty : {true, false}) {
      Table left = left_empty ? Table{} : kLeftRows, right = left_empty ? kRightRows : Table{};
      auto tree = JoinTree(c, left, right);
      EXPECT_EQ(Sorted(Rows(*tree)), SqliteJoin(c, left, right)) << Name(c) << " left empty " << left_empty;
    }
  }
}

TEST(SQLRSJoin, OuterRowsOncePerUnmatchedDrivingRowAndNullable) {
  // Left rows 1, 2 against 1, 2, 3 on l <> r: each left row meets three inner rows of which one
  // fails, giving two rows and no NULL row.
  SQLRSJoin join(SQLRSJoin::LEFT, Counting(2), Counting(3), Compare(N(0), SQL_NOT_EQUAL, N(1)));
  EXPECT_EQ(Rows(join), (std::vector<std::string>{"1|2", "1|3", "2|1", "2|3"}));
  EXPECT_EQ(join.GetColumnDescriptor(0)->nullSpec, 1);
  EXPECT_EQ(join.GetColumnDescriptor(1)->nullSpec, ColumnDescriptor::NULLABLE);
  // No inner row matches: the inner join emits nothing, the left join each row once.
  for (int32_t type : {SQLRSJoin::INNER, SQLRSJoin::LEFT}) {
    SQLRSJoin none(type, Counting(2), Counting(3), Compare(N(0), SQL_GREATER_THAN, std::make_unique<SQLRSSCIntegerConst>(5)));
    std::vector<std::string> expected;
    if (type == SQLRSJoin::LEFT) expected = {"1|NULL", "2|NULL"};
    EXPECT_EQ(Rows(none), expected);
  }
  // The right join makes the left side nullable, the full join both.
  SQLRSJoin right(SQLRSJoin::RIGHT, Counting(1), Counting(1), nullptr);
  EXPECT_EQ(right.GetColumnDescriptor(0)->nullSpec, ColumnDescriptor::NULLABLE);
  EXPECT_EQ(right.GetColumnDescriptor(1)->nullSpec, 1);
  SQLRSJoin full(SQLRSJoin::FULL, Counting(1), Counting(1), nullptr);
  EXPECT_EQ(full.GetColumnDescriptor(0)->nullSpec, ColumnDescriptor::NULLABLE);
  EXPECT_EQ(full.GetColumnDescriptor(1)->nullSpec, ColumnDescriptor::NULLABLE);
}

TEST(SQLRSJoin, ARightJoinDrivesWithTheRightChildAndTakesItsLimit) {
  auto lc = std::make_shared<ntv_test::SQLRSTestCalls>(), rc = std::make_shared<ntv_test::SQLRSTestCalls>();
  SQLRSJoin join(SQLRSJoin::RIGHT, Leaf("i", {{"2"}, {"1"}}, lc), Leaf("i", {{"3"}, {"1"}, {"2"}}, rc),
                 Compare(Ref(0), SQL_EQUAL, Ref(1)));
  EXPECT_EQ(Rows(join), (std::vector<std::string>{"NULL|3", "1|1", "2|2"}));
  join.SetMaxRows(2);
  EXPECT_EQ(rc->set_max_rows, 1);
  EXPECT_EQ(lc->set_max_rows, 0);
  EXPECT_EQ(Rows(join, false), (std::vector<std::string>{"NULL|3", "1|1"}));
  // Inner: no limit goes down; left: to the left child.
  auto ic = std::make_shared<ntv_test::SQLRSTestCalls>();
  SQLRSJoin inner(SQLRSJoin::INNER, Counting(1, ic), Counting(1), nullptr);
  inner.SetMaxRows(1);
  EXPECT_EQ(ic->set_max_rows, 0);
  SQLRSJoin left(SQLRSJoin::LEFT, Counting(1, ic), Counting(1), nullptr);
  left.SetMaxRows(1);
  EXPECT_EQ(ic->set_max_rows, 1);
}

TEST(SQLRSJoin, AFullJoinEndsWithTheRightRowsNoLeftRowMatched) {
  auto full = [](const Table &l, const Table &r, bool condition = true) {
    return std::make_unique<SQLRSJoin>(SQLRSJoin::FULL, Leaf("i", l), Leaf("i", r),
                                       condition ? Compare(Ref(0), SQL_EQUAL, Ref(1)) : nullptr);
  };
  EXPECT_EQ(Rows(*full({{"1"}, {"2"}}, {{"2"}, {"3"}})), (std::vector<std::string>{"1|NULL", "2|2", "NULL|3"}));
  // A right row two left rows match comes twice and never as unmatched.
  EXPECT_EQ(Rows(*full({{"2"}, {"2"}}, {{"2"}, {"3"}})), (std::vector<std::string>{"2|2", "2|2", "NULL|3"}));
  // Without a condition every pair joins.
  EXPECT_EQ(Rows(*full({{"1"}, {"2"}}, {{"3"}}, false)), (std::vector<std::string>{"1|3", "2|3"}));
  // The buffer spills beyond two rows in memory: the matched marks reach the file, and a second
  // execution starts from a buffer of its own rows only.
  CacheRows small(2);
  Table left = {{"5"}, {"1"}, {"3"}}, right = {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}};
  auto spilled = full(left, right);
  std::vector<std::string> expected = {"5|5", "1|1", "3|3", "NULL|2", "NULL|4", "NULL|6"};
  EXPECT_EQ(Rows(*spilled), expected);
  EXPECT_EQ(Rows(*spilled, false), expected);
  JoinCase c{SQLRSJoin::FULL, SQL_EQUAL};
  EXPECT_EQ(Sorted(Rows(*JoinTree(c))), SqliteJoin(c));
}

TEST(SQLRSJoin, ANullableArrayIsNulledElementByElement) {
  ColumnDescriptor array(SQL_INTEGER, "a", 0, 0, ColumnDescriptor::FIXED, 2, 3);
  SQLValueStore three;
  three.SetArray(3);
  for (uint32_t e = 0; e < 3; ++e) three.Element(e).SetInteger(int32_t(e) + 7);
  ntv_test::SQLRSTestLeaf::Row row(2);
  row[0].SetInteger(1);
  row[1] = three;
  auto right = std::make_unique<ntv_test::SQLRSTestLeaf>(
      std::vector<ColumnDescriptor>{ColumnDescriptor(SQL_INTEGER, "k", 1), array},
      std::vector<ntv_test::SQLRSTestLeaf::Row>{row});
  SQLRSJoin join(SQLRSJoin::LEFT, Counting(2), std::move(right), Compare(N(0), SQL_EQUAL, N(1)));
  EXPECT_EQ(Rows(join), (std::vector<std::string>{"1|1|7/8/9/", "2|NULL|NULL/NULL/NULL/"}));
  EXPECT_EQ(join.GetValueStoreAddr(2)->GetType(), SQL_ARRAY);
}

TEST(SQLRSJoin, BreakClosesTheInnerSideOnlyWhileItIsOpen) {
  auto lc = std::make_shared<ntv_test::SQLRSTestCalls>(), rc = std::make_shared<ntv_test::SQLRSTestCalls>();
  SQLRSJoin join(SQLRSJoin::INNER, Counting(2, lc), Counting(2, rc), nullptr);
  SQLPrepareContext ctx(0);
  join.Prepare(ctx);
  join.Exec();
  join.Break();
  EXPECT_EQ(lc->brk, 1);
  EXPECT_EQ(rc->brk, 0);
  join.Exec();
  ASSERT_EQ(join.Fetch(), 1);
  EXPECT_EQ(RowText(join), "1|1");
  join.Break();
  EXPECT_EQ(lc->brk, 2);
  EXPECT_EQ(rc->brk, 1);
  // Skipping fetches and drops rows.
  join.Exec();
  EXPECT_EQ(join.SkipRows(3), 3);
  ASSERT_EQ(join.Fetch(), 1);
  EXPECT_EQ(RowText(join), "2|2");
}

namespace {
// The rows of its child in stores of its own, made anew by each Prepare.
class Restoring : public ntv_test::SQLRSTestRefusing<SQLRowSource> {
 public:
  explicit Restoring(SQLRowSourcePtr child) : child_(std::move(child)) {}
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *s) override { return NatSubqueryStub("Restoring", s); }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPSubqueryStub("Restoring", c, b, g);
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override { return std::make_unique<Restoring>(child_->Clone(ctx)); }
  void DoPrepare(SQLPrepareContext &ctx) override {
    child_->Prepare(ctx);
    stores_ = std::make_unique<std::vector<SQLValueStore>>(size_t(child_->GetNumCols()));
  }
  int32_t DoGetNumCols() override { return child_->GetNumCols(); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t c) override { return child_->GetColumnDescriptor(c); }
  SQLValueStore *DoGetValueStoreAddr(int32_t c) override { return &(*stores_)[size_t(c)]; }
  void DoSetMaxRows(int32_t) override {}
  void DoExec() override { child_->Exec(); }
  int32_t DoFetch() override {
    if (child_->Fetch() == 0) return 0;
    for (size_t i = 0; i < stores_->size(); ++i) (*stores_)[i].Assign(*child_->GetValueStoreAddr(int32_t(i)));
    return 1;
  }
  int32_t DoSkipRows(int32_t) override { return -1; }
  void DoBreak() override { child_->Break(); }
  void Dump() override {}
  int32_t AcceptChildren(SQLVisitor &visitor) override {
    visitor.Push(this);
    return 0;
  }

 private:
  SQLRowSourcePtr child_;
  std::unique_ptr<std::vector<SQLValueStore>> stores_;
};
}  // namespace

// The parameter that carries the driving key is fed from the store the driving child hands out
// after a second Prepare, not from the one of the first.
TEST(SQLRSJoin, APreparedAgainJoinReadsTheDrivingChildsNewStores) {
  SQLRowSourcePtr tree = SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSJoin>(
      SQLRSJoin::INNER, std::make_unique<Restoring>(Counting(2)), Counting(3), Compare(N(0), SQL_EQUAL, N(1))));
  auto *join = dynamic_cast<SQLRSJoin *>(tree.get());
  ASSERT_NE(join, nullptr);
  ASSERT_EQ(join->ParameterColumns(), intList{0});
  EXPECT_EQ(Rows(*tree), (std::vector<std::string>{"1|1", "2|2"}));
  EXPECT_EQ(Rows(*tree), (std::vector<std::string>{"1|1", "2|2"}));
}

TEST(SQLRSJoin, NullifiedColumnsAnsweredByTheChildrenByType) {
  // A leaf that rejects everything, and one that does not.
  struct Rejecting : ntv_test::SQLRSTestLeaf {
    Rejecting(bool r) : SQLRSTestLeaf(LeafColumns("i"), {}), rejects(r) {}
    bool RejectsAllOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override { return rejects; }
    bool rejects;
  };
  const SQLColumnIntervalList any{{0, 1}};
  //          type                 left  right  answer
  struct { int32_t type; bool l, r, answer; } cases[] = {
      {SQLRSJoin::INNER, false, true, true},  {SQLRSJoin::INNER, false, false, false},
      {SQLRSJoin::LEFT, false, true, false},  {SQLRSJoin::LEFT, true, false, true},
      {SQLRSJoin::RIGHT, true, false, false}, {SQLRSJoin::RIGHT, false, true, true},
      {SQLRSJoin::FULL, true, false, false},  {SQLRSJoin::FULL, true, true, true},
  };
  for (const auto &c : cases) {
    SQLRSJoin join(c.type, std::make_unique<Rejecting>(c.l), std::make_unique<Rejecting>(c.r), nullptr);
    EXPECT_EQ(join.RejectsAllOnNullifiedCols(0, any), c.answer) << c.type << c.l << c.r;
  }
}

TEST(SQLRSJoin, DumpAndClone) {
  auto join = JoinTree({SQLRSJoin::LEFT, SQL_EQUAL});
  std::string text = DumpText(*join);
  EXPECT_NE(text.find("SQLRSJoin(\n"), std::string::npos) << text;
  EXPECT_NE(text.find("JoinType: LEFT OUTER JOIN\n"), std::string::npos) << text;
  EXPECT_LT(text.find("LeftRS: "), text.find("RightRS: "));
  EXPECT_NE(text.find("Join condition: Comparison\n"), std::string::npos) << text;
  SQLRSJoin bare(SQLRSJoin::FULL, Counting(1), Counting(1), nullptr);
  EXPECT_NE(DumpText(bare).find("Join condition: -- none --\n"), std::string::npos);
  // A clone joins the same rows, with a fresh state.
  SQLRowSourcePtr copy = join->Clone(nullptr);
  EXPECT_EQ(Rows(*copy), Rows(*join));
}

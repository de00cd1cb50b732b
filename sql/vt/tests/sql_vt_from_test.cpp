// The scope levels that need no dictionary (select-list and derived-table levels over hand-built
// columns), a scope deeper than ten levels, the join nodes over test inputs (columns, dump, row
// source) and the stops no statement reaches.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sql/rs/sql_rs_join.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/sql_pt_table_ref.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_join.h"
#include "sql/vt/sql_vt_multijoin.h"
#include "sql/vt/sql_vt_scope_levels.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/tests/sql_vt_test_scope.h"
#include "sql/vt/tests/sql_vt_test_util.h"

using ntv_test::SQLRSTestLeaf;
using ntv_test::Answer;
using ntv_test::WrittenName;
using ntv_test::SQLTraceCapture;

namespace {

// An input of n INTEGER columns c0 .. c(n-1) that dumps its name and reads one row.
class SQLVTTestNode : public SQLVTNode {
 public:
  // The names restart at c0 in each node, so two inputs of a join share column names and only the
  // position tells their columns apart.
  SQLVTTestNode(std::string name, int32_t columns) : name_(std::move(name)) {
    for (int32_t i = 0; i < columns; ++i) columns_.emplace_back(SQL_INTEGER, ("c" + std::to_string(i)).c_str(), 1);
  }
  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override {
    return nullptr;
  }
  // The single row holds its own column number in each field. The row is sized to the column count
  // first, because the loop writes by index.
  SQLRowSourcePtr DoCreateRS() override {
    std::vector<SQLRSTestLeaf::Row> rows(1, SQLRSTestLeaf::Row(columns_.size()));
    for (size_t i = 0; i < columns_.size(); ++i) rows[0][i].SetInteger(int32_t(i));
    return std::make_unique<SQLRSTestLeaf>(columns_, std::move(rows));
  }
  // The pointer goes into the node's own vector. It stays valid because the columns do not change
  // after construction; the index is not checked.
  const ColumnDescriptor *GetColumnDescriptor(int32_t i) override { return &columns_[size_t(i)]; }
  int32_t GetNumCols() override { return int32_t(columns_.size()); }
  bool IsForUpdate() override { return false; }
  void Dump() override {
    SQLTrace::Instance() << "TestNode(" << name_.c_str() << ")";
    SQLTrace::Instance().EndLine();
  }
  // The node has no names to resolve, so it hands its owner back and remains in the tree.
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &, SQLStatementContext &, int32_t,
                                   const SQLVTOuterList *, SQL_WHERE_USED *) override {
    return self;
  }
  void CheckTypes() override {}
  void CheckArrays() override {}
  void SetIndexHintsOnTables(SQLVTIndexHintList &) override {}
  bool IsGroupByQuery() override { return false; }

 private:
  std::string name_;
  std::vector<ColumnDescriptor> columns_;
};

SQLVTColumnInfo Info(const char *qualifier, const char *name, SQLVTTable *table = nullptr,
                     const char *underlying = nullptr) {
  SQLVTColumnInfo c;
  c.descriptor = ColumnDescriptor(SQL_INTEGER, name, 1);
  c.qualifier = qualifier;
  c.table = table;
  // Without an underlying name `column_name` keeps its default. The scope can recognise two
  // entries as one column only by table and column name, so such entries remain distinct.
  if (underlying) c.column_name = SQLString(underlying);
  return c;
}


}  // namespace

TEST(SQLVTFromScope, SelectListAndDerivedLevels) {
  SQLVTTable a;
  a.SetTableName("tcaaa001");
  // Entries 2 and 3 are the same table column under the same qualifier. Entries 4 and 5 share a
  // name but have no table behind them. Entries 6 and 7 are one table column under the qualifiers
  // u and v. The cases below rest on these three pairs.
  std::vector<SQLVTColumnInfo> columns = {Info("t", "x"),        Info("", "x.y"),           Info("t", "a", &a, "a"),
                                          Info("t", "a", &a, "a"), Info("", "b"),           Info("", "b"),
                                          Info("u", "c", &a, "c"),  Info("v", "c", &a, "c")};
  SQLVTScope scope;
  scope.Push(std::make_unique<SQLVTColumnScopeLevel>(columns));
  // An answer reads level:column and then the qualifier, with a dash for an empty one, so "0:3 t"
  // is column 3 of the innermost level under t. An error appears as its state, message and
  // position.
  const struct {
    const char *name;
    bool one_token;
    const char *answer;
  } cases[] = {
      {"t.x", false, "0:0 t"},
      {"x", false, "0:0 t"},
      {"s.x", false, "none"},
      // One token with a dot is tried again as a column of that name; two tokens are not.
      {"x.y", true, "0:1 -"},
      {"x.y", false, "none"},
      // The same column shown twice: the later entry answers.
      {"a", false, "0:3 t"},
      {"b", false, "42I02 Ambiguous column reference 'b' @0"},
      // One table column under two qualifiers is two columns.
      {"c", false, "42I02 Ambiguous column reference 'c' @0"},
      {"v.c", false, "0:7 v"},
  };
  for (const auto &c : cases) EXPECT_EQ(Answer(scope, c.name, c.one_token), c.answer) << c.name;
  // A select list answers no set function's argument and has no tables.
  EXPECT_EQ(Answer(scope, "x", false, true), "none");
  EXPECT_TRUE(scope.HasNoTables());

  // The derived table d over the select list: unqualified or under d, never under another name.
  scope.Push(std::make_unique<SQLVTDerivedTableScopeLevel>(scope.Pop(), "d"));
  // The select list was popped and wrapped, so there is still one level and the answer stays 0:0.
  // Only the qualifier has changed from t to d.
  EXPECT_EQ(Answer(scope, "d.x"), "0:0 d");
  EXPECT_EQ(Answer(scope, "x"), "0:0 d");
  // The qualifiers used inside the derived table are hidden from outside.
  EXPECT_EQ(Answer(scope, "t.x"), "none");
  // The bare select list gave "none" for a set function's argument, while the derived table finds
  // the column and refuses it with an error.
  EXPECT_EQ(Answer(scope, "d.x", false, true),
            "42I21 Aggregate function applied to column 'd.x', which is not a column of a grouped table. @0");
  SQLVTTableInfo info;
  EXPECT_TRUE(scope.LookupTable("d", info));
  // The lookup succeeds although `table` is null: a derived table fills `derived` instead, so a
  // caller has to see which of the two is set.
  EXPECT_EQ(info.table, nullptr);
  EXPECT_NE(info.derived, nullptr);
  EXPECT_FALSE(scope.LookupTable("t", info));
  EXPECT_EQ(scope.GetNumTables(), 1);
  // The count includes repeated entries, so all eight columns of the select list are counted.
  EXPECT_EQ(scope.GetNumCols(), 8);
}

TEST(SQLVTFromScope, GrowsPastTenLevels) {
  SQLVTScope scope;
  scope.Push(std::make_unique<SQLVTColumnScopeLevel>(std::vector<SQLVTColumnInfo>{Info("o", "deep")}));
  // The levels d0 to d13 go on top of the one that holds "deep", which makes 15 in all.
  for (int i = 0; i < 14; ++i)
    scope.Push(std::make_unique<SQLVTDerivedTableScopeLevel>(
        std::make_unique<SQLVTColumnScopeLevel>(std::vector<SQLVTColumnInfo>{Info("", "x")}), "d" + std::to_string(i)));
  EXPECT_EQ(scope.Count(), 15);
  // Levels are numbered back from the innermost, which is 0. "deep" is 14 levels out, and d3, the
  // fifth level pushed, is 10 levels out.
  EXPECT_EQ(Answer(scope, "deep"), "-14:0 o");
  EXPECT_EQ(Answer(scope, "d3.x"), "-10:0 d3");
  // All 14 derived tables have a column x, yet this is not ambiguous: the search ends at the
  // innermost level that answers. Ambiguity arises only within one level.
  EXPECT_EQ(Answer(scope, "x"), "0:0 d13");
}

TEST(SQLVTFromJoin, ColumnsDumpAndRowSource) {
  SQLVTJoin join(SQLVTJoin::LEFT, std::make_unique<SQLVTTestNode>("l", 3), std::make_unique<SQLVTTestNode>("r", 2),
                 nullptr);
  // The columns of the left input come first, then those of the right: 3 + 2 = 5. Index 3 is
  // therefore the right input's column 0, which is why its name is c0 again.
  EXPECT_EQ(join.GetNumCols(), 5);
  EXPECT_EQ(join.GetColumnDescriptor(2)->name, "c2");
  EXPECT_EQ(join.GetColumnDescriptor(3)->name, "c0");
  EXPECT_FALSE(join.IsGroupByQuery());
  {
    // The block ends this capture before the later part of the test opens its own.
    SQLTraceCapture capture(1);
    join.Dump();
    EXPECT_EQ(capture.Text(),
              "VTJoin(\n"
              "   JoinType: LEFT OUTER JOIN\n"
              "   LeftChild:\n"
              "      TestNode(l)\n"
              "   RightChild:\n"
              "      TestNode(r)\n"
              ")\n");
  }
  SQLRowSourcePtr rs = join.CreateRS();
  // The join type and condition belong to the concrete class, so the general row source is cast; a
  // source of another class would give null and stop the test.
  auto *rs_join = dynamic_cast<SQLRSJoin *>(rs.get());
  ASSERT_NE(rs_join, nullptr);
  EXPECT_EQ(rs_join->JoinType(), SQLRSJoin::LEFT);
  // The join was built without a condition, and the row source must be given none either.
  EXPECT_EQ(rs_join->Condition(), nullptr);

  // Two company-number joins dump two lines in their order.
  SQLParameter p1, p2;
  // Column numbers and parameters are paired by position: column 2 goes with p1 and column 0 with
  // p2. The numbers descend so that a dump sorted by column would fail the order check.
  SQLVTCompnrJoin cj(std::make_unique<SQLVTTestNode>("l", 3), std::make_unique<SQLVTTestNode>("r", 2),
                     SQLVTJoin::INNER, std::make_unique<ntv_test::SQLVTSCTestCond>("on"), {2, 0}, {&p1, &p2},
                     nullptr);
  EXPECT_FALSE(cj.IsGroupByQuery());
  SQLTraceCapture capture(1);
  cj.Dump();
  // What the dump prints after "Parameter: " is not compared, so the test looks for fragments and
  // their order instead of the whole text.
  std::string text = capture.Text();
  size_t first = text.find("ColumnId: 2 Parameter: "), second = text.find("ColumnId: 0 Parameter: ");
  // rfind with start 0 can match only at the beginning, so this tests the prefix.
  EXPECT_EQ(text.rfind("VTCompnrJoin(\n   JoinType: INNER JOIN\n", 0), 0u) << text;
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_LT(first, second) << text;
  EXPECT_NE(text.find("   JoinCond:\n      TestCond(on)\n)\n"), std::string::npos) << text;
}

// The DeathTest ending of the suite name makes GoogleTest run it before the ordinary suites.
TEST(SQLVTFromDeathTest, StopsNoStatementReaches) {
  SQLStatementContext ctx;
  // The stops never read the keys.
  alignas(16) char no_keys[64] = {};
  SQLRetrySpecList &keys = *reinterpret_cast<SQLRetrySpecList *>(no_keys);
  SQLVTIndexHintList hints;
  SQLVTTableInfo info;
  struct Case {
    // The call is wrapped so that building the table does not run it; it would end the process
    // there.
    std::function<void()> call;
    const char *text;
  } cases[] = {
      {[&] { SQLVTColumnScopeLevel({}).GetTableInfo("t", info); }, "SQLVTColumnScopeLevel::GetTableInfo\\(\\) called"},
      {[&] { SQLVTColumnScopeLevel({}).GetTableInfoByPos(0, info); },
       "SQLVTColumnScopeLevel::GetTableInfoByPos\\(\\) called"},
      {[&] { SQLVTTableScopeLevel(true).GetColumnNullSpec(0, nullptr); },
       "SQLVTTableScopeLevel::GetColumnNullSpec\\(\\) called"},
      {[&] {
         // The hit is only an output argument that the signature asks for; the stop comes before
         // any answer.
         SQLVTScopeHit hit;
         SQLVTTableScopeLevel(true).GetColumnInfoByPos(0, hit);
       },
       "SQLVTTableScopeLevel::GetColumnInfoByPos\\(\\) called"},
      {[&] { SQLVTTable().BuildRetryFilter(ctx, nullptr, keys); }, "SQLVTTable::BuildRetryFilter\\(\\) called"},
      {[&] { SQLVTTable().SetIndexHintsOnTables(hints); }, "SQLVTTable::SetIndexHintsOnTables\\(\\) called"},
      {[&] { SQLVTMultiJoin().BuildRetryFilter(ctx, nullptr, keys); }, "SQLVTMultiJoin::BuildRetryFilter\\(\\) called"},
      {[&] {
         // The join needs two inputs to be built, but their content plays no part, so one column
         // each is enough.
         SQLVTJoin(0, std::make_unique<SQLVTTestNode>("l", 1), std::make_unique<SQLVTTestNode>("r", 1), nullptr)
             .IsForUpdate();
       },
       "SQLVTJoin::IsForUpdate\\(\\) called"},
      {[&] {
         SQLVTConstLeftOuterJoin(std::make_unique<SQLVTTestNode>("l", 1),
                                 std::make_unique<ntv_test::SQLVTSCTestCond>("c"))
             .BuildRetryFilter(ctx, nullptr, keys);
       },
       "SQLVTConstLeftOuterJoin::BuildRetryFilter\\(\\) called"},
  };
  // EXPECT_DEATH runs the call in a child process, so a stop does not end the test program and the
  // next case can follow. The text is matched as a regular expression against the child's error
  // output, which is why the parentheses in it are escaped.
  for (const Case &c : cases) EXPECT_DEATH(c.call(), c.text) << c.text;
}

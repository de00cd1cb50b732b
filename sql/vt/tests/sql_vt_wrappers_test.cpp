// The multi-company union and prepare nodes over a test query: one branch per distinct company
// number in the list's order (the child's row source alone for one), the prepared row source,
// what they hand to the child (IsGroupByQuery among it), and their dumps.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "sql/rs/sql_rs_prepare.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_wrappers.h"
#include "sql/vt/tests/sql_vt_test_node.h"

using namespace ntv_test;

namespace {

// A query whose one row is the company number its parameter holds when its row source is built.
class CompnrQuery : public TestNode {
 public:
  explicit CompnrQuery(SQLParameter *&parameter)
      : TestNode({Column("c", SQL_INTEGER)}, {}), parameter_(parameter) {}
  SQLRowSourcePtr DoCreateRS() override {
    std::vector<SQLRSTestLeaf::Row> rows(1, SQLRSTestLeaf::Row(1));
    rows[0][0].SetInteger(parameter_->GetInteger());
    return std::make_unique<SQLRSTestLeaf>(std::vector<ColumnDescriptor>{Column("c", SQL_INTEGER)}, std::move(rows));
  }

 private:
  SQLParameter *&parameter_;
};

std::string Rows(SQLRowSource &rs) {
  SQLPrepareContext prepare(0);
  rs.Prepare(prepare);
  rs.Exec();
  std::string out;
  while (rs.Fetch()) out += (out.empty() ? "" : " ") + std::to_string(rs.GetValueStoreAddr(0)->GetInteger());
  return out;
}

std::string Dumped(SQLVTNode &node) {
  SQLTraceCapture capture(1);
  node.Dump();
  std::string text = capture.Text();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

TEST(SqlVtWrappers, MultiCompnrUnionBranchesInListOrder) {
  SQLParameter *parameter = nullptr;
  auto p = std::make_unique<SQLParameter>(0);
  parameter = p.get();
  SQLVTMultiCompnrUnion u(std::make_unique<CompnrQuery>(parameter), std::move(p), {3, 1, 3, 2});
  EXPECT_EQ(u.Compnrs(), (std::list<int32_t>{3, 1, 2}));
  SQLRowSourcePtr rs = u.CreateRS();
  ASSERT_TRUE(dynamic_cast<SQLRSUnion *>(rs.get()));
  EXPECT_EQ(Rows(*rs), "3 1 2");
  EXPECT_EQ(parameter->GetInteger(), 2);
  EXPECT_EQ(u.GetNumCols(), 1);
  EXPECT_EQ(u.GetColumnDescriptor(0)->name, "c");
  EXPECT_EQ(Dumped(u).substr(0, 34), "VTMultiCompnrUnion(\n   CompnrParam");
  EXPECT_NE(Dumped(u).find("\n   CompnrList: 3 1 2 \n   Child: \n      TestNode(1)\n)"), std::string::npos) << Dumped(u);

  // One number: the child's row source alone.
  auto q = std::make_unique<SQLParameter>(0);
  parameter = q.get();
  SQLVTMultiCompnrUnion one(std::make_unique<CompnrQuery>(parameter), std::move(q), {7, 7});
  SQLRowSourcePtr single = one.CreateRS();
  EXPECT_TRUE(dynamic_cast<SQLRSTestLeaf *>(single.get()));
  EXPECT_EQ(Rows(*single), "7");
}

TEST(SqlVtWrappers, PrepareAndWhatBothHandToTheChild) {
  auto child = std::make_unique<TestNode>(std::vector<ColumnDescriptor>{Column("a", SQL_INTEGER)},
                                          std::vector<SQLRSTestLeaf::Row>{});
  TestNode *query = child.get();
  SQLVTPrepare prepare(std::move(child));
  EXPECT_TRUE(dynamic_cast<SQLRSPrepare *>(prepare.CreateRS().get()));
  EXPECT_EQ(Dumped(prepare), "VTPrepare(\n   Child:\n      TestNode(1)\n)");
  // A RETRY clause above asks them whether the query is grouped: the child answers.
  EXPECT_FALSE(prepare.IsGroupByQuery());
  query->grouped = true;
  EXPECT_TRUE(prepare.IsGroupByQuery());
  int32_t flags = 0;
  auto mapped = std::make_unique<TestNode>(std::vector<ColumnDescriptor>{Column("a", SQL_INTEGER)},
                                           std::vector<SQLRSTestLeaf::Row>{}, &flags);
  mapped->grouped = true;
  SQLVTNodePtr u = std::make_unique<SQLVTMultiCompnrUnion>(std::move(mapped), std::make_unique<SQLParameter>(0),
                                                           std::list<int32_t>{1, 2});
  SQLVTScope scope;
  SQLStatementContext ctx;
  SQLVTNode *before = u.get();
  u = SQLVTNodeSend(std::move(u), &SQLVTNode::MapColumnNamesToIds, scope, ctx, 0x11, nullptr, nullptr);
  EXPECT_EQ(u.get(), before);
  EXPECT_EQ(flags, 0x11);
  EXPECT_EQ(scope.Count(), 1);
  EXPECT_TRUE(u->IsGroupByQuery());
}

// The query-node protocol: the order of CheckSemantics, CreateExecTree as CreateRS, the hints row
// source over a node with hints (a copy of its record), the hints record itself, and the stops of
// the operations no statement reaches.
#include "sql/vt/sql_vt_node.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_cast.h"
#include "sql/vt/sql_vtsc_case.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/sql_vtsc_reinterpret_cast.h"
#include "sql/vt/sql_vtsc_set_func.h"
#include "sql/vt/tests/sql_vt_test_util.h"

using ntv_test::Int;
using ntv_test::SQLRSTestLeaf;
using ntv_test::Whens;

namespace {

// A node over an in-memory leaf of three rows that logs its checks.
class TestNode : public SQLVTNode {
 public:
  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override {
    return nullptr;
  }
  // Keeps the raw address before ownership leaves with the return value, so a test can tell
  // whether it got this leaf itself or a wrapper around it. Each call builds a fresh leaf.
  SQLRowSourcePtr DoCreateRS() override {
    auto leaf = SQLRSTestLeaf::Counting(3);
    made = leaf.get();
    return leaf;
  }
  const ColumnDescriptor *GetColumnDescriptor(int32_t) override { return nullptr; }
  int32_t GetNumCols() override { return 1; }
  bool IsForUpdate() override { return false; }
  void Dump() override {}
  // Hands `self` straight back: the caller gives up ownership of the node for the call and gets it
  // again as the result.
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &, SQLStatementContext &, int32_t,
                                   const SQLVTOuterList *, SQL_WHERE_USED *) override {
    return self;
  }
  void CheckTypes() override { log.push_back("CheckTypes"); }
  void CheckArrays() override { log.push_back("CheckArrays"); }
  void CheckIntegrity() override { log.push_back("CheckIntegrity"); }
  void SetIndexHintsOnTables(SQLVTIndexHintList &) override {}

  std::vector<std::string> log;
  // Not owned: points at the leaf of the latest DoCreateRS call and is valid only while the tree
  // that call produced is alive.
  SQLRowSource *made = nullptr;
};

std::unique_ptr<SQLVTSCCase> simple() {
  // Static because Whens is given its address, which must stay valid after this function returns.
  static const int32_t one = 1;
  return std::make_unique<SQLVTSCSimpleCase>(Int(1), Whens({{1, &one}}), nullptr);
}

std::unique_ptr<SQLVTSCIdentifier> name() {
  return std::make_unique<SQLVTSCIdentifier>(std::make_unique<SQLVTName>("a"));
}

// Runs the tree once from the start and collects column 0 of each row as an integer; Fetch
// returning false ends the loop. A leaf from Counting(3) gives 1, 2, 3.
std::vector<int32_t> Rows(SQLExecTree &tree) {
  std::vector<int32_t> rows;
  tree.Exec();
  while (tree.Fetch()) rows.push_back(tree.GetValueStoreAddr(0)->GetInteger());
  return rows;
}

}  // namespace

TEST(SQLVTNode, CheckSemanticsRunsArraysTypesIntegrityInOrder) {
  TestNode node;
  // The three overrides only append their names, so the log shows both the order of the calls and
  // that each check ran exactly once.
  node.CheckSemantics();
  EXPECT_EQ(node.log, (std::vector<std::string>{"CheckArrays", "CheckTypes", "CheckIntegrity"}));
  SQLVTNodePtr owned = std::make_unique<TestNode>();
  // The address is taken first because `owned` is empty once it has been moved into the send.
  // Getting the same address back shows that the inherited Simplify returns the node itself, not a
  // replacement.
  SQLVTNode *before = owned.get();
  EXPECT_EQ(SQLVTNodeSend(std::move(owned), &SQLVTNode::Simplify).get(), before);
}

TEST(SQLVTNode, WithoutHintsTheExecTreeIsTheNodesOwnRowSource) {
  TestNode node;
  std::unique_ptr<SQLExecTree> tree = node.CreateExecTree();
  // Equal addresses mean that nothing was put on top of the node's leaf.
  EXPECT_EQ(tree.get(), node.made);
  EXPECT_EQ(Rows(*tree), (std::vector<int32_t>{1, 2, 3}));
}

TEST(SQLVTNode, WithHintsAHintsRowSourceOverItsOwnRowSourceWithACopy) {
  TestNode node;
  auto hints = std::make_unique<SQLHints>();
  hints->SetBufferSize(50);
  hints->SetString("abc");
  hints->SetOrdered();
  node.SetHints(std::move(hints));
  // Both entry points must wrap alike. The second pass also shows that building a tree does not
  // use up the node's hints. `made` is refreshed in each pass, so the child is compared with the
  // leaf of that pass.
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<SQLExecTree> tree = pass == 0 ? node.CreateExecTree() : node.CreateRS();
    auto *wrapper = dynamic_cast<SQLRSHints *>(tree.get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->Child(), node.made);
    // Different addresses: the wrapper holds its own record, and the node keeps the one it was
    // given.
    EXPECT_NE(&wrapper->Hints(), node.Hints());
    // The mask has one bit for each hint that was set, and no others.
    EXPECT_EQ(wrapper->Hints().Mask(), SQLHints::BUFFER_SIZE | SQLHints::STRING | SQLHints::ORDERED);
    int32_t size = 0;
    SQLString text;
    EXPECT_TRUE(wrapper->Hints().GetBufferSize(size));
    EXPECT_TRUE(wrapper->Hints().GetString(text));
    EXPECT_EQ(size, 50);
    EXPECT_EQ(text, "abc");
    // The wrapper passes its child's rows through unchanged.
    EXPECT_EQ(Rows(*tree), (std::vector<int32_t>{1, 2, 3}));
  }
}

TEST(SQLHints, GettersAnswerOnlyForTheHintsPresent) {
  SQLHints h;
  // Marker values: a getter that answers false must leave its argument as it was, which the checks
  // on -7 and "kept" confirm.
  int32_t v = -7;
  SQLString s = "kept";
  EXPECT_FALSE(h.GetArrayFetching(v));
  EXPECT_FALSE(h.GetArrayFetchingSize(v));
  EXPECT_FALSE(h.GetBufferSize(v));
  EXPECT_FALSE(h.GetRowMode(v));
  EXPECT_FALSE(h.GetString(s));
  EXPECT_FALSE(h.IsOrdered());
  EXPECT_FALSE(h.HasNoHints());
  EXPECT_EQ(v, -7);
  EXPECT_EQ(s, "kept");
  h.SetArrayFetching(1);
  h.SetArrayFetchingSize(20);
  // Zero is a real value here. The getter must still answer true and overwrite the 20 left in `v`,
  // so presence comes from the mask and not from the value.
  h.SetRowMode(0);
  h.SetNoHints();
  h.SetString("x");
  SQLHints copy = h;
  // Changed after the copy was made: the copy must still answer "x", so the two records share no
  // string.
  h.SetString("changed");
  // Five setters were called and five bits are expected, 115 in sum; buffer size and ordered were
  // never set and must not appear.
  EXPECT_EQ(copy.Mask(), 1 | 2 | 16 | 32 | 64);
  EXPECT_TRUE(copy.GetArrayFetchingSize(v));
  EXPECT_EQ(v, 20);
  EXPECT_TRUE(copy.GetRowMode(v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(copy.GetString(s));
  EXPECT_EQ(s, "x");
}

namespace {

// A leaf that records the hints it is rewritten with and those pushed to it.
class HintsLeaf : public SQLRSTestLeaf {
 public:
  HintsLeaf() : SQLRSTestLeaf({ColumnDescriptor(SQL_INTEGER, "n", 1)}, {}) {}
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *) override {
    // Stores a copy, so the test can read the hints after the call has returned. An empty optional
    // stands for a null pointer, which keeps it distinct from a record without hints.
    rewritten = hints ? std::optional<SQLHints>(*hints) : std::nullopt;
    return self;
  }
  void PushHints(const SQLHints &hints) override { pushed = hints; }
  std::optional<SQLHints> rewritten, pushed;
};

}  // namespace

TEST(SQLRSHints, RewriteHandsTheHintsDownAndRemovesTheNode) {
  SQLHints outer, inner;
  outer.SetBufferSize(50);
  outer.SetArrayFetching(1);
  outer.SetString("outer");
  inner.SetBufferSize(10);
  inner.SetOrdered();
  inner.SetString("inner");
  // One round with no hints from above and one with `outer`. The casts give both elements the same
  // type, without which the list's type could not be deduced.
  for (const SQLHints *above : {static_cast<const SQLHints *>(nullptr), static_cast<const SQLHints *>(&outer)}) {
    auto leaf = std::make_unique<HintsLeaf>();
    HintsLeaf *raw = leaf.get();
    SQLRowSourcePtr node = std::make_unique<SQLRSHints>(inner, std::move(leaf));
    // The send takes over the node and returns what replaces it, here the leaf. `result` then owns
    // the leaf, which keeps `raw` valid for the checks below.
    SQLRowSourcePtr result = SQLRSSend(std::move(node), &SQLRowSource::Rewrite, above, nullptr);
    EXPECT_EQ(result.get(), raw);
    ASSERT_TRUE(raw->rewritten && raw->pushed);
    int32_t v = 0;
    SQLString text;
    // The subtree: the hints from above with the node's ordered and string hints over them.
    EXPECT_TRUE(raw->rewritten->GetBufferSize(v));
    // For the buffer size the hint from above wins: 50 over the node's 10, and 10 only when
    // nothing comes from above. The string goes the other way, "inner" replacing "outer".
    EXPECT_EQ(v, above ? 50 : 10);
    // Only `outer` sets array fetching, so it reaches the leaf in the second round alone.
    EXPECT_EQ(raw->rewritten->GetArrayFetching(v), above != nullptr);
    EXPECT_TRUE(raw->rewritten->IsOrdered());
    EXPECT_TRUE(raw->rewritten->GetString(text));
    EXPECT_EQ(text, "inner");
    // The push: the node's own hints only.
    EXPECT_EQ(raw->pushed->Mask(), SQLHints::BUFFER_SIZE | SQLHints::ORDERED | SQLHints::STRING);
    EXPECT_TRUE(raw->pushed->GetBufferSize(v));
    // Still 10 when `outer` asks for 50: the push is not merged with the hints from above.
    EXPECT_EQ(v, 10);
  }
}

TEST(SQLVTNodeDeathTest, OperationsNoStatementReachesStop) {
  struct Case {
    // Held as a callable so that the stop happens inside EXPECT_DEATH, which runs it in a child
    // process; the test itself carries on with the next case.
    std::function<void()> call;
    // Matched as a regular expression, hence the escaped parentheses in the table.
    const char *text;
  };
  SQLStatementContext ctx;
  // Stand-ins for the records of later layers, which the stops never read.
  alignas(16) static char storage[64];
  SQLRetrySpecList *keys = reinterpret_cast<SQLRetrySpecList *>(storage);
  SQLColumnIdMappingList *mapping = reinterpret_cast<SQLColumnIdMappingList *>(storage);
  const Case cases[] = {
      {[] { TestNode().IsGroupByQuery(); }, "SQLVTNode::IsGroupByQuery\\(\\) called"},
      {[&] { SQLVTTable().BuildRetryFilter(ctx, nullptr, *keys); },
       "SQLVTTable::BuildRetryFilter\\(\\) called"},
      {[] {
         // A named list, since the method takes a non-const reference and cannot bind to a
         // temporary.
         SQLVTIndexHintList hints;
         SQLVTTable().SetIndexHintsOnTables(hints);
       },
       "SQLVTTable::SetIndexHintsOnTables\\(\\) called"},
      {[] { SQLVTSCLeastExpr("Add").Clone(); }, "SQLVTSCAdd::Clone\\(\\) called"},
      {[] { SQLVTLeastNode("Project").GetNumCols(); }, "SQLVTProject::GetNumCols\\(\\) called"},
      {[&] { simple()->MapColumnIds(0, *mapping); }, "SQLVTSCCase::MapColumnIds\\(\\) called"},
      // A typed reinterpreting cast asked for another type.
      {[] { SQLVTSCReinterpretCast(Int(1), SQL_DATE).Cast(nullptr, SQL_TIMESTAMP, 1); },
       "SQLVTSCReinterpretCast::Cast\\(\\) called"},
      {[] { name()->CreateRSValueExpr(); }, "SQLVTSCIdentifier::CreateRSValueExpr\\(\\) called"},
      {[] { name()->Cast(nullptr, SQL_INTEGER, 0); }, "SQLVTSCIdentifier::Cast\\(\\) called"},
  };
  for (const Case &c : cases) EXPECT_DEATH(c.call(), c.text) << c.text;
}

// Simplification comes before the rewrite that removes the node: it passes through to the child.
TEST(SQLRSHints, SimplificationKeepsTheNodeOverItsChild) {
  auto node = std::make_unique<SQLRSHints>(SQLHints(), SQLRSTestLeaf::Counting(1));
  SQLRowSource *raw = node.get();
  SQLRowSourcePtr out = SQLRSSend(std::move(node), &SQLRowSource::SimplifyTree, nullptr);
  // The node itself comes back, whereas Rewrite returns its child.
  EXPECT_EQ(out.get(), raw);
}

TEST(SQLRSHintsDeathTest, MessagesAfterRewriteStop) {
  // Builds a new node for each case, because SQLRSSend takes ownership of the one it is given.
  auto node = [] { return std::make_unique<SQLRSHints>(SQLHints(), SQLRSTestLeaf::Counting(1)); };
  // Null owners of the records of later layers (incomplete here), which the stops never touch.
  alignas(16) static char empty[64] = {};
  struct Case {
    std::function<void()> call;
    // Just the method name; the common start of the message is added in the loop.
    const char *message;
  };
  const Case cases[] = {
      {[&] { node()->OptimizeNode(); }, "OptimizeNode"},
      {[&] { node()->PushHints(SQLHints()); }, "PushHints"},
      {[&] {
         SQLRSSCSearchCondPtr rest;
         SQLRSSend(node(), &SQLRowSource::PushFilter, nullptr, rest);
       },
       "PushFilter"},
      {[&] {
         SQLRSSCSearchCondPtr pulled;
         SQLRSSend(node(), &SQLRowSource::PullFilter, pulled);
       },
       "PullFilter"},
      {[&] {
         std::unique_ptr<intList> columns;
         SQLRSSCSearchCondPtr condition;
         SQLRSSend(node(), &SQLRowSource::PullNullify, columns, condition);
       },
       "PullNullify"},
      {[&] {
         int32_t nulls = 0;
         node()->PushSort(*reinterpret_cast<std::unique_ptr<SQLSortSpecList> *>(empty), nulls);
       },
       "PushSort"},
      {[&] {
         int32_t accepted = 0;
         SQLRSSend(node(), &SQLRowSource::PushGroup, *reinterpret_cast<std::unique_ptr<SQLRSGroupColList> *>(empty),
                   *reinterpret_cast<std::unique_ptr<SQLRSGroupSpecList> *>(empty), accepted);
       },
       "PushGroup"},
  };
  for (const Case &c : cases)
    EXPECT_DEATH(c.call(), std::string("Unexpected message SQLRSHints::") + c.message) << c.message;
}

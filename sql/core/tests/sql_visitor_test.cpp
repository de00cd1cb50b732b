// The visitor base over small test nodes that accept it as the engine's nodes do: the order of
// the visits of a filter over a fetch, the row-source stack and its limit, and the set size.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/core/sql_diag.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_set_size.h"
#include "sql/core/sql_visitor.h"

// Test nodes: the accept side of the node classes the visitor declares.
class SQLRowSource {
 public:
  virtual ~SQLRowSource() = default;
  // A row source is announced before its children are walked, so VisitRowSource runs from the root
  // down, while the typed Visit calls of a filter come after its input and condition.
  virtual void Accept(SQLVisitor &v) {
    v.VisitRowSource(this);
    AcceptChildren(v);
  }
  // An implementation must leave exactly one more entry on the visitor's stack than it found,
  // since a filter replaces that entry and an EXISTS pops it.
  virtual void AcceptChildren(SQLVisitor &v) = 0;
};

struct TestExpr {
  virtual ~TestExpr() = default;
  virtual void Accept(SQLVisitor &v) = 0;
};

class SQLRSNetFetch : public SQLRowSource {
 public:
  // Visit comes before Push, so the visitor sees the count without this fetch.
  void AcceptChildren(SQLVisitor &v) override {
    v.Visit(this);
    v.Push(this);
  }
};

class SQLRSFilter : public SQLRowSource {
 public:
  SQLRSFilter(std::unique_ptr<SQLRowSource> input, std::unique_ptr<TestExpr> condition)
      : input_(std::move(input)), condition_(std::move(condition)) {}
  // The input goes first so that its entry is on the stack while the condition is walked.
  // ReplaceTop then puts the filter in the place of its input, and the count stays the same.
  void AcceptChildren(SQLVisitor &v) override {
    input_->Accept(v);
    condition_->Accept(v);
    v.Visit(this);
    v.ReplaceTop(this);
  }

 private:
  std::unique_ptr<SQLRowSource> input_;
  std::unique_ptr<TestExpr> condition_;
};

class SQLRSSCColumnRef : public TestExpr {
 public:
  void Accept(SQLVisitor &v) override { v.Visit(this); }
};

class SQLRSSCIntegerConst : public TestExpr {
 public:
  void Accept(SQLVisitor &v) override { v.Visit(this); }
};

class SQLRSSCComparison : public TestExpr {
 public:
  SQLRSSCComparison(std::unique_ptr<TestExpr> left, std::unique_ptr<TestExpr> right)
      : left_(std::move(left)), right_(std::move(right)) {}
  void Accept(SQLVisitor &v) override {
    left_->Accept(v);
    right_->Accept(v);
    v.Visit(this);
  }

 private:
  std::unique_ptr<TestExpr> left_, right_;
};

class SQLRSSCExists : public TestExpr {
 public:
  explicit SQLRSSCExists(std::unique_ptr<SQLRowSource> subquery) : subquery_(std::move(subquery)) {}
  // The subquery leaves one entry of its own, which Pop removes. Both the depth and the stack are
  // back to their outer state before the EXISTS itself is visited.
  void Accept(SQLVisitor &v) override {
    v.EnterSubquery();
    subquery_->Accept(v);
    v.LeaveSubquery();
    v.Pop();
    v.Visit(this);
  }

 private:
  std::unique_ptr<SQLRowSource> subquery_;
};

namespace {

// Records the visits with the stack count each one saw.
class Recorder : public SQLVisitor {
 public:
  using SQLVisitor::Visit;
  std::vector<std::string> seen;
  void VisitRowSource(SQLRowSource *rs) override { Note("VisitRowSource(" + Name(rs) + ")"); }
  void Visit(SQLRSNetFetch *) override { Note("fetch"); }
  void Visit(SQLRSFilter *) override { Note("filter"); }
  void Visit(SQLRSSCComparison *) override { Note("comparison"); }
  void Visit(SQLRSSCColumnRef *) override { Note("column"); }
  void Visit(SQLRSSCIntegerConst *) override { Note("integer"); }
  void Visit(SQLRSSCExists *) override { Note("exists"); }

 private:
  // Only two row sources exist here, so whatever is not a filter is a fetch.
  static std::string Name(SQLRowSource *rs) { return dynamic_cast<SQLRSFilter *>(rs) ? "filter" : "fetch"; }
  // An entry reads as name, stack count and subquery depth: "column 2/1" is a column seen with two
  // entries on the stack, one subquery deep.
  void Note(const std::string &what) {
    seen.push_back(what + " " + std::to_string(StackCount()) + "/" + std::to_string(SubqueryDepth()));
  }
};

std::unique_ptr<SQLRowSource> FilterOverFetch(std::unique_ptr<TestExpr> condition = nullptr) {
  if (!condition)
    condition = std::make_unique<SQLRSSCComparison>(std::make_unique<SQLRSSCColumnRef>(),
                                                    std::make_unique<SQLRSSCIntegerConst>());
  return std::make_unique<SQLRSFilter>(std::make_unique<SQLRSNetFetch>(), std::move(condition));
}

// A filter whose condition is an EXISTS over a filter ... `depth` subqueries deep.
std::unique_ptr<SQLRowSource> NestedExists(int depth) {
  // Each level keeps the entry of its own fetch on the stack while its condition is walked, so
  // depth n needs n + 1 entries at the deepest point.
  if (depth == 0) return FilterOverFetch();
  return FilterOverFetch(std::make_unique<SQLRSSCExists>(NestedExists(depth - 1)));
}

// The caller of a walk: the visitor's failure becomes the area's record.
void Walk(SQLRowSource &root, SQLVisitor &v, pSQLDiagRecList &area) {
  // Only SQLException is turned into a record. The walk is abandoned where it was thrown, so the
  // visitor's stack keeps the entries it had.
  try {
    root.Accept(v);
  } catch (const SQLException &e) {
    area.Add(e.SqlState(), e.Native(), e.Message(), 0);
  }
}

TEST(SqlVisitor, AFilterOverAFetchInOrder) {
  std::unique_ptr<SQLRowSource> tree = FilterOverFetch();
  Recorder r;
  tree->Accept(r);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"VisitRowSource(filter) 0/0", "VisitRowSource(fetch) 0/0", "fetch 0/0",
                                              "column 1/0", "integer 1/0", "comparison 1/0", "filter 1/0"}));
  EXPECT_EQ(r.StackCount(), 1);
  EXPECT_EQ(r.StackAt(0), tree.get());
}

TEST(SqlVisitor, OneOverridingNothingLeavesTheRootsEntry) {
  std::unique_ptr<SQLRowSource> tree = NestedExists(3);
  SQLVisitor v;
  EXPECT_TRUE(v.DescendCase());
  EXPECT_TRUE(v.DescendMLFunction());
  EXPECT_TRUE(v.Query2());
  EXPECT_FALSE(v.SkipSubquery());
  tree->Accept(v);
  EXPECT_EQ(v.StackCount(), 1);
  // Each of the four filters replaced its input, and the three subquery results were popped, so
  // only the outermost filter remains. Asking for a position past the count gives a null pointer.
  EXPECT_EQ(v.StackAt(0), tree.get());
  EXPECT_EQ(v.StackAt(1), nullptr);
  EXPECT_EQ(v.SubqueryDepth(), 0);
}

TEST(SqlVisitor, SubqueriesRaiseTheDepthAndPopTheirResult) {
  std::unique_ptr<SQLRowSource> tree = NestedExists(1);
  Recorder r;
  tree->Accept(r);
  // Inside the subquery the count begins at 1, the entry of the outer fetch. It reaches 2 after
  // the inner fetch and is 1 again, at depth 0, when the EXISTS is visited.
  EXPECT_EQ(r.seen, (std::vector<std::string>{
                        "VisitRowSource(filter) 0/0", "VisitRowSource(fetch) 0/0", "fetch 0/0",
                        "VisitRowSource(filter) 1/1", "VisitRowSource(fetch) 1/1", "fetch 1/1", "column 2/1",
                        "integer 2/1", "comparison 2/1", "filter 2/1", "exists 1/0", "filter 1/0"}));
}

TEST(SqlVisitor, TheStackHoldsTenEntries) {
  // Ten pending row sources walk; the eleventh push is refused and the caller reports it.
  {
    // Nine nested subqueries make ten filters, each with a fetch waiting, which just fills the
    // stack.
    std::unique_ptr<SQLRowSource> tree = NestedExists(9);
    SQLVisitor v;
    pSQLDiagRecList area;
    Walk(*tree, v, area);
    EXPECT_EQ(area.Count(), 0);
    EXPECT_EQ(v.StackCount(), 1);
  }
  std::unique_ptr<SQLRowSource> tree = NestedExists(10);
  SQLVisitor v;
  pSQLDiagRecList area;
  Walk(*tree, v, area);
  // The state has five characters and a terminator.
  char state[6], message[pSQLDiagRecList::kMessageBuffer];
  int32_t native = 0;
  ASSERT_EQ(area.GetFirst(state, &native, message, nullptr, nullptr), 0);
  EXPECT_STREQ(state, "QP000");
  EXPECT_EQ(native, 215);
  EXPECT_STREQ(message, "Query nested too deeply: a visitor keeps at most 10 row sources");
  // The refused push added nothing, and no Pop ran after the exception, so all ten entries are
  // still there.
  EXPECT_EQ(v.StackCount(), 10);

  // A pop with nothing to remove reports the same state and native code as the overflow, and the
  // count stays at 0 instead of going negative.
  SQLVisitor empty;
  try {
    empty.Pop();
    ADD_FAILURE() << "a pop of an empty stack";
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "QP000");
    EXPECT_EQ(e.Native(), 215);
  }
  EXPECT_EQ(empty.StackCount(), 0);
}

// Stands in for a statement parameter: reading the set size needs only GetInteger from it.
struct TestParameter {
  int32_t value = 0;
  int32_t GetInteger() const { return value; }
};

TEST(SqlSetSize, AParameterIsReadWhenTheSizeIsAskedFor) {
  SQLSetSizeOf<TestParameter> constant;
  EXPECT_EQ(constant.kind, 0);
  constant.count = 25;
  EXPECT_EQ(constant.Value(), 25);
  TestParameter p{5};
  SQLSetSizeOf<TestParameter> by_parameter;
  by_parameter.kind = 1;
  by_parameter.parameter = &p;
  // The value is changed after the pointer was stored, so a size copied at that moment would give
  // 5. Value reads through the pointer at each call, and the parameter must therefore outlive the
  // set size.
  p.value = 9;
  EXPECT_EQ(by_parameter.Value(), 9);
  p.value = 11;
  EXPECT_EQ(by_parameter.Value(), 11);
}

TEST(SqlSetSizeDeathTest, AnotherKindStops) {
  SQLSetSizeOf<TestParameter> odd;
  // Kinds 0 and 1 are the constant and the parameter; another value stops the process instead of
  // returning some size.
  odd.kind = 7;
  EXPECT_DEATH(odd.Value(), "Internal error:\nUnexpected set size type: 7\n");
}

}  // namespace

// The row-source base over the test leaf: the row limit, skipping and the time-out as one table,
// the traces of the public operations, serial numbers, attach and close over failing leaves, the
// visits that set time-outs and buffer sizes, nesting beyond the ten levels, and the base's stops.
#include <functional>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "tests/test_util.h"

using ntv_test::SQLRSTestCalls;
using ntv_test::SQLRSTestConcat;
using ntv_test::SQLRSTestLeaf;
using ntv_test::SQLTraceCapture;

namespace {

// A global, since the clock hook takes a plain function that can carry no state of its own.
int64_t fake_now = 0;
int64_t FakeNow() { return fake_now; }

// Sets the time the row sources read for the span of a scope; the destructor takes the hook out
// again, so a later test does not run on a stale second.
struct FakeClock {
  explicit FakeClock(int64_t now) {
    fake_now = now;
    sql_rs_clock_for_test(FakeNow);
  }
  ~FakeClock() { sql_rs_clock_for_test(nullptr); }
};

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  for (const std::string &l : ntv_test::SplitLines(text))
    if (!l.empty()) out.push_back(l);
  return out;
}

bool HasLine(const std::vector<std::string> &lines, const std::string &line) {
  for (const std::string &l : lines)
    if (l == line) return true;
  return false;
}

std::string Serial(const SQLRowSource &rs) { return "[" + std::to_string(rs.SerialNumber()) + "]"; }

// Fetches until no row comes (at most `n` times); the rows that came.
int FetchAll(SQLRowSource &rs, int n = 100) {
  // The limit is tested before the fetch, so at most n calls are made. The call that answers 0 is
  // not in the result but is made all the same: a leaf of 2 rows is asked three times.
  int rows = 0;
  while (n-- > 0 && rs.Fetch() != 0) ++rows;
  return rows;
}

void Start(SQLRowSource &rs) {
  SQLPrepareContext ctx(0);
  rs.Prepare(ctx);
  rs.Attach(1);
}

}  // namespace

// Each case drives a leaf of `rows` rows 1 .. rows and reports what came back; `do_fetch` is how
// often the leaf was asked for a row.
TEST(SQLRowSourceTest, LimitsSkippingAndTimeOut) {
  struct Case {
    const char *name;
    int rows;
    bool self_skipping;
    std::function<std::string(SQLRowSource &)> script;
    const char *expected;
    int do_fetch;
  };
  const Case cases[] = {
      {"MaxRows 0 gives no row and asks nothing", 5, false,
       [](SQLRowSource &rs) {
         rs.SetMaxRows(0);
         rs.Exec();
         return std::to_string(rs.Fetch());
       },
       "0", 0},
      {"MaxRows 2: the third fetch asks nothing; a new Exec counts from 0", 5, false,
       [](SQLRowSource &rs) {
         rs.SetMaxRows(2);
         rs.Exec();
         // Two rows come from each run and the third Fetch stops at the limit without reaching
         // DoFetch, so the leaf is asked 2 + 2 = 4 times.
         std::string out = std::to_string(FetchAll(rs));
         rs.Exec();
         return out + "," + std::to_string(FetchAll(rs));
       },
       "2,2", 4},
      {"SkipRows by fetching uses up the limit", 8, false,
       [](SQLRowSource &rs) {
         rs.SetMaxRows(3);
         rs.Exec();
         // The leaf answers -1 to DoSkipRows, so the base skips by fetching, and these rows count
         // towards the limit: 3 of the 5 are skipped, then the limit allows no further row.
         int skipped = rs.SkipRows(5);
         return std::to_string(skipped) + "," + std::to_string(FetchAll(rs));
       },
       "3,0", 3},
      {"a self-skipping leaf leaves the limit untouched", 8, true,
       [](SQLRowSource &rs) {
         rs.SetMaxRows(3);
         rs.Exec();
         // The leaf moves on by 5 itself, at no cost to the limit of 3. Fetch then gives row 6 and
         // FetchAll the rows 7 and 8; the limit ends the run before a fourth call of DoFetch.
         int skipped = rs.SkipRows(5);
         std::string out = std::to_string(skipped) + "," + std::to_string(rs.Fetch());
         return out + ":" + std::to_string(rs.GetValueStoreAddr(0)->GetInteger()) + "," + std::to_string(FetchAll(rs));
       },
       "5,1:6,2", 3},
      {"SkipRows 0 and -1 skip nothing and ask nothing", 5, false,
       [](SQLRowSource &rs) {
         rs.Exec();
         return std::to_string(rs.SkipRows(0)) + "," + std::to_string(rs.SkipRows(-1));
       },
       "0,0", 0},
      {"fetching past the end keeps answering 0 and counting", 2, false,
       [](SQLRowSource &rs) {
         rs.Exec();
         // Two rows and the first 0 make three fetches; the one below is the fourth. Without a row
         // limit the leaf is asked each time, so both counts are 4.
         int rows = FetchAll(rs, 5);
         rs.Fetch();
         return std::to_string(rows) + "," + std::to_string(rs.FetchCount());
       },
       "2,4", 4},
      {"a deadline of the current second still fetches", 5, false,
       [](SQLRowSource &rs) {
         // The deadline has passed only when the clock is beyond it: 1000 against 1000 still
         // fetches, 1001 in the next case does not.
         FakeClock clock(1000);
         rs.SetTimeOut(1000);
         rs.Exec();
         return std::to_string(rs.Fetch());
       },
       "1", 1},
      {"one second later Fetch and SkipRows throw QP999, native 313, no text", 5, false,
       [](SQLRowSource &rs) {
         FakeClock clock(1001);
         rs.SetTimeOut(1000);
         rs.Exec();
         std::string out;
         // One try for each call, as the first exception would otherwise hide whether SkipRows
         // throws too. DoFetch is not reached by either: the expected count is 0.
         for (int i = 0; i < 2; ++i) {
           try {
             if (i == 0) rs.Fetch();
             else rs.SkipRows(2);
             out += "no error;";
           } catch (const SQLException &e) {
             out += std::string(e.SqlState()) + "," + std::to_string(e.Native()) + ",'" + e.Message() + "';";
           }
         }
         return out;
       },
       "QP999,313,'';QP999,313,'';", 0},
  };
  for (const Case &c : cases) {
    auto leaf = SQLRSTestLeaf::Counting(c.rows);
    leaf->SetSelfSkipping(c.self_skipping);
    Start(*leaf);
    EXPECT_EQ(c.script(*leaf), c.expected) << c.name;
    EXPECT_EQ(leaf->Calls().fetch, c.do_fetch) << c.name;
  }
}

TEST(SQLRowSourceTest, SkipRowsZeroCallsNoDoOperation) {
  auto leaf = SQLRSTestLeaf::Counting(3);
  leaf->SetSelfSkipping(true);
  Start(*leaf);
  leaf->Exec();
  // Counts of 0 or less must be answered before DoSkipRows. The leaf casts the count to size_t, so
  // a -1 that got through would become a huge number and skip all three rows.
  EXPECT_EQ(leaf->SkipRows(0) + leaf->SkipRows(-1), 0);
  EXPECT_EQ(leaf->Calls().skip, 0);
  EXPECT_EQ(leaf->SkipRows(2), 2);
  EXPECT_EQ(leaf->Calls().skip, 1);
}

TEST(SQLRowSourceTest, SetTimeOutZeroClearsEveryNode) {
  auto calls_l = std::make_shared<SQLRSTestCalls>(), calls_r = std::make_shared<SQLRSTestCalls>();
  SQLRSTestConcat tree(SQLRSTestLeaf::Counting(1, calls_l), SQLRSTestLeaf::Counting(1, calls_r));
  // The value does not fit in 32 signed bits, so a deadline narrowed on its way to a leaf would
  // show.
  tree.SetTimeOut(4000000000);
  EXPECT_EQ(tree.Deadline(), 4000000000);
  EXPECT_EQ(tree.Left().Deadline(), 4000000000);
  EXPECT_EQ(calls_r->deadline, 4000000000);
  tree.SetTimeOut(0);
  // The cast gives the list one element type; &tree alone is a pointer to the derived class and
  // the deduction would fail.
  for (SQLRowSource *rs : {static_cast<SQLRowSource *>(&tree), &tree.Left(), &tree.Right()})
    EXPECT_EQ(rs->Deadline(), 0) << rs->SerialNumber();
  EXPECT_EQ(calls_l->deadline, 0);
  EXPECT_EQ(calls_r->deadline, 0);
}

TEST(SQLRowSourceTest, BufferSizeReachesEveryLeafAndALeafTakesItDirectly) {
  auto calls_l = std::make_shared<SQLRSTestCalls>(), calls_r = std::make_shared<SQLRSTestCalls>();
  SQLRSTestConcat tree(SQLRSTestLeaf::Counting(1, calls_l), SQLRSTestLeaf::Counting(1, calls_r));
  SQLTraceCapture trace(SQL_TRACE_CALLS);
  tree.SetBufferSize(25);
  // Called on the leaf itself this runs the leaf's override, which writes no trace, so the only
  // line is the tree's. The right leaf has then been set twice, first to 25 and last to 7.
  tree.Right().SetBufferSize(7);
  std::vector<std::string> lines = Lines(trace.Text());
  EXPECT_EQ(calls_l->buffer_rows, 25);
  EXPECT_EQ(calls_r->buffer_rows, 7);
  EXPECT_EQ(calls_r->set_buffer, 2);
  EXPECT_EQ(lines, std::vector<std::string>{Serial(tree) + "SQLRowSource::SetBufferSize(25)"});
}

TEST(SQLRowSourceTest, TraceOfFetchedRowsAndOfAFailedExec) {
  std::vector<SQLRSTestLeaf::Row> rows(1, SQLRSTestLeaf::Row(2));
  rows[0][0].SetInteger(42);
  rows[0][1].SetString("ab", 2);
  SQLRSTestLeaf leaf({ColumnDescriptor(SQL_INTEGER, "a", 1), ColumnDescriptor(SQL_STRING, "b", 2)}, rows);
  Start(leaf);
  std::string s = Serial(leaf);
  {
    SQLTraceCapture trace(SQL_TRACE_CALLS);
    leaf.SetMaxRows(5);
    leaf.Exec();
    leaf.Fetch();
    leaf.Fetch();
    leaf.Break();
    std::vector<std::string> expected = {
        s + "SQLRowSource::SetMaxRows(5)", s + "SQLRowSource::Exec()", s + "SQLRowSource::Exec() succeeded",
        s + "SQLRowSource::Fetch()",       s + "Row: ",                "   0:Int:42",
        "   1:Str(2):'ab'",                s + "SQLRowSource::Fetch()", s + "No rows",
        s + "SQLRowSource::Break()"};
    EXPECT_EQ(Lines(trace.Text()), expected);
  }
  EXPECT_EQ(leaf.State(), SQLRowSource::ATTACHED);
  // Set only now, as the Exec above had to succeed. The failed Exec must leave the node ATTACHED,
  // not EXECUTED.
  leaf.Failures().exec = SQLException("22012", 306, "Division by zero");
  SQLTraceCapture trace(SQL_TRACE_CALLS);
  EXPECT_THROW(leaf.Exec(), SQLException);
  std::vector<std::string> lines = Lines(trace.Text());
  EXPECT_TRUE(HasLine(lines, s + "SQLRowSource::Exec() failed 306 'Division by zero' 22012")) << lines.back();
  EXPECT_EQ(leaf.State(), SQLRowSource::ATTACHED);
}

TEST(SQLRowSourceTest, ReachedLimitsAreTraced) {
  auto leaf = SQLRSTestLeaf::Counting(3);
  Start(*leaf);
  FakeClock clock(20);
  SQLTraceCapture trace(SQL_TRACE_CALLS);
  leaf->SetMaxRows(0);
  leaf->Exec();
  leaf->Fetch();
  // MaxRows is still 0 here, yet the next Fetch must throw rather than answer 0, so the deadline
  // is tested before the row limit.
  leaf->SetTimeOut(19);
  EXPECT_THROW(leaf->Fetch(), SQLException);
  std::vector<std::string> lines = Lines(trace.Text());
  std::string s = Serial(*leaf);
  EXPECT_TRUE(HasLine(lines, s + "Reached MaxRows value 0: no row"));
  EXPECT_TRUE(HasLine(lines, s + "SQLRowSource::SetTimeOut(19)"));
  EXPECT_TRUE(HasLine(lines, s + "Reached TimeOut value: no row"));
  EXPECT_EQ(leaf->Calls().fetch, 0);
}

TEST(SQLRowSourceTest, SerialNumbersFollowConstructionClonesIncluded) {
  SQLTraceCapture trace(SQL_TRACE_CALLS);
  auto a = SQLRSTestLeaf::Counting(1);
  auto b = SQLRSTestLeaf::Counting(1);
  SQLRowSourcePtr c = a->Clone(nullptr);
  EXPECT_EQ(b->SerialNumber(), a->SerialNumber() + 1);
  EXPECT_EQ(c->SerialNumber(), a->SerialNumber() + 2);
  // Destroyed while the capture runs, so that its destructor line is in the text; a and b live on
  // and write none. The clone's number has to be worked out below, as the object is gone.
  c.reset();
  std::vector<std::string> lines = Lines(trace.Text());
  std::vector<std::string> expected = {Serial(*a) + "SQLRowSource constructor", Serial(*b) + "SQLRowSource constructor",
                                       "[" + std::to_string(a->SerialNumber() + 2) + "]SQLRowSource constructor",
                                       "[" + std::to_string(a->SerialNumber() + 2) + "]SQLRowSource destructor"};
  EXPECT_EQ(lines, expected);
}

TEST(SQLRowSourceTest, AttachFailingOnTheSecondLeafDetachesTheFirst) {
  auto calls_l = std::make_shared<SQLRSTestCalls>(), calls_r = std::make_shared<SQLRSTestCalls>();
  auto right = SQLRSTestLeaf::Counting(1, calls_r);
  // Set before the leaf moves into the tree. The visit attaches the left leaf first, so one
  // statement is already attached when this one throws.
  right->Failures().attach = SQLException("08S01", 505, "no read driver");
  SQLRSTestConcat tree(SQLRSTestLeaf::Counting(1, calls_l), std::move(right));
  SQLPrepareContext ctx(0);
  tree.Prepare(ctx);
  try {
    tree.Attach(9);
    ADD_FAILURE() << "attach passed";
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "08S01");
    EXPECT_EQ(e.Message(), "no read driver");
  }
  EXPECT_EQ(calls_l->attach, 1);
  EXPECT_EQ(calls_l->session, 9);
  EXPECT_FALSE(calls_l->attached);  // closed again
  EXPECT_EQ(calls_l->detach, 1);
  // All three nodes are back at PREPARED, the inner ones as well as the root, so no node claims a
  // statement it does not have.
  for (SQLRowSource *rs : {static_cast<SQLRowSource *>(&tree), &tree.Left(), &tree.Right()})
    EXPECT_EQ(rs->State(), SQLRowSource::PREPARED);
}

TEST(SQLRowSourceTest, CloseOverAThrowingLeafCompletesAndDetachesTheOthers) {
  auto calls_l = std::make_shared<SQLRSTestCalls>(), calls_r = std::make_shared<SQLRSTestCalls>();
  auto left = SQLRSTestLeaf::Counting(1, calls_l);
  left->Failures().detach = SQLException("08S01", 313, "link down");
  SQLRSTestConcat tree(std::move(left), SQLRSTestLeaf::Counting(1, calls_r));
  Start(tree);
  EXPECT_EQ(tree.State(), SQLRowSource::ATTACHED);
  EXPECT_TRUE(calls_r->attached);
  SQLTraceCapture trace(SQL_TRACE_CALLS);
  // Close keeps the leaf's exception to itself: the trace line is the only sign of it, and the
  // states go back to PREPARED as after a good close.
  EXPECT_NO_THROW(tree.Close());
  std::vector<std::string> lines = Lines(trace.Text());
  EXPECT_TRUE(HasLine(lines, Serial(tree) + "SQLRowSource::Close() failed"));
  EXPECT_EQ(tree.State(), SQLRowSource::PREPARED);
  EXPECT_FALSE(calls_r->attached);  // the walk went on past the failing leaf
  EXPECT_EQ(tree.Right().State(), SQLRowSource::PREPARED);
}

TEST(SQLRowSourceTest, LifeCycleStates) {
  auto leaf = SQLRSTestLeaf::Counting(2);
  EXPECT_EQ(leaf->State(), SQLRowSource::CREATED);
  SQLPrepareContext ctx(16);
  leaf->Prepare(ctx);
  EXPECT_EQ(leaf->State(), SQLRowSource::PREPARED);
  leaf->Attach(3);
  EXPECT_EQ(leaf->State(), SQLRowSource::ATTACHED);
  leaf->Exec();
  EXPECT_EQ(leaf->State(), SQLRowSource::EXECUTED);
  leaf->Break();
  EXPECT_EQ(leaf->State(), SQLRowSource::ATTACHED);
  leaf->Exec();
  // DoExec sets the leaf back to its first row, so both rows come.
  EXPECT_EQ(FetchAll(*leaf), 2);  // executed again after Break
  leaf->Close();
  EXPECT_EQ(leaf->State(), SQLRowSource::PREPARED);
}

TEST(SQLRowSourceTest, OptimizeOfARefusingLeafKeepsIt) {
  std::unique_ptr<SQLExecTree> root = SQLRSTestLeaf::Counting(1);
  SQLExecTree *before = root.get();
  // Optimize takes over the pointer to the very node it is called on, so the call goes through a
  // raw pointer and the result is stored back in root.
  SQLExecTree *raw = root.get();
  root = raw->Optimize(std::move(root));
  EXPECT_EQ(root.get(), before);
}

TEST(SQLRowSourceTest, DumpWithColumnDescriptors) {
  auto leaf = SQLRSTestLeaf::Counting(2);
  SQLTraceCapture trace(SQL_TRACE_DUMPS);
  leaf->DumpColumnDescriptors();
  std::vector<std::string> lines = Lines(trace.Text());
  std::vector<std::string> expected = {Serial(*leaf) + "Column descriptors:",
                                       "   0: ColumnDescriptor(\"n\",VSQL_INTEGER,length=0,depth=1)", "TestLeaf(2)"};
  EXPECT_EQ(lines, expected);
}

namespace {

// A node whose child is prepared and visited as a subquery inside it would be: the child is
// prepared while this node's row (its leaf's) is pushed, and visited one subquery deeper.
class NestingNode : public ntv_test::SQLRSTestRefusing<SQLRowSource> {
 public:
  explicit NestingNode(SQLRowSourcePtr inner) : leaf_(SQLRSTestLeaf::Counting(1)), inner_(std::move(inner)) {}
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *s) override { return NatSubqueryStub("NestingNode", s); }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPSubqueryStub("NestingNode", c, b, g);
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override {
    // The constructor makes a new leaf, so only the inner node has to be cloned.
    return std::make_unique<NestingNode>(inner_->Clone(ctx));
  }
  void DoPrepare(SQLPrepareContext &ctx) override {
    leaf_->Prepare(ctx);
    // The leaf is prepared before its row is pushed, and the inner node while it is on the stack.
    // The scope pops the level when the inner Prepare throws as well, so a failure deep down
    // leaves no level behind.
    SQLPrepareContext::ScopedLevel level(ctx, SQLPrepareContext::RowOf(*leaf_), leaf_.get());
    inner_->Prepare(ctx);
  }
  int32_t DoGetNumCols() override { return 1; }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t c) override { return leaf_->GetColumnDescriptor(c); }
  SQLValueStore *DoGetValueStoreAddr(int32_t c) override { return leaf_->GetValueStoreAddr(c); }
  void DoSetMaxRows(int32_t) override {}
  void DoExec() override {}
  int32_t DoFetch() override { return 0; }
  int32_t DoSkipRows(int32_t) override { return -1; }
  void DoBreak() override {}
  void Dump() override {}
  // Leaves one entry on the visitor's stack, like a leaf: leaf_ pushes its own, inner_ adds a
  // second that Pop removes, and ReplaceTop puts this node in the place of leaf_. EnterSubquery
  // and LeaveSubquery must stay paired around the inner visit.
  int32_t AcceptChildren(SQLVisitor &v) override {
    leaf_->Accept(v);
    v.EnterSubquery();
    inner_->Accept(v);
    v.LeaveSubquery();
    v.Pop();
    v.ReplaceTop(this);
    return 0;
  }

 private:
  SQLRowSourcePtr leaf_, inner_;
};

// Each of the `depth` nodes pushes one level while the next is prepared; the leaf in the middle
// pushes none.
SQLRowSourcePtr Nested(int depth) {
  SQLRowSourcePtr node = SQLRSTestLeaf::Counting(1);
  for (int i = 0; i < depth; ++i) node = std::make_unique<NestingNode>(std::move(node));
  return node;
}

}  // namespace

// Ten levels are what a statement can need; one more is an error the statement reports, not a
// write past the stacks.
TEST(SQLRowSourceTest, NestingBeyondTenLevelsIsAnError) {
  struct Case {
    int depth;
    bool prepare_fails, attach_fails;
  };
  // Prepare has ten levels, one for each node, so depth 10 passes and 11 fails. The visit of
  // Attach needs one more, the level outside all subqueries: 9 nested ones and that make ten, and
  // depth 10 fails already.
  const Case cases[] = {{9, false, false}, {10, false, true}, {11, true, true}};
  for (const Case &c : cases) {
    SQLRowSourcePtr root = Nested(c.depth);
    SQLPrepareContext ctx(0);
    SQLTraceCapture trace(SQL_TRACE_CALLS);
    try {
      root->Prepare(ctx);
      EXPECT_FALSE(c.prepare_fails) << c.depth;
    } catch (const SQLException &e) {
      EXPECT_TRUE(c.prepare_fails) << c.depth;
      EXPECT_STREQ(e.SqlState(), "QP000");
      EXPECT_EQ(e.Native(), 215);
    }
    EXPECT_EQ(ctx.Levels().ValuesTop(), -1) << c.depth;
    EXPECT_EQ(ctx.Levels().RowSourceTop(), -1) << c.depth;
    try {
      root->Attach(1);
      EXPECT_FALSE(c.attach_fails) << c.depth;
    } catch (const SQLException &e) {
      EXPECT_TRUE(c.attach_fails) << c.depth;
      EXPECT_STREQ(e.SqlState(), "QP000");
      EXPECT_EQ(e.Native(), 215);
    }
    std::vector<std::string> lines = Lines(trace.Text());
    EXPECT_EQ(HasLine(lines, Serial(*root) + "SQLRowSource::Prepare() failed"), c.prepare_fails) << c.depth;
  }
}

TEST(SQLRowSourceDeathTest, MessagesNoClassTakes) {
  struct Case {
    std::function<void(SQLRowSourcePtr)> send;
    const char *text;
  };
  const Case cases[] = {
      {[](SQLRowSourcePtr rs) { SQLRSSend(std::move(rs), &SQLRowSource::CreateConstLeftOuterJoin, nullptr); },
       "Unexpected message CreateConstLeftOuterJoin\\(\\)"},
      {[](SQLRowSourcePtr rs) {
         // The stop reads neither argument; they stand for the writer's records, not built here.
         alignas(16) static char tokens[64], refs[64];
         rs->createTokenString(*reinterpret_cast<SQLTokenString *>(tokens), 0,
                               *reinterpret_cast<pSQLOuterCRef2ParamList *>(refs));
       },
       "Unexpected message SQLRowSource::createTokenString"},
  };
  for (const Case &c : cases)
    EXPECT_DEATH(c.send(SQLRSTestLeaf::Counting(1)), std::string("Internal error:\n") + c.text);
}

TEST(SQLRowSourceTest, BaseMergesNothing) {
  SQLRowSourcePtr a = SQLRSTestLeaf::Counting(1), b = SQLRSTestLeaf::Counting(1);
  SQLRowSource *ra = a.get();
  // Both pointers are passed by name, so a merge could take them over; a null answer has to leave
  // them with the caller.
  EXPECT_EQ(ra->MergeUnion(a, b, 1), nullptr);
  EXPECT_EQ(ra->MergeUnionFetch(a, b, 0), nullptr);
  EXPECT_TRUE(a && b);  // nothing moved
}

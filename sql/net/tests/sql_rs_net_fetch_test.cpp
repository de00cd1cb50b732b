// The client schema from a test dictionary, and the network fetch leaf on a recording double of
// the agent client: its tokens against the independent writer (token_golden.py), the messages
// that wrap them, and the order of its driver calls.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbc/tests/dd_fixture.h"
#include "dbc/tests/layer_fixture.h"
#include "sql/core/tests/vlat_trace.h"
#include "sql/net/sql_rs_net_fetch.h"
#include "sql/net/tests/net_test_util.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/rsexpr/tests/token_golden.h"

namespace {

// The tables are chosen so that each way of failing or splitting work has its own case. The
// dictionary describes tcnod001, but the fixture's table definitions name no driver for tcnod; the
// reverse holds for tcnon, which has a driver and no table here. tcoth001 is served by a different
// driver than tcitm001, so a subquery on it cannot travel with a tcitm001 leaf. Adding or removing
// either half of such a pair changes which error a test sees.
constexpr char kDict[] =
    "domain tcname s clen=8\n"
    "domain tcnum l\n"
    "domain tcamt f\n"
    "table tcitm001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  combined both name num\n"
    "  key 1 parts=name\n"
    "table tcamt001\n"
    "  column amt domain=tcamt\n"
    "table tcoth001\n"
    "  column num domain=tcnum\n"
    "table tcnod001\n"
    "  column num domain=tcnum\n";

// Every call in order, as "Name(arguments)".
class RecordingCalls : public SQLAgentCalls {
 public:
  std::vector<std::string> calls;
  // Nothing advances this id, so every Prepare returns 7 and the expected call lists can spell it
  // out. Two leaves prepared in one test would be recorded under the same id.
  int32_t next_id = 7;
  int rows = 2;
  int32_t Prepare(int32_t options, const SQLTokenString &) override {
    Note("Prepare(" + std::to_string(options) + ")");
    return next_id;
  }
  // The first column's store is kept for Fetch to write into. A statement must therefore be
  // described with at least one column before Fetch is asked for a row.
  void DescribeResult(int32_t id, int32_t n, SQLValueStore *const *stores, const ColumnDescriptorArray &) override {
    Note("DescribeResult(" + std::to_string(id) + "," + std::to_string(n) + ")");
    first_store = n > 0 ? stores[0] : nullptr;
  }
  void SetBufferSize(int32_t id, int32_t r) override { Note("SetBufferSize(" + S(id) + "," + S(r) + ")"); }
  void Attach(int32_t id, int32_t session, const SQLDBInstance &) override { Note("Attach(" + S(id) + "," + S(session) + ")"); }
  // Only whether the time-out is positive is recorded, as 1 or 0. The test derives its deadline
  // from the clock, so the exact number would not be the same on every run.
  void SetTimeOut(int32_t id, int32_t d) override { Note("SetTimeOut(" + S(id) + "," + S(d > 0) + ")"); }
  void SetMaxRows(int32_t id, int32_t n) override { Note("SetMaxRows(" + S(id) + "," + S(n) + ")"); }
  // The value is recorded, not just the call, so that a list of calls shows which outer value each
  // execution ran with. BindParams notes only how many parameters it was given and never reads
  // their values.
  void BindParam(int32_t id, const SQLParameter &p) override { Note("BindParam(" + S(id) + "," + S(p.GetInteger()) + ")"); }
  void BindParams(int32_t id, const std::vector<const SQLParameter *> &ps) override {
    Note("BindParams(" + S(id) + "," + S(int32_t(ps.size())) + ")");
  }
  int32_t Exec(int32_t id) override {
    Note("Exec(" + S(id) + ")");
    // Each execution starts again with the full number of rows, whatever the previous one left
    // unread.
    left = rows;
    return 0;
  }
  // The call is noted before the end is tested, so the Fetch that finds no row is recorded too:
  // with two rows the store receives 2, then 1, and a third call returns 0.
  int Fetch(int32_t id) override {
    Note("Fetch(" + S(id) + ")");
    if (left == 0) return 0;
    first_store->SetInteger(left--);
    return 1;
  }
  int32_t SkipRows(int32_t id, int32_t n) override {
    Note("SkipRows(" + S(id) + "," + S(n) + ")");
    return 0;
  }
  void Break(int32_t id) override { Note("Break(" + S(id) + ")"); }
  void Close(int32_t id) override { Note("Close(" + S(id) + ")"); }
  void Destroy(int32_t id) override { Note("Destroy(" + S(id) + ")"); }

 private:
  static std::string S(int32_t v) { return std::to_string(v); }
  void Note(const std::string &s) { calls.push_back(s); }
  // Borrowed from the described statement and never freed here; it stays null until DescribeResult
  // reports a column.
  SQLValueStore *first_store = nullptr;
  int left = 0;
};

class NetFetch : public layer_test::LayerTest {
 protected:
  // Schemas are cached across lookups, so the cache is emptied after the new dictionary is in
  // place. Without that, a test could be given a schema built from an earlier dictionary.
  void SetUp() override {
    LayerTest::SetUp();
    Tabledef("tcoth::sqlite\ntcitm::sqlitescript\ntcamt::sqlitescript\ntcnon::sqlitescript\n");
    dd_test::Describe(kDict);
    SQLSchema::ForgetAllForTest();
  }
  // The leaf reports to the fixture's calls_, even from its destructor once it has been prepared.
  // It must not outlive the fixture; leaves held in a test body's local variables meet this.
  std::unique_ptr<SQLRSNetFetch> Leaf(const char *table, int32_t company = 5, const SQLIndexHint *hint = nullptr) {
    return std::make_unique<SQLRSNetFetch>(table, company, hint, calls_);
  }
  RecordingCalls calls_;
};

std::string Hex(const SQLTokenString &s) { return ntv_test::Hex(s); }
// The callbacks given to FindColumn capture nothing, so they need a place with static lifetime to
// write to. The list survives from one use to the next and has to be cleared before it is filled.
std::vector<std::string> &Used() {
  static std::vector<std::string> used;
  return used;
}
// A comparison takes a list of expressions on each side, so each operand is wrapped in a list of
// one. Both operands are consumed.
SQLRSSCSearchCondPtr Cmp(SQLRSSCValueExprPtr l, int32_t oper, SQLRSSCValueExprPtr r) {
  SQLRSSCValueExprList a, b;
  a.push_back(std::move(l));
  b.push_back(std::move(r));
  return std::make_unique<SQLRSSCComparison>(std::move(a), oper, std::move(b));
}
// Level 0 means the leaf's own row and level -1 the row of the enclosing block. For tcitm001 the
// columns are 0 name, 1 num and 2 the added time stamp. The descriptor always says integer, even
// when the column referred to is the string column 0.
SQLRSSCValueExprPtr Col(int32_t level, int32_t column) {
  return std::make_unique<SQLRSSCColumnRef>(level, column, ColumnDescriptor(SQL_INTEGER, "c", 1));
}
SQLRSSCValueExprPtr Int(int32_t v) { return std::make_unique<SQLRSSCIntegerConst>(v); }

TEST_F(NetFetch, TheSchemaKeepsTheSqlColumnsAndAddsATimeStampLast) {
  SQLSchemaPtr s = SQLSchema::Lookup("tcitm001");
  // Four plain columns are described, but Refcntd and Refcntu are left out and rcd_utc is
  // appended, which gives 2 + 1 = 3.
  ASSERT_EQ(s->GetColumnCount(), 3);
  EXPECT_EQ(s->GetColumnDescriptor(0).name, "name");
  EXPECT_EQ(s->GetColumnDescriptor(0).type, SQL_STRING);
  EXPECT_EQ(s->GetColumnDescriptor(0).length, 8);
  EXPECT_EQ(s->GetColumnDescriptor(1).type, SQL_INTEGER);
  const ColumnDescriptor &utc = s->GetColumnDescriptor(2);
  EXPECT_EQ(utc.name, "rcd_utc");
  EXPECT_EQ(utc.type, SQL_TIMESTAMP);
  EXPECT_EQ(utc.nullSpec, 1);
  EXPECT_EQ(s->HasOwnTimeStamp(), 0);
  // "Name" is in the list although "name" is a real column: the lookup distinguishes upper and
  // lower case. The others are names that SQL must not be able to reach.
  for (const char *hidden : {"_compnr", "_dlock", "Refcntd", "Refcntu", "Name"})
    EXPECT_EQ(s->GetColumnIndexByName(hidden), -1) << hidden;
  ASSERT_NE(s->GetPseudoColByName("both"), nullptr);
  EXPECT_EQ(*s->GetPseudoColByName("both"), (intList{0, 1}));

  std::vector<std::string> &used = Used();
  used.clear();
  // Finding a combined column reports the column itself and then each of its parts with the
  // table's name in front, so one lookup of "both" yields three entries. The second callback drops
  // the code, which is why the last expected entry has no number.
  SQLSchema::FindColumn("both", "tcitm001", [](const char *text, int code) {
    Used().push_back(std::string(text) + " " + std::to_string(code));
  });
  SQLSchema::FindColumn("num", "tcitm001", [](const char *text, int) { Used().push_back(text); });
  EXPECT_EQ(used, (std::vector<std::string>{"both 3", "tcitm001.name 3", "tcitm001.num 3", "tcitm001.num"}));

  size_t cached = SQLSchema::CacheSize();
  EXPECT_EQ(SQLSchema::Lookup("tcitm001"), s) << "two Lookups share one schema";
  EXPECT_EQ(SQLSchema::CacheSize(), cached);
  EXPECT_EQ(net_test::Thrown([] { SQLSchema::Lookup("tcnon001"); }), "42I04 0 Table 'tcnon001' does not exist");
  EXPECT_EQ(SQLSchema::CacheSize(), cached) << "an unknown table is not cached";
}

TEST_F(NetFetch, ANewLeafWritesTheTableItsCompanyAndItsIndexHint) {
  SQLIndexHint hint{{1, 2}, 2};
  auto plain = Leaf("tcitm001");
  auto hinted = Leaf("tcitm001", 5, &hint);
  // The golden texts are looked up with operator[], which yields an empty string for a name that
  // is not there. A misspelt name thus shows up as a mismatch against real tokens, not as a lookup
  // error.
  std::map<std::string, std::string> py = ntv_test::Golden();
  EXPECT_EQ(Hex(plain->Tokens()), py["leaf_company_5"]);
  EXPECT_EQ(Hex(hinted->Tokens()), py["leaf_index_hint"]);
  EXPECT_EQ(plain->GetNumCols(), 3);
  ntv_test::CaptureLog();
  EXPECT_EQ(net_test::Thrown([&] { Leaf("tcnon001"); }), "42I04 0 Table 'tcnon001' does not exist");
  // Only the first nine characters, the state and the code, are compared; the rest of the message
  // is left open.
  EXPECT_EQ(net_test::Thrown([&] { Leaf("tcnod001"); }).substr(0, 9), "QP999 505") << "no driver serves it";
}

TEST_F(NetFetch, PushedFiltersHintsAndThePreparedMarkerGoInFrontOfTheTree) {
  std::map<std::string, std::string> py = ntv_test::Golden();
  // Two conjuncts that run on the leaf's database and one whose subquery reads another.
  auto leaf = Leaf("tcitm001");
  SQLRSSCSearchCondList three;
  three.push_back(Cmp(Col(0, 1), SQL_EQUAL, Int(3)));
  three.push_back(std::make_unique<SQLRSSCExists>(Leaf("tcoth001")));
  three.push_back(Cmp(Col(0, 1), SQL_LESS_THAN, Int(9)));
  SQLRSSCSearchCondPtr rest;
  SQLRowSourcePtr self = std::move(leaf);
  SQLRowSource *same = self.get();
  // The leaf is handed over as the first argument and comes back as the result, so the variable
  // has to be assigned again. The raw pointer taken before the call proves that the same object
  // returns and was not wrapped in a filter. The conjuncts it could not take come back in rest.
  self = self->PushFilter(std::move(self), std::make_unique<SQLRSSCAnd>(std::move(three)), rest);
  ASSERT_EQ(self.get(), same);
  auto &fetch = static_cast<SQLRSNetFetch &>(*self);
  EXPECT_EQ(Hex(fetch.Tokens()), py["filter_two"]);
  ASSERT_NE(rest, nullptr);
  SQLTokenString r;
  pSQLOuterCRef2ParamList refs;
  rest->createTokenString(r, 0, refs);
  EXPECT_EQ(Hex(r).substr(0, 6), "07A801") << "the EXISTS alone comes back";

  // One conjunct: no AND; all taken: no rest. Then hints and the prepared marker.
  auto one = Leaf("tcitm001");
  SQLRowSourcePtr o = std::move(one);
  o = o->PushFilter(std::move(o), Cmp(Col(0, 1), SQL_EQUAL, Int(3)), rest);
  // rest still held the EXISTS of the first push, so a null here also shows that the call clears
  // it when every conjunct was taken.
  EXPECT_EQ(rest, nullptr);
  SQLHints hints;
  hints.SetBufferSize(50);
  o->PushHints(hints);
  EXPECT_TRUE(o->RowSetIsPrepared());
  EXPECT_EQ(Hex(static_cast<SQLRSNetFetch &>(*o).Tokens()), py["filter_one_hinted"]);
}

TEST_F(NetFetch, SortsGroupingsAndProjectionsBecomeTheLeafs) {
  std::map<std::string, std::string> py = ntv_test::Golden();
  auto sorted = Leaf("tcitm001");
  auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{1, -1, 1}, {0, 2, 0}});
  int32_t nulls = 0;
  EXPECT_TRUE(sorted->PushSort(keys, nulls));
  EXPECT_EQ(nulls, SQL_UNKNOWN) << "the database decides where NULLs go";
  EXPECT_EQ(Hex(sorted->Tokens()), py["sort"]);

  struct Group {
    const char *golden;
    SQLRSGroupColList columns;
    std::vector<SQLRSGroupSpec> specs;
    std::vector<int32_t> types, nulls;
  } groups[] = {
      {"group_count_star", {}, {SQLRSGroupSpec()}, {SQL_INTEGER}, {1}},
      {"group_by_name", {{0, -1}}, {SQLRSGroupSpec(0, -1), SQLRSGroupSpec(SQLRSGroupSpec::MAX, Col(0, 1))},
       {SQL_STRING, SQL_INTEGER}, {2, 2}},
  };
  for (Group &g : groups) {
    SQLRowSourcePtr leaf = Leaf("tcitm001");
    auto columns = std::make_unique<SQLRSGroupColList>(g.columns);
    auto specs = std::make_unique<SQLRSGroupSpecList>(g.specs.begin(), g.specs.end());
    int32_t accepted = 0;
    leaf = leaf->PushGroup(std::move(leaf), columns, specs, accepted);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(Hex(static_cast<SQLRSNetFetch &>(*leaf).Tokens()), py[g.golden]) << g.golden;
    // After the push the leaf's columns are those of the grouping and no longer the table's three:
    // one integer for the count, and for the grouping by name the string followed by the integer
    // maximum.
    std::vector<int32_t> types, nulls;
    for (int32_t i = 0; i < leaf->GetNumCols(); ++i)
      types.push_back(leaf->GetColumnDescriptor(i)->type), nulls.push_back(leaf->GetColumnDescriptor(i)->nullSpec);
    EXPECT_EQ(types, g.types) << g.golden;
    EXPECT_EQ(nulls, g.nulls) << g.golden;
  }

  // An expression that reads another database (a scalar subquery there, plus columns 2 and 0)
  // gives way to the columns it reads, in column order, after what the leaf computes; the
  // database still removes duplicates of what it sends.
  struct Projection {
    const char *golden;
    bool with_column_1;
    std::vector<int32_t> columns;
  } projections[] = {{"project_needed", true, {1, 0, 2}}, {"project_none", false, {0}}};
  for (const Projection &p : projections) {
    SQLRowSourcePtr leaf = Leaf("tcitm001");
    SQLRSSCValueExprRefPtrList list;
    // In the first case the list is column 1 and then subquery + column 2 + column 0. The leaf
    // keeps column 1 and replaces the sum by columns 0 and 2, giving 1, 0, 2. In the second case
    // the subquery reads no column of the leaf, and the leaf still sends column 0, so its
    // projection is not empty.
    if (p.with_column_1) list.push_back(Col(0, 1));
    SQLRSSCValueExprPtr elsewhere = std::make_unique<SQLRSSCScalarSubquery>(Leaf("tcoth001"));
    if (p.with_column_1)
      elsewhere = std::make_unique<SQLRSSCAdd>(std::make_unique<SQLRSSCAdd>(std::move(elsewhere), Col(0, 2)), Col(0, 0));
    list.push_back(std::move(elsewhere));
    int32_t distinct = 1;
    leaf = leaf->PushProject(std::move(leaf), list, distinct);
    EXPECT_EQ(distinct, 0) << "the caller keeps its duplicate elimination";
    std::vector<int32_t> columns;
    // The cast relies on the push having replaced every entry by a plain column reference; what
    // the caller evaluates itself is no longer in this list.
    for (auto &e : list) columns.push_back(static_cast<SQLRSSCColumnRef &>(*e).GetColumn());
    EXPECT_EQ(columns, p.columns) << p.golden;
    EXPECT_EQ(leaf->GetNumCols(), int32_t(p.columns.size()));
    EXPECT_EQ(Hex(static_cast<SQLRSNetFetch &>(*leaf).Tokens()), py[p.golden]) << p.golden;
  }
}

TEST_F(NetFetch, JoinsAndUnionsOfTwoLeavesFoldIntoTheFirst) {
  // The first three columns belong to the left leaf and the last three to the right one. Type 1
  // raises the nullSpec of the right leaf's columns from 1 to 2, type 2 that of the left leaf's,
  // type 3 both and type 0 neither.
  struct Case {
    int32_t join_type;
    std::vector<int32_t> nulls;  // of the 6 columns
  } cases[] = {{0, {1, 1, 1, 1, 1, 1}}, {1, {1, 1, 1, 2, 2, 2}}, {2, {2, 2, 2, 1, 1, 1}}, {3, {2, 2, 2, 2, 2, 2}}};
  for (const Case &c : cases) {
    SQLRowSourcePtr left = Leaf("tcitm001"), right = Leaf("tcitm001");
    SQLRSSCSearchCondPtr none;
    int32_t accepted = 0;
    SQLRowSource *first = left.get();
    // The call is made on the right leaf, yet the result is the left one with the other folded in.
    // The caller must continue with the returned pointer and check accepted first.
    SQLRowSourcePtr joined = right->CreateJoin(std::move(right), c.join_type, left, none, accepted);
    ASSERT_EQ(accepted, 1);
    ASSERT_EQ(joined.get(), first) << "the first leaf takes the second";
    std::vector<int32_t> nulls;
    for (int32_t i = 0; i < joined->GetNumCols(); ++i) nulls.push_back(joined->GetColumnDescriptor(i)->nullSpec);
    EXPECT_EQ(nulls, c.nulls) << c.join_type;
  }
  // A correlated right leaf keeps its outer column bound: its entry moves to the first leaf.
  SQLRowSourcePtr left = Leaf("tcitm001"), right = Leaf("tcitm001");
  SQLRSSCSearchCondPtr rest, none;
  right = right->PushFilter(std::move(right), Cmp(Col(-1, 0), SQL_EQUAL, Col(0, 1)), rest);
  int32_t accepted = 0;
  SQLRowSourcePtr joined = right->CreateJoin(std::move(right), 0, left, none, accepted);
  auto &first = static_cast<SQLRSNetFetch &>(*joined);
  ASSERT_EQ(first.OuterRefs().size(), 1u);
  EXPECT_TRUE(first.IsVariableAtDepth(0));

  SQLRowSourcePtr ints = Leaf("tcoth001"), reals = Leaf("tcamt001");
  SQLRowSourcePtr merged = reals->MergeUnion(reals, ints, 1);
  ASSERT_NE(merged, nullptr);
  // An integer column and a real column share one output column here, and the merged leaf
  // describes it as real.
  EXPECT_EQ(merged->GetColumnDescriptor(0)->type, SQL_REAL);
  std::map<std::string, std::string> py = ntv_test::Golden();
  EXPECT_EQ(Hex(static_cast<SQLRSNetFetch &>(*merged).Tokens()), py["union_all"]);
}

TEST_F(NetFetch, TheLifeCycleCallsTheClientInOrderAndRebindsOuterValuesAtEveryExec) {
  // The leaf's filter reads column 0 of the enclosing block's row (a test leaf).
  ntv_test::SQLRSTestLeaf outer({ColumnDescriptor(SQL_INTEGER, "o", 1)}, {});
  // The parameter is described but never given a value. That is enough here, because the double
  // counts the parameters of a batch without reading them.
  SQLParameter p(4);
  p.Describe(SQL_INTEGER, 0, 1);
  SQLRowSourcePtr leaf = Leaf("tcitm001");
  SQLRSSCSearchCondPtr rest;
  SQLRSSCSearchCondList both;
  both.push_back(Cmp(Col(-1, 0), SQL_EQUAL, Col(0, 1)));
  both.push_back(Cmp(Col(0, 1), SQL_LESS_THAN, std::make_unique<SQLRSSCParameterRef>(&p)));
  leaf = leaf->PushFilter(std::move(leaf), std::make_unique<SQLRSSCAnd>(std::move(both)), rest);
  SQLHints hints;
  hints.SetBufferSize(50);
  leaf->PushHints(hints);
  auto &fetch = static_cast<SQLRSNetFetch &>(*leaf);
  EXPECT_FALSE(fetch.IsConstantAtDepth(0));
  EXPECT_TRUE(fetch.IsVariableAtDepth(0));
  ASSERT_EQ(fetch.OuterRefs().size(), 1u);

  SQLPrepareContext ctx(16);
  SQLValueStore outer_value;
  outer_value.SetInteger(11);
  // The enclosing row has to be announced before Prepare, since that is where the leaf's reference
  // to level -1 is tied to outer_value. The leaf reads that store again at every Exec, so it must
  // stay alive as long as the leaf is executed.
  SQLPrepareContext::ScopedLevel level(ctx, {&outer_value}, &outer);
  leaf->Prepare(ctx);
  leaf->Attach(3);
  leaf->SetTimeOut(time(nullptr) + 100);
  leaf->Exec();
  int rows = 0;
  while (leaf->Fetch()) ++rows;
  EXPECT_EQ(rows, 2);
  // Changing the store is all it takes for the next execution to use 12 in place of 11; the leaf
  // is not prepared again.
  outer_value.SetInteger(12);
  leaf->Break();
  leaf->Exec();
  leaf->Close();
  // The statement's own parameter goes in one BindParams and the outer value in a BindParam of its
  // own, both before each Exec. The time-out is sent only before the first execution, and closing
  // after the second one adds no Break.
  EXPECT_EQ(calls_.calls,
            (std::vector<std::string>{"Prepare(16)", "DescribeResult(7,3)", "SetBufferSize(7,50)", "Attach(7,3)",
                                      "SetTimeOut(7,1)", "BindParams(7,1)", "BindParam(7,11)", "Exec(7)",
                                      "Fetch(7)", "Fetch(7)", "Fetch(7)", "Break(7)", "BindParams(7,1)",
                                      "BindParam(7,12)", "Exec(7)", "Close(7)"}));
  leaf.reset();
  EXPECT_EQ(calls_.calls.back(), "Destroy(7)");
  size_t before = calls_.calls.size();
  // With no Prepare there is no statement id to give back, so the destructor must stay silent.
  Leaf("tcitm001").reset();
  EXPECT_EQ(calls_.calls.size(), before) << "a leaf never prepared sends nothing";
}

// Under the SQL timing a leaf attached within a call of the statement links its driver statement
// (the id Prepare gave) to the statement; with the timing off nothing is written.
TEST_F(NetFetch, AttachLinksTheDriverStatementToTheTimedStatement) {
  sql_test::VlatTrace trace;
  for (uint32_t flags : {uint32_t(VLAT_PER_CALL), 0u}) {
    trace.Fresh();
    sql_test::VlatTrace::Settings(flags, -1);
    // The recorder outlives the loop, and the previous round's leaf added its Destroy when it went
    // out of scope, after that round's checks. Clearing makes both rounds comparable to the same
    // list.
    calls_.calls.clear();
    SQLRowSourcePtr leaf = Leaf("tcitm001");
    {
      // Each VlatCall covers its own block, so the prepare call has ended before the execution
      // call starts. The statement's header is written in the first, and the link appears under
      // the second because Attach runs there.
      VlatCall prepare(4, VLAT_PREPARE);
      SQLPrepareContext ctx(0);
      leaf->Prepare(ctx);
      vlat_set_statement(4, 3, "select * from tcitm");
    }
    {
      VlatCall exec(4, VLAT_EXEC);
      leaf->Attach(3);
    }
    // The driver calls are the same in both rounds: timing adds records to the trace but does not
    // change what is sent to the client.
    EXPECT_EQ(calls_.calls, (std::vector<std::string>{"Prepare(0)", "DescribeResult(7,3)", "Attach(7,3)"}));
    // The last record pairs statement 4 with driver statement 7, the id the double's Prepare
    // returned.
    EXPECT_EQ(trace.Records(), flags ? "4 call 1 4 ms1 16\n4 header 4 3 -+-+-| 23\n4 call 2 4 ms1 16\n4 link 4 7\n" : "")
        << flags;
  }
}

}  // namespace

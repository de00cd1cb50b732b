// The network DELETE and UPDATE trees on a recording double of the agent client: their tokens
// against the independent writer (token_golden.py), the instance check of the condition, the
// domain check of the SET values under the user setting domaincheck, and the stops.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/al_user.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/tests/layer_fixture.h"
#include "sql/net/sql_et_net_dml.h"
#include "sql/net/tests/net_test_util.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/tests/token_golden.h"

namespace {

// The range of tcqty makes 10 the largest quantity accepted, and clen=4 makes "abcde" too long for
// name. The cases of the domain check below depend on both. Table tcoth001 is there to be read
// through another driver.
constexpr char kDict[] =
    "domain tcname s clen=4\n"
    "domain tcqty i rang=\"$$ >= 0 and $$ <= 10\"\n"
    "table tcqty001\n"
    "  column name domain=tcname\n"
    "  column qty domain=tcqty\n"
    "table tcoth001\n"
    "  column qty domain=tcqty\n";

// The calls the trees make, in order.
class Calls : public SQLAgentCalls {
 public:
  std::vector<std::string> calls;
  // The comma operator records the call and then yields the result. The results 4 here and 6 in
  // Exec are arbitrary; the 6 must come back unchanged from the tree's Exec.
  int32_t Prepare(int32_t, const SQLTokenString &) override { return Note("Prepare"), 4; }
  void DescribeResult(int32_t, int32_t, SQLValueStore *const *, const ColumnDescriptorArray &) override {
    Note("DescribeResult");
  }
  void SetBufferSize(int32_t, int32_t) override { Note("SetBufferSize"); }
  void Attach(int32_t, int32_t, const SQLDBInstance &) override { Note("Attach"); }
  void SetTimeOut(int32_t, int32_t) override { Note("SetTimeOut"); }
  void SetMaxRows(int32_t, int32_t) override { Note("SetMaxRows"); }
  void BindParam(int32_t, const SQLParameter &) override { Note("BindParam"); }
  // The number of parameters goes into the note, so a test can tell an empty binding,
  // "BindParams(0)", from a filled one.
  void BindParams(int32_t, const std::vector<const SQLParameter *> &ps) override {
    Note("BindParams(" + std::to_string(ps.size()) + ")");
  }
  int32_t Exec(int32_t) override { return Note("Exec"), 6; }
  int Fetch(int32_t) override { return Note("Fetch"), 0; }
  int32_t SkipRows(int32_t, int32_t) override { return Note("SkipRows"), 0; }
  void Break(int32_t) override { Note("Break"); }
  void Close(int32_t) override { Note("Close"); }
  void Destroy(int32_t) override { Note("Destroy"); }

 private:
  void Note(const std::string &s) { calls.push_back(s); }
};

class NetDml : public layer_test::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    // The two tables get different drivers on purpose: a condition that reads tcoth001 cannot run
    // with a change of tcqty001.
    Tabledef("tcoth::sqlite\ntcqty::sqlitescript\n");
    dd_test::Describe(kDict);
    // Cached schemas keep pointers to dictionary columns, so they are dropped once the dictionary
    // has been replaced and the next lookup builds from the new one.
    SQLSchema::ForgetAllForTest();
    // The setting is global to the process and one test changes it; TearDown puts this value back
    // so that later tests are not affected.
    saved_ = al_user_env().domaincheck;
  }
  void TearDown() override {
    al_user_env().domaincheck = saved_;
    LayerTest::TearDown();
  }
  Calls calls_;
  int32_t saved_ = 0;
};

SQLRSSCValueExprPtr Col(int32_t column) {
  return std::make_unique<SQLRSSCColumnRef>(0, column, ColumnDescriptor(SQL_INTEGER, "c", 1));
}
SQLRSSCSearchCondPtr Equals(SQLRSSCValueExprPtr l, SQLRSSCValueExprPtr r) {
  // The comparison takes a list on each side, so a single value is wrapped in a list of one. The
  // lists are filled by push_back because the expressions are move-only.
  SQLRSSCValueExprList a, b;
  a.push_back(std::move(l));
  b.push_back(std::move(r));
  return std::make_unique<SQLRSSCComparison>(std::move(a), SQL_EQUAL, std::move(b));
}

// UPDATE tcqty001 SET qty = :p, name = <value> WHERE qty = :p.
std::unique_ptr<SQLETNetUpdate> Update(SQLParameter &p, SQLRSSCValueExprPtr value, SQLAgentCalls &calls) {
  // Values and column numbers pair up by position: with intList{1, 0} the first value, the
  // parameter, goes to column 1 (qty) and the second to column 0 (name). The same parameter is
  // used again in the condition, so it must outlive the tree.
  SQLRSSCValueExprList values;
  values.push_back(std::make_unique<SQLRSSCParameterRef>(&p));
  values.push_back(std::move(value));
  return std::make_unique<SQLETNetUpdate>("tcqty001", 5, intList{1, 0}, std::move(values),
                                          Equals(Col(1), std::make_unique<SQLRSSCParameterRef>(&p)), calls);
}

TEST_F(NetDml, TheTreesWriteTheGoldenBytesAndAnswerTheDriversCount) {
  SQLParameter p;
  p.Describe(SQL_INTEGER, 0, 1);
  p.SetInteger(4);
  // The tokens contain the parameter's id, which is known only at run time, so the writer is given
  // it to produce matching bytes.
  std::map<std::string, std::string> py = ntv_test::Golden({p.GetId()});
  SQLETNetDelete all("tcqty001", 5, nullptr, calls_);
  EXPECT_EQ(ntv_test::Hex(all.Tokens()), py["delete_all"]);
  auto update = Update(p, std::make_unique<SQLRSSCIntegerConst>(3), calls_);
  EXPECT_EQ(ntv_test::Hex(update->Tokens()), py["update"]);
  EXPECT_EQ(update->Parameters().size(), 1u) << "a parameter used twice is bound once";

  SQLPrepareContext ctx(0);
  all.Prepare(ctx);
  all.Attach(2);
  all.SetTimeOut(0);
  EXPECT_EQ(all.Exec(), 6);
  all.Close();
  // The update tree shares this double but adds no entry, so building a tree and writing its
  // tokens calls nothing on the client. BindParams(0) shows that the binding is sent before Exec
  // even when there are no parameters.
  EXPECT_EQ(calls_.calls,
            (std::vector<std::string>{"Prepare", "Attach", "SetTimeOut", "BindParams(0)", "Exec", "Close"}));
}

TEST_F(NetDml, AConditionOnAnotherDatabaseIsRefusedAtConstruction) {
  for (bool update : {false, true}) {
    // Built anew in each pass, because the tree's constructor takes ownership of the condition.
    auto other = std::make_unique<SQLRSSCExists>(std::make_unique<SQLRSNetFetch>("tcoth001", 5, nullptr, calls_));
    // The call only constructs the tree, without Prepare or Exec, so the exception must come from
    // the constructor.
    std::string thrown = net_test::Thrown([&] {
      if (update) {
        SQLRSSCValueExprList values;
        values.push_back(std::make_unique<SQLRSSCIntegerConst>(1));
        SQLETNetUpdate t("tcqty001", 5, intList{1}, std::move(values), std::move(other), calls_);
      } else {
        SQLETNetDelete t("tcqty001", 5, std::move(other), calls_);
      }
    });
    EXPECT_EQ(thrown, update ? "QP060 0 Search condition and update are handled by different database drivers"
                             : "QP060 0 Search condition and delete are handled by different database drivers");
  }
}

TEST_F(NetDml, ASetValueTheDomainRejectsFailsBeforeAnythingIsSentWhileDomainCheckIsOn) {
  // The quantity 11 is refused with the check on and sent with it off; 10 is the last value inside
  // the range. In the last case the quantity 3 is fine and the five characters of the name cause
  // the error.
  struct Case {
    int32_t domaincheck;
    int32_t qty;
    const char *name;
    std::string thrown;  // empty: sent
  } cases[] = {
      {1, 11, "ab", "23000 205 Domain contraint on column qty violated"},
      {0, 11, "ab", ""},
      {1, 10, "ab", ""},
      {1, 3, "abcde", "22001 205 Value cannot be assigned to column name"},
  };
  for (const Case &c : cases) {
    al_user_env().domaincheck = c.domaincheck;
    // The double is shared by all cases, and the count of "Exec" below must cover the current one
    // only.
    calls_.calls.clear();
    SQLParameter p;
    p.Describe(SQL_INTEGER, 0, 1);
    p.SetInteger(c.qty);
    auto update = Update(p, std::make_unique<SQLRSSCStringConst>(c.name, uint32_t(strlen(c.name))), calls_);
    SQLPrepareContext ctx(0);
    // Prepare stands outside Thrown, so an exception here fails the test instead of passing for
    // the expected one: the values must be refused by Exec.
    update->Prepare(ctx);
    EXPECT_EQ(net_test::Thrown([&] { update->Exec(); }), c.thrown) << c.qty << " " << c.name;
    bool sent = std::count(calls_.calls.begin(), calls_.calls.end(), "Exec") == 1;
    EXPECT_EQ(sent, c.thrown.empty()) << c.qty << " " << c.name;
  }
}

using NetDmlDeathTest = NetDml;

TEST_F(NetDmlDeathTest, TheMessagesOfAQueryStop) {
  SQLETNetDelete all("tcqty001", 5, nullptr, calls_);
  // EXPECT_DEATH runs its statement in a child process, so the tree in this process survives and
  // serves the next checks too.
  EXPECT_DEATH(all.Fetch(), "Unexpected message SQLETNetDelete::Fetch");
  EXPECT_DEATH(all.SkipRows(1), "Unexpected message SQLETNetDelete::SkipRows");
  EXPECT_DEATH(all.Break(), "Unexpected message SQLETNetDelete::Break");
  SQLRSSCValueExprList values;
  values.push_back(std::make_unique<SQLRSSCIntegerConst>(1));
  SQLETNetUpdate update("tcqty001", 5, intList{1}, std::move(values), nullptr, calls_);
  // The message names the class, so the update tree needs a check of its own; the text for the
  // delete tree would not match.
  EXPECT_DEATH(update.SetHints(SQLHints()), "Unexpected message SQLETNetUpdate::SetHints");
}

}  // namespace

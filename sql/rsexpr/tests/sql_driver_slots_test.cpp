// The six driver-only slots: in the shell's table every class stops with its fixed text (a class
// that inherits a slot names its base; createQPoperand of the CASE forms and of the functions
// names their base); a table installed as a driver installs its own receives each call with the
// class's own name and the node, and a member it leaves null keeps the shell's stop.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sql/rsexpr/sql_driver_slots.h"
#include "sql/rsexpr/sql_rssc_case.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_reinterpret_cast.h"
#include "sql/rsexpr/sql_rssc_substr_trim.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"
#include "sql/rsexpr/sql_rssc_text_content.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/rsexpr/tests/sql_rssc_test_expr.h"

using ntv_test::SQLRSSCTestValue;
using ntv_test::SQLRSTestLeaf;

namespace {

// A condition class of the tests: its own createQPexprnode, the base's createNatSearchCond.
class TestCond : public SQLRSSCSearchCond {
 public:
  // The class has no state, so a new object is a full copy and the context can be ignored.
  SQLRSSCSearchCondPtr Clone(SQLCloneContext *) const override { return std::make_unique<TestCond>(); }
  void Prepare(SQLPrepareContext &) override {}
  SQLLogicValue Evaluate() override { return SQL_TRUE; }
  void Reset() override {}
  void Estimate(double &c, double &n) override { c = n = 0.0; }
  void Accept(SQLVisitor &) override {}
  void GetColumnRefs(int32_t, int32_t, pSQLRSSCColumnRefList &) override {}
  SQLLogicValueSet ValueOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override { return SQL_TRUE; }
  SQLRSSCSearchCondPtr Optimize(SQLRSSCSearchCondPtr self) override { return self; }
  void CRefs2ParameterRefs(int32_t, const intList &, const pSQLParameterList &) override {}
  void Dump() const override {}
  // The stop and the driver get this string, not the C++ name TestCond. Since createNatSearchCond
  // is inherited, one object reports two names: SQLRSSCTestCond here and SQLRSSCSearchCond there.
  QpNode *createQPexprnode(SQLQDBColumnIdStack *c, SQLRSFetchParameters *b, AlMemGroup *g) override {
    return QPExprNodeStub("SQLRSSCTestCond", c, b, g);
  }
};

// Shared by the parameter entries below. It lives at namespace scope because their lambdas capture
// nothing and run long after the list is built, so its address must stay valid.
SQLParameter parameter;

// One constructor a class of the shell.
struct ExprClass {
  const char *name;  // the class the stops name and the driver's bodies are given
  // Builds a new node at each call and gives it to the caller, so no check sees a node that an
  // earlier one has used.
  std::function<SQLRSSCValueExprPtr()> make;
  // Null when the stop uses `name`. It matters for the shell's table only: SQLRSSCCast stops as
  // SQLRSSCFunction::createQPoperand, yet an installed table still receives "SQLRSSCCast".
  const char *qp_stop = nullptr;  // the class createQPoperand's stop names instead
  // The throw comes with the shell's table and with an installed one alike, so a recording table
  // sees one call from such a node instead of two.
  bool unsupported = false;       // createNatValueExpr throws SQLExUnsupported instead of stopping
};

// A filler operand. No test here prepares or evaluates a node, so its value 1 has no effect on the
// results.
SQLRSSCValueExprPtr One() { return std::make_unique<SQLRSSCIntegerConst>(1); }

// Two names occur twice: SQLRSSCCompnrParameterRef reports itself as SQLRSSCParameterRef, and
// SQLRSSCCompnrVariableTextContent as SQLRSSCTextContent. A name is therefore no unique key into
// this list.
std::vector<ExprClass> ExprClasses() {
  // Rows that stop after `make` take the defaults, a null qp_stop and unsupported false, so only
  // the classes that differ spell them out.
  return {
      {"SQLRSSCStringConst", [] { return std::make_unique<SQLRSSCStringConst>("x", 1); }},
      {"SQLRSSCRawConst", [] { return std::make_unique<SQLRSSCRawConst>("x", 1); }},
      {"SQLRSSCIntegerConst", [] { return std::make_unique<SQLRSSCIntegerConst>(1); }},
      {"SQLRSSCRealConst", [] { return std::make_unique<SQLRSSCRealConst>(1); }},
      {"SQLRSSCDateConst", [] { return std::make_unique<SQLRSSCDateConst>(1); }},
      {"SQLRSSCTimestampConst", [] { return std::make_unique<SQLRSSCTimestampConst>(1); }},
      {"SQLRSSCColumnRef", [] { return std::make_unique<SQLRSSCColumnRef>(0, 0); }},
      {"SQLRSSCParameterRef", [] { return std::make_unique<SQLRSSCParameterRef>(&parameter); }},
      {"SQLRSSCParameterRef", [] { return std::make_unique<SQLRSSCCompnrParameterRef>(&parameter); }},
      {"SQLRSSCReinterpretCast",
       [] { return std::make_unique<SQLRSSCReinterpretCast>(SQL_DATE, std::make_unique<SQLRSSCIntegerConst>(1)); }},
      {"SQLRSSCAdd", [] { return std::make_unique<SQLRSSCAdd>(One(), One()); }},
      {"SQLRSSCSubtract", [] { return std::make_unique<SQLRSSCSubtract>(One(), One()); }},
      {"SQLRSSCMultiply", [] { return std::make_unique<SQLRSSCMultiply>(One(), One()); }},
      {"SQLRSSCDivide", [] { return std::make_unique<SQLRSSCDivide>(One(), One()); }},
      {"SQLRSSCModulo", [] { return std::make_unique<SQLRSSCModulo>(One(), One()); }},
      {"SQLRSSCConcatenate", [] { return std::make_unique<SQLRSSCConcatenate>(One(), One()); }},
      {"SQLRSSCIndexing", [] { return std::make_unique<SQLRSSCIndexing>(One(), One()); }},
      {"SQLRSSCSubstr", [] { return std::make_unique<SQLRSSCSubstr>(One(), One(), nullptr); }},
      {"SQLRSSCTrim", [] { return std::make_unique<SQLRSSCTrim>(SQLRSSCTrim::BOTH, nullptr, One()); }},
      {"SQLRSSCCoalesce", [] { return std::make_unique<SQLRSSCCoalesce>(SQLRSSCCase::ClauseList()); },
       "SQLRSSCCase"},
      {"SQLRSSCSearchedCase",
       [] { return std::make_unique<SQLRSSCSearchedCase>(SQLRSSCCase::ClauseList(), nullptr); }, "SQLRSSCCase"},
      {"SQLRSSCSimpleCase",
       [] { return std::make_unique<SQLRSSCSimpleCase>(SQLRSSCCase::ClauseList(), One(), nullptr); }, "SQLRSSCCase"},
      {"SQLRSSCCast", [] { return std::make_unique<SQLRSSCCast>(SQL_STRING, 5, 1); }, "SQLRSSCFunction"},
      {"SQLRSSCExtract", [] { return std::make_unique<SQLRSSCExtract>(0); }, "SQLRSSCFunction"},
      {"SQLRSSCFold", [] { return std::make_unique<SQLRSSCFold>(1); }, "SQLRSSCFunction"},
      {"SQLRSSCMLOneLang", [] { return std::make_unique<SQLRSSCMLOneLang>(0); }, "SQLRSSCFunction"},
      {"SQLRSSCMLLangOf", [] { return std::make_unique<SQLRSSCMLLangOf>(0); }, "SQLRSSCFunction"},
      {"SQLRSSCMLCheckInLang", [] { return std::make_unique<SQLRSSCMLCheckInLang>(0); }, "SQLRSSCFunction"},
      {"SQLRSSCConvertTZ", [] { return std::make_unique<SQLRSSCConvertTZ>(); }, "SQLRSSCFunction", true},
      {"SQLRSSCScalarSubquery", [] { return std::make_unique<SQLRSSCScalarSubquery>(SQLRSTestLeaf::Counting(1)); }},
      {"SQLRSSCTextContent", [] { return std::make_unique<SQLRSSCTextContent>(One(), One(), 100); }},
      {"SQLRSSCTextContent",
       [] { return std::make_unique<SQLRSSCCompnrVariableTextContent>(One(), One(), &parameter); }},
      {"SQLRSSCPTFunc", [] { return std::make_unique<SQLRSSCPTFunc>("soundex", SQLRSSCValueExprList()); }},
  };
}

using ntv_test::kMessageStop;
using ntv_test::kMethodStop;

// What the installed table was called with.
struct Call {
  // Untyped so that one record serves row sources, conditions and values. It is only compared as
  // an address; the node may be gone while the record remains.
  const void *node;
  std::string cls, slot;
};
// One log for all recording functions, which capture nothing and so need it at namespace scope. It
// grows until a test clears it.
std::vector<Call> calls;
// Only its address is used, cast to each raw pointer type as a recognizable non-null result.
// Nobody may dereference or free it through those types.
char sentinel;

// Each function logs the node, the class name it was given and its own slot name before it
// returns, so a test can tell which slot ran, for whom and in what order.
SQLDriverSlots RecordingSlots() {
  SQLDriverSlots s = {};
  s.createNatSubquery = [](SQLRowSource &n, const char *cls, SQLRSNatExprStack *) {
    calls.push_back({&n, cls, "createNatSubquery"});
    return reinterpret_cast<SQLRSNatSubquery *>(&sentinel);
  };
  s.createQPsubquery = [](SQLRowSource &n, const char *cls, SQLQDBColumnIdStack *, SQLRSFetchParameters *,
                          AlMemGroup *) {
    calls.push_back({&n, cls, "createQPsubquery"});
    return reinterpret_cast<QPSSubquery *>(&sentinel);
  };
  s.createQPexprnode = [](SQLRSSCSearchCond &n, const char *cls, SQLQDBColumnIdStack *, SQLRSFetchParameters *,
                          AlMemGroup *) {
    calls.push_back({&n, cls, "createQPexprnode"});
    return reinterpret_cast<QpNode *>(&sentinel);
  };
  s.createNatSearchCond = [](SQLRSSCSearchCond &n, const char *cls, SQLRSNatExprStack *, int32_t) {
    calls.push_back({&n, cls, "createNatSearchCond"});
    // An empty pointer, because a shared_ptr owning the sentinel would try to delete an object
    // that was not allocated. The log entry, not the result, shows that the call arrived.
    return std::shared_ptr<SQLRSNatSearchCond>();
  };
  s.createQPoperand = [](SQLRSSCValueExpr &n, const char *cls, SQLQDBColumnIdStack *, SQLRSFetchParameters *,
                         AlMemGroup *) {
    calls.push_back({&n, cls, "createQPoperand"});
    return reinterpret_cast<QpOperand *>(&sentinel);
  };
  s.createNatValueExpr = [](SQLRSSCValueExpr &n, const char *cls, SQLRSNatExprStack *, int32_t) {
    calls.push_back({&n, cls, "createNatValueExpr"});
    return std::shared_ptr<SQLRSNatValueExpr>();
  };
  return s;
}

// The build's table for the span of a scope.
struct InstalledSlots {
  explicit InstalledSlots(const SQLDriverSlots &s) { sql_driver_slots_install(s); }
  // Runs also when a failed ASSERT leaves the test early, so later tests meet the shell's table
  // again. It restores that table and not the one before it, so two of these scopes must not be
  // nested.
  ~InstalledSlots() { sql_driver_slots_install(sql_driver_slots_shell()); }
};

// Needs no counterpart of qp_stop or unsupported: each condition listed here stops in both slots,
// and under its own name.
struct CondClass {
  const char *name;
  std::function<SQLRSSCSearchCondPtr()> make;
};

// Each call creates its own operand, so the two sides of a comparison or the three parts of a
// BETWEEN never share an expression.
SQLRSSCValueExprList Ones() {
  SQLRSSCValueExprList list;
  list.push_back(One());
  return list;
}

// Empty lists are enough for AND and OR, since only the driver slots are called. NOT holds a
// TestCond, which would add its own log entries if a slot were passed on to the operand.
std::vector<CondClass> CondClasses() {
  return {
      {"SQLRSSCAnd", [] { return std::make_unique<SQLRSSCAnd>(SQLRSSCSearchCondList()); }},
      {"SQLRSSCOr", [] { return std::make_unique<SQLRSSCOr>(SQLRSSCSearchCondList()); }},
      {"SQLRSSCNot", [] { return std::make_unique<SQLRSSCNot>(std::make_unique<TestCond>()); }},
      {"SQLRSSCComparison", [] { return std::make_unique<SQLRSSCComparison>(Ones(), SQL_EQUAL, Ones()); }},
      {"SQLRSSCBetween", [] { return std::make_unique<SQLRSSCBetween>(Ones(), Ones(), Ones()); }},
      {"SQLRSSCInSet", [] { return std::make_unique<SQLRSSCInSet>(One(), Ones()); }},
      {"SQLRSSCLike", [] { return std::make_unique<SQLRSSCLike>(One(), One(), nullptr, 1); }},
      {"SQLRSSCIsNull", [] { return std::make_unique<SQLRSSCIsNull>(One()); }},
      {"SQLRSSCInSubquery", [] { return std::make_unique<SQLRSSCInSubquery>(One(), SQLRSTestLeaf::Counting(1)); }},
      {"SQLRSSCExists", [] { return std::make_unique<SQLRSSCExists>(SQLRSTestLeaf::Counting(1)); }},
  };
}

}  // namespace

// Every condition class stops with its own name in both slots.
TEST(SQLDriverSlotsDeathTest, ConditionStops) {
  for (const CondClass &c : CondClasses()) {
    // EXPECT_DEATH runs the statement in a child process, so the stop ends only the child and the
    // loop goes on to the next class. The expected text is a pattern that may match anywhere in
    // the child's error output.
    EXPECT_DEATH(c.make()->createQPexprnode(nullptr, nullptr, nullptr),
                 std::string(kMessageStop) + c.name + "::createQPexprnode")
        << c.name;
    // This slot stops with the other prefix, kMethodStop, and with "not implemented" at the end,
    // so a mix-up of the two kinds of stop would fail the match.
    EXPECT_DEATH(c.make()->createNatSearchCond(nullptr, 0),
                 std::string(kMethodStop) + c.name + "::createNatSearchCond not implemented")
        << c.name;
  }
}

TEST(SQLDriverSlotsDeathTest, ShellStops) {
  for (const ExprClass &c : ExprClasses()) {
    // The expected name is qp_stop where one is given: SQLRSSCSimpleCase must stop as
    // SQLRSSCCase::createQPoperand, SQLRSSCAdd as SQLRSSCAdd::createQPoperand.
    EXPECT_DEATH(c.make()->createQPoperand(nullptr, nullptr, nullptr),
                 std::string(kMessageStop) + (c.qp_stop ? c.qp_stop : c.name) + "::createQPoperand")
        << c.name;
    // An exception can be caught in this process, so no child is needed. The `continue` then skips
    // the death check, which does not apply to a class that throws.
    if (c.unsupported) {
      EXPECT_THROW(c.make()->createNatValueExpr(nullptr, 0), SQLExUnsupported) << c.name;
      continue;
    }
    EXPECT_DEATH(c.make()->createNatValueExpr(nullptr, 0),
                 std::string(kMethodStop) + c.name + "::createNatValueExpr not implemented")
        << c.name;
  }
  // Covers receivers outside the list above. Their slots differ in class and arguments, so each
  // call is wrapped in a function that takes none.
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  // The last two entries exercise inherited slots: neither TestCond nor SQLRSSCTestValue is named
  // in the text, but the base that supplies the body.
  const Case cases[] = {
      {[] { SQLRSTestLeaf::Counting(1)->createNatSubquery(nullptr); },
       std::string(kMethodStop) + "SQLRSTestLeaf::createNatSubquery not implemented"},
      {[] { SQLRSTestLeaf::Counting(1)->createQPsubquery(nullptr, nullptr, nullptr); },
       std::string(kMessageStop) + "SQLRSTestLeaf::createQPsubquery"},
      {[] { TestCond().createQPexprnode(nullptr, nullptr, nullptr); },
       std::string(kMessageStop) + "SQLRSSCTestCond::createQPexprnode"},
      {[] { TestCond().createNatSearchCond(nullptr, 0); },
       std::string(kMethodStop) + "SQLRSSCSearchCond::createNatSearchCond not implemented"},
      {[] { SQLRSSCTestValue(SQLValueStore()).createNatValueExpr(nullptr, 0); },
       std::string(kMethodStop) + "SQLRSSCValueExpr::createNatValueExpr not implemented"},
  };
  for (const Case &c : cases) EXPECT_DEATH(c.call(), c.text);
}

TEST(SQLDriverSlotsTest, ATableInstalledAsADriverWouldReceivesEverySlot) {
  // Declared first, so it is destroyed last and the recording table stays in force for every node
  // of this test.
  InstalledSlots installed(RecordingSlots());
  // The log is shared by the whole process, and tests here end with entries still in it; a
  // repeated run would otherwise start with old calls.
  calls.clear();
  std::vector<std::string> expected;
  for (const ExprClass &c : ExprClasses()) {
    SQLRSSCValueExprPtr e = c.make();
    EXPECT_EQ(e->createQPoperand(nullptr, nullptr, nullptr), reinterpret_cast<QpOperand *>(&sentinel));
    if (c.unsupported) EXPECT_THROW(e->createNatValueExpr(nullptr, 0), SQLExUnsupported) << c.name;
    else EXPECT_EQ(e->createNatValueExpr(nullptr, 0), nullptr);
    // ASSERT, not EXPECT, because the lines below index the log and must not run when it is too
    // short. The count also shows that operands are not asked: SQLRSSCAdd holds two constants, yet
    // only its own two calls appear.
    ASSERT_EQ(calls.size(), c.unsupported ? 1u : 2u) << c.name;
    for (const Call &call : calls) {
      EXPECT_EQ(call.node, e.get()) << c.name;
      // Compared with `name` even where qp_stop is set: SQLRSSCCoalesce must arrive as itself,
      // although the shell's stop for createQPoperand says SQLRSSCCase.
      EXPECT_EQ(call.cls, c.name);
    }
    // Joins the slot names in call order, giving "createQPoperand,createNatValueExpr". For
    // SQLRSSCConvertTZ there is no second entry, so calls[1] is read only when `unsupported` is
    // false.
    EXPECT_EQ(calls[0].slot + (c.unsupported ? "" : "," + calls[1].slot),
              c.unsupported ? "createQPoperand" : "createQPoperand,createNatValueExpr");
    // The next node's calls must start at index 0. Its address may also equal that of the node
    // freed here, so a leftover entry could match by accident.
    calls.clear();
  }
  for (const CondClass &c : CondClasses()) {
    SQLRSSCSearchCondPtr cond = c.make();
    EXPECT_EQ(cond->createQPexprnode(nullptr, nullptr, nullptr), reinterpret_cast<QpNode *>(&sentinel));
    EXPECT_EQ(cond->createNatSearchCond(nullptr, 0), nullptr);
    // Two entries also for SQLRSSCNot, which proves that the TestCond inside it was not called.
    ASSERT_EQ(calls.size(), 2u) << c.name;
    for (const Call &call : calls) {
      EXPECT_EQ(call.node, cond.get()) << c.name;
      EXPECT_EQ(call.cls, c.name);
    }
    EXPECT_EQ(calls[0].slot + "," + calls[1].slot, "createQPexprnode,createNatSearchCond");
    calls.clear();
  }
  // The loops leave the log empty, so the four calls that follow land at indexes 0 to 3 in the
  // order they are made.
  auto leaf = SQLRSTestLeaf::Counting(1);
  EXPECT_EQ(leaf->createNatSubquery(nullptr), reinterpret_cast<SQLRSNatSubquery *>(&sentinel));
  EXPECT_EQ(leaf->createQPsubquery(nullptr, nullptr, nullptr), reinterpret_cast<QPSSubquery *>(&sentinel));
  TestCond cond;
  EXPECT_EQ(cond.createQPexprnode(nullptr, nullptr, nullptr), reinterpret_cast<QpNode *>(&sentinel));
  cond.createNatSearchCond(nullptr, 0);
  // Guards the fixed indexes below, as the result of the last call was not checked on its own.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].cls + "::" + calls[0].slot, "SQLRSTestLeaf::createNatSubquery");
  EXPECT_EQ(calls[1].cls + "::" + calls[1].slot, "SQLRSTestLeaf::createQPsubquery");
  EXPECT_EQ(calls[2].cls + "::" + calls[2].slot, "SQLRSSCTestCond::createQPexprnode");
  // Same object as entry 2 but another name, since the inherited body passes the base's name. The
  // node check on entry 3 confirms that the object itself is still what the driver receives.
  EXPECT_EQ(calls[3].cls + "::" + calls[3].slot, "SQLRSSCSearchCond::createNatSearchCond");
  EXPECT_EQ(calls[0].node, leaf.get());
  EXPECT_EQ(calls[3].node, &cond);
}

TEST(SQLDriverSlotsDeathTest, AMemberLeftNullKeepsTheShellsStop) {
  // The empty braces leave the members null; the next line fills in just one of them.
  SQLDriverSlots only = {};
  only.createQPoperand = RecordingSlots().createQPoperand;
  InstalledSlots installed(only);
  SQLRSSCIntegerConst c(1);
  // Shows that the partial table is really in use, so the stop below comes from the fallback for
  // one null member and not from a table that was never installed.
  EXPECT_EQ(c.createQPoperand(nullptr, nullptr, nullptr), reinterpret_cast<QpOperand *>(&sentinel));
  EXPECT_DEATH(c.createNatValueExpr(nullptr, 0),
               std::string(kMethodStop) + "SQLRSSCIntegerConst::createNatValueExpr not implemented");
}

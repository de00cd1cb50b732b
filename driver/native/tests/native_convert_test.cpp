// The conversion of row-source expressions, conditions and subtrees into native SQL on each layer:
// what each case prints, or the reason it is refused with, and what stays with the row sources.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/dbs_server.h"
#include "driver/native/sql_rs_nat_factory.h"
#include "driver/native/sql_rs_nat_fetch.h"
#include "driver/native/sql_rs_nat_subquery.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "driver/sqlagent/sqlagent.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/sql_rssc_text_content.h"

using namespace engine_test;

namespace {

// The columns of tsfch100 in the schema's order.
enum { CODE, GRADE, QTY, NUM, AMOUNT, DAY, STAMP, BITS, HIST, NAME, RCD_UTC };

using Expr = SQLRSSCValueExprPtr;

// Every test here builds expressions over one table, converts them against a stack of that table's
// native columns and compares the printed SQL or the refusal's message. The fixture runs once for
// each engine, so an expected text that differs between the two branches on postgres_.
class NativeConvert : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function. Without this check the
    // lines below would go on without a working engine.
    if (HasFatalFailure()) return;
    sqlagent_install();
    // Cleared before the table is defined, so that the lookup below cannot be answered by an entry
    // from an earlier test.
    sql_schema_cache_clear();
    ASSERT_EQ(Define("tsfch100", 100, 0, "sqlfetch.ddl"), 0);
    ASSERT_EQ(Table(0xc004, "tsfch100").code, 0);
    table_ = std::make_unique<SQLRSNatSubquery>("tsfch100", sql_schema_lookup("tsfch100", 100));
    // The select list follows the schema's order, so the enum's values index this array. It holds
    // the same nodes as table_, not copies, which lets a test compare node pointers.
    for (const SQLRSNatSelectItem &item : table_->SelectList()) columns_.push_back(item->expression);
  }
  void TearDown() override {
    // One test sets this capability on the server, so it is put back here even when that test
    // stops early. The pointer is tested because TearDown also runs after a SetUp that failed.
    if (dbs_server) dbs_server->caps.isnull_column_refs_only = 0;
    sql_schema_cache_clear();
    EngineTest::TearDown();
  }
  using EngineTest::Table;

  // Level 0 is the row itself and -1 the row that encloses it. The column must be one of the
  // enum's values, because it indexes the descriptors directly.
  Expr C(int column, int level = 0) {
    return std::make_unique<SQLRSSCColumnRef>(level, column, table_->Descriptors()[size_t(column)]);
  }
  // One column of the table as a row source.
  SQLRowSourcePtr Column(int column) {
    auto f = std::make_unique<SQLRSNatFetch>("tsfch100", 100);
    SQLRSSCValueExprRefPtrList list;
    // The projection's list holds shared pointers, so the unique pointer from C hands its
    // expression over here.
    list.push_back(std::shared_ptr<SQLRSSCValueExpr>(C(column)));
    return std::make_unique<SQLRSProject>(std::move(f), std::move(list), 0);
  }
  static Expr I(int v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
  static Expr S(const std::string &s) { return std::make_unique<SQLRSSCStringConst>(s.data(), uint32_t(s.size())); }
  // Comparisons and BETWEEN take a list on each side, so a single operand is wrapped. The elements
  // can only be moved, which rules out an initializer list.
  static SQLRSSCValueExprList List(Expr a) {
    SQLRSSCValueExprList l;
    l.push_back(std::move(a));
    return l;
  }
  static SQLRSSCSearchCondPtr Cmp(Expr a, int op, Expr b) {
    return std::make_unique<SQLRSSCComparison>(List(std::move(a)), op, List(std::move(b)));
  }

  // A stack of `levels` levels, each the table's columns.
  SQLRSNatExprStack Stack(int levels = 1) {
    SQLRSNatExprStack s;
    // Every level gets the address of the same array, so a column found at an enclosing level is
    // also one of the nodes in columns_.
    for (int i = 0; i < levels; ++i) s.Push(&columns_);
    return s;
  }
  static std::string Printed(const SQLRSNatValueExpr &e) {
    // Each call prints with a new context, so the numbering of parameters starts again and each
    // bound case expects $1 on PostgreSQL.
    SQLRSNatPrintContext c(dbs_server->native_factory, &dbs_server->caps);
    StringPrinter p;
    e.Print(p, c);
    return p.Text();
  }
  static std::string Printed(const SQLRSNatSearchCond &e) {
    SQLRSNatPrintContext c(dbs_server->native_factory, &dbs_server->caps);
    StringPrinter p;
    e.Print(p, c);
    return p.Text();
  }
  // The text of a value, or "refused: " and the reason.
  std::string Value(SQLRSSCValueExpr &e, int levels = 1) {
    // Only SQLExUnsupported counts as a refusal and becomes text. Any other exception leaves this
    // method and fails the test.
    SQLRSNatExprStack s = Stack(levels);
    try {
      // The converted node is a temporary that lives until the end of this full expression, long
      // enough for Printed to read it.
      return Printed(*e.createNatValueExpr(&s, 0));
    } catch (const SQLExUnsupported &x) {
      return std::string("refused: ") + x.Message().c_str();
    }
  }
  std::string Condition(SQLRSSCSearchCond &e) {
    SQLRSNatExprStack s = Stack();
    try {
      return Printed(*e.createNatSearchCond(&s, 0));
    } catch (const SQLExUnsupported &x) {
      return std::string("refused: ") + x.Message().c_str();
    }
  }

  std::unique_ptr<SQLRSNatSubquery> table_;
  SQLRSNatExprArray columns_;
};

TEST_P(NativeConvert, ValuesPrintOrAreRefusedWithTheirReason) {
  SQLParameter parameter;
  parameter.Describe(SQL_INTEGER, 0, 1);
  // The two lengths stand on either side of the limit for a literal: 255 bytes are printed between
  // quotes, 256 become a bound parameter.
  std::string printable(255, 'x'), longer(256, 'x');
  const bool pg = postgres_;
  const std::string marker = pg ? "$1" : "?";
  // The argument lists are filled before the table of cases, since their elements can only be
  // moved; each list is then moved into one case.
  SQLRSSCValueExprList bad_name, good_name;
  bad_name.push_back(C(QTY));
  good_name.push_back(C(QTY));
  // A negative integer prints with a blank before its sign, so that a minus in front of it cannot
  // form "--", which begins a comment in SQL. Division needs care because both engines divide
  // integers to an integer, 7/2 giving 3: PostgreSQL gets a cast of the left side, SQLite a
  // function call. Array elements count from 1, so index 2 names hist_2.
  struct Case {
    const char *name;
    Expr expr;
    std::string printed;
  } cases[] = {
      {"column", C(QTY), "t0.\"qty\""},
      {"element 2 of an array", std::make_unique<SQLRSSCIndexing>(C(HIST), I(2)), "t0.\"hist_2\""},
      {"element out of range", std::make_unique<SQLRSSCIndexing>(C(HIST), I(4)),
       "refused: Index 4 out of range for column hist"},
      {"index not constant", std::make_unique<SQLRSSCIndexing>(C(HIST), C(QTY)),
       "refused: Index of array expression is not an integer constant"},
      {"integer", I(-7), " -7"},
      {"quotes doubled", S("it's"), "'it''s'"},
      {"255 printable bytes", S(printable), "'" + printable + "'"},
      {"256 bytes bound", S(longer), marker},
      {"a 0x9B byte bound", S("a\x9b"), marker},
      {"parameter", std::make_unique<SQLRSSCParameterRef>(&parameter), marker},
      {"division", std::make_unique<SQLRSSCDivide>(C(QTY), I(2)),
       pg ? "(CAST(t0.\"qty\" AS DOUBLE PRECISION)/2)" : "ntv_divide(t0.\"qty\",2)"},
      {"addition left to the engine", std::make_unique<SQLRSSCAdd>(C(QTY), I(1)),
       "refused: Arithmetic of this kind not supported natively"},
      {"function named as an identifier", std::make_unique<SQLRSSCPTFunc>("abs", std::move(good_name)),
       "abs(t0.\"qty\")"},
      {"function name that is no identifier", std::make_unique<SQLRSSCPTFunc>("abs(1);--", std::move(bad_name)),
       "refused: Function name is not an identifier"},
      // PostgreSQL fails two rows with 21000 itself; SQLite would take the first.
      {"scalar subquery", std::make_unique<SQLRSSCScalarSubquery>(Column(QTY)),
       pg ? "(SELECT t0.\"qty\" FROM \"tsfch100_100\" t0)" : "refused: Scalar subquery not supported"},
      {"scalar subquery of an array", std::make_unique<SQLRSSCScalarSubquery>(Column(HIST)),
       pg ? "refused: Array column reference in scalar subquery not supported" : "refused: Scalar subquery not supported"},
  };
  // Taken by reference because a case owns its expression and cannot be copied. The name tells
  // which case failed.
  for (Case &c : cases) EXPECT_EQ(Value(*c.expr), c.printed) << c.name;
}

TEST_P(NativeConvert, ReferencesToEnclosingLevels) {
  // Inside a two-level stack: the enclosing level's own node, marked outer.
  SQLRSNatExprStack two = Stack(2);
  // Level -1 steps from the stack's innermost level to the one around it, which this two-level
  // stack contains.
  Expr outer = C(QTY, -1);
  SQLRSNatValueExprPtr n = outer->createNatValueExpr(&two, 0);
  // This compares pointers: the conversion must return the existing node of the enclosing level,
  // not a new one that prints alike.
  EXPECT_EQ(n, columns_[QTY]);
  EXPECT_TRUE(n->IsOuterReference());
  // Outside the stack: a parameter taking the enclosing row's value.
  SQLRSNatExprStack one = Stack();
  // With a single level, -1 points outside the statement, so the value can only come in as a
  // parameter. The cast gives null for any other kind of node, and the assertion below stops
  // before it is used.
  auto p = std::dynamic_pointer_cast<SQLRSNatParameter>(C(NUM, -1)->createNatValueExpr(&one, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->IsOuterReference());
  // The parameter keeps the level and column of the reference, which identify the value to take
  // from the enclosing row.
  EXPECT_EQ(p->level, -1);
  EXPECT_EQ(p->column, NUM);
  // An array of an enclosing level.
  SQLRSSCIndexing element(C(HIST, -1), I(2));
  // Two levels are needed here: with one, the reference would lie outside the stack, as in the
  // parameter's case above.
  EXPECT_EQ(Value(element, 2), "refused: Outer array column reference used");
}

TEST_P(NativeConvert, ConditionsPrintOrAreRefused) {
  SQLParameter parameter;
  parameter.Describe(SQL_INTEGER, 0, 1);
  SQLRSSCValueExprList members;
  members.push_back(S("a"));
  members.push_back(S("b"));
  // A constant is never null, so its IS NULL becomes the false condition 0=1. A sum is null
  // exactly when an operand is, so the test splits over the operands and needs no native addition.
  // Constants compared with code are padded to its 4 bytes, "ab" to 'ab  ', in an IN list too.
  // PostgreSQL's LIKE takes a backslash as its escape by default and ESCAPE '' turns that off;
  // SQLite has no default escape.
  struct Case {
    const char *name;
    SQLRSSCSearchCondPtr cond;
    std::string printed;
  } cases[] = {
      {"IS NULL of a constant", std::make_unique<SQLRSSCIsNull>(I(1)), "0=1"},
      {"IS NULL of a sum", std::make_unique<SQLRSSCIsNull>(std::make_unique<SQLRSSCAdd>(C(QTY), C(NUM))),
       "(t0.\"qty\" is null OR t0.\"num\" is null)"},
      {"text against a padded constant", Cmp(C(CODE), SQL_EQUAL, S("ab")), "t0.\"code\"='ab  '"},
      {"text ordering", Cmp(C(CODE), SQL_LESS_THAN, S("ab")), "refused: Ordering of strings not supported"},
      {"IN of texts", std::make_unique<SQLRSSCInSet>(C(CODE), std::move(members)), "t0.\"code\" IN ('a   ','b   ')"},
      {"LIKE", std::make_unique<SQLRSSCLike>(C(NAME), S("x%"), nullptr, 1),
       std::string("t0.\"name\" LIKE 'x%'") + (postgres_ ? " ESCAPE ''" : "")},
      {"LIKE with an escaped underscore", std::make_unique<SQLRSSCLike>(C(NAME), S("a!_%"), S("!"), 1),
       "t0.\"name\" LIKE 'a!_%' ESCAPE '!'"},
      {"LIKE with an underscore", std::make_unique<SQLRSSCLike>(C(NAME), S("a_%"), nullptr, 1),
       "refused: LIKE with an underscore not supported natively"},
      {"regular expression", std::make_unique<SQLRSSCLike>(C(NAME), S("a.*"), nullptr, 0),
       "refused: Regular expression like not supported"},
      {"NOT", std::make_unique<SQLRSSCNot>(Cmp(C(QTY), SQL_GREATER_THAN, I(1))), "NOT ((t0.\"qty\">1))"},
      {"BETWEEN", std::make_unique<SQLRSSCBetween>(List(C(QTY)), List(I(1)), List(I(2))),
       "(t0.\"qty\" BETWEEN 1 AND 2)"},
  };
  for (Case &c : cases) EXPECT_EQ(Condition(*c.cond), c.printed) << c.name;
  // Only column references under IS NULL when the layer says so.
  SQLRSSCIsNull over_parameter(std::make_unique<SQLRSSCParameterRef>(&parameter));
  EXPECT_EQ(Condition(over_parameter), postgres_ ? "($1 is null)" : "(? is null)");
  // The capability is read when a condition is converted, so the change applies to an expression
  // built before it.
  dbs_server->caps.isnull_column_refs_only = 1;
  EXPECT_EQ(Condition(over_parameter), "refused: Only column references are supported in an IS NULL predicate");
}

TEST_P(NativeConvert, SubtreesWithASideThatIsNotNativeStayRowSources) {
  // Each call makes a new leaf, because a join or union takes ownership of its sides.
  auto native = [] { return std::make_unique<SQLRSNatFetch>("tsfch100", 100); };
  // A sort never runs natively.
  auto other = [&] {
    auto keys = std::make_unique<SQLSortSpecList>();
    keys->push_back(SQLSortSpec{QTY, -1, 0});
    return std::make_unique<SQLRSSort>(native(), std::move(keys), 1);
  };
  SQLRSJoin join(SQLRSJoin::INNER, native(), other(), nullptr);
  // A null result says that the subtree stays as it is; unlike an expression's refusal, it is no
  // exception.
  EXPECT_EQ(join.createNatSubquery(nullptr), nullptr);
  SQLRSUnion u(native(), other(), 1);
  EXPECT_EQ(u.createNatSubquery(nullptr), nullptr);
  // Both native: one statement.
  SQLRSJoin both(SQLRSJoin::INNER, native(), native(), nullptr);
  // The subquery is returned as a raw pointer that the caller owns, hence the unique_ptr.
  std::unique_ptr<SQLRSNatSubquery> s(both.createNatSubquery(nullptr));
  ASSERT_NE(s, nullptr);
  // A filter with a conjunct that stays: no subquery, and its condition keeps both parts.
  SQLRSSCSearchCondList parts;
  // This conjunct could run natively by itself; the next contains an addition, which is refused.
  // One refusal is enough to keep the whole filter out.
  parts.push_back(Cmp(C(QTY), SQL_GREATER_THAN, I(0)));
  parts.push_back(Cmp(std::make_unique<SQLRSSCAdd>(C(QTY), I(1)), SQL_GREATER_THAN, I(0)));
  SQLRSFilter filter(native(), std::make_unique<SQLRSSCAnd>(std::move(parts)));
  EXPECT_EQ(filter.createNatSubquery(nullptr), nullptr);
  // The cast would give null if the attempt had reduced the AND to its remaining conjunct, and the
  // count below would show a part taken out. A failed conversion must lose no condition.
  auto *kept = dynamic_cast<SQLRSSCAnd *>(&filter.Condition());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Operands().size(), 2u);
}

// The parameterised tests above run only through this line, once for each entry of kEngines, with
// EngineName supplying the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, NativeConvert, kEngines, EngineName);

}  // namespace

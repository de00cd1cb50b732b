// The value-expression base and the pieces that lie with the grammar: structural equality over the
// double dispatch (one table), the constants' types and casts, the CAST check, the CASE result
// typing, and the dumps.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vtsc_cast.h"
#include "sql/vt/sql_vtsc_case.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/sql_vtsc_set_func.h"
#include "sql/vt/tests/sql_vt_test_util.h"

using ntv_test::Int;
using ntv_test::SQLTraceCapture;
using ntv_test::SQLVTSCTestCond;
using ntv_test::Whens;

namespace {

// Named constants because the builder of the simple CASE takes addresses, with a null pointer for
// a part that is absent.
const int32_t kOne = 1, kTwo = 2;

// Builds CASE 7 WHEN 3 THEN ... ELSE ... with the two results left open. A null first argument
// gives THEN NULL, a null second one leaves the ELSE out; if it is not passed, the ELSE is 2.
SQLVTSCValueExprPtr Simple(const int32_t *then, const int32_t *els = &kTwo) {
  return std::make_unique<SQLVTSCSimpleCase>(Int(7), Whens({{3, then}}), els ? Int(*els) : nullptr);
}

// Every clause is the same, condition c with result 1, and the ELSE is 2, so two of these differ
// only in the number of clauses. Zero clauses are allowed and used.
SQLVTSCValueExprPtr Searched(int clauses) {
  auto list = std::make_unique<SQLVTSCCaseWhenClauseList>();
  for (int i = 0; i < clauses; ++i)
    list->Append(std::make_unique<SQLVTSCCaseWhenClause>(std::make_unique<SQLVTSCTestCond>("c"), Int(1)));
  return std::make_unique<SQLVTSCSearchedCase>(std::move(list), Int(2));
}

// Each argument becomes a clause holding a single expression, the form in which COALESCE shares
// the clause list of the CASE expressions.
SQLVTSCValueExprPtr Coalesce(std::vector<int32_t> values) {
  auto list = std::make_unique<SQLVTSCCaseWhenClauseList>();
  for (int32_t v : values) list->Append(std::make_unique<SQLVTSCCaseWhenClause>(Int(v)));
  return std::make_unique<SQLVTSCCoalesce>(std::move(list));
}

// The last argument tells the two string types apart: 1 is CHAR and 0 is VARCHAR, so STRING, 5, 1
// is dumped as CHAR(5).
SQLVTSCValueExprPtr CastOf(int32_t operand, int32_t type, int32_t length, int32_t fixed) {
  return std::make_unique<SQLVTSCCast>(Int(operand), SQLColumnType{type, length, fixed});
}

SQLVTSCValueExprPtr Name(const char *text) {
  return std::make_unique<SQLVTSCIdentifier>(std::make_unique<SQLVTName>(text));
}

// The closing line break is kept, so expected dumps have to end in one.
std::string DumpOf(const SQLVTSCValueExpr &e) {
  SQLTraceCapture capture(1);
  e.Dump();
  return capture.Text();
}

}  // namespace

TEST(SQLVTSCValueExpr, StructuralEquality) {
  // Both sides are functions, because an object is equal to itself whatever its class. Only two
  // separately built expressions show what the comparison of their parts does.
  struct Case {
    const char *what;
    std::function<SQLVTSCValueExprPtr()> a, b;
    bool equal;
  };
  // Some rows are less obvious. Integer and interval constants compare by value alone, so 5 equals
  // INTERVAL '5' DAY. Two set functions are unequal even with the same argument, and so are
  // searched CASEs as soon as they have a clause. An empty simple CASE and an empty COALESCE
  // differ by class.
  const Case cases[] = {
      {"5 and INTERVAL '5' DAY", [] { return Int(5); },
       [] { return std::make_unique<SQLVTSCIntervalDaysConst>(5); }, true},
      {"INTERVAL '5' SECOND and 5", [] { return std::make_unique<SQLVTSCIntervalSecondsConst>(5); },
       [] { return Int(5); }, true},
      {"5 and 6", [] { return Int(5); }, [] { return Int(6); }, false},
      {"COUNT(*) and COUNT(*)", [] { return std::make_unique<SQLVTSCSetFuncSpec>(); },
       [] { return std::make_unique<SQLVTSCSetFuncSpec>(); }, false},
      {"SUM(5) and SUM(5)", [] { return std::make_unique<SQLVTSCSetFuncSpec>(SQLVTSCSetFuncSpec::SUM, Int(5)); },
       [] { return std::make_unique<SQLVTSCSetFuncSpec>(SQLVTSCSetFuncSpec::SUM, Int(5)); }, false},
      {"simple CASEs over equal parts", [] { return Simple(&kOne); }, [] { return Simple(&kOne); }, true},
      {"simple CASEs, other ELSE", [] { return Simple(&kOne); }, [] { return Simple(&kOne, &kOne); }, false},
      {"simple CASEs, ELSE and none", [] { return Simple(&kOne); }, [] { return Simple(&kOne, nullptr); }, false},
      {"simple CASEs without ELSE", [] { return Simple(&kOne, nullptr); }, [] { return Simple(&kOne, nullptr); },
       true},
      {"THEN NULL and THEN a value", [] { return Simple(nullptr); }, [] { return Simple(&kOne); }, false},
      {"THEN a value and THEN NULL", [] { return Simple(&kOne); }, [] { return Simple(nullptr); }, false},
      {"THEN NULL twice", [] { return Simple(nullptr); }, [] { return Simple(nullptr); }, true},
      {"simple CASEs, other operand",
       [] { return std::make_unique<SQLVTSCSimpleCase>(Int(8), Whens({{3, &kOne}}), Int(2)); },
       [] { return Simple(&kOne); }, false},
      {"searched CASEs with a WHEN clause", [] { return Searched(1); }, [] { return Searched(1); }, false},
      {"searched CASEs without WHEN clauses", [] { return Searched(0); }, [] { return Searched(0); }, true},
      {"searched CASEs, other clause counts", [] { return Searched(0); }, [] { return Searched(1); }, false},
      {"simple CASE and COALESCE",
       [] { return std::make_unique<SQLVTSCSimpleCase>(nullptr, Whens({}), nullptr); },
       [] { return Coalesce({}); }, false},
      {"COALESCE(1, 2) twice", [] { return Coalesce({1, 2}); }, [] { return Coalesce({1, 2}); }, true},
      {"COALESCE(1, 2) and COALESCE(2, 1)", [] { return Coalesce({1, 2}); }, [] { return Coalesce({2, 1}); }, false},
      {"COALESCE(1) and COALESCE(1, 2)", [] { return Coalesce({1}); }, [] { return Coalesce({1, 2}); }, false},
      {"CAST alike", [] { return CastOf(5, SQL_STRING, 3, 1); }, [] { return CastOf(5, SQL_STRING, 3, 1); }, true},
      {"CAST, other type", [] { return CastOf(5, SQL_STRING, 3, 1); }, [] { return CastOf(5, SQL_INTEGER, 3, 1); },
       false},
      {"CAST, other length", [] { return CastOf(5, SQL_STRING, 3, 1); }, [] { return CastOf(5, SQL_STRING, 4, 1); },
       false},
      {"CAST, CHAR and VARCHAR", [] { return CastOf(5, SQL_STRING, 3, 1); },
       [] { return CastOf(5, SQL_STRING, 3, 0); }, false},
      {"CAST, other operand", [] { return CastOf(5, SQL_STRING, 3, 1); }, [] { return CastOf(6, SQL_STRING, 3, 1); },
       false},
      {"CAST and its operand", [] { return CastOf(5, SQL_INTEGER, 0, 1); }, [] { return Int(5); }, false},
      {"identifiers of one text", [] { return Name("T.Col"); }, [] { return Name("t.col"); }, true},
      {"identifiers of two texts", [] { return Name("a"); }, [] { return Name("b"); }, false},
      {"identifier and constant", [] { return Name("a"); }, [] { return Int(1); }, false},
  };
  for (const Case &c : cases) {
    SQLVTSCValueExprPtr a = c.a(), b = c.b();
    // Compared in both directions because the dispatch starts from the left operand's class: a
    // pair of different classes takes another path when reversed and must still give the same
    // answer.
    EXPECT_EQ(vt_exprs_equal(a.get(), b.get()), c.equal) << c.what;
    EXPECT_EQ(vt_exprs_equal(b.get(), a.get()), c.equal) << c.what << " (reversed)";
    // The same object is equal to itself, whatever its class.
    EXPECT_TRUE(vt_exprs_equal(a.get(), a.get())) << c.what;
  }
}

TEST(SQLVTSCValueExpr, BaseDefaultsAndKindTests) {
  // Built without arguments this is COUNT(*): the kind is COUNT and the argument is null, so code
  // that reads the argument must allow for that.
  SQLVTSCSetFuncSpec count;
  EXPECT_TRUE(count.IsSetFuncSpec());
  EXPECT_EQ(count.AsSetFuncSpec(), &count);
  EXPECT_EQ(count.Kind(), SQLVTSCSetFuncSpec::COUNT);
  EXPECT_EQ(count.Argument(), nullptr);
  EXPECT_FALSE(count.IsIntegerConst());
  EXPECT_FALSE(count.IsConstant());
  EXPECT_EQ(count.GetArrayDepth(), 1);
  // No type bit is set for it in this state.
  EXPECT_EQ(count.GetTypes(), 0);
  SQLVTSCIntervalDaysConst days(5);
  // An interval constant answers as an integer constant and can be used as one; a test for integer
  // constants therefore does not exclude intervals.
  EXPECT_TRUE(days.IsIntegerConst());
  EXPECT_EQ(days.AsIntegerConst(), &days);
  EXPECT_TRUE(days.IsConstant());
  EXPECT_FALSE(days.IsIdentifier());
  auto name = Name("a");
  EXPECT_TRUE(name->IsIdentifier());
  EXPECT_EQ(name->AsIdentifier(), name.get());
  EXPECT_FALSE(name->IsConstant());
  // A CAST is constant exactly when its operand is: over 5 it is, over a column name it is not.
  EXPECT_TRUE(SQLVTSCCast(Int(5), SQL_STRING).IsConstant());
  EXPECT_FALSE(SQLVTSCCast(Name("a"), SQL_STRING).IsConstant());
}

TEST(SQLVTSCValueExpr, ConstantTypesAndCasts) {
  // A plain integer constant offers a mask of several types, 0x79, and leaves the choice to its
  // surroundings. The interval constants offer only their own type.
  EXPECT_EQ(SQLVTSCIntegerConst(5).GetTypes(), 0x79);
  EXPECT_EQ(SQLVTSCIntervalDaysConst(5).GetTypes(), SQL_INTERVAL_DAYS);
  EXPECT_EQ(SQLVTSCIntervalSecondsConst(5).GetTypes(), SQL_INTERVAL_SECONDS);
  // A copy of an interval constant is an integer constant.
  EXPECT_EQ(SQLVTSCIntervalDaysConst(5).Clone()->GetTypes(), 0x79);
  // The interval is gone at run time: what is built is an integer constant holding the plain
  // number 5.
  SQLRSSCValueExprPtr rs = SQLVTSCIntervalDaysConst(5).CreateRSValueExpr();
  auto *twin = dynamic_cast<SQLRSSCIntegerConst *>(rs.get());
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(twin->Value().GetInteger(), 5);

  // The second number is the implicit flag. INTEGER is accepted with and without it, and REAL is
  // tried with it set; in all three the constant stays the same node, not a converted copy.
  for (auto [type, implicit] : {std::pair{SQL_INTEGER, 0}, {SQL_INTEGER, 1}, {SQL_REAL, 1}}) {
    SQLVTSCValueExprPtr c = Int(7);
    // Remembered only to be compared. Ownership passes to the send, so this pointer must not be
    // followed afterwards.
    SQLVTSCValueExpr *before = c.get();
    EXPECT_EQ(SQLVTSCSend(std::move(c), &SQLVTSCValueExpr::Cast, type, implicit).get(), before);
  }
  const struct {
    int32_t type;
    const char *name;
  } refused[] = {{SQL_STRING, "STRING"}, {SQL_RAW, "RAW"}, {SQL_ML_STRING, "ML STRING"}};
  for (auto r : refused) {
    SQLVTSCValueExprPtr c = Int(7);
    c->line = 4;
    try {
      // The returned expression is dropped, because the call is expected to throw before there is
      // one.
      SQLVTSCSend(std::move(c), &SQLVTSCValueExpr::Cast, r.type, 1);
      ADD_FAILURE() << r.name;
    } catch (const SQLExSyntaxError &e) {
      EXPECT_STREQ(e.SqlState(), "42T14");
      EXPECT_EQ(e.Message(), std::string("Type conflict on integer constant. Type ") + r.name + " expected");
      // The position is that of the constant, which was set to 4 above.
      EXPECT_EQ(e.Position(), 4);
    }
  }
}

TEST(SQLVTSCValueExpr, CastCheck) {
  // What changes nothing goes: the operand takes the cast's place.
  {
    SQLVTSCValueExprPtr cast = CastOf(5, SQL_INTEGER, 0, 1);
    // Fetched before the send, which consumes the CAST. The operand outlives it because it is
    // moved out and returned, and the comparison shows that it is the very same node.
    SQLVTSCValueExpr *operand = static_cast<SQLVTSCCast *>(cast.get())->Operand();
    EXPECT_EQ(SQLVTSCSend(std::move(cast), &SQLVTSCValueExpr::Cast, 0, 0).get(), operand);
  }
  // INTEGER to CHAR(3) converts at run time: the cast stays.
  {
    // The length 3 and the fixed flag 1 make this CHAR(3).
    SQLVTSCValueExprPtr cast = CastOf(5, SQL_STRING, 3, 1);
    SQLVTSCValueExpr *before = cast.get();
    EXPECT_EQ(SQLVTSCSend(std::move(cast), &SQLVTSCValueExpr::Cast, 0, 0).get(), before);
  }
  // The wording depends on the target: REAL is "not supported", DATE and RAW are "not allowed",
  // all under the state 42T11.
  const struct {
    int32_t type, length, fixed;
    const char *message;
  } refused[] = {
      {SQL_REAL, 0, 1, "Type conflict on cast expression: Cast from INTEGER to REAL not supported"},
      {SQL_DATE, 0, 1, "Type conflict on cast expression: Cast from INTEGER to DATE not allowed"},
      {SQL_RAW, 0, 1, "Type conflict on cast expression: Cast from INTEGER to RAW not allowed"},
  };
  for (auto r : refused) {
    SQLVTSCValueExprPtr cast = CastOf(5, r.type, r.length, r.fixed);
    cast->line = 9;
    try {
      SQLVTSCSend(std::move(cast), &SQLVTSCValueExpr::Cast, 0, 0);
      ADD_FAILURE() << r.message;
    } catch (const SQLExSyntaxError &e) {
      EXPECT_STREQ(e.SqlState(), "42T11");
      EXPECT_EQ(e.Message(), r.message);
      // The error stands at the line of the CAST; the operand was given none.
      EXPECT_EQ(e.Position(), 9);
    }
  }
  // A CAST reports its target type without being checked first, even here, where the check above
  // refuses the conversion from INTEGER to DATE.
  EXPECT_EQ(CastOf(5, SQL_DATE, 0, 1)->GetTypes(), SQL_DATE);
}

TEST(SQLVTSCValueExpr, CaseResultTypingAndArrayDepth) {
  // 1 and 2 share the integer constant's types.
  EXPECT_EQ(Simple(&kOne)->GetTypes(), 0x79);
  // THEN NULL adds neither a type nor a depth of its own: the ELSE value 2 alone decides, so the
  // answers are 0x79 and 1.
  EXPECT_EQ(Simple(nullptr)->GetTypes(), 0x79);
  EXPECT_EQ(Simple(nullptr)->GetArrayDepth(), 1);
  // Only the literal NULL and no ELSE: no type.
  SQLVTSCValueExprPtr nulls = Simple(nullptr, nullptr);
  nulls->line = 3;
  // Without a single typed result there is no depth to take either, and -1 says so without an
  // error. Only the question for the types throws.
  EXPECT_EQ(nulls->GetArrayDepth(), -1);
  try {
    nulls->GetTypes();
    FAIL();
  } catch (const SQLExSyntaxError &e) {
    EXPECT_STREQ(e.SqlState(), "42T27");
    EXPECT_EQ(e.Message(), "Type conflict on result expressions of SIMPLE CASE expression");
    EXPECT_EQ(e.Position(), 3);
  }
  // An INTEGER result and an INTERVAL DAYS one share INTERVAL DAYS.
  auto list = std::make_unique<SQLVTSCCaseWhenClauseList>();
  // The constant 1 offers the mask 0x79 and the interval only its own type, so the result narrows
  // to what both can be.
  list->Append(std::make_unique<SQLVTSCCaseWhenClause>(Int(1)));
  list->Append(std::make_unique<SQLVTSCCaseWhenClause>(std::make_unique<SQLVTSCIntervalDaysConst>(2)));
  EXPECT_EQ(SQLVTSCCoalesce(std::move(list)).GetTypes(), SQL_INTERVAL_DAYS);
  // Of two related types the wider one is taken, REAL over INTEGER and ML STRING over STRING.
  // Unrelated types such as STRING and DATE give 0, meaning no common type.
  EXPECT_EQ(sql_combine_result_types(SQL_INTEGER, SQL_REAL), SQL_REAL);
  EXPECT_EQ(sql_combine_result_types(SQL_STRING, SQL_ML_STRING), SQL_ML_STRING);
  EXPECT_EQ(sql_combine_result_types(SQL_STRING, SQL_DATE), 0);
}

TEST(SQLVTSCValueExpr, Dumps) {
  // The dump does not show that the constant was an interval; it reads like that of a plain 5.
  EXPECT_EQ(DumpOf(SQLVTSCIntervalDaysConst(5)), "IntegerConst(5)\n");
  EXPECT_EQ(DumpOf(SQLVTSCSetFuncSpec()), "SetFuncSpec(COUNT(*))\n");
  EXPECT_EQ(DumpOf(SQLVTSCSetFuncSpec(SQLVTSCSetFuncSpec::AVG, Int(2))), "SetFuncSpec(AVG(IntegerConst(2)))\n");
  EXPECT_EQ(DumpOf(*CastOf(5, SQL_STRING, 5, 1)), "CAST(IntegerConst(5) AS CHAR(5))\n");
  // Names are folded to lower case when the identifier is built, which is also why T.Col and t.col
  // compare equal.
  EXPECT_EQ(DumpOf(*Name("T.Col")), "Identifier(t.col)\n");
  EXPECT_EQ(DumpOf(*Simple(nullptr)),
            "SimpleCase(\n   CASE IntegerConst(7)\n   WHEN IntegerConst(3) THEN NULL\n   ELSE IntegerConst(2)\n)\n");
  // The first WHEN shares the line with CASE here, while the simple CASE above puts its operand
  // there and starts the WHEN on a line of its own.
  EXPECT_EQ(DumpOf(*Searched(1)), "SearchedCase(\n   CASE WHEN TestCond(c) THEN IntegerConst(1)\n   ELSE IntegerConst(2)\n)\n");
  EXPECT_EQ(DumpOf(*Coalesce({1, 2})), "COALESCE(\n   IntegerConst(1)\n   IntegerConst(2)\n)\n");
}

TEST(SQLVTSCValueExpr, ChecksOfSetFunctionsAndCasts) {
  // A set function inside a set function's argument (flag 0x20) is refused before any lookup.
  alignas(16) static char storage[64];
  SQLStatementContext ctx;
  SQLVTSCValueExprPtr count = std::make_unique<SQLVTSCSetFuncSpec>();
  count->line = 5;
  try {
    SQLVTSCSend(std::move(count), &SQLVTSCValueExpr::MapColumnNamesToIds, *reinterpret_cast<SQLVTScope *>(storage),
                ctx, 0x20, nullptr, 0);
    FAIL();
  } catch (const SQLExSyntaxError &e) {
    EXPECT_STREQ(e.SqlState(), "42I90");
    EXPECT_EQ(e.Message(), "Set function specification used in set function specification");
    EXPECT_EQ(e.Position(), 5);
  }
  // CAST takes only a plain value: a CASE of NULLs alone has no depth of 1.
  SQLVTSCCast plain(Int(1), SQL_STRING);
  EXPECT_NO_THROW(plain.CheckArrays());
  // Both results are absent, so the depth of the operand is -1. The check asks for exactly 1,
  // which is why this is refused with the message for arrays.
  SQLVTSCCast cast(Simple(nullptr, nullptr), SQL_STRING);
  cast.line = 8;
  try {
    cast.CheckArrays();
    FAIL();
  } catch (const SQLExSyntaxError &e) {
    EXPECT_STREQ(e.SqlState(), "42I50");
    EXPECT_EQ(e.Message(), "Array value not allowed in CAST function");
    EXPECT_EQ(e.Position(), 8);
  }
}

TEST(SQLVTSCIdentifier, NamePartsAndQualifiers) {
  // Builds an identifier from one token, so any dots are part of that token's text and the
  // constructor has to find the qualifier itself.
  auto one = [](const char *text) { return SQLVTSCIdentifier(std::make_unique<SQLVTName>(text)); };
  // Split at the first dot only: tab is the qualifier and col.x the column part, with the second
  // dot left in it.
  SQLVTSCIdentifier q = one("Tab.Col.X");
  EXPECT_EQ(q.Text(), "tab.col.x");
  ASSERT_NE(q.Qualifier(), nullptr);
  EXPECT_EQ(*q.Qualifier(), "tab");
  EXPECT_EQ(q.ColumnPart(), "col.x");
  // A token that contains a dot gives 0, while the plain name further down gives 1.
  EXPECT_EQ(q.SingleToken(), 0);
  SQLVTSCIdentifier lead = one(".x");
  // Nothing stands before the dot, so there is no qualifier, and the dot stays in the column part.
  EXPECT_EQ(lead.Qualifier(), nullptr);
  EXPECT_EQ(lead.ColumnPart(), ".x");
  SQLVTSCIdentifier plain = one("Amount");
  EXPECT_EQ(plain.SingleToken(), 1);
  EXPECT_EQ(plain.Qualifier(), nullptr);
  auto qualifier = std::make_unique<SQLVTName>("T");
  qualifier->line = 6;
  // Qualifier and column arrive as two tokens. The text joins them with a dot, yet SingleToken is
  // 1, since neither token contains one itself. The line is taken from the qualifier, the first of
  // the two.
  SQLVTSCIdentifier two(std::move(qualifier), std::make_unique<SQLVTName>("C"));
  EXPECT_EQ(two.Text(), "t.c");
  EXPECT_EQ(two.SingleToken(), 1);
  EXPECT_EQ(two.line, 6);
  // The character is reported as an unsigned number: the byte 0x9b appears as 155, not as the
  // negative value a signed char would give.
  const struct {
    const char *text;
    const char *message;
  } bad[] = {{"", "Empty identifier"}, {"a\tb", "Illegal character 9 in identifier"},
             {"\x9b", "Illegal character 155 in identifier"}};
  for (auto b : bad) {
    auto part = std::make_unique<SQLVTName>(b.text);
    // The check happens in the constructor, so no identifier exists whose line could be used; the
    // position comes from the name it was given.
    part->line = 2;
    try {
      SQLVTSCIdentifier id(std::move(part));
      ADD_FAILURE() << b.message;
    } catch (const SQLExSyntaxError &e) {
      EXPECT_STREQ(e.SqlState(), "42I00");
      EXPECT_EQ(e.Message(), b.message);
      EXPECT_EQ(e.Position(), 2);
    }
  }
}

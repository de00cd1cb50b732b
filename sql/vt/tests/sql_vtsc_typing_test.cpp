// The typing of the constants, parameter references, operators and casts over objects built
// directly: what each Cast leaves in the receiver's place (as its dump) for every requested type and
// implicit flag, the errors with their states, texts and lines, the parameter's provisional type,
// the operators' possible types, structural equality, resolution and the array check, and that
// the objects a failed cast leaves behind are freed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_parameter.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_reinterpret_cast.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vtsc_case.h"
#include "sql/vt/sql_vtsc_cast.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_dyadic.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"
#include "sql/vt/sql_vtsc_reinterpret_cast.h"
#include "sql/vt/tests/sql_vt_test_util.h"

using ntv_test::DumpOf;
using ntv_test::Int;
using ntv_test::SQLTraceCapture;

namespace {

using Make = std::function<SQLVTSCValueExprPtr()>;

// These small builders each return an owning pointer to a fresh node, because a cast or a
// resolution takes the node it is given and may hand back another.
SQLVTSCValueExprPtr Real(double v) { return std::make_unique<SQLVTSCRealConst>(v); }
SQLVTSCValueExprPtr Str(const char *s) { return std::make_unique<SQLVTSCStringConst>(SQLString(s)); }
// The byte count is passed along because raw bytes may hold any value and have no terminator to
// stop at; x'01AB' is two bytes.
SQLVTSCValueExprPtr Raw(const char *bytes, int32_t n) { return std::make_unique<SQLVTSCRawConst>(bytes, n); }
SQLVTSCValueExprPtr Date(int32_t v) { return std::make_unique<SQLVTSCDateConst>(v); }
SQLVTSCValueExprPtr Stamp(int64_t v) { return std::make_unique<SQLVTSCTimestampConst>(v); }
// An interval constant dumps and reports its conflicts as an integer constant, yet its possible
// types differ from those of a plain integer: 2 * INTERVAL SECOND can only be INTERVAL SECONDS,
// while 1 + 2 can be several types.
SQLVTSCValueExprPtr Days(int32_t v) { return std::make_unique<SQLVTSCIntervalDaysConst>(v); }
SQLVTSCValueExprPtr Seconds(int32_t v) { return std::make_unique<SQLVTSCIntervalSecondsConst>(v); }
// The node keeps the address of the caller's parameter, so the parameter must outlive the node.
// Two references made from one parameter see each other's typing.
SQLVTSCValueExprPtr Ref(SQLParameter &p) { return std::make_unique<SQLVTSCParameterRef>(&p); }
// Builds a two-operand node of class Op, which takes over both operands; a test that still needs
// an operand must note its address or its output variables beforehand.
template <class Op>
SQLVTSCValueExprPtr Op2(SQLVTSCValueExprPtr l, SQLVTSCValueExprPtr r) {
  return std::make_unique<Op>(std::move(l), std::move(r));
}

// What takes the expression's place after Cast(type, implicit): its dump, or "<state> <text> @<line>".
std::string CastText(SQLVTSCValueExprPtr e, int32_t type, int32_t implicit) {
  // Both outcomes come back as text, so one table column can hold either a dump or an error.
  try {
    // The expression is given up here and whatever the cast returns takes its place: the same
    // node, a new one, or a wrapper around the old one.
    SQLVTSCValueExprPtr r = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::Cast, type, implicit);
    return DumpOf(*r);
  } catch (const SQLExSyntaxError &x) {
    // The native code is not part of the returned text, so it is checked here for every error that
    // passes through.
    EXPECT_EQ(x.Native(), 302);
    return std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position());
  }
}

// Sets the line of the top node only; operands keep their own. The line in an error therefore
// tells which node raised it, and @0 means a node that was never given one.
SQLVTSCValueExprPtr Lined(SQLVTSCValueExprPtr e, int32_t line) {
  e->line = line;
  return e;
}

// An operand that records how it was resolved and may stand for a combined column.
class ResolvedOperand : public SQLVTSCIntegerConst {
 public:
  // The results go through pointers into the test's own variables, since the node is moved into a
  // tree and may be gone by the time they are read.
  ResolvedOperand(bool combined, int32_t *flags, int32_t *refuse)
      : SQLVTSCIntegerConst(1), combined_(combined), flags_(flags), refuse_(refuse) {}
  // Scope and context are left unnamed and never read, so a test can pass a scope that is only a
  // placeholder. Overrides that look names up could not be used that way.
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &, SQLStatementContext &,
                                          int32_t flags, SQL_WHERE_USED *, int32_t refuse_combined) override {
    *flags_ = flags;
    *refuse_ = refuse_combined;
    // Handing the receiver back keeps this operand in its place in the tree, as an already
    // resolved expression does.
    return self;
  }
  bool IsPseudoColumnRef() const override { return combined_; }
  // This name is what the operator puts in its message when it refuses a combined operand.
  const char *PseudoColumnName() const override { return "_index1"; }

 private:
  bool combined_;
  int32_t *flags_, *refuse_;
};

// An operand of the given array depth that counts its own array checks.
class ArrayOperand : public SQLVTSCIntegerConst {
 public:
  // The counter belongs to the test and can be shared by several operands, so that one number
  // tells how many checks an operator passed down.
  ArrayOperand(int32_t depth, int *checks) : SQLVTSCIntegerConst(1), depth_(depth), checks_(checks) {}
  int32_t GetArrayDepth() override { return depth_; }
  void CheckArrays() override { ++*checks_; }

 private:
  // Depth 1 stands for a plain value; the tests use 3, 2 and -1 as depths an operator must refuse.
  int32_t depth_;
  int *checks_;
};

}  // namespace

// Each row casts a fresh constant and compares the text left behind. A constant can stay as it is,
// turn into another constant, be wrapped in a reinterpreting cast, or be refused with a state of
// its own kind, such as 42T14 for integers and 42T15 for reals.
TEST(SQLVTSCTyping, ConstantCasts) {
  struct Case {
    const char *what;
    // A function and not a ready node, since the cast uses up the expression.
    Make make;
    int32_t type, implicit;
    const char *result;
  };
  // The implicit flag shows in the first two rows: 7 asked for REAL stays an integer constant when
  // implicit and becomes 7.000000 when not. Dates and intervals are reached by wrapping, so even
  // INTERVAL '5' DAY asked for its own type ends up as a reinterpreted integer 5. A real never
  // becomes an INTEGER here, not even 2.0.
  const Case cases[] = {
      {"7 as REAL, implicit", [] { return Int(7); }, SQL_REAL, 1, "IntegerConst(7)"},
      {"7 as REAL", [] { return Int(7); }, SQL_REAL, 0, "RealConst(7.000000)"},
      {"7 as INTEGER", [] { return Int(7); }, SQL_INTEGER, 0, "IntegerConst(7)"},
      {"0 as TIMESTAMP", [] { return Int(0); }, SQL_TIMESTAMP, 0,
       "ReinterpretCast(IntegerConst(0),VSQL_TIMESTAMP)"},
      {"0 as DATE, implicit", [] { return Int(0); }, SQL_DATE, 1,
       "ReinterpretCast(IntegerConst(0),VSQL_DATE)"},
      {"3 as INTERVAL SECONDS", [] { return Int(3); }, SQL_INTERVAL_SECONDS, 1,
       "ReinterpretCast(IntegerConst(3),VSQL_INTERVAL_SECONDS)"},
      {"7 as STRING", [] { return Int(7); }, SQL_STRING, 1,
       "42T14 Type conflict on integer constant. Type STRING expected @3"},
      {"INTERVAL '5' DAY as its own type", [] { return Days(5); }, SQL_INTERVAL_DAYS, 1,
       "ReinterpretCast(IntegerConst(5),VSQL_INTERVAL_DAYS)"},
      {"INTERVAL '5' SECOND as INTEGER", [] { return Seconds(5); }, SQL_INTEGER, 0, "IntegerConst(5)"},
      {"INTERVAL '5' DAY as RAW", [] { return Days(5); }, SQL_RAW, 0,
       "42T14 Type conflict on integer constant. Type RAW expected @3"},
      {"1.5 as REAL", [] { return Real(1.5); }, SQL_REAL, 0, "RealConst(1.500000)"},
      {"1.5 as INTERVAL DAYS", [] { return Real(1.5); }, SQL_INTERVAL_DAYS, 1,
       "ReinterpretCast(RealConst(1.500000),VSQL_INTERVAL_DAYS)"},
      {"2.0 as INTEGER", [] { return Real(2.0); }, SQL_INTEGER, 1,
       "42T15 Type conflict on real constant. Type INTEGER expected @3"},
      {"2.0 as STRING", [] { return Real(2.0); }, SQL_STRING, 0,
       "42T15 Type conflict on real constant. Type STRING expected @3"},
      {"'ab' as STRING", [] { return Str("ab"); }, SQL_STRING, 0, "StringConst(ab)"},
      {"'ab' as ML STRING", [] { return Str("ab"); }, SQL_ML_STRING, 1,
       "42T16 Type conflict on string constant. Type ML STRING expected @3"},
      {"'1' as INTEGER", [] { return Str("1"); }, SQL_INTEGER, 1,
       "42T16 Type conflict on string constant. Type INTEGER expected @3"},
      {"x'01AB' as RAW", [] { return Raw("\x01\xab", 2); }, SQL_RAW, 0, "RawConst(01AB)"},
      {"x'01' as STRING", [] { return Raw("\x01", 1); }, SQL_STRING, 1,
       "42T24 Type conflict on raw constant. Type STRING expected @3"},
      {"a date as DATE", [] { return Date(738886); }, SQL_DATE, 0, "DateConst(738886)"},
      {"a date as TIMESTAMP", [] { return Date(738886); }, SQL_TIMESTAMP, 1,
       "42T17 Type conflict on date constant. Type TIMESTAMP expected @3"},
      {"a timestamp as TIMESTAMP", [] { return Stamp(1700000000); }, SQL_TIMESTAMP, 0,
       "TimestampConst(1700000000)"},
      {"a timestamp as DATE", [] { return Stamp(0); }, SQL_DATE, 1,
       "42T25 Type conflict on timestamp constant. Type DATE expected @3"},
  };
  for (const Case &c : cases) EXPECT_EQ(CastText(Lined(c.make(), 3), c.type, c.implicit), c.result) << c.what;

  // The integer constant that becomes a real one is gone; the reinterpreting cast holds the one it wraps.
  SQLVTSCValueExprPtr seven = Int(7);
  // Only the address is kept for comparison; the node itself must not be read once the cast has
  // taken it.
  SQLVTSCValueExpr *before = seven.get();
  SQLVTSCValueExprPtr real = SQLVTSCSend(std::move(seven), &SQLVTSCValueExpr::Cast, int32_t(SQL_REAL), 0);
  EXPECT_NE(real.get(), before);
  EXPECT_EQ(real->GetTypes(), 0x7C);
  SQLVTSCValueExprPtr zero = Int(0);
  before = zero.get();
  SQLVTSCValueExprPtr stamp =
      SQLVTSCSend(std::move(zero), &SQLVTSCValueExpr::Cast, int32_t(SQL_TIMESTAMP), 0);
  // Here the old node lives on inside the wrapper, so the cast moved it and did not copy it.
  EXPECT_EQ(static_cast<SQLVTSCReinterpretCast &>(*stamp).Operand(), before);
  // The constant's wide choice of types has narrowed to the single target type.
  EXPECT_EQ(stamp->GetTypes(), SQL_TIMESTAMP);
}

// Plays sequences of casts against one parameter. An implicit cast gives a provisional type and an
// explicit one settles it. A provisional REAL may still become INTEGER, a settled REAL may not,
// and a settled INTEGER accepts an implicit REAL without changing. Being provisional does not help
// across unrelated types: DATE refuses TIMESTAMP either way.
TEST(SQLVTSCTyping, ParameterTypes) {
  struct Step {
    int32_t type, implicit;
  };
  struct Case {
    const char *what;
    std::vector<Step> steps;
    // The type and the provisional mark expected after the last step. When that step fails, they
    // are what the earlier steps left, since a refused cast changes neither.
    int32_t type, provisional;
    const char *error;  // of the last step, or null
  };
  // Traced for the second row: the implicit REAL leaves REAL, provisional; INTEGER replaces it and
  // settles it; the explicit REAL is then refused, and the parameter is still INTEGER with the
  // mark at 0.
  const Case cases[] = {
      {"REAL implicit, then INTEGER", {{SQL_REAL, 1}, {SQL_INTEGER, 0}}, SQL_INTEGER, 0, nullptr},
      {"REAL implicit, INTEGER, then REAL",
       {{SQL_REAL, 1}, {SQL_INTEGER, 0}, {SQL_REAL, 0}},
       SQL_INTEGER,
       0,
       "42T13 Type conflict on parameter. Parameter type is INTEGER, type REAL expected @6"},
      {"INTEGER, then REAL implicit", {{SQL_INTEGER, 0}, {SQL_REAL, 1}}, SQL_INTEGER, 0, nullptr},
      {"REAL implicit twice", {{SQL_REAL, 1}, {SQL_REAL, 1}}, SQL_REAL, 1, nullptr},
      {"REAL implicit, then REAL", {{SQL_REAL, 1}, {SQL_REAL, 0}}, SQL_REAL, 0, nullptr},
      {"REAL, then INTEGER",
       {{SQL_REAL, 0}, {SQL_INTEGER, 0}},
       SQL_REAL,
       0,
       "42T13 Type conflict on parameter. Parameter type is REAL, type INTEGER expected @6"},
      {"REAL implicit, INTEGER implicit", {{SQL_REAL, 1}, {SQL_INTEGER, 1}}, SQL_INTEGER, 1, nullptr},
      {"DATE, then TIMESTAMP implicit",
       {{SQL_DATE, 1}, {SQL_TIMESTAMP, 1}},
       SQL_DATE,
       1,
       "42T13 Type conflict on parameter. Parameter type is DATE, type TIMESTAMP expected @6"},
      {"STRING, then ML STRING implicit",
       {{SQL_STRING, 0}, {SQL_ML_STRING, 1}},
       SQL_STRING,
       0,
       "42T13 Type conflict on parameter. Parameter type is STRING, type ML STRING expected @6"},
  };
  for (const Case &c : cases) {
    // A new parameter for each row, because the type is kept in the parameter and would carry
    // over.
    SQLParameter p;
    // The length 7 and array count 3 are there to be overwritten: the checks below expect 0 and 1,
    // so typing the parameter must also reset them.
    p.Describe(SQL_UNDEFINED, 7, 3);
    std::string last;
    // Every step casts a new reference, so only the parameter carries state from one step to the
    // next. The text of the last step is the one that is kept.
    for (const Step &s : c.steps) last = CastText(Lined(Ref(p), 6), s.type, s.implicit);
    EXPECT_EQ(p.GetDeclaredType(), c.type) << c.what;
    EXPECT_EQ(p.GetIntegerStaysInteger(), c.provisional) << c.what;
    EXPECT_EQ(p.GetLength(), 0) << c.what;
    EXPECT_EQ(p.GetArrayCount(), 1) << c.what;
    if (c.error)
      EXPECT_EQ(last, c.error) << c.what;
    else
      EXPECT_EQ(last, "ParameterRef(Parameter(id=N," + std::string(SQLClassicTypeName(c.type)) + "))")
          << c.what;
  }
  // References to one parameter share its type.
  SQLParameter p;
  // Both references are made before either is cast, so the second cannot have copied a type at
  // construction.
  SQLVTSCValueExprPtr a = Ref(p), b = Ref(p);
  a = SQLVTSCSend(std::move(a), &SQLVTSCValueExpr::Cast, int32_t(SQL_DATE), 0);
  EXPECT_EQ(CastText(std::move(b), SQL_STRING, 1),
            "42T13 Type conflict on parameter. Parameter type is DATE, type STRING expected @0");
  // A reference still offers the full set of possible types although the parameter is DATE by now;
  // the conflict shows only when a cast is asked for.
  EXPECT_EQ(Ref(p)->GetTypes(), 0x17F);
}

// Asks an operator which types it could yield from its operands' possible types. Operand order
// matters: INTERVAL DAY + DATE is a DATE, but INTERVAL DAY - DATE has no meaning and is refused.
// Division yields REAL even for two integers, and modulo takes integers only.
TEST(SQLVTSCTyping, OperatorTypes) {
  struct Case {
    const char *what;
    Make make;
    // Stays 0 in the rows that expect an error, where it is never compared because GetTypes throws
    // first.
    int32_t types;
    const char *error;
  };
  constexpr int32_t kNumbers = SQL_REAL | SQL_DATE | SQL_TIMESTAMP | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS;
  const Case cases[] = {
      {"1 + 2.5", [] { return Op2<SQLVTSCAdd>(Int(1), Real(2.5)); }, kNumbers, nullptr},
      {"1 + 2", [] { return Op2<SQLVTSCAdd>(Int(1), Int(2)); }, 0x79, nullptr},
      {"DATE - DATE", [] { return Op2<SQLVTSCSubtract>(Date(2), Date(1)); }, SQL_INTERVAL_DAYS, nullptr},
      {"TIMESTAMP - TIMESTAMP", [] { return Op2<SQLVTSCSubtract>(Stamp(2), Stamp(1)); }, SQL_INTERVAL_SECONDS,
       nullptr},
      {"INTERVAL DAY - DATE", [] { return Op2<SQLVTSCSubtract>(Days(2), Date(1)); }, 0,
       "42T08 Incorrect operand types for operator '-' @2"},
      {"INTERVAL DAY + DATE", [] { return Op2<SQLVTSCAdd>(Days(2), Date(1)); }, SQL_DATE, nullptr},
      {"DATE + DATE", [] { return Op2<SQLVTSCAdd>(Date(2), Date(1)); }, 0,
       "42T08 Incorrect operand types for operator '+' @2"},
      {"2 * INTERVAL SECOND", [] { return Op2<SQLVTSCMultiply>(Int(2), Seconds(1)); }, SQL_INTERVAL_SECONDS,
       nullptr},
      {"2.0 * INTERVAL DAY", [] { return Op2<SQLVTSCMultiply>(Real(2), Days(1)); }, 0,
       "42T08 Incorrect operand types for operator '*' @2"},
      {"7 / 2", [] { return Op2<SQLVTSCDivide>(Int(7), Int(2)); }, SQL_REAL, nullptr},
      {"7 \\ 2", [] { return Op2<SQLVTSCModulo>(Int(7), Int(2)); }, SQL_INTEGER, nullptr},
      {"7.0 \\ 2", [] { return Op2<SQLVTSCModulo>(Real(7), Int(2)); }, 0,
       "42T08 Incorrect operand types for operator '\\' @2"},
      {"'a' & 'b'", [] { return Op2<SQLVTSCConcatenate>(Str("a"), Str("b")); }, SQL_STRING, nullptr},
      {"x'0A' & 'a'", [] { return Op2<SQLVTSCConcatenate>(Raw("\n", 1), Str("a")); }, 0,
       "42T08 Incorrect operand types for operator '&' @2"},
  };
  for (const Case &c : cases) {
    SQLVTSCValueExprPtr e = Lined(c.make(), 2);
    try {
      EXPECT_EQ(e->GetTypes(), c.types) << c.what;
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      EXPECT_EQ(c.error, nullptr) << c.what;
    } catch (const SQLExSyntaxError &x) {
      // An unexpected error is compared with an empty text, which makes the row fail with the
      // error shown and avoids reading a null pointer.
      EXPECT_EQ(std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position()),
                c.error ? c.error : "")
          << c.what;
    }
  }
  // A caller's mask that holds something already takes an operator that adds nothing.
  int32_t mask = SQL_STRING;
  // The same DATE + DATE throws from GetTypes in the table above, where no type has been gathered
  // yet. Here STRING is already in the mask, so finding nothing to add is no error.
  Op2<SQLVTSCAdd>(Date(1), Date(2))->AddTypes(mask);
  EXPECT_EQ(mask, SQL_STRING);
}

// Casts an operator to a target type. If one typing of the operands fits the target, each operand
// is cast to its part: 1 + 2 as INTERVAL DAYS wraps 1 and 2 separately. If several fit, as for a
// DATE, the operands are asked for REAL and the whole operator is wrapped instead.
TEST(SQLVTSCTyping, OperatorCasts) {
  struct Case {
    const char *what;
    Make make;
    int32_t type;
    const char *result;
  };
  // Static so that the table's lambdas can refer to them without capturing; for the same reason
  // they keep their types from row to row until reset.
  static SQLParameter p1, p2;
  auto fresh = [] {
    // Puts both parameters back to untyped and provisional. Without it, the INTEGER left by the
    // modulo row would be the starting point of the division row.
    for (SQLParameter *p : {&p1, &p2}) p->Describe(SQL_UNDEFINED, 0, 1), p->SetIntegerStaysInteger(1);
  };
  // The parameter rows make the operand casts visible, since an integer constant asked implicitly
  // for REAL looks unchanged. In ? + ? as DATE both parameters end as REAL inside the wrapped sum,
  // while modulo types them INTEGER even though REAL was asked of its result.
  const Case cases[] = {
      {"1 + 2.5 as REAL", [] { return Op2<SQLVTSCAdd>(Int(1), Real(2.5)); }, SQL_REAL,
       "Add(IntegerConst(1),RealConst(2.500000))"},
      {"1 + 2 as INTEGER", [] { return Op2<SQLVTSCAdd>(Int(1), Int(2)); }, SQL_INTEGER,
       "Add(IntegerConst(1),IntegerConst(2))"},
      {"1 + 2 as REAL", [] { return Op2<SQLVTSCAdd>(Int(1), Int(2)); }, SQL_REAL,
       "Add(IntegerConst(1),IntegerConst(2))"},
      {"1 + 2 as DATE", [] { return Op2<SQLVTSCAdd>(Int(1), Int(2)); }, SQL_DATE,
       "ReinterpretCast(Add(IntegerConst(1),IntegerConst(2)),VSQL_DATE)"},
      {"2 * 3 as INTERVAL DAYS", [] { return Op2<SQLVTSCMultiply>(Int(2), Int(3)); }, SQL_INTERVAL_DAYS,
       "ReinterpretCast(Multiply(IntegerConst(2),IntegerConst(3)),VSQL_INTERVAL_DAYS)"},
      {"1 + 2 as INTERVAL DAYS (one row)", [] { return Op2<SQLVTSCAdd>(Int(1), Int(2)); }, SQL_INTERVAL_DAYS,
       "Add(ReinterpretCast(IntegerConst(1),VSQL_INTERVAL_DAYS),ReinterpretCast(IntegerConst(2),VSQL_"
       "INTERVAL_DAYS))"},
      {"DATE + INTERVAL DAY as DATE", [] { return Op2<SQLVTSCAdd>(Date(5), Days(1)); }, SQL_DATE,
       "Add(DateConst(5),ReinterpretCast(IntegerConst(1),VSQL_INTERVAL_DAYS))"},
      {"DATE - DATE as INTERVAL DAYS", [] { return Op2<SQLVTSCSubtract>(Date(5), Date(1)); },
       SQL_INTERVAL_DAYS, "Subtract(DateConst(5),DateConst(1))"},
      {"1 - 2 as STRING", [] { return Op2<SQLVTSCSubtract>(Int(1), Int(2)); }, SQL_STRING,
       "42T18 Type conflict on operator '-'. Type STRING expected @2"},
      {"7 / 2 as REAL", [] { return Op2<SQLVTSCDivide>(Int(7), Int(2)); }, SQL_REAL,
       "Divide(IntegerConst(7),IntegerConst(2))"},
      {"7 / 2 as INTEGER", [] { return Op2<SQLVTSCDivide>(Int(7), Int(2)); }, SQL_INTEGER,
       "42T18 Type conflict on operator '/'. Type INTEGER expected @2"},
      {"? \\ ? as REAL", [] { return Op2<SQLVTSCModulo>(Ref(p1), Ref(p2)); }, SQL_REAL,
       "Modulo(ParameterRef(Parameter(id=N,VSQL_INTEGER)),ParameterRef(Parameter(id=N,VSQL_INTEGER)))"},
      {"? / ? as REAL", [] { return Op2<SQLVTSCDivide>(Ref(p1), Ref(p2)); }, SQL_REAL,
       "Divide(ParameterRef(Parameter(id=N,VSQL_REAL)),ParameterRef(Parameter(id=N,VSQL_REAL)))"},
      {"? + ? as DATE", [] { return Op2<SQLVTSCAdd>(Ref(p1), Ref(p2)); }, SQL_DATE,
       "ReinterpretCast(Add(ParameterRef(Parameter(id=N,VSQL_REAL)),ParameterRef(Parameter(id=N,VSQL_REAL))),"
       "VSQL_DATE)"},
      {"? & ? as ML STRING", [] { return Op2<SQLVTSCConcatenate>(Ref(p1), Ref(p2)); }, SQL_ML_STRING,
       "42T18 Type conflict on operator '&'. Type ML STRING expected @2"},
      {"x'01' & x'02' as RAW", [] { return Op2<SQLVTSCConcatenate>(Raw("\x01", 1), Raw("\x02", 1)); },
       SQL_RAW, "Concatenate(RawConst(01),RawConst(02))"},
  };
  for (const Case &c : cases) {
    // Must run before the row's expression is cast, as the parameters are shared by the whole
    // table.
    fresh();
    EXPECT_EQ(CastText(Lined(c.make(), 2), c.type, 0), c.result) << c.what;
  }
  // Both parameters of a modulo asked for REAL are typed INTEGER, of a division REAL, provisionally.
  fresh();
  // Only the parameters matter here, so the returned text is dropped.
  CastText(Op2<SQLVTSCDivide>(Ref(p1), Ref(p2)), SQL_REAL, 0);
  EXPECT_EQ(p1.GetIntegerStaysInteger(), 1);
  EXPECT_EQ(p2.GetDeclaredType(), SQL_REAL);
}

// Makes casts fail at different depths of a tree. The assertions compare texts only; a node left
// behind would show under a memory checker, not as a wrong text.
TEST(SQLVTSCTyping, FailedCastsFreeWhatTheyLeave) {
  // The left operand is replaced before the right one fails: the tree goes with the exception.
  SQLParameter p;
  p.Describe(SQL_INTEGER, 0, 1);
  // Settles the INTEGER type, so none of the casts below can turn the parameter into something
  // else.
  p.SetIntegerStaysInteger(0);
  EXPECT_EQ(CastText(Op2<SQLVTSCConcatenate>(Str("a"), Lined(Ref(p), 4)), SQL_STRING, 0),
            "42T13 Type conflict on parameter. Parameter type is INTEGER, type STRING expected @4");
  // An INTEGER parameter asked for REAL implicitly stays INTEGER inside the ambiguous DATE sum.
  EXPECT_EQ(CastText(Lined(Op2<SQLVTSCAdd>(Lined(Ref(p), 4), Ref(p)), 5), SQL_DATE, 0),
            "ReinterpretCast(Add(ParameterRef(Parameter(id=N,VSQL_INTEGER)),ParameterRef(Parameter(id=N,VSQL_"
            "INTEGER))),"
            "VSQL_DATE)");
  // A DATE sum of two ways whose operands cannot be REAL: the REAL cast inside fails.
  EXPECT_EQ(
      CastText(Lined(Op2<SQLVTSCAdd>(Op2<SQLVTSCAdd>(Days(1), Int(1)), Op2<SQLVTSCAdd>(Days(2), Int(2))), 5),
               SQL_DATE, 0),
      "42T18 Type conflict on operator '+'. Type REAL expected @5");
  // A constant refused inside a cast: the cast and its operand go.
  EXPECT_EQ(
      CastText(std::make_unique<SQLVTSCCast>(Op2<SQLVTSCDivide>(Lined(Str("x"), 8), Int(1)), SQL_STRING), 0,
               0),
      "42T08 Incorrect operand types for operator '/' @0");
}

// Checks the wrapper that gives a value another type: casting it again, copying it, building its
// run-time form and resolving names through it.
TEST(SQLVTSCTyping, ReinterpretCast) {
  SQLVTSCValueExprPtr e = Int(0);
  e = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::Cast, int32_t(SQL_TIMESTAMP), 1);
  // A second check over the same expression asks it for the type it has: it stays.
  SQLVTSCValueExpr *typed = e.get();
  e = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::Cast, int32_t(SQL_TIMESTAMP), 0);
  // If the second cast wrapped again, each repeated type check would make the tree deeper.
  EXPECT_EQ(e.get(), typed);
  // The wrapper does not count as a constant even when its operand is one.
  EXPECT_FALSE(e->IsConstant());
  // A deep copy: its own operand, equal to the original's.
  SQLVTSCValueExprPtr copy = e->Clone();
  auto &a = static_cast<SQLVTSCReinterpretCast &>(*e), &b = static_cast<SQLVTSCReinterpretCast &>(*copy);
  // A shared operand would let a later change through one tree reach the other.
  EXPECT_NE(a.Operand(), b.Operand());
  EXPECT_TRUE(vt_exprs_equal(e.get(), copy.get()));
  EXPECT_EQ(DumpOf(*copy), "ReinterpretCast(IntegerConst(0),VSQL_TIMESTAMP)");
  // Its run-time form converts the value.
  SQLRSSCValueExprPtr rs = SQLVTSCReinterpretCast(Real(86400.9), SQL_INTERVAL_DAYS).CreateRSValueExpr();
  // Stops the test before the unchecked cast below if the run-time node is of another class. The
  // wrapper it was built from was a temporary and is already gone, so the run-time form has to
  // stand alone.
  ASSERT_NE(dynamic_cast<SQLRSSCReinterpretCast *>(rs.get()), nullptr);
  EXPECT_EQ(static_cast<SQLRSSCReinterpretCast &>(*rs).GetTargetType(), SQL_INTERVAL_DAYS);
  SQLPrepareContext prepare(0);
  // Prepare hands out the store that Evaluate then fills, so the value may be read only after both
  // calls, in this order.
  SQLValueStore *value = rs->Prepare(prepare);
  rs->Evaluate();
  EXPECT_EQ(value->GetType(), SQL_INTERVAL_DAYS);
  // The fraction is cut off and not rounded: 86400.9 becomes 86400.
  EXPECT_EQ(value->GetInteger(), 86400);
  // Resolution passes to the operand.
  int32_t flags = -1, refuse = -1;
  // Space to form a scope reference that is only passed along. ResolvedOperand does not read it;
  // an operand that looked up a name would need a real scope.
  alignas(16) static char storage[64];
  SQLStatementContext ctx;
  SQLVTSCValueExprPtr r = std::make_unique<SQLVTSCReinterpretCast>(
      std::make_unique<ResolvedOperand>(false, &flags, &refuse), SQL_DATE);
  r = SQLVTSCSend(std::move(r), &SQLVTSCValueExpr::MapColumnNamesToIds,
                  *reinterpret_cast<SQLVTScope *>(storage), ctx, 0x210, nullptr, 1);
  // The wrapper passes both values on unchanged, including the 0x200 that a two-operand operator
  // takes out.
  EXPECT_EQ(flags, 0x210);
  EXPECT_EQ(refuse, 1);
}

// Compares separately built trees. Operand order, operator class and target type all count, and so
// does the kind of constant: 1.0 differs from 1, and a date differs from its day number. An
// interval compares as a plain integer, so 5 equals INTERVAL '5' DAY.
TEST(SQLVTSCTyping, StructuralEquality) {
  // Both are left undescribed and so look alike; :x and :y must differ because they are different
  // parameters, not because of their contents.
  SQLParameter x, y;
  struct Case {
    const char *what;
    Make a, b;
    bool equal;
  };
  const Case cases[] = {
      {":x + 1 and :x + 1", [&] { return Op2<SQLVTSCAdd>(Ref(x), Int(1)); },
       [&] { return Op2<SQLVTSCAdd>(Ref(x), Int(1)); }, true},
      {":x + 1 and 1 + :x", [&] { return Op2<SQLVTSCAdd>(Ref(x), Int(1)); },
       [&] { return Op2<SQLVTSCAdd>(Int(1), Ref(x)); }, false},
      {":x + 1 and :x - 1", [&] { return Op2<SQLVTSCAdd>(Ref(x), Int(1)); },
       [&] { return Op2<SQLVTSCSubtract>(Ref(x), Int(1)); }, false},
      {":x + 1 and :y + 1", [&] { return Op2<SQLVTSCAdd>(Ref(x), Int(1)); },
       [&] { return Op2<SQLVTSCAdd>(Ref(y), Int(1)); }, false},
      {"5 and INTERVAL '5' DAY", [] { return Int(5); }, [] { return Days(5); }, true},
      {"'abc' and 'ABC'", [] { return Str("abc"); }, [] { return Str("ABC"); }, false},
      {"'ab' and 'ab'", [] { return Str("ab"); }, [] { return Str("ab"); }, true},
      {"'' and ''", [] { return Str(""); }, [] { return Str(""); }, true},
      {"x'01' and 'x01'", [] { return Raw("\x01", 1); }, [] { return Str("\x01"); }, false},
      {"x'01AB' twice", [] { return Raw("\x01\xab", 2); }, [] { return Raw("\x01\xab", 2); }, true},
      {"1.5 and 1.5", [] { return Real(1.5); }, [] { return Real(1.5); }, true},
      {"1.0 and 1", [] { return Real(1); }, [] { return Int(1); }, false},
      {"a date and its day number", [] { return Date(5); }, [] { return Int(5); }, false},
      {"dates", [] { return Date(5); }, [] { return Date(5); }, true},
      {"timestamps of other values", [] { return Stamp(5); }, [] { return Stamp(6); }, false},
      {"7 / 2 and 7 / 2", [] { return Op2<SQLVTSCDivide>(Int(7), Int(2)); },
       [] { return Op2<SQLVTSCDivide>(Int(7), Int(2)); }, true},
      {"7 / 2 and 7 \\ 2", [] { return Op2<SQLVTSCDivide>(Int(7), Int(2)); },
       [] { return Op2<SQLVTSCModulo>(Int(7), Int(2)); }, false},
      {"'a' & 'b' twice", [] { return Op2<SQLVTSCConcatenate>(Str("a"), Str("b")); },
       [] { return Op2<SQLVTSCConcatenate>(Str("a"), Str("b")); }, true},
      {"2 * 3 and 2 * 3", [] { return Op2<SQLVTSCMultiply>(Int(2), Int(3)); },
       [] { return Op2<SQLVTSCMultiply>(Int(2), Int(3)); }, true},
      {"reinterpreted alike", [] { return std::make_unique<SQLVTSCReinterpretCast>(Int(1), SQL_DATE); },
       [] { return std::make_unique<SQLVTSCReinterpretCast>(Days(1), SQL_DATE); }, true},
      {"reinterpreted to other types",
       [] { return std::make_unique<SQLVTSCReinterpretCast>(Int(1), SQL_DATE); },
       [] { return std::make_unique<SQLVTSCReinterpretCast>(Int(1), SQL_TIMESTAMP); }, false},
      {"a reinterpreting cast and its operand",
       [] { return std::make_unique<SQLVTSCReinterpretCast>(Int(1), SQL_DATE); }, [] { return Int(1); },
       false},
  };
  for (const Case &c : cases) {
    SQLVTSCValueExprPtr a = c.a(), b = c.b();
    EXPECT_EQ(vt_exprs_equal(a.get(), b.get()), c.equal) << c.what;
    // Comparing the other way round guards against a check that looks only at the left side's
    // class, as with a wrapper and its bare operand.
    EXPECT_EQ(vt_exprs_equal(b.get(), a.get()), c.equal) << c.what << " (reversed)";
  }
}

// Checks what each kind of leaf says about itself, how trees dump, and what a clone keeps.
TEST(SQLVTSCTyping, KindsAndDumps) {
  SQLParameter p;
  // Integer constants are left out on purpose, since the loop expects IsIntegerConst to be false
  // throughout.
  for (const Make &constant :
       std::vector<Make>{[] { return Str(""); }, [] { return Raw("", 0); }, [] { return Real(1); },
                         [] { return Date(1); }, [] { return Stamp(1); }, [&] { return Ref(p); }}) {
    SQLVTSCValueExprPtr e = constant();
    EXPECT_TRUE(e->IsConstant()) << DumpOf(*e);
    EXPECT_EQ(e->GetArrayDepth(), 1);
    EXPECT_FALSE(e->IsIntegerConst());
    // The expected answer is taken from the node's own dump, and on the next line from its type
    // mask, so the mixed list needs no column of expectations.
    EXPECT_EQ(e->IsStringConst(), DumpOf(*e) == "StringConst()");
    EXPECT_EQ(e->IsParameterRef(), e->GetTypes() == 0x17F);
    // Clones are equal and independent.
    SQLVTSCValueExprPtr copy = e->Clone();
    EXPECT_NE(copy.get(), e.get());
    EXPECT_TRUE(vt_exprs_equal(e.get(), copy.get())) << DumpOf(*e);
  }
  // An operator over two constants is not itself a constant; nothing is folded.
  EXPECT_FALSE(Op2<SQLVTSCAdd>(Int(1), Int(2))->IsConstant());
  const struct {
    Make make;
    const char *dump;
  } dumps[] = {
      {[] { return Str(""); }, "StringConst()"},
      {[] { return Raw("\x01\xab", 2); }, "RawConst(01AB)"},
      {[] { return Real(-2.5); }, "RealConst(-2.500000)"},
      {[] { return Date(738886); }, "DateConst(738886)"},
      {[] { return Stamp(4102444800LL); }, "TimestampConst(4102444800)"},
      {[] { return Op2<SQLVTSCSubtract>(Int(1), Op2<SQLVTSCMultiply>(Int(2), Int(3))); },
       "Subtract(IntegerConst(1),Multiply(IntegerConst(2),IntegerConst(3)))"},
      {[] { return Op2<SQLVTSCModulo>(Op2<SQLVTSCDivide>(Int(1), Int(2)), Int(3)); },
       "Modulo(Divide(IntegerConst(1),IntegerConst(2)),IntegerConst(3))"},
      {[] { return Op2<SQLVTSCConcatenate>(Str("a"), Str("b")); },
       "Concatenate(StringConst(a),StringConst(b))"},
  };
  for (const auto &d : dumps) EXPECT_EQ(DumpOf(*d.make()), d.dump);
  // Described only after the loop, which needs the parameter without a type. The length shows in
  // the dump here, whereas the parameters of length 0 in the other tests dump none.
  p.Describe(SQL_STRING, 4, 1);
  EXPECT_EQ(DumpOf(*Ref(p)), "ParameterRef(Parameter(id=N,VSQL_STRING,strLength=4))");
  // A clone of an operator is a new tree at line 0.
  SQLVTSCValueExprPtr sum = Lined(Op2<SQLVTSCAdd>(Int(1), Int(2)), 4);
  SQLVTSCValueExprPtr copy = sum->Clone();
  // The line is not copied, so an error raised by a clone is reported at 0 until someone sets its
  // line.
  EXPECT_EQ(copy->line, 0);
  EXPECT_NE(static_cast<SQLVTSCAdd &>(*copy).Left(), static_cast<SQLVTSCAdd &>(*sum).Left());
  EXPECT_EQ(DumpOf(*copy), "Add(IntegerConst(1),IntegerConst(2))");
}

// Covers what an operator does with its operands during resolution and during the array check. The
// two differ in whose line is reported: a combined column is refused at the operand's line, an
// array at the operator's.
TEST(SQLVTSCTyping, OperatorResolutionAndArrays) {
  alignas(16) static char storage[64];
  SQLVTScope &scope = *reinterpret_cast<SQLVTScope *>(storage);
  SQLStatementContext ctx;
  // All start at -1, which no expected value equals, so an operand that was never reached fails
  // the checks.
  int32_t lf = -1, lr = -1, rf = -1, rr = -1;
  SQLVTSCValueExprPtr e = Op2<SQLVTSCAdd>(std::make_unique<ResolvedOperand>(false, &lf, &lr),
                                          std::make_unique<ResolvedOperand>(false, &rf, &rr));
  SQLVTSCValueExpr *before = e.get();
  // Asks with 0x219 and refusal on. The operands must see 0x219 without 0x200, which is 0x19, and
  // refusal 0, because the operator itself looks for a combined operand afterwards.
  e = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, 0x219, nullptr, 1);
  // The operator is resolved in place and stays the same node.
  EXPECT_EQ(e.get(), before);
  // Without 0x200, and a combined column left to the operator.
  EXPECT_EQ(lf, 0x19);
  EXPECT_EQ(rf, 0x19);
  EXPECT_EQ(lr, 0);
  EXPECT_EQ(rr, 0);
  // The combined operand is tried on the left and then on the right, as each side has to be
  // checked.
  for (int side = 0; side < 2; ++side) {
    auto combined = Lined(std::make_unique<ResolvedOperand>(true, &lf, &lr), 7);
    auto plain = std::make_unique<ResolvedOperand>(false, &rf, &rr);
    SQLVTSCValueExprPtr op = side ? Op2<SQLVTSCMultiply>(std::move(plain), std::move(combined))
                                  : Op2<SQLVTSCMultiply>(std::move(combined), std::move(plain));
    // Differs from the operand's 7, so the position below proves that the operand's line is used.
    op->line = 3;
    try {
      SQLVTSCSend(std::move(op), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, 0, nullptr, 0);
      ADD_FAILURE() << side;
    } catch (const SQLExSyntaxError &x) {
      EXPECT_STREQ(x.SqlState(), "42I10");
      EXPECT_EQ(x.Message(), "Combined column '_index1' used in expression");
      EXPECT_EQ(x.Position(), 7);
    }
  }
  // An array on either side; both operands are checked first.
  int checks = 0;
  // Captures the counter by reference; each call builds a new operator whose two operands both add
  // to it.
  auto op = [&](int32_t left, int32_t right) {
    return Lined(Op2<SQLVTSCConcatenate>(std::make_unique<ArrayOperand>(left, &checks),
                                         std::make_unique<ArrayOperand>(right, &checks)),
                 9);
  };
  EXPECT_NO_THROW(op(1, 1)->CheckArrays());
  EXPECT_EQ(checks, 2);
  // The array stands on the left, then on the right; the last pair shows that a depth of -1 is
  // refused like one above 1.
  for (auto [left, right] : {std::pair{3, 1}, {1, 2}, {-1, 1}}) {
    // Cleared for each pair, because the counter is shared and holds the count of the previous
    // one.
    checks = 0;
    try {
      op(left, right)->CheckArrays();
      ADD_FAILURE() << left << " " << right;
    } catch (const SQLExSyntaxError &x) {
      EXPECT_STREQ(x.SqlState(), "42I50");
      EXPECT_EQ(x.Message(), "Invalid use of array value in expression");
      EXPECT_EQ(x.Position(), 9);
    }
    // Still 2 when the left operand alone is an array, so the operator must run both operand
    // checks before it looks at the depths and throws.
    EXPECT_EQ(checks, 2);
  }
}

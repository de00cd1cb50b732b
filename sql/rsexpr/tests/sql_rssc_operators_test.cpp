// The operators: the table of results and errors (the same cases psql answers in
// sql_rssc_pg_oracle_test), date and interval arithmetic against Python's datetime, NULL operands
// that spare the right operand, a failure that keeps the result store, TRIM of extended
// characters, indexing, the descriptors, the null analysis, equality and copies.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sql/core/sql_exception.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_substr_trim.h"
#include "sql/rsexpr/tests/sql_rssc_test_expr.h"
#include "tests/test_util.h"

using namespace ntv_test;

namespace {

// The operator takes both operands over and comes back as the base type, so tables can mix
// operators freely.
template <class Op>
SQLRSSCValueExprPtr Make(SQLRSSCValueExprPtr l, SQLRSSCValueExprPtr r) {
  return std::make_unique<Op>(std::move(l), std::move(r));
}

SQLRSSCValueExprPtr Date(int32_t day) { return std::make_unique<SQLRSSCDateConst>(day); }
SQLRSSCValueExprPtr Stamp(int64_t s) { return std::make_unique<SQLRSSCTimestampConst>(s); }
// Two interval types are served: SQL_INTERVAL_DAYS, narrowed to 32 bits, and everything else as
// seconds in 64 bits. Passing another type would silently give seconds.
SQLRSSCValueExprPtr Value(int32_t type, int64_t v) {
  SQLValueStore s;
  if (type == SQL_INTERVAL_DAYS) s.SetIntervalDays(int32_t(v));
  else s.SetIntervalSeconds(v);
  return std::make_unique<SQLRSSCTestValue>(s);
}
// Without a length the substring runs to the end of the string. That is a different thing from a
// length that evaluates to NULL, which makes the result NULL.
SQLRSSCValueExprPtr Sub(SQLRSSCValueExprPtr s, SQLRSSCValueExprPtr from, SQLRSSCValueExprPtr length = nullptr) {
  return std::make_unique<SQLRSSCSubstr>(std::move(s), std::move(from), std::move(length));
}
// An empty pointer for c means that blanks are trimmed. The character comes before the string, as
// in TRIM(c FROM s).
SQLRSSCValueExprPtr Trim(int32_t spec, SQLRSSCValueExprPtr c, const std::string &s) {
  return std::make_unique<SQLRSSCTrim>(spec, std::move(c), Str(s));
}

// Rows hold a function rather than an expression, so each tree is built when its row runs and the
// table itself stays copyable. The expected text is the value, NULL, or "ERROR:  " with the
// SQLSTATE.
struct Case {
  const char *what;
  std::function<SQLRSSCValueExprPtr()> make;
  const char *expected;
};

}  // namespace

// Integer results must fit 32 bits or fail with 22003. The product -46341 * 46341 is -2147488281,
// just below the minimum of -2147483648, while min * 1 lands exactly on it and is valid. The
// remainder takes the sign of the left operand, and min % -1 must give 0 although the same
// operation on plain int32_t overflows in C++. Division of two integers gives a real.
TEST(SQLRSSCOperatorsTest, ResultsAndErrors) {
  const std::string ext = "\x9B\x01\x02\x03";  // one extended character
  // Substring positions start at 1 and the window may begin before the string: from -1 for 4
  // covers -1 to 2, which leaves "ab", and from -5 for 2 ends before position 1 and is empty. In
  // the last TRIM row the bytes 9B 01 02 78 form one extended character whose final byte equals
  // "x", so trimming by bytes from the end would cut it apart.
  const Case cases[] = {
      {"7 / 2", [] { return Make<SQLRSSCDivide>(Int(7), Int(2)); }, "3.5"},
      {"7 % -2", [] { return Make<SQLRSSCModulo>(Int(7), Int(-2)); }, "1"},
      {"-7 % 2", [] { return Make<SQLRSSCModulo>(Int(-7), Int(2)); }, "-1"},
      {"min % -1", [] { return Make<SQLRSSCModulo>(Int(INT32_MIN), Int(-1)); }, "0"},
      {"5 / 0", [] { return Make<SQLRSSCDivide>(Int(5), Int(0)); }, "ERROR:  22012"},
      {"5 % 0", [] { return Make<SQLRSSCModulo>(Int(5), Int(0)); }, "ERROR:  22012"},
      {"5 / 0.0", [] { return Make<SQLRSSCDivide>(Int(5), Real(0.0)); }, "ERROR:  22012"},
      {"5 / -0.0", [] { return Make<SQLRSSCDivide>(Int(5), Real(-0.0)); }, "ERROR:  22012"},
      {"max + 1", [] { return Make<SQLRSSCAdd>(Int(INT32_MAX), Int(1)); }, "ERROR:  22003"},
      {"min - 1", [] { return Make<SQLRSSCSubtract>(Int(INT32_MIN), Int(1)); }, "ERROR:  22003"},
      {"65536 * 65536", [] { return Make<SQLRSSCMultiply>(Int(65536), Int(65536)); }, "ERROR:  22003"},
      {"-46341 * 46341", [] { return Make<SQLRSSCMultiply>(Int(-46341), Int(46341)); }, "ERROR:  22003"},
      {"min * 1", [] { return Make<SQLRSSCMultiply>(Int(INT32_MIN), Int(1)); }, "-2147483648"},
      {"max - -1 overflow", [] { return Make<SQLRSSCSubtract>(Int(INT32_MAX), Int(-1)); }, "ERROR:  22003"},
      {"1 + 2.5", [] { return Make<SQLRSSCAdd>(Int(1), Real(2.5)); }, "3.5"},
      {"1.5 * 2", [] { return Make<SQLRSSCMultiply>(Real(1.5), Int(2)); }, "3"},
      {"NULL + 1", [] { return Make<SQLRSSCAdd>(Null(SQL_INTEGER), Int(1)); }, "NULL"},
      {"1 + NULL", [] { return Make<SQLRSSCAdd>(Int(1), Null(SQL_INTEGER)); }, "NULL"},
      {"'ab' || NULL", [] { return Make<SQLRSSCConcatenate>(Str("ab"), Null(SQL_STRING)); }, "NULL"},
      {"'ab' || 'cd'", [] { return Make<SQLRSSCConcatenate>(Str("ab"), Str("cd")); }, "abcd"},
      {"substring from -1 for 4", [] { return Sub(Str("abcdef"), Int(-1), Int(4)); }, "ab"},
      {"substring from 7", [] { return Sub(Str("abcdef"), Int(7)); }, ""},
      {"substring from 2", [] { return Sub(Str("abcdef"), Int(2)); }, "bcdef"},
      {"substring from -5 for 2", [] { return Sub(Str("abcdef"), Int(-5), Int(2)); }, ""},
      {"substring from 3 for 0", [] { return Sub(Str("abcdef"), Int(3), Int(0)); }, ""},
      {"substring from 5 for 9", [] { return Sub(Str("abcdef"), Int(5), Int(9)); }, "ef"},
      {"substring for -1", [] { return Sub(Str("abcdef"), Int(1), Int(-1)); }, "ERROR:  22011"},
      {"substring for NULL", [] { return Sub(Str("abcdef"), Int(1), Null(SQL_INTEGER)); }, "NULL"},
      {"trim both blanks", [] { return Trim(SQLRSSCTrim::BOTH, nullptr, "   "); }, ""},
      {"trim both", [] { return Trim(SQLRSSCTrim::BOTH, nullptr, "  a b  "); }, "a b"},
      {"trim leading x", [] { return Trim(SQLRSSCTrim::LEADING, Str("x"), "xxaxx"); }, "axx"},
      {"trim trailing x", [] { return Trim(SQLRSSCTrim::TRAILING, Str("x"), "xxaxx"); }, "xxa"},
      {"trim two characters", [] { return Trim(SQLRSSCTrim::LEADING, Str("xy"), "xyz"); }, "ERROR:  22027"},
      {"trim empty character", [] { return Trim(SQLRSSCTrim::LEADING, Str(""), "xyz"); }, "ERROR:  22027"},
      {"trim NULL character", [] { return Trim(SQLRSSCTrim::BOTH, Null(SQL_STRING), "xyz"); }, "NULL"},
      // A 0x9B byte alone is not an extended character of four bytes.
      {"trim lone lead byte", [] { return Trim(SQLRSSCTrim::BOTH, Str("\x9B"), "\x9B" "a"); }, "ERROR:  22027"},
      {"trim extended", [ext] { return Trim(SQLRSSCTrim::BOTH, Str(ext), ext + ext + "a" + ext); }, "a"},
      // The bytes of an extended character are not blanks, even its last one.
      {"trim inside extended", [] { return Trim(SQLRSSCTrim::TRAILING, Str("x"), "a\x9B\x01\x02x"); },
       "a\x9B\x01\x02x"},
  };
  for (const Case &c : cases) {
    SQLRSSCValueExprPtr e = c.make();
    // EvaluateText turns an SQL error into text, so failing rows are compared like the others and
    // don't end the loop.
    EXPECT_EQ(EvaluateText(*e), c.expected) << c.what;
  }
}

// DATE and TIMESTAMP arithmetic against Python's calendar: day 1 is date(1, 1, 1).toordinal().
TEST(SQLRSSCOperatorsTest, DatesAgainstPython) {
  // The script prints six lines: the days from 1 February to 1 March 2000 (29, a leap year), the
  // day number of 28 February plus 2 (1 March), the numbers of 1 and 28 February, the seconds of a
  // timestamp, and the same less an hour. The timestamp is 2147483648, one more than a signed
  // 32-bit integer holds, so seconds cut to 32 bits would show.
  std::string py = CommandOutput(
      "python3 -c \"from datetime import date, datetime, timezone, timedelta as d; "
      "print(date(2000, 3, 1).toordinal() - date(2000, 2, 1).toordinal()); "
      "print((date(2000, 2, 28) + d(days=2)).toordinal()); "
      "print(date(2000, 2, 1).toordinal()); print(date(2000, 2, 28).toordinal()); "
      "t = int(datetime(2038, 1, 19, 3, 14, 8, tzinfo=timezone.utc).timestamp()); print(t); "
      "print(t - 3600)\"");
  std::vector<std::string> o = SplitLines(py);
  // The size is asserted before any index is used; if python3 failed, the message shows its
  // output.
  ASSERT_EQ(o.size(), 6u) << py;
  int32_t feb1 = std::stoi(o[2]), feb28 = std::stoi(o[3]);
  int64_t t = std::stoll(o[4]);
  // Date minus date gives days. Adding 29 to 1 February reaches 1 March, so the result must match
  // the first line printed.
  SQLRSSCValueExprPtr days = Make<SQLRSSCSubtract>(Date(feb1 + 29), Date(feb1));
  EXPECT_EQ(EvaluateText(*days), o[0]);
  EXPECT_EQ(days->GetColumnDescriptor().type, SQL_INTERVAL_DAYS);
  // The interval stands on the left here: the sum is a date whichever side the date is on.
  SQLRSSCValueExprPtr later = Make<SQLRSSCAdd>(Value(SQL_INTERVAL_DAYS, 2), Date(feb28));
  EXPECT_EQ(EvaluateText(*later), o[1]);
  EXPECT_EQ(later->GetColumnDescriptor().type, SQL_DATE);
  SQLRSSCValueExprPtr earlier = Make<SQLRSSCSubtract>(Stamp(t), Value(SQL_INTERVAL_SECONDS, 3600));
  EXPECT_EQ(EvaluateText(*earlier), o[5]);
  EXPECT_EQ(earlier->GetColumnDescriptor().type, SQL_TIMESTAMP);
  // Only the type is checked: the difference of two timestamps is in seconds, not days.
  EXPECT_EQ(Make<SQLRSSCSubtract>(Stamp(t), Stamp(t - 3600))->GetColumnDescriptor().type, SQL_INTERVAL_SECONDS);
  // The product 3 * 2^40 is 3298534883328, far beyond 32 bits, so the integer factor must be
  // widened before the multiplication.
  EXPECT_EQ(EvaluateText(*Make<SQLRSSCMultiply>(Int(3), Value(SQL_INTERVAL_SECONDS, int64_t(1) << 40))),
            std::to_string(int64_t(3) << 40));
}

// NULL + x leaves x unevaluated; a NULL index leaves the array unevaluated.
TEST(SQLRSSCOperatorsTest, NullSparesTheOtherOperand) {
  // The counters are declared before the expressions that are given their addresses, and 0
  // afterwards shows that the operand was not evaluated.
  int right = 0, array = 0;
  SQLRSSCAdd add(Null(SQL_INTEGER), Counted(1, &right));
  EXPECT_EQ(EvaluateText(add), "NULL");
  EXPECT_EQ(right, 0);
  // Indexing evaluates its right operand, the index, first, the reverse of the addition above.
  // Evaluating the array first would raise its counter to 1.
  SQLRSSCIndexing at(Counted(1, &array), Null(SQL_INTEGER));
  EXPECT_EQ(EvaluateText(at), "NULL");
  EXPECT_EQ(array, 0);
}

// A failed evaluation keeps the result store: 5 / 2 then 5 / 0, 2 + 3 then max + 1.
TEST(SQLRSSCOperatorsTest, FailureKeepsTheStore) {
  auto left = std::make_unique<SQLRSSCTestValue>(SQLValueStore());
  auto right = std::make_unique<SQLRSSCTestValue>(SQLValueStore());
  // The operands move into the operator below, but these pointers stay valid as long as it lives.
  // They let the test change the inputs between two evaluations of the same tree.
  SQLRSSCTestValue *l = left.get(), *r = right.get();
  l->Value().SetInteger(5), r->Value().SetInteger(2);
  SQLRSSCDivide divide(std::move(left), std::move(right));
  EXPECT_EQ(EvaluateText(divide), "2.5");
  r->Value().SetInteger(0);
  EXPECT_EQ(EvaluateText(divide), "ERROR:  22012");
  // The operator has to detect the zero divisor before it writes: the 2.5 from the first run must
  // still be there.
  EXPECT_EQ(divide.Value().GetReal(), 2.5);

  // The moved-from pointer is filled anew and l follows it; the earlier operand still belongs to
  // divide.
  left = std::make_unique<SQLRSSCTestValue>(SQLValueStore());
  l = left.get();
  l->Value().SetInteger(2);
  SQLRSSCAdd add(std::move(left), Int(3));
  EXPECT_EQ(EvaluateText(add), "5");
  l->Value().SetInteger(INT32_MAX);
  EXPECT_EQ(EvaluateText(add), "ERROR:  22003");
  EXPECT_EQ(add.Value().GetInteger(), 5);
  // The null flag counts as part of the kept result: neither the value 5 nor its being non-NULL
  // may change on the overflow.
  EXPECT_FALSE(add.Value().IsNull());
}

// SQL indexes start at 1 and the store's elements at 0, so index 1 reads Element(0). With three
// elements, 0, 4 and -1 are out of range and raise an error instead of giving NULL.
TEST(SQLRSSCOperatorsTest, Indexing) {
  SQLValueStore array;
  array.SetArray(3);
  array.Element(0).SetInteger(10);
  // The element gets an integer first and is then marked NULL, so index 2 must answer NULL and not
  // 0.
  array.Element(1).SetInteger(0), array.Element(1).SetNull();
  array.Element(2).SetInteger(30);
  const struct {
    int32_t index;
    const char *expected;
  } cases[] = {{1, "10"}, {2, "NULL"}, {3, "30"}, {0, "ERROR:  QP999"}, {4, "ERROR:  QP999"}, {-1, "ERROR:  QP999"}};
  for (const auto &c : cases) {
    SQLRSSCIndexing at(std::make_unique<SQLRSSCTestValue>(array), Int(c.index));
    EXPECT_EQ(EvaluateText(at), c.expected) << c.index;
  }
  // The text from EvaluateText carries just the SQLSTATE, so the native code is read from the
  // exception itself. That means calling Prepare by hand before Evaluate.
  SQLRSSCIndexing at(std::make_unique<SQLRSSCTestValue>(array), Int(4));
  SQLPrepareContext ctx(0);
  at.Prepare(ctx);
  try {
    at.Evaluate();
    ADD_FAILURE();
  } catch (const SQLException &e) {
    EXPECT_EQ(e.Native(), 308);
  }
}

// A concatenation combines its operands' descriptors: the lengths add up to 5 + 10 = 15, and the
// length kind, multibyte flag and null specification all come out as those of the second operand,
// the less certain one in each respect.
TEST(SQLRSSCOperatorsTest, Descriptors) {
  ColumnDescriptor five(SQL_STRING, "", 5, 0, ColumnDescriptor::FIXED, 1, 1);
  ColumnDescriptor ten(SQL_STRING, "", 10, 1, ColumnDescriptor::EXEC_FIXED, 4, 1);
  SQLRSSCConcatenate cat(std::make_unique<SQLRSSCColumnRef>(0, 0, five), std::make_unique<SQLRSSCColumnRef>(0, 1, ten));
  ColumnDescriptor d = cat.GetColumnDescriptor();
  EXPECT_EQ(d.length, 15);
  EXPECT_EQ(d.lengthKind, ColumnDescriptor::EXEC_FIXED);
  EXPECT_EQ(d.multiByte, 1);
  EXPECT_EQ(d.nullSpec, 4);
  EXPECT_EQ(Make<SQLRSSCDivide>(Int(1), Int(2))->GetColumnDescriptor().type, SQL_REAL);
  // One nullable operand is enough to make the remainder nullable.
  EXPECT_EQ(Make<SQLRSSCModulo>(Int(1), Null(SQL_INTEGER))->GetColumnDescriptor().nullSpec, 2);
  EXPECT_EQ(Make<SQLRSSCAdd>(Int(1), Real(2))->GetColumnDescriptor().type, SQL_REAL);
  // Where the substring ends depends on run-time values, so the length kind is VARIABLE and the
  // operand's 5 stays as the upper bound.
  SQLRSSCSubstr sub(Str("abcde"), Int(1), nullptr);
  EXPECT_EQ(sub.GetColumnDescriptor().lengthKind, ColumnDescriptor::VARIABLE);
  EXPECT_EQ(sub.GetColumnDescriptor().length, 5);
}

// An operand type the addition does not list ends the process with a message instead of an SQL
// error; EXPECT_DEATH runs the statement in a child process and matches the message there.
TEST(SQLRSSCOperatorsDeathTest, AddOfAnUnlistedType) {
  EXPECT_DEATH(Make<SQLRSSCAdd>(Str("a"), Int(1))->GetColumnDescriptor(),
               "Unexpected type 'STRING' in SQLRSSCAdd::GetColumnDescriptor");
}

// u's columns (from 2 on) nullified: a nullified left answers TRUE at once; a constant plus a
// column outside the intervals is UNKNOWN; an indexed nullified array column is TRUE.
TEST(SQLRSSCOperatorsTest, NullAnalysis) {
  ColumnDescriptor c(SQL_INTEGER, "", 2);
  SQLColumnIntervalList u = {{2, 3}};
  auto col = [&](int32_t n) { return std::make_unique<SQLRSSCColumnRef>(0, n, c); };
  EXPECT_EQ(Make<SQLRSSCAdd>(col(2), col(0))->ValueOnNullifiedCols(0, u), SQL_TRUE);
  EXPECT_EQ(Make<SQLRSSCAdd>(Int(1), col(0))->ValueOnNullifiedCols(0, u), SQL_UNKNOWN);
  // Neither constant can be NULL, so the sum is FALSE. One UNKNOWN operand, as in the case before,
  // is enough to lose that certainty.
  EXPECT_EQ(Make<SQLRSSCAdd>(Int(1), Int(2))->ValueOnNullifiedCols(0, u), SQL_FALSE);
  EXPECT_EQ(Make<SQLRSSCIndexing>(col(3), Int(1))->ValueOnNullifiedCols(0, u), SQL_TRUE);
  EXPECT_EQ(Make<SQLRSSCIndexing>(col(0), Int(1))->ValueOnNullifiedCols(0, u), SQL_UNKNOWN);
  // The trim character is a constant and can't be NULL, so the TRUE comes from the string operand
  // alone.
  SQLRSSCTrim trim(SQLRSSCTrim::BOTH, Str("x"), col(2));
  EXPECT_EQ(trim.ValueOnNullifiedCols(0, u), SQL_TRUE);
}

TEST(SQLRSSCOperatorsTest, EqualityCopiesAndEstimates) {
  auto add = Make<SQLRSSCAdd>(Int(1), Int(2));
  EXPECT_TRUE(add->IsEqual(*Make<SQLRSSCAdd>(Int(1), Int(2))));
  // Equal operands are not enough: the operator's class must match too.
  EXPECT_FALSE(add->IsEqual(*Make<SQLRSSCSubtract>(Int(1), Int(2))));
  EXPECT_FALSE(add->IsEqual(*Make<SQLRSSCAdd>(Int(1), Int(3))));
  EXPECT_TRUE(add->IsEqual(*add->Clone(nullptr)));
  SQLRSSCTrim t1(SQLRSSCTrim::BOTH, nullptr, Str("a")), t2(SQLRSSCTrim::BOTH, nullptr, Str("a"));
  EXPECT_TRUE(t1.IsEqual(t1));
  // TRIM is equal only to itself here: a second one with the same side and string is not, unlike
  // addition and substring, which compare their operands. For that reason its clone is checked
  // further down by its result and not with IsEqual.
  EXPECT_FALSE(t1.IsEqual(t2));
  SQLRSSCSubstr s1(Str("ab"), Int(1), nullptr);
  EXPECT_TRUE(s1.IsEqual(*s1.Clone(nullptr)));
  // A missing length differs from any given one, here 1.
  EXPECT_FALSE(s1.IsEqual(SQLRSSCSubstr(Str("ab"), Int(1), Int(1))));
  EXPECT_EQ(EvaluateText(*t1.Clone(nullptr)), "a");
  // Both variables start uninitialised, so Estimate must set them and not add to them.
  double cost, nodes;
  add->Estimate(cost, nodes);
  EXPECT_EQ(nodes, 3.0);
  Make<SQLRSSCConcatenate>(Str("a"), Str("b"))->Estimate(cost, nodes);
  // The same shape of tree gives 3 nodes with an addition, one for each node, but 12 with a
  // concatenation, which is thus weighted much higher.
  EXPECT_EQ(nodes, 12.0);
}

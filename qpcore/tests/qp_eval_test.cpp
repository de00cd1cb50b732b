// Operand evaluation and comparison: arithmetic and concatenation, selection of elements and
// substrings, the cache of constant expressions, comparisons with rounding and blank padding,
// tuples, value sets, company-number specifications and sets, database values as operands.
#include <cmath>
#include <string>
#include <vector>

#include "qpcore/tests/qp_eval_fixture.h"

namespace {

using qp_eval_test::EvalTest;
using qp_eval_test::TestColumn;
using qp_eval_test::TestSubquery;

// What a value prints as: "NULL", "L<n>", "D<value>/<digits>" or "S'<text>'".
std::string Shown(const QpValue &v) {
  // Tests compare whole strings, so kind, value and digit count are checked at once: a long 3
  // gives "L3", while a double 3 with 2 digits gives "D3/2".
  switch (v.op.kind) {
    case QpNullValue: return "NULL";
    case QpLong: return "L" + std::to_string(v.op.value.number);
    case QpDouble: {
      char text[64];
      // %g keeps six significant digits, which is why 2147483648 appears as 2.14748e+09 in the
      // expected texts.
      std::snprintf(text, sizeof text, "D%g/%d", v.Double()->value, v.Double()->digits);
      return text;
    }
    case QpString: return "S'" + std::string(v.Text()) + "'";
    default: return "kind " + std::to_string(v.op.kind);
  }
}

// Builds the four bytes of a stored long, highest byte first: 10 becomes 00 00 00 0A. The cast to
// unsigned makes the shifts work on the bit pattern of a negative number, so -70000 becomes FF FE
// EE 90.
std::string BigBE(int32_t v) {
  std::string b(4, 0);
  for (int i = 0; i < 4; ++i) b[size_t(i)] = char(uint32_t(v) >> (24 - 8 * i));
  return b;
}

// An expression and what it evaluates to.
struct ValueCase {
  const char *name;
  QpOperand *expr;
  const char *shown;  // null: the evaluation fails
  const char *error;  // the reported error, "" none
};
// Taking the array by reference lets the compiler deduce N, so a table can grow without a count to
// maintain. Errors are cleared for each case, because the fixture collects them over the whole
// test.
template <size_t N>
void CheckValues(const QpEvalContext &cx, const ValueCase (&cases)[N]) {
  for (const ValueCase &c : cases) {
    qp_eval_test::build->errors.clear();
    QpValue v;
    testing::internal::CaptureStderr();
    int r = qp_eval_operand(cx, &v, c.expr);
    // Ends the capture and drops its text; only errors sent through the services are compared
    // here.
    testing::internal::GetCapturedStderr();
    std::string errors;
    for (const std::string &e : qp_eval_test::build->errors) errors += e + "\n";
    if (c.shown) {
      EXPECT_EQ(r, 0) << c.name << errors;
      EXPECT_EQ(Shown(v), c.shown) << c.name;
    } else {
      EXPECT_EQ(r, -1) << c.name;
    }
    // Each collected error gets one newline when joined, so the expected text gets one too. A
    // message that brings its own newline must show it in the table.
    EXPECT_EQ(errors, *c.error ? std::string(c.error) + "\n" : "") << c.name;
  }
}

// Division gives a double even for two longs, while the remainder of two longs stays a long. Mixed
// operands take the smaller digit count, a long counting as 6: 7.9 with 3 digits and the long 2
// are cut to 7 and 2, leaving remainder 1 with 3 digits.
TEST_F(EvalTest, ArithmeticAndConcatenation) {
  // The zero check comes after the cut to whole numbers, so a divisor of 0.5 is reported as 0.
  // INT32_MIN with -1 has its own case because the plain C++ remainder is undefined there. A sum
  // that leaves the long range turns into a double instead of wrapping, and a NULL operand gives
  // NULL without an error.
  ValueCase cases[] = {
      {"7 / 2 gives a double", Sub(QP_DIV, Long(7), Long(2)), "D3.5/6", ""},
      {"7 \\ 2 stays a long", Sub(QP_REM, Long(7), Long(2)), "L1", ""},
      {"7 \\ 0", Sub(QP_REM, Long(7), Long(0)), nullptr, "Modulo 0 in expression"},
      {"7 / 0", Sub(QP_DIV, Long(7), Long(0)), nullptr, "Divide by 0 in expression"},
      {"7.0 \\ 0.0", Sub(QP_REM, Dbl(7), Dbl(0)), nullptr, "Modulo 0 in expression"},
      {"a divisor that is 0 once cut", Sub(QP_REM, Long(7), Dbl(0.5)), nullptr, "Modulo 0 in expression"},
      {"7.9 \\ 2 cuts both", Sub(QP_REM, Dbl(7.9, 3), Long(2)), "D1/3", ""},
      {"the smaller digit count", Sub(QP_MUL, Dbl(1.5, 2), Dbl(2, 4)), "D3/2", ""},
      {"6 * 7", Sub(QP_MUL, Long(6), Long(7)), "L42", ""},
      {"8 - 10", Sub(QP_SUB, Long(8), Long(10)), "L-2", ""},
      {"the smallest long \\ -1", Sub(QP_REM, Long(INT32_MIN), Long(-1)), "L0", ""},
      {"a sum beyond the long range", Sub(QP_ADD, Long(INT32_MAX), Long(1)), "D2.14748e+09/6", ""},
      {"NULL + 1", Sub(QP_ADD, Null(), Long(1)), "NULL", ""},
      {"1 / NULL", Sub(QP_DIV, Long(1), Null()), "NULL", ""},
      {"a text in arithmetic", Sub(QP_ADD, Str("a"), Long(1)), nullptr, "Illegal type 33 for get_dbl_value"},
      {"'ab' & 'cd'", Sub(QP_CONCAT, Str("ab"), Str("cd")), "S'abcd'", ""},
      {"'ab' & NULL", Sub(QP_CONCAT, Str("ab"), Null()), "NULL", ""},
      {"parentheses", Sub(QP_PAREN, Sub(QP_ADD, Long(1), Long(2)), nullptr), "L3", ""},
      {"nested", Sub(QP_CONCAT, Sub(QP_CONCAT, Str("a"), Str("b")), Str("c")), "S'abc'", ""},
      {"a range is no value", Sub(QP_RNG, Long(1), Long(2)), nullptr, ""},
  };
  CheckValues(cx_, cases);
}

TEST_F(EvalTest, ConcatenationNeedsTextsAndIsSizedForTheResult) {
  QpValue v;
  testing::internal::CaptureStderr();
  // A long is not turned into text for a concatenation. The complaint goes to stderr and not to
  // the error service, so it has to be captured here.
  EXPECT_EQ(qp_eval_operand(cx_, &v, Sub(QP_CONCAT, Str("a"), Long(1))), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Expected string type\n");
  // Longer than any fixed value buffer.
  std::string a(5000, 'x'), b(7000, 'y');
  // The result has 12000 characters, and comparing it in full would show a cut at either operand.
  ASSERT_EQ(qp_eval_operand(cx_, &v, Sub(QP_CONCAT, Str(a.c_str()), Str(b.c_str()))), 0);
  EXPECT_EQ(std::string(v.Text()), a + b);
}

// For texts the right operand is the start position, counted from 1, the third is the array
// element and the fourth the length. With "abcxyz" as two elements of 3, start 1, element 2 and
// length 1 pick "xyz" and then "x".
TEST_F(EvalTest, ElementAndSubstringSelection) {
  TestColumn name{6, 3, 1, "abc", "t.name"};
  TestColumn names{6, 3, 2, "abcxyz", "t.names"};
  // Three elements of 4 bytes each, so element 3 is read at offset 8 and gives 30. On a number
  // array the right operand is the element itself, and a second index is refused.
  TestColumn amounts{3, 4, 3, BigBE(10) + BigBE(20) + BigBE(30), "t.amounts"};
  // A start past the end gives an empty text and a length beyond the end is cut, both without an
  // error. An element outside the array does fail, with the message of the fixture's column hook.
  ValueCase cases[] = {
      {"from 2, five long", Sub(QP_SELECT_ELT, Column(&name), Long(2), nullptr, Long(5)), "S'bc'", ""},
      {"from 4: past the end", Sub(QP_SELECT_ELT, Column(&name), Long(4)), "S''", ""},
      {"from 0: whole", Sub(QP_SELECT_ELT, Column(&name), Long(0)), "S'abc'", ""},
      {"from 2 to the end", Sub(QP_SELECT_ELT, Column(&name), Long(2)), "S'bc'", ""},
      {"element 2 from 2", Sub(QP_SELECT_ELT, Column(&names), Long(2), Long(2)), "S'yz'", ""},
      {"element 2 from 1, one long", Sub(QP_SELECT_ELT, Column(&names), Long(1), Long(2), Long(1)), "S'x'", ""},
      {"a constant text", Sub(QP_SELECT_ELT, Str("hello"), Long(2), nullptr, Long(3)), "S'ell'", ""},
      {"a NULL index", Sub(QP_SELECT_ELT, Column(&name), Null()), "NULL", ""},
      {"element 3 of a number array", Sub(QP_SELECT_ELT, Column(&amounts), Long(3)), "L30", ""},
      {"two indexes on numbers", Sub(QP_SELECT_ELT, Column(&amounts), Long(1), Long(2)), nullptr,
       "Too much indexing parts for t.amounts"},
      {"outside the array", Sub(QP_SELECT_ELT, Column(&amounts), Long(4)), nullptr, "Error in indexing: col t.amounts index 4\n"},
  };
  CheckValues(cx_, cases);
}

// A constant expression is computed once; one over a value that changes, every time.
TEST_F(EvalTest, ConstantExpressionsAreComputedOnce) {
  // Only the last field differs from the next column: it makes the fixture's is_constant hook
  // answer true, and that decides whether the product is cached.
  TestColumn fixed{3, 4, 1, BigBE(5), "t.fixed", true};
  TestColumn moving{3, 4, 1, BigBE(5), "t.moving"};
  QpOperand *constant = Sub(QP_CONCAT, Str("x"), Sub(QP_SELECT_ELT, Str("abc"), Long(2)));
  QpOperand *counted = Sub(QP_MUL, Column(&fixed), Long(2));
  QpOperand *varying = Sub(QP_MUL, Column(&moving), Long(2));
  for (int i = 0; i < 3; ++i) {
    // New values in each round, so a repeated result cannot come from what an earlier round left
    // in them.
    QpValue a, b, c;
    ASSERT_EQ(qp_eval_operand(cx_, &a, constant), 0);
    ASSERT_EQ(qp_eval_operand(cx_, &b, counted), 0);
    ASSERT_EQ(qp_eval_operand(cx_, &c, varying), 0);
    EXPECT_EQ(Shown(a), "S'xbc'");
    EXPECT_EQ(Shown(b), "L10");
  }
  // The hook counts its calls: three rounds read the constant column once and the other one three
  // times.
  EXPECT_EQ(fixed.reads, 1);
  EXPECT_EQ(moving.reads, 3);
  EXPECT_NE(static_cast<QpSubexprRec *>(constant->value.ptr)->cache, nullptr);
  EXPECT_EQ(static_cast<QpSubexprRec *>(varying->value.ptr)->cache, nullptr);
  // The kept text lives in the query's pool, not in a value slot.
  QpValue again;
  ASSERT_EQ(qp_eval_operand(cx_, &again, constant), 0);
  EXPECT_EQ(again.text, "");
  EXPECT_STREQ(again.Text(), "xbc");
}

// Answers are 1 for true, 0 for false and -1 for operands that cannot be compared. A NULL on
// either side makes both = and <> false, so <> is not simply the opposite of =.
TEST_F(EvalTest, ComparisonOperators) {
  struct Case {
    const char *name;
    QpOperand *left;
    int op;
    QpOperand *right;
    int answer;
  } cases[] = {
      {"1.23456 = 1.23 at 2 digits", Dbl(1.23456), QP_EQ, Dbl(1.23, 2), 1},
      {"1.23456 <> 1.23 at all digits", Dbl(1.23456), QP_EQ, Dbl(1.23), 0},
      {"1.004 = 1 at 2 digits", Dbl(1.004, 2), QP_EQ, Long(1), 1},
      {"a long has 6 digits", Long(1), QP_EQ, Dbl(1.0000004), 1},
      {"a long and a double", Long(3), QP_LT, Dbl(3.5), 1},
      {"'abc' = 'abc  '", Str("abc"), QP_EQ, Str("abc  "), 1},
      {"'abc' < 'abd'", Str("abc"), QP_LT, Str("abd"), 1},
      {"'ab' < 'ab!'", Str("ab"), QP_LT, Str("ab!"), 1},
      {"5 >= 5", Long(5), QP_GE, Long(5), 1},
      {"5 <> 5", Long(5), QP_NE, Long(5), 0},
      {"-3 < 2", Long(-3), QP_LT, Long(2), 1},
      {"NULL = NULL", Null(), QP_EQ, Null(), 0},
      {"NULL <> 1", Null(), QP_NE, Long(1), 0},
      {"a text and a number", Str("1"), QP_EQ, Long(1), -1},
      {"a set compares not", LongSet({1}), QP_EQ, Long(1), -1},
      {"tuples equal", Tuple(QpcCombined, {Long(1), Long(2)}), QP_EQ, Tuple(QpcCombined, {Long(1), Long(2)}), 1},
      {"a combined = with a NULL part", Tuple(QpcCombCol, {Long(1), Null()}), QP_EQ, Tuple(QpcCombined, {Long(1), Long(2)}), 0},
      {"tuples in order", Tuple(QpcCombCol, {Long(1), Long(3)}), QP_GT, Tuple(QpcCombined, {Long(1), Long(2)}), 1},
      {"tuples by their first part", Tuple(QpcCombCol, {Long(2), Long(0)}), QP_GT, Tuple(QpcCombined, {Long(1), Long(3)}), 1},
      {"#> needs every part greater", Tuple(QpcCombCol, {Long(2), Long(0)}), QP_XGT, Tuple(QpcCombined, {Long(1), Long(3)}), 0},
      {"#>= every part", Tuple(QpcCombCol, {Long(2), Long(3)}), QP_XGE, Tuple(QpcCombined, {Long(1), Long(3)}), 1},
      {"a tuple against a value", Tuple(QpcCombined, {Long(1)}), QP_EQ, Long(1), -1},
  };
  // Doubles are rounded to the smaller digit count first: 1.23456 against 1.23 with 2 digits
  // compares 1.23 with 1.23. Texts compare as if padded with blanks, so 'ab' is below 'ab!'
  // because a blank sorts before '!'. Ordinary tuple order is settled by the first differing part,
  // while the # operators need every part to hold: (2,0) > (1,3) is true, but #> fails on 0
  // against 3.
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(qp_compare_oper(cx_, c.left, c.right, c.op, false), c.answer) << c.name;
    testing::internal::GetCapturedStderr();
  }
  // With the last argument true the answers turn round: 1 < 2 gives 0 and 1 > 2 gives 1.
  EXPECT_EQ(qp_compare_oper(cx_, Long(1), Long(2), QP_LT, true), 0);
  EXPECT_EQ(qp_compare_oper(cx_, Long(1), Long(2), QP_GT, true), 1);
}

TEST_F(EvalTest, ComparisonTraces) {
  // The comparison traces depend on this mask bit, which the fixture leaves at 0.
  build_.mask = 0x40;
  EXPECT_EQ(do_compare(cx_, Str("abc"), Str("abd")), -1);
  EXPECT_EQ(do_compare(cx_, Long(4), Long(3)), 1);
  // The trace shows the digit count in use: 1, the smaller of the double's 1 and the long's 6.
  EXPECT_EQ(do_compare(cx_, Dbl(1.5, 1), Long(1)), 1);
  // Only the first three characters count, "abc" on both sides, though the trace prints both texts
  // in full.
  EXPECT_EQ(qp_strcmp_len(cx_, "abcd", "abce", 3), 0);
  EXPECT_EQ(build_.trace,
            "CmpStr 'abc' and 'abd' ret -1\nCmpLng 4 and 3 ret 1\nCmpDbl 1.500000 and 1.000000 diga 1 ret 1\n"
            "CmpStr 'abcd' and 'abce' len 3 ret 0\n");
  testing::internal::CaptureStderr();
  // A set has no order, so do_compare complains on stderr and returns 0, the same number as for
  // equal values. qp_compare_oper answers -1 for such a pair.
  EXPECT_EQ(do_compare(cx_, LongSet({}), Long(1)), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Illegal type in do_compare 36\n");
}

TEST_F(EvalTest, SetMembership) {
  // Rows are padded with blanks to 6 bytes. A searched text may differ from a row in trailing
  // blanks only, so "abc " is found but the prefix "ab" is not.
  QpOperand *texts = TextSet(6, {"abc", "x"});
  QpOperand *longs = LongSet({3, -7});
  RDS *doubles = NewSet(QpDouble, 8);
  // With 1 digit the stored 1.24 rounds to 1.2 and matches 1.2; with all digits the two stay
  // different.
  for (double d : {1.24, 9.0}) {
    unsigned char row[8];
    rds_put_dbl(&doubles->cols[0], row, d);
    rds_insert_distinct(doubles, row);
  }
  RDS *ts = static_cast<RDS *>(texts->value.ptr), *ls = static_cast<RDS *>(longs->value.ptr);
  struct Case {
    const char *name;
    RDS *set;
    QpOperand *value;
    int found;
  } cases[] = {
      {"abc in a row abc + blanks", ts, Str("abc"), 1},
      {"abc + blanks", ts, Str("abc "), 1},
      {"a prefix is not in", ts, Str("ab"), 0},
      {"longer than the row", ts, Str("abcdefg"), 0},
      {"x", ts, Str("x"), 1},
      {"-7", ls, Long(-7), 1},
      {"7", ls, Long(7), 0},
      {"1.2 at 1 digit", doubles, Dbl(1.2, 1), 1},
      {"1.2 at all digits", doubles, Dbl(1.2), 0},
      {"a text in longs", ls, Str("3"), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(qp_in_set(cx_, c.set, c.value), c.found) << c.name;
  build_.mask = 0x40;
  build_.trace.clear();
  EXPECT_EQ(qp_in_set(cx_, ls, Long(-7)), 1);
  // The row -7 was inserted after 3 but is the first one compared, and the search ends at the
  // match, leaving a single trace line.
  EXPECT_EQ(build_.trace, "CmpLongSet: -7 -7 ret 0\n");  // the set is sorted
}

// The store keeps a read position, so it is rewound before reading and again afterwards for the
// next reader. The 4-byte row fits sets of one long column only.
std::vector<int32_t> Rows(RDS *set) {
  std::vector<int32_t> out;
  unsigned char row[4];
  rds_rewind(set);
  while (rds_next_row(set, row) == 0) out.push_back(rds_get_long(&set->cols[0], row));
  rds_rewind(set);
  return out;
}

// Numbers are written with exactly three digits and separated by commas. The result is 0 when the
// number is listed, 1 when it is not and -1 for a malformed text, which includes an empty one and
// a trailing comma.
TEST_F(EvalTest, CompanyNumberSpecifications) {
  struct Case {
    const char *spec;
    int32_t compnr;
    int result;
  } cases[] = {
      {"001,002", 2, 0}, {"001,002", 1, 0}, {"001,002", 3, 1}, {"100", 100, 0},
      {"001;002", 2, -1}, {"001,02", 2, -1}, {"1", 1, -1}, {"", 0, -1}, {"001,", 2, -1},
      {"001,002x", 1, 0},  // listed before the fault
  };
  // Numbers are compared as they are read and the scan stops at a match. In "001,002x" the search
  // for 1 therefore succeeds before the x is reached.
  for (const Case &c : cases) {
    build_.errors.clear();
    EXPECT_EQ(qp_compnr_in_spec(cx_, c.spec, c.compnr), c.result) << c.spec << " " << c.compnr;
    std::string expected = c.result < 0 ? "Incorrect format for companynr specification: '" + std::string(c.spec) + "'\n" : "";
    EXPECT_EQ(Errors(), expected) << c.spec;
  }
  build_.mask = 0x40;
  build_.trace.clear();
  qp_compnr_in_spec(cx_, "005,007", 7);
  EXPECT_EQ(build_.trace, "CmpComp 5 and 7\nCmpComp 7 and 7\n");
}

TEST_F(EvalTest, CompanyNumberSets) {
  RDS *set = nullptr;
  // The second 003 is dropped and the rows come out in ascending order, giving 1 and 3.
  ASSERT_EQ(qp_compnr_set_from_spec(cx_, &set, "003,001,003"), 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->flags & 28, 28);
  EXPECT_EQ(Rows(set), (std::vector<int32_t>{1, 3}));
  // A kept set was built before: it is only rewound.
  ASSERT_EQ(qp_compnr_set_from_spec(cx_, &set, "009"), 0);
  EXPECT_EQ(Rows(set), (std::vector<int32_t>{1, 3}));
  // A bad text keeps nothing, so no half-built set is kept.
  RDS *bad = nullptr;
  // 004 is well formed, but the fault in the second number makes the whole call fail and leaves
  // the pointer null.
  EXPECT_EQ(qp_compnr_set_from_spec(cx_, &bad, "004,00x"), -1);
  EXPECT_EQ(bad, nullptr);

  RDS *from_list = nullptr;
  QpOperandList *list = static_cast<QpOperandList *>(
      Tuple(QpcCombined, {Str("010,002"), Long(7), LongSet({2, 30}), Sub(QP_ADD, Long(40), Long(1))})->value.ptr);
  // Parts may be a specification text, a long, a set of longs or an expression that gives a long.
  // The number 2 comes from both "010,002" and the set, yet appears once in the result.
  ASSERT_EQ(qp_compnr_set_from_list(cx_, list, &from_list), 0) << Errors();
  EXPECT_EQ(Rows(from_list), (std::vector<int32_t>{2, 7, 10, 30, 41}));
  build_.errors.clear();
  // from_list already holds a set, and still the parts are checked: a double is refused, and so is
  // the set of texts below, even though its text looks like a number.
  EXPECT_EQ(qp_compnr_set_from_list(
                cx_, static_cast<QpOperandList *>(Tuple(QpcCombined, {Dbl(1)})->value.ptr), &from_list),
            -1);
  EXPECT_EQ(qp_compnr_set_from_list(
                cx_, static_cast<QpOperandList *>(Tuple(QpcCombined, {TextSet(3, {"001"})})->value.ptr),
                &from_list),
            -1);
  // The messages end in a newline of their own and Errors() adds another, hence the empty lines.
  EXPECT_EQ(Errors(), "Expected LONG for compnr, found type 35\n\nExpected SetOfLONG for compnr\n\n");
}

// A wanted kind of 0 takes the natural kind of the database type. The second number is a digit
// count for floating types and a byte size for texts.
TEST_F(EvalTest, DatabaseValuesAsOperands) {
  float f = 2.5f;
  double d = -1.75;
  // Floating values are laid out as the host holds them, while the integers in the table have
  // their highest byte first: FF FE is -2 and 01 00 is 256. That last one needs an explicit
  // length, since its zero byte would end a plain literal.
  std::string fb(reinterpret_cast<char *>(&f), 4), db(reinterpret_cast<char *>(&d), 8);
  struct Case {
    int wanted, digits_or_size, dbtype;
    std::string bytes;
    const char *shown;  // null: refused
  } cases[] = {
      {0, 0, 1, "\xC8", "L200"},
      {QpLong, 0, 11, "\x05", "L5"},
      {0, 0, 2, "\xFF\xFE", "L-2"},
      {QpDouble, 3, 2, std::string("\x01\x00", 2), "D256/3"},
      {0, 0, 3, BigBE(-70000), "L-70000"},
      {0, 0, 7, BigBE(738000), "L738000"},
      {0, 2, 4, fb, "D2.5/2"},
      {QpLong, 2, 5, db, "L-1"},
      {0, 4, 6, "ab  ", "S'ab  '"},
      {QpString, 3, 14, "xyz", "S'xyz'"},
      {QpDouble, 0, 1, "\x01", nullptr},
      {QpString, 4, 3, BigBE(1), nullptr},
      {QpLong, 2, 6, "ab", nullptr},
      {0, 0, 13, "", nullptr},
  };
  for (const Case &c : cases) {
    build_.errors.clear();
    QpValue v;
    // Converting a double to a long cuts toward zero, so -1.75 becomes -1. Texts keep their
    // trailing blanks, as "ab  " shows.
    int r = vdbcol_to_iqcol(cx_, c.wanted, c.digits_or_size, c.dbtype, &v,
                            reinterpret_cast<const unsigned char *>(c.bytes.data()));
    if (c.shown) {
      EXPECT_EQ(r, 0) << c.dbtype << "/" << c.wanted;
      EXPECT_EQ(Shown(v), c.shown) << c.dbtype << "/" << c.wanted;
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(Errors(), "Converting dbs type " + std::to_string(c.dbtype) + " to qp type " + std::to_string(c.wanted) +
                              " not allowed\n\n");
    }
  }
  QpValue v;
  testing::internal::CaptureStderr();
  // A text column needs a size, and 0 is refused with a message on stderr, not through the error
  // service.
  EXPECT_EQ(vdbcol_to_iqcol(cx_, 0, 0, 6, &v, reinterpret_cast<const unsigned char *>("")), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Size = 0 in vdbcol_to_iqcol\n");
}

TEST_F(EvalTest, NumbersOfValues) {
  build_.errors.clear();
  int digits = 0;
  // Cutting goes toward zero, so -7.9 gives -7 and not -8. A value too large for a long is held at
  // INT32_MAX without an error.
  EXPECT_EQ(get_long_value(cx_, Dbl(-7.9)), -7);
  EXPECT_EQ(get_long_value(cx_, Dbl(1e12)), INT32_MAX);
  // -1 is also an ordinary number, so only the reported error tells a refused operand from a real
  // -1.
  EXPECT_EQ(get_long_value(cx_, Str("1")), -1);
  EXPECT_EQ(get_dbl_value(cx_, Long(4), &digits), 4.0);
  EXPECT_EQ(digits, 6);
  EXPECT_EQ(get_dbl_value(cx_, Dbl(0.5, 3), &digits), 0.5);
  EXPECT_EQ(digits, 3);
  EXPECT_EQ(get_dbl_value(cx_, Null(), &digits), -1.0);
  EXPECT_EQ(Errors(), "Illegal type 33 for get_long_value\nIllegal type 38 for get_dbl_value\n");
  QpValue v;
  // Unlike get_long_value, this call accepts NULL: it returns 0 and leaves NULL in the value.
  EXPECT_EQ(qp_eval_long(cx_, Dbl(9.99), &v), 0);
  EXPECT_EQ(Shown(v), "L9");
  EXPECT_EQ(qp_eval_long(cx_, Null(), &v), 0);
  EXPECT_EQ(Shown(v), "NULL");
}

TEST_F(EvalTest, TypesAndClasses) {
  struct Case {
    int dbtype;
    int32_t kind;
    int cls;
  } cases[] = {{1, QpLong, 6}, {2, QpLong, 6}, {3, QpLong, 6}, {4, QpDouble, 7}, {5, QpDouble, 7},
               {6, QpString, 9}, {7, QpLong, 6}, {12, QpLong, 6}, {14, QpString, 8}};
  for (const Case &c : cases) {
    EXPECT_EQ(vdbtype_to_qpctype(c.dbtype), c.kind) << c.dbtype;
    EXPECT_EQ(qp_dbtype_class(c.dbtype), c.cls) << c.dbtype;
  }
  // Type 13 has a class but no value kind, so the second lookup returns 0 and complains.
  EXPECT_EQ(qp_dbtype_class(13), 5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vdbtype_to_qpctype(13), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Undefined type 13 in vdbtype_to_qpctype\n");

  TestColumn text{6, 3, 1, "abc", "t.c"};
  QpHostVar typed{};
  // The type set in the host variable decides its detail, here the 8 that a text constant has. A
  // column is answered by the fixture's hook from its database type instead.
  typed.type = 2;
  QpOperand *host = Operand(QpcHostvar);
  host->value.ptr = &typed;
  struct Detail {
    QpOperand *operand;
    int detail;
  } details[] = {{nullptr, 4}, {Str("a"), 8}, {Long(1), 6}, {Dbl(1), 7}, {LongSet({}), 4}, {Null(), 4},
                 {Column(&text), 9}, {host, 8}, {Tuple(QpcCombined, {}), 5}};
  for (const Detail &d : details)
    EXPECT_EQ(get_qp_type_detail(cx_, d.operand), d.detail) << (d.operand ? d.operand->kind : 0);
  build_.trace.clear();
  EXPECT_EQ(get_qp_type_detail(cx_, Operand(QpcDbView)), 4);
  // This trace appears although the mask is 0, so it does not depend on the trace bits.
  EXPECT_EQ(build_.trace, "Unexpected type 51 in get_qp_type_detail()\n");

  EXPECT_EQ(qp_result_kind(QpLong, QpLong), QpLong);
  EXPECT_EQ(qp_result_kind(QpLong, QpDouble), QpDouble);
  struct Agg {
    int aggregate, column_type, code;
  } aggs[] = {{2, 3, 7}, {3, 6, 1}, {4, 3, 2}, {5, 3, 5}, {5, 5, 6}, {6, 10, 3}, {6, 4, 4}, {7, 0, 10}, {1, 3, 0}};
  // For aggregates 5 and 6 the code depends on the column type too: 5 gives code 5 for type 3 and
  // code 6 for type 5.
  for (const Agg &a : aggs) EXPECT_EQ(qp_aggregate_code(a.aggregate, a.column_type), a.code) << a.aggregate;
  EXPECT_EQ(qp_conv_type_code(1), 3);
  EXPECT_EQ(qp_conv_type_code(4), 5);
  EXPECT_EQ(qp_conv_type_code(5), 6);
}

TEST_F(EvalTest, HostVariablesAndUnknownKinds) {
  QpHostVar var{};
  var.value.kind = QpString;
  var.value.value.text = "val";
  QpOperand *host = Operand(QpcHostvar);
  host->value.ptr = &var;
  QpValue v;
  ASSERT_EQ(qp_eval_operand(cx_, &v, host), 0);
  // Compares the addresses, not the characters: the value points at the variable's text, which
  // must outlive it.
  EXPECT_EQ(v.Text(), var.value.value.text);  // the variable's own copy
  TestSubquery none{1, {}};
  // The hook's result 1 is passed on unchanged, so a caller can tell it from success and from the
  // failure -1.
  EXPECT_EQ(qp_eval_operand(cx_, &v, Subquery(&none)), 1);
  build_.errors.clear();
  // The fixture's hook does not know this kind and hands it back, which leaves the evaluation
  // itself to report it.
  EXPECT_EQ(qp_eval_operand(cx_, &v, Operand(QpEnum)), -1);
  EXPECT_EQ(Errors(), "Old->type 44 not yet implemented\n\n");
}

}  // namespace

// Leaf predicates and condition trees: comparisons, IN and NOT IN over sets and subqueries,
// EXISTS, LIKE and ALIKE with their compile errors, ranges, the build's own operators, AND and
// OR lists with their short cuts.
#include <string>

#include "qpcore/tests/qp_eval_fixture.h"

namespace {

using qp_eval_test::EvalTest;
using qp_eval_test::TestSubquery;

// Runs the leaf evaluator and the condition tree evaluator over small operands built with the
// fixture's helpers, and compares results, reported errors, trace text and standard error. A
// result of 0 means true, 1 means false and -1 means failure. The single-leaf tests go through
// Eval, which keeps what the evaluation wrote to standard error; the tree tests call
// qp_eval_cond_tree directly. The tests share the fixture's build_ record, whose errors, trace,
// mask and counters they set or clear before looking at them.
class LeafTest : public EvalTest {
 protected:
  // An escape operand as the grammar writes it for ALIKE ... ESCAPE.
  QpOperand *Escaped(int op, const char *pattern, const char *escape) { return Sub(op, Str(pattern), Str(escape)); }
  // The capture is closed before the result is returned, so calls can follow one another. Each
  // call replaces stderr_, which therefore holds the output of the last leaf alone.
  int Eval(QpNode *leaf) {
    testing::internal::CaptureStderr();
    int r = eval_expression(cx_, leaf);
    stderr_ = testing::internal::GetCapturedStderr();
    return r;
  }
  std::string stderr_;
};

// With NULL on the left an operator and its negation both give 1: NULL IN (1, 2) and NULL NOT IN
// (1, 2) are both false. NOT IN over an empty subquery is the exception and gives 0 even for NULL.
TEST_F(LeafTest, Predicates) {
  // The one subquery here whose first member is 1 and whose value is not set; the cases expect it
  // to behave as a set without elements.
  TestSubquery empty{1, {}};
  TestSubquery two{0, {}};
  two.value = *LongSet({1, 2});
  // EXISTS is decided by a count that the subquery delivers as its value: 3 is true and 0 is
  // false. A NULL count is taken as no row, so NOT EXISTS gives 0 for it.
  TestSubquery counted{0, {}}, uncounted{0, {}}, nothing{0, {}};
  counted.value = *Long(3);
  uncounted.value = *Long(0);
  nothing.value = *Null();
  // A single value in place of a set: IN refuses it with the same message as a plain operand,
  // while the subquery holding a set is accepted.
  TestSubquery scalar{0, {}};
  scalar.value = *Long(5);
  struct Case {
    const char *name;
    QpNode *leaf;
    int result;
    // The message is written here without its final newline, which the comparison in the loop
    // adds.
    const char *error;
  } cases[] = {
      {"1 = 1", Leaf(QP_EQ, Long(1), Long(1)), 0, ""},
      {"1 <> 1", Leaf(QP_NE, Long(1), Long(1)), 1, ""},
      {"REF (clear) compares equal", Leaf(QP_REF_CLEAR, Long(4), Long(4)), 0, ""},
      {"NULL = NULL", Leaf(QP_EQ, Null(), Null()), 1, ""},
      {"1 IN (1, 2)", Leaf(QP_IN, Long(1), LongSet({1, 2})), 0, ""},
      {"3 NOT IN (1, 2)", Leaf(QP_NOT_IN, Long(3), LongSet({1, 2})), 0, ""},
      {"1 NOT IN (1, 2)", Leaf(QP_NOT_IN, Long(1), LongSet({1, 2})), 1, ""},
      {"NULL IN (1, 2)", Leaf(QP_IN, Null(), LongSet({1, 2})), 1, ""},
      {"NULL NOT IN (1, 2)", Leaf(QP_NOT_IN, Null(), LongSet({1, 2})), 1, ""},
      {"IN an empty subquery", Leaf(QP_IN, Long(1), Subquery(&empty)), 1, ""},
      {"NOT IN an empty subquery", Leaf(QP_NOT_IN, Long(1), Subquery(&empty)), 0, ""},
      {"NULL NOT IN an empty subquery", Leaf(QP_NOT_IN, Null(), Subquery(&empty)), 0, ""},
      {"IN a subquery's set", Leaf(QP_IN, Long(2), Subquery(&two)), 0, ""},
      {"IN a subquery's value", Leaf(QP_IN, Long(5), Subquery(&scalar)), -1, "Incorrect operand2 for IN operator (34)"},
      {"IN a plain value", Leaf(QP_IN, Long(5), Long(5)), -1, "Incorrect operand2 for IN operator (34)"},
      {"EXISTS, 3 rows", Leaf(QP_EXISTS, nullptr, Subquery(&counted)), 0, ""},
      {"EXISTS, no row", Leaf(QP_EXISTS, nullptr, Subquery(&uncounted)), 1, ""},
      {"NOT EXISTS, no row", Leaf(QP_NOT_EXISTS, nullptr, Subquery(&uncounted)), 0, ""},
      {"NOT EXISTS, a NULL count", Leaf(QP_NOT_EXISTS, nullptr, Subquery(&nothing)), 0, ""},
      {"LIKE 'ab' matches ab", Leaf(QP_LIKE, Str("ab"), Str("^ab$")), 0, ""},
      {"LIKE 'ab' is anchored", Leaf(QP_LIKE, Str("abc"), Str("^ab$")), 1, ""},
      {"LIKE 'ab' at the end", Leaf(QP_LIKE, Str("xab"), Str("^ab$")), 1, ""},
      {"LIKE a.*", Leaf(QP_LIKE, Str("abc"), Str("^a.*$")), 0, ""},
      {"NOT LIKE", Leaf(QP_NOT_LIKE, Str("abc"), Str("^ab$")), 0, ""},
      {"LIKE with a NULL", Leaf(QP_LIKE, Null(), Str("^a$")), 1, ""},
      {"LIKE on a number", Leaf(QP_LIKE, Long(1), Str("^1$")), -1, ""},
      {"LIKE that does not compile", Leaf(QP_LIKE, Str("a"), Str("^a)$")), -1,
       "yy_expr_compile_low_level failed (expr_err = 42)"},
      {"ALIKE 'a%'", Leaf(QP_ALIKE, Str("abc"), Str("a%")), 0, ""},
      {"ALIKE 'a%' on b", Leaf(QP_ALIKE, Str("bac"), Str("a%")), 1, ""},
      {"ALIKE a_c", Leaf(QP_ALIKE, Str("abc"), Str("a_c")), 0, ""},
      {"NOT ALIKE", Leaf(QP_NOT_ALIKE, Str("abc"), Str("a%")), 1, ""},
      {"ALIKE with \\%", Leaf(QP_ALIKE, Str("5%"), Str("5\\%")), 0, ""},
      {"ALIKE with \\% on 50", Leaf(QP_ALIKE, Str("50"), Str("5\\%")), 1, ""},
      {"ALIKE ESCAPE !", Leaf(QP_ALIKE, Str("a_b"), Escaped(QP_ALIKE, "a!_b", "!")), 0, ""},
      {"ALIKE ESCAPE ! on axb", Leaf(QP_ALIKE, Str("axb"), Escaped(QP_ALIKE, "a!_b", "!")), 1, ""},
      {"an invalid escape", Leaf(QP_ALIKE, Str("ax"), Str("a\\x")), -1, "Invalid escape sequence"},
      {"an escape at the end", Leaf(QP_ALIKE, Str("a"), Escaped(QP_ALIKE, "a!", "!")), -1, "Invalid escape sequence"},
      {"5 BETWEEN 5 AND 7", Leaf(QP_BETWEEN, Long(5), Sub(QP_RNG, Long(5), Long(7))), 0, ""},
      {"8 BETWEEN 5 AND 7", Leaf(QP_BETWEEN, Long(8), Sub(QP_RNG, Long(5), Long(7))), 1, ""},
      {"4 BETWEEN 5 AND 7", Leaf(QP_BETWEEN, Long(4), Sub(QP_RNG, Long(5), Long(7))), 1, ""},
      {"5 NOT BETWEEN 6 AND 7", Leaf(QP_NOT_BETWEEN, Long(5), Sub(QP_RNG, Long(6), Long(7))), 0, ""},
      {"8 NOT BETWEEN 6 AND 7", Leaf(QP_NOT_BETWEEN, Long(8), Sub(QP_RNG, Long(6), Long(7))), 0, ""},
      {"7 NOT BETWEEN 6 AND 7", Leaf(QP_NOT_BETWEEN, Long(7), Sub(QP_RNG, Long(6), Long(7))), 1, ""},
      {"NULL NOT BETWEEN", Leaf(QP_NOT_BETWEEN, Null(), Sub(QP_RNG, Long(6), Long(7))), 1, ""},
      {"'b' BETWEEN 'a' AND 'c  '", Leaf(QP_BETWEEN, Str("b"), Sub(QP_RNG, Str("a"), Str("c  "))), 0, ""},
      {"a tuple BETWEEN, in order", Leaf(QP_BETWEEN, Tuple(QpcCombined, {Long(2), Long(0)}),
                                         Sub(QP_RNG, Tuple(QpcCombined, {Long(1), Long(5)}), Tuple(QpcCombined, {Long(3), Long(1)}))),
       0, ""},
      {"a tuple INRANGE, part by part", Leaf(QP_INRANGE, Tuple(QpcCombined, {Long(2), Long(0)}),
                                             Sub(QP_RNG, Tuple(QpcCombined, {Long(1), Long(5)}), Tuple(QpcCombined, {Long(3), Long(9)}))),
       1, ""},
      {"a tuple NOT_INRANGE", Leaf(QP_NOT_INRANGE, Tuple(QpcCombined, {Long(2), Long(0)}),
                                   Sub(QP_RNG, Tuple(QpcCombined, {Long(1), Long(5)}), Tuple(QpcCombined, {Long(3), Long(9)}))),
       0, ""},
      {"BETWEEN without a range", Leaf(QP_BETWEEN, Long(5), Long(5)), -1, ""},
  };
  for (const Case &c : cases) {
    // Errors gather in the fixture, so without this the message of one case would still be there
    // when the next one is compared.
    build_.errors.clear();
    EXPECT_EQ(Eval(c.leaf), c.result) << c.name << "\n" << Errors() << stderr_;
    // The whole collected text is compared, so a second message, or one from a case that expects
    // none, fails the test too.
    EXPECT_EQ(Errors(), *c.error ? std::string(c.error) + "\n" : "") << c.name;
  }
}

// QP_SEARCH is answered by the build: the evaluator must hand back leaf_answer unchanged, first 1
// and then 0. QP_CHKFILLED has no implementation and must fail with both a trace line and a line
// on standard error.
TEST_F(LeafTest, OperatorsOfTheBuildAndUnknownOnes) {
  build_.leaf_answer = 1;
  EXPECT_EQ(Eval(Leaf(QP_SEARCH, nullptr, nullptr)), 1);
  build_.leaf_answer = 0;
  EXPECT_EQ(Eval(Leaf(QP_SEARCH, nullptr, nullptr)), 0);
  // Two evaluations gave two calls, so the second answer was asked for again and not remembered
  // from the first.
  EXPECT_EQ(build_.leaf_calls, 2);
  build_.trace.clear();
  EXPECT_EQ(Eval(Leaf(QP_CHKFILLED, Long(1), Long(1))), -1);
  EXPECT_EQ(build_.trace, "Unimplemented operator 18 in eval_expression\n");
  // The text is compared in full, including the source name and number inside it, so changing
  // either in the evaluator breaks this test.
  EXPECT_EQ(stderr_, "Should not come here qp_expr.c:577 operator 18\n");
}

TEST_F(LeafTest, TraceBit0x10DumpsEveryLeaf) {
  build_.mask = 0x10;
  // Both leaves are true, so the AND list cannot stop after the first one and both must appear in
  // the trace, in list order.
  QpNode *tree = List(QPN_AND, {Leaf(QP_EQ, Long(1), Long(1)), Leaf(QP_LT, Long(1), Long(2))});
  EXPECT_EQ(qp_eval_cond_tree(cx_, tree), 0);
  EXPECT_EQ(build_.trace, "leaf 1\nleaf 5\n");
}

TEST_F(LeafTest, ConditionTrees) {
  // Each call makes a new leaf, because a node has a single next link and could not stand in two
  // lists.
  auto yes = [&] { return Leaf(QP_EQ, Long(1), Long(1)); };
  auto no = [&] { return Leaf(QP_EQ, Long(1), Long(2)); };
  // Evaluating this leaf gives -1. In the cases that must stop early it comes after the deciding
  // leaf, so a result of 0 or 1 proves that it was skipped.
  auto bad = [&] { return Leaf(QP_CHKFILLED, nullptr, nullptr); };
  struct Case {
    const char *name;
    QpNode *tree;
    int result;
  } cases[] = {
      {"no tree", nullptr, 0},
      {"AND of two true", List(QPN_AND, {yes(), yes()}), 0},
      {"AND with a false", List(QPN_AND, {yes(), no()}), 1},
      {"AND stops at the false", List(QPN_AND, {no(), bad()}), 1},
      {"AND with a failure", List(QPN_AND, {yes(), bad()}), -1},
      {"OR of two false", List(QPN_OR, {no(), no()}), 1},
      {"OR with a true", List(QPN_OR, {no(), yes()}), 0},
      {"OR stops at the true", List(QPN_OR, {yes(), bad()}), 0},
      {"OR with a failure", List(QPN_OR, {bad(), yes()}), -1},
      {"AND of an OR", List(QPN_AND, {yes(), Inner(List(QPN_OR, {no(), yes()}))}), 0},
      {"OR of an AND", List(QPN_OR, {no(), Inner(List(QPN_AND, {yes(), no()}))}), 1},
  };
  for (const Case &c : cases) {
    // The failing leaves write to standard error; the text is captured to keep the test output
    // readable and is then dropped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(qp_eval_cond_tree(cx_, c.tree), c.result) << c.name;
    testing::internal::GetCapturedStderr();
  }
  // A tree 200 levels deep, every level deciding by the one below it.
  QpNode *deep = List(QPN_AND, {yes()});
  // Even steps put a false leaf before the deeper tree in an OR list, odd steps a true leaf in an
  // AND list. Neither first member decides its list, so the evaluation has to go down through all
  // 200 levels to the single true leaf.
  for (int i = 0; i < 200; ++i) deep = i % 2 ? List(QPN_AND, {yes(), Inner(deep)}) : List(QPN_OR, {no(), Inner(deep)});
  EXPECT_EQ(qp_eval_cond_tree(cx_, deep), 0);
}

}  // namespace

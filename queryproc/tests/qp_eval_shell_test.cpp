// The shell's evaluation over parsed statements: conditions of constants decided through the
// query processor's errors, the company-number step over a number and over a set, and the
// company-number check.
#include <string>

#include "qpcore/qp_eval.h"
#include "queryproc/tests/qp_fixture.h"
#include "rds/rds.h"
#include "text/tests/codeweave_env.h"

namespace {

using qp_test::Errors;
using qp_test::QpTest;

// Initializing this pointer at namespace scope makes the call run before the tests start.
const auto *kText = ntv_test::AddCodeweaveEnvironment();

class EvalShellTest : public QpTest {
 protected:
  // The WHERE tree of a parsed statement, evaluated with the statement current.
  int Where(const std::string &condition) {
    SqlHandle h = Parse("select a from qtaaa100 where " + condition);
    EXPECT_TRUE(h) << condition << "\n" << AllErrors();
    // -9 is none of the results the cases expect (-1, 0, 1), so a statement that fails to parse
    // cannot pass as an evaluated one.
    if (!h) return -9;
    qp_select_query(h, true);
    // Dropping what parsing reported leaves AllErrors() with the messages of the evaluation alone.
    Errors().clear();
    testing::internal::CaptureStderr();
    int r = qp_eval_cond_tree(qp_shell_context(), Query(h)->where);
    stderr_ = testing::internal::GetCapturedStderr();
    return r;
  }
  QpTable *Table(SqlHandle h) { return Query(h)->tables; }
  // Follows the first child down from the WHERE root to a node flagged QPN_LEAF, whose child is
  // then an expression instead of a node. Null when the query has no WHERE.
  QpExpr *FirstLeaf(SqlHandle h) {
    QpNode *n = Query(h)->where;
    while (n && !(n->flags & QPN_LEAF)) n = static_cast<QpNode *>(n->child);
    return n ? static_cast<QpExpr *>(n->child) : nullptr;
  }
  std::string stderr_;
};

TEST_F(EvalShellTest, ConditionsOfConstants) {
  // A result of 0 means the condition holds, 1 that it does not, and -1 that evaluation failed. So
  // "7 / 2 = 3.5" giving 0 shows that the division keeps its fraction, and 'abc' equal to 'abc  '
  // that trailing blanks do not count.
  struct Case {
    const char *condition;
    int result;
    const char *error;  // through SQL_FUNC_ERROR, "" none
  } cases[] = {
      {"7 / 2 = 3.5", 0, ""},
      {"7 \\ 2 = 1", 0, ""},
      {"7 \\ 0 = 1", -1, "Modulo 0 in expression"},
      {"'abc' = 'abc  '", 0, ""},
      {"'ab' & 'c' = 'abc'", 0, ""},
      {"1 = 2 or 'b' between 'a' and 'c'", 0, ""},
      {"1 = 1 and 2 not between 1 and 3", 1, ""},
      {"'ab' like 'ab'", 0, ""},
      {"'abc' like 'ab'", 1, ""},
      {"'abc' not like 'ab'", 0, ""},
      {"'abc' alike 'a%'", 0, ""},
      {"'a_c' alike 'a!_c' escape '!'", 0, ""},
      {"'abc' alike 'a!_c' escape '!'", 1, ""},
      {"'ax' alike 'a\\x'", -1, "Invalid escape sequence"},
      {"3 in (1, 2, 3)", 0, ""},
      {"3 not in (1, 2)", 0, ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Where(c.condition), c.result) << c.condition << "\n" << AllErrors() << stderr_;
    EXPECT_EQ(AllErrors(), *c.error ? std::string(c.error) + "\n" : "") << c.condition;
  }
}

TEST_F(EvalShellTest, CompanyNumberStepOverANumberAndOverASet) {
  SqlHandle h = Parse("select a from qtaaa100 where _compnr = 7");
  ASSERT_TRUE(h) << AllErrors();
  qp_select_query(h, true);
  QpExpr *e = FirstLeaf(h);
  // The operator must be confirmed first, because the right operand's pointer is cast to
  // QpCompnrOperRec below.
  ASSERT_EQ(e->op, QP_COMPNR);
  EXPECT_EQ(qp_eval_cond_tree(qp_shell_context(), Query(h)->where), 0);
  // A step that holds leaves its number in the table's compnr record.
  EXPECT_EQ(Table(h)->compnr->compnr, 7);

  // A specification stepped through its set: each number in turn, then the leaf fails.
  auto *c = static_cast<QpCompnrOperRec *>(e->right->value.ptr);
  // Replaces the numbers to step through; each evaluation below then takes one of them, and the
  // loop ends at the first result other than 0.
  ASSERT_EQ(qp_compnr_set_from_spec(qp_shell_context(), &c->numbers, "012,003"), 0);
  std::string seen;
  while (qp_eval_cond_tree(qp_shell_context(), Query(h)->where) == 0)
    seen += std::to_string(Table(h)->compnr->compnr) + " ";
  // The numbers come in ascending order, not in that of the text "012,003".
  EXPECT_EQ(seen, "3 12 ");
}

TEST_F(EvalShellTest, CompanyNumberCheck) {
  SqlHandle h = Parse("select a from qtaaa100 where _compnr = 7");
  ASSERT_TRUE(h) << AllErrors();
  qp_select_query(h, true);
  QpExpr *e = FirstLeaf(h);
  auto *c = static_cast<QpCompnrOperRec *>(e->right->value.ptr);
  QpOperand spec{QpString, {}}, number{QpLong, {}};
  spec.value.text = "001,005";
  number.value.number = 5;
  RDS *set = nullptr;
  ASSERT_EQ(qp_compnr_set_from_spec(qp_shell_context(), &set, "002,009"), 0);
  QpOperand in_set{QpSet, {}};
  in_set.value.ptr = set;
  // Turns the parsed step into a check: the table's current number is now compared with c->operand
  // instead of being set.
  e->op = QP_COMPNR_CHK;
  struct Case {
    QpOperand *allowed;
    uint16_t compnr;
    int result;
  } cases[] = {{&spec, 5, 0}, {&spec, 6, 1}, {&number, 5, 0}, {&number, 4, 1}, {&in_set, 9, 0}, {&in_set, 5, 1}};
  for (const Case &k : cases) {
    c->operand = k.allowed;
    // The number under test goes in before evaluating; 5 is within "001,005" and gives 0, while 6
    // gives 1.
    Table(h)->compnr->compnr = k.compnr;
    EXPECT_EQ(qp_eval_cond_tree(qp_shell_context(), Query(h)->where), k.result)
        << k.allowed->kind << " " << k.compnr;
  }
  // A semicolon is no separator here, so evaluation fails with -1 and the message quotes the whole
  // text.
  spec.value.text = "001;005";
  c->operand = &spec;
  Errors().clear();
  EXPECT_EQ(qp_eval_cond_tree(qp_shell_context(), Query(h)->where), -1);
  EXPECT_EQ(AllErrors(), "Incorrect format for companynr specification: '001;005'\n");
}

}  // namespace

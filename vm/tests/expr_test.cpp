// The expression language on 4GL variables: values by name (scalars, array elements, a part of
// a text), assignments, the messages of unknown names, bad subscripts and bounds, fmin/fmax
// without a domain, and the debugger's lookup in place of the process's symbols.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/al_expr.h"
#include "base/al_hash.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_expr.h"
#include "vm/vm_values.h"

namespace {

// The messages the evaluator gives through yy_message_hook, in order. SetUp clears them, and the
// tests compare them with what an expression should report.
std::vector<std::string> &Said() {
  static std::vector<std::string> said;
  return said;
}

class ExprTest : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    Said().clear();
    yy_message_hook = [](const char *m) {
      Said().push_back(m);
      return 0;
    };
    p_ = Start("expr_vars", "otsrun0070");
    ASSERT_TRUE(p_);
    // Makes the process current by hand, without a scheduler pass: Var and the evaluator work on
    // the live registers, so its registers must be copied there first.
    cur_proc = p_;
    vm_regs = p_->regs;
  }
  void TearDown() override {
    yy_message_hook = nullptr;
    vm_expr_debug_lookup_off();
    vm_expr_set_debug_lookup(nullptr);
    // The live registers go back into the process before the initial process's registers overwrite
    // them; Run then resumes p_ from that copy and lets it end.
    p_->regs = vm_regs;
    cur_proc = initial_process;
    vm_regs = initial_process->regs;
    Run();
    RunTest::TearDown();
  }
  // The result as text with its type letter (L, R, T).
  static std::string Eval(const std::string &text) {
    YyToken *code = yy_expr_compile(text.c_str(), [](size_t n) { return std::malloc(n); });
    char out[512] = "";
    int type = yy_expr_eval_string_n(code, out, sizeof out, 0);
    // Code that yy_code_is_constant recognises did not come from the malloc callback and must not
    // be freed.
    if (!yy_code_is_constant(code, 0) && !yy_code_is_constant(code, 1)) std::free(code);
    return std::string(type == 1 ? "L" : type == 2 ? "R" : type == 3 ? "T" : "?") + out;
  }
  static vm_symbol *Var(const char *name) {
    return static_cast<vm_symbol *>(al_hash_lookup(vm_regs.proc_externs, name, 0));
  }
  proc_header *p_ = nullptr;
};

TEST_F(ExprTest, ValuesAndAssignmentsByName) {
  put_lval(Var("n"), 7);
  put_dval(Var("d"), 2.5);
  put_sval(Var("t"), "hello", -1);
  struct Case {
    // The cases run in order on the same variables. v(2) becomes 7 * 3 = 21 and v(1) is still 0,
    // so their sum is 21; n drops to 4, so d becomes 4 / 8 = 0.5. In t(2;3) the part starts at
    // character 2 and is 3 long: "ell".
    const char *text, *want;
  } cases[] = {
      {"n + 1", "L8"},
      {"d * 2", "R5"},
      {"t", "Thello"},
      {"t(2;3)", "Tell"},
      {"v(2) := n * 3", "L21"},
      {"v(2) + v(1)", "L21"},
      {"t := \"xy\" & str(n)", "Txy7"},
      {"t", "Txy7"},
      {"fmin(n)", "L0"},
      {"n := n - 3", "L4"},
      {"d := n / 8", "R0.5"},
  };
  for (const Case &c : cases) EXPECT_EQ(Eval(c.text), c.want) << c.text;
  EXPECT_EQ(val_long(Var("n")), 4);
  EXPECT_EQ(val_double(Var("d")), 0.5);
  // The streamed front() is evaluated only when the check fails, so it is not called on an empty
  // list.
  EXPECT_TRUE(Said().empty()) << Said().front();
}

TEST_F(ExprTest, UnknownNamesAndBadSubscripts) {
  struct Case {
    // An unknown name counts as 0, so "nope + 1" gives 1, while a failed assignment still yields
    // its right-hand value, 3. Subscripts start at 1, which puts v(0) out of bounds.
    const char *text, *want, *said;
  } cases[] = {
      {"nope + 1", "L1", "Unknown symbol 'nope' in expression: value 0 assumed"},
      {"nope := 3", "L3", "Unknown symbol 'nope' in assignment expression"},
      {"v(4)", "L0", "Array bound error for variable 'v'"},
      {"v(0)", "L0", "Array bound error for variable 'v'"},
      {"v", "L0", "Bad number of subscripts for variable 'v'"},
      {"n(1, 2)", "L0", "Bad number of subscripts for variable 'n'"},
  };
  for (const Case &c : cases) {
    Said().clear();
    EXPECT_EQ(Eval(c.text), c.want) << c.text;
    ASSERT_FALSE(Said().empty()) << c.text;
    EXPECT_EQ(Said().front(), c.said) << c.text;
  }
}

vm_symbol debug_n;
TEST_F(ExprTest, TheDebuggersLookupWhileItIsOn) {
  put_lval(Var("n"), 7);
  debug_n = *Var("n");
  // The copied contents pointer still leads to the process's n; without this line the lookup would
  // read 7 instead of 99.
  debug_n.contents = &debug_n.value;
  debug_n.value.lval = 99;
  vm_expr_set_debug_lookup([](const char *name) { return std::string(name) == "n" ? &debug_n : nullptr; });
  // Setting a lookup does not switch it on, so the process's own n is still read.
  EXPECT_EQ(Eval("n"), "L7");
  vm_expr_debug_lookup_on();
  EXPECT_TRUE(vm_expr_debug_lookup_active());
  EXPECT_EQ(Eval("n"), "L99");
  // The lookup replaces the process's symbols with no fallback: d exists there, yet it counts as
  // unknown and gives a long 0.
  EXPECT_EQ(Eval("d"), "L0");  // not known to the debugger
  vm_expr_debug_lookup_off();
  EXPECT_EQ(Eval("n"), "L7");
}

}  // namespace

// The call instructions, routine entry and return, and the built-in protocol as assembled
// programs run by the shell's loop: the 24 call forms, frames, binding by value and by
// reference, the argument errors, a built-in that waits, and a built-in that calls 4GL code.
#include <gtest/gtest.h>

#include "vm/tests/values_run_env.h"

namespace {

using vm_test::Said;
using Texts = std::vector<std::string>;

class CallsRun : public vm_test::ProgramTest {};

TEST_F(CallsRun, TheTwentyFourCallForms) {
  Assemble("calls_dll", "otsdll0001");
  Texts r = RunProgram("calls_forms", "otscal0001");
  ASSERT_FALSE(r.empty()) << AllMessages();
  const std::string depth = r[0];
  Texts want = {depth,
                "L:5", "L:7", "L:9", "S5:hello",                     // B_ forms
                "L:9", "L:8", "L:10", "S6:fhello",                   // F_ forms
                "S3:any", "S3:any", "L:7", "L:7", "S3:any", "S3:any",  // I_ forms
                "L:42", "L:7", "L:15", "L:11", "S5:hello",          // S_ forms, one of another object
                depth,
                "sin(3)=6", "sin(0)=0", "sin(2)=9", "sin(0)=0", "sin(1)=6", "sin(0)=0", "sin(2)=15", "sin(0)=0",
                "L:6", "L:0", "L:6", "L:0", depth};
  EXPECT_EQ(r, want) << AllMessages();
  EXPECT_TRUE(vm_test::Messages().empty()) << AllMessages();
}

TEST_F(CallsRun, BindingByValueAndByReference) {
  Texts r = RunProgram("calls_bind", "otscal0002");
  Texts want = {// a STRING and a LONG by reference changed by the routine, a LONG by value not
                "S8:changed\\0", "L:42", "L:1",
                // two of three arguments bound
                "L:11",
                // an array element for a STRING parameter (by value: 'xyz' and a zero byte)
                "Sd3:xyz",
                // the local returned as a copy on the string stack (all flags copied with it)
                "Sd5:loc44", "Sd5:loc45"};
  EXPECT_EQ(r, want) << AllMessages();
  EXPECT_TRUE(vm_test::Messages().empty()) << AllMessages();
}

TEST_F(CallsRun, EntryAndReturnErrorsEndTheProcess) {
  struct Case {
    const char *program;
    const char *message;
    Texts recorded;
  } cases[] = {
      {"calls_argc", "4:Illegal number of args (1) for function pair expected 2.\n", {}},
      {"calls_argkind", "4:Arg error name(txt): (|LONG, expected: |STRING)\n", {}},
      {"calls_noret", "4:No return value", {}},
      {"calls_recurse", "4:Function 'again'; Recursion not possible refcount=2.\n", {"L:1"}},
      {"calls_sublink", "4:SUB_LINK: routine without a return path\n", {}},
  };
  int k = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    Again();
    Texts r = RunProgram(c.program, "otscer000" + std::to_string(++k));
    EXPECT_EQ(r, c.recorded);
    ASSERT_FALSE(vm_test::Messages().empty());
    EXPECT_EQ(vm_test::Messages()[0], c.message) << AllMessages();
    // The second message says where the process stood.
    EXPECT_TRUE(Said("Can not continue in otscer000" + std::to_string(k))) << AllMessages();
  }
}

TEST_F(CallsRun, ARoutineWithoutParametersMayBeActiveSeveralTimes) {
  Texts r = RunProgram("calls_norecurse", "otscal0003");
  EXPECT_EQ(r, (Texts{"L:1", "L:2", "L:3"})) << AllMessages();
  EXPECT_TRUE(vm_test::Messages().empty()) << AllMessages();
}

TEST_F(CallsRun, ABuiltinThatWaitsRunsAgainWithTheSameArguments) {
  vm_test::TanWaits() = 2;
  Texts r = RunProgram("calls_wait", "otscal0004");
  ASSERT_EQ(r.size(), 7u) << AllMessages();
  EXPECT_EQ(Texts(r.begin() + 1, r.end()),
            (Texts{"tan waits", "tan waits again", "tan resumed", "sin(2)=5", "L:1", "L:5"}));
  EXPECT_EQ(vm_test::TanCalls(), 3);
}

TEST_F(CallsRun, ABuiltinCallsA4glRoutine) {
  Texts r = RunProgram("calls_into4gl", "otscal0005");
  EXPECT_EQ(r, (Texts{"returned L:42", "L:9", "L:42"})) << AllMessages();
  EXPECT_TRUE(vm_test::Messages().empty()) << AllMessages();
}

}  // namespace

// The call instructions, routine entry and return, and the built-in protocol as assembled
// programs run by the shell's loop: the 24 call forms, frames, binding by value and by
// reference, the argument errors, a built-in that waits, and a built-in that calls 4GL code.
#include <gtest/gtest.h>

#include "vm/tests/values_run_env.h"
#include "vm/vm_seams.h"
#include "vm/vm_lines.h"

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

// Plain LONG parameters bound before one that needs the full entry: every parameter gets its
// argument, on the first call and the next, and a kind error after them is still reported.
TEST_F(CallsRun, PlainParametersBeforeOthersAreBoundOnce) {
  Texts r = RunProgram("calls_mixed", "otscal0009");
  Texts want = {"L:5", "L:6", "Sd4:ab\\0\\0", "L:7", "L:8", "Sd4:cd\\0\\0"};
  EXPECT_EQ(r, want) << AllMessages();
  EXPECT_TRUE(Said("4:Arg error kinds(pb): (|DOUBLE|EXTERN, expected: |LONG)\n")) << AllMessages();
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
      {"calls_nocode", "4:Function none has no code", {}},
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

TEST_F(CallsRun, SwitchDirectAndSearched) {
  Texts r = RunProgram("calls_switch", "otscal0006");
  Texts want = {// direct: 10, 15, 20; 12, 5, 25 (offset 0) and 30 take the default
                "L:0", "L:1", "L:2", "L:99", "L:99", "L:99", "L:99",
                // LONG cases 1, 7, 300 (the last selector the text 300)
                "L:7", "L:99", "L:300", "L:300",
                // DOUBLE cases within 1e-07
                "D:2.5", "L:99", "D:1.5",
                // text cases: 'AB ' is not 'AB'; a LONG 12 is the text 12
                "L:99", "S2:CD", "S2:12"};
  EXPECT_EQ(r, want) << AllMessages();
  EXPECT_TRUE(vm_test::Messages().empty()) << AllMessages();
}

TEST_F(CallsRun, CatNToLongAndBase) {
  Texts r = RunProgram("calls_catn", "otscal0007");
  Texts want = {// into FIXED, plain and NOT_FIXED variables of 5
                "Sf5:abcd ", "S5:abcd\\0", "S5:abcdx",
                // appending to the variable itself, a new temporary, two stack operands
                "Sd5:abcde", "S5:abcd\\0", "S4:xyz\\0",
                // TO_LONG
                "L:-42", "L:3", "L:-3", "L:5",
                // written through the based variable (BASE cleaned the source's DIRTY_SYM)
                "S6:BASE\\0\\0"};
  EXPECT_EQ(r, want) << AllMessages();
  EXPECT_TRUE(vm_test::Messages().empty()) << AllMessages();
}

// The debugger's side of LINE in the test: records each line, sends the process from line 2
// to the LINE of line 3 (goto), holds it once at line 3 and ends the slice there.
struct LineDebugger {
  static LineDebugger *active;
  const uint8_t *goto_target = nullptr;
  bool held = false;
  std::vector<uint32_t> counter_at;  // code offsets of the LINEs' last bytes
  std::vector<uint32_t> counts;      // their profile counters when line 4 is reached
  static void line(int32_t n, const char *source) {
    LineDebugger &d = *active;
    vm_test::Recorded().push_back("line " + std::to_string(n) + " " + std::string(source, 8));
    if (n == 4)
      for (uint32_t at : d.counter_at) d.counts.push_back(vm_regs.cur_object->profile_counts[at]);
    if (n == 2) {
      cur_proc->goto_pc = d.goto_target;
      cur_proc->goto_pending = true;
    }
    if (n == 3 && !d.held) {
      d.held = true;
      vm_regs.vm_flags |= VM_CPU_ENTRY;
      cur_proc->ticks -= vm_regs.slice_count;
      vm_regs.slice_count = 0;
    }
  }
};
LineDebugger *LineDebugger::active;

TEST_F(CallsRun, LineFeedsTheDebuggerAndTheLineProfile) {
  std::ifstream in(std::string(NTV_SOURCE_DIR) + "/vm/tests/programs/calls_line.s");
  std::stringstream text;
  text << in.rdbuf();
  ObjAsmResult layout = objasm_assemble(text.str(), "otscal0008");
  ASSERT_TRUE(layout.ok) << layout.error;
  LineDebugger debugger;
  LineDebugger::active = &debugger;
  vm_debugger.debug_line = LineDebugger::line;
  proc_header *p = Start("calls_line", "otscal0008");
  debugger.goto_target = p->code_base + layout.label("l3");
  for (const char *l : {"l1", "l2", "l3"}) debugger.counter_at.push_back(layout.label(l) + 5);
  ASSERT_NE(p, nullptr);
  Run();
  vm_debugger = vm_debugger_defaults();
  vm_builtins = vm_builtins_defaults();
  EXPECT_EQ(vm_test::Recorded(), (Texts{"line 1 line.4gl", "L:1", "line 2 line.4gl", "line 3 line.4gl",
                                        "line 3 line.4gl", "L:3", "line 4 line.4gl"}))
      << AllMessages();
  EXPECT_EQ(p->last_line, 4);
  // Counted once each: line 1; line 2 went elsewhere; line 3 was held once.
  EXPECT_EQ(debugger.counts, (std::vector<uint32_t>{1, 0, 1}));

}

}  // namespace

// The interpreter loop with the scheduler: assembled programs run as 4GL processes until the
// last one ends; slices, the CPU_ENTRY protocol, slice ends by opcode, call frames, the
// address-stack overflow and the tracing build's checks.
#include <sys/stat.h>

#include <regex>

#include "vm/tests/vm_run_env.h"
#include "vm/vm_seams.h"
#include "vm/vm_interp.h"
#include "vm/vsh_exit.h"
#include "tests/test_util.h"

namespace {

using vm_test::Messages;
using vm_test::Said;
using vm_test::Trace;

std::vector<int> &Seen() {
  static std::vector<int> s;
  return s;
}
std::vector<long> &Depths() {
  static std::vector<long> d;
  return d;
}
int sleep_calls = 0;
void AllEnded_reset() { vm_test::AllEnded() = false; }

// "abs": records the pid and the frame depth of the caller.
int record(int) {
  Seen().push_back(cur_proc->pid);
  Depths().push_back(long(vm_regs.a_stack_top - vm_regs.a_stack_base));
  return 0;
}
// "sleep": waits once, then finishes.
int wait_once(int) {
  ++sleep_calls;
  if (!(vm_regs.vm_flags & VM_RE_ENTRY)) {
    vm_regs.vm_flags |= VM_CPU_ENTRY | VM_RE_ENTRY;
    cur_proc->ticks -= vm_regs.slice_count;
    vm_regs.slice_count = 0;
  } else {
    vm_regs.vm_flags &= ~VM_RE_ENTRY;
  }
  return 0;
}
// "sqrt": leaves the string-stack top one byte below its base.
int break_string_stack(int) {
  vm_regs.str_stack_top = vm_regs.str_stack_base - 1;
  return 0;
}

class InterpTest : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    builtin_install("abs", record);
    builtin_install("sleep", wait_once);
    builtin_install("sqrt", break_string_stack);
    Seen().clear();
    Depths().clear();
    sleep_calls = 0;
  }
};

TEST_F(InterpTest, ProcessEndsThroughExitAndTheLoopReturns) {
  proc_header *p = Start("ends", "otsrun0001");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->state, PS_RUNNING);
  EXPECT_EQ(p->ppid, initial_process->pid);
  EXPECT_STREQ(p->program, "otsrun0001");
  Run();
  // Ended: the shell's end unlinks it (no pass ran after the last one ended).
  EXPECT_EQ(terminating_queue.head, p);
  EXPECT_EQ(p->phase, 3);
  EXPECT_STREQ(p->session, "<defunct>");
  EXPECT_EQ(cur_proc, initial_process);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(InterpTest, TwoProcessesAlternateSliceBySlice) {
  timeslice = 3;  // two instructions per slice
  proc_header *a = Start("count", "otsrun0002");
  proc_header *b = Start("count", "otsrun0003");
  ASSERT_TRUE(a && b);
  int pa = a->pid, pb = b->pid;
  EXPECT_EQ(pb, pa + 1);
  vm_trace_word = 0x20000;  // -dbgsched
  Run();
  // The first slice holds the NOP and one call, later ones two calls.
  std::vector<int> want = {pa, pb, pa, pa, pb, pb, pa, pb};
  EXPECT_EQ(Seen(), want);
  EXPECT_NE(Trace().find("SCHEDULE DEBUG in make_terminating(): process " + std::to_string(pa) + " terminating\n"),
            std::string::npos);
  EXPECT_NE(Trace().find("SCHEDULE DEBUG in schedule(): start - proces_header = "), std::string::npos);
}

TEST_F(InterpTest, NiceDelaysAProcess) {
  timeslice = 3;
  proc_header *a = Start("count", "otsrun0004");
  proc_header *b = Start("count", "otsrun0005");
  ASSERT_TRUE(a && b);
  a->nice = 10;
  a->priority = 10;
  int pa = a->pid, pb = b->pid;
  Run();
  ASSERT_FALSE(Seen().empty());
  ASSERT_GE(Seen().size(), 2u);
  EXPECT_EQ(Seen()[0], pb);
  EXPECT_EQ(Seen()[1], pa);
}

TEST_F(InterpTest, WaitingBuiltinRunsAgainWithoutRepeatingEarlierInstructions) {
  Start("wait", "otsrun0006");
  Run();
  EXPECT_EQ(sleep_calls, 2);
  EXPECT_EQ(Seen().size(), 2u);  // the "abs" before the waiting call ran once
}

TEST_F(InterpTest, OpcodeAbove121EndsTheSliceAndIsSkipped) {
  timeslice = 100;
  Start("skip", "otsrun0007");
  Start("ends", "otsrun0008");
  Run();
  ASSERT_EQ(Seen().size(), 2u);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(InterpTest, LocalCallPushesAFrame) {
  Start("frames", "otsrun0009");
  Run();
  ASSERT_EQ(Depths().size(), 1u);
  EXPECT_EQ(Depths()[0], 1);
}

TEST_F(InterpTest, AddressStackOverflowIsFatalAndWritesNoFramePastTheEnd) {
  {
    ntv_test::Saved<int32_t> small(max_a_stack, 100);
    Start("recurse", "otsrun0010");
    Run(false);
  }
  EXPECT_TRUE(Said("4:adres_stack overflow entries > 100"));
}

TEST_F(InterpTest, IndirectCallOutsideTheCodeEndsTheProcess) {
  Start("badjsr", "otsrun0020");
  Run();
  EXPECT_TRUE(Said("4:I_JSR target 5000 outside the code of object otsrun0020\n"))
      << (Messages().empty() ? "no message" : Messages()[0]);
}

TEST_F(InterpTest, IndirectCallInsideAnInstructionEndsTheProcess) {
  Start("badjsr2", "otsrun0094");
  Run();
  EXPECT_TRUE(Said("4:I_JSR target 2 not at an instruction of object otsrun0094\n"))
      << (Messages().empty() ? "no message" : Messages()[0]);
}

// An instruction on a stack too shallow for it meets symbols without contents, never memory
// below the stack: MOVE on the empty stack.
TEST_F(InterpTest, InstructionsOnAnEmptyStackMeetANullPointer) {
  Start("emptymove", "otsrun0095");
  Run();
  EXPECT_TRUE(Said("Use of NULL pointer")) << (Messages().empty() ? "no message" : Messages()[0]);
}

TEST_F(InterpTest, TracedBuildRepairsTheStringStackAndTracesInstructions) {
  Start("strunder", "otsrun0011");
  vm_trace_word = 0x2000;  // -dbginstr
  Run(true);
  EXPECT_TRUE(Said("String stack underflow -1")) << (Messages().empty() ? "" : Messages()[0]);
  EXPECT_NE(Trace().find(" instr 156:JSR_0     ) s_stack  0 a_stack  0 n_free  0\n"), std::string::npos) << Trace();
}

TEST_F(InterpTest, TracedBuildStopsAPcThatRunsOffTheCode) {
  Start("falloff", "otsrun0093");
  Run(true);
  EXPECT_TRUE(Said("4:pc check: pc 2 outside the code of object otsrun0093 (2 bytes)"))
      << (Messages().empty() ? "no message" : Messages()[0]);
}

TEST_F(InterpTest, PlainBuildDoesNotCheckTheStringStack) {
  Start("strunder", "otsrun0012");
  Run(false);
  EXPECT_FALSE(Said("String stack"));
}

TEST_F(InterpTest, FailedLoadUsesUpItsPid) {
  proc_header *a = Start("ends", "otsrun0013");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(create_process("otsnosuch01", 1, nullptr, nullptr), nullptr);
  proc_header *b = Start("ends", "otsrun0014");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->pid, a->pid + 2);
  Run();
}

TEST_F(InterpTest, TimeHistoryLineWithMode0664) {
  vm_time_history = true;
  std::string path = std::string(al_vse_dir()) + "/lib/TIME.HIS";
  std::remove(path.c_str());
  Start("ends", "otsrun0015");
  mode_t old = umask(0);
  Run();
  umask(old);
  vm_time_history = false;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.size(), 3 + 1 + 8 + 1 + 13 + 10 * 3u) << line;
  EXPECT_EQ(line.substr(0, 4), "000|");
}

// The initial process takes the user's company (VSE_COMPNR before the user file is read), and
// every process inherits it: the time-history line shows it.
class CompanyTest : public InterpTest {
 protected:
  void SetUp() override {
    setenv("VSE_COMPNR", "42", 1);
    InterpTest::SetUp();
  }
  void TearDown() override {
    InterpTest::TearDown();
    unsetenv("VSE_COMPNR");
  }
};

TEST_F(CompanyTest, ProcessesRunInTheUsersCompany) {
  EXPECT_EQ(initial_process->company, 42);
  vm_time_history = true;
  std::string path = std::string(al_vse_dir()) + "/lib/TIME.HIS";
  std::remove(path.c_str());
  proc_header *p = Start("ends", "otsrun0016");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->company, 42);
  Run();
  vm_time_history = false;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.substr(0, 4), "042|") << line;
}

// "cos": records the argument count it is given and the symbol-stack depth at the call.
std::vector<std::pair<int, long>> &Calls() {
  static std::vector<std::pair<int, long>> c;
  return c;
}
int record_call(int argc) {
  Calls().emplace_back(argc, long(vm_regs.s_stack_top - vm_regs.s_stack_base));
  return 0;
}

TEST_F(InterpTest, EveryArgumentFormOfTheBuiltinCalls) {
  builtin_install("cos", record_call);
  Calls().clear();
  Start("jsrforms", "otsrun0060");
  Run();
  std::vector<std::pair<int, long>> want = {{2, 1}, {0, 2}, {1, 3}, {0, 3}, {2, 3},
                                            {0, 4}, {1, 5}, {0, 5}, {0, 5}};
  EXPECT_EQ(Calls(), want);
  EXPECT_TRUE(Messages().empty()) << Messages()[0];
}

// An unmade slot (a main-level symbol that is not external) as an operand: the process ends with
// one clear error, nothing after it runs, and nothing reads the encoded record as a symbol.
TEST_F(InterpTest, AnUnmadeSymbolSlotIsRefused) {
  for (const char *program : {"unmade", "unmade2"}) {
    for (bool traced : {false, true}) {
      SCOPED_TRACE(std::string(program) + (traced ? " traced" : " plain"));
      Messages().clear();
      Seen().clear();
      std::string name = std::string("otsrun06") + (program[6] ? "2" : "1") + (traced ? "t" : "p");
      Start(program, name);
      Run(traced);
      EXPECT_TRUE(Said("4:Symbol 0 of object " + name + " is used before it is made"))
          << (Messages().empty() ? "no message" : Messages()[0]);
      EXPECT_FALSE(Said("NULL pointer"));
      EXPECT_TRUE(Seen().empty());
      vm_process_services.unlink_all();
      AllEnded_reset();
    }
  }
}

// The report names the symbol without contents.
TEST_F(InterpTest, AMoveFromANullSourceEndsTheSliceAndReportsANullPointer) {
  Start("nullmove", "otsrun0063");
  Run();
  EXPECT_TRUE(Said("4:Use of NULL pointer on 'b'")) << (Messages().empty() ? "no message" : Messages()[0]);
  EXPECT_TRUE(Seen().empty());
}

// "tan": leaves one stack register out of bounds, as the case says.
int breakage = 0;
int break_a_stack(int) {
  switch (breakage) {
    case 0: vm_regs.a_stack_top = vm_regs.a_stack_base - 1; break;
    case 1: vm_regs.a_stack_top = vm_regs.a_stack_base + max_a_stack; break;
    case 2: vm_regs.str_stack_top = vm_regs.str_stack_base + vshell_max_strbuf_size; break;
  }
  return 0;
}

TEST_F(InterpTest, TheSixStackChecksOfTheTracingBuild) {
  builtin_install("tan", break_a_stack);
  builtin_install("sin", [](int) { return 0; });
  struct Case {
    const char *program;
    int breakage;
    int32_t max_s;  // set after the process is made (its stacks keep their size)
    const char *text;
    long value;
  };
  const Case cases[] = {
      {"popbelow", -1, 0, "Symbol stack underflow", -3},
      {"pushes", -1, 3, "Symbol stack overflow", 3},
      {"breaks", 0, 0, "Adres stack underflow", -1},
      {"breaks", 1, 0, "Adres stack overflow", 0},   // 0: the stack's size
      {"breaks", 2, 0, "String stack overflow", 0},
  };
  int k = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Messages().clear();
    Seen().clear();
    breakage = c.breakage;
    ntv_test::Saved saved_s(max_s_stack);
    proc_header *p = Start(c.program, "otsrun007" + std::to_string(k++));
    ASSERT_NE(p, nullptr);
    if (c.max_s) max_s_stack = c.max_s;
    long value = c.value != 0 ? c.value : breakage == 1 ? long(max_a_stack) : long(vshell_max_strbuf_size);
    Run(true);
    EXPECT_TRUE(Said(std::to_string(p->pid) + ": " + c.text + " " + std::to_string(value) + "\n"))
        << (Messages().empty() ? "no message" : Messages()[0]);
    EXPECT_TRUE(Seen().empty());  // the instruction after the damage did not run
    // Set back inside its stack.
    const vm_registers &r = p->regs;
    if (c.max_s) {
      EXPECT_EQ(r.s_stack_top, r.s_stack_base + (c.max_s - 1));
    }
    if (c.value == -3) {
      EXPECT_EQ(r.s_stack_top, r.s_stack_base);
    }
    if (breakage == 0) {
      EXPECT_EQ(r.a_stack_top, r.a_stack_base);
    }
    if (breakage == 1) {
      EXPECT_EQ(r.a_stack_top, r.a_stack_base + (max_a_stack - 1));
    }
    if (breakage == 2) {
      EXPECT_EQ(r.str_stack_top, r.str_stack_base + (vshell_max_strbuf_size - 1));
    }
    vm_process_services.unlink_all();
    AllEnded_reset();
  }
}

TEST_F(InterpTest, ThePlainBuildDoesNotCheckTheSymbolStack) {
  proc_header *p = Start("pushes", "otsrun0079");
  {
    ntv_test::Saved<int32_t> small(max_s_stack, 3);
    Run(false);
  }
  (void)p;
  EXPECT_FALSE(Said("Symbol stack"));
  EXPECT_EQ(Seen().size(), 1u);
}

std::vector<std::string> &Titles() {
  static std::vector<std::string> t;
  return t;
}

TEST_F(InterpTest, FlowCallPointAndLineTraces) {
  struct Case {
    bool traced;
    uint32_t word;
    int level;
  };
  vm_debugger.stack_trace = [](proc_header *, int, const char *title, const function_record *, VmDumpWriter) { Titles().push_back(title); };
  const Case cases[] = {{false, 0x2000000, 0}, {true, 0x2000000, 0}, {true, 0x2200002, 0}, {true, 0x10, 3}, {false, 0x10, 3}};
  int k = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.traced ? "traced " : "plain ") << std::hex << c.word);
    Titles().clear();
    Trace().clear();
    Start("flow", "otsrun008" + std::to_string(k++));
    vm_trace_word = c.word;
    vm_trace_level = c.level;
    Run(c.traced);
    vm_trace_word = 0;
    vm_trace_level = 0;
    std::string titles;
    for (const std::string &t : Titles()) titles += "[" + t + "]";
    bool flow = c.word & 0x2000000, all = (c.word & 0x2200002) == 0x2200002;
    if (flow && !c.traced) {
      EXPECT_EQ(titles, "[Flow: -->> ][Flow: <<-- ]");
    }
    if (flow && c.traced) {
      std::regex want(all ? R"(\[ *\d+: Build Stack\]\[ *\d+: Flow: -->> \]\[ *\d+: Flow: <<-- \])"
                          : R"(\[ *\d+: Flow: -->> \]\[ *\d+: Flow: <<-- \])");
      EXPECT_TRUE(std::regex_match(titles, want)) << titles;
    }
    EXPECT_EQ(Trace().find(": Call Point for sq\n") != std::string::npos, all) << Trace();
    bool lines = c.traced && c.word == 0x10;
    EXPECT_EQ(Trace().find("        : #00002 flow.4gl\n") != std::string::npos, lines) << Trace();
    EXPECT_EQ(Trace().find("        : #00007 flow.4gl\n") != std::string::npos, lines);
    vm_process_services.unlink_all();
    AllEnded_reset();
  }
}

std::vector<std::string> &Events() {
  static std::vector<std::string> e;
  return e;
}

TEST_F(InterpTest, BuiltinCallTraceAndTrapCalls) {
  builtin_install("cos", record_call);
  vm_debugger.trace_builtin_call = [](int after, int argc, int used) {
    Events().push_back(std::to_string(after) + std::to_string(argc) + std::to_string(used));
  };
  vm_debugger.clear_step = [](proc_header *) { Events().push_back("clear"); };
  vm_trap_calls = true;
  Start("jsrforms", "otsrun0090");
  vm_trace_word = 0x10;  // -dbgfun
  Run(true);
  vm_trap_calls = false;
  vm_debugger.trace_builtin_call = vm_debugger_defaults().trace_builtin_call;
  // JSR "cos" 2, JSR_0, JSR_P 1, JSR_0P: before (argc), the trap, after (argc, result used).
  ASSERT_GE(Events().size(), 12u);
  std::vector<std::string> first(Events().begin(), Events().begin() + 12);
  std::vector<std::string> want = {"020", "clear", "121", "000", "clear", "101",
                                   "010", "clear", "110", "000", "clear", "100"};
  EXPECT_EQ(first, want);
}

TEST_F(InterpTest, InstructionTraceNamesAnOpcodeAbove121AsAnError) {
  Start("skip", "otsrun0091");
  vm_trace_word = 0x2000;
  Run(true);
  EXPECT_NE(Trace().find(" instr 172: *** error *** ) s_stack"), std::string::npos) << Trace();
}

// "exp": leaves through the interpreter's re-entry point, as the floating-point handler does.
int restart_once(int) {
  static int calls;
  if (++calls == 1) vm_process_services.fault_resume();
  return 0;
}

TEST_F(InterpTest, TheReentryPointGoesOnFromTheRegisters) {
  builtin_install("exp", restart_once);
  Start("restart", "otsrun0092");
  Run();
  EXPECT_EQ(Seen().size(), 1u);  // the call after the one that left through the re-entry point ran
}

// "log": the process runs on bonus ticks and now waits to retry a display-server request.
int bonus_wait(int) {
  vm_regs.vm_flags |= VM_BONUS | VM_DS_RETRY;
  cur_proc->ticks -= vm_regs.slice_count;
  vm_regs.slice_count = 0;
  return 0;
}

TEST_F(InterpTest, BonusTimeoutWarning) {
  builtin_install("log", bonus_wait);
  vm_ui.process_has_input = [](proc_header *) { return true; };  // the retry can go on at once
  ntv_test::Saved saved(bonus_timeout_warning);
  for (int level : {0, 3}) {
    SCOPED_TRACE(level);
    Messages().clear();
    bonus_timeout_warning = level;
    std::string name = "otsrun009" + std::to_string(3 + level);
    proc_header *p = Start("bonus", name);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 5 && !vm_test::AllEnded(); ++i) vm_process_services.run_pass(false);
    EXPECT_EQ(Said("4:log() in object " + name + ": Bonus process loosing bonus ticks. Aborting..."), level == 3)
        << (Messages().empty() ? "none" : Messages()[0]);
    vm_process_services.unlink_all();
    AllEnded_reset();
  }
}

using InterpDeathTest = InterpTest;
TEST_F(InterpDeathTest, ShellEndsWithZeroWhenTheLastProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vm_sched_hooks.all_ended = [] { stop(-1); };
        Start("ends", "otsrun0016");
        for (;;) vm_process_services.run_pass(false);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

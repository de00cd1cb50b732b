// The interpreter loop with the scheduler: assembled programs run as 4GL processes until the
// last one ends; slices, the CPU_ENTRY protocol, slice ends by opcode, call frames, the
// address-stack overflow and the tracing build's checks.
#include <sys/stat.h>

#include "vm/tests/vm_run_env.h"
#include "vm/vm_interp.h"
#include "vm/vsh_exit.h"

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
  int32_t saved = max_a_stack;
  max_a_stack = 100;
  Start("recurse", "otsrun0010");
  Run(false);
  max_a_stack = saved;
  EXPECT_TRUE(Said("4:adres_stack overflow entries > 100"));
}

TEST_F(InterpTest, IndirectCallOutsideTheCodeEndsTheProcess) {
  Start("badjsr", "otsrun0020");
  Run();
  EXPECT_TRUE(Said("4:I_JSR target 5000 outside the code of object otsrun0020\n"))
      << (Messages().empty() ? "no message" : Messages()[0]);
}

TEST_F(InterpTest, TracedBuildRepairsTheStringStackAndTracesInstructions) {
  Start("strunder", "otsrun0011");
  vm_trace_word = 0x2000;  // -dbginstr
  Run(true);
  EXPECT_TRUE(Said("String stack underflow -1")) << (Messages().empty() ? "" : Messages()[0]);
  EXPECT_NE(Trace().find(" instr 156:JSR_0     ) s_stack  0 a_stack  0 n_free  0\n"), std::string::npos) << Trace();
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

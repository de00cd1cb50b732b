// The process built-ins run by the shell's loop: assembled programs start, stop, suspend,
// inspect and signal other processes; "abs" records its arguments' texts with the caller's pid
// and "sqrt" records the state letter of the process whose pid it gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "base/al_timer.h"
#include "vm/bi_process.h"
#include "vm/tests/record_builtins.h"
#include "vm/tests/saved_seams.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_seams.h"
#include "vm/vm_interp.h"
#include "vm/vm_symbol.h"

namespace {

using vm_test::Seen;

vm_symbol *Arg(int i) { return (vm_regs.s_stack_top + (i - 1))->sym; }

int record(int argc) {
  std::string line = std::to_string(cur_proc->pid) + ":";
  for (int i = 1; i <= argc; ++i) {
    char text[300];
    _get_sval(Arg(i), text, sizeof text, 0x2);
    line += (i > 1 ? "|" : "") + std::string(text);
  }
  Seen().push_back(line);
  return 1;
}

int record_state(int argc) {
  int32_t pid = argc >= 1 ? get_lval(Arg(1)) : 0;
  proc_header *p = find_process(pid);
  Seen().push_back(std::string("state ") + (p ? process_state_letter(p->state) : '-'));
  return 1;
}

// Fills the elements of a text array argument with "e1", "e2" ...
int fill_array(int argc) {
  vm_symbol *s = argc >= 1 ? Arg(1) : nullptr;
  int32_t sizes[4] = {};
  if (!s || get_array_dims(sizes, 1, s) != 2) return 1;
  for (int32_t i = 0; i < sizes[1]; ++i) {
    char *e = static_cast<char *>(s->contents) + i * s->sym_size;
    std::memset(e, 0, size_t(s->sym_size));
    std::snprintf(e, size_t(s->sym_size), "e%d", i + 1);
  }
  return 1;
}

// Leaves the text as the process's exit text for its parent.
int set_exit_text(int argc) {
  char text[64] = "";
  if (argc >= 1) _get_sval(Arg(1), text, sizeof text, 0x2);
  if (cur_proc->result) al_free(cur_proc->result);
  cur_proc->result = al_strdup(text);
  return 1;
}

// Makes the process blocking, which puts it on its group's waiter list (as the display-server
// client does for a process that waits for input).
int block_on_group(int argc) {
  proc_header *p = find_process(argc >= 1 ? get_lval(Arg(1)) : 0);
  if (!p) return 1;
  make_blocking(p);
  return 1;
}

// With one argument: "waiters G: pid ..." of group G; with two: "info PID: v ..." of a LONG array.
int record_list(int argc) {
  std::string line;
  if (argc >= 2) {
    line = "info " + std::to_string(get_lval(Arg(1))) + ":";
    vm_symbol *a = Arg(2);
    int32_t sizes[1] = {};
    void *contents = nullptr;
    if (check_array_dims(a, 1, &contents, SYM_LONG, sizes) == 0)
      for (int32_t i = 0; i < sizes[0]; ++i) line += " " + std::to_string(static_cast<int32_t *>(contents)[i]);
  } else {
    int32_t g = get_lval(Arg(1));
    line = "waiters " + std::to_string(g) + ":";
    for (proc_header *w = pgrp_waiters_first(g); w; w = w->waiter_next) line += " " + std::to_string(w->pid);
  }
  Seen().push_back(line);
  return 1;
}

class ProcessTest : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    builtin_install("abs", record);
    builtin_install("sqrt", record_state);
    builtin_install("cos", fill_array);
    builtin_install("tan", set_exit_text);
    builtin_install("len", vm_test::CallerPid);
    builtin_install("exp", block_on_group);
    builtin_install("log", record_list);
    Seen().clear();
    saved_seams_.save();
    vm_process_builtins_reset_for_test();  // the session file not run yet, as in a new shell
  }
  void TearDown() override {
    if (HasFailure())
      for (const std::string &m : vm_test::Messages()) ADD_FAILURE() << "message " << m;
    saved_seams_.restore();
    RunTest::TearDown();
  }
  // Assembles a program as an object without starting it.
  void Write(const std::string &program, const std::string &name) {
    std::ifstream in(std::string(NTV_SOURCE_DIR) + "/vm/tests/programs/" + program + ".s");
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    ASSERT_TRUE(objasm_write_file(text.str(), vm_test::RunInst().ObjectFile(name), &error)) << error;
  }
  std::string P(proc_header *p) { return std::to_string(p->pid); }
  vm_test::SavedSeams saved_seams_;
};

// activate passes its arguments (a number's text, a text as it stands, each element of a text
// array) and the child sees them through argc and argv$; act.and.sleep's child sleeps until
// reactivate.
TEST_F(ProcessTest, ActivatePassesArgumentsAndActAndSleepWaitsForReactivate) {
  Write("proc_args", "otsprc0002");
  Write("proc_args", "otsprc0003");
  proc_header *parent = Start("proc_activate", "otsprc0001");
  int32_t first = parent->pid;
  Run();
  const int32_t kid = first + 1, sleeper = first + 2;
  const std::string k = std::to_string(kid), s = std::to_string(sleeper);
  std::vector<std::string> expect = {
      std::to_string(first) + ":" + k, "state S", "state R",
      // The activated child: 4 entries (42, the text, two elements), argv$(0) its object.
      k + ":5", k + ":otsprc0002", k + ":42", k + ":two words ", k + ":e1", k + ":e2", k + ":",
      // The sleeping one got no arguments: argc 1.
      s + ":1", s + ":otsprc0003", s + ":", s + ":", s + ":", s + ":", s + ":"};
  // The two children run in an order the scheduler chooses: compare each one's lines.
  auto of = [](const std::vector<std::string> &lines, const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
      if (l.rfind(prefix, 0) == 0 || (prefix == "state" && l.rfind("state", 0) == 0)) out.push_back(l);
    return out;
  };
  EXPECT_EQ(of(Seen(), k + ":"), of(expect, k + ":"));
  EXPECT_EQ(of(Seen(), s + ":"), of(expect, s + ":"));
  EXPECT_EQ(of(Seen(), "state"), of(expect, "state"));
  ASSERT_FALSE(Seen().empty());
  EXPECT_EQ(Seen().front(), expect.front());
}

// A missing object gives pid 0 (and the loader's report); activate without arguments gives 0.
TEST_F(ProcessTest, ActivateOfMissingObjectGivesZero) {
  std::string error;
  ASSERT_TRUE(objasm_write_file("object relno=72\ncode\n  NOP\n  PUSHS \"otsnone001\"\n  JSR \"activate\" 1\n"
                                "  JSR_P \"abs\" 1\n  JSR_0 \"activate\"\n  JSR_P \"abs\" 1\n  JSR_0P \"exit\"\n",
                                vm_test::RunInst().ObjectFile("otsprc0009"), &error))
      << error;
  proc_header *p = create_process("otsprc0009", 1, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  std::string pid = P(p);
  Run();
  EXPECT_EQ(Seen(), (std::vector<std::string>{pid + ":0", pid + ":0"}));
}

// kill ends another process (its state is T at once); kill of pid 0 or of an unknown pid does
// nothing; abort ends the caller: nothing after it runs.
TEST_F(ProcessTest, KillAndAbort) {
  Write("proc_loop", "otsprc0005");
  vm_trace_word = 0x80;
  proc_header *parent = Start("proc_kill", "otsprc0004");
  std::string me = P(parent), kid = std::to_string(parent->pid + 1);
  Run();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"state T", "state S", "state T", me + ":after kill 0"}));
  EXPECT_NE(vm_test::Trace().find("kill " + kid + " by " + me + "\n"), std::string::npos) << vm_test::Trace();
  EXPECT_NE(vm_test::Trace().find("activate 'otsprc0005': " + kid + " by " + me + "\n"), std::string::npos) << vm_test::Trace();
}

// suspend(0) goes on at once; suspend(1) sleeps on an alarm-signal timer of its own and goes on
// when it has fired, with the alarm bits cleared again and the wait section closed.
TEST_F(ProcessTest, SuspendSleepsUntilTheAlarmSignal) {
  static std::vector<std::string> sections;
  sections.clear();
  vm_debugger.sys_s_auto_on = [](int section) { sections.push_back("on " + std::to_string(section)); };
  vm_debugger.sys_s_auto_off = [](const char *labels, const char *, int section, const char *text) {
    sections.push_back(std::string("off ") + labels + " " + std::to_string(section) + " " + text);
  };
  proc_header *p = Start("proc_suspend", "otsprc0006");
  std::string me = P(p);
  uint32_t before = al_timer_now();
  Run();
  EXPECT_GE(al_timer_now() - before, 900u);  // the alarm of 1 second fired, not an early wake
  EXPECT_EQ(Seen(), (std::vector<std::string>{me + ":after 0", me + ":after 1"}));
  EXPECT_EQ(sections, (std::vector<std::string>{"on 3", "off suspend 3 3GL sleep/wait"}));
}

// The alarm of a sleeping process fires while another process keeps the scheduler busy: the
// input poll of a pass runs the timers that are due, not only the wait of an idle shell.
TEST_F(ProcessTest, AlarmFiresWhileAnotherProcessRuns) {
  builtin_install("sin", [](int) {
    al_timer_shift_clock_for_test(2);
    return 1;
  });
  proc_header *sleeper = Start("proc_suspend", "otsprc0006");
  proc_header *busy = Start("proc_busy", "otsprc0016");
  std::string me = P(sleeper), other = P(busy);
  Run();
  EXPECT_EQ(Seen(), (std::vector<std::string>{me + ":after 0", me + ":after 1", other + ":busy done"}));
}

// The lines of `lines` that begin with `prefix`.
std::vector<std::string> Lines(const std::vector<std::string> &lines, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// kill of the caller's own pid ends it at once; its trace line names no second pid.
TEST_F(ProcessTest, KillOfTheCallerItself) {
  vm_trace_word = 0x80;
  proc_header *p = Start("proc_kill_self", "otsprc0017");
  std::string me = P(p);
  Run();
  EXPECT_TRUE(Seen().empty()) << ::testing::PrintToString(Seen());
  EXPECT_NE(vm_test::Trace().find("kill " + me + "\n"), std::string::npos) << vm_test::Trace();
  EXPECT_EQ(vm_test::Trace().find(" by "), std::string::npos) << vm_test::Trace();
}

// wait.and.activate tries the names in order, quietly but for the last: the missing first one
// is not reported; the caller sleeps until the child has ended, then has its pid. A list of
// missing objects gives 0 and no sleep.
TEST_F(ProcessTest, WaitAndActivateStartsTheFirstThatExistsAndSleepsUntilItEnds) {
  Write("proc_args", "otsprc0011");
  vm_trace_word = 0x80;
  proc_header *p = Start("proc_wait_act", "otsprc0010");
  // The failed attempt at the missing object used a pid number too.
  std::string me = P(p), kid = std::to_string(p->pid + 2);
  Run();
  std::vector<std::string> expect = {kid + ":2", kid + ":otsprc0011", kid + ":x", kid + ":", kid + ":",
                                     kid + ":", kid + ":", me + ":" + kid, me + ":0"};
  EXPECT_EQ(Seen(), expect);
  for (const std::string &m : vm_test::Messages()) EXPECT_EQ(m.find("otsnone002"), std::string::npos) << m;
  EXPECT_NE(vm_test::Trace().find("wait and activate 'otsprc0011' " + kid + " by " + me + "\n"), std::string::npos);
}

// wait: without children -1 at once; with the no-wait flag and a running child 0 and the empty
// text; else it sleeps for the child and gets its pid and exit text. With signal 5 on it comes
// back for each child; with it off, once for all (the pid of the last).
TEST_F(ProcessTest, WaitForChildren) {
  Write("proc_exit_text", "otsprc0013");
  static std::vector<std::string> sections;
  sections.clear();
  vm_debugger.sys_s_auto_on = [](int section) { sections.push_back("on " + std::to_string(section)); };
  proc_header *p = Start("proc_wait", "otsprc0012");
  int32_t base = p->pid;
  std::string me = P(p);
  auto k = [&](int i) { return std::to_string(base + i); };
  Run();
  std::vector<std::string> mine = Lines(Seen(), me + ":");
  ASSERT_EQ(mine.size(), 15u) << ::testing::PrintToString(Seen());
  std::vector<std::string> head(mine.begin(), mine.begin() + 7);
  EXPECT_EQ(head, (std::vector<std::string>{me + ":", me + ":-1", me + ":" + k(1), me + ":", me + ":0",
                                            me + ":bye", me + ":" + k(1)}));
  // Signal 5 on: each wait returns one of the two children.
  EXPECT_EQ(mine[7], me + ":" + k(2));
  EXPECT_EQ(mine[8], me + ":" + k(3));
  std::vector<std::string> got = {mine[9], mine[10]}, want = {me + ":bye|" + k(2), me + ":bye|" + k(3)};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());  // in text order too: the pids may differ in length (9, 10)
  EXPECT_EQ(got, want);
  // Signal 5 off: the one wait ends after both children.
  EXPECT_EQ(mine[11], me + ":" + k(4));
  EXPECT_EQ(mine[12], me + ":" + k(5));
  EXPECT_EQ(mine[13].substr(0, me.size() + 5), me + ":bye|");
  EXPECT_EQ(mine.back(), me + ":done");
  size_t after_both = 0;
  for (size_t i = 0; i < Seen().size(); ++i)
    if (Seen()[i] == k(4) + ":" || Seen()[i] == k(5) + ":") after_both = i;
  size_t wait_line = std::find(Seen().begin(), Seen().end(), mine[13]) - Seen().begin();
  EXPECT_GT(wait_line, after_both);
  EXPECT_FALSE(sections.empty());
}

// Process groups and their waiter lists; set.pgrp with group 0 is an error that changes
// nothing.
TEST_F(ProcessTest, ProcessGroups) {
  Write("proc_loop", "otsprc0005");
  proc_header *p = Start("proc_pgrp", "otsprc0014");
  std::string me = P(p), kid = std::to_string(p->pid + 1), group = std::to_string(p->pgrp);
  Run();
  std::vector<std::string> expect = {me + ":0",   me + ":" + group, me + ":-1", me + ":0",  me + ":" + group,
                                     me + ":777", "waiters 777: " + kid,        me + ":778", "waiters 777:",
                                     "waiters 778: " + kid, me + ":778", me + ":" + me + "|0",
                                     "state B",   "state T",  "waiters 778:"};
  std::vector<std::string> got;
  for (const std::string &l : Seen())
    if (l.rfind(kid + ":", 0) != 0) got.push_back(l);
  EXPECT_EQ(got, expect);
  std::vector<std::string> errors;
  for (const std::string &m : vm_test::Messages())
    if (m.find("illegal process group id 0") != std::string::npos) errors.push_back(m);
  EXPECT_EQ(errors, (std::vector<std::string>{"3:illegal process group id 0\n"}));
}

// pstat walked from 0 visits every process once (the info array of 3 takes state, group and
// parent); an unknown pid gives -1; renice applies -20..20 only and returns the old value;
// sleep and reactivate.
TEST_F(ProcessTest, PstatWalkReniceSleepReactivate) {
  Write("proc_loop", "otsprc0005");
  proc_header *p = Start("proc_pstat", "otsprc0015");
  int32_t base = p->pid;
  std::string me = P(p), k1 = std::to_string(base + 1), k2 = std::to_string(base + 2);
  std::string init = std::to_string(initial_process->pid), g = std::to_string(p->pgrp);
  Run();
  std::vector<std::string> info = Lines(Seen(), "info ");
  std::sort(info.begin(), info.end());
  std::vector<std::string> expect = {"info " + init + ": 0 " + init + " 0", "info " + me + ": 1 " + g + " " + init,
                                     "info " + k1 + ": 3 " + g + " " + me, "info " + k2 + ": 3 " + g + " " + me};
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(info, expect);
  EXPECT_EQ(Lines(Seen(), me + ":"),
            (std::vector<std::string>{me + ":-1", me + ":0", me + ":-20", me + ":-20", me + ":0"}));
  EXPECT_EQ(Lines(Seen(), "state"), (std::vector<std::string>{"state S", "state R", "state S"}));
}

// Records the signal mask (and, with an argument, whether handler 3 is that symbol's contents).
int record_signals(int argc) {
  char line[64];
  std::snprintf(line, sizeof line, "mask %x", cur_proc->sig_mask);
  std::string l = line;
  if (argc >= 1) l += cur_proc->sig_handlers[3] == Arg(1)->contents ? " handler" : " other";
  Seen().push_back(l);
  return 1;
}

// Gives the process a debugger record, or takes it away again.
int toggle_debugger_record(int) {
  static int record;
  cur_proc->dbg_state = cur_proc->dbg_state ? nullptr : &record;
  return 1;
}

// signal, oipstat, obj_in_core, user.sessions.init, ptrace and grab.mwindow.
TEST_F(ProcessTest, SignalsInspectionPtraceAndWindows) {
  static std::vector<std::string> calls;
  calls.clear();
  builtin_install("sin", record_signals);
  builtin_install("asin", toggle_debugger_record);
  vm_ui.execute_session_file = [] { calls.push_back("session file"); };
  vm_debugger.set_ptrace_texts = [](proc_header *, const char *a, const char *b) {
    calls.push_back(std::string("ptrace ") + a + "|" + b);
    return true;
  };
  vm_ui.grab_mwindow = [](int32_t w, proc_header *p, int32_t pid, int32_t flag) {
    calls.push_back("grab " + std::to_string(w) + " " + std::to_string(p == cur_proc) + " " + std::to_string(pid) +
                    " " + std::to_string(flag));
    return 0;
  };
  // ptrace keeps 31 and 127 characters of its texts.
  const std::string long_text =
      "a text of more than one hundred and twenty-seven characters: "
      "0123456789012345678901234567890123456789012345678901234567890123456789";
  proc_header *p = Start("proc_inspect", "otsprc0016");
  std::string me = P(p);
  Run();
  EXPECT_EQ(Lines(Seen(), "mask"), (std::vector<std::string>{"mask 8 handler", "mask 18", "mask 8", "mask 48",
                                                             "mask 48", "mask 8", "mask 8"}));
  std::vector<std::string> mine = Lines(Seen(), me + ":");
  ASSERT_EQ(mine.size(), 7u) << ::testing::PrintToString(Seen());
  EXPECT_EQ(mine[0].substr(0, mine[0].find('|')), me + ":0");
  EXPECT_NE(mine[0].find("|otsprc0016|"), std::string::npos) << mine[0];
  EXPECT_EQ(mine[0].substr(mine[0].rfind("|") + 1), "F_OBJ:otsprc0016") << mine[0];  // the loader's full path
  EXPECT_EQ(mine[1], me + ":0");
  EXPECT_EQ(mine[2], me + ":0");
  EXPECT_EQ(mine[3].substr(0, me.size() + 3), me + ":0|");
  EXPECT_NE(mine[3].find("otsprc0016"), std::string::npos) << mine[3];
  EXPECT_EQ(mine[4], me + ":-1");
  EXPECT_EQ(mine[5], me + ":1");
  EXPECT_EQ(mine[6], me + ":-1");
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "session file",
                       "ptrace 0123456789012345678901234567890|" + long_text.substr(0, 127),
                       "grab 5 1 " + me + " 1"}));
  std::vector<std::string> errors;
  for (const std::string &m : vm_test::Messages())
    if (m.find("signal type") != std::string::npos) errors.push_back(m);
  EXPECT_EQ(errors, (std::vector<std::string>{"3:signal type 12 unknown\n"}));
}

}  // namespace

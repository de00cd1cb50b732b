// Retry points run by the shell's loop: set and jumped to from a routine (the routine's
// activation unwound), a jump to a frame that has gone (also one whose place holds a new frame
// that differs only past its first words), the traces, and the random delay of retry point 1
// with its alarm signal and profiler section.
#include <sys/time.h>

#include "base/al_list.h"
#include "base/al_timer.h"
#include "vm/bi_retry.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_call_hooks.h"
#include "vm/vm_interp.h"

namespace {

using vm_test::Messages;
using vm_test::Trace;

std::vector<int32_t> &Seen() {
  static std::vector<int32_t> s;
  return s;
}
std::vector<std::string> &Sections() {
  static std::vector<std::string> s;
  return s;
}

// "abs": records its argument.
int record(int argc) {
  Seen().push_back(argc >= 1 ? get_lval(vm_regs.s_stack_top->sym) : -1000);
  return 0;
}

// What "sqrt" saw of the delayed process.
struct DelayView {
  int32_t pid = -1;
  bool seen = false;
  int state = -1;
  uint32_t mask = 0;
  int32_t type = 0, interval = 0, owner = -1;
} view;

// "sqrt": 1 once the watched process sleeps in its retry delay (then the clock moves on past
// the delay, so that the test does not wait for it); else 0 and the slice ends.
int watch(int) {
  proc_header *p = find_process(view.pid);
  if (p && p->state == PS_SLEEPING && p->retry_alarm) {
    view.seen = true;
    view.state = p->state;
    view.mask = p->sig_mask;
    for (AlListNode *n = al_timer_list ? al_timer_list->head : nullptr; n; n = n->next) {
      auto *t = static_cast<AlTimer *>(n->data);
      if (t->id != p->retry_alarm) continue;
      view.type = t->type;
      view.interval = t->interval;
      view.owner = t->process;
    }
    al_timer_shift_clock_for_test(5);
    result_lval(1);
    return 0;
  }
  cur_proc->ticks -= vm_regs.slice_count;
  vm_regs.slice_count = 0;
  result_lval(0);
  return 0;
}

bool delay_off_answer = false;

class RetryTest : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    builtin_install("abs", record);
    builtin_install("sqrt", watch);
    Seen().clear();
    Sections().clear();
    view = DelayView{};
    delay_off_answer = false;
    saved_retry_ = vm_retry_hooks;
    vm_retry_hooks.delay_off = [] { return delay_off_answer; };
    vm_call_hooks.sys_s_auto_on = [](int section) { Sections().push_back("on " + std::to_string(section)); };
    vm_call_hooks.sys_s_auto_off = [](const char *labels, int section, const char *text) {
      Sections().push_back("off " + std::to_string(section) + " " + labels + " / " + text);
    };
  }
  void TearDown() override {
    vm_retry_hooks = saved_retry_;
    vm_call_hooks = vm_call_hook_defaults();
    RunTest::TearDown();
  }

 private:
  VmRetryHooks saved_retry_;
};

TEST_F(RetryTest, JumpsBackFromARoutineAndFailsForAFrameThatHasGone) {
  vm_trace_word = 0x40;
  ASSERT_NE(Start("retry_basic", "otsrty0001"), nullptr);
  Run();
  // 0 when set, 1 after each of two jumps; level 2; point 3 set in the routine (0), the jump to
  // it after the return fails (-1), its level is -2, an unknown point has level -1 and no jump.
  std::vector<int32_t> want = {0, 1, 1, 2, 0, -1, -2, -1, -1};
  EXPECT_EQ(Seen(), want);
  EXPECT_TRUE(Messages().empty()) << Messages().front();  // the routine was entered again unrefused
  EXPECT_NE(Trace().find("set retry.point no 2 on 1\n"), std::string::npos) << Trace();
  EXPECT_NE(Trace().find("jump retry.point no 2 on 2 oke\n"), std::string::npos) << Trace();
  EXPECT_NE(Trace().find("arrived in retry.point 2\n"), std::string::npos);
  EXPECT_NE(Trace().find("jump retry.point no 3 on 3 failed\n"), std::string::npos);
  EXPECT_NE(Trace().find("jump retry.point no 9 on 3 failed\n"), std::string::npos);
  EXPECT_TRUE(Sections().empty());  // only retry point 1 waits
}

TEST_F(RetryTest, TheWholeSavedFrameIsCompared) {
  ASSERT_NE(Start("retry_frame", "otsrty0002"), nullptr);
  Run();
  // The second call of the routine has the place, the return position, the entry, the object
  // and the string mark of the first: only its argument position differs.
  std::vector<int32_t> want = {-2, -1};
  EXPECT_EQ(Seen(), want);
}

TEST_F(RetryTest, RetryPointOneSleepsTheRandomDelayOnTheAlarmSignal) {
  proc_header *p = Start("retry_delay", "otsrty0003");
  ASSERT_NE(p, nullptr);
  view.pid = p->pid;
  ASSERT_NE(Start("retry_watch", "otsrty0004"), nullptr);
  Run();
  EXPECT_EQ(Seen(), (std::vector<int32_t>{0, 1}));
  ASSERT_TRUE(view.seen);
  EXPECT_EQ(view.state, PS_SLEEPING);
  EXPECT_TRUE(view.mask & 0x10);
  EXPECT_EQ(view.type, AL_TIMER_ALARM_SIGNAL);
  EXPECT_EQ(view.owner, p->pid);
  // (r + 10) x 100 with r in 0..29.
  EXPECT_GE(view.interval, 1000);
  EXPECT_LE(view.interval, 3900);
  EXPECT_EQ(view.interval % 100, 0);
  // Arrived: the alarm bit is off again in both words.
  EXPECT_EQ(p->sig_mask & 0x10, 0u);
  EXPECT_EQ(p->sig_pending & 0x10, 0u);
  EXPECT_EQ(p->retry_alarm, 0);
  EXPECT_EQ(Sections(), (std::vector<std::string>{"on 3", "off 3 retry.point / 3GL sleep/wait"}));
}

TEST_F(RetryTest, TheDatabaseSettingsSwitchTheDelayOff) {
  delay_off_answer = true;
  vm_trace_word = 0x40;
  proc_header *p = Start("retry_delay", "otsrty0005");
  ASSERT_NE(p, nullptr);
  Run();
  EXPECT_EQ(Seen(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(p->retry_alarm, 0);
  EXPECT_TRUE(Sections().empty());
  // The first jump to point 1 is timed from the start of the clock: it is traced.
  EXPECT_NE(Trace().find("jump retry.point on 2 after "), std::string::npos) << Trace();
}

}  // namespace

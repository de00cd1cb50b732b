// Retry points run by the shell's loop: set and jumped to from a routine (the routine's
// activation unwound), a jump to a frame that has gone (also one whose place holds a new frame
// that differs only past its first words), the traces, and the random delay of retry point 1
// with its alarm signal and profiler section. Then the process-symbol built-ins: variables of
// another process, change snapshots, the report pool, symbols by name and id, zoom.to$ and the
// argument list.
#include <sys/time.h>

#include <cstring>
#include <fstream>

#include "base/al_list.h"
#include "base/al_timer.h"
#include "base/al_mem.h"
#include "vm/bi_procsym.h"
#include "vm/tests/saved_seams.h"
#include "vm/vm_quick.h"
#include "vm/bi_retry.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_seams.h"
#include "vm/vm_mlsym.h"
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
    saved_seams_.save();
    vm_builtins.retry_delay_off = [] { return delay_off_answer; };
    vm_debugger.sys_s_auto_on = [](int section) { Sections().push_back("on " + std::to_string(section)); };
    vm_debugger.sys_s_auto_off = [](const char *labels, const char *, int section, const char *text) {
      Sections().push_back("off " + std::to_string(section) + " " + labels + " / " + text);
    };
  }
  void TearDown() override {
    saved_seams_.restore();
    RunTest::TearDown();
  }

 private:
  vm_test::SavedSeams saved_seams_;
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

// --- process symbols ---------------------------------------------------------------------------

std::vector<std::string> &Texts() {
  static std::vector<std::string> t;
  return t;
}
std::vector<std::string> &Data() {
  static std::vector<std::string> d;
  return d;
}
int32_t other_pid = -1;
int32_t waited_pid = -1;
std::vector<int32_t> pool_seen;

int32_t bounded(const char *t, int32_t n) {
  int32_t i = 0;
  while (i < n && t[i]) ++i;
  while (i > 0 && t[i - 1] == ' ') --i;
  return i;
}
// "strip$": records its text.
int record_text(int argc) {
  const char *t = nullptr;
  int32_t n = 0;
  if (argc >= 1 && get_sval(&t, vm_regs.s_stack_top->sym, &n, 0) == 0)
    Texts().emplace_back(t, size_t(bounded(t, n)));
  return 0;
}
// "tan": records the raw data of its argument.
int record_data(int argc) {
  vm_symbol *s = vm_regs.s_stack_top->sym;
  if (argc >= 1 && s->contents) Data().emplace_back(static_cast<const char *>(s->contents), size_t(sym_data_size(s)));
  return 0;
}
// "cos": records a LONG array.
int record_pool(int argc) {
  vm_symbol *s = vm_regs.s_stack_top->sym;
  if (argc >= 1 && s->contents)
    for (int32_t i = 0; i < s->sym_size; ++i) pool_seen.push_back(static_cast<int32_t *>(s->contents)[i]);
  return 0;
}
// "len": the pid of the other process.
int other(int) {
  result_lval(other_pid);
  return 0;
}
// "sqrt": 1 once the watched process has ended, else 0 and the slice ends.
int until_ended(int) {
  proc_header *p = find_process(waited_pid);
  if (!p || p->state == PS_TERMINATING) {
    result_lval(1);
    return 0;
  }
  cur_proc->ticks -= vm_regs.slice_count;
  vm_regs.slice_count = 0;
  result_lval(0);
  return 0;
}
// "pos": the zoom process records its zoom texts and byte and leaves its answer.
int zoomed(int) {
  Texts().push_back(std::string(cur_proc->zoom_field) + "|" + cur_proc->ret_zoom_field + "|" +
                    std::to_string(cur_proc->inherit_byte));
  const char answer[] = "the answer";
  auto *r = static_cast<char *>(al_alloc(sizeof answer, AL_DEFAULT | AL_FREEABLE));
  std::memcpy(r, answer, sizeof answer);
  cur_proc->result = r;
  return 0;
}

class ProcsymTest : public RetryTest {
 protected:
  void SetUp() override {
    RetryTest::SetUp();
    builtin_install("strip$", record_text);
    builtin_install("tan", record_data);
    builtin_install("cos", record_pool);
    builtin_install("len", other);
    builtin_install("sqrt", until_ended);
    builtin_install("pos", zoomed);
    Texts().clear();
    Data().clear();
    pool_seen.clear();
    other_pid = waited_pid = -1;
  }
  // The report or target process, its variables filled.
  proc_header *StartTarget(const std::string &name) {
    proc_header *t = Start("retry_target", name);
    if (!t) return nullptr;
    other_pid = t->pid;
    auto sym = [t](const char *n) { return find_table_field_symbol(t, n); };
    *static_cast<int32_t *>(sym("total")->contents) = 41;
    std::memcpy(sym("title")->contents, "report", 7);
    *static_cast<int32_t *>(sym("a23456789b123456789c123456789d123456789e123456789f123456789g123")->contents) = 63;
    auto *nums = static_cast<int32_t *>(sym("nums")->contents);
    nums[1 * 4 + 2] = 23;  // (2,3)
    auto *names = static_cast<char *>(sym("names")->contents);
    std::memcpy(names + 10, "second    ", 10);
    return t;
  }
  static size_t vm_test_bounded_len(const char *t, int32_t n) { return size_t(bounded(t, n)); }
};

TEST_F(ProcsymTest, VariablesOfAnotherProcessByNameAndElement) {
  vm_trace_word = 0x10000;  // -dbggpvar: the messages for names not found
  ASSERT_NE(StartTarget("otspsy0001"), nullptr);
  proc_header *caller = Start("retry_getput", "otspsy0002");
  ASSERT_NE(caller, nullptr);
  waited_pid = caller->pid;
  Run();
  std::vector<int32_t> want = {1, 41, 1, 1, 63, 0, 0, 0, 0, 0, 1, 0, 23, 4, 2, 3, 1, 0, 2, 0, 0, 0};
  EXPECT_EQ(Seen(), want);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"report", "second"}));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"3:get.var/import: can't find (nosuch)",
                                                  "3:put.var/export: can't find (gone)"}));
  // What the target holds after the caller's writes: total, back, nums (3 x 4), names (3 x 10).
  ASSERT_EQ(Data().size(), 4u);
  int32_t v;
  std::memcpy(&v, Data()[1].data(), 4);
  EXPECT_EQ(v, 77);
  ASSERT_EQ(Data()[2].size(), 48u);
  std::memcpy(&v, Data()[2].data() + 4 * (2 * 4 + 3), 4);
  EXPECT_EQ(v, 55);
  EXPECT_EQ(Data()[3].substr(20, 6), "third!");
}

TEST_F(ProcsymTest, ChangeSnapshots) {
  ASSERT_NE(Start("retry_change", "otspsy0003"), nullptr);
  Run();
  EXPECT_EQ(Seen(), (std::vector<int32_t>{-1, 0, 1, 1, 0, 5, -2, 1, -2}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"abc"}));
}

TEST_F(ProcsymTest, ReportPool) {
  proc_header *report = StartTarget("otspsy0004");
  ASSERT_NE(report, nullptr);
  proc_header *caller = Start("retry_pool", "otspsy0005");
  ASSERT_NE(caller, nullptr);
  waited_pid = caller->pid;
  // The names of action 6.
  auto *names = static_cast<char *>(find_table_field_symbol(caller, "names")->contents);
  std::memcpy(names, "title               mine                ", 40);
  Run();
  EXPECT_EQ(Seen(), (std::vector<int32_t>{0, 0, 41, 0, 0, 0, 50, -2, -3, -1, -1, 0}));
  ASSERT_EQ(pool_seen.size(), 12u);
  // Linked by variables: total has both ids, mine (unknown to the report process) none.
  EXPECT_NE(pool_seen[0], 0);
  EXPECT_NE(pool_seen[1], 0);
  EXPECT_NE(pool_seen[0], pool_seen[1]);
  EXPECT_EQ((std::vector<int32_t>(pool_seen.begin() + 2, pool_seen.begin() + 6)), (std::vector<int32_t>{0, 0, 0, 0}));
  // Linked by names: title both, mine none; the snapshot column starts at 0.
  EXPECT_NE(pool_seen[6], 0);
  EXPECT_NE(pool_seen[7], 0);
  EXPECT_EQ((std::vector<int32_t>(pool_seen.begin() + 8, pool_seen.end())), (std::vector<int32_t>{0, 0, 0, 0}));
  // The report process got the caller's total (50) through action 3.
  ASSERT_GE(Data().size(), 1u);
  int32_t v;
  std::memcpy(&v, Data()[0].data(), 4);
  EXPECT_EQ(v, 50);
}

TEST_F(ProcsymTest, SymbolsByNameAndId) {
  ASSERT_NE(Start("retry_names", "otspsy0006"), nullptr);
  Run();
  ASSERT_EQ(Seen().size(), 4u);
  EXPECT_NE(Seen()[0], 0);
  EXPECT_EQ((std::vector<int32_t>(Seen().begin() + 1, Seen().end())), (std::vector<int32_t>{0, 8, 8}));
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().front(), "4:Link on stack failed zero pointer pushed");
}

TEST_F(ProcsymTest, ZoomStartsAProcessAndReturnsItsAnswer) {
  std::ifstream in(std::string(NTV_SOURCE_DIR) + "/vm/tests/programs/retry_zoomed.s");
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  ASSERT_TRUE(objasm_write_file(text.str(), vm_test::RunInst().ObjectFile("otszoom001"), &error)) << error;
  vm_trace_word = 0x80;
  proc_header *p = Start("retry_zoom", "otspsy0007");
  ASSERT_NE(p, nullptr);
  std::snprintf(p->zoom_field, sizeof p->zoom_field, "mine");
  Run();
  // The zoom process saw the texts and byte given; the caller got the answer and its own
  // zoom texts back.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"field one|field two|7", "the answer"}));
  EXPECT_STREQ(p->zoom_field, "mine");
  EXPECT_EQ(Sections(), (std::vector<std::string>{"on 4"}));  // closed only while profiling
  EXPECT_NE(Trace().find("zoom.to " + std::to_string(p->pid) + " sessie 'otszoom001'\n"), std::string::npos) << Trace();
  EXPECT_NE(Trace().find("zoom.to returned "), std::string::npos);
}

TEST_F(ProcsymTest, DataAreasAndArgumentLists) {
  proc_header *p = Start("retry_change", "otspsy0008");
  ASSERT_NE(p, nullptr);
  vm_symbol *v = find_table_field_symbol(p, "v");
  vm_symbol *s = find_table_field_symbol(p, "s");
  void *area = nullptr;
  EXPECT_EQ(sym_data_area(v, &area), 4);
  EXPECT_EQ(area, v->contents);
  EXPECT_EQ(sym_data_area(s, &area), -1);  // strings have a value address but no data area
  const char *argv[] = {"first", "", "third", nullptr};
  set_process_args(p, argv);
  ASSERT_NE(p->args, nullptr);
  EXPECT_EQ(arg_entry_index(p->args[0]), 1);
  EXPECT_STREQ(arg_entry_text(p->args[0]), "first");
  EXPECT_EQ(arg_entry_index(p->args[2]), 3);
  EXPECT_STREQ(arg_entry_text(p->args[1]), "");
  EXPECT_EQ(p->args[3], nullptr);
  char *e = nullptr;
  ASSERT_EQ(make_arg_entry("dbg", p->mem_group, &e), 0);
  EXPECT_EQ(arg_entry_index(e), 1);
  EXPECT_STREQ(arg_entry_text(e), "dbg");
  // Ids: the same pointer keeps its id; a released id names nothing.
  uint32_t id = proc_ptr_to_id_of(p, PROC_ID_SYMBOL, v);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(proc_ptr_to_id_of(p, PROC_ID_SYMBOL, v), id);
  EXPECT_EQ(proc_id_to_ptr_of(p, PROC_ID_SYMBOL, id), v);
  EXPECT_EQ(proc_id_to_ptr_of(p, PROC_ID_SNAPSHOT, id), nullptr);
  proc_id_release_of(p, PROC_ID_SYMBOL, id);
  EXPECT_EQ(proc_id_to_ptr_of(p, PROC_ID_SYMBOL, id), nullptr);
  Run();
}

}  // namespace

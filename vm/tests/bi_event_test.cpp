// Events: the record and its long-array form for every type (16-bit fields included), the
// queues through the built-ins as assembled programs see them (send.event, peek.event,
// next.event, pending.events, select.event.input, send.signal), the child-end event, and the
// timer built-ins whose expiries arrive as timer events.
#include <regex>
#include <string>
#include <vector>

#include "base/al_list.h"
#include "base/al_timer.h"
#include "base/services.h"
#include "vm/bi_event.h"
#include "vm/tests/record_builtins.h"
#include "vm/tests/saved_seams.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_interp.h"
#include "vm/vm_sched.h"
#include "vm/vm_seams.h"
#include "vm/vm_symbol.h"
#include "vm/vsh_state.h"
#include "tests/test_util.h"

namespace {

using vm_test::Messages;
using vm_test::Said;
using vm_test::Trace;

using vm_test::Seen;  // what the programs recorded through "abs"
int32_t test_value = 0;     // what "log" answers
int32_t shifted = 0;   // seconds "min" moved the timer clock in all
int32_t waited = -1;   // "sqrt" waits while the process of this pid lives

vm_symbol *Arg(int i) { return vm_regs.s_stack_top[i - 1].sym; }

// "log"(what): 0 the caller's signal mask, else the value the test chose.
int chosen(int argc) {
  result_lval(argc && get_lval(Arg(1)) == 0 ? int32_t(cur_proc->sig_mask) : test_value);
  return 1;
}
// "min"(seconds): moves the timer clock on; answers the number of timers of the caller.
int move_clock(int argc) {
  int32_t seconds = argc ? get_lval(Arg(1)) : 0;
  al_timer_shift_clock_for_test(seconds);
  shifted += seconds;
  int32_t mine = 0;
  if (al_timer_list)
    for (AlListNode *n = al_timer_list->head; n; n = n->next)
      mine += static_cast<AlTimer *>(n->data)->process == cur_proc->pid;
  result_lval(mine);
  return 1;
}
// "sqrt"(): gives up the slice until the process `waited` has ended.
int wait_for_end(int) {
  proc_header *w = find_process(waited);
  if (w && w->state != PS_TERMINATING) {
    vm_regs.vm_flags |= VM_CPU_ENTRY;
    cur_proc->ticks -= vm_regs.slice_count;
    vm_regs.slice_count = 0;
  }
  return 1;
}

// The display-server client's calls: {window, mask, pid} of the input selections, {a, b, c}
// of the signals.
std::vector<std::vector<int32_t>> &Selections() {
  static std::vector<std::vector<int32_t>> s;
  return s;
}
std::vector<std::vector<int32_t>> &Signals() {
  static std::vector<std::vector<int32_t>> s;
  return s;
}

class EventTest : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    builtin_install("abs", vm_test::RecordValues);
    builtin_install("max", vm_test::CallerPid);
    builtin_install("log", chosen);
    builtin_install("min", move_clock);
    builtin_install("sqrt", wait_for_end);
    Seen().clear();
    Selections().clear();
    Signals().clear();
    test_value = 0;
    waited = -1;
    saved_seams_.save();
    vm_ui.select_input = [](int32_t w, int32_t m, int32_t pid) { Selections().push_back({w, m, pid}); };
    vm_ui.read_signal = [](int32_t a, int32_t b, int32_t c) { Signals().push_back({a, b, c}); };
  }
  void TearDown() override {
    saved_seams_.restore();
    RunTest::TearDown();
  }
  vm_test::SavedSeams saved_seams_;
};

std::string Join(std::initializer_list<int32_t> values) {
  std::string s;
  for (int32_t v : values) s += (s.empty() ? "" : " ") + std::to_string(v);
  return s;
}

// ---- The record and its long form ----------------------------------------------------------

TEST(EventRecord, EveryTypeHasItsLayoutAndName) {
  // Elements after the type, by type 0..37 (-1: no conversion).
  const int counts[38] = {-1, 7, 7, 6, 7, 5, 5, 2, 1, 3, 5, 5, 1, -1, 7, 3, 1, 4, 3,
                          3,  2, 3, -1, 4, -1, 4, 4, 5, 3, 11, -1, 2, 5, 4, 2, 1, -1, 4};
  for (int32_t type = 0; type <= 37; ++type) EXPECT_EQ(ds_event_long_count(type), counts[type]) << type;
  EXPECT_EQ(ds_event_long_count(38), -1);
  EXPECT_EQ(ds_event_long_count(-1), -1);
  EXPECT_STREQ(ds_event_name(0), "DsNnoEvent");
  EXPECT_STREQ(ds_event_name(4), "DsNkeyPress");
  EXPECT_STREQ(ds_event_name(16), "DsNtimerEvent");
  EXPECT_STREQ(ds_event_name(30), "DsNDLLEvent");
  EXPECT_STREQ(ds_event_name(36), "DsNtreeSelect");
  EXPECT_STREQ(ds_event_name(37), "DsNchannelEvent");
}

// Each layout's element -> record word, checked on a record whose data word at byte b holds b.
TEST(EventRecord, ElementsMapOntoTheirRecordWords) {
  struct Case {
    int32_t type;
    std::vector<int32_t> offsets;  // record byte offset of elements 1..
  } cases[] = {
      {1, {8, 12, 16, 24, 20, 28, 32}},  {2, {8, 12, 16, 24, 20, 28, 32}}, {14, {8, 12, 16, 24, 20, 28, 32}},
      {3, {8, 12, 16, 20, 24, 28}},      {4, {8, 12, 16, 20, 28, 32, 24}}, {5, {8, 12, 16, 20, 24}},
      {32, {8, 12, 16, 20, 24}},         {7, {8, 12}},                     {34, {8, 12}},
      {8, {8}},                          {35, {8}},                        {9, {8, 12, 16}},
      {28, {8, 12, 16}},                 {17, {8, 12, 16, 20}},            {37, {8, 12, 16, 20}},
      {29, {8, 12, 16, 20, 24, 28, 32, 36, 40}},
  };
  for (const Case &c : cases) {
    DsEvent ev{};
    ev.type = c.type;
    ev.target = 99;
    for (int w = 0; w < 10; ++w) ev.data[w] = 8 + 4 * w;
    int32_t longs[DS_EVENT_LONGS];
    for (int32_t &l : longs) l = -777;
    ASSERT_TRUE(event_to_longs(&ev, longs)) << c.type;
    EXPECT_EQ(longs[0], c.type);
    for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(longs[i + 1], c.offsets[i]) << c.type << " element " << i + 1;
    // The target is never part of the array, and elements after the layout stay as they were.
    for (int i = int(c.offsets.size()) + 1; i < DS_EVENT_LONGS && c.type != 29; ++i) EXPECT_EQ(longs[i], -777);
    // Back: the same record (the target is not written).
    DsEvent again{};
    ASSERT_TRUE(longs_to_event(longs, &again));
    EXPECT_EQ(again.type, c.type);
    EXPECT_EQ(again.target, 0);
    for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(again.data[(c.offsets[i] - 8) / 4], c.offsets[i]);
  }
}

TEST(EventRecord, KeyPressRoundTripIsUnchanged) {
  DsEvent ev{};
  ev.type = DsNkeyPress;
  ev.target = 3;
  for (int w = 0; w < 7; ++w) ev.data[w] = 1000 + w;
  int32_t longs[DS_EVENT_LONGS] = {};
  ASSERT_TRUE(event_to_longs(&ev, longs));
  EXPECT_EQ(longs[7], ev.data[4]);  // element 7 is the word at byte 24
  DsEvent back{};
  back.target = 3;
  ASSERT_TRUE(longs_to_event(longs, &back));
  EXPECT_EQ(std::memcmp(&back, &ev, sizeof ev), 0);
}

// The 16-bit fields: sign-extended into the array; from the array only the low 16 bits fit
// (70000 = 0x11170 keeps 0x1170 = 4464); the neighbouring half is not touched.
TEST(EventRecord, SixteenBitFields) {
  struct Case {
    int32_t type;
    int element;
    int32_t value, stored;
  } cases[] = {
      {DsNlistBoxSelect, 4, -5, -5},  {DsNlistBoxSelect, 4, 70000, 4464}, {DsNtreeSelect, 4, 32767, 32767},
      {DsNtreeSelect, 4, 32768, -32768}, {DsNgridEvent, 10, -1, -1},     {DsNgridEvent, 11, 70000, 4464},
      {DsNgridEvent, 11, -70000, -4464},
  };
  for (const Case &c : cases) {
    int32_t longs[DS_EVENT_LONGS] = {c.type, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    longs[c.element] = c.value;
    DsEvent ev{};
    std::memset(ev.data, 0x5A, sizeof ev.data);
    ASSERT_TRUE(longs_to_event(longs, &ev));
    int32_t out[DS_EVENT_LONGS] = {};
    ASSERT_TRUE(event_to_longs(&ev, out));
    EXPECT_EQ(out[c.element], c.stored) << c.type << " " << c.value;
    if (c.type != DsNgridEvent) {
      int16_t high;  // bytes 22-23 keep what they held
      std::memcpy(&high, reinterpret_cast<const char *>(&ev) + 22, 2);
      EXPECT_EQ(uint16_t(high), 0x5A5A);
    }
  }
  // In the grid event both halves of the last word are separate fields.
  int32_t grid[DS_EVENT_LONGS] = {DsNgridEvent, 1, 2, 3, 4, 5, 6, 7, 8, 9, -2, 3};
  DsEvent ev{};
  ASSERT_TRUE(longs_to_event(grid, &ev));
  EXPECT_EQ(uint32_t(ev.data[9]), 0x0003FFFEu);
}

TEST(EventRecord, TypesWithoutLayoutWriteNothing) {
  for (int32_t type : {0, 13, 22, 24, 30, 36, 38, -4}) {
    int32_t longs[DS_EVENT_LONGS] = {type, 1, 2};
    DsEvent ev{};
    ev.data[0] = 42;
    EXPECT_FALSE(longs_to_event(longs, &ev)) << type;
    EXPECT_EQ(ev.type, 0);
    EXPECT_EQ(ev.data[0], 42);
    ev.type = type;
    int32_t out[DS_EVENT_LONGS] = {-1, -1};
    EXPECT_FALSE(event_to_longs(&ev, out));
    EXPECT_EQ(out[0], -1);
  }
}

// ---- The built-ins -------------------------------------------------------------------------

TEST_F(EventTest, SentEventIsPeekedTwiceThenTaken) {
  proc_header *p = Start("event_queue", "otsevt0001");
  ASSERT_NE(p, nullptr);
  vm_trace_word = 0x80;
  Run();
  ASSERT_EQ(Seen().size(), 2u);
  // sent, peek, peek with array, pending, next, pending after
  EXPECT_EQ(Seen()[0], "1 | 4 | 4 | 1 | 4 | 0");
  EXPECT_EQ(Seen()[1], Join({4, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 0}));
  EXPECT_NE(Trace().find("next.event() " + std::to_string(p->pid) + " received event DsNkeyPress\n"), std::string::npos)
      << Trace();
  EXPECT_TRUE(Messages().empty());
}

// With the start-up timing trace on, the first process is timed until it first takes an event:
// then every timing sample is reported, its own among them, and only once.
TEST_F(EventTest, StartUpTimingReportedAtTheFirstEvent) {
  static std::string lines;
  lines.clear();
  ntv_test::Saved saved_line(vsh_log_line);
  vsh_log_line = [](const char *text) { lines += text; };
  vm_start_timing_reset_for_test();
  lts_timing = 1;
  proc_header *p = Start("event_queue", "otsevt0007");
  lts_timing = 0;
  ASSERT_NE(p, nullptr);
  Run();
  EXPECT_EQ(lines.find("-----------------------------------------------------------------\n"), 0u) << lines;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(
      lines, m,
      std::regex(R"(\n {11}create_process: sample +\d+: \d+\.\d{9} s \(  1 intervals,   0 events\)\n)")))
      << lines;
  EXPECT_EQ(lines.find("\n-----"), std::string::npos) << "reported once: " << lines;
}

TEST_F(EventTest, RefusedSendsSixteenBitFieldsSelectionAndSignal) {
  proc_header *p = Start("event_refused", "otsevt0002");
  ASSERT_NE(p, nullptr);
  int32_t pid = p->pid;
  Run();
  ASSERT_EQ(Seen().size(), 4u);
  // pid 0, a type without a layout, one argument: nothing posted, nothing pending.
  EXPECT_EQ(Seen()[0], "0 | 0 | 0 | 0");
  EXPECT_TRUE(Said("3:send.event: event type 13 cannot be sent\n"));
  // The list box's 16-bit field: -5 comes back as -5, 70000 as its low 16 bits.
  EXPECT_EQ(Seen()[1], "1 | 23 | " + Join({23, 1, 2, 3, -5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Seen()[2], Join({23, 1, 2, 3, 4464, 0, 0, 0, 0, 0, 0, 0}));
  // Window 7 goes to the display-server client; window 0 switches the caller's mask bits.
  ASSERT_EQ(Selections().size(), 1u);
  EXPECT_EQ(Selections()[0], (std::vector<int32_t>{7, 99, pid}));
  EXPECT_EQ(Seen()[3], std::to_string(0xC00) + " | " + std::to_string(0x400));
  // send.signal(1, 2, 3) is the display server's signal (3, 2, 1).
  ASSERT_EQ(Signals().size(), 1u);
  EXPECT_EQ(Signals()[0], (std::vector<int32_t>{3, 2, 1}));
}

// A parent that enabled process events gets a DsNprocessEvent {19, 2, child} when its child
// ends; without, nothing is queued.
TEST_F(EventTest, ChildEndEventOnlyWhenEnabled) {
  for (bool on : {true, false}) {
    Seen().clear();
    proc_header *parent = Start(on ? "event_parent_on" : "event_parent_off", on ? "otsevt0003" : "otsevt0004");
    proc_header *child = Start("event_child", on ? "otsevt0005" : "otsevt0006");
    ASSERT_TRUE(parent && child);
    child->ppid = parent->pid;
    parent->nchildren = 1;
    waited = child->pid;
    int32_t child_pid = child->pid;
    Run();
    if (on) {
      ASSERT_EQ(Seen().size(), 2u);
      EXPECT_EQ(Seen()[0], "1");
      EXPECT_EQ(Seen()[1], Join({19, 2, child_pid, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    } else {
      ASSERT_EQ(Seen().size(), 1u);
      EXPECT_EQ(Seen()[0], "0");
    }
    vm_process_services.unlink_all();
    vm_test::AllEnded() = false;
  }
}

// An event for the process group is queued once for the group and taken by a member after the
// member's own events; a group without living members gets none.
TEST_F(EventTest, GroupEventsComeAfterTheProcessesOwn) {
  proc_header *p = Start("event_keypress", "otsevt0008");
  ASSERT_NE(p, nullptr);
  int32_t group[DS_EVENT_LONGS] = {DsNmenuSelect, 31, 32};
  DsEvent ev{};
  ASSERT_TRUE(longs_to_event(group, &ev));
  EXPECT_EQ(post_group_event(p->pgrp + 1000, &ev), 0);
  ASSERT_EQ(post_group_event(p->pgrp, &ev), 1);
  int32_t own[DS_EVENT_LONGS] = {DsNfieldSelect, 41};
  DsEvent first{};
  ASSERT_TRUE(longs_to_event(own, &first));
  first.target = p->pid;
  ASSERT_EQ(post_event(&first), 1);
  EXPECT_EQ(pending_events(p), 2);
  EXPECT_EQ(pgrp_pending_events(p), 1);
  // The program takes its own event, sends it back to itself and takes it again: the own queue
  // goes first, the group's event waits.
  Run();
  ASSERT_EQ(Seen().size(), 2u);
  EXPECT_EQ(Seen()[0], "8 | 8 41 0 0 0 0 0 0 0 0 0 0");
  EXPECT_EQ(Seen()[1], "8 41 0 0 0 0 0 0 0 0 0 0");
  EXPECT_EQ(pgrp_pending_events(p), 1);
  DsEvent taken{};
  ASSERT_EQ(next_event(p, &taken), 1);
  EXPECT_EQ(taken.type, DsNmenuSelect);
  EXPECT_EQ(taken.data[1], 32);
  EXPECT_EQ(pending_events(p), 0);
  EXPECT_EQ(next_event(p, &taken), 0);
}

// The display's check whether a waiting process can go on reads the server's input; an event it
// queues for the process's group while answering no still counts, so the process does not block
// with its event waiting.
TEST_F(EventTest, AnEventQueuedByTheDisplaysCheckCountsAsInput) {
  proc_header *p = Start("event_keypress", "otsevt0008");
  ASSERT_NE(p, nullptr);
  static proc_header *target;
  target = p;
  vm_ui.process_has_input = [](proc_header *) {
    int32_t longs[DS_EVENT_LONGS] = {DsNmenuSelect, 0, 101};
    DsEvent ev{};
    if (longs_to_event(longs, &ev)) post_group_event(target->pgrp, &ev);
    return false;
  };
  EXPECT_EQ(pending_events(p), 0);
  EXPECT_TRUE(process_has_input(p));
  EXPECT_EQ(pgrp_pending_events(p), 1);
  DsEvent taken{};
  EXPECT_EQ(next_event(p, &taken), 1);
}

TEST_F(EventTest, TimersPostTimerEvents) {
  int32_t shell_timer = al_timer_create(0, AL_TIMER_ALARM, nullptr, 1000000000);
  ASSERT_GT(shell_timer, 0);
  test_value = shell_timer;
  proc_header *p = Start("event_timer", "otsevt0007");
  ASSERT_NE(p, nullptr);
  Run();
  ASSERT_EQ(Seen().size(), 4u);
  // The repeating timer: one timer of the caller, its id in element 2 of two timer events.
  std::vector<std::string> first;
  std::string id = Seen()[0].substr(0, Seen()[0].find(' '));
  EXPECT_EQ(Seen()[0], id + " | 1 | 16 | 16 " + id + " 0 0 0 0 0 0 0 0 0 0");
  EXPECT_EQ(Seen()[1], "16 | 16 " + id + " 0 0 0 0 0 0 0 0 0 0");
  // After kill.timer none of the caller's is left; the alarm fires once and is gone.
  std::string al = Seen()[2].substr(4, Seen()[2].find(' ', 4) - 4);
  EXPECT_EQ(Seen()[2], "0 | " + al + " | 1 | 16 | 16 " + al + " 0 0 0 0 0 0 0 0 0 0");
  EXPECT_NE(al, id);
  // 0 seconds and more seconds than the millisecond clock holds are refused.
  EXPECT_EQ(Seen()[3], "0 | -1 | -1");
  EXPECT_TRUE(Said("3:timer of 3000000 seconds refused\n"));
  // Another process's timer was not the program's to kill.
  ASSERT_NE(al_timer_list, nullptr);
  al_list_find(al_timer_list, &shell_timer);
  EXPECT_TRUE(al_list_valid(al_timer_list));
  al_timer_kill(shell_timer);
}

}  // namespace

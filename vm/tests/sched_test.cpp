// Processes and their scheduler: creation (menus, inheritance from the parent, the quick-access
// slots and their alias fields), the id table, symbol aliases, the group waiter lists, the switch
// hooks, the poll-interval rules, bonus and one-shot slices, the priority rule in 16 bits, the
// refused state changes, zombies and the destroy phases.
#include <algorithm>

#include "base/al_hash.h"
#include "base/al_mem.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_interp.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_quick.h"
#include "vm/vm_seams.h"
#include "vm/vm_values.h"
#include "tests/test_util.h"

namespace {

using vm_test::Messages;
using vm_test::Said;
using vm_test::Trace;

vm_symbol *Extern(proc_header *p, const char *name) {
  AlHashTable *h = proc_regs(p).proc_externs;
  return h ? static_cast<vm_symbol *>(al_hash_lookup(h, name, 0)) : nullptr;
}

int32_t field_seen = -1;
// "cos" in quick.s: reads the alias field back.
int read_field(int) {
  vm_symbol *f = Extern(cur_proc, "ttgfd100.stsz");
  field_seen = f ? val_long(f) : -2;
  return 0;
}

// What the child looked like when "cos" in spawn.s created it (it is freed once it has ended).
struct ChildSeen {
  bool made = false;
  int32_t pid, ppid, pgrp, company, data_lang, parent_children, background, window, input_window;
  int16_t nice;
  uint32_t ui_flags;
  std::string tz, printer, dyn_path;
  bool own_dyn_path;
  ProcState state;
} child;
std::string child_name;
int spawn_child(int) {
  if (child.made) return 0;  // the child's own call (quick.s) makes none
  proc_header *c = create_process(child_name.c_str(), 1, nullptr, nullptr);
  if (!c) return 0;
  child.made = true;
  child.pid = c->pid;
  child.ppid = c->ppid;
  child.pgrp = c->pgrp;
  child.company = c->company;
  child.data_lang = c->data_lang;
  child.parent_children = cur_proc->nchildren;
  child.nice = c->nice;
  child.ui_flags = c->ui_flags;
  child.tz = c->tz;
  child.printer = c->printer;
  child.dyn_path = c->dyn_path_elems ? c->dyn_path_elems : "";
  child.own_dyn_path = c->dyn_path_elems != cur_proc->dyn_path_elems;
  child.state = c->state;
  child.window = c->window;
  child.input_window = c->input_window;
  vm_symbol *bg = Extern(c, "background");
  child.background = bg ? val_long(bg) : -1;
  return 0;
}
int no_op(int) { return 0; }

class SchedTest : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    field_seen = -1;
    child = ChildSeen{};
    builtin_install("abs", no_op);
    vm_sched_hooks.set_time_zone = [](const char *) {};
    vm_sched_hooks.set_data_lang = [](int32_t) {};
  }
  // Assembles a program as object `name` without creating a process.
  void Assemble(const std::string &program, const std::string &name) {
    std::ifstream in(std::string(NTV_SOURCE_DIR) + "/vm/tests/programs/" + program + ".s");
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    ASSERT_TRUE(objasm_write_file(text.str(), vm_test::RunInst().ObjectFile(name), &error)) << error;
  }
  // One pass of the scheduler for `p` as the current process with the slice request `request`.
  int PassFor(proc_header *p, int32_t request) {
    if (cur_proc != p) {
      if (cur_proc && cur_proc != initial_process) cur_proc->regs = vm_regs;
      cur_proc = p;
      vm_regs = p->regs;
    }
    vm_regs.slice_count = request;
    return schedule();
  }
  // Hands the machine back to the initial process (so that Run starts from a slice end).
  void Release() {
    if (cur_proc && cur_proc != initial_process) cur_proc->regs = vm_regs;
    cur_proc = initial_process;
    vm_regs = initial_process->regs;
  }
};

TEST_F(SchedTest, QuickAccessSlotsAndTheirAliasField) {
  builtin_install("cos", read_field);
  vm_trace_word = 0x200002;  // -dbgobj -dbgsym
  vm_trace_level = 2;
  proc_header *p = Start("quick", "otsrun0040");
  ASSERT_NE(p, nullptr);
  vm_symbol *e = Extern(p, "e"), *step = Extern(p, "fattr.step"), *field = Extern(p, "ttgfd100.stsz");
  ASSERT_TRUE(e && step && field);
  EXPECT_EQ(p->quick[0], e);
  EXPECT_EQ(sym_slot_word(e), 0);
  EXPECT_EQ(p->quick[7], step);
  EXPECT_EQ(sym_slot_word(step), 7);
  EXPECT_EQ(p->quick[1], nullptr);  // an unused row
  EXPECT_EQ(sym_slot_word(field), 0xFFFF);
  // The variable is a view of the field's data.
  EXPECT_EQ(step->flags, SYM_LONG | SYM_POINTER);
  EXPECT_EQ(step->contents, field->contents);
  EXPECT_NE(Trace().find("link_quick_access for object 'otsrun0040'\n"), std::string::npos) << Trace();
  EXPECT_NE(Trace().find("\t\t\tlinking 'fattr.step' with 'ttgfd100.stsz' ok\n"), std::string::npos);
  EXPECT_NE(Trace().find("\t\t\tlinking 'fattr.descr$' with 'ttgfd100.desc' FAILED  'ttgfd100.desc' does not exist\n"),
            std::string::npos);
  EXPECT_NE(Trace().find("\t\t\tlinking 'fattr.seqno' with 'ttgfd100.frmn' FAILED 'fattr.seqno' does not exist "
                         "'ttgfd100.frmn' does not exist\n"),
            std::string::npos);
  // prog.name$ holds the program name.
  const char *text;
  int len;
  ASSERT_TRUE(val_text(Extern(p, "prog.name$"), &text, &len));
  EXPECT_EQ(std::string(text, size_t(len)).substr(0, 10), "otsrun0040");
  // A child of the initial process is not in the background.
  EXPECT_EQ(val_long(Extern(p, "background")), 0);
  vm_trace_word = 0;
  Run();
  EXPECT_EQ(field_seen, 42);  // the MOVE into fattr.step wrote the field
}

TEST_F(SchedTest, TheInitialProcessHasItsIdsAndNoQuickSlots) {
  EXPECT_NE(initial_process->ids, nullptr);
  for (vm_symbol *s : initial_process->quick) EXPECT_EQ(s, nullptr);
  EXPECT_STREQ(initial_process->session, "init");
}

TEST_F(SchedTest, AMenuNameRunsTheMenuShellUnderItsOwnSessionCode) {
  Assemble("ends", "otsrun0041");
  proc_header *p = nullptr;
  {
    ntv_test::Saved<const char *> menu_shell(three_gl_menu_shell, "otsrun0041");
    p = create_process("mmen00000000", 1, nullptr, nullptr);
  }
  ASSERT_NE(p, nullptr) << (Messages().empty() ? "" : Messages()[0]);
  EXPECT_STREQ(p->session, "mmen00000000");
  EXPECT_STREQ(p->session_copy, "mmen00000000");
  EXPECT_STREQ(p->program, "mmen00000000");
  ASSERT_TRUE(p->proc_objects && p->proc_objects->oip);
  EXPECT_STREQ(p->proc_objects->oip->name, "otsrun0041");
  Run();
}

TEST_F(SchedTest, AChildInheritsFromItsParent) {
  builtin_install("cos", spawn_child);
  Assemble("quick", "otsrun0043");
  child_name = "otsrun0043";
  proc_header *parent = Start("spawn", "otsrun0042");
  ASSERT_NE(parent, nullptr);
  parent->nice = 3;
  parent->company = 7;
  parent->data_lang = -1;
  parent->ui_flags = 0x2;
  std::snprintf(parent->tz, sizeof parent->tz, "%s", "Europe/Oslo");
  std::snprintf(parent->printer, sizeof parent->printer, "%s", "lp7");
  parent->dyn_path_elems = static_cast<char *>(al_alloc(8, AL_BY_ID, parent->mem_group));
  std::snprintf(parent->dyn_path_elems, 8, "%s", "a:b");
  parent->window = 17;
  parent->input_window = 18;
  timeslice = 3;  // the parent's slice ends after the call
  int32_t ppid = parent->pid, pgrp = parent->pgrp;
  Run();  // frees both
  ASSERT_TRUE(child.made);
  EXPECT_EQ(child.ppid, ppid);
  EXPECT_EQ(child.pid, ppid + 1);
  EXPECT_EQ(child.pgrp, pgrp);
  EXPECT_EQ(child.parent_children, 1);
  EXPECT_EQ(child.state, PS_RUNNING);
  EXPECT_EQ(child.nice, 3);
  EXPECT_EQ(child.company, 7);
  EXPECT_EQ(child.data_lang, -1);
  EXPECT_EQ(child.ui_flags, 0x6u);
  EXPECT_EQ(child.tz, "Europe/Oslo");
  EXPECT_EQ(child.printer, "lp7");
  EXPECT_EQ(child.dyn_path, "a:b");
  EXPECT_TRUE(child.own_dyn_path);  // a copy in the child's group
  EXPECT_EQ(child.window, 17);        // the parent's windows are shared
  EXPECT_EQ(child.input_window, 18);
  // In its parent's group, under a parent that is not the initial process: in the background.
  EXPECT_EQ(child.background, 1);
}

// A pointer value of bucket b (never dereferenced): the bucket is (pointer >> 4) & 127.
const void *InBucket(uint32_t b, uint32_t n) { return reinterpret_cast<const void *>(uintptr_t(0x100000 + (n << 11) + (b << 4))); }

TEST_F(SchedTest, IdsOfPointers) {
  cur_proc = initial_process;
  const uint32_t b = 5;
  uint32_t first = proc_ptr_to_id(0, InBucket(b, 0));
  EXPECT_EQ(first, (b << 24) + 1);
  EXPECT_EQ(proc_ptr_to_id(0, InBucket(b, 0)), first);  // the same pointer twice: the same id
  EXPECT_EQ(proc_ptr_to_id(0, InBucket(b, 1)), (b << 24) + 2);
  EXPECT_EQ(proc_ptr_to_id(0, InBucket(b + 1, 0)), ((b + 1) << 24) + 1);  // another bucket
  EXPECT_EQ(proc_id_to_ptr(0, first), InBucket(b, 0));
  // The kinds are separate tables.
  EXPECT_EQ(proc_id_to_ptr(1, first), nullptr);
  EXPECT_EQ(proc_ptr_to_id(1, InBucket(b, 1)), (b << 24) + 1);
  // Past one chunk of 8 the chain grows and the slot numbers go on.
  for (uint32_t n = 2; n < 10; ++n) EXPECT_EQ(proc_ptr_to_id(0, InBucket(b, n)), (b << 24) + n + 1);
  EXPECT_EQ(proc_id_to_ptr(0, (b << 24) + 10), InBucket(b, 9));
  // A released slot is taken by the next new pointer of its bucket; the others keep theirs.
  proc_id_release(0, (b << 24) + 3);
  EXPECT_EQ(proc_id_to_ptr(0, (b << 24) + 3), nullptr);
  EXPECT_EQ(proc_ptr_to_id(0, InBucket(b, 9)), (b << 24) + 10);
  EXPECT_EQ(proc_ptr_to_id(0, InBucket(b, 20)), (b << 24) + 3);
  proc_id_release(0, (b << 24) + 3);
  proc_id_release(0, (b << 24) + 3);  // twice: nothing more
  // None.
  EXPECT_EQ(proc_ptr_to_id(0, nullptr), 0u);
  EXPECT_EQ(proc_id_to_ptr(0, 0), nullptr);
  EXPECT_EQ(proc_id_to_ptr(0, (b << 24) + 200), nullptr);  // past the chain
  EXPECT_EQ(proc_id_to_ptr(0, b << 24), nullptr);           // slot 0 is no id
  EXPECT_EQ(proc_id_to_ptr(7, first), nullptr);
  EXPECT_EQ(proc_ptr_to_id(-1, InBucket(b, 0)), 0u);
}

TEST_F(SchedTest, SymbolAliases) {
  proc_header *p = initial_process;
  cur_proc = p;
  vm_symbol *l = new_symbol(p);
  l->flags = SYM_LONG | SYM_EXTERN;
  l->contents = &l->value;
  l->value.lval = 9;
  vm_symbol alias{};
  EXPECT_EQ(make_symbol_alias(l, &alias), 0);
  EXPECT_EQ(alias.flags, SYM_LONG | SYM_POINTER);  // EXTERN is not taken
  EXPECT_EQ(alias.contents, &l->value);
  EXPECT_EQ(alias.sym_size, 1);

  char text[12] = "abc";
  vm_symbol s{};
  s.flags = SYM_STRING | SYM_TSS_STRING | SYM_DD_NAME;
  s.contents = text;
  s.malloc_id = 5;
  s.sym_size = 11;
  s.value.table = reinterpret_cast<table_info *>(0x40);
  vm_symbol sa{};
  EXPECT_EQ(make_symbol_alias(&s, &sa), 0);
  EXPECT_EQ(sa.flags, SYM_STRING | SYM_TSS_STRING);
  EXPECT_EQ(sa.contents, text);
  EXPECT_EQ(sa.malloc_id, 5);
  EXPECT_EQ(sa.sym_size, 11);
  EXPECT_EQ(sa.value.table, s.value.table);

  int32_t data[6] = {};
  uint32_t extents[2] = {3, 2};
  vm_symbol *arr = new_symbol(p);
  arr->flags = SYM_LONG | SYM_ARRAY;
  ASSERT_TRUE(symbol_set_dims(p, arr, extents, 2));
  arr->contents = data;
  arr->after = data + 6;
  vm_symbol aa{};
  EXPECT_EQ(make_symbol_alias(arr, &aa), 0);
  EXPECT_EQ(aa.flags, SYM_LONG | SYM_ARRAY);
  EXPECT_EQ(aa.contents, data);
  EXPECT_EQ(aa.value.dims_end, arr->value.dims_end);
  EXPECT_EQ(aa.ndims, 2);
  EXPECT_EQ(aa.sym_size, arr->sym_size);
  EXPECT_EQ(aa.after, data + 6);

  vm_symbol based{};
  based.flags = SYM_STRING | SYM_BASED;  // never based: no data
  vm_symbol ba{};
  EXPECT_EQ(make_symbol_alias(&based, &ba), -1);
}

TEST_F(SchedTest, BlockingProcessesWaitOnTheirGroupsList) {
  proc_header *a = Start("ends", "otsrun0044");
  proc_header *b = Start("ends", "otsrun0045");
  ASSERT_TRUE(a && b);
  vm_trace_word = 0x20000;
  make_blocking(a);
  make_blocking(b);
  EXPECT_EQ(a->pgrp, b->pgrp);
  EXPECT_EQ(pgrp_waiters_first(a->pgrp), a);
  EXPECT_EQ(a->waiter_next, b);
  EXPECT_NE(Trace().find("process " + std::to_string(a->pid) + " added to pgrp " + std::to_string(a->pgrp)),
            std::string::npos);
  // a moves to group 77 while blocking.
  int32_t old = a->pgrp;
  sched_set_pgrp(a, 77);
  EXPECT_EQ(pgrp_waiters_first(old), b);
  EXPECT_EQ(pgrp_waiters_first(77), a);
  EXPECT_EQ(find_group_member(77, false), a);
  EXPECT_EQ(find_group_member(77, true), nullptr);  // no forms here
  wake_group(77);
  EXPECT_EQ(a->state, PS_RUNNING);
  EXPECT_EQ(pgrp_waiters_first(77), nullptr);
  EXPECT_EQ(b->state, PS_BLOCKING);
  // Leaving the blocking state any way takes the process off the list.
  make_sleeping(b);
  EXPECT_EQ(pgrp_waiters_first(old), nullptr);
  make_blocking(b);
  make_terminating(b);
  EXPECT_EQ(pgrp_waiters_first(old), nullptr);
  // A running process that changes its group joins no list.
  sched_set_pgrp(a, 78);
  EXPECT_EQ(pgrp_waiters_first(78), nullptr);
  EXPECT_EQ(a->pgrp, 78);
  wake_process(a->pid);
  EXPECT_EQ(a->state, PS_RUNNING);
  vm_trace_word = 0;
  Run();
}

TEST_F(SchedTest, KillGroupEndsTheGroupsProcesses) {
  proc_header *a = Start("ends", "otsrun0046");
  proc_header *b = Start("ends", "otsrun0047");
  ASSERT_TRUE(a && b);
  sched_set_pgrp(b, 90);
  make_sleeping(b);
  kill_group(90);
  EXPECT_EQ(b->state, PS_TERMINATING);
  EXPECT_EQ(a->state, PS_RUNNING);
  Run();
}

struct SwitchLog {
  std::vector<std::string> calls;
};
SwitchLog *switch_log;

TEST_F(SchedTest, SwitchHooksRunForTheOldAndTheNewProcess) {
  SwitchLog log;
  switch_log = &log;
  vm_debugger.prof_switch_out = [](proc_header *p) { switch_log->calls.push_back("out " + std::to_string(p->pid)); };
  vm_debugger.prof_switch_in = [](proc_header *p) { switch_log->calls.push_back("in " + std::to_string(p->pid)); };
  vm_sched_hooks.set_data_lang = [](int32_t l) { switch_log->calls.push_back("lang " + std::to_string(l)); };
  vm_sched_hooks.set_time_zone = [](const char *tz) { switch_log->calls.push_back(std::string("tz ") + tz); };
  vm_debugger.prof_end = [](proc_header *p, int how) {
    switch_log->calls.push_back("end " + std::to_string(p->pid) + " " + std::to_string(how));
  };
  timeslice = 3;
  proc_header *a = Start("count", "otsrun0048");
  proc_header *b = Start("count", "otsrun0049");
  ASSERT_TRUE(a && b);
  a->data_lang = 2;
  b->data_lang = -1;
  std::snprintf(a->tz, sizeof a->tz, "%s", "UTC");
  std::snprintf(b->tz, sizeof b->tz, "%s", "Asia/Tokyo");
  std::string pa = std::to_string(a->pid), pb = std::to_string(b->pid);
  Run();
  ASSERT_GE(log.calls.size(), 8u);
  // From the initial process to a: no switch-out; then a to b and back.
  std::vector<std::string> first(log.calls.begin(), log.calls.begin() + 8);
  std::vector<std::string> want = {"lang 2", "in " + pa, "tz UTC", "out " + pa, "in " + pb, "tz Asia/Tokyo",
                                   "out " + pb, "lang 2"};
  EXPECT_EQ(first, want);
  EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), "end " + pa + " 0"), log.calls.end());
}

struct PollCase {
  int32_t interval, count;
  bool blocking, sleeping, input;
  int32_t want_interval, want_count;
  bool want_dispatch;
};

bool poll_pending = false;
int dispatched = 0;

TEST_F(SchedTest, PollIntervalRules) {
  maxinterval = 100;
  const PollCase cases[] = {
      {40, 40, false, true, true, 10, 0, true},      // input found: a quarter
      {40, 41, true, false, false, 41, 0, false},    // an empty poll: one more
      {100, 100, true, false, false, 100, 0, false}, // not beyond maxinterval
      {40, 10, true, false, false, 40, 11, false},   // not yet: counted
      {40, 40, false, false, true, 100, 41, false},  // nothing waits: no poll, back to maxinterval
      {40, 10, false, true, false, 100, 11, false},  // only sleepers, not yet due: maxinterval
  };
  vm_ui.poll_input = [] { return poll_pending; };
  vm_ui.dispatch_input = [] { ++dispatched; };
  proc_header *a = Start("ends", "otsrun0050");
  proc_header *b = Start("ends", "otsrun0051");
  ASSERT_TRUE(a && b);
  for (const PollCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "interval " << c.interval << " count " << c.count);
    make_running(b);
    if (c.blocking) make_blocking(b);
    if (c.sleeping) make_sleeping(b);
    poll_interval = c.interval;
    poll_count = c.count;
    poll_pending = c.input;
    dispatched = 0;
    EXPECT_EQ(PassFor(a, -2), 0);
    EXPECT_EQ(poll_interval, c.want_interval);
    EXPECT_EQ(poll_count, c.want_count);
    EXPECT_EQ(dispatched, c.want_dispatch ? 1 : 0);
  }
  make_running(b);
  Release();
  Run();
}

TEST_F(SchedTest, OneShotAndBonusSlices) {
  proc_header *a = Start("ends", "otsrun0052");
  ASSERT_NE(a, nullptr);
  a->time_slice = 100;
  a->one_shot_slice = 50;
  int32_t t0 = a->ticks;
  PassFor(a, -2);
  EXPECT_EQ(vm_regs.slice_count, 50);
  EXPECT_EQ(a->ticks, t0 + 100);  // ticks grow by the time slice all the same
  EXPECT_EQ(a->one_shot_slice, 0);
  PassFor(a, -2);
  EXPECT_EQ(vm_regs.slice_count, 100);
  // The CPU boost.
  a->bonus_ticks = 7;
  vm_regs.slice_count = 40;
  int32_t t1 = a->ticks;
  add_bonus_ticks();
  EXPECT_TRUE(vm_regs.vm_flags & VM_BONUS);
  EXPECT_EQ(vm_regs.slice_count, 7);
  EXPECT_EQ(a->ticks, t1 - 40 + 7);
  add_bonus_ticks();  // already boosted: nothing
  EXPECT_EQ(a->ticks, t1 - 40 + 7);
  PassFor(a, -2);
  EXPECT_EQ(vm_regs.slice_count, 7);
  EXPECT_EQ(a->ticks, t1 - 40 + 14);
  vm_regs.slice_count = 3;
  del_bonus_ticks();
  EXPECT_FALSE(vm_regs.vm_flags & VM_BONUS);
  EXPECT_EQ(vm_regs.slice_count, 0);
  EXPECT_EQ(a->ticks, t1 - 40 + 11);
  PassFor(a, -2);
  EXPECT_EQ(vm_regs.slice_count, 100);
  // Request -3: the same process, and the loop is told to return.
  EXPECT_EQ(PassFor(a, -3), 1);
  EXPECT_EQ(cur_proc, a);
  Release();
  Run();
}

TEST_F(SchedTest, ZombieStaysUntilItsParentTakesNote) {
  proc_header *parent = Start("ends", "otsrun0053");
  Assemble("ends", "otsrun0054");
  ASSERT_NE(parent, nullptr);
  PassFor(parent, -2);
  proc_header *kid = create_process("otsrun0054", 1, nullptr, nullptr);
  ASSERT_NE(kid, nullptr);
  EXPECT_EQ(parent->nchildren, 1);
  kid->result = al_alloc(16, AL_DEFAULT | AL_FREEABLE | AL_ZERO);
  void *result = kid->result;
  parent->sig_mask = 0x20;
  parent->sig_pending = 0x20;
  int32_t kid_pid = kid->pid;
  vm_trace_word = 0x20000;
  end_process(kid, 0);
  EXPECT_EQ(kid->phase, 2);
  EXPECT_STREQ(kid->session, "<defunct>");
  EXPECT_NE(Trace().find("process " + std::to_string(kid->pid) + " turned into a zombie\n"), std::string::npos);
  for (int i = 0; i < 3; ++i) PassFor(parent, -2);
  EXPECT_EQ(terminating_queue.head, kid);  // still there across passes
  EXPECT_EQ(kid->phase, 2);
  // The parent took note of the earlier child: this one's end reaches it and it is freed.
  parent->sig_pending = 0;
  make_sleeping(parent);
  PassFor(parent, -2);
  EXPECT_EQ(terminating_queue.head, nullptr);
  EXPECT_EQ(parent->sig_pending, 0x20u);
  EXPECT_EQ(parent->child_pid, kid_pid);
  EXPECT_EQ(parent->result, result);
  EXPECT_EQ(parent->nchildren, 0);
  EXPECT_EQ(parent->state, PS_RUNNING);  // a sleeping parent is woken
  vm_trace_word = 0;
  Release();
  Run();
}

TEST_F(SchedTest, DestroyPhasesRefuseWhatTheyMayNotDo) {
  proc_header *a = Start("ends", "otsrun0055");
  ASSERT_NE(a, nullptr);
  process_destroy_fase_2(a);  // running: left alone
  EXPECT_TRUE(Said("process " + std::to_string(a->pid) + " has wrong state 1"));
  EXPECT_EQ(a->state, PS_RUNNING);
  process_destroy_fase_1(a);
  EXPECT_EQ(a->state, PS_TERMINATING);
  EXPECT_EQ(a->phase, 1);
  process_destroy_fase_1(a);
  EXPECT_TRUE(Said("process is allready in fase 1"));
  process_destroy_fase_2(initial_process);
  EXPECT_TRUE(Said("cannot unlink initial process"));
  make_running(a);  // terminating: refused
  EXPECT_TRUE(Said("cannot make terminating process " + std::to_string(a->pid) + " running"));
  EXPECT_EQ(a->state, PS_TERMINATING);
  int32_t pid = a->pid;
  process_destroy_fase_2(a);
  EXPECT_EQ(find_process(pid), nullptr);
  EXPECT_EQ(terminating_queue.head, nullptr);
}

// One pass: the process that ran restarts at 20 - nice, every runnable one gains 20, and the
// highest wins in a signed 16-bit comparison; on a tie the earlier candidate stays.
TEST_F(SchedTest, PriorityRuleIn16Bits) {
  proc_header *a = Start("ends", "otsrun0056");
  proc_header *b = Start("ends", "otsrun0057");
  proc_header *c = Start("ends", "otsrun0058");
  ASSERT_TRUE(a && b && c);
  a->nice = 5;
  b->priority = 32760;  // + 20 wraps to -32756: lowest of all
  c->priority = 100;
  PassFor(a, 0);
  EXPECT_EQ(a->priority, 20 - 5 + 20);
  EXPECT_EQ(b->priority, int16_t(-32756));
  EXPECT_EQ(c->priority, 120);
  EXPECT_EQ(cur_proc, c);
  // c ran: it restarts at 20, below a's 40, so a becomes the candidate; b and c, gaining 20 in
  // their turn, only tie with it and a stays.
  a->priority = 20;
  b->priority = 20;
  PassFor(c, 0);
  EXPECT_EQ(a->priority, 40);
  EXPECT_EQ(b->priority, 40);
  EXPECT_EQ(c->priority, 40);
  EXPECT_EQ(cur_proc, a);
  // A negative nice favours the one that just ran: c restarts at 50 and ends at 70, above the
  // 60 of the others.
  c->nice = -30;
  PassFor(c, 0);
  EXPECT_EQ(a->priority, 60);
  EXPECT_EQ(b->priority, 60);
  EXPECT_EQ(c->priority, 70);
  EXPECT_EQ(cur_proc, c);
  Release();
  Run();
}

// State changes that may not happen are reported and change nothing; those already made are
// only traced.
TEST_F(SchedTest, RefusedStateChanges) {
  proc_header *a = Start("ends", "otsrun0059");
  proc_header *b = Start("ends", "otsrun0060");
  ASSERT_TRUE(a && b);
  const std::string pa = std::to_string(a->pid), pb = std::to_string(b->pid);
  vm_trace_word = 0x20000;  // -dbgsched
  make_running(a);
  EXPECT_NE(Trace().find("process " + pa + " allready running\n"), std::string::npos);
  make_running(initial_process);
  EXPECT_NE(Trace().find("init process is illegal here\n"), std::string::npos);
  EXPECT_EQ(initial_process->state, PS_INIT);
  make_blocking(b);
  make_blocking(b);
  EXPECT_NE(Trace().find("process " + pb + " allready blocking\n"), std::string::npos);
  make_terminating(b);
  make_terminating(b);
  EXPECT_NE(Trace().find("process " + pb + " allready terminating\n"), std::string::npos);
  EXPECT_TRUE(Messages().empty());
  make_blocking(b);
  EXPECT_TRUE(Said("cannot make terminating process " + pb + " blocking"));
  make_sleeping(b);
  EXPECT_TRUE(Said("cannot make terminating process " + pb + " sleeping"));
  EXPECT_EQ(b->state, PS_TERMINATING);
  EXPECT_EQ(terminating_queue.head, b);
  vm_trace_word = 0;
  Release();
  Run();
}

}  // namespace

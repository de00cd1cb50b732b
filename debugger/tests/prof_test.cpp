// The profiler's records and measurement, on assembled programs run with every process profiled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builtins/tests/text_fixture.h"
#include "base/al_path.h"
#include "tests/test_util.h"
#include "tools/objasm.h"
#include "debugger/dbg_install.h"
#include "dbc/dbc_seams.h"
#include "debugger/prof.h"
#include "vm/vm_hooks.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_builtins.h"
#include "vm/vm_resources.h"

namespace {

// A clock the test moves: every reading advances user time by 1 ms and real time by 2 ms.
int64_t fake_user = 0, fake_real = 0, fake_system = 0;
// A span measured with this clock counts the readings in it: two readings from start to stop give
// 2 ms of user and 4 ms of real time. System time stands still unless a test moves it, so a system
// figure above zero comes from the test's own change.
bool fake_clock(int64_t *u, int64_t *s, int64_t *r) {
  *u = fake_user += 1;
  *s = fake_system;
  *r = fake_real += 2;
  return true;
}

class ProfTest : public text_test::TextTest {
 protected:
  // The services are installed before the profiler's globals are changed, and the old values of
  // profile_all and prof_dir are kept for TearDown. Resetting the shell state lets every test act
  // as a new shell, which matters for things done once per shell, such as the system page.
  void SetUp() override {
    TextTest::SetUp();
    debugger_install_services();
    saved_profile_ = profile_all;
    profile_all = "1";
    prof_clock = fake_clock;
    saved_dir_ = prof_dir;
    prof_dir = dir_.path().c_str();
    prof_reset_shell_state_for_test();
    prof_tools_version_lookup = nullptr;  // no development table here
    // Every page's records agree with their arcs.
    prof_on_end = [this](prof_process &pp) {
      // Runs for every profiled process that ends, not just the one a test is about. A test that
      // spoils the records on purpose must clear check_consistency_ first, or it fails here.
      if (check_consistency_) EXPECT_EQ(prof_consistency_report(pp), "");
      Inspect(pp);
    };
  }
  void TearDown() override {
    // The hook holds a pointer to this fixture, so it is taken away before the base teardown can
    // end further processes.
    prof_on_end = nullptr;
    prof_dir = saved_dir_;
    profile_all = saved_profile_;
    TextTest::TearDown();
  }
  // Derived fixtures check the records or copy figures out of them within this call.
  virtual void Inspect(prof_process &) {}
  // The function record of the object's function named `name`.
  static prof_rec *Function(prof_process &pp, const std::string &name) {
    // Entry 0 of each function table is skipped, and the first match over all objects wins. The
    // answer is null when no object has the name, so callers test it before use.
    for (auto &[o, t] : pp.objects)
      for (size_t i = 1; i < t->functions.size(); ++i)
        if (t->functions[i].name == name) return &t->functions[i];
    return nullptr;
  }
  const char *saved_profile_ = nullptr;
  const char *saved_dir_ = nullptr;
  bool check_consistency_ = true;
  ntv_test::TempDir dir_;
};

// sub counts `depth` down and calls itself while it is not 0.
std::string Recursive(int depth) {
  // sub decrements before it tests, so depth 3 gives three activations: 3 to 2, 2 to 1, and 1 to
  // 0, where it returns. The depth must be at least 1, since 0 would become -1 and miss the test
  // for 0.
  return "object relno=72 flags=NAMES\n"
         "symbol depth LONG|EXTERN\n"
         "function sub entry=sub\n"
         "code\n  NOP\n  PUSH depth\n  PUSHBYTE " + std::to_string(depth) + "\n  MOVE\n"
         "  F_JSR_0P sub\n  JSR_0P \"exit\"\n"
         "sub:\n  SUB_TEXT link sub\n  X_DECR depth\n  PUSH depth\n  F_TBEQ done\n  B_JSR_0P sub\n"
         "done:\n  RET\nlink:\n  SUB_LINK args= locals=\nend\n";
}

// Figures copied out at the end of the process, so that the test body can compare them after the
// run. A max_depth still at -1 means that no record of sub was found.
struct Seen {
  bool ended = false;
  int32_t max_depth = -1, capacity = 0;
  uint32_t own_count = 0;
  std::vector<uint32_t> level_counts;
  bool level_names = true;
  int32_t record_count = 0;
  size_t pool = 0;
};

class RecursionTest : public ProfTest {
 protected:
  void Inspect(prof_process &pp) override {
    // The outermost activation is counted in the function's own record and the deeper ones in
    // level records 1 to max_depth. A level record carries the same name, its depth, and a
    // levels_capacity of -1, since it has no levels of its own.
    prof_rec *r = Function(pp, "sub");
    seen.ended = pp.closed;
    if (!r) return;
    seen.max_depth = r->max_depth;
    seen.capacity = r->levels_capacity;
    seen.own_count = r->count;
    for (int32_t k = 1; k <= r->max_depth; ++k) {
      prof_rec *l = r->level(k);
      // A missing level is noted as count 0, so the comparison in the test fails instead of the
      // run crashing.
      seen.level_counts.push_back(l ? l->count : 0);
      seen.level_names &= l && l->name == "sub" && l->depth == k && l->levels_capacity == -1;
    }
    seen.record_count = pp.record_count;
    seen.pool = pp.level_pool.size();
  }
  Seen seen;
};

TEST_F(RecursionTest, ThreeDeepUsesTheOwnRecordAndTwoLevelRecords) {
  RunText(Recursive(3));
  ASSERT_TRUE(seen.ended) << AllMessages();
  EXPECT_EQ(seen.max_depth, 2);
  EXPECT_EQ(seen.capacity, 5);  // still inline
  // The own record counts the outermost call alone; the two calls inside it are in levels 1 and 2,
  // one each.
  EXPECT_EQ(seen.own_count, 1u);
  EXPECT_EQ(seen.level_counts, (std::vector<uint32_t>{1, 1}));
  EXPECT_TRUE(seen.level_names);
  EXPECT_EQ(seen.pool, 2u);
}

TEST_F(RecursionTest, LevelsGrowFromInlineToTenThenDoubling) {
  // Level k needs a capacity above k. Depth 5 reaches level 4 and stays in the 5 inline places;
  // depth 6 reaches level 5 and moves to 10; depth 11 reaches level 10 and needs 20; depth 25
  // reaches level 24 and needs 40.
  struct Case {
    int depth;
    int32_t capacity;
  } cases[] = {{5, 5}, {6, 10}, {11, 20}, {25, 40}};
  for (const Case &c : cases) {
    // Both the copied figures and the shared end flag must be reset for each case, or a run that
    // did nothing could pass on the values of the one before.
    seen = Seen{};
    vm_test::AllEnded() = false;
    RunText(Recursive(c.depth));
    ASSERT_TRUE(seen.ended) << c.depth << AllMessages();
    EXPECT_EQ(seen.max_depth, c.depth - 1) << c.depth;
    EXPECT_EQ(seen.capacity, c.capacity) << c.depth;
    EXPECT_EQ(seen.level_counts, std::vector<uint32_t>(size_t(c.depth - 1), 1)) << c.depth;
    EXPECT_TRUE(seen.level_names) << c.depth;
  }
}

// The test's built-in "mtime" (mode): what the mode does, set by each test.
std::function<void(int32_t)> &Action() {
  // A built-in is installed as a plain function and cannot capture, so the tests pass their action
  // through this static.
  static std::function<void(int32_t)> a;
  return a;
}
int ActionBuiltin(int argc) {
  // Without an action the call does nothing, and the argument is optional, so programs may call
  // the built-in with no mode.
  if (Action()) Action()(bi_opt_lval(argc, 1));
  return BI_DONE;
}

// A built-in that brackets itself with a label chosen by its mode.
void Bracketed(int32_t mode) {
  // The mode indexes the labels unchecked and must be 0 to 2; kTwoSites counts through just these
  // values.
  static const char *const labels[] = {"customer-a", "customer-b", "invoices"};
  vm_debugger.prof_builtin_on();
  vm_debugger.prof_builtin_off("%s", labels[mode]);
}

// The sum of the callee's own time over every arc into r equals r's total self time, and the
// arcs' counts its count (records of objects whose call sites are all kept).
void ExpectArcsAddUp(prof_process &pp, const prof_rec &r) {
  // Arcs are numbered from 1, and prof_arc_free is the last one in use, which is why the loop
  // includes it.
  prof_times sum;
  uint32_t count = 0;
  for (uint32_t a = 1; a <= pp.prof_arc_free; ++a)
    if (pp.arcs[a].self == &r) {
      sum = prof_add(sum, pp.arcs[a].tot_self);
      count += pp.arcs[a].count;
    }
  // Seconds and nanoseconds are joined into one 64-bit number, so a carry between the two parts
  // cannot make equal times look different. In 32 bits the product would overflow from 3 seconds
  // on.
  EXPECT_EQ(sum.user.sec * 1000000000LL + sum.user.nsec, r.tot_self.user.sec * 1000000000LL + r.tot_self.user.nsec) << r.name;
  EXPECT_EQ(sum.real.sec * 1000000000LL + sum.real.nsec, r.tot_self.real.sec * 1000000000LL + r.tot_self.real.nsec) << r.name;
  EXPECT_EQ(count, r.count) << r.name;
}

// Parts of a millisecond are cut off, which loses nothing with the test clock, as it moves in
// whole milliseconds.
int64_t Ms(prof_time t) { return int64_t(t.sec) * 1000 + t.nsec / 1000000; }

class ArcTest : public ProfTest {
 protected:
  void SetUp() override {
    ProfTest::SetUp();
    // Installed after the base setup, so that this is the function in force under the name while
    // the test runs.
    builtin_install("mtime", ActionBuiltin);
    Action() = nullptr;
  }
  void TearDown() override {
    // The action outlives the fixture, so it is dropped here; otherwise the next test's programs
    // would run it.
    Action() = nullptr;
    ProfTest::TearDown();
  }
  void Inspect(prof_process &pp) override {
    // Set even when the test gave no function. Failed checks inside inspect return from that
    // function alone, and without this flag a run in which no profiled process ended would look
    // like a success.
    inspected = true;
    if (inspect) inspect(pp);
  }
  // The arcs into the record r.
  static std::vector<const prof_arc *> ArcsInto(prof_process &pp, const prof_rec *r) {
    // The pointers lead into pp.arcs and hold only as long as that vector is not resized, so they
    // are for use within inspect.
    std::vector<const prof_arc *> out;
    for (uint32_t a = 1; a <= pp.prof_arc_free; ++a)
      if (pp.arcs[a].self == r) out.push_back(&pp.arcs[a]);
    return out;
  }
  static prof_rec *Called(prof_process &pp, const std::string &name) {
    // Looks among the called records, where the built-ins are, and not among the object's
    // functions; null when nothing of that name was called.
    for (auto &[o, t] : pp.objects)
      for (prof_rec &c : t->called)
        if (c.name == name) return &c;
    return nullptr;
  }
  bool inspected = false;
  std::function<void(prof_process &)> inspect;
};

// main calls f from two sites; f calls the built-in from one site in a loop of three (labels
// "customer-a", "customer-b" share their first 8 characters, "invoices" differs).
const char *kTwoSites = R"(object relno=72 flags=NAMES
symbol mode LONG|EXTERN
function f entry=f
code
  NOP
  F_JSR_0P f
  F_JSR_0P f
  JSR_0P "exit"
f:
  SUB_TEXT link f
  PUSH mode
  PUSHBYTE 0
  MOVE
again:
  PUSH mode
  JSR_P "mtime" 1
  X_INCR mode
  PUSH mode
  PUSHBYTE 3
  B_CBNE again
  RET
link:
  SUB_LINK args= locals=
end
)";

TEST_F(ArcTest, CallSitesAndLabelsKeyTheArcs) {
  Action() = Bracketed;
  inspect = [&](prof_process &pp) {
    prof_rec *f = Function(pp, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->count, 2u);
    // Two call sites in one caller: two arcs, each called once, both from the root.
    std::vector<const prof_arc *> into_f = ArcsInto(pp, f);
    ASSERT_EQ(into_f.size(), 2u);
    for (const prof_arc *a : into_f) {
      EXPECT_EQ(a->count, 1u);
      EXPECT_EQ(a->parent, &pp.root);
    }
    prof_rec *m = Called(pp, "mtime");
    ASSERT_NE(m, nullptr);
    // Two calls of f with modes 0, 1 and 2 each make six. Modes 0 and 1 share the key "customer"
    // and so give 2 + 2 = 4 on one arc, which keeps the first label it was given; mode 2 gives the
    // other 2.
    EXPECT_EQ(m->count, 6u);
    // One call site: the labels alike in their first 8 characters share an arc.
    std::vector<const prof_arc *> into_m = ArcsInto(pp, m);
    ASSERT_EQ(into_m.size(), 2u);
    std::map<std::string, uint32_t> by_label;
    for (const prof_arc *a : into_m) {
      EXPECT_EQ(a->parent, f);
      by_label[a->label] = a->count;
    }
    EXPECT_EQ(by_label, (std::map<std::string, uint32_t>{{"customer-a", 4}, {"invoices", 2}}));
    ExpectArcsAddUp(pp, *f);
    ExpectArcsAddUp(pp, *m);
    // The caller's descendants' time is its built-in children's time.
    prof_times children;
    // f calls nothing but the built-in, so own and descendants' time summed over these two arcs
    // must be the whole of f's descendants' time.
    for (const prof_arc *a : into_m) children = prof_add(children, prof_add(a->tot_self, a->tot_desc));
    EXPECT_EQ(Ms(f->tot_desc.real), Ms(children.real));
  };
  RunText(kTwoSites);
  EXPECT_TRUE(inspected) << AllMessages();
}

TEST_F(ArcTest, ASwitchedOutProcessBooksNoCpuTimeButItsRealTime) {
  // The built-in is switched out while other processes use 10 s of CPU and 10 s pass.
  Action() = [](int32_t) {
    // The clocks are moved between the switch out and the switch in. User and system time used
    // there belongs to other processes and is dropped, but the real time did pass for this one and
    // is kept.
    vm_debugger.prof_switch_out(cur_proc);
    fake_user += 10000;
    fake_system += 10000;
    fake_real += 10000;
    vm_debugger.prof_switch_in(cur_proc);
  };
  inspect = [&](prof_process &pp) {
    prof_rec *f = Function(pp, "f");
    ASSERT_NE(f, nullptr);
    // What remains of user time is the 1 ms per reading of the clock; a single switch booked by
    // mistake would add 10000 ms. The time is f's own, because this action does not bracket itself
    // as a built-in.
    EXPECT_LT(Ms(f->tot_self.user), 1000);
    EXPECT_EQ(Ms(f->tot_self.system), 0);
    EXPECT_GE(Ms(f->tot_self.real), 60000);  // six switches of 10 s
    ExpectArcsAddUp(pp, *f);
  };
  RunText(kTwoSites);
  EXPECT_TRUE(inspected) << AllMessages();
}

// A special section's label naming another process: a running one links to its page, an
// unknown one reads "no ses code"; a nested start and an end while a function runs change nothing.
TEST_F(ArcTest, SpecialSectionsAndTheirLabels) {
  static int32_t pid = 0;
  Action() = [](int32_t mode) {
    switch (mode) {
      case 0:
        pid = cur_proc->pid;
        // No section is open at this point, so the end must be ignored. Likewise the start of 5
        // inside 3 is refused, and the end that follows closes 3.
        sys_s_auto_off("x", "y", 3, "none running");  // f runs: nothing
        sys_s_auto_on(3);
        sys_s_auto_on(5);  // nested: refused
        sys_s_auto_off_session(cur_proc->pid, "", "w.await.and.activate", 3, "3GL sleep");
        break;
      case 1:
        sys_s_auto_on(5);
        vm_debugger.sys_s_auto_off_session(31999, "bucket wait", 5, "receive.bucket$");  // as the VM calls it
        break;
    }
  };
  inspect = [&](prof_process &pp) {
    prof_rec *f = Function(pp, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->count, 2u);
    std::vector<std::string> labels;
    for (auto &[o, t] : pp.objects)
      for (prof_rec &s : t->specials) {
        for (const prof_arc *a : ArcsInto(pp, &s)) {
          labels.push_back(a->label);
          EXPECT_EQ(a->parent, f);
        }
        // Each of the two calls of f opens both sections once, which gives 2 for each id. A nested
        // start that was accepted would raise the count of 5, and a section left open would show
        // in special_running.
        if (s.special_id == 3) EXPECT_EQ(s.count, 2u);
        if (s.special_id == 5) EXPECT_EQ(s.count, 2u);
        EXPECT_EQ(s.special_running, 0u);
      }
    std::sort(labels.begin(), labels.end());
    // A section inside a function is keyed by the function's own call site: f has two.
    ASSERT_EQ(labels.size(), 4u);
    // The sort puts "r." before "w.". The first 8 characters, "r.b31999", are the key of the arc;
    // the text after them comes from the last argument without its closing "$", then the note for
    // a process that is not running, padded with blanks.
    EXPECT_EQ(labels[0], "r.b31999receive.bucket(no ses code 31999)                ");
    EXPECT_EQ(labels[1], labels[0]);
    char key[16];
    // Three characters and five digits fill the 8 of the key, so the comparison with the first 8
    // characters holds for a pid of up to five digits.
    std::snprintf(key, sizeof key, "w.a%05d", int(pid));
    EXPECT_EQ(labels[2].substr(0, 8), key);
    EXPECT_NE(labels[2].find("<A HREF=\"profile."), std::string::npos) << labels[2];
  };
  RunText(R"(object relno=72 flags=NAMES
symbol mode LONG|EXTERN
function f entry=f
code
  NOP
  F_JSR_0P f
  F_JSR_0P f
  JSR_0P "exit"
f:
  SUB_TEXT link f
  PUSHBYTE 0
  JSR_P "mtime" 1
  PUSHBYTE 1
  JSR_P "mtime" 1
  RET
link:
  SUB_LINK args= locals=
end
)");
  EXPECT_TRUE(inspected) << AllMessages();
}

// main calls f, f calls g, g calls h; h calls the built-in, which closes the profile.
const char *kThreeDeep = R"(object relno=72 flags=NAMES
symbol mode LONG|EXTERN
function f entry=f
function g entry=g
function h entry=h
code
  NOP
  F_JSR_0P f
  JSR_0P "exit"
f:
  SUB_TEXT linkf f
  F_JSR_0P g
  RET
g:
  SUB_TEXT linkg g
  F_JSR_0P h
  RET
h:
  SUB_TEXT linkh h
  PUSH mode
  JSR_P "mtime" 1
  RET
linkf:
  SUB_LINK args= locals=
linkg:
  SUB_LINK args= locals=
linkh:
  SUB_LINK args= locals=
end
)";

TEST_F(ArcTest, ClosingEndsTheOpenMeasurementsOnce) {
  struct Case {
    int32_t mode;
    const char *section_label;  // the label of the section's arc ("" none)
  } cases[] = {{0, ""}, {1, "    exitexit"}};
  // The statics keep their values from one case to the next, so the label is cleared here;
  // otherwise a label left by another case could be taken for this one's.
  for (const Case &c : cases) {
    static int32_t closes[2];
    static double totals[2];
    static std::string label;
    label.clear();
    Action() = [](int32_t mode) {
      if (mode == 1) sys_s_auto_on(3);
      // Fetched before the close and read again after both closes: the profile's record stays in
      // place when the profile is closed, and just its measurements end.
      prof_process *pp = prof_of(cur_proc);
      closes[0] = prof_close(cur_proc);
      totals[0] = pp->total_real;
      // Looked for after the first close, because with mode 1 the section is still open then and
      // it is the close that ends it. The label expected is "exit" set right in 8 characters as
      // the key, followed by the text "exit".
      for (uint32_t a = 1; a <= pp->prof_arc_free; ++a)
        if (pp->arcs[a].self && pp->arcs[a].self->kind == PROF_SPECIAL) label = pp->arcs[a].label;
      closes[1] = prof_close(cur_proc);  // a second close changes nothing
      totals[1] = pp->total_real;
    };
    inspect = [&](prof_process &pp) {
      EXPECT_TRUE(pp.closed);
      EXPECT_TRUE(pp.stack.empty());
      for (const char *name : {"f", "g", "h"}) {
        prof_rec *r = Function(pp, name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->count, 1u) << name;  // booked once at close, not again at the return
        ExpectArcsAddUp(pp, *r);
      }
      // f is the one function main calls, so the root's descendants' time is f's own time together
      // with that of its descendants.
      EXPECT_EQ(Ms(pp.root.tot_desc.real), Ms(prof_add(Function(pp, "f")->tot_self, Function(pp, "f")->tot_desc).real));
      EXPECT_GT(pp.total_real, 0.0);
    };
    inspected = false;
    vm_test::AllEnded() = false;
    // Six characters are replaced, the length of the NOP line, and the same line is put back with
    // the assignment of the mode behind it. All calls stay as they were.
    RunText(std::string(kThreeDeep).replace(std::string(kThreeDeep).find("  NOP\n"), 6,
                                            "  NOP\n  PUSH mode\n  PUSHBYTE " + std::to_string(c.mode) + "\n  MOVE\n"));
    EXPECT_TRUE(inspected) << AllMessages();
    EXPECT_EQ(closes[0], 0);
    EXPECT_EQ(closes[1], 0);
    EXPECT_EQ(totals[1], totals[0]);
    EXPECT_EQ(label, c.section_label) << c.mode;
  }
}

TEST_F(ArcTest, TheTracesOfLevelFour) {
  static std::string traced;
  traced.clear();
  Action() = [](int32_t mode) {
    if (mode != 1) return;
    // Level and writer are set for the rest of this action, with the close inside it, and go back
    // when it returns. The writer is a plain function pointer, hence the static string.
    ntv_test::Saved<int32_t> level(vm_trace_level, 4);
    ntv_test::Saved<void (*)(const char *)> writer(vm_trace_writer, [](const char *t) { traced += t; });
    // The start of 5 is refused because 3 is open, and the close then has to end 3 itself; the
    // lines looked for below show both.
    sys_s_auto_on(3);
    sys_s_auto_on(5);
    prof_close(cur_proc);
  };
  RunText(kTwoSites);
  EXPECT_TRUE(inspected) << AllMessages();
  for (const char *line : {"sys_s_auto_on(3)\n", "sys_s_auto_on(5) NESTED CALL ABORTED!!!!\n",
                           "prof_close: handle pending sys_s_auto_off()\n",
                           "sys_s_auto_off(3, \"during process_exit\", \"exit\", \"exit\")\n", "Msr Arc for ",
                           "@             special at arc ", "Uln Arc for "})
    EXPECT_NE(traced.find(line), std::string::npos) << line << "\n" << traced.substr(0, 2000);
}

// Process B waits inside h (main, f, g, h active); process A closes B's profile with times.close.
TEST_F(ArcTest, TimesCloseClosesAnotherProcessByItsFrames) {
  static bool closed;
  static int32_t result;
  closed = false;
  // A value that a close does not answer, so that 0 at the end proves times.close ran and its
  // answer arrived.
  result = 7;
  Action() = [](int32_t) {
    // Waiting makes the VM enter the built-in again later, which keeps f, g and h open in B. Once
    // A has closed the profile the re-entry flag is cleared, and the built-in ends like any other
    // call.
    if (!closed) bi_wait();
    else vm_regs.vm_flags &= ~VM_RE_ENTRY;
  };
  std::string b = "otsclb" + std::to_string(getpid() % 1000);
  std::string error;
  ASSERT_TRUE(objasm_write_file(kThreeDeep, vm_test::RunInst().ObjectFile(b), &error)) << error;
  // Process B is created before A's program is run, so that it can reach its wait inside h before
  // A closes its profile.
  proc_header *pb = create_process(b.c_str(), 1, nullptr, nullptr);
  ASSERT_NE(pb, nullptr);
  int32_t b_pid = pb->pid;
  builtin_install(text_test::kFeed, [](int argc) {
    result = get_lval(bi_arg(1));
    closed = true;
    return BI_DONE;
  });
  bool seen_b = false;
  inspect = [&](prof_process &pp) {
    // A's own profile ends in the same run and comes through here too; it has none of these
    // functions.
    if (pp.process->pid != b_pid) return;
    seen_b = true;
    EXPECT_TRUE(pp.stack.empty());
    for (const char *name : {"f", "g", "h"}) {
      prof_rec *r = Function(pp, name);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->count, 1u) << name;
      ExpectArcsAddUp(pp, *r);
    }
  };
  // A passes B's pid to times.close and hands the answer on to the feed built-in, which stores it
  // and lets B go on.
  RunText("object relno=72 flags=NAMES\ncode\n  NOP\n  PUSHLONG " + std::to_string(b_pid) +
          "\n  JSR \"times.close\" 1\n  JSR_P \"" + text_test::kFeed + "\" 1\n  JSR_0P \"exit\"\nend\n");
  EXPECT_EQ(result, 0) << AllMessages();
  EXPECT_TRUE(seen_b);
}

// Process A puts process B to sleep and wakes it again: the wait is B's, not A's.
TEST_F(ArcTest, SleepOfAnotherProcessIsThatProcesssWait) {
  static bool released;
  released = false;
  Action() = [](int32_t) {
    if (!released) bi_wait();
    else vm_regs.vm_flags &= ~VM_RE_ENTRY;
  };
  std::string b = "otsslb" + std::to_string(getpid() % 1000);
  std::string error;
  ASSERT_TRUE(objasm_write_file(kThreeDeep, vm_test::RunInst().ObjectFile(b), &error)) << error;
  proc_header *pb = create_process(b.c_str(), 1, nullptr, nullptr);
  ASSERT_NE(pb, nullptr);
  int32_t b_pid = pb->pid;
  builtin_install(text_test::kFeed, [](int) {
    released = true;
    return BI_DONE;
  });
  std::map<int32_t, std::vector<std::string>> labels;
  inspect = [&](prof_process &pp) {
    // Arcs of special sections are gathered by the process whose profile holds them, so a wait
    // booked on the wrong process shows under the other pid.
    for (auto &[o, t] : pp.objects)
      for (prof_rec &sp : t->specials)
        for (const prof_arc *a : ArcsInto(pp, &sp)) labels[pp.process->pid].push_back(a->label);
  };
  std::string pid = std::to_string(b_pid);
  RunText("object relno=72 flags=NAMES\ncode\n  NOP\n  PUSHLONG " + pid + "\n  JSR_P \"sleep\" 1\n  PUSHLONG " + pid +
          "\n  JSR_P \"reactivate\" 1\n  PUSHBYTE 0\n  JSR_P \"" + text_test::kFeed + "\" 1\n  JSR_0P \"exit\"\nend\n");
  // The sleep and the wake both come from A, yet the one arc, with the key "   sleep" and the text
  // "sleep", must be in B's profile.
  EXPECT_EQ(labels[b_pid], std::vector<std::string>{"   sleepsleep"}) << AllMessages();
  // An owner enters the map with its first label, so any owner other than B fails here and its
  // label is printed.
  for (auto &[owner, list] : labels)
    if (owner != b_pid) EXPECT_TRUE(list.empty()) << owner << ": " << list.front();
}

// Answers -1 where closing a process that has a profile answers 0, also when that profile is
// closed already.
TEST(ProfClose, AProcessWithoutProfile) { EXPECT_EQ(prof_close(nullptr), -1); }

// ---- the pages ----------------------------------------------------------------------------

std::string ReadAll(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened reads as empty text; the directory test relies on this to show
  // that a page was not written.
  if (!f) return "";
  std::string s;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

// What xmllint reports about an HTML page ("" for a sound one).
std::string XmllintReport(const std::string &path) {
  // xmllint reports on the error stream, so it is joined to the output that is read. A command
  // that cannot be started gives a text of its own, as an empty one would count as a sound page.
  std::string command = "xmllint --html --noout '" + path + "' 2>&1";
  std::FILE *p = popen(command.c_str(), "r");
  if (!p) return "cannot run xmllint";
  std::string out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

size_t Occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The process pages in dir (not the system page), each checked: sound HTML, mode 0600.
std::vector<std::string> ProcessPages(const std::string &dir) {
  std::vector<std::string> pages;
  // The system page's name has just the shell's pid between "profile." and ".html". It is checked
  // like the others but left out of the list, so callers can count the process pages.
  std::string system_page = "profile." + std::to_string(getpid()) + ".html";
  std::FILE *ls = popen(("ls '" + dir + "'").c_str(), "r");
  char line[1024];
  while (ls && std::fgets(line, sizeof line, ls)) {
    std::string name(line);
    // fgets keeps the line end that ls prints, which is not part of the name.
    name.pop_back();
    if (name.rfind("profile.", 0) != 0) continue;
    std::string path = dir + "/" + name;
    EXPECT_EQ(XmllintReport(path), "") << path;
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    if (name != system_page) pages.push_back(path);
  }
  if (ls) pclose(ls);
  return pages;
}

class PageTest : public ArcTest {
 protected:
  void SetUp() override {
    ArcTest::SetUp();
    std::remove(dir_.file("x").c_str());
  }
  // Runs the program and gives the text of its one process page.
  std::string PageOf(const std::string &program, const std::string &name = "", const std::string &dir = "") {
    // Starts a further run within the same test, so the end flag of the run before is reset.
    vm_test::AllEnded() = false;
    RunText(program, name);
    std::vector<std::string> pages = ProcessPages(dir.empty() ? dir_.path() : dir);
    EXPECT_EQ(pages.size(), 1u) << AllMessages();
    std::string text = pages.empty() ? "" : ReadAll(pages[0]);
    // The pages are removed once read, so that a later call in the same test again finds exactly
    // one. The system page stays, and last_page_name still tells the name of the removed page.
    for (const std::string &p : pages) std::remove(p.c_str());
    last_page_name = pages.empty() ? "" : pages[0];
    return text;
  }
  std::string last_page_name;
};

TEST_F(PageTest, PagesGoToTheProfileDirectoryUnderTheSessionCode) {
  // A relative profile directory is taken from HOME, so "rel" leads to the directory made in the
  // temporary one.
  ntv_test::SavedEnv home("HOME", dir_.path().c_str());
  std::string abs = dir_.file("abs"), rel = dir_.file("rel");
  for (const std::string &d : {abs, rel}) mkdir(d.c_str(), 0700);
  struct Case {
    std::string prof_dir, written_to;
  } cases[] = {{abs, abs}, {"rel", rel}};
  Action() = [](int32_t mode) {
    // The seven characters "ses a<b" are padded with nine blanks. The page must show them without
    // the blanks and escaped, while in the file name the blank and the angle bracket each become
    // an underscore.
    std::snprintf(cur_proc->session, sizeof cur_proc->session, "%-16s", "ses a<b");  // trailing blanks
    Bracketed(mode);
  };
  for (const Case &c : cases) {
    prof_dir = c.prof_dir.c_str();
    std::string page = PageOf(kTwoSites, "", c.written_to);
    EXPECT_NE(page.find("Call Graph for session ses a&lt;b pid"), std::string::npos) << c.prof_dir;
    EXPECT_NE(last_page_name.find("/profile." + std::to_string(getpid()) + ".ses_a_b."), std::string::npos)
        << last_page_name;
    EXPECT_NE(page.find("No queries found for session ses a&lt;b"), std::string::npos);
    EXPECT_EQ(page.find("Summary of various wait times"), std::string::npos);  // no waits
    EXPECT_NE(page.find("top level session ses a&lt;b"), std::string::npos);
  }
  // The system page is written once per shell, into the first directory.
  EXPECT_NE(ReadAll(abs + "/profile." + std::to_string(getpid()) + ".html").find("System information"), std::string::npos);
  // Empty means that there is no such file: the second run belongs to the same shell, which has
  // written its system page already.
  EXPECT_EQ(ReadAll(rel + "/profile." + std::to_string(getpid()) + ".html"), "");
}

TEST(ProfReport, TheProfileDirectory) {
  ntv_test::SavedEnv home("HOME", "/home/u");
  struct Case {
    const char *prof_dir;
    std::string directory;
  } cases[] = {{"", al_vse_tmp_dir(0)}, {"/var/prof", "/var/prof"}, {"\\prof", "\\prof"},
               {"C:/prof", "C:/prof"}, {"d:\\p", "d:\\p"}, {"prof", "/home/u/prof"}, {"C:prof", "/home/u/C:prof"}};
  // An empty setting means the temporary directory. A leading slash of either kind, or a drive
  // letter followed by one, makes the path absolute; "C:prof" has a drive but no slash and is
  // therefore put under HOME.
  for (const Case &c : cases) EXPECT_EQ(prof_directory(c.prof_dir), c.directory) << c.prof_dir;
}

TEST(ProfReport, ModeByResourceAndObjectName) {
  struct Case {
    const char *profile_all, *object;
    int mode;
  } cases[] = {{"", "ottstpmsg", 1},        {"2", "ottstpmsg", 2},    {"1", "ottstpzoom", 2},
               {"2", "ottstpzoom", 3},      {"1", "ottsomething", 3}, {"ots,abc", "ottstpdisp", 3},
               {"1", "xttdskx", 2}};
  // Setting and object name decide together: "2" gives 2 for ottstpmsg but 3 for ottstpzoom, and
  // "1" gives 2 for ottstpzoom. The page test below shows the short page for mode 2 and the full
  // one for mode 3.
  for (const Case &c : cases) EXPECT_EQ(prof_report_mode(c.profile_all, c.object), c.mode) << c.profile_all << " " << c.object;
}

TEST_F(PageTest, ShortAndFullPages) {
  struct Case {
    const char *profile_all, *object;
    bool short_page;
  } cases[] = {{"2", "ottstpmsg1", true}, {"1", "ottstpzoom1", true}, {"2", "ottstpzoom2", false}};
  for (const Case &c : cases) {
    profile_all = c.profile_all;
    std::string page = PageOf(kTwoSites, c.object);
    // The two texts exclude each other: a short page has the note and no legend, a full page the
    // legend and no note.
    EXPECT_EQ(page.find("doesn't contain any optimizeable Application Code") != std::string::npos, c.short_page) << c.object;
    EXPECT_EQ(page.find("<H3>Legend:</H3>") != std::string::npos, !c.short_page) << c.object;
  }
}

TEST_F(PageTest, TimeKindsAndMergeVariants) {
  struct Case {
    const char *rtime, *non_merged;
    size_t call_graphs;
  } cases[] = {{nullptr, nullptr, 2}, {"0", nullptr, 1}, {"1", nullptr, 2}, {nullptr, "1", 4}, {"0", "1", 2}};
  Action() = Bracketed;
  for (const Case &c : cases) {
    // Saved for each case and put back at its end. The variables are also unset where a case names
    // none, because the environment the tests run in may have them.
    ntv_test::SavedEnv rtime("PROF_RTIME"), merged("PROF_NON_MERGED");
    if (c.rtime) setenv("PROF_RTIME", c.rtime, 1);
    else unsetenv("PROF_RTIME");
    if (c.non_merged) setenv("PROF_NON_MERGED", c.non_merged, 1);
    else unsetenv("PROF_NON_MERGED");
    std::string page = PageOf(kTwoSites);
    // The number of graphs is time kinds times merge variants. With PROF_RTIME unset or 1 there
    // are two kinds, with 0 one; PROF_NON_MERGED doubles that, so unset with "1" gives 2 * 2 = 4.
    EXPECT_EQ(Occurrences(page, "<A NAME=\"profile."), c.call_graphs) << (c.rtime ? c.rtime : "-");
    EXPECT_EQ(Occurrences(page, "<A NAME=\"flatprofile."), c.call_graphs);
    EXPECT_EQ(page.find("non merged") != std::string::npos, c.non_merged != nullptr);
  }
}

TEST_F(PageTest, AKilledProcessGetsItsNote) {
  // The process ends itself inside the built-in, with f still open on the profile's stack, and its
  // page must be written all the same.
  Action() = [](int32_t) { end_process(cur_proc, 1); };
  std::string page = PageOf(kTwoSites);
  EXPECT_NE(page.find("<I>NOTE: process has been killed</I>"), std::string::npos);
}

TEST_F(PageTest, AMissingThreeGlProfilerIsAFatalError) {
  ntv_test::Saved<const char *> client(prof_client, "client");
  vm_test::AllEnded() = false;
  // Run directly and not through PageOf, which would demand exactly one process page; what counts
  // here is the message.
  RunText(kTwoSites);
  EXPECT_NE(AllMessages().find("Cannot find 3GL profiler 'radevavizurodur'"), std::string::npos) << AllMessages();
}

TEST_F(PageTest, WaitsHaveTheirSummary) {
  Action() = [](int32_t) {
    sys_s_auto_on(3);
    // Real time alone is moved, as in a true wait, where the process uses no CPU.
    fake_real += 5000;
    sys_s_auto_off("sleep", "sleep", 3, "3GL sleep");
    sys_s_auto_on(7);
    fake_real += 1000;
    sys_s_auto_off("sock.recv", "peer <b&c>", 7, "socket");  // outside text in a label
  };
  std::string page = PageOf(kTwoSites);
  EXPECT_NE(page.find("peer &lt;b&amp;c&gt;"), std::string::npos);
  EXPECT_NE(page.find("Summary of various wait times"), std::string::npos);
  EXPECT_NE(page.find("<A NAME=\"spec.3\"><B>3GL Process sleeps</B></A>"), std::string::npos);
  EXPECT_NE(page.find("Other waiting or processing times"), std::string::npos);
}

// f1 .. f4 take 50, 30, 15 and 5 % of the object's CPU time.
TEST_F(PageTest, AnObjectListsTheFunctionsUpTo90Percent) {
  Action() = [](int32_t share) {
    // The shares become 5000, 3000, 1500 and 500 ms, so large that the few milliseconds added by
    // reading the clock do not change the order or the limit.
    fake_user += share * 100;
    fake_real += share * 100;
  };
  std::string code = "object relno=72 flags=NAMES\nfunction f1 entry=f1\nfunction f2 entry=f2\nfunction f3 entry=f3\n"
                     "function f4 entry=f4\ncode\n  NOP\n  F_JSR_0P f1\n  F_JSR_0P f2\n  F_JSR_0P f3\n  F_JSR_0P f4\n"
                     "  JSR_0P \"exit\"\n";
  const int shares[] = {50, 30, 15, 5};
  for (int i = 1; i <= 4; ++i)
    code += "f" + std::to_string(i) + ":\n  SUB_TEXT link" + std::to_string(i) + " f" + std::to_string(i) +
            "\n  PUSHBYTE " + std::to_string(shares[i - 1]) + "\n  JSR_P \"mtime\" 1\n  RET\n";
  for (int i = 1; i <= 4; ++i) code += "link" + std::to_string(i) + ":\n  SUB_LINK args= locals=\n";
  code += "end\n";
  std::string page = PageOf(code);
  // The running sum is 50, 80 and 95 %: f3 is the one that passes 90 and is still listed, and f4
  // comes after the limit. The link followed at once by a line end is the form of this list; the
  // flat profile puts a colon after the name.
  for (const char *f : {"f1", "f2", "f3"}) EXPECT_NE(page.find(std::string(">") + f + "</A>\n"), std::string::npos) << f;
  EXPECT_EQ(page.find(">f4</A>\n"), std::string::npos);
  EXPECT_NE(page.find(">f4:"), std::string::npos);  // in the flat profile all the same
}

TEST_F(PageTest, ARecursiveFunctionOnceFlatAndPerLevelInItsObject) {
  // The page counts activations from 1, so the function's own record is shown as depth 1 and its
  // level records 1 and 2 as depths 2 and 3.
  std::string page = PageOf(Recursive(3));
  for (const char *level : {">sub [depth 1]</A>", ">sub [depth 2]</A>", ">sub [depth 3]</A>"})
    EXPECT_EQ(Occurrences(page, level), 2u) << level;  // once per time kind
  // The flat profiles list the function once, with the calls of its levels.
  for (size_t at = page.find("DUMP Flat Profile"); at != std::string::npos; at = page.find("DUMP Flat Profile", at + 1)) {
    // Cuts out one flat profile, up to the heading that follows it, so that the call graphs, where
    // the name occurs once per level, are not counted.
    std::string flat = page.substr(at, page.find("DUMP TMS Profile", at) - at);
    EXPECT_EQ(Occurrences(flat, "sub"), 1u) << flat;
    size_t line = flat.find(">sub:");
    ASSERT_NE(line, std::string::npos);
    // The line begins with the number of calls set right in 8 places and a blank; 3 is the own
    // record's one call and one from each of the two levels.
    EXPECT_EQ(flat.substr(flat.rfind('\n', line) + 1, 9), "       3 ");
  }
}

// The parse label of a query, as the SQL built-ins form it.
void Parse(int32_t) {
  vm_debugger.prof_builtin_on();
  // The id set right in 8 places comes first, because the first 8 characters of a label are the
  // key of its arc: each query gets an arc of its own.
  vm_debugger.prof_builtin_off("%8d<A NAME=\"query id %8d\"></A> query id %d\n        %s", 7, 7, 7,
                               "SELECT a FROM t WHERE x = 1 AND y < 2 OR z = 3");
}

TEST_F(PageTest, AQueryLabelIsEscapedAndBrokenBeforeItsKeywords) {
  builtin_install("sql.parse", [](int) {
    Parse(0);
    return BI_DONE;
  });
  // Replaces the name with its quotes, 7 characters, so that the same program calls the parse
  // built-in. It still passes the mode, which the built-in ignores.
  std::string page = PageOf(std::string(kTwoSites).replace(std::string(kTwoSites).find("\"mtime\""), 7, "\"sql.parse\""));
  EXPECT_NE(page.find("SELECT a\nFROM t\nWHERE x = 1\nAND y &lt; 2\nOR z = 3"), std::string::npos) << page;
  // The link's target has the id padded to 8 places, just as the anchor in the label has; with
  // another width the link would lead nowhere.
  EXPECT_NE(page.find("<A HREF=\"#query id        7\">       7</A>"), std::string::npos);
  EXPECT_EQ(page.find("No queries found"), std::string::npos);
}

// An arc that no longer agrees with its record shows in the page only with prof_consistency.
TEST_F(PageTest, TheConsistencyReportIsTheResources) {
  check_consistency_ = false;
  Action() = [](int32_t mode) {
    prof_process *pp = prof_of(cur_proc);
    // Adds 5 s to an arc but not to the record it leads to, so that the two disagree. The test on
    // prof_arc_free makes sure that arc 1 is in use.
    if (mode == 0 && pp->prof_arc_free >= 1) pp->arcs[1].tot_self.real.sec += 5;
  };
  ntv_test::Saved<int32_t> level(vm_trace_level, 3);
  // The raised level makes the profiler trace; the empty writer swallows that, since only the page
  // is of interest.
  ntv_test::Saved<void (*)(const char *)> writer(vm_trace_writer, [](const char *) {});
  for (int32_t on : {0, 1}) {
    // The records are spoiled in both runs, so the difference between the pages comes from this
    // setting alone.
    ntv_test::Saved<int32_t> consistency(prof_consistency, on);
    std::string page = PageOf(kTwoSites);
    EXPECT_EQ(page.find("<H1> SOMETHING ROTTEN IN MY KINGDOM? </H1><pre>PROF function f\ncurr   prof rtime") !=
                  std::string::npos,
              on == 1);
  }
}

// At trace level 4 the page carries the arc dumps: still sound HTML.
TEST_F(PageTest, ADebugPageIsSoundToo) {
  Action() = Bracketed;
  ntv_test::Saved<int32_t> level(vm_trace_level, 4);
  // The traces themselves are thrown away; the dumps looked for below are the ones in the page.
  ntv_test::Saved<void (*)(const char *)> writer(vm_trace_writer, [](const char *) {});
  std::string page = PageOf(kTwoSites);
  EXPECT_NE(page.find("Dump of all arcs"), std::string::npos);
  EXPECT_NE(page.find("   ARC: count "), std::string::npos);
}

TEST(ProfPage, SecretsAreMaskedAndTextsEscaped) {
  struct Case {
    const char *line, *shown;
  } cases[] = {{"db_password s3cret", "db_password ********"},
               {"PGPASSWORD=abc;host=x", "PGPASSWORD=********;host=x"},
               {"user=v pwd: x y", "user=v pwd: ******** y"},
               {"api_token\t12", "api_token\t********"},
               {"name <b> & \"q\"", "name &lt;b&gt; &amp; &quot;q&quot;"},
               {"password=", "password="},
               {"plain value", "plain value"}};
  for (const Case &c : cases) {
    // The mask has eight asterisks whatever the length of the value, and covers the value up to a
    // blank or semicolon: of "pwd: x y" the y stays. The separator is kept as it was, tab
    // included, and an empty value gets no mask.
    std::string text = std::string(c.line) + "\n";
    // The stream reads straight from the string's buffer, so the string must live until the stream
    // is closed, at the end of this round.
    std::FILE *f = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(prof_dump_lines(f), std::string(c.shown) + "\n") << c.line;
    std::fclose(f);
  }
  // The slash, two dots and slash become four underscores and the blank a fifth, so the result can
  // name a file but no other directory.
  EXPECT_EQ(prof_safe_name("a/../b c"), "a____b_c");
}

TEST_F(PageTest, TheSystemPageMasksTheConfiguration) {
  std::string ipc_info = std::string(al_vse_dir()) + "/lib/ipc_info";
  std::string extra = dir_.file("extra");
  for (const std::string &f : {ipc_info, extra}) {
    std::FILE *out = std::fopen(f.c_str(), "w");
    ASSERT_NE(out, nullptr) << f;
    std::fputs(f == extra ? "token=abc\n" : "host db1\npassword hunter2\n", out);
    std::fclose(out);
  }
  ntv_test::SavedEnv secret("MY_SECRET", "topsecret");
  // The list is separated by semicolons. Its second file does not exist, which must give a note in
  // the page and leave the first one's lines in place.
  ntv_test::SavedEnv files("PROFFILES", (extra + ";/nonexistent/x").c_str());
  RunText(kTwoSites);
  std::remove(ipc_info.c_str());
  std::string system_page = ReadAll(dir_.file("profile." + std::to_string(getpid()) + ".html"));
  EXPECT_NE(system_page.find("host db1"), std::string::npos);
  EXPECT_NE(system_page.find("password ********"), std::string::npos);
  EXPECT_NE(system_page.find("token=********"), std::string::npos);
  EXPECT_EQ(system_page.find("hunter2"), std::string::npos);
  EXPECT_EQ(system_page.find("topsecret"), std::string::npos);
  // The variable's name is shown and its value masked, the name being what marks it as secret. The
  // checks before this one make sure that neither value stands anywhere else in the page.
  EXPECT_NE(system_page.find("MY_SECRET=********"), std::string::npos);
  EXPECT_NE(system_page.find("<I> file '/nonexistent/x' cannot be opened! </I>"), std::string::npos);
  // Called for its checks of form and file mode, which cover the system page too; the list it
  // returns is not needed.
  ProcessPages(dir_.path());
}

// ---- a pending sleep, the flush hook, query ids, merged arcs ------------------------------

TEST_F(ArcTest, APendingSleepEndsWhenTheProcessRunsAgain) {
  static std::vector<std::string> seen;
  seen.clear();
  Action() = [](int32_t mode) {
    // Mode 0 has one reason, modes 1 and 2 the other. The last two therefore share a label and an
    // arc, and each call of f gives two wait arcs and not three.
    cur_proc->sleep_reason = mode == 0 ? 1 : 2;
    cur_proc->waited_child = 31998;
    sys_s_auto_on(3);
    // The section is not ended by the action: switching the process in again does it, and clears
    // the reason and the child, so the line noted below must read 0|0|0.
    vm_debugger.prof_switch_out(cur_proc);
    vm_debugger.prof_switch_in(cur_proc);
    prof_process *pp = prof_of(cur_proc);
    seen.push_back(std::to_string(cur_proc->sleep_reason) + "|" + std::to_string(cur_proc->waited_child) + "|" +
                   std::to_string(pp->current->kind));
    if (mode == 1) {  // the flush hook brackets the flush as section 1
      dbc_debugger.flush_section(1);
      dbc_debugger.flush_section(0);
      int32_t a = 0, b = 0, c = 0;
      // A new text gets the id offered, 5. The same text offered with 9 gets 5 again, and both
      // calls store the id in the caller's variable. Without a text the variable's own id, 42, is
      // answered, and without a variable the answer is -1.
      seen.push_back(std::to_string(prof_query_id(5, &a, "SELECT 1")) + "|" + std::to_string(a));
      seen.push_back(std::to_string(prof_query_id(9, &b, "SELECT 1")) + "|" + std::to_string(b));
      c = 42;
      seen.push_back(std::to_string(prof_query_id(9, &c, nullptr)) + "|" + std::to_string(prof_query_id(3, nullptr, "x")));
    }
  };
  inspect = [&](prof_process &pp) {
    std::vector<std::string> labels;
    for (auto &[o, t] : pp.objects)
      for (prof_rec &sp : t->specials)
        for (const prof_arc *a : ArcsInto(pp, &sp)) labels.push_back(a->label);
    std::sort(labels.begin(), labels.end());
    // f runs twice, from two call sites: each section has an arc per site.
    EXPECT_EQ(labels, (std::vector<std::string>{"   sleepsleep", "   sleepsleep", "flush db", "flush db",
                                                "w.a31998wait.and.activate(no ses code 31998)                ",
                                                "w.a31998wait.and.activate(no ses code 31998)                "}));
    // One caller, two call sites: one merged caller arc with both calls.
    prof_rec *f = Function(pp, "f");
    ASSERT_EQ(f->merged_callers.size(), 1u);
    EXPECT_EQ(pp.arcs[f->merged_callers[0]].count, 2u);
    EXPECT_EQ(f->callers.size(), 2u);
  };
  RunText(kTwoSites);
  EXPECT_TRUE(inspected) << AllMessages();
  const std::vector<std::string> once = {"0|0|0", "0|0|0", "5|5", "5|5", "42|-1", "0|0|0"};
  // f is called twice and runs modes 0, 1 and 2 each time, so the whole list repeats; the ids are
  // the same because the texts are known by then.
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(seen, twice);
}

TEST(ProfQueries, LinesFollowTheParseArcs) {
  // Query 1 parsed, executed and fetched; query 2 executed without a measured parse: its arcs
  // join the line sorted before it.
  prof_process pp;
  prof_rec parse, exec, fetch, caller;
  parse.name = "sql.parse", exec.name = "sql.exec", fetch.name = "sql.fetch";
  parse.sql_kind = 1, exec.sql_kind = 2, fetch.sql_kind = 3;
  parse.kind = exec.kind = fetch.kind = PROF_CALLED;
  struct Arc {
    prof_rec *self;
    const char *label;
    int32_t ms;
  } arcs[] = {{&parse, "       1 q", 10}, {&exec, "       1 q", 20}, {&fetch, "       1 q", 30}, {&exec, "       2 q", 5}};
  // Index 0 stays unused, as arcs are numbered from 1; the four arcs take 1 to 4.
  pp.arcs.resize(8);
  uint32_t i = 0;
  for (const Arc &a : arcs) {
    prof_arc &arc = pp.arcs[++i];
    arc.self = a.self, arc.parent = &caller, arc.label = a.label, arc.count = 1;
    arc.tot_self.real = {0, a.ms * 1000000};
    a.self->callers.push_back(i);
  }
  pp.prof_arc_free = i;
  pp.sql_records = {&parse, &exec, &fetch};
  pp.sql_record_count = 3;
  prof_build_queries(pp);
  ASSERT_EQ(pp.queries.size(), 1u);
  EXPECT_EQ(pp.queries[0].exec_count, 2u);
  EXPECT_EQ(pp.queries[0].exec_arc, 4u);  // the later one
  // The sum is 10 + 20 + 30 + 5 = 65 ms: the execution of query 2 counts too, although it has no
  // line of its own.
  EXPECT_NEAR(pp.query_real, 0.065, 1e-9);
  EXPECT_EQ(pp.parse_count + pp.fetch_count, 2u);
  // The count decides and not the length of sql_records, which still has three entries. Building
  // again must also drop the lines of the first time.
  pp.sql_record_count = 0;
  prof_build_queries(pp);
  EXPECT_TRUE(pp.queries.empty());
}

// ---- the timer, clock and name built-ins --------------------------------------------------

class TimesTest : public ProfTest {
 protected:
  void SetUp() override {
    // The base setup profiles every process, so the setting is changed after it; the base teardown
    // puts back the original value.
    ProfTest::SetUp();
    profile_all = "";  // the timers measure in every process
    builtin_install(text_test::kFeed, [](int argc) {
      put_lval(bi_arg(1), cur_proc->pid);
      return BI_DONE;
    });
  }
};

TEST_F(TimesTest, TimersAndTheirFigures) {
  using text_test::Call;
  const std::vector<std::string> out = {"@n:S40", "@c", "@u:D", "@s:D", "@r:D", "@z", "@t", "@a", "@f"};
  auto lines = [&](const char *mode, const char *line) {
    std::vector<std::string> args = {mode, "[me]", line};
    args.insert(args.end(), out.begin(), out.end());
    return Call{"times.lines", args};
  };
  std::vector<Call> calls = {
      {"!" + std::string(text_test::kFeed), {"@me"}},
      {"!times.on", {"200"}}, {"!times.on", {"-1"}}, {"!times.off", {"5"}},
      {"!times.on", {"7", "\"seven\""}}, {"!times.on", {"12"}}, {"!times.off", {"7"}}, {"!times.off", {"12"}},
      lines("0", "2"), lines("0", "1"), lines("0", "3"),
      {"times.total", {"0", "[me]", "@o:S20", "@c", "@u:D", "@s:D", "@r:D"}},
      {"!times.on", {"199"}}, {"times.close", {}}, {"times.close", {}},
      {"times.total", {"0", "[me]", "@o:S20", "@c", "@u:D", "@s:D", "@r:D"}},
      {"times.total", {"0", "99999", "@o:S20", "@c", "@u:D", "@s:D", "@r:D"}},
      {"!set.profprint", {"\"abcdefghijklmnopqrstuvwxyz\""}},
      {"mtime", {}},
  };
  text_test::Lines().clear();
  RunText(text_test::Program(calls));
  const std::vector<std::string> &got = text_test::Lines();
  ASSERT_EQ(got.size(), 10u) << AllMessages();
  auto fields = [](const std::string &line) {
    std::vector<std::string> f;
    size_t from = 0;
    // Every bar ends a field and the rest of the line is the last one, so a line that ends with a
    // bar gives an empty last field.
    for (size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) f.push_back(line.substr(from, bar - from));
    f.push_back(line.substr(from));
    return f;
  };
  // Timer 12 is the second in use: started after 7, stopped one reading after it.
  std::vector<std::string> twelve = fields(got[1]);
  EXPECT_EQ(std::vector<std::string>(twelve.begin(), twelve.begin() + 7),
            (std::vector<std::string>{"0", " 12", "1", "0.002", "0", "0.004", "0"}));
  EXPECT_EQ(fields(got[2])[1], " 7 (\"seven\")");
  EXPECT_EQ(fields(got[3])[0], "-1");
  std::vector<std::string> total = fields(got[4]);
  EXPECT_EQ(total[0], "0");
  EXPECT_EQ(total[2], "2");
  // Each timer spans two readings, 0.002 s of user time and 0.004 s of real time, which gives
  // 0.004 and 0.008 for both.
  EXPECT_EQ(total[3], "0.004");
  EXPECT_EQ(total[5], "0.008");
  EXPECT_EQ(got[5], "0");  // closed
  EXPECT_EQ(got[6], "0");  // closed again: nothing changes
  EXPECT_EQ(fields(got[7])[2], "3");  // the running timer was stopped at close
  EXPECT_EQ(fields(got[8])[0], "-1");
  EXPECT_GE(std::stol(got[9]), 0);
  // The name is cut to 16 characters.
  EXPECT_STREQ(prof_3gl_program, "abcdefghijklmnop");
}

// ---- ARM --------------------------------------------------------------------------------

class ArmTest : public TimesTest {
 protected:
  void SetUp() override {
    TimesTest::SetUp();
    // Forgets what an earlier test loaded or defined, so that the library variable is looked at
    // again and ids start anew.
    prof_arm_reset_for_test();
    vm_trace_writer = [](const char *text) { Traced() += text; };
    Traced().clear();
  }
  void TearDown() override {
    // The writer and both switches are global, so they are reset before the base teardown and
    // later tests trace nothing here.
    vm_trace_writer = nullptr;
    art_enable = 0;
    art_trace = 0;
    TimesTest::TearDown();
  }
  static std::string &Traced() {
    static std::string t;
    return t;
  }
  std::vector<std::string> Run(const std::vector<text_test::Call> &calls) {
    text_test::Lines().clear();
    // A test may call this several times; the lines are emptied and the end flag reset so that
    // each answer holds one program's lines.
    vm_test::AllEnded() = false;
    RunText(text_test::Program(calls));
    return text_test::Lines();
  }
};

TEST_F(ArmTest, DisabledAnswersWithoutEffect) {
  art_enable = 0;
  EXPECT_EQ(Run({{"art.init", {"\"app\"", "\"d\"", "1"}}, {"art.define.transaction.class", {"\"t\"", "\"d\"", "1"}},
                 {"art.begin.transaction", {"1"}}}),
            (std::vector<std::string>{"0", "-1000", "-1000"}));
}

TEST_F(ArmTest, StubsFormIdsAndTheArgumentsAreChecked) {
  // The library cannot be loaded from this path, which makes the built-in stubs answer.
  ntv_test::SavedEnv lib("VESK_ARM_LIB", "/nonexistent/libarm");
  art_enable = 1;
  art_trace = 1;
  std::string six;
  EXPECT_EQ(Run({{"art.init", {"\"app\"", "\"desc\"", "4"}},
                 {"art.init", {"\"app\"", "\"desc\"", "1"}},
                 {"art.define.transaction.class", {"\"t\"", "\"d\"", "2"}},
                 {"art.define.transaction.class", {"\"t\"", "\"d\"", "1"}},
                 {"art.begin.transaction", {"268500992"}},
                 {"art.define.transaction.class",
                  {"\"t\"", "\"d\"", "1", "1", "\"a\"", "1", "\"b\"", "1", "\"c\"", "1", "\"d\"", "1", "\"e\"", "1", "\"f\""}},
                 {"art.define.transaction.class", {"\"t\"", "\"d\"", "1", "0", "\"a\""}},
                 {"art.define.transaction.class", {"\"t\"", "\"d\"", "1", "1"}},
                 {"art.define.transaction.class", {"\"t\"", "\"d\"", "1", "5", "\"a\""}},
                 {"art.begin.transaction", {"268500992", "1"}},
                 {"art.begin.transaction", {"268500992", "0", "7", "1"}},
                 {"art.end.transaction", {"268500993", "3"}},
                 {"art.end.transaction", {"268500993", "0", "4", "\"abc\""}}}),
            (std::vector<std::string>{"-1001", "1", "-1000", "268500992", "268500993", "-1002", "-1001", "-1003",
                                      "-1001", "-1003", "-1001", "-1001", "268500993"}));
  // The ids read best in hexadecimal: the global id is 10000000, the class 268500992 is 10010000,
  // and its first transaction 268500993 is 10010001. Of the refusals, -1000 is a class of level 2
  // when one level was enabled, -1001 a value out of range, -1002 six metrics, and -1003 a metric
  // type without its name or value.
  const std::string &t = Traced();
  EXPECT_NE(t.find("arm loaded: Vesk internal ARM tracing stubs binded\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\treturned global id = 10000000\n"), std::string::npos);
  EXPECT_NE(t.find("ART Error: art.init()enabled.levels out of range (4)\n"), std::string::npos);
  EXPECT_NE(t.find("ART Warning: art_define_transaction_class() transaction 't' ignored (Trans.level not active)\n"),
            std::string::npos);
  EXPECT_NE(t.find("ART Error: art.end.transaction()trans.status out of range (3)\n"), std::string::npos);
  EXPECT_NE(t.find("ART Error: art.begin.transaction() no value supplied for metric 1\n"), std::string::npos);
}

TEST_F(ArmTest, TheLibraryGetsTheCallsAndTheBuffers) {
  ntv_test::SavedEnv lib("VESK_ARM_LIB", ARM_FAKE_LIB);
  art_enable = 1;
  art_trace = 0;
  std::vector<std::string> got = Run({{"art.init", {"\"app\"", "\"desc\"", "3"}},
                                      {"art.define.transaction.class", {"\"t\"", "\"d\"", "1", "4", "\"code\""}},
                                      {"art.begin.transaction", {"701", "4", "\"abcdefghijk\""}}});
  // The ids are now those the library chose, passed on unchanged.
  EXPECT_EQ(got, (std::vector<std::string>{"1", "701", "7011"}));
  // With RTLD_NOLOAD a handle comes back only if the library is loaded already, so this proves
  // that the profiler did it, and the counters read below are those of that same copy.
  void *handle = dlopen(ARM_FAKE_LIB, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto calls = reinterpret_cast<int32_t (*)(int)>(dlsym(handle, "arm_fake_calls"));
  auto data = reinterpret_cast<int32_t (*)(char *)>(dlsym(handle, "arm_fake_data"));
  ASSERT_TRUE(calls && data);
  char buffer[512];
  ASSERT_EQ(data(buffer), 256);
  EXPECT_EQ(std::string(buffer + 8, 9), std::string("abcdefgh") + '\0');  // cut to 8
  got = Run({{"art.init", {"\"app\"", "\"desc\"", "3"}},
             {"art.update.transaction", {"7011", "4", "\"ab\"", "1", "9"}}});
  EXPECT_EQ(got, (std::vector<std::string>{"1", "7011"}));
  // The counters belong to the library and run on over both programs: art.init was called in each,
  // the other three calls once. For the same reason transaction 7011 can be updated by a program
  // that did not begin it.
  EXPECT_EQ(calls(0), 2);
  EXPECT_EQ(calls(1), 1);
  EXPECT_EQ(calls(2), 1);
  EXPECT_EQ(calls(3), 1);
  ASSERT_EQ(data(buffer), 256);
  EXPECT_EQ(std::string(buffer + 8, 8), "ab      ");  // padded to 8
  // Read as unsigned, because char may be signed and the value 0xC6 would then compare as a
  // negative number.
  EXPECT_EQ(int(uint8_t(buffer[5])), 0x80 | 0x40 | 0x04 | 0x02);
  EXPECT_EQ(std::string(buffer + 48, 8).substr(0, 3), "000");  // the company number
  // A text metric shorter than its field is filled with blanks: four characters and 28 blanks make
  // the 32.
  EXPECT_EQ(std::string(buffer + 56, 32), std::string("desc") + std::string(28, ' '));
  dlclose(handle);
}

}  // namespace

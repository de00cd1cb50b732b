// The process dumps and the low-memory kill: the dump of one process (the lines the fatal and
// emergency paths log), the process list with the screen dump, and the XML handler that the
// allocator's low-memory warning ends on the scheduler's next pass.
#include <cstdarg>
#include <cstdio>
#include <regex>
#include <string>
#include <unistd.h>

#include "base/al_mem.h"
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/al_log.h"
#include "vm/tests/saved_seams.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_dump.h"
#include "vm/vm_fatal.h"
#include "vm/vm_seams.h"

namespace {

using vm_test::Trace;

// A function-local static that gathers what capture appends; SetUp clears it, so a test sees just
// the text of its own dumps.
std::string &Dumped() {
  static std::string text;
  return text;
}
// The printf-style writer handed to process_dump_to and low_memory_lines. Each call is formatted
// into 1024 bytes, so vsnprintf cuts a single piece longer than 1023 characters; the pieces
// themselves are joined without limit.
void capture(const char *format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  Dumped() += line;
}

// The `how` that prof_end was last called with, or -1 while no process end has been reported. It
// sits at namespace scope because the hook is a lambda without captures.
int ended_how = -1;

class DumpTest : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    Dumped().clear();
    ended_how = -1;
    // Saving comes before the hook below is installed, so that the test's own prof_end is not what
    // gets saved.
    saved_seams_.save();
    vm_debugger.prof_end = [](proc_header *, int how) { ended_how = how; };
  }
  void TearDown() override {
    low_memory_disarm();
    saved_seams_.restore();
    RunTest::TearDown();
  }
  vm_test::SavedSeams saved_seams_;
};

TEST_F(DumpTest, ProcessDumpOfAProcess) {
  proc_header *p = Start("ends", "otsrun0060");
  ASSERT_TRUE(p);
  std::snprintf(p->printer, sizeof p->printer, "%s", "lp7");
  p->regs.cur_line = 42;
  // Octal 010 is 8; the dump prints the flags in octal, hence "cpu.flags 10" in the expected text.
  p->regs.vm_flags = 010;
  // A fixed trace line keeps the whole dump predictable, so it can be compared as one exact
  // string.
  vm_debugger.stack_trace = [](proc_header *, int, const char *, const function_record *, VmDumpWriter out) { out("\tmain at 42\n"); };
  process_dump_to(p, capture);
  std::string pid = std::to_string(p->pid), parent = std::to_string(initial_process->pid);
  std::string want = "**** S T A R T  Proces Information: ****\n"
                     "Pid " + pid + " Parent " + parent + " Pstate Run cpu.flags 10 name '' line 42 current_data_lang -1\n"
                     "session code : '' pid " + pid + " parent " + parent + "\n"
                     "object : 'otsrun0060'\n"
                     "default printer : 'lp7'\n"
                     "Objects in process:\n\totsrun0060\n"
                     "forms read:\nreports:\nTables:\nvariables:\n"
                     "stack trace:\n\tmain at 42\n"
                     "**** E N D  Proces Information ****\n";
  EXPECT_EQ(Dumped(), want);
  // The flag was set by hand for the dump only; it is cleared before the process really runs.
  p->regs.vm_flags = 0;
  Run();
}

TEST_F(DumpTest, ProcessListDumpHasEveryProcessAndTheScreen) {
  proc_header *a = Start("ends", "otsrun0061");
  proc_header *b = Start("ends", "otsrun0062");
  ASSERT_TRUE(a && b);
  // With one process running and one asleep, the list has to cover more than a single state.
  make_sleeping(b);
  vm_ui.screen_text = [] { return "first row\nsecond row"; };
  Trace().clear();
  process_list_dump();
  const std::string &t = Trace();
  size_t list = t.find("**** S T A R T  Proces list: ****\n");
  size_t pa = t.find("Pid " + std::to_string(a->pid) + " Parent " + std::to_string(initial_process->pid) + " Pstate Run ");
  size_t pb = t.find("Pid " + std::to_string(b->pid) + " Parent " + std::to_string(initial_process->pid) + " Pstate Sleep ");
  size_t end = t.find("**** E N D  Proces list ****\n");
  size_t screen = t.find("**** S T A R T  Screen dump: ****\nfirst row\nsecond row\n**** E N D  Screen dump ****\n");
  EXPECT_NE(list, std::string::npos) << t;
  EXPECT_NE(pa, std::string::npos) << t;
  EXPECT_NE(pb, std::string::npos) << t;
  // npos is the largest size_t, so `end < screen` would also hold for a missing screen dump; the
  // explicit npos test rules that out. The order of the two processes is left open.
  EXPECT_TRUE(list < pa && pa < end && pb < end && end < screen && screen != std::string::npos) << t;
  // A sleeping process gets no slice, so it must be running again before Run can bring it to its
  // end.
  make_running(b);
  Run();
}

TEST_F(DumpTest, LowMemoryDumpLines) {
  proc_header *p = Start("ends", "otsrun0063");
  ASSERT_TRUE(p);
  p->ticks = 77;
  p->company = 5;
  vm_debugger.location = [](const char **fn, const char **obj) {
    *fn = "main";
    *obj = "otsrun0063";
    return true;
  };
  low_memory_lines(capture);
  char row[128];
  // The expected row has an empty session padded to 15 columns, 77 ticks, flags 0 as 00000000,
  // state R and company 5 as 005. The memory figure that follows is not compared.
  std::snprintf(row, sizeof row, "\n%6d %6d %6d %-15.15s %8d %08o %c %03d ", int(p->pid), int(p->ppid), int(p->pgrp), "", 77,
                0u, 'R', 5);
  // rfind with position 0 can match only at the start, so this checks that the dump begins with
  // the heading.
  EXPECT_EQ(Dumped().rfind("Check MEM in next processes:\n   PID   PPID   PGRP SESSION            TICKS FLAGS    S CMP MEM\n", 0),
            0u) << Dumped();
  EXPECT_NE(Dumped().find(row), std::string::npos) << Dumped();
  EXPECT_NE(Dumped().find("\nCurrent location:  (main() in object otsrun0063)"), std::string::npos) << Dumped();
  Run();
}

// Each process's row carries the letter of its state: R running, B blocking, S sleeping,
// T terminating.
TEST_F(DumpTest, LowMemoryDumpShowsEachProcessState) {
  proc_header *r = Start("ends", "otsrun0064");
  proc_header *b = Start("ends", "otsrun0065");
  proc_header *s = Start("ends", "otsrun0066");
  proc_header *t = Start("ends", "otsrun0067");
  ASSERT_TRUE(r && b && s && t);
  make_blocking(b);
  make_sleeping(s);
  make_terminating(t);
  low_memory_lines(capture);
  const std::string &text = Dumped();
  const std::pair<proc_header *, char> rows[] = {{r, 'R'}, {b, 'B'}, {s, 'S'}, {t, 'T'}};
  for (const auto &[p, letter] : rows) {
    char pid[16];
    // The newline before and the space after tie the pid to the first column; the same number in a
    // parent or group column does not match.
    std::snprintf(pid, sizeof pid, "\n%6d ", int(p->pid));
    size_t at = text.find(pid);
    ASSERT_NE(at, std::string::npos) << p->pid << "\n" << text;
    std::smatch m;
    std::string row = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    // Skips pid, parent and group, the 15-character session, the ticks and at least eight octal
    // digits of flags; the one captured character is the state letter.
    ASSERT_TRUE(std::regex_search(row, m, std::regex("^ *-?\\d+ +-?\\d+ +-?\\d+ .{15} +-?\\d+ [0-7]{8,} (.) ")))
        << row;
    EXPECT_EQ(m[1].str(), std::string(1, letter)) << row;
  }
  // Only the blocking and the sleeping process need to be made runnable again; t is already
  // terminating.
  make_running(b);
  make_running(s);
  Run();
}

// A process of the program `name` made running again (the name decides whether it is an XML
// handler).
proc_header *Renamed(proc_header *p, const char *name) {
  // The handler is noted when make_running sees its name, so the name is changed while the process
  // is out of the running state. Writing p->program alone would leave low_memory_target()
  // unchanged.
  make_sleeping(p);
  std::snprintf(p->program, sizeof p->program, "%s", name);
  make_running(p);
  return p;
}

TEST_F(DumpTest, LowMemoryKillsTheXmlHandlerOnTheNextPass) {
  proc_header *other = Start("ends", "otsrun0064");
  proc_header *h = Start("ends", "otsrun0065");
  proc_header *h2 = Start("ends", "otsrun0066");
  ASSERT_TRUE(other && h && h2);
  EXPECT_EQ(low_memory_target(), nullptr);
  Renamed(h, "tmvdexmlhand065");
  Renamed(h2, "tmvoaxmlhand066");
  EXPECT_EQ(low_memory_target(), h);  // the first handler made running is the target
  // The allocator's one-shot warning: the hook only marks the kill.
  AlMemHook warn = al_set_low_memory_warning_hook(nullptr);
  ASSERT_NE(warn, nullptr);
  warn();
  EXPECT_EQ(h->state, PS_RUNNING);
  EXPECT_EQ(ended_how, -1);
  int32_t hpid = h->pid;
  vm_regs.slice_count = 0;
  schedule();
  // A low-memory kill reports 2 to prof_end, where a handler that ends by itself reports 0, as the
  // next test shows.
  EXPECT_EQ(ended_how, 2);
  EXPECT_EQ(find_process_in_state(hpid, PS_RUNNING), nullptr);
  // The kill does not move on to h2, although it also bears a handler's name: one warning ends one
  // process.
  EXPECT_EQ(low_memory_target(), nullptr);
  ended_how = -1;
  Run();
}

TEST_F(DumpTest, AHandlerThatEndsDisarmsTheKill) {
  proc_header *h = Start("ends", "otsrun0067");
  ASSERT_TRUE(h);
  Renamed(h, "tmvdexmlhand067");
  EXPECT_EQ(low_memory_target(), h);
  Run();
  EXPECT_EQ(low_memory_target(), nullptr);
  // No hook is left to take out: the handler's own end removed the warning along with the target.
  EXPECT_EQ(al_set_low_memory_warning_hook(nullptr), nullptr);
  EXPECT_EQ(ended_how, 0);
}

}  // namespace

// The per-line hook driven as a debugger client drives it: where step, next, continue and return
// stop, breakpoints that stop, count or are passed, goto, and kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "debugger/tests/dbg_fixture.h"

namespace {

using dbg_test::DebuggerTest;
using dbg_test::Step;
using Stops = std::vector<std::string>;

Step StepBy(int32_t n) { return [n](proc_header *t) { return dbg_continue(t, n, 0, 0) == 1; }; }
Step NextBy(int32_t n) {
  return [n](proc_header *t) { return dbg_continue(t, n, 0, uintptr_t(proc_regs(t).a_stack_top)) == 1; };
}
Step ContinueBy(int32_t n) { return [n](proc_header *t) { return dbg_continue(t, n, 1, 0) == 1; }; }
Step Return() { return [](proc_header *t) { return dbg_return(t) == 1; }; }
// Sets line breakpoints in "step.4gl" (read at the first stop) and resumes as `then` does.
Step BreakAt(std::vector<int32_t> lines, Step then) {
  return [lines, then](proc_header *t) {
    dbg_set_session(t);
    for (int32_t l : lines) EXPECT_EQ(line_break_set("step.4gl", l), 0) << l;
    return then(t);
  };
}

class StepTest : public DebuggerTest {};

TEST_F(StepTest, StepCountsLinesAndABreakpointStopsEarlierAndZeroesTheCount) {
  // Lines reached from 1: 2, 10, 11 ...: a step of 3 stops at 11; after it a step of 1 at 12.
  EXPECT_EQ(Debug({StepBy(3), StepBy(1)}), (Stops{"1", "11", "12"}));
  // A breakpoint on line 2 stops the step of 3 there; the count is gone (the next step of 1 goes one line).
  EXPECT_EQ(Debug({BreakAt({2}, StepBy(3)), StepBy(1)}), (Stops{"1", "2", "10"}));
}

TEST_F(StepTest, NextStaysInItsFrameAndPassesBreakpointsWhileCounting) {
  // next over the call of line 2: the routine's lines neither count nor stop at its breakpoint.
  EXPECT_EQ(Debug({StepBy(1), BreakAt({10}, NextBy(1))}), (Stops{"1", "2", "3"}));
  // next 3 from line 1 counts 2, 3 (a breakpoint, passed) and stops at 4.
  EXPECT_EQ(Debug({BreakAt({3}, NextBy(3))}), (Stops{"1", "4"}));
}

TEST_F(StepTest, ContinueStopsAtTheNthBreakpointHit) {
  EXPECT_EQ(Debug({BreakAt({3, 5}, ContinueBy(2))}), (Stops{"1", "5"}));
  // Line 11 is hit by both calls: continue 1 twice stops at each.
  EXPECT_EQ(Debug({BreakAt({11}, ContinueBy(1)), ContinueBy(1), ContinueBy(1)}), (Stops{"1", "11", "11", "end"}));
}

TEST_F(StepTest, ReturnStopsAtTheFirstLineAfterTheRoutineReturned) {
  EXPECT_EQ(Debug({BreakAt({10}, ContinueBy(1)), Return()}), (Stops{"1", "10", "3"}));
}

TEST_F(StepTest, LinesAreFoundPastAConcatenation) {
  // The code walk steps over CAT_N by its operand list: lines after it take breakpoints.
  const char *program = R"(object relno=72 flags=NAMES
string src "step.4gl"
symbol title STRING|EXTERN 20
code
  NOP
  LINE 1 src
  CAT_N 0 sym:title str:"a" str:"b"
  LINE 2 src
  LINE 3 src
  JSR_0P "exit"
end
)";
  EXPECT_EQ(Debug({BreakAt({3}, ContinueBy(1)), ContinueBy(1)}, program), (Stops{"1", "3", "end"}));
}

TEST_F(StepTest, GotoMovesTheStoppedProcessAndKillEndsIt) {
  Step go_to_5 = [](proc_header *t) {
    dbg_set_session(t);
    dbg_source *s = dbg_find_source("step.4gl");
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(goto_line(s, 7), 1);  // no statement there
    EXPECT_EQ(goto_line(s, 5), 0);
    return dbg_continue(t, 1, 0, 0) == 1;
  };
  // From line 1 to 5: the LINE of 5 runs again without stopping, the step of 1 stops at 6.
  EXPECT_EQ(Debug({go_to_5}), (Stops{"1", "6"}));
  Step kill = [](proc_header *t) { return dbg_kill(t) == 1; };
  EXPECT_EQ(Debug({kill}), (Stops{"1", "end"}));
}

TEST_F(StepTest, ResumingNeedsAStoppedProcess) {
  Step twice = [](proc_header *t) {
    EXPECT_EQ(dbg_continue(t, 1, 0, 0), 1);
    EXPECT_EQ(dbg_continue(t, 1, 0, 0), 0);  // running now
    EXPECT_EQ(dbg_return(t), 0);
    return true;
  };
  EXPECT_EQ(Debug({twice}), (Stops{"1", "2"}));
}

TEST_F(StepTest, BreakStopsARunningProcessAtItsNextLine) {
  const char *loop = R"(object relno=72 flags=NAMES
string src "step.4gl"
symbol i LONG|EXTERN
code
  NOP
again:
  LINE 1 src
  X_INCR i
  LINE 2 src
  B_BRA again
end
)";
  int polls = 0;
  Step run_on = [](proc_header *t) { return dbg_continue(t, -1, 1, 0) == 1; };
  // While it runs, the client breaks in after a while: it stops at line 1 or 2.
  Step break_in = [&polls](proc_header *t) {
    if (++polls == 50) dbg_clear_step(t);
    return true;
  };
  std::vector<std::string> stops = Debug({run_on}, loop, false, break_in);
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0], "1");
  EXPECT_TRUE(stops[1] == "1" || stops[1] == "2") << stops[1];
  EXPECT_GE(polls, 50);
}

TEST_F(StepTest, ALocalProcessWithAMissingSourceRunsOnAndSaysSoOnce) {
  // A user interface present, the process not attached: its state is made at the first line;
  // its source cannot be found, so its lines pass without stopping.
  server_type = 0;
  const char *program = R"(object relno=72 flags=NAMES
string src "missing.4gl"
code
  NOP
  LINE 1 src
  LINE 2 src
  LINE 1 src
  JSR_0P "exit"
end
)";
  vm_test::Trace().clear();
  ASSERT_NE(StartText(program, Fresh("otsmis")), nullptr);
  Run();
  const std::string said = "missing.4gl: Source file not found";
  size_t first = vm_test::Trace().find(said);
  EXPECT_NE(first, std::string::npos) << vm_test::Trace();
  EXPECT_EQ(vm_test::Trace().find(said, first + 1), std::string::npos);
}

TEST_F(StepTest, ALocalProcessStopsAtItsFirstLineAndASourceNewerThanItsObjectIsSaid) {
  server_type = 0;
  const char *program = R"(object relno=72 flags=NAMES
string src "fresh.4gl"
code
  NOP
  LINE 1 src
  LINE 2 src
  JSR_0P "exit"
end
)";
  vm_test::Trace().clear();
  proc_header *t = StartText(program, Fresh("otsfre"));
  ASSERT_NE(t, nullptr);
  WriteSource("fresh.4gl", 2);
  std::string path = std::string(al_vse_tmp_dir(0)) + "/fresh.4gl";
  struct timespec times[2] = {{time(nullptr) + 100, 0}, {time(nullptr) + 100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  dbg_test::Drive() = dbg_test::DriveState{};
  dbg_test::Drive().target = t->pid;
  ASSERT_NE(StartText(dbg_test::kDriverProgram, Fresh("otsdrv")), nullptr);
  Run(false, 100000);
  // Stopped at line 1 (nothing resumes a local process here: the driver ends it).
  EXPECT_EQ(dbg_test::Drive().stops, (std::vector<std::string>{"1"}));
  const std::string said = "WARNING: Source file \"fresh.4gl\" more recent than object file.";
  size_t first = vm_test::Trace().find(said);
  EXPECT_NE(first, std::string::npos) << vm_test::Trace();
  EXPECT_EQ(vm_test::Trace().find(said, first + 1), std::string::npos);
  EXPECT_NE(vm_test::Trace().find("Type \"help\" or \"?\" for command reference"), std::string::npos);
}

TEST_F(StepTest, ASourceInTheTemporaryDirectoryOfAnotherUserIsNotRead) {
  server_type = 0;
  const char *program = R"(object relno=72 flags=NAMES
string src "foreign.4gl"
code
  NOP
  LINE 1 src
  JSR_0P "exit"
end
)";
  WriteSource("foreign.4gl", 1);
  std::string path = std::string(al_vse_tmp_dir(0)) + "/foreign.4gl";
  if (chown(path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "giving a file to another user needs root";
  vm_test::Trace().clear();
  proc_header *t = StartText(program, Fresh("otsfor"));
  ASSERT_NE(t, nullptr);
  dbg_test::Drive() = dbg_test::DriveState{};
  dbg_test::Drive().target = t->pid;
  ASSERT_NE(StartText(dbg_test::kDriverProgram, Fresh("otsdrv")), nullptr);
  Run(false, 100000);
  // Its lines pass without a stop (a source read would stop it at line 1, as a local process).
  EXPECT_EQ(dbg_test::Drive().stops, (std::vector<std::string>{"end"}));
  EXPECT_NE(vm_test::Trace().find("foreign.4gl: Source file not found"), std::string::npos) << vm_test::Trace();
  ::unlink(path.c_str());
}

}  // namespace

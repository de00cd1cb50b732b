// Fixture of the debugger's tests: the core built-ins' loop with the debugger installed, a
// debugged program ("step.4gl": a main part calling a routine twice) and a driver process that
// calls the test's built-in "mtime" in a loop; the built-in runs the test's script whenever the
// debugged process is stopped (or gone), as a debugger client would.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "builtins/tests/core_fixture.h"
#include "debugger/dbg_core.h"
#include "debugger/dbg_install.h"
#include "base/al_path.h"
#include "vm/vm.h"

namespace dbg_test {

// Lines 1-6 in the main part (2 and 4 call sub), 10-12 in sub.
inline const char *kStepProgram = R"(object relno=72 flags=NAMES
string src "step.4gl"
symbol counter LONG|EXTERN
symbol title STRING|EXTERN 20
symbol grid LONG|ARRAY|EXTERN 4 3
symbol names STRING|ARRAY|EXTERN 6 2
symbol sub.x LONG
function sub entry=sub
code
  NOP
  LINE 1 src
  PUSH counter
  PUSHBYTE 1
  MOVE
  LINE 2 src
  F_JSR_0P sub
  LINE 3 src
  PUSH counter
  PUSHBYTE 2
  MOVE
  LINE 4 src
  F_JSR_0P sub
  LINE 5 src
  LINE 6 src
  JSR_0P "exit"
sub:
  SUB_TEXT link sub
  LINE 10 src
  PUSH sub.x
  PUSH counter
  MOVE
  LINE 11 src
  LINE 12 src
  RET
link:
  SUB_LINK args= locals=sub.x
end
)";

inline const char *kDriverProgram = R"(object relno=72 flags=NAMES
code
  NOP
loop:
  JSR_0P "mtime"
  B_BRA loop
end
)";

// A process that runs until it is ended.
inline const char *kSpinProgram = R"(object relno=72 flags=NAMES
code
  NOP
loop:
  NOP
  B_BRA loop
end
)";

// A dump writer (VmDumpWriter) that keeps what it is given.
inline std::string &Written() {
  static std::string w;
  return w;
}
inline void Write(const char *format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Written() += buf;
}

// The script: called with the debugged process whenever it is stopped; gives false when done.
using Step = std::function<bool(proc_header *target)>;

struct DriveState {
  int32_t target = 0;
  std::vector<Step> steps;
  Step while_running;  // called while the process runs (null: nothing)
  size_t next = 0;
  std::vector<std::string> stops;  // "line" per stop seen, "end" when the process is gone
  int idle = 0;
  bool killed = false;  // the script was done: the driver ended the process
};

inline DriveState &Drive() {
  static DriveState d;
  return d;
}

inline int DriveBuiltin(int) {
  DriveState &d = Drive();
  proc_header *t = find_process(d.target);
  bool gone = !t || t->state == PS_TERMINATING || t->state == PS_ENDED;
  dbg_process_state *s = gone ? nullptr : dbg_state_of(t);
  bool stopped = s && (s->flags & DBG_STOPPED) && t->state == PS_BLOCKING;
  if (gone || ++d.idle > 200000) {
    if (gone && !d.killed) d.stops.push_back("end");
    else if (t) end_process(t, 1);
    end_process(cur_proc, 0);
    return BI_DONE;
  }
  if (!stopped) {
    if (d.while_running && t->state != PS_INIT) d.while_running(t);
    return BI_DONE;
  }
  d.idle = 0;
  d.stops.push_back(std::to_string(t->regs.cur_line));
  if (d.next < d.steps.size()) {
    d.steps[d.next++](t);
  } else {
    d.killed = true;
    end_process(t, 1);
  }
  return BI_DONE;
}

// A procedure the client calls to wait until the debugged process is stopped (or gone).
inline int WaitStopped(int) {
  proc_header *t = find_process(Drive().target);
  dbg_process_state *s = t && t->state != PS_TERMINATING ? dbg_state_of(t) : nullptr;
  if (t && t->state != PS_TERMINATING && !(s && (s->flags & DBG_STOPPED) && t->state == PS_BLOCKING)) {
    bi_wait();
    return BI_DONE;
  }
  vm_regs.vm_flags &= ~VM_RE_ENTRY;
  return BI_DONE;
}

class DebuggerTest : public core_test::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    saved_server_type_ = server_type;
    server_type = VSH_SERVER_NO_UI;
    debugger_install_services();
    // The core fixture's recorders borrow names of the profiler's built-ins: theirs again.
    builtin_install(core_test::kRecord, core_test::Record);
    builtin_install(core_test::kAddress, core_test::RecordAddress);
    builtin_install(core_test::kFill, core_test::Fill);
    // The sources are found in the temporary directory (the user's own files there).
    WriteSource("step.4gl", 12);
    builtin_install("mtime", DriveBuiltin);
    Drive() = DriveState{};
  }
  void TearDown() override {
    server_type = saved_server_type_;
    CoreTest::TearDown();
  }
  // A source of n lines in the temporary directory.
  static void WriteSource(const std::string &name, int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + "\n";
    ntv_test::WriteFile(std::string(al_vse_tmp_dir(0)) + "/" + name, text);
  }
  static std::string Fresh(const char *stem) {
    static int n = 0;
    char b[16];
    std::snprintf(b, sizeof b, "%s%04d", stem, ++n % 10000);
    return b;
  }
  proc_header *StartText(const std::string &text, const std::string &name) {
    std::string error;
    EXPECT_TRUE(objasm_write_file(text, vm_test::RunInst().ObjectFile(name), &error)) << error;
    return create_process(name.c_str(), 1, nullptr, nullptr);
  }
  // Starts the debugged program attached, the driver with the steps, and runs the shell until
  // both have ended: the stops seen.
  // With listen, the driver listens to "vms.debug" from before the attachment.
  std::vector<std::string> Debug(std::vector<Step> steps, const std::string &program = kStepProgram,
                                 bool listen = false, Step while_running = nullptr) {
    proc_header *t = StartText(program, Fresh("otsdbt"));
    EXPECT_NE(t, nullptr);
    if (!t) return {};
    driver_ = StartText(kDriverProgram, Fresh("otsdrv"));
    EXPECT_NE(driver_, nullptr);
    if (listen) vms_add_mask(driver_, "vms.debug");
    EXPECT_EQ(dbg_attach(t, 1), 1);
    Drive() = dbg_test::DriveState{};
    vm_test::AllEnded() = false;
    Drive().target = t->pid;
    Drive().steps = std::move(steps);
    Drive().while_running = std::move(while_running);
    Run(false, 100000);
    return Drive().stops;
  }
  proc_header *driver_ = nullptr;

 private:
  int32_t saved_server_type_ = 0;
};

}  // namespace dbg_test

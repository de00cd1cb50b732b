// The cost of the per-line hook: a loop of 10,000,000 source lines (one LINE instruction per
// turn) run as a 4GL process without the debugger, with the debugger installed but the process
// not debugged, attached without a breakpoint, and attached with a breakpoint that never hits;
// beside lua5.4 running the same loop without and with a line hook (debug.sethook(f, "l")).
// Each figure is the best of three runs (CPU time); Lua times its own loop.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "debugger/bench/bench_loop.h"
#include "debugger/dbg_core.h"
#include "debugger/dbg_install.h"

namespace {

int LINES = 10000000;

std::string program() {
  return "object relno=72 flags=NAMES\n"
         "string src \"bench.4gl\"\n"
         "symbol i LONG|EXTERN\n"
         "code\n  NOP\n"
         "  PUSH i\n  PUSHBYTE 0\n  MOVE\n"
         "loop:\n"
         "  LINE 1 src\n"
         "  X_INCR i\n  PUSH i\n  PUSHLONG " + std::to_string(LINES) + "\n  B_CBLT loop\n"
         "  JSR_0P \"exit\"\n"
         "  LINE 2 src\n"  // never reached: the breakpoint that never hits
         "end\n";
}

enum Mode { NO_DEBUGGER, NOT_DEBUGGED, DEBUGGED, BREAKPOINT };

double run(Mode mode) {
  vm_debugger = vm_debugger_defaults();
  if (mode != NO_DEBUGGER) debugger_install_services();
  server_type = VSH_SERVER_NO_UI;
  return bench_loop::Run([mode](proc_header *p) {
    if (mode != DEBUGGED && mode != BREAKPOINT) return;
    dbg_attach(p, 1);
    dbg_process_state *d = dbg_state_of(p);
    d->step_count = -1;  // run on to the first breakpoint hit
    if (mode == BREAKPOINT) {
      dbg_set_session(p);
      line_break_set("bench.4gl", 2);  // pending: set when the source is read
    }
  });
}

double lua(bool hook) { return bench_loop::Lua("", "", LINES, hook ? "l" : ""); }

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2) LINES = std::atoi(argv[1]);
  std::string root = bench_loop::Setup("bench_debug_line", program());
  if (root.empty()) return 1;
  std::ofstream(root + "/bench.4gl") << "line 1\nline 2\n";

  using bench_loop::Best;
  double base = Best([] { return run(NO_DEBUGGER); });
  double plain = Best([] { return run(NOT_DEBUGGED); });
  double debugged = Best([] { return run(DEBUGGED); });
  double breakpoint = Best([] { return run(BREAKPOINT); });
  double lua_plain = Best([] { return lua(false); });
  double lua_hook = Best([] { return lua(true); });
  std::printf("%d lines, best of 3 (CPU seconds)\n", LINES);
  std::printf("  4GL without the debugger      %8.3f\n", base);
  std::printf("  4GL not debugged              %8.3f  x%.2f\n", plain, plain / base);
  std::printf("  4GL debugged, no breakpoint   %8.3f  x%.2f\n", debugged, debugged / base);
  std::printf("  4GL debugged, breakpoint      %8.3f  x%.2f\n", breakpoint, breakpoint / base);
  if (lua_plain > 0) {
    std::printf("  Lua 5.4 without a hook        %8.3f\n", lua_plain);
    std::printf("  Lua 5.4 with a line hook      %8.3f  x%.2f\n", lua_hook, lua_hook / lua_plain);
  } else {
    std::printf("  lua5.4 did not run (install the package lua5.4)\n");
  }
  std::filesystem::remove_all(root);
  return 0;
}

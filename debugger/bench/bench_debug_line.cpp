// The cost of the per-line hook: a loop of 10,000,000 source lines (one LINE instruction per
// turn) run as a 4GL process without the debugger, with the debugger installed but the process
// not debugged, attached without a breakpoint, and attached with a breakpoint that never hits;
// beside lua5.4 running the same loop without and with a line hook (debug.sethook(f, "l")).
// Each figure is the best of three runs (CPU time); Lua times its own loop.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/al_path.h"
#include "builtins/bi_process_life.h"
#include "debugger/dbg_core.h"
#include "debugger/dbg_install.h"
#include "tools/objasm.h"
#include "vm/vm.h"
#include "vm/vm_loader.h"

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

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool ended = false;

enum Mode { NO_DEBUGGER, NOT_DEBUGGED, DEBUGGED, BREAKPOINT };

double run(Mode mode) {
  vm_debugger = vm_debugger_defaults();
  if (mode != NO_DEBUGGER) debugger_install_services();
  server_type = VSH_SERVER_NO_UI;
  ended = false;
  double t0 = cpu_seconds();
  proc_header *p = create_process("obench000", 1, nullptr, nullptr);
  if (!p) return -1;
  if (mode == DEBUGGED || mode == BREAKPOINT) {
    dbg_attach(p, 1);
    dbg_process_state *d = dbg_state_of(p);
    d->step_count = -1;  // run on to the first breakpoint hit
    if (mode == BREAKPOINT) {
      dbg_set_session(p);
      line_break_set("bench.4gl", 2);  // pending: set when the source is read
    }
  }
  while (!ended) vm_process_services.run_pass(false);
  double t = cpu_seconds() - t0;
  for (proc_header *q = first_process(), *n; q; q = n) {
    n = next_process(q);
    process_unlink(q);
  }
  return t;
}

double lua(bool hook) {
  std::string script = "local t0 = os.clock()\n";
  if (hook) script += "debug.sethook(function() end, 'l')\n";
  script += "local i = 0\nwhile i < " + std::to_string(LINES) + " do i = i + 1 end\n";
  script += "debug.sethook()\nio.write(string.format('%.9f', os.clock() - t0))\n";
  std::ofstream("loop.lua") << script;
  FILE *f = popen("lua5.4 loop.lua", "r");
  double t = -1;
  if (!f || std::fscanf(f, "%lf", &t) != 1) t = -1;
  if (f) pclose(f);
  return t;
}

template <typename Fn>
double best(Fn fn) {
  double b = -1;
  for (int k = 0; k < 3; ++k) {
    double t = fn();
    if (t >= 0 && (b < 0 || t < b)) b = t;
  }
  return b;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2) LINES = std::atoi(argv[1]);
  char templ[] = "/tmp/ntv_dbgbench_XXXXXX";
  std::string root = mkdtemp(templ);
  std::filesystem::create_directories(root + "/lib");
  std::filesystem::create_directories(root + "/obj/obench");
  if (chdir(root.c_str()) != 0) return 1;
  setenv("VSE", root.c_str(), 1);
  al_set_vse_dir(root.c_str());
  setenv("PACKAGE_COMB", "tp", 1);
  unsetenv("DYN_PATH_ELEMS");
  std::ofstream(root + "/lib/fd" + al_release_text() + ".tp") << "o:" << root << "/obj\n";
  std::ofstream(root + "/lib/vms_mask");
  std::ofstream(root + "/bench.4gl") << "line 1\nline 2\n";
  std::string error;
  if (!objasm_write_file(program(), root + "/obj/obench/onch000", &error)) {
    std::fprintf(stderr, "bench_debug_line: %s\n", error.c_str());
    return 1;
  }
  vm_loader_init();
  vm_ui.send_message = [](int32_t, int severity, const char *text) {
    std::fprintf(stderr, "bench_debug_line: message %d: %s\n", severity, text);
  };
  vm_builtins.lib_permission = [](const char *) { return 1; };
  vm_builtins.process_init = bi_process_init;
  vm_builtins.process_release_2 = bi_process_release_2;
  init_schedule();
  vm_interp_install();
  builtin_install("exit", [](int) {
    end_process(cur_proc, 0);
    return 1;
  });
  vm_create_initial_process();
  vm_sched_hooks.all_ended = [] { ended = true; };

  double base = best([] { return run(NO_DEBUGGER); });
  double plain = best([] { return run(NOT_DEBUGGED); });
  double debugged = best([] { return run(DEBUGGED); });
  double breakpoint = best([] { return run(BREAKPOINT); });
  double lua_plain = best([] { return lua(false); });
  double lua_hook = best([] { return lua(true); });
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

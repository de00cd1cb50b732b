// The cost of the profiler: a loop of 10,000,000 calls of an empty 4GL function run as a 4GL
// process unprofiled and profiled (every call and return measured along its arc), beside lua5.4
// running the same loop without and with a call hook (debug.sethook(f, "cr")). Each figure is the
// best of three runs (CPU time); Lua times its own loop.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/al_path.h"
#include "builtins/bi_process_life.h"
#include "debugger/dbg_install.h"
#include "tools/objasm.h"
#include "vm/vm.h"
#include "vm/vm_loader.h"
#include "vm/vm_profiling.h"
#include "vm/vm_resources.h"

namespace {

int CALLS = 10000000;

std::string program() {
  return "object relno=72 flags=NAMES\n"
         "symbol i LONG|EXTERN\n"
         "function f entry=f\n"
         "code\n  NOP\n"
         "  PUSH i\n  PUSHBYTE 0\n  MOVE\n"
         "loop:\n"
         "  F_JSR_0P f\n"
         "  X_INCR i\n  PUSH i\n  PUSHLONG " + std::to_string(CALLS) + "\n  B_CBLT loop\n"
         "  JSR_0P \"exit\"\n"
         "f:\n  SUB_TEXT link f\n  RET\n"
         "link:\n  SUB_LINK args= locals=\n"
         "end\n";
}

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool ended = false;

double run(bool profiled) {
  profile_all = profiled ? "1" : "";
  profile_flush_reset_for_test();
  ended = false;
  double t0 = cpu_seconds();
  proc_header *p = create_process("obench000", 1, nullptr, nullptr);
  if (!p) return -1;
  while (!ended) vm_process_services.run_pass(false);
  double t = cpu_seconds() - t0;
  for (proc_header *q = first_process(), *n; q; q = n) {
    n = next_process(q);
    process_unlink(q);
  }
  return t;
}

double lua(bool hook) {
  std::string script = "local function f() end\nlocal t0 = os.clock()\n";
  if (hook) script += "debug.sethook(function() end, 'cr')\n";
  script += "local i = 0\nwhile i < " + std::to_string(CALLS) + " do f() i = i + 1 end\n";
  script += "debug.sethook()\nio.write(string.format('%.9f', os.clock() - t0))\n";
  std::ofstream("calls.lua") << script;
  FILE *f = popen("lua5.4 calls.lua", "r");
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
  if (argc == 2) CALLS = std::atoi(argv[1]);
  char templ[] = "/tmp/ntv_profbench_XXXXXX";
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
  std::string error;
  if (!objasm_write_file(program(), root + "/obj/obench/onch000", &error)) {
    std::fprintf(stderr, "bench_prof_calls: %s\n", error.c_str());
    return 1;
  }
  vm_loader_init();
  vm_ui.send_message = [](int32_t, int severity, const char *text) {
    std::fprintf(stderr, "bench_prof_calls: message %d: %s\n", severity, text);
  };
  vm_builtins.lib_permission = [](const char *) { return 1; };
  vm_builtins.process_init = bi_process_init;
  vm_builtins.process_release_2 = bi_process_release_2;
  init_schedule();
  vm_interp_install();
  debugger_install_services();
  builtin_install("exit", [](int) {
    end_process(cur_proc, 0);
    return 1;
  });
  vm_create_initial_process();
  vm_sched_hooks.all_ended = [] { ended = true; };
  std::string pages = root + "/pages";
  std::filesystem::create_directories(pages);
  prof_dir = pages.c_str();

  double base = best([] { return run(false); });
  double profiled = best([] { return run(true); });
  double lua_plain = best([] { return lua(false); });
  double lua_hook = best([] { return lua(true); });
  std::printf("%d calls, best of 3 (CPU seconds)\n", CALLS);
  std::printf("  4GL unprofiled                %8.3f\n", base);
  std::printf("  4GL profiled                  %8.3f  x%.2f\n", profiled, profiled / base);
  if (lua_plain > 0) {
    std::printf("  Lua 5.4 without a hook        %8.3f\n", lua_plain);
    std::printf("  Lua 5.4 with a call hook      %8.3f  x%.2f\n", lua_hook, lua_hook / lua_plain);
  } else {
    std::printf("  lua5.4 did not run (install the package lua5.4)\n");
  }
  std::filesystem::remove_all(root);
  return 0;
}

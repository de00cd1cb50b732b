// The cost of the profiler: a loop of 10,000,000 calls of an empty 4GL function run as a 4GL
// process unprofiled and profiled (every call and return measured along its arc), beside lua5.4
// running the same loop without and with a call hook (debug.sethook(f, "cr")). Each figure is the
// best of three runs (CPU time); Lua times its own loop.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "debugger/bench/bench_loop.h"
#include "debugger/dbg_install.h"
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

double run(bool profiled) {
  profile_all = profiled ? "1" : "";
  profile_flush_reset_for_test();
  return bench_loop::Run([](proc_header *) {});
}

double lua(bool hook) {
  return bench_loop::Lua("local function f() end\n", "f() ", CALLS, hook ? "cr" : "");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2) CALLS = std::atoi(argv[1]);
  std::string root = bench_loop::Setup("bench_prof_calls", program(), debugger_install_services);
  if (root.empty()) return 1;
  std::string pages = root + "/pages";
  std::filesystem::create_directories(pages);
  prof_dir = pages.c_str();

  using bench_loop::Best;
  double base = Best([] { return run(false); });
  double profiled = Best([] { return run(true); });
  double lua_plain = Best([] { return lua(false); });
  double lua_hook = Best([] { return lua(true); });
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

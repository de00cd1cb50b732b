// The interpreter beside Lua 5.4 on the same three loops: a counting loop of arithmetic, compare
// and branch, a loop of 4GL routine calls and a loop of string concatenation. Each loop is an
// assembled object run as a 4GL process by the scheduler's loop, and a Lua script run by
// `lua5.4`, which times its own loop (so its start-up is not counted); the end of the run prints
// the time ratios 4GL / Lua.
// For instruction counts (cachegrind) two switches run a single loop instead:
//   --once=<loop>[:<count>]  runs the 4GL loop once, the given number of iterations;
//   --lua=<loop>[:<count>]   prints the Lua script of the same loop, to run under lua5.4.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "base/al_mem.h"
#include "base/al_path.h"
#include "tools/objasm.h"
#include "vm/vm_builtins.h"
#include "vm/vm_hooks.h"
#include "vm/vm_loader.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_resources.h"
#include "vm/vm_sched.h"

namespace {

int LOOPS = 1000000;

struct Loop {
  const char *name;
  const char *program;  // assembler text; N stands for the loop count
  const char *lua;      // Lua loop body around N
};

const Loop loops[] = {
    {"count",
     "object relno=72 flags=NAMES\n"
     "symbol i LONG|EXTERN\nsymbol sum LONG|EXTERN\n"
     "code\n  NOP\n"
     "  PUSH i\n  PUSHBYTE 0\n  MOVE\n  PUSH sum\n  PUSHBYTE 0\n  MOVE\n"
     "loop:\n"
     "  PUSH sum\n  PUSH sum\n  PUSH i\n  PUSHBYTE 7\n  MOD\n  ADD\n  MOVE\n"
     "  X_INCR i\n  PUSH i\n  PUSHLONG N\n  B_CBLT loop\n"
     "  JSR_0P \"exit\"\nend\n",
     "local sum, i = 0, 0\n"
     "while i < N do sum = sum + i % 7; i = i + 1 end\n"},
    {"calls",
     "object relno=72 flags=NAMES\n"
     "symbol i LONG|EXTERN\nsymbol x LONG|EXTERN\nsymbol n LONG\n"
     "function next entry=next\n"
     "code\n  NOP\n"
     "  PUSH i\n  PUSHBYTE 0\n  MOVE\n  PUSH x\n  PUSHBYTE 0\n  MOVE\n"
     "loop:\n"
     "  PUSH x\n  PUSH x\n  S_JSR 1 next\n  MOVE\n"
     "  X_INCR i\n  PUSH i\n  PUSHLONG N\n  B_CBLT loop\n"
     "  JSR_0P \"exit\"\n"
     "next:\n  SUB_TEXT link next\n  PUSH n\n  PUSHBYTE 1\n  ADD\n  RET\n"
     "link:\n  SUB_LINK args=n locals=\nend\n",
     "local function nxt(n) return n + 1 end\n"
     "local x, i = 0, 0\n"
     "while i < N do x = nxt(x); i = i + 1 end\n"},
    {"concat",
     "object relno=72 flags=NAMES\n"
     "symbol i LONG|EXTERN\nsymbol s STRING|EXTERN 40\nsymbol a STRING|EXTERN 20\nsymbol b STRING|EXTERN 20\n"
     "code\n  NOP\n"
     "  PUSH i\n  PUSHBYTE 0\n  MOVE\n"
     "  PUSH a\n  PUSHS \"Hello, \"\n  MOVE\n  PUSH b\n  PUSHS \"world\"\n  MOVE\n"
     "loop:\n"
     "  PUSH s\n  PUSH a\n  PUSH b\n  CAT\n  MOVE\n"
     "  X_INCR i\n  PUSH i\n  PUSHLONG N\n  B_CBLT loop\n"
     "  JSR_0P \"exit\"\nend\n",
     "local a, b, s, i = 'Hello, ', 'world', '', 0\n"
     "while i < N do s = a .. b; i = i + 1 end\n"},
};

std::string with_count(std::string text) {
  for (size_t at; (at = text.find(" N\n")) != std::string::npos;) text.replace(at, 3, " " + std::to_string(LOOPS) + "\n");
  for (size_t at; (at = text.find("< N ")) != std::string::npos;) text.replace(at, 4, "< " + std::to_string(LOOPS) + " ");
  return text;
}

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The fastest time per loop seen, for the closing ratios.
std::map<std::string, double> best_4gl, best_lua;
void keep_best(std::map<std::string, double> &m, const std::string &k, double t) {
  auto it = m.find(k);
  if (it == m.end() || t < it->second) m[k] = t;
}

// A scratch installation with the objects of the three loops, and the machine of one shell.
struct Machine {
  std::string root;
  bool ended = false;
  Machine() {
    char templ[] = "/tmp/ntv_bench_XXXXXX";
    root = mkdtemp(templ);
    std::filesystem::create_directories(root + "/lib");
    std::filesystem::create_directories(root + "/obj/obench");
    setenv("VSE", root.c_str(), 1);
    al_set_vse_dir(root.c_str());
    setenv("PACKAGE_COMB", "tp", 1);
    unsetenv("DYN_PATH_ELEMS");
    std::ofstream(root + "/lib/fd" + al_release_text() + ".tp") << "o:" << root << "/obj\n";
    std::ofstream(root + "/lib/vms_mask");  // no mask processes
    int k = 0;
    for (const Loop &l : loops) {
      std::string error;
      // An object "obench00k" is the file <obj>/obench/o<from its fourth character>.
      std::string file = root + "/obj/obench/onch00" + std::to_string(k++);
      if (!objasm_write_file(with_count(l.program), file, &error)) {
        std::fprintf(stderr, "bench_interp: %s: %s\n", l.name, error.c_str());
        std::exit(1);
      }
    }
    vm_loader_init();
    vm_ui.send_message = [](int32_t, int severity, const char *text) {
      std::fprintf(stderr, "bench_interp: message %d: %s\n", severity, text);
    };
    vm_builtins.lib_permission = [](const char *) { return 1; };
    init_schedule();
    vm_interp_install();
    // The loops end with `exit`, a built-in of a higher module: here the least one.
    builtin_install("exit", [](int) {
      end_process(cur_proc, 0);
      return 1;
    });
    vm_create_initial_process();
    vm_sched_hooks.all_ended = [] { machine().ended = true; };
  }
  ~Machine() { std::filesystem::remove_all(root); }
  static Machine &machine() {
    static Machine m;
    return m;
  }
  // One whole run of loop k as a 4GL process; false when it did not end normally.
  bool run(int k) {
    std::string name = "obench00" + std::to_string(k);
    ended = false;
    if (!create_process(name.c_str(), 1, nullptr, nullptr)) return false;
    while (!ended) vm_process_services.run_pass(false);
    for (proc_header *p = first_process(), *n; p; p = n) {
      n = next_process(p);
      process_unlink(p);
    }
    return true;
  }
};

void bm_4gl(benchmark::State &state, int k) {
  Machine &m = Machine::machine();
  for (auto _ : state) {
    double t0 = cpu_seconds();
    if (!m.run(k)) {
      state.SkipWithError("the loop's process did not start");
      return;
    }
    double t = cpu_seconds() - t0;
    state.SetIterationTime(t);
    keep_best(best_4gl, loops[k].name, t);
  }
  state.SetItemsProcessed(state.iterations() * LOOPS);
}

void bm_lua(benchmark::State &state, int k) {
  std::string script = "local t0 = os.clock()\n" + with_count(loops[k].lua) + "io.write(string.format('%.9f', os.clock() - t0))\n";
  std::string path = Machine::machine().root + "/loop" + std::to_string(k) + ".lua";
  std::ofstream(path) << script;
  std::string command = "lua5.4 " + path;
  for (auto _ : state) {
    FILE *f = popen(command.c_str(), "r");
    double t = -1;
    if (!f || std::fscanf(f, "%lf", &t) != 1) t = -1;
    if (f) pclose(f);
    if (t < 0) {
      state.SkipWithError("lua5.4 did not run (install the package lua5.4)");
      return;
    }
    state.SetIterationTime(t);
    keep_best(best_lua, loops[k].name, t);
  }
  state.SetItemsProcessed(state.iterations() * LOOPS);
}

}  // namespace

// The loop named by a switch value "<loop>[:<count>]" (the count replaces LOOPS); -1 if none.
int pick_loop(const std::string &value) {
  size_t colon = value.find(':');
  std::string name = value.substr(0, colon);
  if (colon != std::string::npos) LOOPS = std::atoi(value.c_str() + colon + 1);
  for (int k = 0; k < int(sizeof loops / sizeof loops[0]); ++k)
    if (name == loops[k].name) return k;
  std::fprintf(stderr, "bench_interp: no loop %s\n", name.c_str());
  return -1;
}

int main(int argc, char **argv) {
  if (argc == 2 && std::strncmp(argv[1], "--once=", 7) == 0) {
    int k = pick_loop(argv[1] + 7);
    return k >= 0 && Machine::machine().run(k) ? 0 : 1;
  }
  if (argc == 2 && std::strncmp(argv[1], "--lua=", 6) == 0) {
    int k = pick_loop(argv[1] + 6);
    if (k < 0) return 1;
    std::fputs(with_count(loops[k].lua).c_str(), stdout);
    return 0;
  }
  for (int k = 0; k < int(sizeof loops / sizeof loops[0]); ++k) {
    benchmark::RegisterBenchmark((std::string("interp_") + loops[k].name).c_str(), bm_4gl, k)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("lua_") + loops[k].name).c_str(), bm_lua, k)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("interpreter / Lua 5.4, %d iterations per loop (best times):\n", LOOPS);
  for (const Loop &l : loops) {
    auto a = best_4gl.find(l.name), b = best_lua.find(l.name);
    if (a == best_4gl.end() || b == best_lua.end() || b->second <= 0) continue;
    std::printf("  %-8s 4GL %8.2f ms  Lua %8.2f ms  ratio %.2f\n", l.name, a->second * 1e3, b->second * 1e3,
                a->second / b->second);
  }
  return 0;
}

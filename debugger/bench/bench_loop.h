// What the debugger's benchmarks share: a throw-away installation holding one assembled program
// "obench000", the machine set up with an "exit", a run of the program as a 4GL process timed in
// CPU seconds, the same loop in lua5.4 with and without a hook, and the best of three runs.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/al_path.h"
#include "builtins/bi_process_life.h"
#include "tools/objasm.h"
#include "vm/vm.h"
#include "vm/vm_loader.h"

namespace bench_loop {

inline double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline bool &Ended() {
  static bool ended = false;
  return ended;
}

inline const char *&BenchName() {
  static const char *name = "";
  return name;
}

// The installation in a new directory below /tmp (made the working directory), the program
// assembled into it and the machine set up, `install` (when given) called before the first
// process exists; the root, or "" after saying why on standard error.
inline std::string Setup(const char *bench, const std::string &program, void (*install)() = nullptr) {
  std::string templ = std::string("/tmp/ntv_") + bench + "_XXXXXX";
  if (!mkdtemp(templ.data())) return "";
  std::string root = templ;
  std::filesystem::create_directories(root + "/lib");
  std::filesystem::create_directories(root + "/obj/obench");
  if (chdir(root.c_str()) != 0) return "";
  setenv("VSE", root.c_str(), 1);
  al_set_vse_dir(root.c_str());
  setenv("PACKAGE_COMB", "tp", 1);
  unsetenv("DYN_PATH_ELEMS");
  std::ofstream(root + "/lib/fd" + al_release_text() + ".tp") << "o:" << root << "/obj\n";
  std::ofstream(root + "/lib/vms_mask");
  std::string error;
  if (!objasm_write_file(program, root + "/obj/obench/onch000", &error)) {
    std::fprintf(stderr, "%s: %s\n", bench, error.c_str());
    return "";
  }
  vm_loader_init();
  BenchName() = bench;
  vm_ui.send_message = [](int32_t, int severity, const char *text) {
    std::fprintf(stderr, "%s: message %d: %s\n", BenchName(), severity, text);
  };
  vm_builtins.lib_permission = [](const char *) { return 1; };
  vm_builtins.process_init = bi_process_init;
  vm_builtins.process_release_2 = bi_process_release_2;
  init_schedule();
  vm_interp_install();
  if (install) install();
  builtin_install("exit", [](int) {
    end_process(cur_proc, 0);
    return 1;
  });
  vm_create_initial_process();
  vm_sched_hooks.all_ended = [] { Ended() = true; };
  return root;
}

// Starts the program, lets `prepare` see its process, runs until every process has ended and
// unlinks them: the CPU seconds, or -1 when the process cannot start.
template <typename Prepare>
double Run(Prepare prepare) {
  Ended() = false;
  double t0 = CpuSeconds();
  proc_header *p = create_process("obench000", 1, nullptr, nullptr);
  if (!p) return -1;
  prepare(p);
  while (!Ended()) vm_process_services.run_pass(false);
  double t = CpuSeconds() - t0;
  for (proc_header *q = first_process(), *n; q; q = n) {
    n = next_process(q);
    process_unlink(q);
  }
  return t;
}

// lua5.4 running `count` turns of `turn` (after `before`), with a hook of `mask` when it is not
// empty: the seconds Lua measured, or -1 when lua5.4 did not run.
inline double Lua(const std::string &before, const std::string &turn, long count, const char *mask) {
  std::string script = before + "local t0 = os.clock()\n";
  if (*mask) script += std::string("debug.sethook(function() end, '") + mask + "')\n";
  script += "local i = 0\nwhile i < " + std::to_string(count) + " do " + turn + "i = i + 1 end\n";
  script += "debug.sethook()\nio.write(string.format('%.9f', os.clock() - t0))\n";
  std::ofstream("bench.lua") << script;
  FILE *f = popen("lua5.4 bench.lua", "r");
  double t = -1;
  if (!f || std::fscanf(f, "%lf", &t) != 1) t = -1;
  if (f) pclose(f);
  return t;
}

template <typename Fn>
double Best(Fn fn) {
  double b = -1;
  for (int k = 0; k < 3; ++k) {
    double t = fn();
    if (t >= 0 && (b < 0 || t < b)) b = t;
  }
  return b;
}

}  // namespace bench_loop

// The shell's machine for the benchmarks that run 4GL programs: a throw-away root whose
// file-descriptor file names its object directory, the interpreter with the file built-ins and an
// "exit", the messages to a user on the standard error, and a program assembled into the root and run until every process has ended.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/al_path.h"
#include "builtins/builtins_install.h"
#include "tools/objasm.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_hooks.h"
#include "vm/vm_loader.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_sched.h"

namespace bench_machine {

namespace fs = std::filesystem;

// The root, made at the first call and removed when the program ends.
inline const fs::path &Root() {
  struct Made {
    fs::path root;
    Made() {
      char tmpl[] = "/tmp/bench_machine_XXXXXX";
      root = mkdtemp(tmpl);
      fs::create_directories(root / "lib");
      fs::create_directories(root / "obj");
      setenv("VSE", root.c_str(), 1);
      al_set_vse_dir(root.c_str());
      setenv("PACKAGE_COMB", "tp", 1);
      std::ofstream(root / (std::string("lib/fd") + al_release_text() + ".tp")) << "o:" << (root / "obj").string() << "\n";
      std::ofstream(root / "lib/vms_mask") << "# none\n";
    }
    ~Made() { fs::remove_all(root); }
  };
  static Made made;
  return made.root;
}

inline bool &AllEnded() {
  static bool ended = false;
  return ended;
}

// The machine, set up once.
inline void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  Root();
  vm_loader_init();
  init_schedule();
  vm_interp_install();
  builtin_install("exit", [](int) {
    end_process(cur_proc, 0);
    return 1;
  });
  vm_create_initial_process();
  builtins_files_install();
  vm_sched_hooks.all_ended = [] { AllEnded() = true; };
  // What the machine tells a user goes to the standard error: a program that fails says why.
  vm_ui.send_message = [](int32_t, int severity, const char *text) { std::fprintf(stderr, "%d: %s\n", severity, text); };
}

// Assembles `text` as the program `name` (ten characters, "obn" and seven more) and runs it
// beside the processes there are until all have ended; false with *error when it cannot start.
inline bool Run(const std::string &name, const std::string &text, std::string *error) {
  Setup();
  std::string dir = (Root() / "obj" / name.substr(0, 6)).string();
  fs::create_directories(dir);
  if (!objasm_write_file(text, dir + "/o" + name.substr(3), error)) return false;
  AllEnded() = false;
  if (!create_process(name.c_str(), 1, nullptr, nullptr)) {
    *error = "no process";
    return false;
  }
  while (!AllEnded()) vm_process_services.run_pass(false);
  return true;
}

}  // namespace bench_machine

// Fixture of the interpreter tests: an installation with an object directory, the scheduler
// and the initial process set up, programs assembled from the texts in vm/tests/programs/,
// and the shell's loop (interpreter passes) run until the last process has ended.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/al_path.h"
#include "vm/tests/saved_seams.h"
#include "vm/tests/vm_test_env.h"
#include "vm/vm_builtins.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_resources.h"
#include "vm/vm_sched.h"
#include "vm/vm_seams.h"

namespace vm_test {

inline ObjectInstallation &RunInst() { return ObjectInst(); }

inline bool &AllEnded() {
  static bool e;
  return e;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunInst();
    vm_loader_init();
    Messages().clear();
    Trace().clear();
    vm_ui.send_message = [](int32_t, int severity, const char *text) {
      Messages().push_back(std::to_string(severity) + ":" + text);
    };
    vm_trace_writer = [](const char *text) { Trace() += text; };
    vm_builtins.lib_permission = [](const char *) { return 1; };
    vm_trace_word = 0;
    vm_trace_level = 0;
    saved_services_ = vm_process_services;
    saved_hooks_ = vm_sched_hooks;
    saved_seams_.save();
    saved_slice_ = timeslice;
    init_schedule();
    vm_interp_install();
    // The programs end with `exit`, a built-in of a higher module: here the least one.
    builtin_install("exit", [](int) {
      end_process(cur_proc, 0);
      return 1;
    });
    vm_create_initial_process();
    AllEnded() = false;
    vm_sched_hooks.all_ended = [] { AllEnded() = true; };
  }
  void TearDown() override {
    vm_process_services.unlink_all();
    al_group_delete(initial_process->mem_group);
    al_free(initial_process);
    initial_process = nullptr;
    cur_proc = nullptr;
    vm_regs = vm_registers{};
    vm_process_services = saved_services_;
    vm_sched_hooks = saved_hooks_;
    saved_seams_.restore();
    timeslice = saved_slice_;
    vm_trace_word = 0;
  }
  // Assembles vm/tests/programs/<program>.s as the object `name` and creates its process.
  proc_header *Start(const std::string &program, const std::string &name) {
    std::ifstream in(std::string(NTV_SOURCE_DIR) + "/vm/tests/programs/" + program + ".s");
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    EXPECT_TRUE(objasm_write_file(text.str(), RunInst().ObjectFile(name), &error)) << error;
    proc_header *p = create_process(name.c_str(), 1, nullptr, nullptr);
    EXPECT_NE(p, nullptr) << program;
    return p;
  }
  // The shell's loop until the last process has ended (at most `passes` passes). With
  // NTV_VM_TRACED set in the environment the programs of the plain build run in the tracing
  // build instead, whose pc checks must then report nothing.
  void Run(bool traced = false, int passes = 1000) {
    bool forced = !traced && std::getenv("NTV_VM_TRACED") != nullptr;
    for (int i = 0; i < passes && !AllEnded(); ++i) vm_process_services.run_pass(traced || forced);
    EXPECT_TRUE(AllEnded());
    if (forced) {
      for (const std::string &m : Messages()) {
        EXPECT_EQ(m.find("pc check: "), std::string::npos) << m;
      }
    }
  }

 private:
  VmProcessServices saved_services_;
  VmSchedHooks saved_hooks_;
  vm_test::SavedSeams saved_seams_;
  int32_t saved_slice_ = 0;
};

}  // namespace vm_test

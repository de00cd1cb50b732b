// Shared fixture of the virtual-machine tests: a 4GL process record of its own, the messages
// and traces of the machine captured, and objects assembled from short texts into files.
#pragma once
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "base/al_path.h"
#include "tests/test_util.h"
#include "tools/objasm.h"
#include "vm/vm_hooks.h"
#include "vm/vm_loader.h"
#include "vm/vm_process.h"

namespace vm_test {

// An installation whose objects (names beginning with 'o') live under <root>/obj, one per test
// program, with a temporary directory of its own (<root>/tmp): without it the machine's files of
// fixed names would go to the system's, shared by every test program running at once.
struct ObjectInstallation {
  ntv_test::TempDir root;
  ObjectInstallation() {
    std::filesystem::create_directories(root.file("lib"));
    std::filesystem::create_directories(root.file("obj"));
    std::filesystem::create_directories(root.file("tmp"));
    setenv("VSE", root.path().c_str(), 1);
    al_set_vse_dir(root.path().c_str());
    setenv("PACKAGE_COMB", "tp", 1);
    unsetenv("DYN_PATH_ELEMS");
    ntv_test::WriteFile(root.file(std::string("lib/fd") + al_release_text() + ".tp"), "o:" + root.file("obj") + "\n");
    ntv_test::WriteFile(root.file("lib/vms_mask"), "# no masks\n");  // the vms mask file, empty
    unsetenv("VMS_MASK_FILE");
  }
  // The file of an object name: <obj>/<6 characters>/o<from the fourth>.
  std::string ObjectFile(const std::string &name) const {
    std::string dir = root.file("obj/" + name.substr(0, 6));
    std::filesystem::create_directories(dir);
    return dir + "/o" + name.substr(3);
  }
};
inline ObjectInstallation &ObjectInst() {
  static ObjectInstallation i;
  return i;
}

inline std::vector<std::string> &Messages() {
  static std::vector<std::string> m;
  return m;
}
inline std::string &Trace() {
  static std::string t;
  return t;
}
inline bool Said(const std::string &part) {
  for (const std::string &m : Messages())
    if (m.find(part) != std::string::npos) return true;
  return false;
}

// A process record as the process issue will create it, with its own memory group.
inline proc_header *NewProcess(int pid, const char *session = "tsession") {
  auto *p = static_cast<proc_header *>(al_alloc(sizeof(proc_header), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  p->pid = pid;
  std::snprintf(p->session, sizeof p->session, "%s", session);
  p->mem_group = al_group_create(4096, 0);
  p->state = PS_RUNNING;
  return p;
}
// Ends a process record; when it is the current one, the live register block goes back to the
// record and is cleared, so that nothing of the ended process (its stacks, its object) is read
// through the registers later, as the scheduler gives the next process its own block.
inline void EndProcess(proc_header *p) {
  bool current = cur_proc == p;
  if (current) p->regs = vm_regs;
  release_process_objects(p);
  al_group_delete(p->mem_group);
  if (current) {
    cur_proc = nullptr;
    vm_regs = vm_registers{};
  }
  al_free(p);
}

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm_loader_init();
    Messages().clear();
    Trace().clear();
    vm_ui.send_message = [](int32_t, int severity, const char *text) {
      Messages().push_back(std::to_string(severity) + ":" + text);
    };
    vm_trace_writer = [](const char *text) { Trace() += text; };
    vm_trace_word = 0;
    vm_trace_level = 0;
    vm_regs = vm_registers{};  // a new process starts with a register block of its own
    proc_ = NewProcess(100);
    cur_proc = proc_;
  }
  void TearDown() override {
    if (proc_) EndProcess(proc_);
    cur_proc = nullptr;
    vm_trace_word = 0;
  }
  // Assembles `text` into the file `path` (whose name the header's name check covers).
  void Write(const std::string &path, const std::string &text) {
    std::string error;
    ASSERT_TRUE(objasm_write_file(text, path, &error)) << error;
  }
  proc_header *proc_ = nullptr;
};

}  // namespace vm_test

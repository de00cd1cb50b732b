// Fuzz target of the object reader: any bytes as an object file, loaded through the whole
// loader (header, sections, declarations, domain patch) and read into a process (external
// symbols, functions, built-ins, constants, the code walk). The name check is made to match so
// that the input reaches the sections.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include <sys/stat.h>

#include "base/al_hash.h"
#include "base/al_mem.h"
#include "vm/vm_hooks.h"
#include "vm/vm_loader.h"
#include "vm/vm_symbol.h"

namespace {
const vm_domain kDomain = {12, 14};
void quiet(int32_t, int, const char *) {}
void no_trace(const char *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = "/tmp/ofuzz" + std::to_string(getpid()) + "/ofuzz";
  static bool ready = false;
  if (!ready) {
    std::string dir = path.substr(0, path.rfind('/'));
    mkdir(dir.c_str(), 0700);
    vm_loader_init();
    vm_ui.send_message = quiet;
    vm_trace_writer = no_trace;
    vm_dbc.find_domain = [](const char *) { return &kDomain; };
    vm_text.latin1 = [] { return false; };
    ready = true;
  }
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() >= 48) {
    uint32_t check = object_name_check(path.c_str());
    bytes[44] = 0, bytes[45] = 0, bytes[46] = uint8_t(check >> 8), bytes[47] = uint8_t(check);
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  proc_header p{};
  p.pid = 1;
  p.mem_group = al_group_create(4096, 0);
  p.state = PS_RUNNING;
  cur_proc = &p;
  vm_regs = vm_registers{};  // the process being made runs on the live block
  if (start_process_object(path.c_str(), nullptr, 1) == 0 && vm_regs.cur_object) {
    object_in_process *o = vm_regs.cur_object;
    for (int f = 0; f < o->nfunctions && f < 64; ++f)
      if (o->functions[f].entry_pc) make_function_symbols(o, f);
  }
  p.regs = vm_regs;
  release_process_objects(&p);
  vm_regs = vm_registers{};
  // An object that failed in the per-process part was entered in OBJECT_IN_CORE: drop it.
  if (void *c = al_hash_lookup(objects_in_core(), path.c_str(), 0)) {
    auto *core = static_cast<core_object *>(c);
    core->refcount = 1;
    release_core_object(core);
  }
  al_group_delete(p.mem_group);
  cur_proc = nullptr;
  return 0;
}

// Fuzz target of the object reader: any bytes as an object file, loaded through the whole
// loader (header, sections, declarations, domain patch, the operand check of the code) and read
// into a process (external symbols, functions, built-ins, constants, the code walk); then what
// loaded runs as a 4GL process in the tracing build for a budget of instructions. The name
// check is made to match so that the input reaches the sections.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <sys/stat.h>

#include "base/al_hash.h"
#include "base/al_mem.h"
#include "vm/vm_args.h"
#include "vm/vm_fatal.h"
#include "vm/vm_hooks.h"
#include "vm/vm_loader.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_resources.h"
#include "vm/vm_sched.h"
#include "vm/vm_symbol.h"

namespace {
const vm_domain kDomain = {12, 14};
void quiet(int32_t, int, const char *) {}

// The instruction budget of a run: the instruction trace (-dbginstr) counts the instructions;
// when the budget is spent the slice ends and the loop returns to its caller, as it does to
// switch builds.
int budget = 0;
void count_instructions(const char *text) {
  if (std::strstr(text, " instr ") && --budget == 0) {
    vm_regs.vm_flags |= VM_SWITCH_BUILD;
    vm_regs.slice_count = 0;
  }
}

// Every built-in of the fuzzed code: a LONG 0 as its result, nothing else (no process, file or
// program of the machine is touched).
int inert_builtin(int) {
  result_lval(0);
  return 1;
}

// An object left in OBJECT_IN_CORE (one that failed in the per-process part, or one that stays
// in core) would stand for the next input of the same name: drop it.
void forget_object(const char *path) {
  if (void *c = al_hash_lookup(objects_in_core(), path, 0)) {
    auto *core = static_cast<core_object *>(c);
    core->refcount = 1;
    core->flags &= ~uint32_t(CORE_STAY);
    core->header->object_flags &= ~uint32_t(OBJF_STAY);
    release_core_object(core);
  }
}

bool all_ended = false;

// The loaded object as the one process of a fresh scheduler, for at most 3000 instructions in
// slices of 200; then it is killed, and the process table is emptied.
void run_loaded(const char *path) {
  init_schedule();
  vm_create_initial_process();
  all_ended = false;
  vm_sched_hooks.all_ended = [] { all_ended = true; };
  timeslice = 200;
  if (proc_header *p = vm_process_services.create_process(path, 1, nullptr, nullptr)) {
    int32_t pid = p->pid;
    for (proc_object_entry *e = p->proc_objects; e; e = e->next)
      for (int i = 0; e->oip && i < e->oip->nbuiltins; ++i) e->oip->builtins[i] = inert_builtin;
    vm_trace_word = 0x2000;  // -dbginstr: the budget's count
    budget = 3000;
    for (int i = 0; i < 12 && !all_ended && budget > 0; ++i) vm_process_services.run_pass(true);
    if (!all_ended) kill_pid(pid);
    for (int i = 0; i < 4 && !all_ended; ++i) {
      budget = 200;
      vm_process_services.run_pass(true);
    }
    vm_trace_word = 0;
  }
  vm_process_services.unlink_all();
  al_group_delete(initial_process->mem_group);
  al_free(initial_process);
  initial_process = nullptr;
  cur_proc = nullptr;
  vm_regs = vm_registers{};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = "/tmp/ofuzz" + std::to_string(getpid()) + "/ofuzz";
  static bool ready = false;
  if (!ready) {
    std::string dir = path.substr(0, path.rfind('/'));
    mkdir(dir.c_str(), 0700);
    vm_loader_init();
    vm_ui.send_message = quiet;
    vm_trace_writer = count_instructions;
    vm_dbc.find_domain = [](const char *) { return &kDomain; };
    vm_text.latin1 = [] { return false; };
    vm_builtins.lib_permission = [](const char *) { return 1; };
    vm_interp_install();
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

  // The reader on a process record of its own, outside the scheduler: a fatal error marks it
  // ended instead of ending it through the scheduler.
#ifdef NTV_TEST_SEAMS
  vm_fatal_set_end_for_test([](proc_header *q) { q->state = PS_ENDED; });
#endif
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
  forget_object(path.c_str());
  al_group_delete(p.mem_group);
  cur_proc = nullptr;
#ifdef NTV_TEST_SEAMS
  vm_fatal_set_end_for_test(nullptr);
#endif
  run_loaded(path.c_str());
  forget_object(path.c_str());
  return 0;
}

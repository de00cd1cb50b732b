// Defaults of the process, scheduler and interpreter hooks: a shell without 4GL processes.
#include "vm/vm_process_seam.h"

#include "base/ipc_input.h"

namespace {

proc_header *no_process(const char *, int, void *, void *) { return nullptr; }
void no_args(proc_header *, int, char **) {}
void nothing() {}
void no_fatal(const char *) {}
void no_first(proc_header *) {}
int32_t no_pid() { return -1; }
bool no_current(VmProcessInfo *) { return false; }
// Without processes the scheduler would only wait for input (signals, timers, messages).
void wait_pass(bool) { IpcHandleInput(-1); }

}  // namespace

VmProcessServices vm_process_defaults() {
  return {no_process, no_args, nothing, nothing, nothing, nothing, no_first,
          nothing,    no_pid,     no_current, nothing, nothing, no_fatal, nullptr, wait_pass};
}

VmProcessServices vm_process_services = vm_process_defaults();

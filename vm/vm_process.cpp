// The machine's two globals: the current process and the live registers (vm/vm_process.h).
#include "vm/vm_process.h"

proc_header *cur_proc = nullptr;
vm_registers vm_regs{};

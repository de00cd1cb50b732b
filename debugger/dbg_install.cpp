// The debugger's members of vm_debugger.
#include "debugger/dbg_install.h"

#include "debugger/dbg.h"
#include "vm/vm_seams.h"

void debugger_install_services() { vm_debugger.stack_trace = dbg_stack_trace; }

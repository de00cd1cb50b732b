// The debugger's part of the shell's wiring.
#pragma once

// Fills vm_debugger (vm/vm_seams.h) with the debugger's services (the per-line hook, the stack
// traces, the value texts), installs the dbg.* built-ins and registers the debugger's part of a
// process's life. Called once by the shell's wiring.
void debugger_install_services();

// The dbg.* built-ins alone (part of debugger_install_services).
void dbg_builtins_install();

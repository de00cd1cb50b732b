// The debugger's part of the shell's wiring.
#pragma once

// Fills vm_debugger (vm/vm_seams.h) with the debugger's services (the call-stack print). Called
// once by the shell's wiring.
void debugger_install_services();

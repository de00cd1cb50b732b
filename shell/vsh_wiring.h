// The one place where the shell wires the modules together.
#pragma once

// Calls each module's install function once, in tier order: the text layer's and the shell's
// services of the base library, the virtual machine (loader, processes, scheduler, interpreter, its built-ins),
// then the display-server client, the database layer, the SQL interface, the built-in
// libraries and the debugger, each filling its structure of vm/vm_seams.h; last the shell's own
// trace writer of the virtual machine and the text layer's Unicode normalisation.
void vsh_wire_services();

// The database layer's part of the shell's wiring.
#pragma once

// Fills vm_dbc (vm/vm_seams.h) with the layer's services (the logoff of every session). Called
// once by the shell's wiring.
void dbc_install_services();

// The display-server client's part of the shell's wiring.
#pragma once

// Fills vm_ui (vm/vm_seams.h) with the client's services: the message door, the session's end,
// the input poll, input selection and signals. Called once by the shell's wiring.
void ui_install_services();

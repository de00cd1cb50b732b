// The display-server client's part of the shell's wiring.
#pragma once

// Fills vm_ui (vm/vm_seams.h) with the client's services: the message door, the session's end,
// the input poll, input selection and signals. Called once by the shell's wiring.
void ui_install_services();

struct proc_header;
// vm_ui.process_gone: while a session is up, the windows the ending process made (its forms',
// then its open menus') are destroyed in its name and the server forgets the process
// (DestroyProcess, flushed). A process whose load failed was never announced: the server hears
// of it in synchronous mode only.
void ds_process_gone(proc_header *p, bool loaded);

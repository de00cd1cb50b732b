// The display and main-window built-ins: the server's properties, displays and keyboards, the
// process's current display and main window, new main windows, their mode, title, size and
// attributes, dialogs and the flush of the output to the display server; and the members of
// vm_ui that hand windows to processes.
#pragma once
#include <cstdint>

struct proc_header;

void ds_mwindow_install();

// vm_ui.grab_mwindow: the window becomes p's main window, handed to its group (1 when sent).
int ds_grab_main_window(int32_t window, proc_header *p, int32_t pid, int32_t flag);
// vm_ui.share_windows: a new child's window words, main window and display from its parent.
void ds_share_windows(proc_header *child, proc_header *parent, bool further);
// vm_ui.refresh_windows: the process's window (else its main window) refreshed.
void ds_refresh_process_windows(proc_header *p);
// vm_ui.screen_text: the current process's main-window text (null without one), kept until the
// next call.
const char *ds_screen_text();

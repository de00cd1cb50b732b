// The display and main-window built-ins: the server's properties, displays and keyboards, the
// process's current display and main window, new main windows, their mode, title, size and
// attributes, dialogs and the flush of the output to the display server; and the members of
// vm_ui that hand windows to processes (grab, share, refresh, the screen text of the dump).
#pragma once

void ds_mwindow_install();
void ds_mwindow_install_services();

// The display and main-window built-ins: the process's current display and main window, new main
// windows on them, their mode and end, and the flush of the output to the display server.
#pragma once

void ds_mwindow_install();

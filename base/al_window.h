// Process services of the platform: the window station and desktop state, the message window
// through which processes of the system send data to each other by process id, and the
// processor affinity from the registry. The crash path's output is in al_crash_dump.h.
#pragma once
#include <cstdint>

// Window stations and desktops have no counterpart here: the state and names are kept as if.
int CreateVeskWinStation();
int al_set_winstation(int target, int quiet);  // 1 system's, 2 "WinSta0", 3 another; the previous state or 0
int al_get_winstation_desktop(char *station, char *desktop);  // 64 bytes each: 1 or 0

// The shell's handler of data messages (sender's pid, data word, data, size) -> result.
using AlCopyDataHandler = int32_t (*)(int32_t sender_pid, uint32_t data_word, void *data, uint32_t size);
extern AlCopyDataHandler vsh_copydata_handler;

// The message window "VeskWnd<pid>": its handle, or -1 (also when no_ipc_msg_window is on).
intptr_t al_create_msg_window();
// Sends data to the message window of process `pid`: the receiver's result, or -1.
int32_t SendMessageToPid(int32_t pid, uint32_t data_word, uint32_t size, const void *data);
// The setting no_ipc_msg_window (resource, else NO_IPC_MSG_WINDOW): non-zero when on.
int al_no_ipc_msg_window();

int al_set_process_affinity();
int al_is_windows_9x();

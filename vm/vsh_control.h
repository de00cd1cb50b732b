// Control of a running shell: the monitor commands that an administration tool sends through the
// process's message window (the 536-byte monitor_cmd record, commands 1 to 7, output lines and
// the record sent back), and the built-ins toggle.cpu and vsh.mesg$ that switch tracing, the
// interpreter build, logging and debugging from 4GL code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/al_res.h"
#include "proto/monitor_cmd.h"

using MonitorLineWriter = void (*)(void *context, const char *format, ...);

// Executes one command. `sender_uid` is the sender's user id as the kernel reports it (the shell's
// own for internal commands): a sender of another user gets "No permission\n" and ok 0 for every
// command.
void monitor_command(monitor_cmd *cmd, MonitorLineWriter write_line, void *context, int64_t sender_uid);

// The message-window handler (installed as vsh_copydata_handler): a record with code 1 runs,
// its lines go back to the sender with code 2 and then the record with code 1.
int32_t vsh_window_message(int32_t sender_pid, uint32_t data_word, void *data, uint32_t size);
#ifdef NTV_TEST_SEAMS
// Command 11's listing of the shared-memory object store (null: none, as built).
void vsh_control_set_shm_listing_for_test(void (*listing)(void (*write)(const char *text)));
#endif

// toggle.cpu and vsh.mesg$, and the message-window handler.
void vm_control_builtins_install();
// Every built-in of program start and shell control (one call from vm_interp_install).
void vm_shellsrv_builtins_install();

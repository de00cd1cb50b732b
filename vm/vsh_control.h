// Control of a running shell: the monitor commands that an administration tool sends through the
// process's message window (the 536-byte monitor_cmd record, commands 1 to 7, output lines and
// the record sent back), and the built-ins toggle.cpu and vsh.mesg$ that switch tracing, the
// interpreter build, logging and debugging from 4GL code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/al_res.h"

// The record as the message window carries it (little-endian integers).
inline constexpr int MONITOR_CMD_VERSION = 10;
inline constexpr size_t MONITOR_CMD_SIZE = 536;
inline constexpr size_t MONITOR_USER_SIZE = 260;
inline constexpr size_t MONITOR_ARG_SIZE = 256;
inline constexpr size_t MONITOR_LINE_SIZE = 256;  // an output line with its zero

struct monitor_cmd {
  int32_t version;   // 0
  int32_t reserved;  // 4: 0 in the answer
  char user[MONITOR_USER_SIZE];  // 8: "" for internal commands
  int32_t check;     // 268: the sender asks for the permission check
  int32_t command;   // 272: 1..7
  char arg[MONITOR_ARG_SIZE];  // 276: argument, replaced by a result text
  int32_t ok;        // 532: 1 success, 0 failure
};
static_assert(sizeof(monitor_cmd) == MONITOR_CMD_SIZE);

// Window message codes.
enum : uint32_t {
  MONITOR_MSG_RECORD = 1,  // a command record (to the shell), the answered record (back)
  MONITOR_MSG_LINE = 2,    // one output line
};

// The record from / into its 536 bytes. decode: false when `size` is not 536; the texts are
// ended within their fields.
bool monitor_cmd_decode(const void *data, size_t size, monitor_cmd *out);
void monitor_cmd_encode(const monitor_cmd &cmd, unsigned char out[MONITOR_CMD_SIZE]);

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

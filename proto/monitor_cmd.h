// The 536-byte command record that an administration tool sends to a running process through its
// message window (a shell's monitor commands, a driver's remote commands), with its codec: both
// ends and every receiver link this one copy.
#pragma once
#include <cstddef>
#include <cstdint>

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

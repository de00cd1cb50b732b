// Fuzz target of the monitor record as the message window delivers it: any bytes are decoded,
// and a decoded record is executed for a sender of another user (refused whatever it asks) and,
// as command 3 only, for the shell's own user.
#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include "vm/vsh_control.h"
#include "vm/vsh_state.h"

namespace {
void drop(void *, const char *, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  monitor_cmd cmd;
  if (!monitor_cmd_decode(data, size, &cmd)) return 0;
  monitor_cmd foreign = cmd;
  monitor_command(&foreign, drop, nullptr, int64_t(geteuid()) + 1);
  if (cmd.command == 3) {
    uint32_t saved = debug_level;
    monitor_command(&cmd, drop, nullptr, int64_t(geteuid()));
    debug_level = saved;
  }
  unsigned char out[MONITOR_CMD_SIZE];
  monitor_cmd_encode(cmd, out);
  return 0;
}

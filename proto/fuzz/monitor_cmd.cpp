// Fuzz target of the 536-byte command record's codec: any bytes are decoded; a decoded record
// encodes and decodes again to the same record, with its texts ended within their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "proto/monitor_cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  monitor_cmd cmd;
  if (!monitor_cmd_decode(data, size, &cmd)) return 0;
  if (std::strlen(cmd.user) >= MONITOR_USER_SIZE || std::strlen(cmd.arg) >= MONITOR_ARG_SIZE) std::abort();
  unsigned char out[MONITOR_CMD_SIZE];
  monitor_cmd_encode(cmd, out);
  monitor_cmd again;
  if (!monitor_cmd_decode(out, sizeof out, &again) || std::memcmp(&again, &cmd, sizeof cmd) != 0) std::abort();
  return 0;
}

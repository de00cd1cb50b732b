// Remote commands: the command records that arrive through the process's message window (a heap
// dump, the trace flag word, resource commands), each answered with the record sent back.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_reg.h"
#include "base/al_window.h"
#include "base/os/os_msgwin.h"
#include "driver/dbs_log.h"
#include "driver/dbs_main.h"
#include "driver/dbs_resources.h"
#include "proto/monitor_cmd.h"

namespace {
const char kSource[] = "dbs_window";
}  // namespace

// The trace flag word that remote command 3 sets (octal).
uint32_t dbs_trace_flag_word = 0;

int32_t dbs_window_message(int32_t sender_pid, uint32_t kind, void *data, uint32_t size) {
  monitor_cmd cmd;
  if (kind != MONITOR_MSG_RECORD || !monitor_cmd_decode(data, size, &cmd)) return 0;
  // The window admits only this user's processes; a record of anybody else is not run.
  int64_t uid = os_msgwin_sender_uid();
  if (uid >= 0 && uid != int64_t(geteuid())) return 0;
  dbs_log_debug_printf("Command %ld (arg '%s') issued by user %s\n", long(cmd.command), cmd.arg, cmd.user);
  int ok = 1;
  switch (cmd.command) {
    case 2: {
      m_help(kSource, __LINE__, 15);
      const char *dir = GetGenericVeskDirectory();
      snprintf(cmd.arg, sizeof cmd.arg, "%s/log/m_help.log", dir ? dir : "");
      break;
    }
    case 3: dbs_trace_flag_word = uint32_t(strtoul(cmd.arg, nullptr, 8)); break;
    case 7: ok = dbs_update_resources(cmd.arg) < 0 ? 0 : 1; break;
    default: {
      static const char text[] = "Unsupported command (ignored).\n";
      SendMessageToPid(sender_pid, MONITOR_MSG_LINE, sizeof text, text);
      break;
    }
  }
  if (cmd.command != 2) snprintf(cmd.arg, sizeof cmd.arg, "%.255s", dbs_error_file_name());
  cmd.ok = ok;
  cmd.reserved = 0;
  unsigned char record[MONITOR_CMD_SIZE];
  monitor_cmd_encode(cmd, record);
  SendMessageToPid(sender_pid, MONITOR_MSG_RECORD, sizeof record, record);
  return ok;
}

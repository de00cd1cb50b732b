// Window station state, the message window and SendMessageToPid, and the processor affinity.
#include "base/al_window.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_reg.h"
#include "base/al_res.h"
#include "base/os/os_msgwin.h"

// Keeps the window-station state as a plain number and carries data messages between processes by
// pid, under a window name that receiver and sender build alike from that pid. A send switches the
// state to 1 for its duration and then puts the previous one back. The no_ipc_msg_window setting
// turns off both creating and sending, and the affinity call narrows the process to the processors
// of a registry mask.
AlCopyDataHandler vsh_copydata_handler = nullptr;

namespace {

int station_state = 0;  // 0 not yet determined, 1 the system's station, 2 "WinSta0", 3 another
char first_station[64] = "WinSta0";
char first_desktop[64] = "Default";
AlCopyDataHandler copydata_handler = nullptr;

int32_t window_procedure(int32_t sender_pid, uint32_t data_word, void *data, uint32_t size) {
  return copydata_handler ? copydata_handler(sender_pid, data_word, data, size) : 0;
}

}  // namespace

int CreateVeskWinStation() { return 1; }

// The first call settles state 0 into 2 or 3 by the station's name before it looks at the target.
// From state 2, target 1 returns 2 and leaves 1; target 0 returns 0 and changes nothing more.
int al_set_winstation(int target, int quiet) {
  if (station_state == 0) station_state = std::strcmp(first_station, "WinSta0") == 0 ? 2 : 3;
  if (target == station_state) return target;
  if (target < 1 || target > 3) return 0;
  int previous = station_state;
  station_state = target;
  return previous;
}

int al_get_winstation_desktop(char *station, char *desktop) {
  if (station_state == 0) al_set_winstation(0, 1);
  bool own = station_state == 1;
  std::snprintf(station, 64, "%s", own ? "VeskWinstation" : first_station);
  std::snprintf(desktop, 64, "%s", own ? "VeskDesktop" : first_desktop);
  return 1;
}

// A resource that is present decides alone, even when it is 0; text that does not begin with a
// number counts as off.
int al_no_ipc_msg_window() {
  char value[64];
  if (al_get_resource("no_ipc_msg_window", value, sizeof value) == 1) return std::atoi(value) != 0;
  const char *env = al_getenv0("NO_IPC_MSG_WINDOW");
  return env && std::atoi(env) != 0;
}

intptr_t al_create_msg_window() {
  if (al_no_ipc_msg_window()) return -1;
  // Messages go to the handler set at this moment; a later change of vsh_copydata_handler has no
  // effect until the next call.
  copydata_handler = vsh_copydata_handler;
  char name[32];
  std::snprintf(name, sizeof name, "VeskWnd%d", int(getpid()));
  int fd = os_msgwin_create(name, window_procedure);
  if (fd < 0) Log_mesg("al_wutil", __LINE__, "wutil", 0, "CreateWindow( '%s' ) failed (error %d)", name, errno);
  return fd;
}

int32_t SendMessageToPid(int32_t pid, uint32_t data_word, uint32_t size, const void *data) {
  if (al_no_ipc_msg_window()) {
    Log_mesg("al_wutil", __LINE__, "wutil", 0, "SendMessageToPid disabled by resource 'no_ipc_msg_window:1'\n");
    return -1;
  }
  int previous = al_set_winstation(1, 0);
  if (previous == 0) return -1;
  char name[32];
  std::snprintf(name, sizeof name, "VeskWnd%d", int(pid));
  int32_t result = -1;
  int rc = os_msgwin_send(name, pid, data_word, size, data, &result);
  if (rc == -1) {
    Log_mesg("al_wutil", __LINE__, "wutil", 0, "FindWindow() for process %d failed\n", int(pid));
  } else if (rc != 0) {
    Log_mesg("al_wutil", __LINE__, "wutil", 0, "SendMessage() to process %d failed (error %d)\n", int(pid), errno);
    result = -1;
  }
  al_set_winstation(previous, 0);
  return result;
}

int al_set_process_affinity() {
  uint32_t program = 0, dflt = 0;
  const char *name = log_progname();
  if (name && *name && !al_reg_get_dword_inst(name, "ProcessAffinity", &program))
    al_reg_set_dword_inst(name, "ProcessAffinity", 0);
  if (!al_reg_get_dword_inst("default", "ProcessAffinity", &dflt)) al_reg_set_dword_inst("default", "ProcessAffinity", 0);
  // A zero program mask falls back to the default entry; zero in both leaves the affinity alone
  // and counts as success.
  uint32_t mask = program ? program : dflt;
  if (mask == 0) return 1;
  cpu_set_t system;
  if (sched_getaffinity(0, sizeof system, &system) != 0) return 0;
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  // Processors outside the process's present set are dropped: mask 5 names 0 and 2, so with 0 and
  // 1 allowed just 0 remains.
  for (int cpu = 0; cpu < 32; ++cpu)
    if ((mask & (1u << cpu)) && CPU_ISSET(cpu, &system)) CPU_SET(cpu, &wanted);
  if (CPU_COUNT(&wanted) == 0) return 0;
  return sched_setaffinity(0, sizeof wanted, &wanted) == 0 ? 1 : 0;
}

int al_is_windows_9x() { return 0; }

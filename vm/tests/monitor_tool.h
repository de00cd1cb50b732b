// An administration tool in a process of its own: it sends one monitor command record to a
// shell's message window and gathers what comes back through the tool's own window: "L:" and the
// text of each output line, "R:<ok>:<arg>" for the answered record, then "=<rc>,<result>" of the
// send itself.
#pragma once
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "base/os/os_msgwin.h"
#include "vm/vsh_control.h"

namespace vm_test {

// `serve` runs between the caller's waits (a shell in the test's own process serves its window
// there). The tool waits for as long as the shell lives, so it is given up after `seconds`
// without an answer.
inline std::string MonitorTool(pid_t shell, const monitor_cmd &cmd, const std::function<void()> &serve = {},
                               int seconds = 20) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t tool = fork();
  if (tool == 0) {
    close(out[0]);
    static std::string got;
    char name[32];
    std::snprintf(name, sizeof name, "VeskWnd%d", int(getpid()));
    os_msgwin_create(name, [](int32_t, uint32_t word, void *data, uint32_t size) -> int32_t {
      monitor_cmd r;
      if (word == MONITOR_MSG_LINE) got += "L:" + std::string(static_cast<char *>(data), size - 1);
      if (word == MONITOR_MSG_RECORD && monitor_cmd_decode(data, size, &r))
        got += "R:" + std::to_string(r.ok) + ":" + r.arg;
      return 0;
    });
    unsigned char record[MONITOR_CMD_SIZE];
    monitor_cmd_encode(cmd, record);
    std::snprintf(name, sizeof name, "VeskWnd%d", int(shell));
    int32_t result = 0;
    int rc = os_msgwin_send(name, shell, MONITOR_MSG_RECORD, sizeof record, record, &result);
    got += "=" + std::to_string(rc) + "," + std::to_string(result);
    _exit(write(out[1], got.data(), got.size()) == ssize_t(got.size()) ? 0 : 1);
  }
  close(out[1]);
  std::string got;
  for (int idle = 0; idle < seconds * 20;) {
    if (serve) serve();
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 50) == 0) {
      idle++;
      continue;
    }
    char buf[1024];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  close(out[0]);
  kill(tool, SIGKILL);
  waitpid(tool, nullptr, 0);
  return got;
}

}  // namespace vm_test

// Reading (proto/shsrv_wire.h) and handling one request of the shell: the control requests
// QUIT and DEBUG ON/OFF, and program requests.
#include <cstring>

#include "base/strm.h"
#include "cmdhost/cmdhost.h"

namespace {

// A control request gets the same reply sequence as a program that ran and ended with 0, so a
// client reads both alike: started, then an exit status only if it asked to block.
void send_control_done(const ShellServerRequest &request) {
  cmdhost_send_started();
  if (request.blocking) cmdhost_send_exitstatus(0, request.clientId);
}

}  // namespace

void HandleRequest(intptr_t handle, intptr_t) {
  STRM *in = reinterpret_cast<STRM *>(handle);
  static ShellServerRequest request;
  // The buffer is static and still holds the previous request. Without the clearing, a read that
  // stops early could run the old command again.
  std::memset(&request, 0, sizeof request);
  int read = shsrv_read_request(in, &request);
  bool too_long = read == SHSRV_TOO_LONG;

  if ((request.command[0] == 0 && !too_long) || read == SHSRV_END) {
    cmdhost_log("HandleRequest() failed, terminate");
    // The count goes up before the test, so exactly SH_MAX_BAD_REQUESTS failures get the milder
    // answer and the next one ends the loop. Over-long requests are not counted.
    if (++cmdhost_bad_requests > SH_MAX_BAD_REQUESTS) {
      cmdhost_send_error("Too many errors - bye", 0);
      cmdhost_loop_running = 0;
    } else {
      cmdhost_send_error("Bad command (empty)", 0);
    }
    return;
  }
  if (too_long) {
    cmdhost_send_error("Request field too long", 0);
    return;
  }
  if (std::strcmp(request.command, "QUIT") == 0) {
    cmdhost_log("Exit on request");
    cmdhost_loop_running = 0;
    send_control_done(request);
    return;
  }
  if (std::strcmp(request.command, "DEBUG ON") == 0) {
    // The switch is set before the log call here and cleared after it in DEBUG OFF, so both
    // messages fall inside the logged span.
    cmdhost_debug = 1;
    cmdhost_log("debug mode on");
    send_control_done(request);
    return;
  }
  if (std::strcmp(request.command, "DEBUG OFF") == 0) {
    cmdhost_log("debug mode off");
    cmdhost_debug = 0;
    send_control_done(request);
    return;
  }
  // From here on the row is marked in use, so a failed start has to give it back.
  ShellProcessSlot *row = cmdhost_alloc_process_slot();
  if (!row) {
    cmdhost_send_error("Too many shell processes", 0);
    return;
  }
  cmdhost_log("got command: '%s', args '%s'", request.command, request.args);
  cmdhost_log("blocking mode = %d, client id = %d", request.blocking, request.clientId);
  cmdhost_log("stdin = %s\nstdout = %s\nstderr = %s", request.stdin_name, request.stdout_name,
              request.stderr_name);
  row->clientId = request.clientId;
  row->blocking = request.blocking;
  if (cmdhost_start_process(&request, row)) cmdhost_dump_process_table();
  else cmdhost_free_process_slot(row);
}

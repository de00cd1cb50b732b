// Replies of the shell server on its output stream (encoded by proto/shsrv_wire.h): started,
// error with number and message, and the exit status of a blocking request; each is flushed.
#include <cstdio>
#include <cstring>

#include "base/al_log.h"
#include "base/strm.h"
#include "cmdhost/cmdhost.h"

void cmdhost_send_started() {
  cmdhost_log("Successfully started");
  shsrv_write_started(cmdhost_streams[1]);
}

void cmdhost_send_error(const char *format, int number) {
  char message[1024];
  if (std::strlen(format) >= sizeof message - 1) {
    std::snprintf(message, sizeof message, "%s", "Programming error - bye");
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(message, sizeof message, format, number);
#pragma GCC diagnostic pop
  }
  cmdhost_log("%s", message);
  Log_mesg("cmdhost_reply", __LINE__, "cmdhost", 0, "%s", message);
  shsrv_write_error(cmdhost_streams[1], number, message);
}

void cmdhost_send_exitstatus(int exit_code, int32_t clientId) {
  cmdhost_log("Send exitstatus for clientId %d (%d)", clientId, exit_code);
  shsrv_write_exitstatus(cmdhost_streams[1], clientId, exit_code);
}

// Replies of the shell server on its output stream: started, error with number and message,
// and the exit status of a blocking request; each is flushed at once.
#include <cstdio>
#include <cstring>

#include "base/al_log.h"
#include "base/strm.h"
#include "cmdhost/cmdhost.h"

void cmdhost_send_started() {
  cmdhost_log("Successfully started");
  sput32(cmdhost_streams[1], SH_STARTED);
  sflush(cmdhost_streams[1]);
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
  STRM *out = cmdhost_streams[1];
  sput32(out, SH_ERROR);
  sput32(out, uint32_t(number));
  swrite(out, message, int32_t(std::strlen(message) + 1));
  sflush(out);
}

void cmdhost_send_exitstatus(int exit_code, int32_t clientId) {
  cmdhost_log("Send exitstatus for clientId %d (%d)", clientId, exit_code);
  STRM *out = cmdhost_streams[1];
  sput32(out, SH_EXITSTATUS);
  sput32(out, uint32_t(clientId));
  sput32(out, uint32_t(exit_code));
  sflush(out);
}

// The system event log over syslog: one record per event, under the event source as identity;
// a capture seam replaces syslog for tests.
#include "base/os/os_eventlog.h"

#include <syslog.h>

namespace {
OsEventCapture capture = nullptr;
}

int os_eventlog_priority(int event_type) {
  switch (event_type) {
    case OS_EVENT_INFORMATION: return LOG_NOTICE;
    case OS_EVENT_WARNING: return LOG_WARNING;
    default: return LOG_ERR;
  }
}

OsEventCapture os_eventlog_set_capture(OsEventCapture fn) {
  OsEventCapture old = capture;
  capture = fn;
  return old;
}

void os_eventlog_report(const char *source, int event_type, int category, int event_id, const char *text) {
  if (capture) {
    capture(source, event_type, category, event_id, text);
    return;
  }
  // Register, report, deregister: the identity stays ours only for this one record.
  openlog(source, LOG_PID | LOG_NDELAY, LOG_USER);
  syslog(os_eventlog_priority(event_type), "[%d] %s", category, text);
  closelog();
}

// The system event log over syslog, and the optional message library loaded at run time.
// <syslog.h> is included only in os_eventlog.cpp: its LOG_WARNING and LOG_INFO macros would clash
// with the log flags of al_log.h.
#pragma once

// Event types of a report: 1 error, 2 warning, 4 information.
enum : int { OS_EVENT_ERROR = 1, OS_EVENT_WARNING = 2, OS_EVENT_INFORMATION = 4 };

// Reports one event under the event source `source`: the text goes to syslog (facility user) at
// the priority of the event type, prefixed by "[category]". While a capture function is set the
// event goes to it instead of syslog.
void os_eventlog_report(const char *source, int event_type, int category, int event_id, const char *text);

using OsEventCapture = void (*)(const char *source, int event_type, int category, int event_id, const char *text);
// Sets the capture function (null: report to syslog again); returns the previous one.
OsEventCapture os_eventlog_set_capture(OsEventCapture fn);

// The syslog priority that an event type maps to (error, warning, notice for information).
int os_eventlog_priority(int event_type);

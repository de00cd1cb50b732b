// The display-server client as the shell's start-up and end call it: the connection, the
// session, start-up error texts and their answer, run-time messages and the time-out timers.
// This is the seam; the display-server client replaces the bodies in ds_client.cpp.
#pragma once
#include <cstdint>

// Connects the two display-server streams: mode 0 named pipes, 2 the parent's socket pair,
// 4 the null device (no user interface). 1 on success, 0 on failure.
int DsConnect(int mode, int type, int argc, char **argv, int unicode);
int ds_connected();
int ds_init_server();    // 0 on failure
void ds_close_server();
int ds_session_flag();  // the session flag the display server reported (0 until one did)
void ds_start_error(const char *text);  // negative acknowledgement (the text and a new-line)
void ds_read_answer();                  // the display server's answer ("O.K.")
void ds_send_ready();                   // the five bytes "O.K." and its zero, flushed
// A run-time message by severity (1 message, 2 warning, 3 error, 4 fatal).
void ds_send_message(int32_t pid, int severity, const char *format, ...) __attribute__((format(printf, 3, 4)));
void ds_send_text(int32_t pid, int severity, const char *text);
void ds_execute_session_file();
void ds_toggle_message_trace();  // -mdebug

// Time-outs: the seconds to wait, and the handlers called when they fire.
void ds_set_timeout_handlers(void (*ds_timeout)(), void (*session_timeout)(), void (*fatal)(const char *text));
void ds_arm_timeout_timer(int32_t seconds);
void ds_arm_session_timer(int32_t seconds);
// The check of the display-server time-out: synchronise frames until one is answered, for at most
// the effective ds_max_wait seconds (30 when it is below 1, above 3000 or not below the detection
// time); 1 answered, 0 when it timed out (the session ended, the time-out's handler called).
int32_t ds_effective_max_wait(int32_t max_wait, int32_t detect);
int ds_check_ds_timeout(int32_t detect, int32_t max_wait);
// The session time-out: the shell's idle mark (vm_ui.waiting: the scheduler waits for input);
// nested suspensions (1 suspend, 2 resume). The check: when the session time passed both since
// the last input and since the scheduler last ran a process, and the shell is idle, the first
// process is warned, the warning logged and an alarm of 5 seconds set whose end closes the
// streams, ends the session and calls the time-out's handler (0 returned); else the seconds until
// the next check.
void ds_set_waiting(bool on);
void ds_suspend_session_timeout(int how);
int32_t ds_check_session_timeout();
void ds_session_timeout_expired();

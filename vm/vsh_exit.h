// How the shell ends: the orderly end `stop`, the emergency handler `exit_vshell`, the handlers
// of SIGINT, SIGTERM and SIGFPE (the first two deferred: served by the input multiplexer through
// a self-pipe, or by the scheduler at a slice end), the time-out, database-end and log handlers,
// `vsh_error`, and the exit hooks.
#pragma once
#include <csignal>
#include <cstdint>

// Orderly end: exits with 0. SIGINT (2) and SIGTERM (15) pass their number, internal callers -1.
// Called again while the end runs (from a hook it calls), it returns at once.
void stop(int signal);
// The same without closing the display-server session.
void stop_vshell_now();
// The emergency handler of the crash facility; runs at most once.
void exit_vshell(void *argument = nullptr);
void fpe_handler(int signal);
// The SIGFPE handler with its si_code (installed by install_signal_handlers and re-armed after
// a 4GL fault).
void install_fpe_handler();
// The floating-point fault filter of the interpreter: -1 for the si_code of a SIGFPE that is a
// 4GL arithmetic fault (integer divide by zero, float overflow, underflow, divide by zero),
// which the shell turns into the process's fatal error; 0 for any other code (look further).
int vm_fpe_filter(int si_code);
// Fatal error of the shell: logs the text, dumps the processes and stops.
void vsh_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// SIGINT, SIGTERM (deferred to the input multiplexer) and SIGFPE; the message window.
void install_signal_handlers();
// A SIGINT or SIGTERM that arrived and was not served yet (0: none). The handler sets it and
// writes its number into the self-pipe, which wakes the input multiplexer when the shell waits;
// while a process keeps running, the scheduler serves it at the end of every time slice.
extern volatile sig_atomic_t vsh_pending_signal;
void vsh_serve_pending_signal();  // stop with the pending signal, outside the handler
inline void vsh_serve_signals() {
  if (vsh_pending_signal) vsh_serve_pending_signal();
}
// True from the start of `stop` on.
bool vsh_stopping();

// Handlers that start-up registers with the display-server client, the database layer and the log.
void vsh_ds_timeout();
void vsh_session_timeout();
void vsh_ds_fatal_error(const char *text);
void vsh_db_server_terminated();
void vsh_log_message(const char *message);                       // severity 2: error
void vsh_log_fatal(const char *source, int line, const char *text);  // severity 1: fatal, then stop
// The same by a severity of 1 or 2 (the text layer's errors); other severities are left alone.
void vsh_message_by_severity(int severity, const char *text);

// Exit hooks: run in list order by `stop` and `exit_vshell`, then the list is freed.
int vsh_add_exit_hook(void (*hook)());
void vsh_run_exit_hooks();

// The shell's sleep before a stop that follows a message to the user (seconds).
extern void (*vsh_sleep)(int seconds);

// Set by start-up: standard output and error went to log_file_name; the shared memory is attached.
extern bool vsh_output_redirected;
extern bool vsh_shm_attached;

// Crash handlers and signals: up to 8 clean-up functions that every crash path runs before the
// process ends, the process's fault filter (stack trace and crash dump, once per process) and
// the last-words path core_dumped of the signals that al_catch_signal names.
#pragma once
#include <csignal>
#include <cstdint>

using AlCrashHandler = void (*)(void *argument);
inline constexpr int AL_CRASH_HANDLERS = 8;

int al_add_crash_handler(AlCrashHandler fn);     // 0, or 1 when all slots are taken
int al_remove_crash_handler(AlCrashHandler fn);  // 0, or 1 when not registered
void al_run_crash_handlers();

// The fault record handed to the filter: the signal and its details.
struct AlFaultRecord {
  int signal;
  const siginfo_t *info;  // may be null
  void *context;          // the ucontext of the fault, may be null
};
// 1: handled (the process ends), 0: declined (the default handling follows).
int al_fault_filter(const AlFaultRecord *record);
void al_install_fault_filter();
void al_set_fault_filter();
void al_restore_fault_filter();
// A fault signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL) gets core_dumped as its handler. Any other
// signal only notes its arrival in the handler (a flag and a byte in a self-pipe that the input
// multiplexer watches); core_dumped then runs outside the handler, at the next IpcHandleInput.
// The same signal arriving again while it waits to be served ends the process the default way.
void al_catch_signal(int signal_number);
// The last words: runs the crash handlers, logs the signal and the directory, ends through the
// fault filter.
void core_dumped(int signal_number);
// The self-pipe of the caught asynchronous signals (-1 before the first), and serving them: runs
// core_dumped for a signal that arrived (and so does not return then); 0 when none had.
int al_caught_signal_fd();
int al_serve_caught_signals();

// The crash-dump type (MINIDUMP_TYPE; 3 by default).
uint32_t al_crash_dump_type();
void al_set_crash_dump_type(uint32_t type);

// Crash handlers and signals: up to 8 clean-up functions that every crash path runs before the
// process ends, the process's fault filter (stack trace and crash dump, once per process) and
// the fatal-signal handler core_dumped.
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
void al_catch_signal(int signal_number);
void core_dumped(int signal_number);

// The crash-dump type (MINIDUMP_TYPE; 3 by default).
uint32_t al_crash_dump_type();
void al_set_crash_dump_type(uint32_t type);

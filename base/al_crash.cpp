// Crash handlers and signals: the table of 8 clean-up functions, the fault filter (installed as
// the handler of the fault signals, acting once per process) and core_dumped, the last words for
// the signals that al_catch_signal names: in the handler of a fault signal, after the input
// multiplexer noticed an asynchronous one.
#include "base/al_crash.h"
#include "base/al_perf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_crash_dump.h"

namespace {

AlCrashHandler handlers[AL_CRASH_HANDLERS];
volatile sig_atomic_t filter_once = 1;
volatile sig_atomic_t handlers_ran = 0;  // core_dumped ran them before taking the fault path
uint32_t dump_type = 3;

// The fault signals the filter stands guard over, with the handling that was there before it.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr int FAULTS = sizeof fault_signals / sizeof fault_signals[0];
struct sigaction previous[FAULTS];
bool remembered = false;

// Asynchronous signals caught by al_catch_signal: arrived and not yet served, and the self-pipe
// that wakes the input multiplexer.
volatile sig_atomic_t caught[NSIG];
volatile sig_atomic_t any_caught = 0;
int caught_pipe[2] = {-1, -1};

bool is_fault_signal(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL; }

// Only async-signal-safe calls: a flag and a byte into the pipe. A second arrival before the
// first was served takes the default action.
void note_signal(int sig) {
  int saved = errno;
  if (caught[sig]) {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
  }
  caught[sig] = 1;
  any_caught = 1;
  if (caught_pipe[1] >= 0) {
    unsigned char byte = static_cast<unsigned char>(sig);
    (void)!write(caught_pipe[1], &byte, 1);
  }
  errno = saved;
}

void on_fault(int sig, siginfo_t *info, void *context) {
  AlFaultRecord record = {sig, info, context};
  if (al_fault_filter(&record)) return;
  // Declined: the default handling follows when the fault repeats on return.
  signal(sig, SIG_DFL);
  if (!info || info->si_code <= 0) raise(sig);  // a sent signal does not repeat by itself
}

void install(bool remember) {
  static char alt_stack[64 * 1024];
  stack_t ss = {};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);  // a stack overflow still reaches the filter
  void *warm[1];
  backtrace(warm, 1);  // loads the unwinder now, not inside a fault
  struct sigaction sa = {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < FAULTS; ++i) sigaction(fault_signals[i], &sa, remember ? &previous[i] : nullptr);
  if (remember) remembered = true;
}

}  // namespace

int al_add_crash_handler(AlCrashHandler fn) {
  for (AlCrashHandler &slot : handlers) {
    if (!slot) {
      slot = fn;
      return 0;
    }
  }
  return 1;
}

int al_remove_crash_handler(AlCrashHandler fn) {
  for (AlCrashHandler &slot : handlers) {
    if (slot == fn) {
      slot = nullptr;
      return 0;
    }
  }
  return 1;
}

void al_run_crash_handlers() {
  // Counters 8 and 9 of object 0 record the crash: a count grows by one, a value or time is
  // raised and cleared again.
  for (int32_t counter : {8, 9}) {
    if (AlPerfCounter *ref = al_perf_counter(counter, 0)) {
      al_perf_update(ref, 1);
      if (ref->type != 2) al_perf_update(ref, 0);
      al_perf_release(ref);
    }
  }
  for (AlCrashHandler fn : handlers)
    if (fn) fn(nullptr);
}

uint32_t al_crash_dump_type() { return dump_type; }
void al_set_crash_dump_type(uint32_t type) { dump_type = type; }

int al_fault_filter(const AlFaultRecord *record) {
  if (!filter_once) return 0;
  filter_once = 0;
  if (!handlers_ran) al_run_crash_handlers();
  Log_mesg_header("Stack trace", LOG_FILE, "al_wutil", __LINE__);
  al_write_exception_info(record);
  al_write_stack_trace_and_dump(record, 1);
  Log_mesg_trailer();
  _exit(-1);
}

void al_install_fault_filter() {
  install(true);
  if (const char *text = al_getenv0("MINIDUMP_TYPE")) {
    unsigned value = 0;
    dump_type = std::sscanf(text, "0x%x", &value) == 1 ? value : 0;
  }
}

void al_set_fault_filter() { install(false); }

void al_restore_fault_filter() {
  if (!remembered) return;
  for (int i = 0; i < FAULTS; ++i) sigaction(fault_signals[i], &previous[i], nullptr);
}

void al_catch_signal(int signal_number) {
  if (signal_number <= 0 || signal_number >= NSIG) return;
  if (is_fault_signal(signal_number)) {
    signal(signal_number, core_dumped);
    return;
  }
  if (caught_pipe[0] < 0 && pipe2(caught_pipe, O_CLOEXEC | O_NONBLOCK) != 0) caught_pipe[0] = caught_pipe[1] = -1;
  struct sigaction sa = {};
  sa.sa_handler = note_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(signal_number, &sa, nullptr);
}

int al_caught_signal_fd() { return caught_pipe[0]; }

int al_serve_caught_signals() {
  if (!any_caught) return 0;
  if (caught_pipe[0] >= 0) {
    unsigned char drain[64];
    while (read(caught_pipe[0], drain, sizeof drain) > 0) {
    }
  }
  any_caught = 0;
  for (int sig = 1; sig < NSIG; ++sig)
    if (caught[sig]) core_dumped(sig);  // does not return
  return 0;
}

void core_dumped(int signal_number) {
  log_resume();  // the message below is written also while the log is suppressed
  signal(signal_number, SIG_DFL);
  al_run_crash_handlers();
  handlers_ran = 1;
  char cwd[260];
  if (!getcwd(cwd, sizeof cwd)) std::snprintf(cwd, sizeof cwd, "unknown");
  Log_mesg("al_sig", __LINE__, "CORE DUMPED", 0, "core_dumped() signal %d cwd: '%s'", signal_number, cwd);
  // Ends through the fault path, so that the filter writes the stack trace and the dump.
  siginfo_t info = {};
  info.si_signo = signal_number;
  AlFaultRecord record = {signal_number, &info, nullptr};
  al_fault_filter(&record);
  abort();
}

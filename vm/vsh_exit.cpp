// The shell's end: `stop` and its steps, the emergency handler with the process dump, the signal
// handlers (SIGINT and SIGTERM only note their number and write it into a self-pipe; the input
// multiplexer or the scheduler's slice end runs `stop` outside the handler), the time-out,
// database-end and log handlers, `vsh_error` and the exit-hook list.
#include "vm/vsh_exit.h"

#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/al_clock.h"
#include "base/al_crash.h"
#include "base/al_fpmask.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_opt.h"
#include "base/al_remote.h"
#include "base/al_shm.h"
#include "base/al_window.h"
#include "base/ipc_input.h"
#include "vm/bi_runprog.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_messages.h"
#include "vm/vm_resources.h"
#include "vm/vm_seams.h"
#include "vm/vsh_state.h"
#include "vm/vsh_trace.h"

namespace {

const char *const kSource = "vsh_exit";

void sleep_seconds(int seconds) { al_sleep_ms(seconds * 1000); }

bool stop_running = false;
bool emergency_done = false;
bool keep_ds_session = false;
bool db_dead = false;
int signal_pipe[2] = {-1, -1};

std::vector<void (*)()> &exit_hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

void ignore_signals() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGFPE, SIG_IGN);
}

// Standard output and error closed, the log file removed when nothing was written to it.
void close_log_file() {
  if (option_flags & VSH_OPT_KEEPLOG) return;
  if (!vsh_output_redirected) return;
  std::fflush(stdout);
  std::fflush(stderr);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
  }
  struct stat st;
  if (stat(log_file_name, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) unlink(log_file_name);
}

// The handler of SIGINT and SIGTERM: only the signal number into the flag and the pipe
// (async-signal-safe).
void deferred_signal(int signal) {
  int saved = errno;
  vsh_pending_signal = signal;
  unsigned char n = static_cast<unsigned char>(signal);
  if (signal_pipe[1] >= 0) (void)!write(signal_pipe[1], &n, 1);
  errno = saved;
}

// Served by the input multiplexer: the first signal read starts the end.
void signal_pipe_ready(intptr_t, intptr_t) {
  unsigned char n[16];
  ssize_t got = read(signal_pipe[0], n, sizeof n);
  if (got > 0) stop(n[0]);
}

}  // namespace

volatile sig_atomic_t vsh_pending_signal = 0;

void vsh_serve_pending_signal() {
  int signal = vsh_pending_signal;
  if (signal) stop(signal);
}

namespace {

// The end of a SIGFPE that no 4GL process can take: the user is told, the processes are
// listed and the shell stops.
void fpe_not_recoverable(int signal) {
  int32_t pid = vm_current_pid();
  vm_ui.send_message(pid < 0 ? 0 : pid, 3, vm_msg(MR_FLT_ECXP));
  vm_process_services.dump_list();
  stop(signal);
}

// A SIGFPE is classified by its si_code: the arithmetic faults of 4GL code (vm_fpe_filter)
// become the running process's fatal error; any other (a signal sent by another program, a
// fault the filter does not own) ends the shell in order.
void fpe_signal(int signal, siginfo_t *info, void *) {
  if (info && vm_fpe_filter(info->si_code) == -1) {
    fpe_handler(signal);
    return;
  }
  std::signal(SIGFPE, SIG_IGN);
  al_fp_init();
  fpe_not_recoverable(signal);
}

void set_handler(int signal, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(signal, &sa, nullptr);
}

}  // namespace

void (*vsh_sleep)(int seconds) = sleep_seconds;
bool vsh_output_redirected = false;
bool vsh_shm_attached = false;

bool vsh_stopping() { return stop_running; }

void stop(int signal) {
  if (stop_running) return;
  stop_running = true;
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  if (signal == SIGINT)
    Log_mesg(kSource, __LINE__, "stop", 0, "vshell received SIGINT ");
  else if (signal == SIGTERM)
    Log_mesg(kSource, __LINE__, "stop", 0, "vshell received SIGTERM ");
  else if (signal != -1)
    Log_mesg(kSource, __LINE__, "stop", 0, "vshell received (signal: %d)", signal);

  vm_builtins.xmlsql_cache_release();
  vm_process_services.unlink_all();
  if (!db_dead) vm_dbc.logoff();
  if (mem_debug_flags) m_help(kSource, __LINE__, mem_debug_flags);
  fs_close_all();
  if (!install_mode && vsh_shm_attached) {
    unlink_shm();
    vsh_shm_attached = false;
  }
  if (!special_server && ui_session == 1 && !keep_ds_session) vm_ui.close();
  cmdhost_close_all();
  ignore_signals();
  vm_builtins.java_stop();
  vm_builtins.ads_unload();
  vsh_run_exit_hooks();
  close_log_file();
  std::exit(0);
}

void stop_vshell_now() {
  keep_ds_session = true;
  stop(-1);
}

void exit_vshell(void *) {
  if (emergency_done) return;
  emergency_done = true;
  VmProcessInfo p{};
  if (vm_process_services.current(&p)) {
    Log_mesg_header("4GL/3GL Process information:", 0, kSource, __LINE__);
    Log_mesg_cont("Active session: %s\n", p.session ? p.session : "");
    Log_mesg_cont("Company number: %d\n", int(p.company));
    if (p.builtin) Log_mesg_cont("Executing 3GL function: %s\n", p.builtin);
    Log_mesg_cont("Stack information:\n");
    bool s_ok = p.s_depth >= 0 && p.s_depth < max_s_stack;
    bool a_ok = p.a_depth >= 0 && p.a_depth < max_a_stack;
    bool str_ok = p.str_used >= 0 && p.str_used < vshell_max_strbuf_size;
    if (!s_ok) Log_mesg_cont("Symbol stack underflow/overflow\n");
    if (!a_ok) Log_mesg_cont("Address stack underflow/overflow\n");
    if (!str_ok) Log_mesg_cont("String stack underflow/overflow\n");
    if (!s_ok || !a_ok || !str_ok) {
      Log_mesg_cont("Object Name: (unknown)\n");
      Log_mesg_cont("4GL/3GL Stack Corrupt\n");
    } else if (p.object) {
      Log_mesg_cont("Object Name: %s\n", *p.object ? p.object : "(None)");
      Log_mesg_cont("4GL/3GL Stack Trace\n");
      Log_mesg_cont("Stack trace:\n");
      vm_debugger.stack_trace(nullptr, 0, "", nullptr, Log_mesg_cont);
      Log_mesg_cont("End Stack trace\n");
    } else {
      Log_mesg_cont("(No Object Name)\n");
      Log_mesg_cont("(No 4GL/3GL Stack)\n");
    }
    vm_process_services.dump_current();
    Log_mesg_trailer();
  }
  vm_builtins.xmlsql_cache_release();
  fs_close_all();
  if (!db_dead) vm_dbc.logoff();
  vm_ui.close();
  cmdhost_close_all();
  ignore_signals();
  vsh_run_exit_hooks();
  if (!install_mode && vsh_shm_attached) {
    unlink_shm();
    vsh_shm_attached = false;
  }
  vm_builtins.java_stop();
  close_log_file();
}

void fpe_handler(int signal) {
  std::signal(SIGFPE, SIG_IGN);
  al_fp_init();
  VmProcessInfo p{};
  if (vm_process_services.current(&p) && vm_process_services.fault_resume) {
    char text[300];
    const char *object = p.object ? p.object : "";
    if (p.debugged)
      std::snprintf(text, sizeof text, vm_msg(MR_FLT_LINE), object, int(p.cur_line));
    else
      std::snprintf(text, sizeof text, vm_msg(MR_FLT_IN), object);
    vm_process_services.fatal(text);  // reports and logs it, as a division by zero is
    install_fpe_handler();
    vm_process_services.fault_resume();  // back to the interpreter's set-jump point
  }
  fpe_not_recoverable(signal);
}

void install_fpe_handler() {
  struct sigaction sa {};
  sa.sa_sigaction = fpe_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGFPE, &sa, nullptr);
}

void vsh_error(const char *format, ...) {
  char text[260];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  VmProcessInfo p{};
  bool have = vm_process_services.current(&p);
  const char *module = have && p.session ? p.session : "";
  int32_t pid = vm_current_pid();
  if (have && p.a_stack_base_set) {
    Log_mesg(kSource, __LINE__, module, 0, "vsh_error %s", text);
    vm_ui.send_message(pid < 0 ? 0 : pid, 3, text);
  } else {
    int line = have ? int(p.cur_line) : 0;
    Log_mesg(kSource, __LINE__, module, 0, "vsh_error %s pc %05d", text, line);
    char shown[300];
    std::snprintf(shown, sizeof shown, "%s pc %05d", text, line);
    vm_ui.send_message(pid < 0 ? 0 : pid, 3, shown);
  }
  vm_process_services.dump_list();
  stop(-1);
}

void install_signal_handlers() {
  if (signal_pipe[0] < 0) {
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      Log_mesg(kSource, __LINE__, "signal handler", 0, "Cannot create the signal pipe");
      signal_pipe[0] = signal_pipe[1] = -1;
    } else {
      IpcAddObject(signal_pipe[0], nullptr, signal_pipe_ready, 0);
    }
  }
  set_handler(SIGINT, deferred_signal);
  set_handler(SIGTERM, deferred_signal);
  install_fpe_handler();
  // Monitor commands arrive through the message window: every wait of the shell serves it (none
  // with the no_ipc_msg_window setting on).
  IpcSetMsgWindow(al_create_msg_window());
}

void vsh_ds_timeout() {
  Log_mesg(kSource, __LINE__, "DS timeout", 0, "Connection to Display Server timed out after %d minutes",
           int(ds_timeout_detect / 60));
  stop(-1);
}

void vsh_session_timeout() {
  Log_mesg(kSource, __LINE__, "session timeout", 0,
           "Vshell stopped by Session Timeout Timer (after %d minutes of complete inactivity).",
           int(session_timeout / 60));
  stop(-1);
}

void vsh_ds_fatal_error(const char *text) {
  Log_mesg(kSource, __LINE__, "ds_fatal_error_handler", 0, "%s", text ? text : "");
  stop(-1);
}

void vsh_db_server_terminated() {
  if (stop_running) return;
  db_dead = true;
  vm_dbc.mark_dead();
  Log_mesg(kSource, __LINE__, "signal handler", 0, "Detected database server termination");
  int32_t pid = vm_current_pid();
  vm_ui.send_message(pid < 0 ? 0 : pid, 4, "Detected database server termination");
  vsh_sleep(5);
  stop(-1);
}

void vsh_log_message(const char *message) {
  if (stop_running) return;
  vm_builtins.xml_log_add_message(nullptr, message);
  int32_t pid = vm_current_pid();
  vm_ui.send_message(pid < 0 ? 0 : pid, 3, message);
}

void vsh_log_fatal(const char *, int, const char *text) {
  if (stop_running) return;
  vm_builtins.xml_log_add_message(nullptr, text);
  int32_t pid = vm_current_pid();
  vm_ui.send_message(pid < 0 ? 0 : pid, 4, text);
  vsh_sleep(5);
  stop(-1);
}

void vsh_message_by_severity(int severity, const char *text) {
  if (severity == 1) vsh_log_fatal(nullptr, 0, text);
  if (severity == 2) vsh_log_message(text);
}

int vsh_add_exit_hook(void (*hook)()) {
  if (!hook) return -1;
  exit_hooks().push_back(hook);
  return 0;
}

void vsh_run_exit_hooks() {
  std::vector<void (*)()> hooks;
  hooks.swap(exit_hooks());
  for (void (*hook)() : hooks) hook();
}

int vm_fpe_filter(int si_code) {
  switch (si_code) {
    case FPE_INTDIV:
    case FPE_FLTOVF:
    case FPE_FLTUND:
    case FPE_FLTDIV: return -1;
    default: return 0;
  }
}

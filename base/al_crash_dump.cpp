// Crash path output: the exception code and name of a fault, the stack trace of the failing
// thread (backtrace and the dynamic symbols), and the crash dump: a core file written by a
// forked copy of the process into the temporary directory and renamed "%s/%s.%d.dmp".
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/al_crash.h"
#include "base/al_crash_dump.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"

namespace {

// Turns a fault into log text. The signal and its si_code are mapped to an exception code, the
// code is looked up in a name table, and the calling thread's stack is collected into a growing
// buffer that is logged in one piece. The dump comes from a child process that aborts while the
// parent waits, so the parent can still log where the core file went. The log calls here continue
// an entry, so the caller has to open it with a header and close it with a trailer, as
// al_invalid_parameter_handler does for its own report.
struct ExceptionName {
  uint32_t code;
  const char *text;
};
constexpr ExceptionName exception_names[] = {
    {EXCEPTION_ACCESS_VIOLATION, "Access violation"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "Datatype misalignment"},
    {EXCEPTION_BREAKPOINT, "Breakpoint"},
    {EXCEPTION_SINGLE_STEP, "Single step"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "Array bounds exceeded"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "Float denormal operand"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "Float divide by zero"},
    {EXCEPTION_FLT_INEXACT_RESULT, "Float inexact result"},
    {EXCEPTION_FLT_INVALID_OPERATION, "Float invalid operation"},
    {EXCEPTION_FLT_OVERFLOW, "Float overflow"},
    {EXCEPTION_FLT_STACK_CHECK, "Float stack check"},
    {EXCEPTION_FLT_UNDERFLOW, "Float underflow"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "Integer divide by zero"},
    {EXCEPTION_INT_OVERFLOW, "Integer overflow"},
    {EXCEPTION_PRIV_INSTRUCTION, "Privileged instruction"},
    {EXCEPTION_IN_PAGE_ERROR, "In page error"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "Illegal instruction"},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "Noncontinuable exception"},
    {EXCEPTION_STACK_OVERFLOW, "Stack overflow"},
    {EXCEPTION_INVALID_DISPOSITION, "Invalid disposition"},
    {EXCEPTION_GUARD_PAGE, "Guard page"},
    {EXCEPTION_INVALID_HANDLE, "Invalid handle"},
};

constexpr int MAX_FRAMES = 100;
bool invalid_parameter_on = false;

// The growable text of a stack trace: 1024 bytes, growing by 1024.
struct TraceText {
  char *text = nullptr;
  int size = 0;
  // Characters written without the terminator; the next piece starts here.
  int used = 0;
  // Appends one formatted piece, growing the buffer and formatting again until it fits. When
  // growth fails, `used` stays put, so a later piece overwrites the cut one.
  void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    for (;;) {
      // Started afresh in each round, because vsnprintf uses up the argument list.
      va_list ap;
      va_start(ap, format);
      int room = size - used;
      // Without a buffer the -1 leads straight to the first allocation.
      int n = text ? std::vsnprintf(text + used, size_t(room), format, ap) : -1;
      va_end(ap);
      if (n >= 0 && n < room) {
        used += n;
        return;
      }
      // The old block is kept in `text` until the new one is known to exist, so a failed call does
      // not lose the trace so far.
      char *grown = static_cast<char *>(al_realloc(text, size + 1024));
      if (!grown) return;
      text = grown;
      size += 1024;
      text[used] = '\0';
    }
  }
  ~TraceText() { al_free(text); }
};

const char *base_name(const char *path) {
  const char *slash = path ? std::strrchr(path, '/') : nullptr;
  return slash ? slash + 1 : path ? path : "?";
}

// Writes one line per frame, innermost first, beginning with this function's own callers and
// itself. For address 0x401234 in a module loaded at 0x400000 the offset is 0x00001234; with a
// symbol at 0x401200 the line ends in the symbol's name and +0x34.
void collect_stack(TraceText *out) {
  void *frames[MAX_FRAMES];
  int n = backtrace(frames, MAX_FRAMES);
  for (int i = 0; i < n; ++i) {
    uintptr_t addr = reinterpret_cast<uintptr_t>(frames[i]);
    Dl_info info = {};
    bool known = dladdr(frames[i], &info) != 0;
    const char *module = known ? base_name(info.dli_fname) : "?";
    uintptr_t offset = known ? addr - reinterpret_cast<uintptr_t>(info.dli_fbase) : addr;
    out->add("0x%08llX\t[%s:%d:0x%08X]", static_cast<unsigned long long>(addr), module, 1, unsigned(offset));
    // dladdr can find the module and still have no symbol, for instance for a static function, so
    // the name is tested separately.
    if (known && info.dli_sname)
      out->add("\t%s+0x%llX\n", info.dli_sname,
               static_cast<unsigned long long>(addr - reinterpret_cast<uintptr_t>(info.dli_saddr)));
    else
      out->add("\tunknown symbol in %s\n", module);
  }
}

// A forked copy of the process ends by SIGABRT in the temporary directory, so that the system
// writes its core file there; the file is then given the dump's name.
void write_dump() {
  const char *tmp = al_vse_tmp_dir(0);
  if (!tmp || !*tmp) tmp = "/tmp";
  const char *prog = log_progname();
  char name[512];
  // Built before the fork, so the dump carries the pid of the failing process and not that of the
  // child.
  std::snprintf(name, sizeof name, "%s/%s.%d.dmp", tmp, prog && *prog ? prog : "process", int(getpid()));
  pid_t child = fork();
  if (child == 0) {
    if (chdir(tmp) != 0) _exit(127);
    // The child inherits handlers and signal mask. Without the reset and the unblocking, SIGABRT
    // could run a handler of the process or stay pending, and no core would be written.
    signal(SIGABRT, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGABRT);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGABRT);
    // Reached only if the signal did not end the child; _exit skips the exit handlers and stdio
    // buffers copied from the parent.
    _exit(127);
  }
  int status = 0;
  int err = 0;
  if (child < 0) err = errno;
  else if (waitpid(child, &status, 0) < 0) err = errno;
  // A child that left with 127 was not ended by a signal and goes on to the error report below.
  if (!err && WIFSIGNALED(status) && WCOREDUMP(status)) {
    char core[512];
    std::snprintf(core, sizeof core, "%s/core.%d", tmp, int(child));
    // The kernel may name the file with or without the child's pid, so both forms are tried.
    if (access(core, F_OK) != 0) std::snprintf(core, sizeof core, "%s/core", tmp);
    if (rename(core, name) == 0) {
      Log_mesg_cont("\t Minidump saved at %s", name);
      Log_mesg_cont("\n");
      return;
    }
    // A core was written, but not under either name in this directory or it could not be renamed;
    // its place is up to the system's settings.
    Log_mesg_cont("\t Minidump saved at %s", "the system's core-file location");
    Log_mesg_cont("\n");
    return;
  }
  if (!err) {
    struct rlimit rl;
    // No system call failed, so a code is chosen: EPERM when the soft core-size limit is 0,
    // otherwise EIO.
    err = getrlimit(RLIMIT_CORE, &rl) == 0 && rl.rlim_cur == 0 ? EPERM : EIO;
  }
  Log_mesg_cont("\t Can't write Minidump %s Error code: %08x", name, unsigned(err));
  Log_mesg_cont("\n");
}

}  // namespace

// Without signal details the code counts as 0, which selects the general case: SIGBUS gives the
// in-page error, SIGTRAP the breakpoint and SIGFPE the invalid operation. A signal outside the
// switch keeps its number in the low byte, so SIGABRT (6) gives 0xE0000006.
uint32_t al_exception_code(const AlFaultRecord *record) {
  int code = record->info ? record->info->si_code : 0;
  switch (record->signal) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGTRAP: return code == TRAP_TRACE ? EXCEPTION_SINGLE_STEP : EXCEPTION_BREAKPOINT;
    case SIGILL: return code == ILL_PRVOPC || code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTINV: return EXCEPTION_FLT_INVALID_OPERATION;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
      }
      return EXCEPTION_FLT_INVALID_OPERATION;
  }
  return AL_EXCEPTION_SIGNAL_BASE | uint32_t(record->signal);
}

// Falls back to strsignal for codes built on the signal base: 0xE0000006 yields the text for
// signal 6. A low byte of 0 or from NSIG upwards names no signal and ends as unknown.
const char *al_exception_name(uint32_t code) {
  for (const ExceptionName &e : exception_names)
    if (e.code == code) return e.text;
  // The system's text for the code: the signal's description.
  if ((code & 0xFFFFFF00u) == AL_EXCEPTION_SIGNAL_BASE && (code & 0xFF) > 0 && (code & 0xFF) < unsigned(NSIG))
    if (const char *text = strsignal(int(code & 0xFF))) return text;
  return "Unknown error";
}

void al_write_exception_info(const AlFaultRecord *record) {
  uint32_t code = al_exception_code(record);
  Log_mesg_cont("Exception %08X (%s)\n", code, al_exception_name(code));
}

void al_write_stack_trace_and_dump(const AlFaultRecord *record, int write) {
  // Done before the trace, so that trouble while collecting symbols does not cost the dump.
  if (write) write_dump();
  TraceText trace;
  collect_stack(&trace);
  // Still null when not even the first block could be allocated or no frame was found.
  if (!trace.text) {
    Log_mesg_cont("\t Can't generate stacktrace: unable to initialize symbol table");
    Log_mesg_cont("\n");
    return;
  }
  Log_mesg_cont("%s", trace.text);
  if (std::getenv("Pelmo_Global_Trigger_StackTrace_To_Stdout")) {
    std::printf("************* Stack Trace **************\n%s********** End of Stack Trace **********\n\n", trace.text);
    // Needed because the fault filter ends the process with _exit, which does not flush stdio.
    std::fflush(stdout);
  }
}

void al_enable_invalid_parameter_handler(int on) { invalid_parameter_on = on != 0; }

// Each text is cut to 200 characters, and a null one is replaced, before the log entry is opened.
void al_invalid_parameter_handler(const char *expression, const char *function, const char *file, unsigned line) {
  char e[201], f[201], fl[201];
  std::snprintf(e, sizeof e, "%s", expression ? expression : "not specified");
  std::snprintf(f, sizeof f, "%s", function ? function : "not specified");
  std::snprintf(fl, sizeof fl, "%s", file ? file : "not specified");
  Log_mesg_header("Invalid Parameter", 0, "al_wutil", __LINE__);
  Log_mesg_cont("InvalidParameter detected:\nExpression:\t%s\nFunction:\t%s\nFile:\t\t%s\nLine:\t\t%u\nStack Trace:\n", e,
                f, fl, line);
  AlFaultRecord record = {0, nullptr, nullptr};
  // The 0 leaves out the dump, so no child is forked and the process carries on after the report.
  al_write_stack_trace_and_dump(&record, 0);
  Log_mesg_trailer();
}

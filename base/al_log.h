// Logging: framed message blocks in the program's log files, shared between processes under a
// whole-file lock, with optional copies on standard error/output and through hooks.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

// Log flags: destinations 0x01F, kinds 0x1E0. The same bits form the process's log mask.
enum : uint32_t {
  LOG_FILE = 0x001,
  LOG_STDERR = 0x002,
  LOG_STDOUT = 0x004,
  LOG_OLG = 0x008,
  LOG_FLUSH = 0x010,
  LOG_ERRNO = 0x020,
  LOG_HOOK = 0x040,
  LOG_WARNING = 0x080,
  LOG_INFO = 0x100,
};
inline constexpr uint32_t LOG_DEST_BITS = 0x01F;
inline constexpr uint32_t LOG_KIND_BITS = 0x1E0;

// Results of Log_mesg: the block went out as asked, or the log file's lock could not be had
// within the retries and the block was written without it.
enum : int {
  LOG_WRITTEN = 0,
  LOG_WRITTEN_UNLOCKED = 1,
};

int Log_mesg(const char *source, int line, const char *keyword, uint32_t flags, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
int Log_vmesg(const char *source, int line, const char *keyword, uint32_t flags, const char *format,
              va_list ap);
int Log_mesg_header(const char *keyword, uint32_t flags, const char *source, int line);
void Log_mesg_cont(const char *format, ...) __attribute__((format(printf, 1, 2)));
int Log_mesg_trailer();

// Chooses event-log mode (events instead of log files) for the next log_set_progname
// (al_log_setup.h), or log files again. On this platform (of the NT family) log_set_progname
// chooses by itself: the event log (syslog) unless the environment variable USE_LOGFILE begins
// with '1'.
void log_set_event_mode(int on);
int log_event_mode();

void log_suppress();
void log_resume();
uint32_t log_set_mask(uint32_t mask);
uint32_t log_mask();
void log_set_logfile(const char *path);
void log_set_olgfile(const char *path);
const char *log_logfile();
const char *log_olgfile();

using LogMessageHook = void (*)(const char *message);
using LogPlainHook = void (*)();
using LogExtraInfoFn = void (*)(char *buf, size_t size);
void log_set_message_hook(LogMessageHook fn);
void log_set_hooks(LogPlainHook pre, LogPlainHook post);
void log_set_extra_info(LogExtraInfoFn fn);
void log_set_message_window(int (*is_open)(), int (*open)(const char *title), void (*add_line)(const char *line));
void log_set_errorhook(const char *command);   // the trigger command (user resource log_errorhook)
void log_set_use_extra_logging(int value);     // user resource use_extra_logging (default 1)
void log_set_enable_all_logs(int value);       // user resource enable_all_logs (default 0)
int log_redirect_stderr(const char *path, const char *mode);

const char *log_progname();
const char *log_process_set();
void al_debug_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// What the logger needs of the layers above it. Each hook has a plain default: the user
// environment installs the process's identity when it is linked (al_user.cpp), and the log's
// set-up (log_set_progname) installs the clock of the line prefixes when it opens the log.
struct LogServices {
  const char *(*program_name)();  // "" until set
  const char *(*process_set)();   // ""
  int (*tool_mode)();             // 0
  const char *(*user)();          // the product user of block headers and line prefixes
  char (*user_type)();
  char (*user_language)();
  const char *(*terminal)();
  struct tm *(*local_time)();     // now, month counted from 1; the C library's local time
};
extern LogServices log_services;

// The log file a set-up opened, written through the operations of the layer that opened it.
struct LogFileOps {
  void (*write)(void *file, const char *text, size_t n);
  void (*flush)(void *file);
  int (*fd)(void *file);
  void (*close)(void *file);
};
// Event-log mode: where blocks go instead of log files; installed by the set-up.
struct LogEventSink {
  // A new event with the block's header; null when none could be made.
  void *(*begin)(const char *keyword, const char *source, int line, int saved_errno, int saved_last);
  void (*add)(void *event, const char *text);
  void (*end)(void *event, int severity);  // 1 information, 2 warning, 3 error
  void (*set_destination)(int dest);       // 1 to 3, from the log mask's two lowest bits
};
// For the set-up only: the .log file (null: none open; the one before is closed), the event
// sink, and the mask as a set-up sets it (no block in progress, no destination told).
void log_attach_file(void *file, const LogFileOps *ops);
void *log_attached_file();
void log_set_event_sink(const LogEventSink *sink);
void log_setup_mask(uint32_t mask);

// Short text naming the current execution context; "-+-+-" unless the shell replaces it.
extern const char *(*log_context_text)();

// Converts a TSS text for the log: output holds at most 16384 bytes and is always terminated.
void ConvertTssLogString(char *output, const char *input);
inline constexpr size_t LOG_TEXT_MAX = 16384;

// Whole-file lock of the log; 0 locked/unlocked, 1 given up while the lock stayed busy, -1 failure.
int lock_handling(int lock, int fd, int warn);

// Test seams: the wait between attempts at a busy lock; and the next block counts as the first of
// the process again (it opens with a bare empty line, later blocks with a line holding the prefix).
#ifdef NTV_TEST_SEAMS
void log_set_lock_retry_ms_for_test(int ms);
void log_first_block_reset_for_test();
#endif

// Fatal message: logged with keyword "Fatal", then the fatal hook; the caller ends the process.
void al_fatal(const char *source, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void al_set_fatal_hook(void (*fn)(const char *source, int line, const char *text));
[[noreturn]] void al_fatal_exit(const char *source, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

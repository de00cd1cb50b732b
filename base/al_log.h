// Logging: framed message blocks in the program's log files, shared between processes under a
// whole-file lock, with optional copies on standard error/output and through hooks.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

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

void log_set_progname(const char *name, uint32_t mask, int force, int text_mode);
int Log_mesg(const char *source, int line, const char *keyword, uint32_t flags, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
int Log_vmesg(const char *source, int line, const char *keyword, uint32_t flags, const char *format,
              va_list ap);
int Log_mesg_header(const char *keyword, uint32_t flags, const char *source, int line);
void Log_mesg_cont(const char *format, ...) __attribute__((format(printf, 1, 2)));
int Log_mesg_trailer();

// Chooses event-log mode (events instead of log files) for the next log_set_progname, or log
// files again. On this platform (of the NT family) log_set_progname chooses by itself: the event
// log (syslog) unless the environment variable USE_LOGFILE begins with '1'.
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

// Short text naming the current execution context; "-+-+-" unless the shell replaces it.
extern const char *(*log_context_text)();

// Converts a TSS text for the log: output holds at most 16384 bytes and is always terminated.
void ConvertTssLogString(char *output, const char *input);
inline constexpr size_t LOG_TEXT_MAX = 16384;

// Whole-file lock of the log; 0 locked/unlocked, 1 given up while the lock stayed busy, -1 failure.
int lock_handling(int lock, int fd, int warn);

// Fatal message: logged with keyword "Fatal", then the fatal hook; the caller ends the process.
void al_fatal(const char *source, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void al_set_fatal_hook(void (*fn)(const char *source, int line, const char *text));
[[noreturn]] void al_fatal_exit(const char *source, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

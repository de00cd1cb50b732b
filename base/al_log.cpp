// Logging: Log_mesg and the framed blocks of the program's log files. One block is written under
// an exclusive lock of the whole .log file, flushed and committed before the lock is released, so
// that blocks of processes sharing the file never interleave.
#include "base/al_log.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <fcntl.h>
#include <locale.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/al_errtext.h"
#include "base/al_mem.h"
#include "base/os/os.h"
#include "base/services.h"

// Formats a message and hands it to consoles or a message window, hooks, a trigger command, and
// either log files or an event sink; the caller's flags and the process mask choose among consoles
// and files. Log_mesg does a whole block in one call. A caller can also build a block with
// Log_mesg_header, then Log_mesg_cont as often as needed, then Log_mesg_trailer. These share the
// single LogState g, so one block is in progress at a time: the header fixes the effective flags
// and takes the file lock, and the trailer releases it and resets the flags to the mask.
extern char **environ;

namespace {

// The platform layer's messages become log blocks once this file is linked.
void PlatformLog(const char *source, int line, const char *keyword, const char *text) {
  // Flags 0 name no destination, so the text goes wherever the mask says and is framed as an
  // error. The "%s" keeps a percent sign in the text from being read as a conversion.
  Log_mesg(source, line, keyword, 0, "%s", text);
}
// The comma expression installs the hook during static initialisation; the bool exists only to
// give that assignment a place to run.
[[maybe_unused]] const bool platform_log_installed = (os_set_log_hook(PlatformLog), true);

// The allocator's warning goes to the log, and its report names this program.
void MemWarning(const char *source, int line, const char *keyword, uint32_t flags, const char *text) {
  // A warning raised by an allocation inside Log_vmesg comes back here while g.running is set, so
  // it is dropped instead of recursing.
  Log_mesg(source, line, keyword, flags, "%s", text);
}
// al_fatal_exit does not return, so control never goes back to the allocator after this call.
void MemFatal(const char *source, int line, const char *text) { al_fatal_exit(source, line, "%s", text); }
[[maybe_unused]] const bool memory_log_installed = (al_mem_services.warn = MemWarning, al_mem_services.fatal = MemFatal,
                                                    al_mem_services.progname = log_progname, true);

// All state of the logger. Each member starts from a constant, so g is ready before any static
// initialiser that logs a message.
struct LogState {
  uint32_t mask = 0;
  char *log_path = nullptr;  // freeable copies
  char *olg_path = nullptr;
  void *log = nullptr;        // the files a set-up opened, and their operations
  void *olg = nullptr;
  // One set of operations serves both log and olg.
  const LogFileOps *file_ops = nullptr;
  int suppress = 0;          // 0 normal, 1 suppressed, -1 locked open
  int running = 0;           // re-entrance count of Log_mesg
  bool line_start = false;   // log_write_text: a newline was the last thing written
  int window_lines = 0;
  LogPlainHook pre = nullptr;
  LogPlainHook post = nullptr;
  LogMessageHook message_hook = nullptr;
  LogExtraInfoFn extra_info = nullptr;
  char *errorhook = nullptr;
  int use_extra_logging = 1;
  int (*win_is_open)() = nullptr;
  int (*win_open)(const char *) = nullptr;
  void (*win_add_line)(const char *) = nullptr;
  // Kept as the caller gave them, because the trailer needs the kind bits for its closing line or
  // severity; the destinations really in use are in effective.
  uint32_t block_flags = 0;   // flags given to the block's header
  uint32_t effective = 0;     // effective flags of the block in progress
  bool block_locked = false;  // the .log file is locked for the block in progress
  bool block_unlocked_write = false;  // the block went out without the lock
  bool console_mid_line = false;      // the block's text on the consoles does not end its line
  int stderr_saved = -1;      // descriptor of standard error before a redirection
  int lock_retry_ms = 1000;
  bool event_mode = false;    // events instead of log files
  const LogEventSink *sink = nullptr;
  void *event = nullptr;      // the event of the block in progress (event-log mode)
};

LogState g;

const char *default_context_text() { return "-+-+-"; }

const char *no_text() { return ""; }
int no_mode() { return 0; }
char no_letter() { return ' '; }
// Returns a static buffer that the next call overwrites, so log_line_prefix copies the result. The
// month becomes 1 to 12, which the C library's own time functions would misread.
struct tm *c_local_time() {
  static struct tm tm;
  time_t now = time(nullptr);
  localtime_r(&now, &tm);
  tm.tm_mon++;
  return &tm;
}

// A message that names destinations gets only those the mask also has; one that names none gets
// the whole mask. With mask 0x009, flags 0x080 give 0x089, while flags 0x082 give 0x080 and so no
// destination. Kind bits of the caller are kept whatever the mask holds, but a kind bit in the
// mask counts only when no destination is named.
uint32_t effective_flags(uint32_t flags) {
  uint32_t dest = flags & LOG_DEST_BITS;
  uint32_t eff = dest ? (dest & g.mask) : g.mask;
  return eff | (flags & LOG_KIND_BITS);
}

// The file destinations are unusable when one that is wanted is not open.
bool files_blocked(uint32_t eff) {
  // One missing file stops both: with LOG_FILE and LOG_OLG wanted and only one of them open,
  // nothing is written to either.
  return ((eff & LOG_FILE) && !g.log) || ((eff & LOG_OLG) && !g.olg);
}

// Warning wins when both kind bits are set, and a message with neither is an error. kind_word and
// the severity in Log_mesg_trailer follow the same order.
char kind_letter(uint32_t flags) {
  if (flags & LOG_WARNING) return 'W';
  if (flags & LOG_INFO) return 'I';
  return 'E';
}

const char *kind_word(uint32_t flags) {
  if (flags & LOG_WARNING) return "Warning";
  if (flags & LOG_INFO) return "Information";
  return "Error";
}

// Formats with the character-type locale "C", masking '%' inside TSS extended characters.
int format_message(char *out, size_t size, const char *format, va_list ap) {
  // Built once, on the first call: the global locale with only its character type replaced, so
  // number formatting stays as the program set it.
  static locale_t c_locale = newlocale(LC_CTYPE_MASK, "C", duplocale(LC_GLOBAL_LOCALE));
  size_t flen = std::strlen(format) + 1;
  char stackbuf[1024];
  char *masked = flen <= sizeof stackbuf ? stackbuf : static_cast<char *>(al_alloc(int32_t(flen), AL_DEFAULT | AL_FREEABLE));
  al_text.mask_percent(flen, format, masked, 1);
  // uselocale changes the calling thread only; the previous locale is put back right after
  // formatting.
  locale_t old = c_locale ? uselocale(c_locale) : nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = vsnprintf(out, size, masked, ap);
#pragma GCC diagnostic pop
  if (old) uselocale(old);
  if (masked != stackbuf) al_free(masked);
  if (n < 0) out[0] = 0;
  // The masking is undone through a second buffer of the same size, since the result replaces the
  // text in out.
  char *tmp = static_cast<char *>(al_alloc(int32_t(size), AL_DEFAULT | AL_FREEABLE));
  al_text.mask_percent(size, out, tmp, 0);
  std::memcpy(out, tmp, size);
  al_free(tmp);
  // Measured again because vsnprintf reports the length the text would have had, which exceeds the
  // buffer when the text was cut.
  return int(std::strlen(out));
}

// Goes by g.effective, not by flags passed in, so it writes nothing useful until Log_mesg_header
// has set up the block.
void write_both(const char *text, size_t n) {
  if ((g.effective & LOG_FILE) && g.log) g.file_ops->write(g.log, text, n);
  if ((g.effective & LOG_OLG) && g.olg) g.file_ops->write(g.olg, text, n);
}

void log_line_prefix() {
  struct tm tm = *log_services.local_time();  // month counted from 1
  // tm_gmtoff counts seconds east of UTC and the prefix counts west, hence the sign change. For an
  // offset of 19800 seconds, west is -19800, the hours are -5 and the minutes labs(-1800) / 60 =
  // 30, printed as "UTC-05:30".
  long west = -tm.tm_gmtoff;
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d[%02d:%02d:%02d(UTC%+03d:%02d)]:%c:%s: ", tm.tm_year + 1900,
                        tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(west / 3600),
                        int(labs(west % 3600) / 60), kind_letter(g.block_flags), log_services.user());
  write_both(buf, size_t(n));
}

// Writes text with a prefix at the start of each new line. The prefix after a final newline is
// held back through g.line_start until more text comes: "a\nb\n" writes "a\n", a prefix, "b\n",
// and leaves the next prefix to the next call. Newlines met at the start of a line get theirs at
// once, so empty lines carry a prefix too.
void log_write_text(const char *text) {
  if (*text) {
    if (g.line_start) {
      log_line_prefix();
      g.line_start = false;
    }
    while (*text) {
      while (*text == '\n') {
        write_both("\n", 1);
        log_line_prefix();
        text++;
      }
      if (!*text) break;
      const char *nl = std::strchr(text, '\n');
      if (!nl) {
        write_both(text, std::strlen(text));
        break;
      }
      write_both(text, size_t(nl - text + 1));
      text = nl + 1;
      g.line_start = true;
      if (*text) {
        log_line_prefix();
        g.line_start = false;
      }
    }
  }
  // Flushing happens even for empty text, after every call.
  if ((g.effective & (LOG_FILE | LOG_FLUSH)) && g.log) g.file_ops->flush(g.log);
  if ((g.effective & LOG_OLG) && g.olg) g.file_ops->flush(g.olg);
}

void set_path(char **slot, const char *path) {
  if (!path || !*path) return;
  // The copy is made before the old string is freed, so the caller may pass a pointer obtained
  // from log_logfile or log_olgfile. A null or empty path keeps the old one.
  char *copy = al_strdup(path);
  al_free(*slot);
  *slot = copy;
}

// Runs the trigger command with the message's particulars as separate arguments, no shell.
void run_errorhook(const char *source, int line, const char *keyword, const char *message) {
  char linebuf[16], pidbuf[16], errbuf[16], vdbbuf[16];
  std::snprintf(linebuf, sizeof linebuf, "%d", line);
  std::snprintf(pidbuf, sizeof pidbuf, "%d", int(getpid()));
  // Reads errno as the message found it; Log_vmesg restores it just before calling.
  std::snprintf(errbuf, sizeof errbuf, "%d", errno);
  std::snprintf(vdbbuf, sizeof vdbbuf, "%d", int(vdb_errno));
  char *converted = static_cast<char *>(al_alloc(LOG_TEXT_MAX, AL_DEFAULT | AL_FREEABLE));
  ConvertTssLogString(converted, message);

  // The command text may carry its own leading arguments, split at blanks.
  char *cmd = al_strdup(g.errorhook);
  const char *argv[64];
  int argc = 0;
  // At most 48 words are taken from the command. With the 11 particulars and the closing null that
  // makes 60 entries, within the 64 of argv. A command of blanks only gives argc 0 and nothing is
  // run.
  for (char *tok = std::strtok(cmd, " \t"); tok && argc < 48; tok = std::strtok(nullptr, " \t")) argv[argc++] = tok;
  if (argc > 0) {
    const char *extra[] = {log_progname(), source, linebuf, keyword, log_services.user(), "0", pidbuf,
                           log_process_set(), errbuf, vdbbuf, converted};
    for (const char *a : extra) argv[argc++] = a;
    argv[argc] = nullptr;
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) == 0) {
      int status;
      // Logging waits until the command ends, and a signal during the wait only restarts it. The
      // exit status is not used.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  al_free(cmd);
  al_free(converted);
}

void to_console(FILE *f, const char *converted, uint32_t eff, int saved_errno) {
  std::fprintf(f, "%s: %s", log_progname(), converted);
  if ((eff & LOG_ERRNO) && saved_errno) {
    // The printing above may have changed errno, and al_errno_text takes no argument, so the value
    // is put back first.
    errno = saved_errno;
    std::fprintf(f, " - error %d (%s)\n", saved_errno, al_errno_text());
  } else
    std::fputc('\n', f);
  std::fflush(f);
}

void window_line(const char *message, size_t n) {
  if (!g.win_is_open()) {
    char title[300];
    std::snprintf(title, sizeof title, "%s Messages", log_progname());
    g.win_open(title);
  }
  // If the window still is not open the line is dropped and takes no number.
  if (!g.win_is_open()) return;
  // The 16 extra bytes cover the line number (up to 10 digits), the " : " and the terminator.
  size_t len = n + 16;
  char *line = static_cast<char *>(al_alloc(int32_t(len), AL_DEFAULT | AL_FREEABLE));
  std::snprintf(line, len, "%3d : %s", ++g.window_lines, message);
  g.win_add_line(line);
  al_free(line);
}

}  // namespace

const char *(*log_context_text)() = default_context_text;

// Constant initialisation puts the defaults in place before any dynamic initialiser runs, so a
// hook installed by another file's initialiser cannot be overwritten by them later.
constinit LogServices log_services = {no_text, no_text, no_mode, no_text, no_letter, no_letter, no_text, c_local_time};

#ifdef NTV_TEST_SEAMS
void log_set_lock_retry_ms_for_test(int ms) { g.lock_retry_ms = ms; }
void log_first_block_reset_for_test() { g.line_start = false; }
#endif

// Locks (type 2) or unlocks (type 0) the whole file without blocking. Errors 13 and 11 mean
// another holder: five attempts with four waits between them, about 4 seconds at the default 1000
// ms, then 1 is returned without any message. Other errors are reported on standard error at once
// and give -1.
int lock_handling(int lock, int fd, int warn) {
  int type = lock ? 2 : 0;
  for (int attempt = 1;; attempt++) {
    errno = 0;
    os_set_last_error(0);
    if (os_lock_range(fd, type, 0, 0, false) == 0) return 0;
    if (errno != 13 && errno != 11) break;
    if (attempt == 5) return 1;  // still busy: the caller goes on without the lock
    usleep(useconds_t(g.lock_retry_ms) * 1000);
  }
  int e = errno;
  std::fprintf(stderr, "\a\rlock problem; lock type %d errno %d: ", type, e);
  errno = e;
  std::perror("lock_handling");
  if (warn) std::fputs("WARNING: log file may be in disarray\n", stderr);
  return -1;
}

void log_set_event_mode(int on) { g.event_mode = on != 0; }
int log_event_mode() { return g.event_mode; }

void log_attach_file(void *file, const LogFileOps *ops) {
  // The old file is closed with the operations it was opened with, before they are replaced.
  // Attaching the same file again does not close it.
  if (g.log && g.log != file) g.file_ops->close(g.log);
  g.log = file;
  if (file) g.file_ops = ops;
}
void *log_attached_file() { return g.log; }
void log_set_event_sink(const LogEventSink *sink) { g.sink = sink; }
void log_setup_mask(uint32_t mask) { g.mask = mask; }

// Produces one complete block. The order is: pre hook, formatting, trigger command, message hook,
// consoles, then event or files, then post hook. errno and the last system error are saved on
// entry, put back before the steps that report them, and restored for the caller at the end.
int Log_vmesg(const char *source, int line, const char *keyword, uint32_t flags, const char *format, va_list ap) {
  int saved_errno = errno;
  int saved_last = os_last_error();
  // A message logged from within another, for example by a hook, is dropped, and the caller still
  // gets LOG_WRITTEN.
  if (g.running || g.suppress == 1) return LOG_WRITTEN;
  g.running++;
  if (g.pre) g.pre();
  uint32_t eff = effective_flags(flags);
  int result = LOG_WRITTEN;

  char *message = static_cast<char *>(al_alloc(LOG_TEXT_MAX, AL_DEFAULT | AL_FREEABLE));
  char *converted = static_cast<char *>(al_alloc(LOG_TEXT_MAX, AL_DEFAULT | AL_FREEABLE));
  errno = saved_errno;
  size_t n = size_t(format_message(message, LOG_TEXT_MAX, format, ap));
  // One trailing newline is removed because the consoles and the trailer each end the line
  // themselves.
  if (n && message[n - 1] == '\n') message[--n] = 0;

  if (log_services.tool_mode()) {
    // Tool mode: console lines go to the message window only.
    if ((eff & (LOG_STDERR | LOG_STDOUT)) && g.win_is_open && g.win_open && g.win_add_line) window_line(message, n);
  } else {
    if (g.errorhook && *g.errorhook) {
      errno = saved_errno;
      run_errorhook(source, line, keyword, message);
    }
    if ((eff & LOG_HOOK) && g.message_hook) g.message_hook(message);
    if (eff & (LOG_STDERR | LOG_STDOUT)) {
      ConvertTssLogString(converted, message);
      if (eff & LOG_STDERR) to_console(stderr, converted, eff, saved_errno);
      if (eff & LOG_STDOUT) to_console(stdout, converted, eff, saved_errno);
    }
  }

  if (g.event_mode) {
    if (eff & LOG_FILE) {
      errno = saved_errno;
      os_set_last_error(saved_last);
      // The header reads errno and the last system error itself, which is why both are restored
      // just above.
      result = Log_mesg_header(keyword, flags, source, line);
      if (g.event) g.sink->add(g.event, message);
      Log_mesg_trailer();
    }
  } else if (!files_blocked(eff) && (eff & (LOG_FILE | LOG_OLG))) {
    errno = saved_errno;
    os_set_last_error(saved_last);
    ConvertTssLogString(converted, message);
    result = Log_mesg_header(keyword, flags, source, line);
    if (g.suppress != 1) log_write_text("Log_mesg: ");
    if (g.suppress != 1) log_write_text(converted);
    Log_mesg_trailer();
  }

  al_free(message);
  al_free(converted);
  if (g.post) g.post();
  g.running = 0;
  errno = saved_errno;
  os_set_last_error(saved_last);
  return result;
}

int Log_mesg(const char *source, int line, const char *keyword, uint32_t flags, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = Log_vmesg(source, line, keyword, flags, format, ap);
  va_end(ap);
  return r;
}

// Opens a block and fixes its flags, lock state and destinations in g for the calls that follow.
// errno and the last system error must still be those of the reported failure on entry, since they
// are printed here. Only files and events get a header; a block for consoles alone returns early
// and starts with its first continuation.
int Log_mesg_header(const char *keyword, uint32_t flags, const char *source, int line) {
  if (g.suppress == 1) return LOG_WRITTEN;
  int saved_errno = errno;
  int saved_last = os_last_error();
  g.block_flags = flags;
  g.effective = effective_flags(flags);
  g.block_locked = false;
  g.block_unlocked_write = false;
  if (g.event_mode) {
    if ((g.effective & LOG_FILE) && g.sink) g.event = g.sink->begin(keyword, source, line, saved_errno, saved_last);
    return LOG_WRITTEN;
  }
  if (files_blocked(g.effective)) return LOG_WRITTEN;
  if (g.effective & LOG_FILE) {
    // The lock is taken before the first byte and held until the trailer, which keeps the block in
    // one piece among processes. If it cannot be had, the block is written anyway and the result
    // says so.
    int r = lock_handling(1, g.file_ops->fd(g.log), 1);
    g.block_locked = r == 0;
    if (r != 0) {
      g.block_unlocked_write = true;
      // Only for result 1: lock_handling gives this warning itself when it returns -1.
      if (r == 1) std::fputs("WARNING: log file may be in disarray\n", stderr);
    }
  }
  if (!(g.effective & (LOG_FILE | LOG_OLG))) return LOG_WRITTEN;

  char buf[1024];
  // Each header line is limited to 1023 characters; longer ones are cut. The buffer is shared, so
  // it holds only the latest line.
  auto put = [&](const char *fmt, auto... args) {
    if (g.suppress == 1) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    std::snprintf(buf, sizeof buf, fmt, args...);
#pragma GCC diagnostic pop
    log_write_text(buf);
  };
  std::snprintf(buf, sizeof buf, "\n******* S T A R T of %s message *******\n", kind_word(flags));
  if (g.suppress != 1) log_write_text(buf);
  put("Log message called from %s: #%d keyword: %s\n", source, line, keyword);
  put("Pid %d Pset %s\n", int(getpid()), log_process_set());
  put("user_type %c language %c user_name %s tty %ss\n", log_services.user_type(), log_services.user_language(),
      log_services.user(), log_services.terminal());
  if (g.extra_info && g.use_extra_logging) {
    // The buffer is requested zeroed so that a function that writes nothing leaves an empty
    // string, which is then skipped.
    char *extra = static_cast<char *>(al_alloc(LOG_TEXT_MAX, AL_DEFAULT | AL_FREEABLE | AL_ZERO));
    g.extra_info(extra, LOG_TEXT_MAX);
    if (*extra && g.suppress != 1) log_write_text(extra);
    al_free(extra);
  }
  const char *dbtext = al_db_errtext(vdb_errno);
  char dbpart[600] = "";
  if (dbtext && *dbtext) std::snprintf(dbpart, sizeof dbpart, " (%s)", dbtext);
  // The writes above may have changed errno, and al_errno_text depends on it. With errno 0 the
  // brackets and the text are left out, giving "Errno 0 vdb_errno" and its number.
  errno = saved_errno;
  const char *errtext = saved_errno ? al_errno_text() : "";
  put("Errno %d%s%s%s vdb_errno %d%s\n", saved_errno, saved_errno ? " (" : "", errtext, saved_errno ? ")" : "",
      int(vdb_errno), dbpart);
  put("Windows error %d (%s)\n", saved_last, al_win_error_text(saved_last));
  errno = saved_errno;
  return g.block_unlocked_write ? LOG_WRITTEN_UNLOCKED : LOG_WRITTEN;
}

// Adds text to the block that Log_mesg_header opened, using its effective flags. No newline is
// added, so several calls can build one line.
void Log_mesg_cont(const char *format, ...) {
  if (g.suppress == 1) return;
  char *text = static_cast<char *>(al_alloc(LOG_TEXT_MAX, AL_DEFAULT | AL_FREEABLE));
  char *converted = static_cast<char *>(al_alloc(LOG_TEXT_MAX, AL_DEFAULT | AL_FREEABLE));
  va_list ap;
  va_start(ap, format);
  format_message(text, LOG_TEXT_MAX, format, ap);
  va_end(ap);
  ConvertTssLogString(converted, text);
  if (g.event_mode) {
    if (g.event) g.sink->add(g.event, converted);
  } else {
    if (g.effective & LOG_STDERR) std::fputs(converted, stderr);
    if (g.effective & LOG_STDOUT) std::fputs(converted, stdout);
    // Empty text leaves the flag as it was, because it does not move the console's position.
    if ((g.effective & (LOG_STDERR | LOG_STDOUT)) && *converted)
      g.console_mid_line = converted[std::strlen(converted) - 1] != '\n';
    if (!files_blocked(g.effective) && (g.effective & (LOG_FILE | LOG_OLG))) log_write_text(converted);
  }
  al_free(text);
  al_free(converted);
}

// Closes the block: ends an open console line, writes the closing line or ends the event, releases
// the lock, and sets the effective flags back to the mask. It returns the same result as the
// header did.
int Log_mesg_trailer() {
  // The block ends its line on the consoles as in the files: what is written next starts a line.
  if (g.console_mid_line) {
    if (g.effective & LOG_STDERR) std::fputc('\n', stderr);
    if (g.effective & LOG_STDOUT) std::fputc('\n', stdout);
    g.console_mid_line = false;
  }
  if (g.event_mode) {
    if (g.event) {
      int severity = (g.block_flags & LOG_WARNING) ? 2 : (g.block_flags & LOG_INFO) ? 1 : 3;
      g.sink->end(g.event, severity);
      g.event = nullptr;
    }
    g.effective = g.mask;
    return LOG_WRITTEN;
  }
  if (g.suppress == 1 || files_blocked(g.effective)) {
    g.effective = g.mask;
    return LOG_WRITTEN;
  }
  int result = g.block_unlocked_write ? LOG_WRITTEN_UNLOCKED : LOG_WRITTEN;
  if (g.effective & (LOG_FILE | LOG_OLG)) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "\n******* E N D of %s message *******\n", kind_word(g.block_flags));
    log_write_text(buf);
  }
  if (g.effective & LOG_FILE) {
    // Buffered text has to reach the file before the unlock, or another process could take the
    // lock and write into the middle of the block. The unlock is done only when this block
    // obtained the lock.
    g.file_ops->flush(g.log);
    int fd = g.file_ops->fd(g.log);
    if (g.block_locked) lock_handling(0, fd, 1);
    fsync(fd);
  }
  g.block_locked = false;
  g.effective = g.mask;
  return result;
}

// Has no effect once log_set_enable_all_logs has set -1; nothing here leaves that state again.
void log_suppress() {
  if (g.suppress != -1) g.suppress = 1;
}
void log_resume() {
  if (g.suppress != -1) g.suppress = 0;
}
void log_set_enable_all_logs(int value) {
  if (value > 0) g.suppress = -1;
}
void log_set_use_extra_logging(int value) { g.use_extra_logging = value; }

uint32_t log_set_mask(uint32_t mask) {
  uint32_t old = g.mask;
  g.mask = mask;
  // Also replaces the flags of a block in progress, unlike log_setup_mask, which leaves them
  // alone.
  g.effective = mask;
  if (g.event_mode) {
    // LOG_FILE counts 1 and LOG_STDERR counts 2, so both together give 3. With neither, the sink
    // is not told and keeps its destination.
    uint32_t dest = (mask & 2) | (mask & 1);
    if (dest >= 1 && dest <= 3 && g.sink) g.sink->set_destination(int(dest));
  }
  return old;
}
uint32_t log_mask() { return g.mask; }

void log_set_logfile(const char *path) { set_path(&g.log_path, path); }
void log_set_olgfile(const char *path) { set_path(&g.olg_path, path); }
const char *log_logfile() { return g.log_path ? g.log_path : ""; }
const char *log_olgfile() { return g.olg_path ? g.olg_path : ""; }

// Setting the bit in the mask lets messages that name no destination reach the hook; others need
// LOG_HOOK in their own flags. A later log_set_mask replaces the whole mask, so it must include
// the bit or come before this call.
void log_set_message_hook(LogMessageHook fn) {
  g.message_hook = fn;
  if (fn)
    g.mask |= LOG_HOOK;
  else
    g.mask &= ~LOG_HOOK;
}
void log_set_hooks(LogPlainHook pre, LogPlainHook post) {
  g.pre = pre;
  g.post = post;
}
void log_set_extra_info(LogExtraInfoFn fn) { g.extra_info = fn; }
void log_set_message_window(int (*is_open)(), int (*open)(const char *), void (*add_line)(const char *)) {
  g.win_is_open = is_open;
  g.win_open = open;
  g.win_add_line = add_line;
}
void log_set_errorhook(const char *command) {
  al_free(g.errorhook);
  g.errorhook = command && *command ? al_strdup(command) : nullptr;
}

// Sends standard error to a file, or back to where it was when path is null. Mode beginning with
// "a" appends; anything else empties the file first. When the file cannot be opened, the errno
// value is returned and standard error stays unchanged.
int log_redirect_stderr(const char *path, const char *mode) {
  std::fflush(stderr);
  if (!path) {
    if (g.stderr_saved >= 0) {
      dup2(g.stderr_saved, STDERR_FILENO);
      close(g.stderr_saved);
      g.stderr_saved = -1;
    }
    return 0;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (mode && mode[0] == 'a' ? O_APPEND : O_TRUNC), 0666);
  if (fd < 0) return errno;
  // Saved only at the first redirection, so after several in a row a null path still restores the
  // original. The minimum of 3 keeps the copy off the standard descriptors, and close-on-exec
  // keeps it out of started commands.
  if (g.stderr_saved < 0) g.stderr_saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(fd, STDERR_FILENO);
  close(fd);
  setvbuf(stderr, nullptr, _IONBF, 0);
  return 0;
}

const char *log_progname() { return log_services.program_name(); }
const char *log_process_set() { return log_services.process_set(); }

// Text beyond 127 characters is cut. It goes straight to the platform's debug output, without
// touching g, so suppression and the mask do not affect it.
void al_debug_print(const char *format, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  os_debug_output(buf);
}

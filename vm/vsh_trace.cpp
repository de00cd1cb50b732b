// The shell's trace output: vsh_trace_line and the writers above it, the error context of the
// log, and the version output with the version items.
#include "vm/vsh_trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/services.h"
#include "base/al_tz.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_seams.h"
#include "vm/vsh_exit.h"
#include "vm/vsh_state.h"

namespace {

// Writes the shell's trace lines to standard error and prints its version texts. The printf-style
// writers format into a stack buffer and pass the result to vsh_trace_line, which adds the prefix,
// counter, stamp and pids and hands a second copy to the user interface when it has a trace hook.
// The counter and the two line hooks are shared by all these writers. vsh_install_trace_hooks
// connects the functions here to the base library.
int line_counter = 0;
void (*before_hook)() = nullptr;
void (*after_hook)() = nullptr;

constexpr const char *kOwnership = "Vesk 4GL run-time environment, Vesk developers";
constexpr const char *kProductVersion = "6.2a";
constexpr const char *kPortNumber = "QX.620";
constexpr const char *kKitName = "ntv-linux-x86_64";
constexpr int kVersion[4] = {6, 2, 0, 0};
const char *const kDashes = "-------------------------------------------------------";  // 55

// The text of the line that a trace text of this length begins with when it was cut.
constexpr const char *kTruncated = "The next message is truncated\n";

// True for a regular file; a terminal, a pipe or a failing fstat gives false, and vsh_trace_line
// then writes without a lock.
bool stderr_is_file() {
  struct stat st;
  return fstat(STDERR_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

// Milliseconds are the whole millions of the nanoseconds: 123456789 gives 123. Without a
// broken-down time the stamp is empty.
void time_stamp(char *out, size_t size) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int32_t secs = int32_t(now.tv_sec);
  struct tm *t = al_localtime(&secs);
  if (!t) {
    out[0] = 0;
    return;
  }
  std::snprintf(out, size, "%04d-%02d-%02d[%02d:%02d:%02d.%03d]:", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
                t->tm_hour, t->tm_min, t->tm_sec, int(now.tv_nsec / 1000000));
}

// The base library's trace call-back.
void base_trace_line(const char *text) { vsh_trace_line("al", text); }

// Items for which vsh_port_version_item gives null, such as 1, keep the default passed in.
const char *version_item_hook(int item, const char *dflt) {
  const char *t = vsh_port_version_item(item);
  return t ? t : dflt;
}

void log_error_context(char *buffer, size_t size) { error_context(buffer, size); }

}  // namespace

void vsh_trace_line(const char *prefix, const char *text) {
  // Saved before the hook, the lock and the writes can change errno, so a caller may trace between
  // a failing call and its test of errno.
  int saved_errno = errno;
  if (before_hook) before_hook();
  char pid_text[16] = "";
  // Without a log tag the pid text stays empty, but its colon is still printed, so the fields keep
  // their positions.
  if (log_tag[0]) std::snprintf(pid_text, sizeof pid_text, "%05d", int(getpid()));
  char stamp[96] = "";  // room for any field values the format could print
  if (option_flags & VSH_OPT_LOGTIME) time_stamp(stamp, sizeof stamp);
  // A prefix that starts with J skips both the file lock and vm_current_pid; its line shows -1 as
  // the 4GL pid.
  bool java = prefix && prefix[0] == 'J';
  // When the lock is refused the line is written all the same; the flag makes sure that only a
  // lock that was obtained is released.
  bool locked = !java && stderr_is_file() && lock_handling(1, STDERR_FILENO, 0) == 0;
  int32_t pid4 = java ? -1 : vm_current_pid();
  std::fprintf(stderr, "%s:%07d:%s%s:%s:(%05d):%s", prefix ? prefix : "", line_counter++, stamp, log_tag, pid_text,
               int(pid4), text);
  // Flushed while the lock is held, so no buffered part of the line reaches the file after the
  // release.
  std::fflush(stderr);
  if (locked) lock_handling(0, STDERR_FILENO, 0);
  if (vm_ui.trace_line) {
    char line[VSH_LOGF_SIZE + 128];
    // This copy has no line counter, and snprintf cuts it if the fields outgrow the buffer.
    std::snprintf(line, sizeof line, "%s:%s%s:%s:(%05d):%s", prefix ? prefix : "", stamp, log_tag, pid_text,
                  int(pid4), text);
    vm_ui.trace_line(line);
  }
  errno = saved_errno;
  if (after_hook) after_hook();
}

void vsh_vlogf(const char *prefix, size_t size, const char *format, va_list ap) {
  char stack_buf[VSH_LOGF_SIZE];
  if (size > sizeof stack_buf) size = sizeof stack_buf;
  int n = std::vsnprintf(stack_buf, size, format, ap);
  // vsnprintf returns the length the whole text needs, without the terminator. With size 8192, a
  // text of 8191 characters fits and one of 8192 loses its last, hence >=. The notice is a trace
  // line of its own and takes a counter number.
  if (n >= int(size)) vsh_trace_line(prefix, kTruncated);
  vsh_trace_line(prefix, stack_buf);
}

void vsh_logf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsh_vlogf("vsh", VSH_LOGF_SIZE, format, ap);
  va_end(ap);
}

int vsh_xml_trace(int, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsh_vlogf("xml", VSH_TRACEF_SIZE, format, ap);
  va_end(ap);
  return 0;
}

void set_log_line_hooks(void (*before)(), void (*after)()) {
  before_hook = before;
  after_hook = after;
}

int vsh_trace_line_count() { return line_counter; }

void error_context(char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  // Emptied first, so the return without a current process leaves a valid empty string.
  buffer[0] = 0;
  VmProcessInfo p{};
  if (!vm_process_services.current(&p)) return;
  const char *session = p.session && *p.session ? p.session : "unknown";
  const char *object = p.object && *p.object ? p.object : "unknown";
  int n = std::snprintf(buffer, size, "session: \"%s\";object: \"%s\"; company number: %d\n", session, object,
                        int(p.company));
  const char *query = vm_sql.query_text ? vm_sql.query_text() : nullptr;
  // n may exceed what was stored, so it is checked before it serves as an offset. With size 100
  // and n 60, the query gets the last 40 bytes, terminator included.
  if (query && n >= 0 && size_t(n) < size - 1) std::snprintf(buffer + n, size - size_t(n), "query: \"%s\"\n", query);
}

const char *const vsh_version_records[] = {
    "@(#)vers: ntvshell 6.2a (run-time shell)",
    "@(#)vers: virtual machine 6.2a",
    "@(#)vers: base library 6.2a",
    "#(#)vers: # built for Linux x86-64",
    nullptr,
};

void print_version(const char *const *records, int what) {
  if (!records) {
    if (what & 1) {
      std::fprintf(stderr, "%s\n", kOwnership);
      std::fprintf(stderr, "Product version %s\n", kProductVersion);
      std::fprintf(stderr, "Port number     %s\n", kPortNumber);
    }
    return;
  }
  // Skips the tag: "@(#)vers: " is exactly 10 characters. A record of 10 characters or fewer
  // prints as an empty line.
  auto tail = [](const char *r) { return std::strlen(r) > 10 ? r + 10 : ""; };
  std::fprintf(stderr, "%s\n", kDashes);
  int count = 0;
  while (records[count]) count++;
  if (what & 1) {
    std::fprintf(stderr, "Product ver.: %s\n", kProductVersion);
    for (int i = 0; i < count && i < 7; i++) std::fprintf(stderr, "%s\n", tail(records[i]));
  }
  // Index 7 exists only when count exceeds 7; vsh_version_records has four entries, so bit 2
  // prints nothing for it.
  if ((what & 2) && count > 7) std::fprintf(stderr, "%s\n", tail(records[7]));
  std::fprintf(stderr, "%s\n", kDashes);
  std::fprintf(stderr, "%s\n", kOwnership);
}

void print_configspec(const char *const *records, FILE *stream) {
  const char *c = std::getenv("CONFIGSPEC");
  if (!c || std::strcmp(c, "PRINT") != 0 || !records || !records[0]) return;
  std::fprintf(stream, "Config spec: \n");
  std::fprintf(stream, "%s\n", kDashes);
  for (int i = 0; records[i]; i++) {
    const char *t = std::strlen(records[i]) > 10 ? records[i] + 10 : "";
    // Texts that start with # are left out here, though print_version prints them: "# built for
    // Linux x86-64" is one.
    if (t[0] != '#') std::fprintf(stream, "%s\n", t);
  }
  std::fprintf(stream, "%s\n", kDashes);
}

const char *vsh_port_version_item(int index) {
  // Static, because the caller gets a pointer into them; a later call for the same item writes the
  // buffer again.
  static char release[16], four[32], build[64];
  switch (index) {
    case 0: return kPortNumber;
    case 1: case 2: case 5: case 6: case 7: return nullptr;  // no installed version table
    case 3: return "Intel";
    case 4: return "Win32";
    case 8: return kProductVersion;
    case 9: std::snprintf(release, sizeof release, "%s", al_release_text()); return release;
    case 10: return kOwnership;
    case 11: return kKitName;
    case 12:
    case 13:
      std::snprintf(four, sizeof four, "%d.%d.%d.%d", kVersion[0], kVersion[1], kVersion[2], kVersion[3]);
      return four;
    case 14: std::snprintf(build, sizeof build, "release build: %s %s", __DATE__, __TIME__); return build;
    default: return nullptr;
  }
}

void vsh_install_trace_hooks() {
  vsh_log_line = base_trace_line;
  port_version_item = version_item_hook;
  log_set_extra_info(log_error_context);
}

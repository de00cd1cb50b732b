// Checkpoint log: deciding once from the environment, the header and "Start" lines, snapshots of
// the clock and the process times, and one committed line per checkpoint.
#include "base/al_chkpnt.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_msg.h"
#include "base/al_path.h"
#include "base/al_tz.h"
#include "base/al_user.h"
#include "base/al_log_sites.h"

namespace {

// Times nested pieces of work: a caller takes a snapshot before the work and hands it to
// chkpnt_write afterwards, which prints the differences as one line. Both entry points go through
// decide, which settles on the first call whether the log is on and opens it. The flag, the
// descriptor and the nesting level are shared by all calls, and the level comes out right when
// snapshots and writes pair up like brackets.
int enabled = -1;  // -1 not decided, 0 off, 1 on
int fd = -1;
int32_t level = 0;

void take(ChkpntSnapshot *s) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int32_t times[4] = {};
  al_process_times(times);
  s->seconds = int32_t(now.tv_sec);
  // Cut to whole milliseconds: 123456789 becomes 123000000.
  s->nanoseconds = int32_t(now.tv_nsec / 1000000 * 1000000);
  s->user_ms = times[0];
  s->kernel_ms = times[1];
  s->level = level;
}

void decide() {
  if (enabled != -1) return;
  // Set first, so that a failed open leaves the log off for good and is not tried again.
  enabled = 0;
  const char *on = al_getenv("CHKPNT", 0);
  if (!on || on[0] != '1') return;
  char path[1100];
  const char *file = al_getenv("CHKPNT_FILE", 0);
  if (file && *file)
    std::snprintf(path, sizeof path, "%s", file);
  else
    std::snprintf(path, sizeof path, "%s/log/chkpnt%d.log", al_vse_dir(), int(getpid()));
  fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    Log_mesg(LOG_SITE(chkpnt_open), "Chkpnt", 0x080, "Failed to open file '%s'", path);
    return;
  }
  // Must precede the Start line, since both calls below return at once unless this is 1.
  enabled = 1;
  static const char header[] =
      "DATE  :TIME .msec:LVL:deltaTim:deltaUsr:deltaSys:totalUsr:totalSys:tag                 :message\n";
  (void)!write(fd, header, sizeof header - 1);
  ChkpntSnapshot start;
  chkpnt_snapshot(&start);
  chkpnt_write("Start", &start, "progname=%s, pid=%d", al_program_name(), int(getpid()));
}

}  // namespace

void chkpnt_snapshot(ChkpntSnapshot *out) {
  decide();
  if (enabled != 1) return;
  // Stores the level before the increment: an outermost snapshot holds 0 and its line shows 001,
  // one nested in it holds 1 and shows 002.
  take(out);
  level++;
}

void chkpnt_write(const char *tag, const ChkpntSnapshot *start, const char *format, ...) {
  decide();
  if (enabled != 1) return;
  ChkpntSnapshot now;
  take(&now);
  time_t secs = now.seconds;
  struct tm tm_buf, *tm;
  if (al_tool_mode()) {
    tm = localtime_r(&secs, &tm_buf);
  } else {
    int32_t t = now.seconds;
    tm = al_localtime(&t);
  }
  if (!tm) tm = gmtime_r(&secs, &tm_buf);
  char line[2048];
  // The second term may be negative: from 10.900 to 12.100 gives 2 - 0.8 = 1.2.
  double elapsed = double(now.seconds - start->seconds) + double(now.nanoseconds - start->nanoseconds) / 1e9;
  int n = std::snprintf(line, sizeof line, "%02d%02d%02d:%02d%02d%02d.%03d:%03d:%08.3f:%08.3f:%08.3f:%08.3f:%08.3f:%s:",
                        tm->tm_year % 100, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec,
                        int(now.nanoseconds / 1000000), int(start->level + 1), elapsed,
                        double(now.user_ms - start->user_ms) / 1000.0,
                        double(now.kernel_ms - start->kernel_ms) / 1000.0, double(now.user_ms) / 1000.0,
                        double(now.kernel_ms) / 1000.0, tag ? tag : "");
  // An overlong tag is cut at 2046 characters, which leaves vsnprintf one byte, for its terminator
  // alone.
  if (n < 0 || size_t(n) >= sizeof line - 1) n = int(sizeof line) - 2;
  va_list ap;
  va_start(ap, format);
  int m = std::vsnprintf(line + n, sizeof line - size_t(n) - 1, format, ap);
  va_end(ap);
  size_t len = m < 0 ? size_t(n) : std::min(size_t(n) + size_t(m), sizeof line - 2);
  while (len > size_t(n) && line[len - 1] == '\n') len--;
  line[len++] = '\n';
  (void)!write(fd, line, len);
  fdatasync(fd);
  level = start->level;
}

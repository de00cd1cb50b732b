// The driver message, the internal-exception report and the clock (driver/dbs_error.h).
#include "driver/dbs_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/al_log.h"
#include "driver/dbs_server.h"

namespace {

// Builds one driver message at a time in a fixed buffer and writes it to the log, and supplies a
// clock split into seconds and nanoseconds. Begin resets the shared g_mesg and notes dbs_errno,
// append adds formatted text, and flush logs the text and closes the message. The
// internal-exception report runs that same sequence from a tagged argument list, leaving the flush
// to a flag.
struct DriverMessage {
  const char *keyword = "Message";
  const char *begin_source = "";
  int begin_line = 0;
  const char *flush_source = "";
  int flush_line = 0;
  int32_t errno_at_begin = 0;
  bool open = false;
  int length = 0;
  char text[DBS_MESG_SIZE];
};

DriverMessage g_mesg;

const char *const kKindNames[] = {"Illegal condition", "Unexpected condition", "Not implemented"};

}  // namespace

// Text still open from an earlier begin is dropped without being logged. The errno is copied here
// because dbs_errno may change before the flush, which prints both values.
void dbs_mesg_begin(const char *keyword, const char *source, int line) {
  g_mesg.keyword = keyword ? keyword : "Message";
  g_mesg.begin_source = source ? source : "";
  g_mesg.begin_line = line;
  g_mesg.errno_at_begin = dbs_errno;
  g_mesg.open = true;
  g_mesg.length = 0;
  g_mesg.text[0] = '\0';
}

static int mesg_vappend(const char *format, va_list ap) {
  if (!g_mesg.open) dbs_mesg_begin("Message", "dbs_mesg", 136);
  int room = DBS_MESG_SIZE - g_mesg.length;
  // One byte left holds only the terminator, so a full buffer ignores further text.
  if (room <= 1) return 0;
  int n = vsnprintf(g_mesg.text + g_mesg.length, static_cast<size_t>(room), format, ap);
  if (n < 0) {
    g_mesg.text[g_mesg.length] = '\0';
    return 0;
  }
  // vsnprintf returns the untruncated length: with room 10 and a result of 25, 9 characters were
  // stored, so length grows by 9 and stays inside the buffer.
  if (n >= room) n = room - 1;
  g_mesg.length += n;
  return n;
}

int dbs_mesg_append(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = mesg_vappend(format, ap);
  va_end(ap);
  return n;
}

// Returns -1 even after logging, so the result does not tell whether a message was open.
int dbs_mesg_flush(const char *source, int line) {
  if (!g_mesg.open) return -1;
  g_mesg.flush_source = source ? source : "";
  g_mesg.flush_line = line;
  Log_mesg_header(g_mesg.keyword, 0, g_mesg.begin_source, g_mesg.begin_line);
  Log_mesg_cont("\ndbs_errno = %d, ", g_mesg.errno_at_begin);
  Log_mesg_cont("Error %d occurred: %s", dbs_errno, g_mesg.text[0] == '\n' ? "" : "\n");
  Log_mesg_cont("%s", g_mesg.text);
  Log_mesg_cont("\nFlushed at %s : #%d.", g_mesg.flush_source, g_mesg.flush_line);
  Log_mesg_trailer();
  g_mesg.open = false;
  return -1;
}

const char *dbs_mesg_text() { return g_mesg.open ? g_mesg.text : ""; }

const char *dbs_exception_kind_name(int kind) {
  if (kind < 0 || kind > 2) return nullptr;
  return kKindNames[kind];
}

// The variable arguments are argc pairs, each a DBS_ARG_ tag followed by its value. dbs_errno is
// set before the begin so that the message records it.
int dbs_internal_exception(const char *source, int line, uint32_t flags, int argc, ...) {
  dbs_errno = DBS_E_ILLEGAL_STATE;
  // The low six bits select the kind; values 3 to 63 have no name and print as empty text.
  const char *kind = dbs_exception_kind_name(static_cast<int>(flags & 0x3F));
  dbs_mesg_begin(kind ? kind : "", source, line);
  dbs_mesg_append("\nInternal exception error :");
  dbs_mesg_append("\n%s, args [%d] : ", kind ? kind : "", argc);
  va_list ap;
  va_start(ap, argc);
  for (int i = 0; i < argc; ++i) {
    switch (va_arg(ap, int)) {
      case DBS_ARG_OCTAL: dbs_mesg_append("[0%o] ", va_arg(ap, unsigned)); break;
      case DBS_ARG_DECIMAL: dbs_mesg_append("[%d] ", va_arg(ap, int)); break;
      case DBS_ARG_HEX: dbs_mesg_append("[%#x] ", va_arg(ap, unsigned)); break;
      case DBS_ARG_TEXT: {
        const char *s = va_arg(ap, const char *);
        dbs_mesg_append("[%s] ", s ? s : "(null)");
        break;
      }
      case DBS_ARG_REAL: dbs_mesg_append("[%f] ", va_arg(ap, double)); break;
      case DBS_ARG_ADDRESS: dbs_mesg_append("[%p] ", va_arg(ap, const void *)); break;
      case DBS_ARG_CHAR: dbs_mesg_append("[%c] ", va_arg(ap, int)); break;
      // An unknown tag hides the type of its value, so no later pair can be read; this return
      // comes before the flush.
      default:
        va_end(ap);
        return -1;
    }
  }
  va_end(ap);
  if (flags & DBS_EXC_FLUSH) dbs_mesg_flush(source, line);
  return -1;
}

// A zero frequency means count is in milliseconds: 1234 gives 1 second and 234000000 nanoseconds.
void dbs_clock_split(uint64_t count, uint64_t frequency, int64_t *seconds, int64_t *nanoseconds) {
  if (frequency == 0) {
    *seconds = static_cast<int64_t>(count / 1000);
    *nanoseconds = static_cast<int64_t>(count % 1000) * 1000000;
    return;
  }
  *seconds = static_cast<int64_t>(count / frequency);
  // The remainder is below the frequency; 128 bits keep its scaling exact for any frequency.
  unsigned __int128 rest = static_cast<unsigned __int128>(count % frequency) * 1000000000u;
  *nanoseconds = static_cast<int64_t>(rest / frequency);
}

void dbs_clock(int64_t *seconds, int64_t *nanoseconds) {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) {
    uint64_t count = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    dbs_clock_split(count, 1000000000u, seconds, nanoseconds);
    return;
  }
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  uint64_t ms = static_cast<uint64_t>(wall.tv_sec) * 1000u + static_cast<uint64_t>(wall.tv_nsec) / 1000000u;
  dbs_clock_split(ms, 0, seconds, nanoseconds);
}

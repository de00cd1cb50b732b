// The driver log: opening, the lock between processes, the writers and the line writers.
//
// The file is opened for appending without a buffer of our own: every write is one system call,
// so what a writer wrote is in the file when it leaves. Writers of several processes are kept
// apart by a write lock on the whole file (fcntl), which the kernel drops when its holder dies;
// within a process the nesting depth makes the lock be taken once by the outermost writer.
#include "driver/dbs_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/al_date.h"
#include "base/al_log.h"
#include "base/al_tmp.h"
#include "driver/dbs_server.h"
#include "proto/dbp_names.h"

// The pointers start as null, and each line writer tests its hook before the call. Without hooks
// the table name is shown as "?" and the dump, row columns and key values are left out.
dbs_log_dd_hooks dbs_log_dd = {};
// Set only while the file is open: a mode other than 0 means a descriptor to write to.
int32_t dbs_log_sections = 0;

namespace {

const char kSource[] = "dbs_log";
// The longest file name accepted, without its terminator. The buffer in dbs_log_open has one byte
// more, so a name of exactly 260 characters still fits.
constexpr size_t kMaxName = 260;

// -1 while the log is closed. Only dbs_log_open and dbs_log_close change it, and they set
// dbs_log_sections with it.
int log_fd = -1;
int depth = 0;  // nesting depth of the writers of this process

// write may take fewer bytes than offered, so the loop goes on behind what was taken: of 100 bytes
// with 60 written, data moves on by 60 and 40 remain.
void write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // A signal arrived before a byte was written, so the same piece is tried again.
      if (errno == EINTR) continue;
      return;  // the log loses the rest of this write; the writer goes on
    }
    data += n;
    size -= size_t(n);
  }
}

// Sets or drops the lock, with F_WRLCK or F_UNLCK as type. F_SETLKW waits while another process
// holds the lock. A negative result leaves the reason in errno for enter to report.
int file_lock(short type) {
  // The zeroed l_start and l_len are needed: counted from SEEK_SET, a length of 0 reaches from the
  // first byte to the end of the file.
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // the whole file, however long it grows
  int rc;
  // Only a wait broken off by a signal is repeated; another error ends the loop and goes to the
  // caller.
  while ((rc = fcntl(log_fd, F_SETLKW, &lock)) < 0 && errno == EINTR) {
  }
  return rc;
}

// The depth is raised before the file is tested, so that each enter has its matching leave even
// with the log closed. When dbs_log_row calls dbs_log_printf, the depth goes 1, 2, 3 down to put,
// and only the step from 0 to 1 locks.
void enter() {
  if (depth++ > 0 || log_fd < 0) return;
  // A failed lock is reported, but the writer is not stopped and its text is still written.
  if (file_lock(F_WRLCK) < 0)
    Log_mesg(kSource, __LINE__, "dbs", LOG_FILE, "Lock error for dbs_log_file: %d", errno);
}

void leave() {
  // A leave without an enter, possible through dbs_log_lock(0), is ignored; a negative depth would
  // make the next outermost writer miss its lock.
  if (depth == 0) return;
  if (--depth > 0 || log_fd < 0) return;
  if (file_lock(F_UNLCK) < 0) Log_mesg(kSource, __LINE__, "dbs", LOG_FILE, "Unlock error for dbs_log_file");
}

// One bracket of the lock for the lifetime of a writer.
struct Locked {
  Locked() { enter(); }
  ~Locked() { leave(); }
  // A copy would call leave a second time on its destruction and drop the lock while the outer
  // writer is still at work.
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

// Appends formatted text of any length: short results come from the stack buffer, longer ones are
// formatted again straight into the string.
void append_vformat(std::string &out, const char *format, va_list ap) {
  char small[512];
  va_list copy;
  // vsnprintf uses up the list it is given, so the first try works on a copy and `ap` stays fresh
  // for the second.
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  // The returned length does not count the terminator: 511 characters fit into the 512 bytes, 512
  // need the second pass.
  if (size_t(n) < sizeof small) {
    out.append(small, size_t(n));
    return;
  }
  size_t at = out.size();
  // vsnprintf also writes a terminator, which needs one byte more until the last resize cuts it
  // off. With 10 characters present and n = 600 the string grows to 611, then ends at 610.
  out.resize(at + size_t(n) + 1);
  std::vsnprintf(out.data() + at, size_t(n) + 1, format, ap);
  out.resize(at + size_t(n));
}

__attribute__((format(printf, 2, 3))) void append_format(std::string &out, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  append_vformat(out, format, ap);
  va_end(ap);
}

// The text of the writers in this file reaches the log through here. It is handed over as one
// piece under the lock, so a line built completely beforehand is not mixed with the lines of
// another process.
void put(const std::string &text) {
  if (log_fd < 0 || text.empty()) return;
  Locked locked;
  write_all(log_fd, text.data(), text.size());
}

// With several bits given, one selected section is enough.
bool on(uint32_t bits) { return log_fd >= 0 && (uint32_t(dbs_log_sections) & bits) != 0; }

// The result goes to a %s, so it must not be null, neither without a hook nor when the hook finds
// no name.
const char *cursor_table(const dbs_cursor *cursor) {
  const char *name = dbs_log_dd.table_name ? dbs_log_dd.table_name(cursor) : nullptr;
  return name ? name : "?";
}

// The sections with their headings, in bit order.
struct Section {
  uint32_t bit;
  const char *name;
};
// The headings stand in a field of six ("DICT  INFO", "QUERY INFO").
constexpr Section kSections[] = {
    {DBS_LOG_DICT, "DICT"},   {DBS_LOG_QUERY, "QUERY"}, {DBS_LOG_PLAN, "PLAN"},   {DBS_LOG_ROW, "ROW"},
    {DBS_LOG_TABLE, "TABLE"}, {DBS_LOG_DB, "DB"},       {DBS_LOG_DBMS, "DBMS"},   {DBS_LOG_ADMIN, "ADMIN"},
    {DBS_LOG_SQL, "SQL"},     {DBS_LOG_DEBUG, "DEBUG"}, {DBS_LOG_QPS, "QPS"},     {DBS_LOG_DUB, "DUB"},
    {DBS_LOG_RETRY, "RETRY"}, {DBS_LOG_LOCKS, "LOCKS"},
};

// ---- Value formatting ----------------------------------------------------------------------

bool read_integer(const uint8_t *data, int32_t length, int64_t *out) {
  if (!data) return false;
  switch (length) {
    // One byte is read without a sign, so 0xFF gives 255; the longer forms are signed, and the two
    // bytes FF FE give -2.
    case 1: *out = data[0]; return true;
    case 2: *out = int16_t(uint16_t(data[0] << 8 | data[1])); return true;
    case 4:
      *out = int32_t(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3]);
      return true;
    case 8: {
      // The value is collected unsigned, because shifting bits into the sign of an int64_t is not
      // something to rely on.
      uint64_t v = 0;
      for (int i = 0; i < 8; i++) v = v << 8 | data[i];
      *out = int64_t(v);
      return true;
    }
    default: return false;
  }
}

// A text value: quoted, NUL as "\0", at most DBS_LOG_MAX_TEXT characters; with `escapes` the
// four-byte escape sequences of multibyte texts (155 and three bytes) are kept whole and count
// as one character.
void append_text(std::string &out, const uint8_t *data, int32_t length, bool escapes) {
  out += '\'';
  // `chars` counts what is shown and `i` the bytes used. With escapes, 155 and three bytes
  // followed by "x" give chars = 2 and i = 5.
  int chars = 0;
  int32_t i = 0;
  while (i < length && chars < DBS_LOG_MAX_TEXT) {
    uint8_t c = data[i];
    if (escapes && c == 155) {
      // A sequence cut off by the end of the value takes only the bytes that are left, so nothing
      // behind the value is read.
      int32_t n = length - i < 4 ? length - i : 4;
      out.append(reinterpret_cast<const char *>(data + i), size_t(n));
      i += n;
    } else {
      if (c == 0) out += "\\0";
      else out += char(c);
      i++;
    }
    chars++;
  }
  out += '\'';
  // Bytes are left over only when the limit ended the loop: 1025 plain characters get the mark " >
  // 1024", exactly 1024 do not.
  if (i < length) append_format(out, " > %d", DBS_LOG_MAX_TEXT);
}

void append_date(std::string &out, int64_t day, bool bind) {
  append_format(out, "<%ld> : ", long(day));
  int y, m, d;
  // Both range tests come before the conversion, since the day may have been read from eight bytes
  // and is narrowed to int32_t there.
  if (day > AL_MAX_DAY_NUM) append_format(out, "> MAX_DATE (%d)", AL_MAX_DAY_NUM);
  else if (day < 1) append_format(out, "< MIN_DATE (%d)", 1);
  else if (al_num_to_date(int32_t(day), &y, &m, &d) < 0) out += "Conversion Error";
  else append_format(out, bind ? "'%d/%d/%d'" : "%d/%d/%d", d, m, y);
}

}  // namespace

// ---- Opening and state -----------------------------------------------------------------------

bool dbs_log_file_name(const char *pattern, int pid, char *out, size_t size) {
  // Only the first "$$" is replaced; a second one stays in the name as it is.
  const char *mark = std::strstr(pattern, "$$");
  int n = mark ? std::snprintf(out, size, "%.*s%d%s", int(mark - pattern), pattern, pid, mark + 2)
               : std::snprintf(out, size, "%s", pattern);
  // snprintf returns the length it wanted to write, so a result of `size` or more means that the
  // name was cut off and must not be used.
  return n >= 0 && size_t(n) < size && size_t(n) <= kMaxName;
}

const char *dbs_product_name() { return log_progname(); }

int dbs_log_open() {
  // Without a server record the value counts as 0, so the call closes the log.
  int32_t value = dbs_server ? dbs_server->res.dbslog : 0;
  if (value <= 0) {  // logging switched off: nothing more is written
    dbs_log_close();
    return 0;
  }
  // A call with the log already open keeps the descriptor and only changes the mode, after which
  // the header is written again.
  if (log_fd < 0) {
    const char *pattern = dbs_server->res.dbslog_name && *dbs_server->res.dbslog_name ? dbs_server->res.dbslog_name
                                                                                      : "dbs.log";
    char name[kMaxName + 1];
    int fd = -1;
    // When the name is refused no open is tried, so the code is set beforehand to give the message
    // below a reason.
    errno = ENAMETOOLONG;
    if (dbs_log_file_name(pattern, int(getpid()), name, sizeof name))
      fd = al_open_own_file(name, true);  // never through a planted link or another's file
    if (fd < 0) {
      Log_mesg(kSource, __LINE__, "Log", LOG_FILE, "Errno %d while opening logfile %s", errno, pattern);
      dbs_log_sections = 0;
      dbs_server->res.dbslog = 0;
      return -1;
    }
    // The descriptor has to be set before the header is written, because put drops its text
    // without one.
    log_fd = fd;
  }
  dbs_log_sections = value;
  time_t now = std::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  std::string text;
  append_format(text, "\n<%d> %04d-%02d-%02d[%02d:%02d:%02d]: Logging started mode 0%o\n", int(getpid()),
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, unsigned(value));
  // One line for each selected section, with its bit in octal. Mode 0x9 gives DICT with [0000001]
  // and ROW with [0000010].
  for (const Section &s : kSections)
    if (uint32_t(value) & s.bit) append_format(text, "\t---- LOG %-6sINFO [0%06o] ----\n", s.name, s.bit);
  // Header and section lines go out in one write, so another process sharing the file cannot write
  // between them.
  put(text);
  return 0;
}

// May be called with the log closed. Descriptor and mode are reset together, so that no section
// test succeeds without a file.
void dbs_log_close() {
  if (log_fd >= 0) ::close(log_fd);  // drops the lock too
  log_fd = -1;
  dbs_log_sections = 0;
}

int32_t dbs_log_mode() { return dbs_log_sections; }
int dbs_log_is_open() { return log_fd >= 0; }

// Other values of `op` do nothing. Each 2 needs its 0: without it the depth stays above zero and
// later writers no longer release the lock.
void dbs_log_lock(int op) {
  if (op == 2) enter();
  else if (op == 0) leave();
}

// ---- Writers -------------------------------------------------------------------------------

void dbs_log_vprintf(const char *format, va_list ap) {
  // put tests this too; the test here saves the formatting.
  if (log_fd < 0) return;
  std::string text;
  append_vformat(text, format, ap);
  put(text);
}

// Tests no section: with the log open the line is written in every mode. Callers that belong to a
// section test it first.
void dbs_log_printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  dbs_log_vprintf(format, ap);
  va_end(ap);
}

void dbs_log_debug_write(const char *format, ...) {
  if (!on(DBS_LOG_DEBUG)) return;
  va_list ap;
  va_start(ap, format);
  dbs_log_vprintf(format, ap);
  va_end(ap);
}

void dbs_log_level_printf(uint32_t levels, const char *format, ...) {
  if (!on(levels)) return;
  va_list ap;
  va_start(ap, format);
  dbs_log_vprintf(format, ap);
  va_end(ap);
}

// ---- Line writers --------------------------------------------------------------------------

void dbs_log_dictionary(const dbs_dd *dd) {
  if (!on(DBS_LOG_DICT) || !dbs_log_dd.dictionary) return;
  // The hook may write in several pieces; the lock held here keeps them together, and nested
  // writers only raise the depth.
  Locked locked;
  dbs_log_dd.dictionary(dd);
}

void dbs_log_row_action(int command, int session_id, const dbs_cursor *cursor) {
  if (!on(DBS_LOG_ROW)) return;
  dbs_log_printf("\n\n<%d> %s [%d]--------- %s on %s ------------\n", int(getpid()), dbs_product_name(), session_id,
                 dbs_row_command_name(command), cursor_table(cursor));
}

void dbs_log_table_action(int command, int session_id, const dbs_cursor *cursor, int argument) {
  if (!on(DBS_LOG_TABLE)) return;
  dbs_log_printf("\n\n<%d> %s [%d]--------- %s %d on %s ------------\n", int(getpid()), dbs_product_name(),
                 session_id, dbs_table_command_name(command), argument, cursor_table(cursor));
}

void dbs_log_alter_table(int session_id, const char *table, int company, int mode) {
  if (!on(DBS_LOG_TABLE)) return;
  static const char *const kModes[] = {"DBSAlterTableModeCheck", "DBSAlterTableModeAtomic",
                                       "DBSAlterTableModeNotAtomic"};
  const char *name = mode >= 0 && mode < 3 ? kModes[mode] : "???";
  // The company follows the table name directly, with at least three digits: table "orders" and
  // company 5 give "orders005".
  dbs_log_printf("\n\n<%d> %s [%d]--------- %s %s on %s%03d ------------\n", int(getpid()), dbs_product_name(),
                 session_id, "ALTER TABLE", name, table, company);
}

void dbs_log_transaction(int session_id, int command) {
  if (!on(DBS_LOG_DB)) return;
  dbs_log_printf("\n\n<%d> %s [%d]--------- %s on session ------------\n", int(getpid()), dbs_product_name(),
                 session_id, dbs_db_command_name(command));
}

void dbs_log_row(const dbs_cursor *cursor, const char *title, int error) {
  if (!on(DBS_LOG_ROW)) return;
  // Error line, title and columns are separate writes, so the lock is taken around all of them.
  Locked locked;
  char code[48];
  if (error) dbs_log_printf("\nError %s.", dbs_error_text(code, sizeof code, error));
  dbs_log_printf("\n%s", title ? title : "");
  if (dbs_log_dd.row_columns) dbs_log_dd.row_columns(cursor);
}

namespace {
// Shared by the table and transaction writers, which differ only in the section they test.
// dbs_errno is read, and with 0 nothing is written.
void log_error_under(uint32_t bit) {
  if (!on(bit) || !dbs_errno) return;
  char code[48];
  dbs_log_printf("\nError %s.", dbs_error_text(code, sizeof code, dbs_errno));
}
}  // namespace

void dbs_log_table_error() { log_error_under(DBS_LOG_TABLE); }
void dbs_log_transaction_error() { log_error_under(DBS_LOG_DB); }

void dbs_log_key_values(const dbs_cursor *cursor) {
  if (!on(DBS_LOG_ROW) || !dbs_log_dd.key_values) return;
  Locked locked;
  dbs_log_dd.key_values(cursor);
}

void dbs_log_sql_file(const char *text) {
  // Does not depend on the driver log: neither its descriptor, its mode nor its lock is used. The
  // file is opened for this one text, and a failed open drops it.
  int fd = al_open_own_file("log.sql", true);
  if (fd < 0) return;
  std::string line;
  append_format(line, "SQL> %s\n", text ? text : "");
  write_all(fd, line.data(), line.size());
  ::close(fd);
}

// ---- Values, binds and columns -------------------------------------------------------------

std::string dbs_log_utc_text(int64_t seconds) {
  int y, mo, d, h, mi, s;
  // The range is tested before the value is narrowed: 2147483648 would no longer fit into int32_t
  // and gives the error text.
  if (seconds < 0 || seconds > INT32_MAX || al_time_to_fields(int32_t(seconds), &y, &mo, &d, &h, &mi, &s) < 0)
    return "UTC conversion Error";
  std::string out;
  append_format(out, "[%.2d:%.2d:%.2d %d/%d/%d]", h, mi, s, d, mo, y);
  return out;
}

// Returns the text instead of writing it, so that the bind and column writers can put it into
// their own line. A value that does not fit its type becomes the text "Conversion Error", with no
// other sign to the caller.
std::string dbs_log_value_text(int type, const uint8_t *data, int32_t length, uint32_t mode) {
  std::string out;
  bool bind = mode & DBS_VALUE_BIND;
  // Missing data counts as length 0: numbers then give "Conversion Error", texts an empty pair of
  // quotes.
  if (!data || length < 0) length = 0;
  int64_t n = 0;
  switch (type) {
    case 1: case 2: case 3: case 10: case 11:  // char, short, long, rowid, seq
      if (!read_integer(data, length, &n)) return "Conversion Error";
      append_format(out, "<%ld>", long(n));
      break;
    case 4: {  // float, host order
      if (length != 4) return "Conversion Error";
      float f;
      // Copied byte by byte, because a value inside a row need not be aligned for its type.
      std::memcpy(&f, data, 4);
      // The value 0.5 shows as <0.500000> in the bind form and as <0.5> otherwise.
      append_format(out, bind ? "<%8.6f>" : "<%.8g>", double(f));
      break;
    }
    case 5: {
      if (length != 8) return "Conversion Error";
      double v;
      std::memcpy(&v, data, 8);
      append_format(out, bind ? "<%17.8f>" : "<%.17g>", v);
      break;
    }
    case 6: append_text(out, data, length, false); break;
    case 9: append_text(out, data, length, true); break;
    case 7:
      if (!read_integer(data, length, &n)) return "Conversion Error";
      append_date(out, n, bind);
      break;
    case 12:  // time: seconds since 1970, UTC
      if (!read_integer(data, length, &n)) return "Conversion Error";
      append_format(out, "<%ld> : ", long(n));
      out += dbs_log_utc_text(n);
      break;
    case 8:
      // The key form goes first when both raw flags are set. It shows the first four bytes and
      // needs at least that many.
      if (mode & DBS_VALUE_RAW_KEY) {
        if (length < 4) return "Conversion Error";
        append_format(out, "[0x%.2x%.2x%.2x%.2x]", data[0], data[1], data[2], data[3]);
      } else if (mode & DBS_VALUE_RAW_TEXT) {
        int32_t shown = length < DBS_LOG_MAX_TEXT ? length : DBS_LOG_MAX_TEXT;
        out.append(reinterpret_cast<const char *>(data), size_t(shown));
      } else {
        out += "0x";
        int32_t shown = length < DBS_LOG_MAX_RAW ? length : DBS_LOG_MAX_RAW;
        for (int32_t i = 0; i < shown; i++) append_format(out, "%.2x", data[i]);
      }
      break;
    default: append_format(out, "<type %d>", type); break;
  }
  return out;
}

void dbs_log_value(int type, const uint8_t *data, int32_t length, uint32_t mode) {
  if (log_fd < 0) return;
  put(dbs_log_value_text(type, data, length, mode));
}

void dbs_log_bind_value(int type, const uint8_t *data, int32_t length) {
  dbs_log_value(type, data, length, DBS_VALUE_BIND);
}

void dbs_log_bind(int number, const dbs_log_bind_item &bind) {
  if (log_fd < 0) return;
  std::string line;
  // Only the NULL state is told apart here; with every other state the data is shown as a value.
  // dbs_log_bind2 shows the states by name.
  if (bind.state == DBS_BIND_NULL) {
    append_format(line, "\nBind :%-3d : [NULL]", number);
  } else {
    append_format(line, "\nBind :%-3d : %-7s : ", number, dbs_column_type_name(bind.type));
    line += dbs_log_value_text(bind.type, bind.data, bind.length, DBS_VALUE_BIND);
  }
  put(line);
}

void dbs_log_bind2(int number, const dbs_log_bind_item &bind) {
  if (log_fd < 0) return;
  std::string line;
  append_format(line, "\nBind %-3d : %-7s : %-7s : ", number, dbs_column_type_name(bind.type),
                bind.special ? "Special" : "");
  switch (bind.state) {
    case DBS_BIND_NULL: line += "[NULL]"; break;
    case DBS_BIND_ERROR: append_format(line, "[ERROR %d]", bind.error); break;
    case DBS_BIND_CLEAR: line += "[CLEAR]"; break;
    case DBS_BIND_UNREF: line += "[UNREF]"; break;
    // DBS_BIND_VALUE comes here, and so does a state without a case of its own.
    default: line += dbs_log_value_text(bind.type, bind.data, bind.length, DBS_VALUE_BIND); break;
  }
  put(line);
}

namespace {
void log_bind_list(const dbs_log_bind_item *binds, int count, const char *title,
                   void (*line)(int, const dbs_log_bind_item &)) {
  if (!on(DBS_LOG_ROW)) return;
  // One lock covers the title and all bind lines; each line is a writer of its own.
  Locked locked;
  dbs_log_printf("\n------ %s -------", title ? title : "");
  // Binds are numbered from 1, so binds[0] appears as bind 1.
  for (int i = 0; i < count; i++) line(i + 1, binds[i]);
}
}  // namespace

void dbs_log_binds(const dbs_log_bind_item *binds, int count, const char *title) {
  log_bind_list(binds, count, title, dbs_log_bind);
}

void dbs_log_binds2(const dbs_log_bind_item *binds, int count, const char *title) {
  log_bind_list(binds, count, title, dbs_log_bind2);
}

void dbs_log_column(const char *name, int type, const uint8_t *data, int32_t length, uint32_t marks) {
  if (log_fd < 0) return;
  std::string line;
  append_format(line, "\nCol  %-10s : %-7s : ", name, dbs_column_type_name(type));
  if (marks & DBS_LOG_COL_SPLIT) line += "(Split: non-base) ";
  if (marks & DBS_LOG_COL_MLF) line += "(MLF) ";
  // Without a mode the value takes its plain form: dates without quotes and reals in their shorter
  // notation.
  line += dbs_log_value_text(type, data, length);
  put(line);
}

void dbs_log_compressed_array(int number, int type, int size) {
  dbs_log_printf("\ncompressed array column [no %d type %s size %d]:", number, dbs_column_type_name(type), size);
}

void dbs_log_mlf_column(bool first, const char *name, int type, const char *value, const char *language, int index,
                        bool index_valid, const void *address) {
  if (log_fd < 0) return;
  // A continuation line repeats only name, value and address; type, language and index are not
  // looked at.
  if (!first) {
    dbs_log_printf("\n         %10s           : %s           %p ", name, value, address);
  } else if (index_valid) {
    dbs_log_printf("\nMLF Col  %10s : %-7s : %s :[%s][%d] %p ", name, dbs_column_type_name(type), value, language,
                   index, address);
  } else {
    dbs_log_printf("\nMLF Col  %10s : %-7s : %s :%s %p ", name, dbs_column_type_name(type), value,
                   "<erroneous language index>", address);
  }
}

#ifdef NTV_TEST_SEAMS
void dbs_log_reset_for_test() {
  // Closing leaves the depth and the hooks as they are, so both are reset here; a test must
  // install its hooks again afterwards.
  dbs_log_close();
  depth = 0;
  dbs_log_dd = {};
}
#endif

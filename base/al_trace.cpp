// Trace records: writing whole records with one write each, reading them back, the big-endian
// form of their fields by category and type, the pending records and the timed wrappers, the
// switches of the categories, time texts and host addresses.
#include "base/al_trace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <unistd.h>

#include "base/al_event_strftime.h"
#include "base/al_fs.h"
#include "base/al_mem.h"
#include "base/al_socket.h"
#include "base/al_trace_int.h"
#include "base/al_tz.h"
#include "base/al_user.h"
#include "base/os/os.h"
#include "base/services.h"

// Builds each trace record as a 12-byte header and a body in one buffer and hands it to one write;
// the reader takes the same form apart again. Both work through trace_state, whose writer field is
// 0 before the first use, 1 when reading, 2 when writing and 3 after a failed open. Records queued
// early wait in the pending list and go out ahead of the next record written. Timed records wait
// in slots until trace_flush_pending compares their elapsed time with the threshold. Time texts,
// host addresses and response-time lines complete the set.
TraceState trace_state;
char *vlat_path = nullptr;

namespace {

// A queued record owns its copy of the data, still in host byte order; trace_write_record frees
// the copy and the node after writing.
struct PendingNode {
  int category;
  int32_t length;
  void *data;
  PendingNode *next;
};
PendingNode *pending = nullptr;  // newest first

unsigned char *out_buf = nullptr;
int32_t out_size = 0;
unsigned char *in_buf = nullptr;
int32_t in_size = 0;

// The copy starts with 8 bytes kept free for the timed wrapper, and length counts them: a 12-byte
// record is held with length 20.
struct TimedSlot {
  int32_t sec;
  int32_t nsec;
  unsigned char *copy;
  int32_t length;
};
TimedSlot *slots = nullptr;
int slot_count = 0;

void *zalloc(int32_t size) { return al_alloc(size, AL_DEFAULT | AL_FREEABLE | AL_ZERO); }

// ---------------------------------------------------------------------------------------------
// Byte order of the fields

bool host_is_big_endian() {
  // The 16-bit value 1 is stored as 01 00 on a little-endian host and as 00 01 on a big-endian
  // one, so a first byte of 0 means big-endian. The static keeps the answer after the first call.
  static const int big = [] {
    uint16_t one = 1;
    unsigned char b;
    std::memcpy(&b, &one, 1);
    return b == 0;
  }();
  return big;
}

void swap16(unsigned char *p) { std::swap(p[0], p[1]); }
void swap32(unsigned char *p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}

// A field list: 'S' 16-bit, 'L' 32-bit, 'T' time pair, each with its offset from the type.
struct Field {
  char kind;
  int offset;
};

// Fills f with the fields to swap and returns their number; an unknown category or type gives 0,
// so that just the type itself is swapped.
int fields_of(int category, int type, Field *f) {
  int n = 0;
  auto add = [&](char k, int off) { f[n++] = {k, off}; };
  switch (category) {
    case 0:
      // In a host record (type 2) the number at offset 8 is swapped but not the address at 4,
      // which is in network order already.
      if (type == 0) add('S', 2), add('S', 4), add('T', 8);
      else if (type == 1) add('T', 4);
      else if (type == 2) add('L', 8);
      break;
    case 1:
      if (type == 0 || type == 1) add('T', 4), add('L', 12), add('S', 16), add('S', 18);
      else if (type == 2 || (type >= 5 && type <= 7)) add('T', 4), add('L', 12);
      else if (type == 3 || type == 4) add('L', 12), add('L', 20), add('L', 24);
      break;
    case 2:
      if (type == 0) add('T', 4), add('L', 12), add('L', 16), add('S', 20), add('L', 24);
      else if (type == 1) add('T', 4), add('L', 12), add('S', 16), add('L', 20);
      break;
    case 3:
      if (type == 0 || type == 1) add('T', 4), add('L', 12), add('S', 16);
      else if (type == 2) add('L', 4);
      else if (type == 3 || type == 4) add('T', 4), add('L', 12), add('L', 20), add('L', 24);
      else if (type == 5 || type == 6) add('T', 4), add('L', 12);
      break;
    case 4:
      if (type == 0) add('L', 4), add('L', 8), add('S', 12), add('S', 14);
      else if ((type >= 1 && type <= 5) || type == 9 || (type >= 101 && type <= 105)) add('T', 4), add('L', 12);
      else if (type == 8 || type == 108)
        for (int off = 4; off <= 60; off += 4) add('L', off);
      else if (type == 10 || type == 208) add('L', 4), add('L', 8);
      else if (type == 100) add('L', 4), add('L', 8), add('L', 12), add('S', 16);
      break;
  }
  return n;
}

// Swaps the fields of one record between host and file order; `from_file` tells in which order
// the type is found. Fields beyond the record's length are left alone.
void convert_record(int category, unsigned char *data, int32_t length, bool from_file) {
  if (length < 2) return;
  uint16_t type;
  // The type must be read in host order, so a record from the file is swapped before the read and
  // an outgoing one after it. Type 2 on a little-endian host is 02 00 in memory and 00 02 in the
  // file.
  if (from_file) swap16(data);
  std::memcpy(&type, data, 2);
  if (!from_file) swap16(data);
  // A wrapper holds its elapsed time at 4 and a whole record at 8, whose own type decides its
  // fields; a length of 20 leaves 12 for that inner record.
  if (type == TRACE_TIMED) {
    if (length >= 8) swap32(data + 4);
    if (length > 8) convert_record(category, data + 8, length - 8, from_file);
    return;
  }
  // Sixteen entries are enough: the longest list, for types 8 and 108 of category sql, has 15
  // (offsets 4 to 60 in steps of 4).
  Field f[16];
  int n = fields_of(category, type, f);
  for (int i = 0; i < n; i++) {
    // A time pair takes 8 bytes but is swapped as two 32-bit halves, so the seconds stay ahead of
    // the nanoseconds.
    int size = f[i].kind == 'S' ? 2 : f[i].kind == 'L' ? 4 : 8;
    if (f[i].offset + size > length) continue;
    unsigned char *p = data + f[i].offset;
    if (f[i].kind == 'S') swap16(p);
    else if (f[i].kind == 'L') swap32(p);
    else swap32(p), swap32(p + 4);
  }
}

void to_file_order(int category, unsigned char *data, int32_t length) {
  if (!host_is_big_endian()) convert_record(category, data, length, false);
}
void from_file_order(int category, unsigned char *data, int32_t length) {
  if (!host_is_big_endian()) convert_record(category, data, length, true);
}

void put16be(unsigned char *p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put32be(unsigned char *p, uint32_t v) {
  // The shifts run 24, 16, 8, 0, so 0x1234 becomes 00 00 12 34 whatever the host's byte order.
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}
uint32_t get32be(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t get16be(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }

// The old contents are not carried over, so a buffer must be grown before it is filled. When
// memory is short the old buffer and its size stay valid.
bool grow(unsigned char **buf, int32_t *size, int32_t need) {
  if (need <= *size) return true;
  auto *b = static_cast<unsigned char *>(zalloc(need));
  if (!b) return false;
  al_free(*buf);
  *buf = b;
  *size = need;
  return true;
}

// Reads exactly n bytes: n, 0 at a clean end, -1 on an error or a cut record.
int read_full(int fd, unsigned char *buf, size_t n) {
  size_t got = 0;
  // A read may return fewer bytes than asked for, from a pipe for instance, so it is repeated
  // until n bytes are there.
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return got == 0 ? 0 : -1;
    got += size_t(r);
  }
  return int(n);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing and reading

int trace_open_output(int for_writing) {
  // A null path and an empty one both select the standard streams.
  const char *path = vlat_path ? vlat_path : "";
  int fd;
  // O_APPEND puts each write at the file's current end, also when other processes write to it. A
  // standard stream is duplicated to descriptor 3 or above, so that closing the trace leaves the
  // stream itself open.
  if (*path)
    fd = for_writing ? open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666) : open(path, O_RDONLY | O_CLOEXEC);
  else
    fd = fcntl(for_writing ? STDOUT_FILENO : STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    os_set_last_error(errno);
    return -1;
  }
  // An earlier descriptor is replaced without being closed, and writer is left to the caller;
  // reopen_output closes the old one first.
  trace_state.fd = fd;
  return 0;
}

// Keeps a copy, so the caller may free its data at once. The record counts as category proc (0)
// and is written just before the next record that trace_write_record accepts.
int trace_queue(int32_t length, const void *data) {
  auto *node = static_cast<PendingNode *>(zalloc(int32_t(sizeof(PendingNode))));
  // When the node fails the copy stays null too, so one test covers both allocations.
  void *copy = node ? zalloc(length) : nullptr;
  if (!copy) {
    al_free(node);
    return -1;
  }
  std::memcpy(copy, data, size_t(length));
  *node = {0, length, copy, pending};
  pending = node;
  return 0;
}

// Opens the output on the first call, writes what is pending, then the record itself. Returns the
// bytes written with the header (24 for a 12-byte record), 0 when there was no data, or -1.
int trace_write_record(int category, void *data, int32_t length) {
  if (trace_state.writer == 0) {
    // Set before the hook runs, so that a record written from inside the hook does not start this
    // set-up again. After a failed open the value 3 makes later calls return -1 without another
    // try.
    trace_state.writer = 2;
    if (vdb_trace_hooks.open) vdb_trace_hooks.open();
    if (trace_open_output(1) < 0) trace_state.writer = 3;
  }
  // The header has 16 bits for the length. A refused record leaves the pending list untouched.
  if (length >= 65534 || length < 0 || trace_state.writer != 2) return -1;
  // The nested call takes the next node before it writes its own, so the newest-first list comes
  // out oldest first: with A then B queued, writing X gives A, B, X. This must come before out_buf
  // is filled, because the nested calls use the same buffer.
  if (pending) {
    PendingNode *node = pending;
    pending = node->next;
    trace_write_record(node->category, node->data, node->length);
    al_free(node->data);
    al_free(node);
  }
  // A call without data thus serves to write the pending records alone.
  if (!data || length == 0) return 0;
  int32_t total = int32_t(TRACE_HEADER_SIZE) + length;
  if (!grow(&out_buf, &out_size, total)) return -1;
  uint32_t host = al_own_host_addr();
  std::memcpy(out_buf, &host, 4);
  put32be(out_buf + 4, uint32_t(getpid()));
  put16be(out_buf + 8, uint16_t(category));
  put16be(out_buf + 10, uint16_t(length));
  // The conversion is done in the caller's own buffer, which is in file order afterwards and must
  // not be written a second time as it stands.
  to_file_order(category, static_cast<unsigned char *>(data), length);
  std::memcpy(out_buf + TRACE_HEADER_SIZE, data, size_t(length));
  ssize_t r;
  do r = write(trace_state.fd, out_buf, size_t(total));
  while (r < 0 && errno == EINTR);
  return int(r);
}

// Returns the body's length, 0 at a clean end, or -1. The data points into in_buf: the caller must
// not free it, and the next read overwrites or replaces it.
int trace_read_record(uint32_t *host, int32_t *pid, int *category, void **data, int32_t *length) {
  if (trace_state.writer == 0) {
    if (trace_open_output(0) < 0) {
      trace_state.writer = 3;
      return -1;
    }
    trace_state.writer = 1;
    // A pipe cannot seek; the result is ignored and reading then begins at the next byte
    // available.
    lseek(trace_state.fd, 0, SEEK_SET);
  }
  if (trace_state.writer != 1) return -1;
  auto failed = [&] {
    *host = 0;
    *pid = -1;
    *category = 65535;
    *data = nullptr;
    *length = 0;
    return -1;
  };
  for (;;) {
    unsigned char head[TRACE_HEADER_SIZE];
    int r = read_full(trace_state.fd, head, sizeof head);
    if (r < 0) return failed();
    // The outputs keep their earlier values here, whereas failed() clears them.
    if (r == 0) return 0;
    int32_t n = get16be(head + 10);
    // Taking twice the need saves later growth: a first body of 100 bytes gets 200. The largest
    // body, 65535, doubled still fits 32 bits.
    if (n > in_size && !grow(&in_buf, &in_size, 2 * n)) return failed();
    if (n > 0 && read_full(trace_state.fd, in_buf, size_t(n)) != n) return failed();
    int cat = get16be(head + 8);
    // The body has been read already, so the next header lines up. A reader must set the masks
    // first, since a category with mask 0 is skipped; the test for 4 keeps the index inside the
    // mask array.
    if (cat > 4 || trace_state.mask[cat] == 0) continue;
    std::memcpy(host, head, 4);
    *pid = int32_t(get32be(head + 4));
    *category = cat;
    from_file_order(cat, in_buf, n);
    *data = in_buf;
    *length = n;
    return n;
  }
}

// The record holds the type at 0, the address at 4 and the number at 8. With a number of 1 or
// more, an empty name means this host, through al_host_addr.
int trace_queue_host(const char *name, int32_t number) {
  if (number < 1 && (!name || !*name)) return 0;
  unsigned char rec[12] = {};
  uint16_t type = TRACE_PROC_HOST;
  std::memcpy(rec, &type, 2);
  uint32_t addr = al_host_addr(name);
  std::memcpy(rec + 4, &addr, 4);
  std::memcpy(rec + 8, &number, 4);
  return trace_queue(sizeof rec, rec);
}

// ---------------------------------------------------------------------------------------------
// Timed records

void *trace_store_pending(int slot, const TraceTime *start, const void *data, int32_t length) {
  // The 8 bytes taken off leave room for the wrapper, so that the finished record keeps within
  // TRACE_MAX_LENGTH.
  if (slot < 0 || length < 0 || length > TRACE_MAX_LENGTH - 8) return nullptr;
  if (!slots || slot_count <= slot) {
    // Five spare entries save growing for each new slot: slot 0 makes a table of 6, slot 6 one of
    // 12. The copies move over by pointer, so the old table alone is freed.
    int count = slot + 6;
    auto *table = static_cast<TimedSlot *>(zalloc(int32_t(sizeof(TimedSlot)) * count));
    if (!table) return nullptr;
    if (slots) std::memcpy(table, slots, sizeof(TimedSlot) * size_t(slot_count));
    al_free(slots);
    slots = table;
    slot_count = count;
  }
  auto *copy = static_cast<unsigned char *>(zalloc(length + 8));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy + 8, data, size_t(length));
  al_free(slots[slot].copy);  // a slot stored again without a flush
  // A null start is kept as 0; the time elapsed since 1970 then saturates at INT32_MAX, which
  // reaches whatever threshold is set. The slot owns the copy that is returned.
  slots[slot] = {start ? start->sec : 0, start ? start->nsec : 0, copy, length + 8};
  return copy;
}

#ifdef NTV_TEST_SEAMS
// Forgets the descriptor without closing it, so vlat_close must run first, as vlat_reset_for_test
// does.
void trace_records_reset_for_test() {
  while (PendingNode *node = pending) {
    pending = node->next;
    al_free(node->data);
    al_free(node);
  }
  for (int i = 0; i < slot_count; i++) al_free(slots[i].copy);
  al_free(slots);
  slots = nullptr, slot_count = 0;
  al_free(out_buf);
  al_free(in_buf);
  out_buf = in_buf = nullptr, out_size = in_size = 0;
  trace_state = TraceState{};
}
#endif

void trace_flush_pending(int slot) {
  if (slot < 0 || slot >= slot_count || !slots[slot].copy) return;
  // With the threshold off the record stays in its slot, where a later flush can still write it or
  // a new store replace it.
  int32_t th = trace_state.threshold[TRACE_TRANS];
  if (th < 0) return;
  TimedSlot &s = slots[slot];
  TraceTime now = trace_now();
  TraceTime start = {s.sec, s.nsec};
  int32_t elapsed = trace_elapsed_us(&now, &start);
  // Reaching the threshold is enough: at 1000 microseconds a record of 1000 is written and one of
  // 999 dropped. Both are freed and leave the slot empty.
  if (elapsed >= th) {
    uint16_t type = TRACE_TIMED;
    std::memcpy(s.copy, &type, 2);
    std::memcpy(s.copy + 4, &elapsed, 4);
    trace_write_record(TRACE_TRANS, s.copy, s.length);
  }
  al_free(s.copy);
  s = {};
}

// Returns a pointer into the record itself, so a caller can change the time in place; null means
// that this type has no time.
TraceTime *trace_record_time(int category, void *data) {
  if (!data) return nullptr;
  auto *d = static_cast<unsigned char *>(data);
  uint16_t type;
  std::memcpy(&type, d, 2);
  if (type == TRACE_TIMED) {
    d += 8;
    std::memcpy(&type, d, 2);
  }
  // 0 can stand for no time because the type occupies that offset.
  int offset = 0;
  switch (category) {
    case TRACE_PROC: offset = type == 0 ? 8 : type == 1 || type == 4 ? 4 : 0; break;
    case TRACE_SESS: offset = type <= 7 ? 4 : 0; break;
    case TRACE_RETRY: offset = type <= 1 ? 4 : 0; break;
    case TRACE_TRANS: offset = type <= 6 && type != 2 ? 4 : 0; break;
    case TRACE_SQL: offset = (type >= 1 && type <= 5) || type == 9 || (type >= 101 && type <= 105) ? 4 : 0; break;
  }
  return offset ? reinterpret_cast<TraceTime *>(d + offset) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Switches

uint32_t trace_set_mask(int category, uint32_t mask) {
  if (category < 0 || category >= TRACE_CATEGORIES) return 0;
  uint32_t old = trace_state.mask[category];
  trace_state.mask[category] = mask;
  return old;
}
uint32_t trace_mask(int category) {
  return category < 0 || category >= TRACE_CATEGORIES ? 0 : trace_state.mask[category];
}
int32_t trace_set_threshold(int32_t microseconds, int category) {
  if (category < 0 || category >= TRACE_CATEGORIES) return -1;
  int32_t old = trace_state.threshold[category];
  // Any negative value becomes -1, so that "off" has one form when settings are compared.
  trace_state.threshold[category] = microseconds < 0 ? -1 : microseconds;
  return old;
}
int32_t trace_threshold(int category) {
  return category < 0 || category >= TRACE_CATEGORIES ? -1 : trace_state.threshold[category];
}

// ---------------------------------------------------------------------------------------------
// Times

// Elapsed times beyond the 32-bit range saturate instead of wrapping.
int32_t trace_elapsed_us(const TraceTime *later, const TraceTime *earlier) {
  // The nanosecond part may be negative: from 4 s 999999000 ns to 5 s 0 ns it gives -999999 +
  // 1000000 = 1 microsecond. The product needs 64 bits, since 2148 s already exceed INT32_MAX
  // microseconds.
  int64_t us = (int64_t(later->nsec) - earlier->nsec) / 1000 + (int64_t(later->sec) - earlier->sec) * 1000000;
  return us > INT32_MAX ? INT32_MAX : us < INT32_MIN ? INT32_MIN : int32_t(us);
}

double trace_us_to_seconds(int32_t microseconds) { return microseconds / 1000000.0; }

int32_t trace_seconds_to_us(double seconds) {
  // NaN needs its own test because every comparison with it is false; both cases give -1, the
  // value for an off threshold.
  if (std::isnan(seconds) || seconds < 0) return -1;
  double us = seconds * 1000000.0;
  // Converting a double outside the int range is undefined, so the limit is tested first: 3000 s
  // gives INT32_MAX.
  return us >= double(INT32_MAX) ? INT32_MAX : int32_t(us);
}

TraceTime trace_now() {
  struct timespec ts;
  al_gettimeofday(&ts);
  return {int32_t(ts.tv_sec), int32_t(ts.tv_nsec)};
}

const char *trace_format_time(const TraceTime *time, const char *format) {
  // The next call overwrites the text, so a caller that needs two times must copy the first.
  static char result[32];
  TraceTime t = time ? *time : trace_now();
  if (!format) format = "%Y/%m/%d %T.%s";
  struct tm tm = {};
  int32_t sec = t.sec;
  if (al_tool_mode()) {
    time_t v = sec;
    localtime_r(&v, &tm);
  } else if (struct tm *lt = al_localtime(&sec)) {
    tm = *lt;
  }
  char micro[8];
  // A negative part is brought into range: -5000 ns gives -5, then 999995.
  int us = (t.nsec / 1000) % 1000000;
  std::snprintf(micro, sizeof micro, "%06d", us < 0 ? us + 1000000 : us);
  // Each %s (with an optional width) becomes the sub-second digits; the rest goes to strftime.
  std::string f;
  for (const char *p = format; *p; p++) {
    if (*p != '%') {
      f += *p;
      continue;
    }
    const char *q = p + 1;
    while (*q >= '0' && *q <= '9') q++;
    if (*q == 's') {
      // With micro "123456", %s gives 123 and %6s all six digits; a larger width is cut to 6, the
      // digits there are.
      int width = q > p + 1 ? std::atoi(p + 1) : 3;
      if (width > 6) width = 6;
      f.append(micro, size_t(width));
      p = q;
    } else if (*q == '%') {
      // The pair stays doubled, since the later formatting pass turns it into one percent sign.
      f += "%%";
      p = q;
    } else if (*q) {
      f.append(p, size_t(q - p + 1));
      p = q;
    } else {
      f.append(p);
      break;
    }
  }
  if (al_event_strftime(sizeof result, result, f.c_str(), &tm) == 0) result[0] = 0;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Host addresses

uint32_t al_own_host_addr() {
  static uint32_t cached = 0;
  // Each written record asks for this address, so a successful lookup is kept. A failed one is
  // not: it yields the loopback address and the next call tries again.
  if (cached) return cached;
  char name[128];
  if (al_gethostname(name) == 0 && *name) {
    if (struct hostent *h = gethostbyname(name); h && h->h_addrtype == AF_INET && h->h_addr_list[0]) {
      std::memcpy(&cached, h->h_addr_list[0], 4);
      return cached;
    }
  }
  return inet_addr("127.0.0.1");
}

uint32_t al_host_addr(const char *name) {
  if (!name || !*name) return al_own_host_addr();
  struct hostent *h = gethostbyname(name);
  if (!h || h->h_addrtype != AF_INET || !h->h_addr_list[0]) return 0;
  uint32_t addr;
  std::memcpy(&addr, h->h_addr_list[0], 4);
  return addr;
}

void al_host_name_of(uint32_t address, char *buffer, size_t size) {
  static uint32_t last_addr = 0;
  static std::string last_name;
  // An empty name marks the first call, as 0 could be a real question. Runs of records from one
  // host need one lookup, and "unknown" is remembered in the same way.
  if (last_name.empty() || address != last_addr) {
    struct hostent *h = gethostbyaddr(&address, 4, AF_INET);
    last_addr = address;
    last_name = h && h->h_name ? h->h_name : "unknown";
  }
  if (!size) return;
  // A longer name is cut to fit with its NUL: size 8 takes 7 characters.
  size_t n = std::min(last_name.size(), size - 1);
  std::memcpy(buffer, last_name.data(), n);
  buffer[n] = 0;
}

namespace {
void (*timed_sink)(const char *, const char *) = nullptr;
uint32_t timed_counter = 0;
}  // namespace

void timed_trace_start(TimedTraceStamp *stamp) {
  if (!stamp) return;
  *stamp = {};
  // The counter passes over 0 when it wraps, because 0 marks a stamp that was not taken.
  if (timed_sink) *stamp = {trace_now(), ++timed_counter ? timed_counter : ++timed_counter};
}

void timed_trace_write(const char *name, const TimedTraceStamp *stamp, const char *format, ...) {
  // A stamp started while there was no sink has counter 0, so its line is dropped even if a sink
  // has been set since.
  if (!timed_sink || !stamp || !stamp->counter) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  timed_sink(name ? name : "", line);
}

#ifdef NTV_TEST_SEAMS
void timed_trace_set_sink_for_test(void (*sink)(const char *name, const char *line)) { timed_sink = sink; }
#endif

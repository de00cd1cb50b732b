// SQL call timing records over the trace layer's record writer (base/al_trace.h).
#include "sql/core/sql_vlat.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_trace.h"

namespace {

// Times the calls bracketed by vlat_op_begin and vlat_op_end and writes binary trace records about
// them, from one record per statement and owner. The begin finds or creates that record and stamps
// a start; the end stamps the end, adds the duration to the statistics and writes what flags and
// threshold ask for. A Close also writes the statistics and frees the record. vlat_set_statement
// belongs before the end of Prepare, where the header may be written with its session, program and
// text. The record lists, the current statement and the hook mode are static state shared by these
// functions.
constexpr int kSlots = 11;

// A per-call record built at the begin and held until the end shows whether the call was slow
// enough to be written.
struct Pending {
  unsigned char *data;
  int32_t length;
};

// Lives in zeroed memory without a constructor, so zero must be a valid start for a new field
// unless find_or_create sets it. It owns program, links and the pending buffers; text is borrowed
// from the caller.
struct StmtRecord {
  int32_t id;
  StmtRecord *next;
  TraceTime start[kSlots];
  TraceTime end[kSlots];
  int32_t header_written;
  int32_t session;
  const char *text;
  char *program;
  Pending pending[kSlots];
  unsigned char *links;
  // In bytes, a multiple of 12, the size of one link record.
  int32_t links_length;
  // Statistics, microseconds, in the order of the statistics record.
  int32_t prepare_time;
  int32_t exec_count, exec_total, exec_first, exec_max;
  int32_t fetch_count, fetch_total, fetch_first, fetch_max;
  int32_t break_count, break_total, break_first, break_max;
  int32_t close_time;
};
// write_statistics copies these 14 fields with one memcpy from prepare_time on, so they must stay
// adjacent: the last starts 13 * 4 = 52 bytes after the first.
static_assert(offsetof(StmtRecord, close_time) - offsetof(StmtRecord, prepare_time) == 13 * 4);

StmtRecord *records[2];  // per owner, newest first
int32_t current_statement;
VlatOwner current_owner;
enum HookMode { UNBOUND = -1, NO_HOOK = 0, BEGIN_RECORDS = 1, SLOW_CALLS = 2 };
// Chosen at the first bracketed call and then kept, whereas flags() and threshold() are asked anew
// at each use.
HookMode hooks = UNBOUND;
bool drop_logged;

void *zalloc(int32_t size) { return al_alloc(size, AL_DEFAULT | AL_FREEABLE | AL_ZERO); }

// The memcpy allows offsets that are not aligned for T; values are stored in the host's byte
// order.
template <typename T>
void put(unsigned char *p, T v) {
  std::memcpy(p, &v, sizeof v);
}

uint32_t flags() { return trace_mask(TRACE_SQL); }
int32_t threshold() { return trace_threshold(TRACE_SQL); }
// The stored start and end times serve statistics and the threshold; BEGIN_RECORDS takes its own
// time in begin_hook.
bool timing_active() { return (flags() & VLAT_STATISTICS) || threshold() >= 0; }

// A failed write is not reported to the caller, so the timed call goes on; only the first failure
// is logged.
void write(int category, unsigned char *data, int32_t length) {
  if (trace_write_record(category, data, length) >= 0) return;
  if (drop_logged) return;
  drop_logged = true;
  Log_mesg("SQLVlat", __LINE__, "vlat", LOG_FILE | LOG_WARNING,
           "The performance trace record of category %d could not be written; such records are dropped",
           category);
}

// With per-call records asked for, a negative threshold selects a record at each begin, and one of
// 0 or more a record at the end of calls that reach it.
void bind_hooks() {
  if (hooks != UNBOUND) return;
  if (!(flags() & VLAT_PER_CALL))
    hooks = NO_HOOK;
  else if (threshold() < 0)
    hooks = BEGIN_RECORDS;
  else
    hooks = SLOW_CALLS;
}

StmtRecord *find(int32_t id, VlatOwner owner) {
  for (StmtRecord *r = records[owner]; r; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

StmtRecord *find_or_create(int32_t id, VlatOwner owner) {
  if (StmtRecord *r = find(id, owner)) return r;
  auto *r = static_cast<StmtRecord *>(zalloc(int32_t(sizeof(StmtRecord))));
  if (!r) return nullptr;
  r->id = id;
  // Marks the session as unknown, which write_header tests.
  r->session = -1;
  r->text = "";
  r->next = records[owner];
  records[owner] = r;
  return r;
}

// r dangles after this. Buffers of calls that began but did not end are released with it.
void destroy(StmtRecord *r, VlatOwner owner) {
  for (StmtRecord **p = &records[owner]; *p; p = &(*p)->next)
    if (*p == r) {
      *p = r->next;
      break;
    }
  for (Pending &p : r->pending) al_free(p.data);
  al_free(r->links);
  al_free(r->program);
  al_free(r);
}

// The nanosecond part may be negative and the seconds make up for it: from 10 s 900,000,000 ns to
// 12 s 100,000,000 ns gives -800,000 + 2,000,000 = 1,200,000 microseconds.
int32_t elapsed(const StmtRecord *r, int slot) {
  if (r->start[slot].sec == 0 && r->start[slot].nsec == 0) return 0;  // not started while timing
  return (r->end[slot].nsec - r->start[slot].nsec) / 1000 + (r->end[slot].sec - r->start[slot].sec) * 1000000;
}

// The header record, then the links buffered before it, the last buffered first.
void write_header(StmtRecord *r) {
  // Leaves header_written at 0 and the links buffered, so that a later call can write both once
  // the program or session is known.
  if (!r->program && r->session < 0) return;
  const char *name = r->program ? r->program : "";
  int32_t n = int32_t(std::strlen(name)) + 1;
  const char *text = (flags() & VLAT_STATEMENT_TEXT) && r->text ? r->text : "";
  int32_t t = int32_t(std::strlen(text)) + 1;
  // Both strings count their NUL: the name "abc" with an empty text makes 16 + 4 + 1 = 21 bytes.
  int32_t length = 16 + n + t;
  if (length > TRACE_MAX_LENGTH) {  // an over-long text is left out rather than the record lost
    text = "";
    t = 1;
    length = 16 + n + 1;
  }
  r->header_written = 1;
  auto *rec = static_cast<unsigned char *>(zalloc(length));
  if (rec) {
    put<int32_t>(rec + 4, r->id);
    put<int32_t>(rec + 8, r->session);
    put<uint16_t>(rec + 14, uint16_t(n));
    std::memcpy(rec + 16, name, size_t(n));
    std::memcpy(rec + 16 + n, text, size_t(t));
    write(TRACE_SQL, rec, length);
    al_free(rec);
  }
  // With 36 bytes of links, the offsets written are 24, 12 and 0.
  for (int32_t off = r->links_length - 12; off >= 0; off -= 12) write(TRACE_SQL, r->links + off, 12);
  al_free(r->links);
  r->links = nullptr;
  r->links_length = 0;
}

void begin_hook(StmtRecord *r, int32_t code, int slot) {
  if (hooks == BEGIN_RECORDS) {
    unsigned char rec[16] = {};
    TraceTime now = trace_now();
    put<uint16_t>(rec, uint16_t(code));
    put<int32_t>(rec + 4, now.sec);
    put<int32_t>(rec + 8, now.nsec);
    put<int32_t>(rec + 12, r->id);
    write(TRACE_SQL, rec, 16);
  } else if (hooks == SLOW_CALLS) {
    // A begin whose end did not come has left its buffer in the slot.
    al_free(r->pending[slot].data);
    auto *rec = static_cast<unsigned char *>(zalloc(24));
    r->pending[slot] = {rec, rec ? 24 : 0};
    if (!rec) return;
    // The first 8 bytes stay free for the prefix that end_hook fills in; the 16 behind them are
    // laid out like the record of BEGIN_RECORDS.
    put<uint16_t>(rec + 8, uint16_t(code));
    put<int32_t>(rec + 12, r->start[slot].sec);
    put<int32_t>(rec + 16, r->start[slot].nsec);
    put<int32_t>(rec + 20, r->id);
  }
}

void end_hook(StmtRecord *r, int32_t code, int slot) {
  if (hooks == BEGIN_RECORDS) {
    if (code == VLAT_PREPARE) write_header(r);
  } else if (hooks == SLOW_CALLS) {
    Pending &p = r->pending[slot];
    int32_t us = elapsed(r, slot);
    // The threshold is inclusive, so 0 lets even a call of 0 microseconds through.
    if (p.data && us >= threshold()) {
      if (code != VLAT_CLOSE && !r->header_written) write_header(r);
      put<uint16_t>(p.data, TRACE_TIMED);
      put<int32_t>(p.data + 4, us);
      write(TRACE_SQL, p.data, p.length);
    }
    al_free(p.data);
    p = {};
  }
}

// Relies on the zeroed fields: durations 5, 9 and 2 leave count 3, total 16, first 5 and max 9.
void add(int32_t us, int32_t &count, int32_t &total, int32_t &first, int32_t &max) {
  if (++count == 1) first = us;
  total += us;
  if (us > max) max = us;
}

void write_statistics(StmtRecord *r) {
  int32_t largest = r->prepare_time;
  for (int32_t v : {r->exec_max, r->fetch_max, r->break_max, r->close_time})
    if (v > largest) largest = v;
  int32_t th = threshold();
  // The threshold is held against the longest single call, not the totals: at 500, ten fetches of
  // 400 and nothing longer write no record.
  if (largest == 0 || (th > 0 && largest < th)) return;
  if (!r->header_written) write_header(r);
  unsigned char rec[72] = {};
  // Above a threshold of 0 the 64-byte record sits behind an 8-byte prefix with the longest
  // duration, 72 bytes in all.
  unsigned char *s = th > 0 ? rec + 8 : rec;
  put<uint16_t>(s, 8);
  put<int32_t>(s + 4, r->id);
  std::memcpy(s + 8, &r->prepare_time, 14 * 4);
  if (th > 0) {
    put<uint16_t>(rec, TRACE_TIMED);
    put<int32_t>(rec + 4, largest);
  }
  write(TRACE_SQL, rec, th > 0 ? 72 : 64);
}

// The duration must be added before Close writes the statistics, and destroy comes last because r
// is gone after it.
void end_call(StmtRecord *r, int32_t code, int slot, VlatOwner owner) {
  if (timing_active()) {
    r->end[slot] = trace_now();
    int32_t us = elapsed(r, slot);
    if (flags() & VLAT_STATISTICS) {
      switch (code) {
        case VLAT_PREPARE: r->prepare_time = us; break;
        case VLAT_EXEC:
        case VLAT_RETRY: add(us, r->exec_count, r->exec_total, r->exec_first, r->exec_max); break;
        case VLAT_FETCH: add(us, r->fetch_count, r->fetch_total, r->fetch_first, r->fetch_max); break;
        case VLAT_BREAK: add(us, r->break_count, r->break_total, r->break_first, r->break_max); break;
        case VLAT_CLOSE: r->close_time = us; break;
        default: break;
      }
    }
  }
  end_hook(r, code, slot);
  if (code == VLAT_CLOSE) {
    if (flags() & VLAT_STATISTICS) write_statistics(r);
    destroy(r, owner);
  }
}

// Codes that differ by hundreds share a slot: 3 and 103 both give 3. 11 and negative codes that
// are no multiple of 100 give -1, which the callers ignore.
int slot_of(int32_t code) {
  int slot = code % 100;
  return slot >= 0 && slot < kSlots ? slot : -1;
}

void retry_record(uint16_t type, int32_t a, int32_t b, int32_t c) {
  if (trace_mask(TRACE_RETRY) == 0) return;
  const char *name = log_context_text ? log_context_text() : nullptr;
  if (!name) name = "";
  // The name starts behind the fixed part, at 28 for type 0 and 24 for type 1; words not set stay
  // zero.
  int32_t fixed = type == 0 ? 28 : 24;
  int32_t n = int32_t(std::strlen(name)) + 1;
  if (fixed + n > TRACE_MAX_LENGTH) n = 1, name = "";
  auto *rec = static_cast<unsigned char *>(zalloc(fixed + n));
  if (!rec) return;
  TraceTime now = trace_now();
  put<uint16_t>(rec, type);
  put<int32_t>(rec + 4, now.sec);
  put<int32_t>(rec + 8, now.nsec);
  put<int32_t>(rec + 12, a);
  if (type == 0) {
    put<int32_t>(rec + 16, b);
    put<int32_t>(rec + 24, c);
  } else {
    put<int32_t>(rec + 20, b);
  }
  std::memcpy(rec + fixed, name, size_t(n));
  write(TRACE_RETRY, rec, fixed + n);
  al_free(rec);
}

}  // namespace

bool vlat_sql_on() { return flags() != 0; }

void vlat_op_begin(int32_t statement, int32_t code, VlatOwner owner) {
  int slot = slot_of(code);
  if (slot < 0 || flags() == 0) return;
  bind_hooks();
  StmtRecord *r = find_or_create(statement, owner);
  if (!r) return;  // no memory: the call goes untimed
  current_statement = statement;
  current_owner = owner;
  // Must precede begin_hook, which copies this start into the buffered record.
  if (timing_active()) r->start[slot] = trace_now();
  begin_hook(r, code, slot);
}

void vlat_op_end(int32_t code, int32_t statement, VlatOwner owner) {
  int slot = slot_of(code);
  if (slot >= 0 && flags() != 0) {
    bind_hooks();
    if (StmtRecord *r = find(statement, owner)) end_call(r, code, slot, owner);
  }
  // Cleared even when the flags were switched off during the call, so that no later link attaches
  // to a finished one.
  current_statement = 0;
}

void vlat_set_statement(int32_t statement, int32_t session, const char *text, VlatOwner owner) {
  StmtRecord *r = find(statement, owner);
  if (!r) return;
  r->session = session;
  r->text = text ? text : "";
  const char *name = log_context_text ? log_context_text() : nullptr;
  al_free(r->program);
  r->program = name ? al_strdup(name) : nullptr;
}

void vlat_statement_gone(int32_t statement, VlatOwner owner) {
  StmtRecord *r = find(statement, owner);
  if (!r) return;
  // With the category off, the begin and end below would return early and leave the record in its
  // list.
  if (flags() == 0) {
    destroy(r, owner);
    return;
  }
  vlat_op_begin(statement, VLAT_CLOSE, owner);
  vlat_op_end(VLAT_CLOSE, statement, owner);
}

void vlat_link_statement(int32_t driver_statement) {
  if (flags() == 0 || current_statement == 0) return;
  StmtRecord *r = find(current_statement, current_owner);
  if (!r) return;
  unsigned char rec[12] = {};
  put<uint16_t>(rec, 10);
  put<int32_t>(rec + 4, current_statement);
  put<int32_t>(rec + 8, driver_statement);
  // Before the header is out, links are buffered so that the header comes first in the trace.
  if (r->header_written) {
    write(TRACE_SQL, rec, 12);
    return;
  }
  auto *grown = static_cast<unsigned char *>(zalloc(r->links_length + 12));
  // Without memory this link is lost and the earlier ones stay.
  if (!grown) return;
  if (r->links_length) std::memcpy(grown, r->links, size_t(r->links_length));
  std::memcpy(grown + r->links_length, rec, 12);
  al_free(r->links);
  r->links = grown;
  r->links_length += 12;
}

void vlat_retry_set(int32_t first, int32_t second, int32_t number) { retry_record(0, first, second, number); }
void vlat_retry_jump(int32_t first, int32_t number) { retry_record(1, first, number, 0); }

int32_t vlat_current_statement() { return current_statement; }

#ifdef NTV_TEST_SEAMS
int vlat_sql_records_for_test(VlatOwner owner) {
  int n = 0;
  for (StmtRecord *r = records[owner]; r; r = r->next) n++;
  return n;
}
void vlat_sql_reset_for_test() {
  // destroy takes the head off the list, which is what ends the loop.
  for (VlatOwner o : {VLAT_ENGINE, VLAT_OLDER})
    while (records[o]) destroy(records[o], o);
  current_statement = 0;
  hooks = UNBOUND;
  drop_logged = false;
}
#endif

// The DBMS-call trace: the traced calls of six slots, switched on and off as the switches of the
// performance trace change, the per-statement trace records (times of open, execute, fetch,
// break and close, and of the row actions run meanwhile), and the text and summary records a
// statement leaves at its close. Record layouts: driver/dbs_dbcall_trace.h.
#include "driver/dbs_dbcall_trace.h"

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "base/al_trace.h"
#include "base/services.h"
#include "driver/dbs_server.h"
#include "driver/dbs_stmt.h"

namespace {

// Event codes of the calls; the slot of a code in a record is code - 100.
enum : int { EV_TEXT = 100, EV_OPEN = 101, EV_EXEC = 102, EV_FETCH = 103, EV_BREAK = 104, EV_CLOSE = 105 };
enum : uint16_t { REC_TEXT = 100, REC_SUMMARY = 108, REC_THRESHOLD = 0x7FFF };
constexpr int32_t kSummaryLength = 64;

struct Counter {
  int32_t count = 0, total = 0, first = 0, maximum = 0;
  void add(int32_t us) {
    if (count++ == 0) first = us;
    total += us;
    if (us > maximum) maximum = us;
  }
};

struct Record {
  int32_t key = 0;     // the statement's trace number: one record per statement
  int32_t number = 0;  // the number its records carry
  dbs_statement *statement = nullptr;
  int32_t session = -1;
  int32_t kind = 0;
  std::string text;
  TraceTime start[6] = {};
  TraceTime end[6] = {};
  int32_t open = 0;
  Counter exec, fetch, brk;
  int32_t close = 0;
  bool text_written = false;
  Counter rows;  // row actions while the statement is the current one
};

std::list<Record> records;
int32_t last_number = 0;
Record *current = nullptr;
std::string current_text;
bool has_current_text = false;
TraceTime (*clock_now)() = trace_now;

void (*previous_config_hook)() = nullptr;
bool config_hook_set = false;

uint32_t switches() { return trace_mask(TRACE_SQL); }
bool db_calls() { return (switches() & DBS_TRACE_DB_CALLS) != 0; }
int32_t threshold() { return trace_threshold(TRACE_SQL); }

// The record of a statement, found by its key (given on its first traced call) or made; a new
// record is booked under the current SQL statement id when one is published.
Record &record_of(dbs_statement *st) {
  if (!st->trace_number) st->trace_number = ++last_number;
  for (Record &r : records)
    if (r.key == st->trace_number) return r;
  Record &r = records.emplace_back();
  r.key = st->trace_number;
  r.number = dbs_sql_statement_id != 0 ? dbs_sql_statement_id : st->trace_number;
  r.statement = st;
  return r;
}

void forget(Record *r) {
  if (current == r) current = nullptr;
  for (auto it = records.begin(); it != records.end(); ++it)
    if (&*it == r) {
      records.erase(it);
      return;
    }
}

// Times one call of a record's event around `call`; with the DB-call bit the time is counted.
template <class F>
int timed(Record &r, int event, F call) {
  int slot = event - EV_TEXT;
  bool timing = db_calls() || threshold() >= 0;
  if (timing) r.start[slot] = clock_now();
  int rc = call();
  if (!timing) return rc;
  r.end[slot] = clock_now();
  if (!db_calls()) return rc;
  int32_t us = trace_elapsed_us(&r.end[slot], &r.start[slot]);
  switch (event) {
    case EV_OPEN: r.open = us; break;
    case EV_EXEC: r.exec.add(us); break;
    case EV_FETCH: r.fetch.add(us); break;
    case EV_BREAK: r.brk.add(us); break;
    case EV_CLOSE: r.close = us; break;
  }
  return rc;
}

void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void put32(std::vector<uint8_t> &b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); }

void write_text(Record &r, bool with_text) {
  const std::string text = with_text ? r.text.substr(0, 65000) : std::string();
  std::vector<uint8_t> b(18 + text.size() + 1, 0);
  put16(b, 0, REC_TEXT);
  put32(b, 4, r.number);
  put32(b, 8, r.session);
  put32(b, 12, r.kind);
  put16(b, 16, uint16_t(text.size() + 1));
  std::memcpy(&b[18], text.c_str(), text.size() + 1);
  trace_write_record(TRACE_SQL, b.data(), int32_t(b.size()));
  r.text_written = true;
}

void write_summary(const Record &r, int32_t limit) {
  size_t at = limit > 0 ? 8 : 0;
  std::vector<uint8_t> b(at + kSummaryLength, 0);
  if (limit > 0) {
    put16(b, 0, REC_THRESHOLD);
    put32(b, 4, limit);
  }
  put16(b, at, REC_SUMMARY);
  int32_t fields[15] = {r.number,        r.open,          r.exec.count,  r.exec.total,      r.exec.first,
                        r.exec.maximum,  r.fetch.count,   r.fetch.total, r.fetch.first,     r.fetch.maximum,
                        r.brk.count,     r.brk.total,     r.brk.first,   r.brk.maximum,     r.close};
  for (int i = 0; i < 15; i++) put32(b, at + 4 + size_t(i) * 4, fields[i]);
  trace_write_record(TRACE_SQL, b.data(), int32_t(b.size()));
}

int32_t slowest(const Record &r) {
  int32_t m = r.open;
  for (int32_t v : {r.exec.maximum, r.fetch.maximum, r.brk.maximum, r.close})
    if (v > m) m = v;
  return m;
}

void on_config_change() {
  dbs_dbcall_trace_hooks();
  if (previous_config_hook) previous_config_hook();
}

}  // namespace

dbms_operations *dbs_dbcall_traced = nullptr;
int32_t dbs_sql_statement_id = 0;

void dbs_dbcall_trace_release_hooks() {
  if (!config_hook_set) return;
  if (vdb_trace_hooks.config == on_config_change) vdb_trace_hooks.config = previous_config_hook;
  config_hook_set = false;
  previous_config_hook = nullptr;
}

void dbs_dbcall_trace_hooks() {
  if (!config_hook_set) {
    config_hook_set = true;
    previous_config_hook = vdb_trace_hooks.config;
    vdb_trace_hooks.config = on_config_change;
  }
  if (!dbs_server) return;
  bool on = (switches() & (DBS_TRACE_DB_CALLS | DBS_TRACE_SQL_TEXT)) != 0;
  if (on)
    dbs_dbcall_traced = dbs_server;
  else if (dbs_dbcall_traced == dbs_server)
    dbs_dbcall_traced = nullptr;
}

int dbs_trace_open(int kind, dbs_statement *st, const dbs_slot_call &call) {
  Record &r = record_of(st);
  r.statement = st;
  r.kind = kind;
  const dbs_session *s = dbs_stmt_session(st);
  r.session = s ? s->id : -1;
  r.text = has_current_text ? current_text : st->text;
  current = &r;
  int rc = timed(r, EV_OPEN, call);
  if (switches() & DBS_TRACE_SQL_TEXT) write_text(r, true);
  return rc;
}

int dbs_trace_exec(dbs_statement *st, const dbs_slot_call &call) {
  Record &r = record_of(st);
  current = &r;
  return timed(r, EV_EXEC, call);
}

int dbs_trace_fetch(dbs_statement *st, const dbs_slot_call &call) {
  Record &r = record_of(st);
  current = &r;
  return timed(r, EV_FETCH, call);
}

int dbs_trace_break(dbs_statement *st, const dbs_slot_call &call) {
  Record &r = record_of(st);
  current = &r;
  return timed(r, EV_BREAK, call);
}

int dbs_trace_close(dbs_statement *st, const dbs_slot_call &call) {
  Record &r = record_of(st);
  int rc = timed(r, EV_CLOSE, call);
  int32_t limit = threshold();
  if (db_calls() && (limit <= 0 || slowest(r) >= limit)) {
    if (!r.text_written) write_text(r, (switches() & DBS_TRACE_TEXTS) != 0);
    write_summary(r, limit);
  }
  forget(&r);
  return rc;
}

int dbs_trace_row_action(const dbs_slot_call &call) {
  TraceTime start = clock_now();
  int rc = call();
  TraceTime end = clock_now();
  if (current) current->rows.add(trace_elapsed_us(&end, &start));
  return rc;
}

void dbs_trace_set_current(const char *text) {
  current_text = text ? text : "";
  has_current_text = text != nullptr;
}

void dbs_trace_clear_current() {
  current_text.clear();
  has_current_text = false;
}

#ifdef NTV_TEST_SEAMS
void dbs_dbcall_trace_set_clock_for_test(TraceTime (*now)()) { clock_now = now ? now : trace_now; }
#endif

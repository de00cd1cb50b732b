// The statement list of a session table (prepared statements, most recently used first, five at
// most), the lock retry loops of execute, fetch and row commands with their schedules, and the
// key text of the row actions' messages.
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/al_user.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_log.h"
#include "driver/dbs_rowact.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"
#include "proto/dbp_names.h"
#include "proto/db_table_name.h"

namespace {
const char kSource[] = "dbs_stmt_list";

// The length at which dbs_statement_get drops the last statement before it makes another.
constexpr int kListMax = 5;

// Compares column pointers position by position, so the same columns in another order do not
// match: {a, b} is not {b, a}.
bool same_columns(const std::vector<dbs_column *> &listed, dbs_column *const *columns, int n) {
  if (int(listed.size()) != n) return false;
  for (int i = 0; i < n; i++)
    if (listed[size_t(i)] != columns[i]) return false;
  return true;
}

bool matches(const dbs_statement *st, int32_t kind, uint32_t options, dbs_column *const *key, int n_key,
             dbs_column *const *values, int n_values) {
  // The options are compared whole. An ordered read carries its command and key number in their
  // high bits, so two reads by different indexes never share a statement.
  if (st->kind != kind || st->options != options) return false;
  // An insert is found by kind and options alone; neither of the column lists passed in is looked
  // at.
  if (kind == DBS_STMT_INSERT) return true;
  if (kind == DBS_STMT_UPDATE && !(options & DBS_SO_RELATIVE) && !same_columns(st->set, values, n_values)) return false;
  return same_columns(st->key, key, n_key);
}

// ---- Retry schedules ----------------------------------------------------------------------

struct Pair {
  int count, sleep_ms;
};
enum { EXECUTE = 0, FETCH = 1, ROW_COMMAND = 2 };
struct Schedule {
  // Kept apart from `pairs`, since a parsed schedule may be empty: the text "0 50" gives no pair
  // at all, and that must not be parsed again at each use.
  bool parsed = false;
  std::vector<Pair> pairs;
};
// One schedule for each retry loop, indexed by the enum above. All three are read from the same
// resource text.
Schedule schedules[3];

// The schedule of the retry text: up to 16 numbers as pairs (retries, sleep in milliseconds), any
// other character separating numbers, a count of 0 ending it. The resource's default "0" (or no
// text) is the built-in schedule: 5 retries after 100 ms, then 5 after 500 ms.
__attribute__((noinline)) const Schedule &parse_schedule(Schedule &s) {
  s.parsed = true;
  const char *text = dbs_server && dbs_server->res.lock_retry ? dbs_server->res.lock_retry : "";
  if (!*text || std::strcmp(text, "0") == 0) {
    s.pairs = {{5, 100}, {5, 500}};
    return s;
  }
  std::vector<int> numbers;
  for (const char *p = text; *p && numbers.size() < 16;) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
      p++;
      continue;
    }
    long v = 0;
    // Digits are taken in only while the value is below 100000000, so it ends at 999999999 at most
    // and fits an int; the digits after that are passed over as part of the same number.
    for (; std::isdigit(static_cast<unsigned char>(*p)); p++)
      if (v < 100000000) v = v * 10 + (*p - '0');
    numbers.push_back(int(v));
  }
  // "3,200;2,1000" gives the pairs {3, 200} and {2, 1000}. A last number without a partner is
  // dropped: "4 50 7" gives only {4, 50}.
  for (size_t i = 0; i + 1 < numbers.size() && numbers[i] > 0; i += 2) s.pairs.push_back({numbers[i], numbers[i + 1]});
  return s;
}

// Parses at first use and then serves the stored pairs, so a changed resource text takes effect
// only after dbs_retry_reset.
inline const Schedule &schedule(int which) {
  Schedule &s = schedules[which];
  return s.parsed ? s : parse_schedule(s);
}

void system_sleep(int ms) {
  timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
  // nanosleep leaves the time still to go in `ts`, so a sleep broken by a signal goes on for the
  // rest only. 1500 ms is 1 s and 500000000 ns.
  while (nanosleep(&ts, &ts) != 0) {
  }
}
void (*sleep_ms)(int) = system_sleep;

// Lock timing: the first successful lock of a transaction starts the session's lock clock.
void note_lock(dbs_cursor *c) {
  if (!(uint32_t(dbs_log_sections) & DBS_LOG_LOCKS) || !c) return;
  dbs_session *s = c->table->session;
  // Later successes of the same transaction leave the clock and the first locked table as they
  // are.
  if (s->lock_started) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  s->lock_started = true;
  s->lock_start_sec = ts.tv_sec;
  s->lock_start_nsec = ts.tv_nsec;
  DbTableName(c->table->dd->table_name, c->table->dd->data_compnr).Key(s->first_locked);
}

// Runs `op` until it succeeds, fails with another code than 107 or has used up the schedule, and
// returns its last result. With the built-in schedule that is at most 11 calls: the first, 5 after
// 100 ms each and 5 after 500 ms each, 3 seconds of sleep in all.
template <class Op>
int with_retry(int which, dbs_cursor *c, Op op) {
  const Schedule &s = schedule(which);
  int pair = -1, left = 0, retry = 0;
  for (;;) {
    int rc = op();
    if (rc >= 0) {
      note_lock(c);
      return rc;
    }
    if (dbs_errno != 107) return rc;
    // The current pair is used up (or none was begun): take the next. With no pair left, or an
    // empty schedule, the failure goes back to the caller.
    if (left <= 0) {
      if (++pair >= int(s.pairs.size())) return rc;
      left = s.pairs[size_t(pair)].count;
      dbs_log_debug_printf("\nNo_retry %d, sleep_time %d.", left, s.pairs[size_t(pair)].sleep_ms);
    }
    ++retry;
    if ((dbs_log_mode() & DBS_LOG_RETRY) && c) {
      time_t now = time(nullptr);
      tm t{};
      localtime_r(&now, &t);
      char clock[16];
      std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
      dbs_log_printf("\n%s %s %s %s(%03d):Retry %d\n", clock, al_current_user(), c->table->session->name,
                     c->table->dd->table_name, int(c->table->dd->data_compnr), retry);
    }
    int sleep = s.pairs[size_t(pair)].sleep_ms;
    // A pair with a sleep of 0 ends the retries at once; the pairs after it are not reached.
    if (sleep <= 0) return rc;
    sleep_ms(sleep);
    left--;
  }
}

}  // namespace

// ---- The statement list ------------------------------------------------------------------------

dbs_statement *dbs_statement_get(dbs_cursor *c, int32_t kind, uint32_t options, dbs_column *const *key, int n_key,
                                 dbs_column *const *values, int n_values) {
  dbs_session_table *t = c->table;
  for (dbs_statement *st = t->statements; st; st = st->next) {
    if (!matches(st, kind, options, key, n_key, values, n_values)) continue;
    // Moving each statement found to the front keeps the list in order of use, so the last one is
    // the one unused for longest.
    dbs_statement_to_front(st, c);
    return st;
  }
  if (t->statement_count >= kListMax) {
    dbs_statement **p = &t->statements;
    // Four steps along the links lead to the link that holds the fifth statement, which is then
    // unlinked before it is freed.
    for (int i = 0; *p && i < kListMax - 1; i++) p = &(*p)->next;
    if (dbs_statement *last = *p) {
      *p = last->next;
      dbs_stmt_free(last);
      t->statement_count--;
    }
  }
  dbs_statement *st = dbs_stmt_new(t, kind, options, key, n_key, values, n_values);
  if (!st) return nullptr;
  if (dbs_stmt_open(st) < 0) {
    // The statement is not in the list yet, so nothing has to be unlinked; the code of the failed
    // open is put back for the caller after the delete.
    int32_t kept = dbs_errno;
    delete st;
    dbs_errno = kept;
    return nullptr;
  }
  st->next = t->statements;
  t->statements = st;
  t->statement_count++;
  t->flags |= DBS_ST_STATEMENTS;
  return st;
}

int dbs_statement_to_front(dbs_statement *st, dbs_cursor *c) {
  dbs_session_table *t = c->table;
  // `p` is the link that points at the statement, be it the list head or a `next`, so the first
  // statement needs no case of its own.
  for (dbs_statement **p = &t->statements; *p; p = &(*p)->next) {
    if (*p != st) continue;
    *p = st->next;
    st->next = t->statements;
    t->statements = st;
    return 0;
  }
  dbs_errno = DBS_E_ILLEGAL_STATE;
  dbs_mesg_begin("SQL statement", kSource, __LINE__);
  dbs_mesg_append("Statement not found in list");
  return dbs_mesg_flush(kSource, __LINE__);
}

void dbs_statements_release(dbs_cursor *c) {
  dbs_session_table *t = c->table;
  // The head moves on before the statement is freed, so the list never holds a freed one.
  while (dbs_statement *st = t->statements) {
    t->statements = st->next;
    dbs_stmt_free(st);
  }
  t->statement_count = 0;
  t->flags &= uint8_t(~DBS_ST_STATEMENTS);
}

int dbs_statement_count(const dbs_cursor *c) { return c->table->statement_count; }

// ---- Lock retries -------------------------------------------------------------------------

int dbs_exec_with_retry(const uint8_t *key_values, dbs_cursor *c, dbs_statement *st, const uint8_t *values) {
  return with_retry(EXECUTE, c, [&] { return dbs_stmt_exec(st, key_values, values, 0); });
}

int dbs_fetch_with_retry(uint8_t *row, dbs_cursor *c, dbs_statement *st) {
  return with_retry(FETCH, c, [&] { return dbs_stmt_fetch(row, st); });
}

int dbs_row_command_with_retry(int command, dbs_cursor *c, int mode, const uint8_t *rows) {
  int32_t flags = 0;
  if (command < 1) {
    std::fprintf(stderr, "Wrong command in %s: %d command %ld\n", "\\dbc\\c_flags.c", 95, long(command));
  } else {
    flags = command_flags(command);
  }
  // The layer gets the command and its flags in one word. The word and the argument are made once
  // and serve every retry.
  uint32_t word = uint32_t(flags) | uint32_t(command);
  dbs_row_argument argument{mode, rows};
  return with_retry(ROW_COMMAND, c, [&] { return dbms_exec_row(c, word, &argument); });
}

// Marks the schedules unparsed; the next retry loop reads the resource again.
void dbs_retry_reset() {
  for (Schedule &s : schedules) s = Schedule{};
}

#ifdef NTV_TEST_SEAMS
// A null `sleep` puts the real one back.
void dbs_retry_set_sleep_for_test(void (*sleep)(int)) { sleep_ms = sleep ? sleep : system_sleep; }
#endif

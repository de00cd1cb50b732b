// Sessions: ATT_SESSION, DET_SESSION, EXE_SESSION, the detach and close of a session record, the
// transaction event with its lock timing, and the lock clock.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_trace.h"
#include "base/strm.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_main.h"
#include "driver/dbs_profile.h"
#include "driver/dbs_refint.h"
#include "driver/dbs_rollback.h"
#include "driver/dbs_session.h"
#include "driver/dbs_update.h"
#include "driver/dbs_road.h"

namespace {
const char kSource[] = "dbs_session";
}  // namespace

// A freed id is handed out again first, so an id kept after its session was closed can find a
// newer session, not null.
dbs_session *dbs_find_session(int32_t id) {
  return static_cast<dbs_session *>(dbs_id_lookup(id, DBS_ID_SESSION));
}

dbs_cursor *dbs_find_cursor(int32_t id) { return static_cast<dbs_cursor *>(dbs_id_lookup(id, DBS_ID_CURSOR)); }

int dbs_client_type_differs() { return dbs_server && dbs_server->client_type != 2 ? 1 : 0; }
// Gives the masked bit itself (2 when set), so test it for non-zero and do not compare it with 1.
uint32_t dbs_shared_dd_mode() { return dbs_server_flags & DBS_SHARED_DD; }

// Unlinks `s` from a list threaded through the member `link`: 0, or -1 when it is not on it.
template <dbs_session *dbs_session::*link>
static int unlink_session(dbs_session **head, dbs_session *s) {
  // `p` points at the link that leads to the record, so the head and a middle entry are unlinked
  // by the same assignment. A session has two links, next_active and next_free, and the template
  // argument picks the list.
  for (dbs_session **p = head; *p; p = &((*p)->*link)) {
    if (*p == s) {
      *p = s->*link;
      s->*link = nullptr;
      return 0;
    }
  }
  return -1;
}

// Copes with a half-built record: an id or group still 0 is skipped. The id goes before the
// memory, so no lookup can return a freed record. It does not unlink, so the record must already
// be off both server lists.
static void free_session_record(dbs_session *s) {
  if (s->id) dbs_id_release(s->id);
  if (s->group) al_group_delete(s->group);
  al_free(s);
}

// Takes a record from the free list or builds one, runs the attach slot, then the open slot if the
// record has no open DBMS session, and only then links it as active. A slot the layer leaves null
// counts as success.
int32_t dbs_attach_session(dbms_operations *server, const char *name) {
  dbs_session *s = server->free;
  // A recycled record keeps its id, its group and its DBS_SESSION_OPENED bit from the earlier use.
  if (s) {
    server->free = s->next_free;
    s->next_free = nullptr;
  } else {
    s = static_cast<dbs_session *>(al_alloc(sizeof(dbs_session), 50));
    if (!s) {
      dbs_errno = DBS_E_MEMORY;
      return -1;
    }
    s->server = server;
    s->rollback_group = -1;
    s->group = al_group_create(4096, 0);
    s->id = dbs_id_alloc(s, DBS_ID_SESSION);
    if (!s->id) {
      Log_mesg(kSource, __LINE__, "Session ID", 0, "Couldn't get id for session %p.", static_cast<void *>(s));
      dbs_errno = DBS_E_MEMORY;
      free_session_record(s);
      return -1;
    }
    if (s->group <= 0) {
      dbs_errno = DBS_E_MEMORY;
      free_session_record(s);
      return -1;
    }
  }
  snprintf(s->name, sizeof s->name, "%.15s", name ? name : "");
  // Traced and counted before the slots run, so an attach that fails below also shows up as a
  // logon.
  dbs_session_event(DBS_EVENT_ATTACH, s->id);
  dbs_statistics_count(DBS_STAT_LOGON, 0);
  const dbms_slots &slots = server->slots;
  if ((slots.attach_session && slots.attach_session(s) < 0)) {
    free_session_record(s);
    return -1;
  }
  s->status |= DBS_SESSION_ATTACHED;
  // dbs_detach_session clears only the ATTACHED bit, so a recycled record skips open_session and
  // goes on with the DBMS session it has.
  if (!(s->status & DBS_SESSION_OPENED)) {
    if (slots.open_session && slots.open_session(s) < 0) {
      // Undoes the attach slot that succeeded just above before the record goes.
      if (slots.detach_session) slots.detach_session(s);
      free_session_record(s);
      return -1;
    }
    s->status |= DBS_SESSION_OPENED;
  }
  // Linked after the slots have succeeded; that is why the error exits above can free the record
  // without unlinking it.
  s->next_active = server->active;
  server->active = s;
  if (slots.create_single_row_table && slots.create_single_row_table(s) < 0) {
    Log_mesg(kSource, __LINE__, "Single row table", 0, "create_single_row_table failed (dbs_errno %d)", dbs_errno);
    // The attach goes on without this table, so the error must not stay behind in dbs_errno for a
    // call that succeeds.
    dbs_errno = 0;
  }
  if (!server->compnr_text) {
    // Without a company-number mapping no table can be reached: the session is not kept.
    dbs_detach_session(s);
    // Works only after the detach, which put the record on the free list where the close looks for
    // it.
    dbs_close_session(s);
    // Set last, so that whatever the detach and close leave in dbs_errno is replaced by the real
    // reason.
    dbs_errno = DBS_E_COMPNR;
    return -1;
  }
  return s->id;
}

int dbs_detach_session(dbs_session *s) {
  dbms_operations *server = s->server;
  if ((s->status & DBS_SESSION_OPENED) && (s->status & DBS_TRANS_STARTED))
    dbs_transaction_event(DBS_TRANS_ABORT, s);
  // What the aborted transaction left must not reach the next user of the record.
  dbs_rollback_reset(s);
  if (s->status & DBS_SESSION_ATTACHED) {
    dbs_ref_session_end(s);
    if (server->slots.detach_session) server->slots.detach_session(s);
  }
  // OPENED stays set: the DBMS session outlives the detach until dbs_close_session.
  s->status &= ~uint32_t(DBS_SESSION_ATTACHED);
  // A second detach of the same record ends here with -1, which keeps it from entering the free
  // list twice.
  if (unlink_session<&dbs_session::next_active>(&server->active, s) != 0) return -1;
  s->next_free = server->free;
  server->free = s;
  return 0;
}

static int unlink_cursor(dbs_cursor **head, dbs_cursor *c) {
  for (dbs_cursor **p = head; *p; p = &(*p)->next_active) {
    if (*p == c) {
      *p = c->next_active;
      c->next_active = nullptr;
      return 0;
    }
  }
  return -1;
}

// Moves the cursor from its table's active list to the free list, then calls the layer. A cursor
// not on the active list gives -1 with nothing changed; a failing slot also gives -1, but by then
// the move is done and the flags are still cleared.
int dbs_detach_cursor_record(dbs_cursor *c) {
  dbs_log_debug_printf("\nIn detach_cursor cursor_id %d.", c->id);
  dbs_session_table *t = c->table;
  if (unlink_cursor(&t->active, c) != 0) return -1;
  c->next_free = t->free;
  t->free = c;
  int rc = 0;
  if ((c->flags & DBS_CURSOR_ATTACHED) && t->session->server->slots.detach_cursor)
    rc = t->session->server->slots.detach_cursor(c);
  if (t->dedicated == c) t->dedicated = nullptr;
  // OPENED is kept, because close_cursor_record decides by it whether the layer still has
  // something to close.
  c->flags &= uint8_t(~(DBS_CURSOR_ATTACHED | DBS_CURSOR_PARKED));
  return rc < 0 ? -1 : 0;
}

// The caller must have taken the cursor off its lists. A cursor whose open failed also goes to the
// close slot, so the layer can drop what it had set up.
static void close_cursor_record(dbms_operations *server, dbs_cursor *c) {
  dbs_log_debug_printf("\nBefore close_cursor %d. (status: 0%o)", c->id, unsigned(c->flags));
  if ((c->flags & (DBS_CURSOR_OPENED | DBS_CURSOR_OPEN_FAILED)) && server->slots.close_cursor)
    server->slots.close_cursor(c);
  dbs_id_release(c->id);
  al_free(c->row);
  al_free(c);
}

// Expects a detached session, since it unlinks the record from the free list only. Failures set
// the result to -1 but do not stop the work: the record is freed in either case.
int dbs_close_session(dbs_session *s) {
  dbms_operations *server = s->server;
  dbs_log_debug_printf("\nIn close_session ");
  int rc = 0;
  // The internal selects first: their cache names their queries by handle.
  dbs_ref_session_end(s);
  dbs_query_road_table.close_session_queries(s->id);
  if (dbs_sql_road) dbs_sql_road->session_close(s->id);
  for (dbs_session_table *t = s->tables; t; t = t->next) {
    // Active cursors are first moved to the free list, so the second loop closes both sorts: two
    // active and one free make three closes.
    while (t->active) {
      dbs_cursor *c = t->active;
      dbs_log_debug_printf("\nBefore detach_cursor: %d", c->id);
      if (dbs_detach_cursor_record(c) < 0) {
        // Not on its active list: take it off by hand so the loop ends.
        t->active = c->next_active;
        c->next_free = t->free;
        t->free = c;
      }
    }
    while (t->free) {
      dbs_cursor *c = t->free;
      t->free = c->next_free;
      close_cursor_record(server, c);
    }
    dbs_session_table_release(t);
  }
  dbs_drop_deferred_blocks(s);
  s->tables = nullptr;
  s->touched = nullptr;
  s->reusable = nullptr;
  if (server->slots.close_session && server->slots.close_session(s) < 0) rc = -1;
  dbs_rollback_close(s);
  if (unlink_session<&dbs_session::next_free>(&server->free, s) != 0) rc = -1;
  free_session_record(s);
  return rc;
}

int dbs_det_session(int32_t id, int mode) {
  dbs_session *s = dbs_find_session(id);
  if (!s) {
    Log_mesg(kSource, __LINE__, "Invalid session id", 0, "Invalid session id %d received.", id);
    dbs_errno = DBS_E_SESSION_ID;
    return -1;
  }
  dbs_session_event(DBS_EVENT_DETACH, id);
  dbs_statistics_count(DBS_STAT_LOGOFF, 0);
  int rc = dbs_detach_session(s);
  // Any other mode leaves the record on the free list with its DBMS session open, ready for the
  // next attach. After a failed detach nothing is closed.
  if (rc == 0 && (s->status & DBS_SESSION_OPENED) && mode == 2) rc = dbs_close_session(s);
  return rc;
}

int dbs_exe_session(int32_t id, int32_t code, const char *data, int length, char *answer) {
  dbs_session *s = dbs_find_session(id);
  if (!s) {
    Log_mesg(kSource, __LINE__, "Invalid session id", 0, "Invalid session id %d received.", id);
    dbs_errno = DBS_E_SESSION_ID;
    return -1;
  }
  if (code != 2) {
    Log_mesg(kSource, __LINE__, "Illegal com_code", 0, "Illegal com_code %d for exec_session id %d.", code, id);
    return -1;
  }
  // Clamps the length to 0..15, leaving room for the terminator: 20 becomes 15, -3 becomes 0, 7
  // stays 7.
  int n = length < 15 ? (length < 0 ? 0 : length) : 15;
  memcpy(s->name, data, size_t(n));
  s->name[n] = '\0';
  dbs_session_event(DBS_EVENT_RENAME, id);
  // Measured again because the data may hold a zero byte: ten bytes with a zero at index 4 give an
  // answer of length 4.
  n = int(strlen(s->name));
  memcpy(answer, s->name, size_t(n) + 1);
  return n;
}

// ---- Transactions -------------------------------------------------------------------------

namespace {
// Set even when the variable is missing, so the environment is looked up once until
// dbs_lock_clock_reset.
bool g_lock_read = false;
int64_t g_lock_threshold = 0;
bool g_lock_ms = false;

void lock_clock_init() {
  if (g_lock_read) return;
  g_lock_read = true;
  const char *v = getenv("DBSLOG_LOCK_PROF");
  if (!v) return;
  // The variable is in seconds and the threshold in milliseconds, rounded: "0.25" gives 250, "2"
  // gives 2000.
  g_lock_threshold = int64_t(atof(v) * 1000.0 + 0.5);
  // A decimal point in the text selects the millisecond clock, so "2" and "2.0" share a threshold
  // but not a resolution.
  g_lock_ms = strchr(v, '.') != nullptr;
}
}  // namespace

void dbs_lock_clock_reset() {
  g_lock_read = false;
  g_lock_threshold = 0;
  g_lock_ms = false;
}

int64_t dbs_lock_threshold_ms() {
  lock_clock_init();
  return g_lock_threshold;
}

// A time on the lock clock: in milliseconds, or in whole seconds (as milliseconds).
static int64_t lock_clock_of(int64_t sec, int64_t nsec) {
  lock_clock_init();
  // 100 s and 750000000 ns give 100750 on the fine clock and 100000 on the coarse one.
  return g_lock_ms ? sec * 1000 + nsec / 1000000 : sec * 1000;
}

// Reads the wall clock; the lock_start fields of a session must come from the same clock, as the
// two are subtracted.
int64_t dbs_lock_clock_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return lock_clock_of(ts.tv_sec, ts.tv_nsec);
}

// A commit walks just the touched list, an abort the whole table list; both leave the touched list
// empty.
static void clear_tables(dbs_session *s, bool all) {
  if (all) {
    for (dbs_session_table *t = s->tables; t; t = t->next) {
      t->flags &= uint8_t(~DBS_ST_TOUCHED);
      t->counter = 0;
      t->next_touched = nullptr;
    }
  } else {
    for (dbs_session_table *t = s->touched; t;) {
      // Saved first, because the link is cleared before the loop moves on.
      dbs_session_table *next = t->next_touched;
      t->flags &= uint8_t(~DBS_ST_TOUCHED);
      t->counter = 0;
      t->next_touched = nullptr;
      t = next;
    }
  }
  s->touched = nullptr;
}

// The layer's slot runs first and its result decides the rest: when it fails, the status bits and
// touched tables stay as they were. The lock timing is closed in both cases.
int dbs_transaction_event(uint32_t command, dbs_session *s) {
  // The low byte is the command proper; the slot gets the full value with its upper bits.
  uint32_t kind = command & 0xFF;
  if (dbs_log_mode() & DBS_LOG_DB) dbs_log_transaction(s->id, int(command));
  int rc = 0;
  if (s->server->slots.transaction_event) rc = s->server->slots.transaction_event(s, command);
  bool ends = kind == DBS_TRANS_COMMIT || kind == DBS_TRANS_ABORT;
  if (ends && s->lock_started) {
    if (dbs_log_mode() & DBS_LOG_LOCKS) {
      // The start on the same clock as the end: whole seconds both, or milliseconds both.
      int64_t start = lock_clock_of(s->lock_start_sec, s->lock_start_nsec);
      int64_t held = dbs_lock_clock_ms() - start;
      // With no variable set the threshold is 0 and each timed lock is logged. On the coarse clock
      // a lock from 10.9 s to 11.1 s counts as 1000 ms.
      if (held >= dbs_lock_threshold_ms()) {
        time_t now = time(nullptr);
        tm t{};
        localtime_r(&now, &t);
        dbs_log_printf("%02d:%02d:%02d %s %s %s:Lock duration %.3f sec:%s\n", t.tm_hour, t.tm_min, t.tm_sec,
                       dbs_product_name(), s->name, s->first_locked, double(held) / 1000.0,
                       kind == DBS_TRANS_COMMIT ? "Committed" : "Aborted");
      }
    }
    s->lock_started = false;
  }
  if (rc < 0) {
    dbs_log_transaction_error();
    return rc;
  }
  if (kind == DBS_TRANS_START) {
    s->status |= DBS_TRANS_STARTED;
  } else if (ends) {
    dbs_log_debug_printf(kind == DBS_TRANS_COMMIT ? "\nDbs_on_transaction_commit s_id %d "
                                                  : "\nDbs_on_transaction_rollback s_id %d ",
                         s->id);
    clear_tables(s, kind == DBS_TRANS_ABORT);
    s->status &= ~uint32_t(DBS_TRANS_FLAGS);
    if (dbs_sql_road) dbs_sql_road->transaction_end(s->id);
    dbs_log_debug_printf("done.");
  }
  return rc;
}

int dbs_ensure_transaction(dbs_session *s) {
  if (s->status & DBS_TRANS_STARTED) return 0;
  return dbs_transaction_event(DBS_TRANS_START, s) < 0 ? -1 : 0;
}

int dbs_session_ensure_transaction(int32_t id) {
  dbs_session *s = dbs_find_session(id);
  if (!s) {
    Log_mesg(kSource, __LINE__, "Illegal session id", 0, "Illegal session id %d mapped to %p.", id,
             static_cast<void *>(s));
    dbs_errno = DBS_E_SESSION_ID;
    return -1;
  }
  return dbs_ensure_transaction(s);
}

void dbs_session_event(int32_t event, int32_t session_id) {
  // Asked each time: the trace's switches change at run time.
  if (!(trace_mask(TRACE_SESS) & ((dbs_server_flags & DBS_SHARED_DD) ? 0x8u : 0x2u))) return;
  unsigned char record[16] = {};
  uint16_t type = uint16_t(event);
  TraceTime now = trace_now();
  // Fields are copied in the machine's byte order; bytes 2 and 3 stay zero.
  memcpy(record, &type, 2);
  memcpy(record + 4, &now.sec, 4);
  memcpy(record + 8, &now.nsec, 4);
  memcpy(record + 12, &session_id, 4);
  trace_write_record(TRACE_SESS, record, sizeof record);
}

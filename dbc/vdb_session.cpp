// Logon and logoff of the layer, the 4GL database sessions (transactions, ids 1 to 255) and their
// accessors, the schedule point that detaches idle driver sessions and idle servers, and the
// performance-trace records of transactions and driver sessions.
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "base/al_clock.h"
#include "base/al_devtools.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_res.h"
#include "base/al_trace.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_ssts.h"
#include "dbc/vdb_layer_int.h"
#include "dbc/vdb_tabledef.h"
#include "rds/rds.h"
#include "text/tss_icu.h"
#include "vm/vm.h"

// Keeps the logon state and the transaction records behind the 4GL session ids, and retires driver
// sessions and servers that have fallen idle. A record and the used flag of its id live apart:
// ending a session clears the flag but leaves the record and its driver sessions in place, so that
// a later start can take them over, by preference one with the same name. Each call of
// vdb_schedule ages what is left idle and detaches it at its limit. vdb_logoff tears down all
// transactions before the servers they run on.
vdb_transaction *vdb_transactions = nullptr;

namespace {

const char kSource[] = "dbc/vdb_session.cpp";

bool logged_on = false;
char user_name[DBP_USER_MAX + 1];
bool used[VDB_MAX_TRANSACTIONS + 1];  // by id; 0 is never used

// The target must hold DBP_TRANSACTION_MAX + 1 bytes, as the pointer carries no size to check
// against. Longer names are cut.
void copy_name(char *to, const char *from) { std::snprintf(to, DBP_TRANSACTION_MAX + 1, "%s", from ? from : ""); }

// Finds a record whether or not its id is in use; callers that care test the used flag themselves.
vdb_transaction *record_of(int32_t id) {
  for (vdb_transaction *t = vdb_transactions; t; t = t->next)
    if (t->id == id) return t;
  return nullptr;
}

// The range is tested before used is indexed. Unlike vdb_transaction_in_use, this check logs a bad
// id and sets vdb_errno.
bool id_valid(int32_t id) {
  if (id >= 1 && id <= VDB_MAX_TRANSACTIONS && used[id]) return true;
  Log_mesg(kSource, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.", int(id));
  vdb_errno = VDB_E_SESSION_CODE;
  return false;
}

// The new name to every driver session of the transaction (EXE_SESSION code 2).
void rename_sessions(vdb_transaction *t) {
  for (vdb_session *s = t->sessions; s; s = s->next_in_trans) {
    // A session on an inactive server has no driver side to rename. It gets the current name
    // later, when its attach reads t->name.
    if (!s->server->in || !s->server->out) continue;
    vdb_trace("-> EXE_SESSION s_id %d new name '%s' on server %p\n", int(s->id), t->name,
              static_cast<void *>(s->server));
    dbc_message m;
    m.request.type = DBP_EXE_SESSION;
    m.request.exe_session = DbpExeSessionRequest{s->id, 2, t->name};
    if (dbc_request(s->server, &m) != 0) vdb_trace("<- EXE_SESSION failed error %d\n", int(vdb_errno));
    else vdb_trace("<- EXE_SESSION ok\n");
  }
}

// Unlinks and detaches every driver session of a transaction.
int detach_sessions(vdb_transaction *t) {
  int rc = 0;
  while (vdb_session *s = t->sessions) {
    // The head is taken off by hand, so the loop ends even when a step fails. vdb_detach_session
    // frees the record, which is why both lists must let go of it first.
    t->sessions = s->next_in_trans;
    s->next_in_trans = nullptr;
    if (!vdb_unlink_from_server(s)) {
      Log_mesg(kSource, __LINE__, "Remove session", 0, "Warning: Session not in server's list.");
      vdb_errno = VDB_E_ILLEGAL_STATE;
      rc = -1;
    }
    if (vdb_detach_session(s) != 0) rc = -1;
  }
  return rc;
}

// Aborts what the driver sessions of a transaction still hold open.
void abort_driver_transactions(vdb_transaction *t) {
  for (vdb_session *s = t->sessions; s; s = s->next_in_trans) {
    if (!s->in_trans) continue;
    // The mark is cleared before the request and also for an inactive server, so an abort that
    // fails is not tried again.
    s->in_trans = 0;
    if (!s->server->in || !s->server->out) continue;
    vdb_trace("-> EXE_DB_CNTR on srv %p s_id %d action (%ld)%s\n", static_cast<void *>(s->server), int(s->id), 3L,
              " abort_trans");
    dbc_message m;
    m.request.type = DBP_EXE_DB_CNTR;
    m.request.db_cntr = DbpDbCntrRequest{s->id, 3, {0, 0, 0}};
    if (dbc_request(s->server, &m) != 0) vdb_trace("<- EXE_DB_CNTR failed errno %d\n", int(vdb_errno));
    else vdb_trace("<- EXE_DB_CNTR ok\n");
  }
}

bool dump_schedule() { return vdb_traced(VDB_TRACE_DUMP) || (trace_level & 0x20); }

bool perf_on() { return trace_mask(TRACE_TRANS) != 0; }

int sql_trace_changed() {
  vdb_sql_services.engine_trace_init();
  return 0;
}

void perf_time(unsigned char *at) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // The time is cut to whole milliseconds and then expressed in nanoseconds: 123456 microseconds
  // give 123, then 123000000. The largest value, 999000000, fits in 32 bits. The bytes are copied
  // with memcpy because the target is a plain byte buffer without guaranteed alignment.
  uint32_t sec = uint32_t(tv.tv_sec), nsec = uint32_t(tv.tv_usec / 1000) * 1000000u;
  std::memcpy(at, &sec, 4);
  std::memcpy(at + 4, &nsec, 4);
}

}  // namespace

const char *vdb_user() { return user_name; }
int vdb_logged_on() { return logged_on; }
void init_local_dd() { dd_init(); }
bool vdb_transaction_in_use(int32_t id) { return id >= 1 && id <= VDB_MAX_TRANSACTIONS && used[id]; }

// logged_on is set only at the very end, so a logon that fails halfway can be repeated. The
// resources must be loaded before the defaults are filled in, because the defaults apply only to
// values still negative after loading.
int vdb_logon(const char *user) {
  // 1-2.
  if (logged_on) {
    vdb_errno = VDB_E_LOGGED_ON;
    return -1;
  }
  std::snprintf(user_name, sizeof user_name, "%s", user ? user : "");
  std::memset(used, 0, sizeof used);
  // 3-4.
  if (!determine_DT_version()) {
    Log_mesg(kSource, __LINE__, "vdb_logon", 0, "Could not determine development tools version");
    return -1;
  }
  // 5. Change handlers of vdb_debug and vesk_sql_trace (the SQL engine's trace follows it).
  if (watch_db_resource() != 0 || al_change_resource(sql_trace_changed, "vesk_sql_trace", db_resource_set()) < 0)
    vdb_errno = VDB_E_ILLEGAL_STATE;
  // 6. The resources and the audit set-up; the trace settings follow the drivers.
  load_db_resources();
  vdb_install_trace_hooks();
  if (audit_cols_load() != 0) {
    vdb_errno = VDB_E_AUDIT_SETUP;
    return -1;
  }
  // 7.
  if (vdb_driver && *vdb_driver) server_spec(vdb_driver);
  if (vdb_debug > 0) vdb_debug_word = uint32_t(vdb_debug);
  // A negative value counts as not set. A configured 0 is kept and makes vdb_schedule remove a
  // server on the first pass that finds it without sessions.
  if (vdb_max_server_schedule < 0) vdb_max_server_schedule = 3;
  if (dbcinit < 0) dbcinit = 0;
  // 8. The user's roles.
  if (load_db_roles() != 0) return -1;
  // 9. The older query processor's and the SQL engine's traces; the Unicode wrappers in UTF-T mode.
  vdb_sql_services.trace_init();
  vdb_sql_services.engine_trace_init();
  if (al_text.read_mbstore && al_text.read_mbstore() == 2) initialize_icuwrappers();
  // 10.
  logged_on = true;
  return 0;
}

// Within a transaction, statements and tables are closed before the driver sessions they use are
// detached. The first failure returns -1 at once and leaves the remaining records in their lists.
int vdb_logoff() {
  if (!logged_on) {
    vdb_errno = VDB_E_NOT_LOGGED_ON;
    return -1;
  }
  vdb_errno = 0;
  while (vdb_transaction *t = vdb_transactions) {
    ssts_close_transaction(t);
    vdb_sql_services.close_session_statements(t->id);
    // vdb_close has to take the table off the head of t->tables, or this loop would not end.
    while (t->tables)
      if (vdb_close(t->tables) != 0) return -1;
    if (detach_sessions(t) != 0) return -1;
    vdb_transactions = t->next;
    if (t->touched) al_free(t->touched);
    al_free(t);
  }
  std::memset(used, 0, sizeof used);
  while (vdb_server *s = vdb_servers) {
    // Unlinked first, because vdb_remove_server frees the record without touching vdb_servers.
    vdb_servers = s->next;
    if (vdb_remove_server(s) != 0) return -1;
  }
  return 0;
}

// Returns the id, or 0 on failure, which is not a valid id. A free record with the same name is
// preferred because its driver sessions may still be attached and then need no new attach or
// rename. Names are compared up to DBP_TRANSACTION_MAX characters, the length at which stored
// names are cut, so a longer name still finds its record.
int32_t vdb_start_session(const char *name) {
  // 1. A free record of that name.
  vdb_transaction *t = nullptr;
  for (vdb_transaction *r = vdb_transactions; r; r = r->next)
    if (!used[r->id] && std::strncmp(r->name, name ? name : "", DBP_TRANSACTION_MAX) == 0) {
      t = r;
      vdb_trace("START_SESSION trans_id %d  matching reuse for %s\n", int(t->id), name ? name : "");
      break;
    }
  // 2. Else the lowest free id.
  if (!t) {
    int32_t id = 1;
    while (id <= VDB_MAX_TRANSACTIONS && used[id]) id++;
    if (id > VDB_MAX_TRANSACTIONS) {
      vdb_errno = VDB_E_NO_RESOURCE;
      Log_mesg(kSource, __LINE__, "vdb_start_session", 0, "Maximum number of VDB sessions (%d) reached",
               VDB_MAX_TRANSACTIONS);
      return 0;
    }
    // The free id may still have a record from an ended session. With 1 and 2 in use and a record
    // left for 3, that record is taken over and renamed below; only an id without a record
    // allocates one.
    t = record_of(id);
    if (!t) {
      t = static_cast<vdb_transaction *>(al_alloc(sizeof(vdb_transaction), AL_FREEABLE | AL_ZERO | AL_DEFAULT));
      if (!t) {
        vdb_errno = VDB_E_MEMORY;
        return 0;
      }
      t->id = id;
      t->next = vdb_transactions;
      vdb_transactions = t;
    }
  }
  used[t->id] = true;
  // 3.
  for (vdb_session *s = t->sessions; s; s = s->next_in_trans) s->idle = 0;
  // This must come before the rename: the old name tells whether the record had one already. A new
  // record is zeroed and is traced as not named before.
  vdb_perf_transaction_start(t, t->name[0] != 0);
  // 4.
  if (std::strncmp(t->name, name ? name : "", DBP_TRANSACTION_MAX) != 0) {
    // The name is stored first because rename_sessions sends t->name to the drivers.
    copy_name(t->name, name);
    rename_sessions(t);
  }
  // 5.
  t->sequence = 1;
  t->user_value = 0;
  return t->id;
}

// Updates are discarded and open driver transactions aborted before the flag is cleared. The
// driver sessions stay attached for the next user of the record until vdb_schedule finds them idle
// long enough.
int vdb_end_session(int32_t id) {
  if (!id_valid(id)) return -1;
  vdb_transaction *t = record_of(id);
  // The record may go to another 4GL session: nothing of this one is handed on.
  if (t) {
    vdb_discard_updates(t);
    abort_driver_transactions(t);
    ssts_close_transaction(t);
  }
  used[id] = false;
  vdb_sql_services.close_session_statements(id);
  vdb_perf_transaction_end(id);
  return 0;
}

// An id in use that has no record gets a zeroed one without a name. An id not in use gives null
// with vdb_errno set.
vdb_transaction *vdb_get_transaction(int32_t id) {
  if (!id_valid(id)) return nullptr;
  if (vdb_transaction *t = record_of(id)) return t;
  auto *t = static_cast<vdb_transaction *>(al_alloc(sizeof(vdb_transaction), AL_FREEABLE | AL_ZERO | AL_DEFAULT));
  if (!t) {
    vdb_errno = VDB_E_MEMORY;
    return nullptr;
  }
  t->id = id;
  t->next = vdb_transactions;
  vdb_transactions = t;
  return t;
}

int vdb_set_user_value(int32_t id, int32_t value) {
  vdb_transaction *t = vdb_transaction_in_use(id) ? record_of(id) : nullptr;
  if (!t) return -1;
  t->user_value = value;
  return 0;
}

// On an id not in use, value is left untouched and vdb_errno is not set, so the caller must look
// at the result.
int vdb_get_user_value(int32_t id, int32_t *value) {
  vdb_transaction *t = vdb_transaction_in_use(id) ? record_of(id) : nullptr;
  if (!t) return -1;
  *value = t->user_value;
  return 0;
}

int vdb_transaction_stamp(int32_t id, time_t *stamp) {
  vdb_transaction *t = vdb_transaction_in_use(id) ? record_of(id) : nullptr;
  if (!t) return -1;
  // The time is taken on the first call and kept, so later calls return the same stamp for as long
  // as the field stays non-zero.
  if (!t->stamp) t->stamp = al_time_now();
  *stamp = t->stamp;
  return 0;
}

// One pass ages each session without work by one and detaches it when its count reaches the
// server's limit: with idle_limit 2, the first idle pass leaves it and the second detaches it.
// Servers are judged after their sessions, so one that loses its last session starts counting in
// the same pass. Errors do not stop the pass; they only make the result -1.
int vdb_schedule() {
  if (dump_schedule()) vdb_dump("before schedule", 0);
  int rc = 0;
  for (vdb_server **sp = &vdb_servers; *sp;) {
    vdb_server *srv = *sp;
    for (vdb_session **p = &srv->sessions; *p;) {
      vdb_session *s = *p;
      // Open cursors, open statements of the session's transaction or use by a view keep the
      // session, and its count starts again from 0.
      if (vdb_session_has_cursors(s) || (s->trans && vdb_sql_services.statements_open(s->trans->id)) ||
          vdb_sql_services.view_uses(s)) {
        s->idle = 0;
      } else if (!(srv->ipc_flags & 0x1000) && ++s->idle >= srv->idle_limit) {
        *p = s->next_in_server;
        // p already leads to the following session, so the loop continues without stepping on. The
        // server's list and count are updated here directly, and only the transaction's list needs
        // a search.
        s->next_in_server = nullptr;
        srv->nsessions--;
        if (!vdb_unlink_from_trans(s)) {
          Log_mesg(kSource, __LINE__, "Remove session", 0, "Warning: Session not in trans's list");
          vdb_errno = VDB_E_ILLEGAL_STATE;
          rc = -1;
        }
        if (vdb_detach_session(s) != 0) rc = -1;
        continue;
      }
      p = &s->next_in_server;
    }
    if (srv->sessions) {
      // Only consecutive passes without sessions count. With vdb_max_server_schedule at 3, a
      // server is removed on the third such pass, and a session found in between starts the count
      // again.
      srv->idle_count = 0;
    } else if (++srv->idle_count >= vdb_max_server_schedule) {
      *sp = srv->next;
      // srv is freed by this call, so sp was moved past it beforehand and srv must not be read
      // afterwards.
      if (vdb_remove_server(srv) != 0) rc = -1;
      continue;
    }
    sp = &srv->next;
  }
  if (dump_schedule()) vdb_dump("after schedule", 0);
  return rc;
}

// ---- Performance-trace records ------------------------------------------------------------------

void vdb_perf_transaction_start(const vdb_transaction *t, bool named_before) {
  if (!perf_on()) return;
  const char *d = log_context_text ? log_context_text() : nullptr;
  if (!d) d = "-+-+-";
  size_t n = std::strlen(d);
  // The cap keeps the record within its buffer: text starts at offset 18, so at most 1018 of the
  // 1056 bytes are filled.
  if (n > 1000) n = 1000;
  unsigned char rec[1024 + 32] = {};
  uint16_t kind = named_before ? 1 : 0;
  std::memcpy(rec, &kind, 2);
  perf_time(rec + 4);
  std::memcpy(rec + 12, &t->id, 4);
  std::memcpy(rec + 18, d, n);
  // The length covers 18 bytes before the text, the text itself and three zero bytes left from the
  // initialisation. The default text of 5 characters gives 26.
  trace_write_record(TRACE_TRANS, rec, int32_t(n + 21));
}

void vdb_perf_transaction_end(int32_t id) {
  if (!perf_on()) return;
  unsigned char rec[8] = {};
  uint16_t kind = 2;
  std::memcpy(rec, &kind, 2);
  std::memcpy(rec + 4, &id, 4);
  trace_write_record(TRACE_TRANS, rec, sizeof rec);
}

// The attach passes kind 3 and the detach kind 4. s->server must be set, since host and process id
// come from it; a session without a transaction is recorded with transaction 0.
void vdb_perf_session(int kind, const vdb_session *s) {
  if (!perf_on()) return;
  unsigned char rec[28] = {};
  uint16_t k = uint16_t(kind);
  std::memcpy(rec, &k, 2);
  perf_time(rec + 4);
  int32_t trans = s->trans ? s->trans->id : 0;
  std::memcpy(rec + 12, &trans, 4);
  std::memcpy(rec + 16, &s->server->host_addr, 4);
  std::memcpy(rec + 20, &s->server->pid, 4);
  std::memcpy(rec + 24, &s->id, 4);
  trace_write_record(TRACE_TRANS, rec, sizeof rec);
}

void vdb_perf_commit_start(const vdb_transaction *t, int kind) {
  if (!perf_on()) return;
  unsigned char rec[16] = {};
  uint16_t k = uint16_t(kind);
  std::memcpy(rec, &k, 2);
  perf_time(rec + 4);
  std::memcpy(rec + 12, &t->id, 4);
  // The start time is read back from the record instead of taking the clock again, so the pending
  // entry and the record carry the same moment. The record waits under the transaction id until
  // vdb_perf_commit_end.
  TraceTime start{};
  std::memcpy(&start.sec, rec + 4, 4);
  std::memcpy(&start.nsec, rec + 8, 4);
  trace_store_pending(int(t->id), &start, rec, sizeof rec);
}

// perf_on is not tested, so a record stored before the trace was switched off still reaches the
// flush.
void vdb_perf_commit_end(const vdb_transaction *t) { trace_flush_pending(int(t->id)); }

// Afterwards server and session numbers start at 1 again and vdb_logon is accepted. No driver is
// told anything, as the lists are simply dropped.
void vdb_reset_for_test() {
  vdb_transactions = nullptr;  // records of an earlier case are left behind
  vdb_servers = nullptr;
  std::memset(used, 0, sizeof used);
  logged_on = false;
  vdb_server_counters_reset();
  vdb_restriction_cache_reset();
  td_reset_for_test();
}

// Database commands (EXE_DB_CNTR): commit and abort with the clean-up of the session's cursors,
// the read-only start, the check that no transaction runs, the audit commands as commit and
// abort, and the changed-row list of the commit reply in shared-DD mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/al_log.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_error.h"
#include "driver/dbs_main.h"
#include "driver/dbs_profile.h"
#include "driver/dbs_rollback.h"
#include "driver/dbs_session.h"
#include "driver/dbs_update.h"

namespace {

// Runs one transaction command for a session and fills the reply. dbs_exec_db_command finds the
// session, applies the no-transaction check when the command asks for it, and then picks the
// action. Commit, abort and their audit forms go through end_transaction, which raises the event
// and resets the session's cursors. Entries gathered by dbs_note_commit_entry during the
// transaction are copied to a commit's reply and freed when the transaction ends.
const char kSource[] = "dbs_db_cmd";

// The transaction event counted for the statistics under its class.
int counted_event(uint32_t command, dbs_session *s) {
  dbs_timer_start(DBS_CLASS_TRANSACTION + int(command & 0xFF));
  int64_t start = dbs_measure_now_us();
  int rc = dbs_transaction_event(command, s);
  // The event is counted and timed whether it succeeds or fails, and the timer is stopped on the
  // same path.
  dbs_statistics_count(DBS_STAT_UPDATE, dbs_measure_now_us() - start);
  dbs_timer_stop();
  return rc;
}

void free_commit_entries(dbs_session *s) {
  while (dbs_commit_entry *e = s->commit_entries) {
    s->commit_entries = e->next;
    std::free(e->text);
    std::free(e);
  }
}

// Commit and abort: the event when a transaction runs or a table lock is held, then the cursors
// of the session are given back for the next transaction.
int end_transaction(uint32_t command, dbs_session *s) {
  int rc = 0;
  // With neither a transaction nor a table lock, no event is raised and the cursors are left
  // alone; only the rollback reset below still runs.
  if (s->status & (DBS_TRANS_STARTED | DBS_TRANS_TABLE_LOCK)) {
    rc = counted_event(command, s);
    // Detaching cursors may change dbs_errno, so the event's code is saved here and put back after
    // the clean-up.
    int32_t kept = dbs_errno;
    // The flags are cleared even when the event failed, so the session does not stay marked as in
    // a transaction.
    s->status &= ~uint32_t(DBS_TRANS_FLAGS);
    while (dbs_cursor *c = s->reusable) {
      s->reusable = c->next_free;
      c->next_free = nullptr;
      dbs_detach_cursor_record(c);
    }
    for (dbs_session_table *t = s->tables; t; t = t->next) {
      // dbs_detach_cursor leaves dedicated cursors attached and never parks them, so they are not
      // on the reusable list and need this separate pass.
      if (t->dedicated) dbs_detach_cursor_record(t->dedicated);
      // A mark left over from this transaction would make a later dbs_detach_cursor park the
      // cursor instead of detaching it.
      for (dbs_cursor *c = t->active; c; c = c->next_active) c->flags &= uint8_t(~DBS_CURSOR_USED);
      for (dbs_cursor *c = t->free; c; c = c->next_free) c->flags &= uint8_t(~DBS_CURSOR_USED);
    }
    dbs_errno = kept;
  }
  // A failed reset turns success into -1 but leaves an event's own negative result as it is.
  if (dbs_rollback_reset(s) < 0 && rc >= 0) rc = -1;
  return rc;
}

}  // namespace

int dbs_note_commit_entry(dbs_session *s, const char *text, uint16_t a, uint16_t b, int32_t value) {
  if (!dbs_shared_dd_mode()) return 0;
  auto *e = static_cast<dbs_commit_entry *>(std::calloc(1, sizeof(dbs_commit_entry)));
  char *copy = e ? strdup(text ? text : "") : nullptr;
  // A null copy stands for either failed allocation; free accepts a null entry.
  if (!copy) {
    std::free(e);
    dbs_errno = DBS_E_MEMORY;
    return -1;
  }
  *e = {nullptr, copy, a, b, value};
  dbs_commit_entry **tail = &s->commit_entries;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  return 0;
}

int dbs_exec_db_command(dbs_message *m) {
  const DbpDbCntrRequest &rq = m->request.db_cntr;
  DbpDbCntrReply &reply = m->reply.db_cntr;
  // These defaults remain unless a commit in shared-DD mode copies the request's audit values over
  // them.
  reply.audit[0] = -1;
  reply.audit[1] = reply.audit[2] = 0;
  reply.notes.clear();
  dbs_errno = 0;
  if (dbs_server) dbs_server->session_id = rq.session;
  dbs_session *s = dbs_find_session(rq.session);
  if (!s) {
    Log_mesg(kSource, __LINE__, "Invalid session id", 0, "Invalid session id %d received.", rq.session);
    dbs_errno = DBS_E_SESSION_ID;
    return -1;
  }
  uint32_t command = uint32_t(rq.command);
  int op = int(command & 0xFF);
  if (command & DBS_TO_NO_TRANSACTION) {
    // This query ends here without an event: an updated transaction gives DBS_E_IN_TRANSACTION,
    // one merely started gives DBS_E_NOT_UPDATED, and none gives 0.
    if (op == DBS_D_NOT_ACTIVE) {
      if (s->status & DBS_TRANS_UPDATED) {
        dbs_errno = DBS_E_IN_TRANSACTION;
        return -1;
      }
      if (!(s->status & DBS_TRANS_STARTED)) return 0;
      dbs_errno = DBS_E_NOT_UPDATED;
      return -1;
    }
    if (s->status & DBS_TRANS_STARTED) {
      dbs_errno = DBS_E_IN_TRANSACTION;
      return -1;
    }
  }
  int rc = 0;
  bool commit = false;
  switch (op) {
    case DBS_D_READ_ONLY:
      rc = counted_event(command, s);
      // Setting the updated flag as well makes the not-active query answer DBS_E_IN_TRANSACTION
      // for a read-only transaction.
      if (rc >= 0) s->status |= DBS_TRANS_STARTED | DBS_TRANS_READ_ONLY | DBS_TRANS_UPDATED;
      if (dbs_rollback_reset(s) < 0) rc = -1;
      break;
    case DBS_D_ABORT:
      dbs_drop_deferred_blocks(s);
      rc = end_transaction(command, s);
      break;
    case DBS_D_COMMIT:
      commit = true;
      rc = end_transaction(command, s);
      break;
    case DBS_D_AUDIT_COMMIT:
      // The audit commands end the transaction as commit and abort do.
      commit = true;
      // Only low bits are rewritten, so options in the higher bits reach the event unchanged:
      // 0x8006 becomes 0x8001.
      rc = end_transaction((command & ~0x6u) | 0x1u, s);
      break;
    case DBS_D_AUDIT_ABORT:
      rc = end_transaction((command & ~0x8u) | 0x3u, s);
      break;
    case DBS_D_START:
      rc = dbs_ensure_transaction(s);
      if (dbs_rollback_reset(s) < 0) rc = -1;
      break;
    default:
      // Other commands go to the event as they came and change no status flags here.
      rc = counted_event(command, s);
      if (dbs_rollback_reset(s) < 0) rc = -1;
      break;
  }
  if (dbs_shared_dd_mode()) {
    if (commit) {
      for (int i = 0; i < 3; i++) reply.audit[i] = rq.audit[i];
      for (const dbs_commit_entry *e = s->commit_entries; e; e = e->next) {
        DbpAuditNote note{};
        // A text longer than the note's table field is cut to fit and stays terminated.
        std::snprintf(note.table, sizeof note.table, "%s", e->text ? e->text : "");
        note.company = e->a;
        note.second = e->b;
        note.value = e->value;
        reply.notes.push_back(note);
      }
    }
    // Other commands leave the list alone, so entries survive until the transaction ends.
    if (op == DBS_D_COMMIT || op == DBS_D_ABORT || op == DBS_D_AUDIT_COMMIT || op == DBS_D_AUDIT_ABORT)
      free_commit_entries(s);
  }
  return rc < 0 ? -1 : 0;
}

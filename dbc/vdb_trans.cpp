// Transaction commands: `vdb_transaction_action` (commit, abort, trans_not_active and the rest)
// with its flush and EXE_DB_CNTR to every driver session (audit servers first), the transaction
// notifications written at commit, and the detail of the last failed buffered update.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_ssts.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_layer_int.h"
#include "dbc/vdb_tabledef.h"

namespace {

// Brings a transaction to its end on its servers, or sends them another transaction command.
// vdb_transaction_action flushes the buffered rows, sends the command to the audit sessions
// through db_cntr, and keeps their replies as notes on the transaction. write_notes then hands the
// notes to audit_write_tnr, and the vdb_tnr functions insert rows while `committing` names the
// transaction. The remaining servers commit after that, so a failure up to there can still turn
// their commit into an abort. The first error is the one returned.
const char kSource[] = "dbc/vdb_trans.cpp";

vdb_transaction *find_transaction(int32_t id) {
  for (vdb_transaction *t = vdb_transactions; t; t = t->next)
    if (t->id == id) return t;
  return nullptr;
}

void free_notes(vdb_transaction *t) {
  while (vdb_audit_note *n = t->notes) {
    t->notes = n->next;
    al_free(n);
  }
}

void keep_notes(vdb_transaction *t, const DbpDbCntrReply &r) {
  // A first audit word of -1 means the reply brings nothing to keep, and what earlier replies left
  // stays.
  if (r.audit[0] == -1) return;
  std::memcpy(t->audit, r.audit, sizeof t->audit);
  for (const DbpAuditNote &n : r.notes) {
    auto *note = static_cast<vdb_audit_note *>(al_alloc(int32_t(sizeof(vdb_audit_note)), AL_FREEABLE | AL_ZERO | AL_DEFAULT));
    if (!note) continue;
    std::snprintf(note->table, sizeof note->table, "%s", n.table);
    note->company = n.company;
    note->second = n.second;
    note->value = n.value;
    // Each note goes in front, so notes A, B, C are stored as C, B, A. write_notes walks backwards
    // to give them out in the order they came.
    note->next = t->notes;
    t->notes = note;
  }
}

// EXE_DB_CNTR on one driver session: 0 or -1.
int db_cntr(vdb_session *s, int32_t word, int command, bool audit) {
  vdb_transaction *t = s->trans;
  // A driver without open streams counts as success, so no server is started just to be told of a
  // commit or abort.
  if (!s->server->in || !s->server->out) {
    vdb_trace("<- EXE_DB_CNTR ok (driver not activated)\n");
    return 0;
  }
  vdb_trace(audit ? "-> EXE_DB_CNTR on (audit)srv %p s_id %d action (%ld)%s\n" : "-> EXE_DB_CNTR on srv %p s_id %d action (%ld)%s\n",
            static_cast<void *>(s->server), int(s->id), long(word), db_command_name(command));
  dbc_message m;
  m.request.type = DBP_EXE_DB_CNTR;
  DbpDbCntrRequest &r = m.request.db_cntr;
  r = DbpDbCntrRequest{s->id, word, {0, 0, 0}};
  if (t->notes) std::memcpy(r.audit, t->audit, sizeof r.audit);
  int rc = dbc_request(s->server, &m);
  // The mark is taken off whether or not the request succeeded.
  if (command == TRANS_COMMIT || command == TRANS_ABORT || command == TRANS_AUDIT_COMMIT || command == TRANS_AUDIT_ABORT)
    s->in_trans = 0;
  if (rc != 0) {
    vdb_trace("<- EXE_DB_CNTR failed errno %d\n", int(vdb_errno));
    return -1;
  }
  vdb_trace("<- EXE_DB_CNTR ok\n");
  if (dbp_db_cntr_has_audit(word & 0xff)) keep_notes(t, m.reply.db_cntr);
  return 0;
}

// The transaction notifications of a commit into ttaud110: 0 or -1.
int write_notes(vdb_transaction *t) {
  if (!t->notes) return 0;
  AuditTransaction tr;
  tr.key[0] = t->audit[1];
  tr.key[1] = t->audit[2];
  tr.name = t->name;
  tr.user = vdb_user();
  tr.value = t->audit[0];
  std::vector<vdb_audit_note *> notes;
  for (vdb_audit_note *n = t->notes; n; n = n->next) notes.push_back(n);
  for (auto it = notes.rbegin(); it != notes.rend(); ++it)
    tr.tables.push_back(AuditNotifiedTable{(*it)->table, (*it)->company, int16_t((*it)->second), (*it)->value});
  free_notes(t);
  return audit_write_tnr(tr) < 0 ? -1 : 0;
}

// The cursors on touched tables start without a current record; the list is emptied.
void reset_touched(vdb_transaction *t) {
  for (int i = 0; i < t->ntouched; i++) {
    vdb_table_entry *e = t->touched[i];
    for (vdb_server_cursor *c = e->open; c; c = c->next_in_entry)
      if (c->shared->actions) c->shared->actions->state = 0;
    e->marks &= uint8_t(~VDB_ENTRY_TABLE_LOCKED);
  }
  if (t->touched) al_free(t->touched);
  t->touched = nullptr;
  t->ntouched = 0;
}

// The ttaud110 rows of a commit are ordinary inserts of the committing transaction.
struct NoteTable {
  vdb_table *handle;
};

// Back at 0 outside that step, and vdb_tnr_open then refuses to open a table.
int32_t committing = 0;  // the transaction whose commit writes its notifications

}  // namespace

// The table is opened in the committing transaction, so its rows belong to that commit. The
// returned object is the caller's until vdb_tnr_close closes the table and deletes it.
void *vdb_tnr_open(const char *table, const AuditTransaction &) {
  vdb_table *h = nullptr;
  if (committing <= 0 || vdb_open(nullptr, &h, table, 0, 0, committing) != 0) return nullptr;
  return new NoteTable{h};
}

int vdb_tnr_insert(void *handle, const unsigned char *row, int company) {
  auto *n = static_cast<NoteTable *>(handle);
  unsigned char *buffer = vdb_row_buffer(n->handle, company);
  if (!buffer) return -1;
  std::memcpy(buffer, row, size_t(n->handle->table->real_len));
  return vdb_row_action(n->handle, 0, company, DB_INSERT);
}

void vdb_tnr_close(void *handle) {
  auto *n = static_cast<NoteTable *>(handle);
  vdb_close(n->handle);
  delete n;
}

int vdb_transaction_action(int command, int32_t trans_id) {
  vdb_set_detail_text("");
  if (!vdb_logged_on()) {
    vdb_errno = VDB_E_NOT_LOGGED_ON;
    return -1;
  }
  if (!vdb_transaction_in_use(trans_id)) {
    Log_mesg(kSource, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.", int(trans_id));
    vdb_errno = VDB_E_SESSION_CODE;
    return -1;
  }
  vdb_transaction *t = find_transaction(trans_id);
  // An id that is in use but not in the transaction list has no sessions to tell, so the call
  // succeeds.
  if (!t) return 0;
  // The audit variants run as plain commit or abort, and the mark only changes what audit servers
  // are sent: for TRANS_AUDIT_COMMIT they get that command's word, the others the word of
  // TRANS_COMMIT.
  bool audit_mark = command == TRANS_AUDIT_COMMIT || command == TRANS_AUDIT_ABORT;
  if (command == TRANS_AUDIT_COMMIT) command = TRANS_COMMIT;
  if (command == TRANS_AUDIT_ABORT) command = TRANS_ABORT;
  int first_error = 0;
  // 4.
  bool timed = command == TRANS_COMMIT || command == TRANS_ABORT;
  if (timed) vdb_perf_commit_start(t, command == TRANS_COMMIT ? VDB_PERF_COMMIT : VDB_PERF_ABORT);
  // 5.
  if (command == TRANS_COMMIT) {
    t->sequence = 1;
    // A failed flush may have delivered only part of the rows, so the commit goes on as an abort
    // and the rows still buffered are dropped.
    if (dbc_flush_updates(t->sessions) != 0) {
      first_error = vdb_errno;
      command = TRANS_ABORT;
      vdb_discard_trans_updates(t);
    }
  } else if (command == TRANS_ABORT) {
    vdb_discard_trans_updates(t);
  } else if (command == TRANS_NOT_ACTIVE && vdb_trans_has_updates(t)) {
    vdb_errno = VDB_E_IN_TRANSACTION;
    return -1;
  }
  auto word_of = [&](int cmd, bool audit) {
    int sent = cmd;
    if (audit && audit_mark) sent = cmd == TRANS_COMMIT ? TRANS_AUDIT_COMMIT : cmd == TRANS_ABORT ? TRANS_AUDIT_ABORT : cmd;
    return int32_t(vdb_db_word(sent));
  };
  // 6. The audit servers first, then the others.
  std::vector<vdb_session *> audit, others;
  for (vdb_session *s = t->sessions; s; s = s->next_in_trans) (vdb_is_audit_server(s->server) ? audit : others).push_back(s);
  for (size_t i = 0; i < audit.size(); i++) {
    if (db_cntr(audit[i], word_of(command, true), command, true) == 0) continue;
    if (!first_error) first_error = vdb_errno;
    // If the second of three audit servers fails a commit, the first has already answered its own,
    // the third gets an abort here, and the other servers are told to abort below.
    for (size_t k = i + 1; k < audit.size(); k++) db_cntr(audit[k], word_of(TRANS_ABORT, true), TRANS_ABORT, true);
    if (command == TRANS_COMMIT) vdb_discard_trans_updates(t);
    command = TRANS_ABORT;
    break;
  }
  if (command == TRANS_COMMIT && t->notes) {
    committing = t->id;
    int rc = write_notes(t);
    // Writing the notes may have buffered new rows. They must be flushed before the other servers
    // get their commit, or they would miss it.
    if (rc == 0 && vdb_trans_has_updates(t) && dbc_flush_updates(t->sessions) != 0) rc = -1;
    committing = 0;
    if (rc != 0) {
      if (!first_error) first_error = vdb_errno;
      vdb_discard_trans_updates(t);
      command = TRANS_ABORT;
    }
  }
  // 7.
  std::string committed;
  for (vdb_session *s : others) {
    if (db_cntr(s, word_of(command, false), command, false) == 0) {
      if (command == TRANS_COMMIT) committed += std::string(committed.empty() ? "" : ", ") + (s->server->spec ? s->server->spec->name : "?");
      continue;
    }
    int e = vdb_errno;
    if (command == TRANS_NOT_ACTIVE && e == 213) continue;
    if (!first_error) first_error = e;
    if (command == TRANS_COMMIT) {
      // A commit that went through is not taken back. If A commits and B fails, the log names A, C
      // gets an abort, and the call returns B's error.
      if (!committed.empty())
        Log_mesg(kSource, __LINE__, "Partial commit", 0,
                 "Commit of transaction %d failed (error %d) after servers %s committed", int(t->id), e, committed.c_str());
      command = TRANS_ABORT;
    } else if (command != TRANS_ABORT) {
      // Commands other than commit and abort stop at their first failure. They are not timed and
      // have no closing steps, so returning here skips nothing.
      vdb_errno = first_error;
      return -1;
    }
  }
  // 8.
  if (command == TRANS_COMMIT || command == TRANS_ABORT) {
    // A failed commit arrives here as TRANS_ABORT, so dlock_transaction_end gets 2 instead of 1.
    // These steps run even when servers reported errors.
    ssts_close_transaction(t);
    dlock_transaction_end(t, command == TRANS_COMMIT ? 1 : 2);
    reset_touched(t);
    t->stamp = 0;
    t->sequence = 1;
    free_notes(t);
  }
  // 9.
  if (timed) vdb_perf_commit_end(t);
  vdb_errno = first_error;
  return vdb_errno > 0 ? -1 : 0;
}

// Without a stored error the outputs become an empty string, 65535 and 0, and the result is 0.
// Null output pointers are skipped, and table needs room for DBP_TABLE_MAX + 1 bytes.
int vdb_get_detail_error(int32_t trans_id, char *table, int *company, int32_t *extra) {
  vdb_transaction *t = vdb_transaction_in_use(trans_id) ? find_transaction(trans_id) : nullptr;
  const vdb_update_error *e = t && t->error.number ? &t->error : nullptr;
  if (table) std::snprintf(table, DBP_TABLE_MAX + 1, "%s", e ? e->table : "");
  if (company) *company = e ? e->company : 65535;
  if (extra) *extra = e ? e->update_id : 0;
  return e ? e->number : 0;
}

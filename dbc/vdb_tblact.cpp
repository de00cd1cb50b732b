// Table actions: the permission and company checks, change_order in the shell, EXE_TBL_CNTR to
// every server of a table (mirrors locked first, a failing mirror undoing create_table), the
// transaction steps after clear_table and clr_ref_cnt, and the LOCK_TABLE and ALTER_TABLE senders.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_layer_int.h"
#include "dbc/vdb_refint.h"
#include "dbc/vdb_tabledef.h"

namespace {

// Carries out one table command for a caller's handle. vdb_table_action checks the request, lets
// vdb_ref_clear_table act first on a clear or drop, and hands the rest to send_table_command,
// which calls tbl_cntr for the cursor's servers in turn. An error comes back as -1 with its number
// in vdb_errno, so code that sends more requests after a failure saves that number first. Entries
// cleared or locked go on the transaction's touched list, which vdb_transaction_action works off
// at commit or abort.
const char kSource[] = "dbc/vdb_tblact.cpp";


// One EXE_TBL_CNTR on a server cursor: 0 or -1, *argument the driver's.
int tbl_cntr(vdb_server_cursor *sc, int32_t action, int32_t *argument, int32_t sequence, const char *name) {
  vdb_session *s = sc->entry->session;
  const dd_table *t = sc->entry->instance->table;
  dbc_message m;
  m.request.type = DBP_EXE_TBL_CNTR;
  DbpTblCntrRequest &r = m.request.tbl_cntr;
  r = DbpTblCntrRequest{};
  r.session = s->id;
  vdb_wire_table_name(r.table, t);
  r.company = sc->entry->instance->company;
  r.action = action;
  r.argument = *argument;
  r.sequence = sequence;
  vdb_trace("-> EXE_TBL_CNTR on s_id %d cursor %p (%s%03d) action %s arg %lu\n", int(s->id), static_cast<void *>(sc),
            t->name, int(r.company), name, static_cast<unsigned long>(uint32_t(*argument)));
  int rc = dbc_request_dd(s->server, s, &m);
  *argument = m.reply.tbl_cntr.argument;
  // The reply's argument has been stored by now even if the request failed, so callers pass a copy
  // of a value they still need.
  if (rc != 0) {
    vdb_trace("<- EXE_TBL_CNTR failed errno %d, arg %d\n", int(vdb_errno), int(*argument));
    return -1;
  }
  vdb_trace("<- EXE_TBL_CNTR ok; arg = %d\n", int(*argument));
  return 0;
}

void touch(vdb_transaction *t, vdb_table_entry *e) {
  for (int i = 0; i < t->ntouched; i++)
    if (t->touched[i] == e) return;
  // The array grows by one: with 2 entries a new one of 3 is made and the entry goes into slot 2.
  // The old array is freed only after the copy, so a failed allocation leaves the list as it was.
  auto **list = static_cast<vdb_table_entry **>(
      al_alloc(int32_t(sizeof(vdb_table_entry *)) * (t->ntouched + 1), AL_FREEABLE | AL_DEFAULT));
  if (!list) return;
  if (t->ntouched) std::memcpy(list, t->touched, sizeof(vdb_table_entry *) * size_t(t->ntouched));
  if (t->touched) al_free(t->touched);
  list[t->ntouched++] = e;
  t->touched = list;
}

// Aborts the driver transactions of the servers locked so far.
void abort_locked(const std::vector<vdb_server_cursor *> &locked) {
  // The results are not looked at, and a request can change vdb_errno, so the caller keeps the
  // number of the lock failure.
  for (vdb_server_cursor *sc : locked) {
    vdb_session *s = sc->entry->session;
    dbc_message m;
    m.request.type = DBP_EXE_DB_CNTR;
    m.request.db_cntr = DbpDbCntrRequest{s->id, int32_t(vdb_db_word(TRANS_ABORT)), {0, 0, 0}};
    dbc_request(s->server, &m);
    s->in_trans = 0;
  }
}

// EXE_TBL_CNTR of a command on every server cursor of a company cursor: 0 or -1.
int send_table_command(vdb_cursor *c, int command, int32_t *argument) {
  vdb_transaction *t = c->primary->entry->session->trans;
  const dd_table *table = c->primary->entry->instance->table;
  uint32_t word = vdb_table_word(command);
  const char *name = table_command_name(command);
  // 1. The audit servers of the table take part from their first table command on.
  for (vdb_server_cursor *sc = c->audit; sc; sc = sc->mirror)
    if (vdb_activate_server(sc->entry->session->server) != 0) return -1;
  // What the SQL network client queued for the session's server goes out first.
  vdb_sql_services.client_end_session(c->primary->entry->session);
  std::vector<vdb_server_cursor *> servers;
  for (vdb_server_cursor *sc = c->primary; sc; sc = sc->mirror) servers.push_back(sc);
  bool changes = command == TBL_LOCK_TABLE || command == TBL_CLR_REF_CNT || command == TBL_CLEAR_TABLE;
  // 3. A table on several servers is locked on each first.
  if (servers.size() > 1 && (changes || command == TBL_DROP_TABLE)) {
    // Drop locks with mode 1 and 0x4007, clr_ref_cnt with 2 and 0x4007, clear with 2 and 0x6007,
    // and a plain lock with 0 and 0x6007.
    int32_t mode = command == TBL_DROP_TABLE ? 1 : command == TBL_LOCK_TABLE ? 0 : 2;
    int32_t action = command == TBL_DROP_TABLE || command == TBL_CLR_REF_CNT ? 0x4007 : 0x6007;
    std::vector<vdb_server_cursor *> locked;
    for (vdb_server_cursor *sc : servers) {
      int32_t a = mode;
      // The server that refuses is not in the locked list yet: if the third of three fails, only
      // the first two are aborted.
      if (tbl_cntr(sc, action, &a, 1, table_command_name(TBL_LOCK_TABLE)) != 0) {
        int e = vdb_errno;
        if (!locked.empty()) abort_locked(locked);
        vdb_errno = e;
        *argument = a;
        return -1;
      }
      sc->entry->session->in_trans = 1;
      locked.push_back(sc);
    }
    // For LOCK_TABLE the locks just taken are the whole command.
    if (command == TBL_LOCK_TABLE) {
      *argument = 0;
      return 0;
    }
  }
  // 4.
  int32_t action = int32_t(word);
  // LOCK_TABLE gets here only for a table with one server, since the mirrored case has returned
  // above. An argument of 1 takes the 0x2000 bit out of the action word.
  if (command == TBL_LOCK_TABLE && *argument == 1) action &= ~0x2000;
  int32_t sequence = 1;
  // A clear with argument 0 and audit servers uses up a number of the counter that also stamps
  // buffered rows: at 1 it sends 1 and leaves 2. Other cases send a fixed 1.
  if (command == TBL_CLEAR_TABLE && *argument == 0 && c->audit) sequence = t->sequence++;
  // 5. Audit servers first for the commands they record.
  std::vector<vdb_server_cursor *> order;
  if (command == TBL_CREATE_TABLE || command == TBL_CLEAR_TABLE || command == TBL_DROP_TABLE)
    for (vdb_server_cursor *sc = c->audit; sc; sc = sc->mirror) order.push_back(sc);
  order.insert(order.end(), servers.begin(), servers.end());
  int32_t given = *argument;
  for (size_t i = 0; i < order.size(); i++) {
    // Each server gets the value the caller gave, not the reply of the server before it. The
    // caller ends up with the last reply.
    int32_t a = given;
    if (tbl_cntr(order[i], action, &a, sequence, name) != 0) {
      int e = vdb_errno;
      *argument = a;
      if (i > 0) {
        Log_mesg(kSource, __LINE__, "mirror-table", 0, "error in copy db on '%s' error %d", table->name, e);
        // Only create_table is undone, by dropping the table where it had succeeded: a failure at
        // i = 2 drops it on order[0] and order[1]. A drop that fails is logged and the loop goes
        // on.
        if (command == TBL_CREATE_TABLE)
          for (size_t k = 0; k < i; k++) {
            int32_t zero = 0;
            if (tbl_cntr(order[k], int32_t(vdb_table_word(TBL_DROP_TABLE)), &zero, 1,
                         table_command_name(TBL_DROP_TABLE)) != 0)
              Log_mesg(kSource, __LINE__, "un-CRT", 0, "undo action %d fails on '%s' (error %d)", TBL_DROP_TABLE,
                       table->name, int(vdb_errno));
          }
      }
      vdb_errno = e;
      return -1;
    }
    // Set server by server, so when a later one fails, the sessions that made the change are
    // already marked.
    if (changes) {
      order[i]->entry->session->updated = 1;
      order[i]->entry->session->in_trans = 1;
    }
    *argument = a;
  }
  return 0;
}

}  // namespace

// What *argument means depends on the command: for change_order it is a key number, for
// clear_table 0 means a clear inside the running transaction. Commands that reach the servers get
// it replaced by a driver's reply.
int vdb_table_action(int32_t *argument, int company, vdb_table *handle, int command) {
  vdb_set_detail_text("");
  if (!handle || !handle->table) {
    vdb_errno = VDB_E_BAD_CURSOR;
    return -1;
  }
  // 65535 stands for no company given and falls back on the handle's own. If that is 65535 too, or
  // the number lies outside 0 to 999, the call fails: 999 passes, 1000 does not.
  if (company == 65535) company = handle->company;
  if (company == 65535 || company < 0 || company > 999) {
    Log_mesg(kSource, __LINE__, "No Compnr", 0, "Unknown compnr for %s on '%s'.", table_command_name(command),
             handle->table->name);
    vdb_errno = VDB_E_COMPNR;
    return -1;
  }
  vdb_cursor *c = vdb_handle_cursor(handle, company);
  if (!c) return -1;
  if (!vdb_logged_on()) {
    vdb_errno = VDB_E_NOT_LOGGED_ON;
    return -1;
  }
  if (vdb_check_cursor(c) != 0) return -1;
  vdb_cursor_extra *x = vdb_extra(c);
  if (!x) return -1;
  const dd_table *t = handle->table;
  vdb_transaction *trans = handle->trans;
  // 3.
  if (command >= TBL_CREATE_TABLE && command <= TBL_LOCK_TABLE &&
      vdb_action_check(t, nullptr, command, c->company, c->mapped) != 0) {
    Log_mesg(kSource, __LINE__, "check_perm", 0, "Unallowed operation (%s) on '%s'", table_command_name(command), t->name);
    return -1;
  }
  // 4.
  if (command == TBL_DROP_TABLE && c->mapped != c->company) {
    Log_mesg(kSource, __LINE__, "compnr", 0, "Unallowed operation (%s) for mapped compnr (%03d mapped to %03d)",
             table_command_name(command), int(c->company), int(c->mapped));
    vdb_errno = VDB_E_COMPNR_MAPPING;
    return -1;
  }
  // A clear that commits or aborts would take the transaction's other changes with it.
  if ((command == TBL_CLEAR_TABLE && *argument != 0) || command == TBL_CLR_REF_CNT) {
    if (vdb_trans_has_updates(trans)) {
      vdb_errno = VDB_E_IN_TRANSACTION;
      return -1;
    }
  }
  // 5. The references of the rows first; done (or failed) there, the action ends.
  if (command == TBL_CLEAR_TABLE || command == TBL_DROP_TABLE) {
    // A positive result means the command has been dealt with there and becomes 0, a negative one
    // becomes -1, and 0 lets the command go on to the servers.
    int done = vdb_ref_clear_table(c, command, *argument);
    if (done != 0) return done > 0 ? 0 : -1;
  }
  // 6.
  if (command == TBL_CHANGE_ORDER) {
    const dd_key *key = get_dd_key(t, *argument);
    if (!key) {
      Log_mesg(kSource, __LINE__, "Wrong order", 0, "Illegal key %d specified for table '%s'.", int(*argument), t->name);
      vdb_errno = VDB_E_ILLEGAL_KEY;
      return -1;
    }
    c->key = *argument;
    c->key_duplicates = key->duplicates;
    // A current record or position belongs to the old key order, so both marks go with it.
    x->state &= ~(CUR_RECORD | CUR_POSITION);
    return 0;
  }
  // Rows buffered before the clear have to reach the servers ahead of it, or they would be applied
  // to the emptied table.
  if (command == TBL_CLEAR_TABLE && *argument == 0) {
    trans->sequence = 1;
    if (dbc_flush_updates(c->primary->entry->session) != 0) return -1;
  }
  // 7.
  int rc = send_table_command(c, command, argument);
  // 8.
  if (rc == 0 && command == TBL_CLEAR_TABLE) {
    touch(trans, c->primary->entry);
    x->state &= ~(CUR_RECORD | CUR_POSITION | CUR_LOCKED);
  }
  if (rc == 0 && command == TBL_LOCK_TABLE) {
    x->state |= CUR_TABLE_LOCKED;
    for (vdb_server_cursor *sc = c->primary; sc; sc = sc->mirror) {
      // Mirrors are marked and touched too, because reset_touched takes the mark off only from
      // entries on the touched list.
      sc->entry->marks |= VDB_ENTRY_TABLE_LOCKED;
      touch(trans, sc->entry);
    }
  }
  // 9.
  if (rc != 0 && vdb_errno == VDB_E_BUFFERED_UPDATE && trans->error.number) vdb_errno = trans->error.number;
  // Kept aside because vdb_transaction_action sets vdb_errno itself, to 0 when it succeeds, which
  // would hide the failure of the command.
  int first = rc != 0 ? vdb_errno : 0;
  if (command == TBL_CLR_REF_CNT || (command == TBL_CLEAR_TABLE && *argument != 0)) {
    if (vdb_transaction_action(rc == 0 ? TRANS_COMMIT : TRANS_ABORT, trans->id) != 0 && !first) first = vdb_errno;
  }
  if (first) {
    vdb_errno = first;
    return -1;
  }
  return 0;
}

// Locks on the one server of the given cursor. Mirrors are not followed and the entry is neither
// marked nor touched, unlike LOCK_TABLE in vdb_table_action. On success the result is the driver's
// argument, not a plain 0.
int vdb_lock_table(vdb_server_cursor *c, int company, int lock_type) {
  vdb_session *s = c->entry->session;
  const dd_table *t = c->entry->instance->table;
  vdb_trace("-> LOCK_TABLE: send lock table %s compnr %d lock type %d to server %p session id %d\n", t->name, company,
            lock_type, static_cast<void *>(s->server), int(s->id));
  dbc_message m;
  m.request.type = DBP_EXE_TBL_CNTR;
  DbpTblCntrRequest &r = m.request.tbl_cntr;
  r = DbpTblCntrRequest{};
  r.session = s->id;
  vdb_wire_table_name(r.table, t);
  r.company = uint16_t(company);
  r.action = lock_type == 1 ? 0x6007 : 0x4007;
  r.argument = lock_type;
  r.sequence = 1;
  int rc = dbc_request_dd(s->server, s, &m);
  vdb_trace("<- LOCK_TABLE returns %d\n", rc == 0 ? int(m.reply.tbl_cntr.argument) : -1);
  if (rc != 0) return -1;
  s->in_trans = 1;
  return m.reply.tbl_cntr.argument;
}

int vdb_alter_table(const char *table, int company, int mode) {
  // The lookup runs with DDM_NEW on and DDM_NORMAL off. The old bits go back before the result is
  // tested, so that no return path leaves the mode changed.
  uint16_t bits = dd_mode_bits();
  dd_mode_restore(uint16_t((bits | DDM_NEW) & ~DDM_NORMAL));
  dd_table *t = get_dd_table(table);
  dd_mode_restore(bits);
  if (!t || !t->default_row) {
    vdb_errno = VDB_E_DD_MISSING;
    Log_mesg(kSource, __LINE__, "NO DD", 0, "Tname '%s' not found\n", table ? table : "");
    return -1;
  }
  vdb_session *s = nullptr;
  vdb_server *srv = nullptr;
  TdServerList list;
  // Only the first server group of the table is tried, and a failure to find a session there is
  // reported as VDB_E_NO_SERVER.
  if (get_table_servers(t->name, company, &list) != 0 || list.count == 0 ||
      vdb_find_view(1, &s, &srv, list.groups[0]) != 0) {
    vdb_errno = VDB_E_NO_SERVER;
    return -1;
  }
  // The request gets its own copy of the default row, int_len bytes long.
  std::vector<uint8_t> row(t->default_row, t->default_row + t->int_len);
  vdb_trace("-> ALTER_TABLE: send alter table %s compnr %d to server %p session id %d\n", t->name, company,
            static_cast<void *>(srv), int(s->id));
  dbc_message m;
  m.request.type = DBP_ALTER_TABLE;
  DbpAlterTableRequest &r = m.request.alter_table;
  r = DbpAlterTableRequest{};
  std::snprintf(r.table, sizeof r.table, "%s", t->name);
  r.company = company;
  r.mode = mode;
  r.session = s->id;
  r.default_row = std::move(row);
  int rc = dbc_request_dd(srv, s, &m);
  vdb_trace("<- ALTER_TABLE returns %d\n", rc == 0 ? int(m.reply.alter_table.result) : -1);
  return rc == 0 ? m.reply.alter_table.result : -1;
}

// Table commands: EXE_TBL_CNTR, the table command on an attached cursor (permission, the
// transaction rules of its options, the open of the table, a transaction it starts and aborts
// again) and dbms_exec_table, the one way to the layer's table-action slot, which repeats the
// action on the shadow table of a multi-language table.
#include <cstring>

#include "base/al_log.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_ddcache.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_main.h"
#include "driver/dbs_profile.h"
#include "driver/dbs_role.h"
#include "driver/dbs_session.h"
#include "driver/dbs_update.h"
#include "proto/dbp_names.h"

namespace {

const char kSource[] = "dbs_table_cmd";


// A range test, so it rests on the numeric order of the DBS_T_ codes; the alter command lies
// within the range and is taken out by name.
bool legal_table_command(int op) { return op >= DBS_T_CREATE_INDEX && op <= DBS_T_UPD_STATISTICS && op != DBS_T_ALTER_TABLE; }

// The table-action slot, timed for the statistics under the table command's class.
int table_slot(dbs_cursor *c, uint32_t command, int32_t *argument) {
  const dbms_slots &slots = c->table->session->server->slots;
  // A layer without this slot has nothing to do, which counts as success.
  if (!slots.table_action) return 0;
  // The low byte is the table command and the bits above it are its options. The timer class needs
  // the bare command, while the slot gets the whole word.
  int op = int(command & 0xFF);
  dbs_timer_start(DBS_CLASS_TABLE + op);
  int64_t start = dbs_measure_now_us();
  int rc = slots.table_action(c, command, argument);
  dbs_statistics_count(DBS_STAT_UPDATE, dbs_measure_now_us() - start);
  dbs_timer_stop();
  return rc;
}

// Whether the shadow table has the index an index command names: every index, or one of that
// number that the shadow table has.
bool shadow_has_index(const dbs_dd *shadow, int32_t number) {
  return number == DBS_ALL_INDEXES || dbs_find_index_by_number(shadow, number) != nullptr;
}

// The action repeated on the shadow table of a multi-language table.
int repeat_on_shadow(dbs_cursor *c, uint32_t command, int32_t *argument) {
  dbs_session_table *t = c->table;
  int op = int(command & 0xFF);
  const char *name = dbs_table_command_name(op);
  switch (op) {
    case DBS_T_CREATE_INDEX:
    case DBS_T_DROP_INDEX:
      // The main table's index may have no counterpart here; that is success, not an error.
      if (!shadow_has_index(t->dd->shadow, *argument)) {
        dbs_log_debug_printf("\nMLF: no corresponding index on shadow table");
        return 0;
      }
      break;
    case DBS_T_CREATE_TABLE:
    case DBS_T_CLEAR_TABLE:
    case DBS_T_DROP_TABLE:
    case DBS_T_LOCK_TABLE:
    case DBS_T_UPD_STATISTICS:
      break;
    // Any other command stays with the main table and succeeds here without a call of the slot.
    default:
      dbs_log_debug_printf("MLF: no action on shadow table for com_code %ld (%s)", long(op), name);
      return 0;
  }
  dbs_cursor *shadow = dbs_table_cursor(t->shadow);
  if (!shadow) return -1;
  const char *physical = t->dd->shadow->physical_name ? t->dd->shadow->physical_name : t->dd->table_name;
  dbs_log_debug_printf("\nMLF: repeating table_action com_code %ld (%s) on shadow table %s", long(op), name, physical);
  // The slot works on a copy, so whatever it writes there does not change the argument the caller
  // gets back for the main table.
  int32_t shadow_argument = *argument;
  // Cleared so that the tests below see the code of this call and not one left by the main table's
  // action.
  dbs_errno = 0;
  int rc = table_slot(shadow, command, &shadow_argument);
  // A shadow table that does not exist needs no lock.
  if (rc < 0 && op == DBS_T_LOCK_TABLE && dbs_errno == DBS_E_NO_TABLE) {
    dbs_errno = 0;
    rc = 0;
  }
  // The main table has just been created, so a shadow table already there is left over from an
  // earlier one. It is dropped and the create tried once more; a second failure stands.
  if (rc < 0 && op == DBS_T_CREATE_TABLE && dbs_errno == DBS_E_TABLE_EXISTS) {
    dbs_log_debug_printf("\nE_VDB_TABLE_EXIST: drop orphaned shadow table");
    int32_t zero = 0;
    dbs_errno = 0;
    // Swaps the command byte for the drop and keeps the option bits. When the drop fails, `rc` is
    // still that of the first create, while dbs_errno is the drop's.
    if (table_slot(shadow, (command & ~0xFFu) | DBS_T_DROP_TABLE, &zero) >= 0) {
      dbs_log_debug_printf("\nE_VDB_TABLE_EXIST: retry DB_CREATE_TABLE for the shadow table");
      dbs_errno = 0;
      // The first try had this copy in its hands, so the retry starts from the caller's value
      // again.
      shadow_argument = *argument;
      rc = table_slot(shadow, command, &shadow_argument);
    } else {
      dbs_log_debug_printf("\nE_VDB_TABLE_EXIST: retry DB_CREATE_TABLE for the shadow table faileddbs_errno=%d.",
                           dbs_errno);
    }
  }
  dbs_log_debug_printf("\nMLF: done executing table_action on shadow table, ret = %d", rc);
  if (rc < 0) dbs_log_debug_printf(" dbs_errno = %d", dbs_errno);
  return rc;
}

}  // namespace

// ---- dbms_exec_table ----------------------------------------------------------------------

int dbms_exec_table(dbs_cursor *c, uint32_t command, int32_t *argument) {
  dbs_session_table *t = c->table;
  dbs_session *s = t->session;
  int op = int(command & 0xFF);
  dbs_log_debug_printf("\ndbms_exec_table : cursor %p", static_cast<void *>(c));
  if (dbs_log_mode() & DBS_LOG_TABLE) dbs_log_table_action(op, s->id, c, *argument);
  if (op == DBS_T_START_IMPORT || op == DBS_T_END_IMPORT) {
    bool running = t->flags & DBS_ST_IMPORT;
    // True for a start while an import runs and for an end while none does; both are refused
    // before the layer is called.
    if ((op == DBS_T_START_IMPORT) == running) {
      dbs_errno = DBS_E_ILLEGAL_STATE;
      dbs_mesg_begin("Import", kSource, __LINE__);
      dbs_mesg_append(running ? "\nImport of %s already running" : "\nNo import of %s running", t->dd->table_name);
      dbs_mesg_flush(kSource, __LINE__);
      dbs_log_table_error();
      return -1;
    }
    t->flags = uint8_t(op == DBS_T_START_IMPORT ? t->flags | DBS_ST_IMPORT : t->flags & ~DBS_ST_IMPORT);
  }
  int rc = table_slot(c, command, argument);
  // A drop that finds no main table still goes on to the shadow table, which may exist without it.
  bool dropped_none = rc < 0 && op == DBS_T_DROP_TABLE && dbs_errno == DBS_E_NO_TABLE;
  if ((rc >= 0 || dropped_none) && t->dd->shadow && t->shadow && !dbs_shared_dd_mode()) {
    // The repeat clears dbs_errno. For a drop that found no table `rc` stays negative, and
    // dbs_cursor_table_command tests for DBS_E_NO_TABLE afterwards, so the code is put back.
    int32_t kept = dbs_errno;
    int shadow_rc = repeat_on_shadow(c, command, argument);
    // A failure on the shadow table fails the whole command, although the action on the main table
    // has been done; nothing is undone here.
    if (shadow_rc < 0) {
      rc = shadow_rc;
    } else {
      dbs_errno = kept;
    }
  }
  if (rc >= 0 && (op == DBS_T_CLEAR_TABLE || op == DBS_T_LOCK_TABLE)) dbs_touch_table(t);
  if (rc < 0) dbs_log_table_error();
  return rc;
}

// ---- The table command on a cursor ----------------------------------------------------------

int dbs_cursor_table_command(dbs_cursor *c, uint32_t command, int32_t *argument) {
  dbs_session_table *t = c->table;
  dbs_session *s = t->session;
  int op = int(command & 0xFF);
  // Bytes of no table command never reach the database layer.
  if (!legal_table_command(op)) {
    Log_mesg(kSource, __LINE__, "illegal opr", 0, "Illegal table operation %ld\n", long(op));
    dbs_errno = DBS_E_ILLEGAL_STATE;
    return -1;
  }
  // These commands change what the cached definition describes. It is invalidated before any of
  // the checks below, so also for a command that is then refused.
  if (op == DBS_T_CREATE_INDEX || op == DBS_T_DROP_INDEX || op == DBS_T_CREATE_TABLE || op == DBS_T_DROP_TABLE)
    dbs_shm_invalidate(t->dd->table_name);
  // The permission bit rides in the argument. It has to be taken out before the tests below, which
  // compare the argument with 0 and 1, and before the layer reads it.
  if (*argument & DBS_TA_CHECK_PERMISSION) {
    if (!dbs_shared_dd_mode() && op >= DBS_T_CREATE_TABLE && op <= DBS_T_LOCK_TABLE &&
        dbs_check_table_permission(t->dd, op) < 0) {
      Log_mesg(kSource, __LINE__, "Check perm", 0, "No permission for table");
      // Keeps the check's own code when it set one, so that a refusal never returns without a
      // code.
      if (!dbs_errno) dbs_errno = DBS_E_PERMISSION;
      return -1;
    }
    *argument &= ~DBS_TA_CHECK_PERMISSION;
  }
  // A lock with argument 1 loses its transaction option here, so further down it neither starts a
  // transaction nor marks one as updated.
  if (op == DBS_T_LOCK_TABLE && *argument == 1) command &= ~DBS_TO_IN_TRANSACTION;
  if ((command & DBS_TO_NOT_READ_ONLY) && (s->status & DBS_TRANS_READ_ONLY)) {
    dbs_errno = DBS_E_READ_ONLY;
    return -1;
  }
  // Within a running transaction three things are refused: a command whose options forbid one, a
  // lock with argument 0 unless the transaction has a table lock already, and a clear with an
  // argument other than 0 once there are changes.
  if (s->status & DBS_TRANS_STARTED) {
    // A clear that commits must not commit changes of the transaction along with it.
    bool refused = (command & DBS_TO_NO_TRANSACTION) ||
                   (op == DBS_T_LOCK_TABLE && *argument == 0 && !(s->status & DBS_TRANS_TABLE_LOCK)) ||
                   (op == DBS_T_CLEAR_TABLE && *argument != 0 && (s->status & DBS_TRANS_UPDATED));
    if (refused) {
      dbs_errno = DBS_E_IN_TRANSACTION;
      return -1;
    }
  }
  // A cursor already open is used as it is. For a drop, an open that failed before is not tried
  // again, as the table is to go anyway.
  bool skip_open = (c->flags & DBS_CURSOR_OPENED) || ((c->flags & DBS_CURSOR_OPEN_FAILED) && op == DBS_T_DROP_TABLE);
  if (!skip_open && dbs_prepare_cursor(s, c, false) < 0) {
    // Failures of the open that the command can live with: a create expects no table, and a drop
    // or a lock with argument 1 goes on in spite of a corrupt definition.
    bool goes_on = (op == DBS_T_CREATE_TABLE && dbs_errno == DBS_E_NO_TABLE) ||
                   (op == DBS_T_DROP_TABLE && dbs_errno == DBS_E_CORRUPT_DD) ||
                   (op == DBS_T_LOCK_TABLE && *argument == 1 && dbs_errno == DBS_E_CORRUPT_DD);
    if (!goes_on) return -1;
    // For a create the missing table is the normal case, so its code goes. The other two keep
    // theirs until the layer has answered.
    if (op == DBS_T_CREATE_TABLE) dbs_errno = 0;
  }
  bool started_here = false;
  // Counting rows needs a transaction as well but changes nothing, so it does not set the updated
  // mark below.
  if ((command & DBS_TO_IN_TRANSACTION) || op == DBS_T_NR_ROWS) {
    if (!(s->status & DBS_TRANS_STARTED)) {
      // Starting the transaction may change dbs_errno, which can still hold the code of a
      // tolerated open.
      int32_t kept = dbs_errno;
      if (dbs_ensure_transaction(s) < 0) return -1;
      dbs_errno = kept;
      // Remembered so that a failure aborts only a transaction begun here, never one the caller
      // had running.
      started_here = true;
    }
    if (command & DBS_TO_IN_TRANSACTION) s->status |= DBS_TRANS_UPDATED;
  }
  // A drop and a lock with argument 1 go into the layer with the open's code still set; every
  // other command starts from 0.
  if (op != DBS_T_DROP_TABLE && !(op == DBS_T_LOCK_TABLE && *argument == 1)) dbs_errno = 0;
  c->flags |= DBS_CURSOR_USED;
  int rc = dbms_exec_table(c, command, argument);
  // The code an open left for a table dropped or locked all the same is no failure of the command.
  if (rc >= 0) dbs_errno = 0;
  if (rc >= 0 && op == DBS_T_CLEAR_TABLE) s->status &= ~uint32_t(DBS_TRANS_TABLE_LOCK);
  // Also when there was no table to drop: without the flag, the next command other than a drop
  // opens the table anew and does not rely on one that is gone.
  if (op == DBS_T_DROP_TABLE && (rc >= 0 || dbs_errno == DBS_E_NO_TABLE)) c->flags &= uint8_t(~DBS_CURSOR_OPENED);
  if (rc >= 0 && op == DBS_T_LOCK_TABLE) s->status |= DBS_TRANS_TABLE_LOCK;
  // Undoes the transaction this command began and clears its status flags, then gives the caller
  // the code of the failed action and not that of the abort.
  if (rc < 0 && started_here) {
    int32_t kept = dbs_errno;
    dbs_transaction_event(DBS_TRANS_ABORT, s);
    s->status &= ~uint32_t(DBS_TRANS_FLAGS);
    dbs_errno = kept;
  }
  return rc;
}

int dbs_cursor_table_action(int32_t cursor_id, uint32_t command, int32_t *argument) {
  dbs_cursor *c = dbs_find_cursor(cursor_id);
  if (!c) {
    Log_mesg(kSource, __LINE__, "Illegal cursor id", 0, "Illegal cursor id %d to ptr %p.", cursor_id,
             static_cast<void *>(c));
    return -1;
  }
  return dbs_cursor_table_command(c, command, argument);
}

// ---- What the commands share ------------------------------------------------------------------

dbs_session *dbs_request_session(int32_t id) {
  dbs_session *s = dbs_find_session(id);
  if (!s) {
    Log_mesg(kSource, __LINE__, "Illegal session id", 0, "Illegal session id %d mapped to %p.", id,
             static_cast<void *>(s));
    dbs_errno = DBS_E_SESSION_ID;
  }
  return s;
}

int32_t dbs_command_cursor(dbs_session *s, const char *table, int company, int kind, const char *keyword,
                           std::vector<DbpMissingTable> *missing) {
  int32_t id = 0;
  // Cursor ids returned are tested against 0 by the caller, so 0 stands for each failure below.
  if (dbs_attach_cursor(s->id, &id, table, company, kind) == 0) return id;
  // The reply names the definitions that are missing.
  if (dbs_errno == DBS_E_DD_MISSING) {
    fill_missing_dd(table, missing, company);
  } else if (dbs_errno == DBS_E_NO_TABLE) {
    // the shell expects it and says so itself
  } else if (dbs_errno) {
    Log_mesg(kSource, __LINE__, "Attach cursor", 0, "Attach cursor for %s%03d failed s_id %d (e=%d)", table, company,
             s->id, dbs_errno);
  } else {
    Log_mesg(kSource, __LINE__, keyword, 0, "E_VDB_BAD_CURSOR set on %s%03d", table, company);
    // The attach failed without a code; one is set so that the client is not left with a failure
    // and an error of 0.
    dbs_errno = DBS_E_BAD_CURSOR;
  }
  return 0;
}

// ---- EXE_TBL_CNTR ---------------------------------------------------------------------------

int dbs_exec_table_command(dbs_message *m) {
  const DbpTblCntrRequest &rq = m->request.tbl_cntr;
  DbpTblCntrReply &reply = m->reply.tbl_cntr;
  // Set first, so that a request that ends early sends its own argument back.
  reply.argument = rq.argument;
  reply.missing.clear();
  dbs_errno = 0;
  if (dbs_server) dbs_server->session_id = rq.session;
  dbs_session *s = dbs_request_session(rq.session);
  if (!s) return -1;
  uint32_t command = uint32_t(rq.action);
  int op = int(command & 0xFF);
  int kind;
  if (op == DBS_T_CREATE_TABLE) {
    kind = DBS_CURSOR_DEDICATED;
  } else if (op == DBS_T_LOCK_TABLE) {
    // A lock clears the pending definitions and goes on, where the commands in the branch below
    // are refused as long as there are any.
    cleanup_pending_dd();
    kind = rq.argument == 1 ? DBS_CURSOR_DEDICATED : DBS_CURSOR_NORMAL;
  } else {
    if (detect_pending_dd()) {
      // Nothing is attached or run in this case: the reply lists the missing definitions and the
      // request ends with DBS_E_DD_MISSING.
      find_missing_dds(&reply.missing);
      dbs_errno = DBS_E_DD_MISSING;
      return -1;
    }
    kind = (command & DBS_TO_IN_TRANSACTION) ? DBS_CURSOR_DUB : DBS_CURSOR_NORMAL;
  }
  int32_t id = dbs_command_cursor(s, rq.table, rq.company, kind, "dbs_exec_table", &reply.missing);
  if (!id) return -1;
  s->wait = rq.sequence;
  // The request is const, so the command works on a copy; what the command leaves in it goes into
  // the reply, also after a failure.
  int32_t argument = rq.argument;
  int rc = dbs_cursor_table_command(dbs_find_cursor(id), command, &argument);
  reply.argument = argument;
  // Positive results of the layer are not passed on; the outcome is 0 or -1.
  return rc < 0 ? -1 : 0;
}

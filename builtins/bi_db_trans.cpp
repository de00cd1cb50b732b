// The database session of a 4GL process (its own, the shell's shared one, or its master's) and
// the transaction built-ins: commit, abort, read-only, flush, the transaction test, the
// transaction modes, the schedule point and the permission built-in's registration.
#include <cstdio>
#include <cstring>

#include "base/db_errors.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "builtins/bi_db.h"
#include "builtins/bi_db_error.h"
#include "builtins/bi_db_trans.h"
#include "builtins/builtins_seam.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"


namespace {

// The mode of a process decides in ensure_db_session where its session comes from. The two
// built-ins that change the mode leave MODE_SLAVE alone, so a slave cannot leave its master's
// transaction through them.
constexpr uint8_t MODE_OWN = 0, MODE_SHARED = 1, MODE_SLAVE = 2;
// Zero until a shared session is started. An id the layer no longer reports as in use is replaced
// by a new session.
int32_t shared_session = 0;  // "vshell(main)", started once

bool db_traced() { return (vm_trace_word & DBG_VDBACT) != 0; }
bool is_slave(const proc_header *p) { return p->db_trans_mode == MODE_SLAVE; }

// An id of 0 means failure and goes to vm_fatal, with the layer's own detail text when there is
// one, else with the text al_db_errtext gives for the error number.
int32_t start_session(const char *name) {
  int32_t id = vdb_start_session(name);
  if (id == 0) {
    const char *detail = vdb_detail_text();
    int e = vdb_errno;
    vm_fatal("Can not start VDB session (vdb_errno %d: %s)", e,
             detail && *detail ? detail : (al_db_errtext ? al_db_errtext(e) : ""));
  }
  return id;
}

// The end of a transaction built-in: the error stored, the CPU boost ended, the result.
void finish(proc_header *p, int error, bool boost_ends) {
  db_store_error(p, error, nullptr);
  if (boost_ends) del_bonus_ticks();
  result_lval(error);
}

// A transaction command of a process that is not a slave: its error after the handling.
int transaction_command(proc_header *p, int command) {
  // vdb_errno is taken as the error only after a non-zero return. The handling below may turn it
  // into another value, and that value is what the built-in reports.
  int error = vdb_transaction_action(command, p->db_trans_id) == 0 ? 0 : vdb_errno;
  if (command == TRANS_COMMIT && db_traced())
    vm_tracef("%s stree %ld err %d\n", db_command_name(command), long(p->db_trans_id), error);
  if (error) error = db_error_handling(nullptr, -1, error, command, 0, DB_KIND_TRANSACTION);
  return error;
}

// A commit needs a session, a process that is not a slave, and the consent of the commit retry
// test. The retry state is renewed only after a commit without error.
int bi_commit_transaction(int) {
  DbProfileAnchor anchor("commit  ");
  proc_header *p = cur_proc;
  vdb_set_detail_text("");
  // Read on entry because a slave's suppressed commit runs no action that would give it an error
  // of its own; this value is then its result.
  int error = vdb_errno;
  if (ensure_db_session(p) == 0) {
    if (is_slave(p)) {
      if (db_traced()) vm_tracef("Global Transaction (slave) commit suppressed\n");
    } else {
      // When the retry test says no, the built-in leaves at once: nothing is committed, no error
      // is stored and no result is set.
      if (db_test_retry() > 0 && p->db_test_retry == 1 && !db_commit_retry_test(p)) return BI_DONE;
      error = transaction_command(p, TRANS_COMMIT);
      // Once the program has been resumed elsewhere, finish must not run, since it would store an
      // error and set a result for a call that is over.
      if (db_resumed_elsewhere()) return BI_DONE;
      if (error == 0) {
        retry_point_1_reset();
        if (p->db_test_retry == -1) p->db_test_retry = 0;
        sql_save_retry_values(p);
      }
    }
  } else {
    error = vdb_errno;
  }
  finish(p, error, true);
  return BI_DONE;
}

int bi_abort_transaction(int) {
  DbProfileAnchor anchor("abort   ");
  proc_header *p = cur_proc;
  int error = vdb_errno;
  if (ensure_db_session(p) == 0) {
    if (is_slave(p)) {
      if (db_traced()) vm_tracef("Global Transaction (slave) abort suppressed\n");
    } else {
      error = transaction_command(p, TRANS_ABORT);
      if (db_resumed_elsewhere()) return BI_DONE;
    }
  }
  finish(p, error, true);
  return BI_DONE;
}

int bi_set_transaction_readonly(int) {
  proc_header *p = cur_proc;
  int error = vdb_errno;
  if (ensure_db_session(p) == 0) {
    error = transaction_command(p, TRANS_READ_ONLY);
    if (db_resumed_elsewhere()) return BI_DONE;
  }
  // The CPU boost stays on, unlike after a commit or an abort.
  finish(p, error, false);
  return BI_DONE;
}

int bi_db_flush(int) {
  proc_header *p = cur_proc;
  int error = vdb_errno;
  if (ensure_db_session(p) == 0) {
    vdb_transaction *t = vdb_get_transaction(p->db_trans_id);
    // An unknown transaction gives the layer's error, a transaction without sessions has nothing
    // to flush and gives 0, and otherwise the flush decides.
    error = !t ? vdb_errno : t->sessions && dbc_flush_updates(t->sessions) != 0 ? vdb_errno : 0;
    if (db_traced()) vm_tracef("%s stree %ld err %d\n", db_command_name(TRANS_FLUSH), long(p->db_trans_id), error);
    if (error) error = db_error_handling(nullptr, -1, error, TRANS_FLUSH, 0, DB_KIND_TRANSACTION);
    if (db_resumed_elsewhere()) return BI_DONE;
  }
  finish(p, error, false);
  return BI_DONE;
}

int bi_db_transaction_is_on(int) {
  proc_header *p = cur_proc;
  int32_t on = 0;
  // The answer is read from a refusal: TRANS_NOT_ACTIVE fails with VDB_E_IN_TRANSACTION while a
  // transaction runs. A failure for another reason counts as off, and so does a slave.
  if (!is_slave(p) && ensure_db_session(p) == 0)
    on = vdb_transaction_action(TRANS_NOT_ACTIVE, p->db_trans_id) != 0 && vdb_errno == VDB_E_IN_TRANSACTION;
  result_lval(on);
  return BI_DONE;
}

int bi_db_set_notransaction(int) {
  // The mode matters only when a session is next looked for: ensure_db_session returns early while
  // db_trans_id is set.
  if (!is_slave(cur_proc)) cur_proc->db_trans_mode = MODE_SHARED;
  return BI_DONE;
}

int bi_db_set_transaction(int) {
  if (!is_slave(cur_proc)) cur_proc->db_trans_mode = MODE_OWN;
  return BI_DONE;
}

int bi_db_set_child_transaction(int argc) {
  cur_proc->db_child_trans = bi_opt_lval(argc, 1) != 0;
  ensure_db_session(cur_proc);
  return BI_DONE;
}

int bi_db_get_child_transaction(int) {
  result_lval(cur_proc->db_child_trans);
  return BI_DONE;
}

int bi_db_schedule(int) {
  for (int i = 0; i < 3; i++) vdb_schedule();
  return BI_DONE;
}

}  // namespace

// The profiling flag is read once and kept in open_, so the destructor closes exactly what was
// opened, even if the flag changes during the built-in.
DbProfileAnchor::DbProfileAnchor(const char *fixed_label)
    : open_((vm_regs.vm_flags & VM_PROFILING) != 0), fixed_(fixed_label) {
  if (open_) vm_debugger.prof_builtin_on();
}

DbProfileAnchor::~DbProfileAnchor() {
  if (!open_) return;
  if (fixed_) vm_debugger.prof_builtin_off("%s", fixed_);
  else vm_debugger.prof_builtin_off("%s%s", table_, table_);
}

// Gives the process a session id if it has none: 0 when it has one afterwards, else -1. An id
// already set is not checked again.
int ensure_db_session(proc_header *p) {
  if (!p) return -1;
  if (p->db_trans_id) return 0;
  // A slave whose master is itself or has ended gets a session of its own. The test against its
  // own pid also keeps the call for the master below from recursing on the same process.
  if (p->db_trans_mode == MODE_SLAVE && (p->db_master_pid == p->pid || !find_process(p->db_master_pid))) {
    p->db_trans_mode = MODE_OWN;
    p->db_master_pid = p->pid;
  }
  switch (p->db_trans_mode) {
    case MODE_SHARED:
      if (!shared_session || !vdb_transaction_in_use(shared_session)) shared_session = start_session("vshell(main)");
      p->db_trans_id = shared_session;
      break;
    case MODE_SLAVE: {
      proc_header *master = find_process(p->db_master_pid);
      // The master may not have used the database yet, so its session is started first and its id
      // then copied.
      if (ensure_db_session(master) != 0) return -1;
      p->db_trans_id = master->db_trans_id;
      if (db_traced())
        vm_tracef("Child (pid = %ld) uses session of parent (pid = %ld\n", long(p->pid), long(master->pid));
      break;
    }
    default:
      p->db_trans_id = start_session(p->program[0] ? p->program : p->object_name);
      break;
  }
  return p->db_trans_id ? 0 : -1;
}

void db_trans_builtins_install() {
  static constexpr bi_row rows[] = {
      {"commit.transaction", bi_commit_transaction},
      {"abort.transaction", bi_abort_transaction},
      {"set.transaction.readonly", bi_set_transaction_readonly},
      {"db.flush", bi_db_flush},
      {"db.transaction.is.on", bi_db_transaction_is_on},
      {"db.set.notransaction", bi_db_set_notransaction},
      {"db.set.transaction", bi_db_set_transaction},
      {"db.set.child.transaction", bi_db_set_child_transaction},
      {"db.get.child.transaction", bi_db_get_child_transaction},
      {"db.schedule", bi_db_schedule},
      {"db.max.retry", bi_db_max_retry},
  };
  bi_install("builtins", rows);
}

int32_t db_shared_session() {
  // Starts the session directly and not through start_session, so a failure returns 0 to the
  // caller without a fatal error.
  if (!shared_session || !vdb_transaction_in_use(shared_session)) shared_session = vdb_start_session("vshell(main)");
  return shared_session;
}

#ifdef NTV_TEST_SEAMS
void db_trans_reset_for_test() { shared_session = 0; }
#endif

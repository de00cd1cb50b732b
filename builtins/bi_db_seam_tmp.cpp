// The least bodies of the database session and the error decision, until their own files come:
// an own session named after the process, every error returned to the program, the default
// retry settings, and the lost connection ending the shell.
#include <cstdio>
#include <cstdlib>

#include "builtins/bi_db.h"
#include "dbc/vdb.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm.h"
#include "base/services.h"

int ensure_db_session(proc_header *p) {
  if (!p) return -1;
  if (p->db_trans_id) return 0;
  p->db_trans_id = vdb_start_session(p->session[0] ? p->session : p->program[0] ? p->program : p->object_name);
  if (p->db_trans_id) return 0;
  vm_fatal("Can not start VDB session (vdb_errno %d: %s)", int(vdb_errno), "");
  return -1;
}

int db_error_handling(const char *, int, int, int, uint32_t, int) { return 0; }

namespace {
bool set(const char *name) {
  vm_symbol *s = sym_lookup(vm_regs.proc_externs, name);
  return s && get_lval(s) != 0;
}
}  // namespace

bool db_error_bypass() { return set("error.bypass"); }
bool db_error_bypass_with_retry() { return set("error.bypass.with.retry"); }
int32_t db_max_retry() { return 10; }
int32_t db_test_retry() { return 0; }

void db_connection_lost() {
  vm_message(4, "Lost connection to database engine.");
  std::exit(1);
}

// Until the table records are built: the least bodies of what the transaction built-ins call
// of them.
#include "builtins/bi_db.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

void db_store_error(proc_header *p, int error, const char *) {
  if (!p) return;
  p->db_last_error = error;
  if (vm_symbol *e = p->quick[0]) put_lval(e, error);
}

// db.permission without table records: no table can be resolved.
int bi_db_permission(int) {
  result_lval(-1);
  return BI_DONE;
}

// The accessors of the running object's line tables in the debugger's per-process record.
#include "vm/vm_lines.h"

#include "vm/vm_process.h"
#include "vm/vm_seams.h"

namespace {

const void *line_table(int k) {
  if (!cur_proc || !cur_proc->dbg_state) return nullptr;
  const vm_dbg_lines *t = vm_debugger.line_tables(cur_proc->dbg_state);
  if (!t) return nullptr;
  return t->debug[k] ? t->debug[k] : t->plain[k];
}

}  // namespace

const void *current_line_table() { return line_table(0); }
const void *current_line_table_2() { return line_table(1); }

bool slice_end_at_line = false;

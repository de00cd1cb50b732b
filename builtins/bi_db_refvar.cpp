// get.ref.var and put.ref.var: the primary-key values of the main tables copied between a process
// and another (its child), through the column variables of the table records of both.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/debug_bits.h"
#include "builtins/bi_db_table.h"
#include "dbc/dd.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

bool db_traced() { return (vm_trace_word & DBG_VDBACT) != 0; }

const char *name_of(const proc_header *p) { return p->session[0] ? p->session : p->program; }

// One variable's value into another of the same kind.
void copy_value(vm_symbol *from, vm_symbol *to) {
  if ((from->flags & SYM_ARRAY) || (to->flags & SYM_ARRAY)) {
    if (from->contents && to->contents) {
      int32_t n = sym_data_size(from), m = sym_data_size(to);
      std::memcpy(to->contents, from->contents, size_t(n < m ? n : m));
    }
  } else if (to->flags & SYM_LONG) {
    put_lval(to, get_lval(from));
  } else if (to->flags & SYM_DOUBLE) {
    put_dval(to, get_dval(from));
  } else if (to->flags & SYM_STRING) {
    const char *text = nullptr;
    int32_t length = 0;
    if (get_sval(&text, from, &length, 0) == 0 && text) put_sval(to, text, length);
  }
}

// One column between the processes (a combined one part by part); a column without a variable
// on either side is skipped. Direction 0: target to caller, 1: caller to target.
void copy_ref_column(const dd_table *t, const dd_column *c, int direction, proc_header *caller, proc_header *target) {
  if (c->type == DD_COMBINED) {
    for (dd_column **k = c->u.children; k && *k; k++) copy_ref_column(t, *k, direction, caller, target);
    return;
  }
  size_t n = std::strlen(t->name);
  std::string name = std::strncmp(c->name, t->name, n) == 0 && c->name[n] == '.' ? c->name
                                                                                 : std::string(t->name) + "." + c->name;
  vm_symbol *mine = find_table_field_symbol(caller, name.c_str());
  vm_symbol *theirs = find_table_field_symbol(target, name.c_str());
  if (!mine || !theirs) return;
  if (direction == 0) copy_value(theirs, mine);
  else copy_value(mine, theirs);
}

void copy_key(const dd_table *t, int direction, proc_header *caller, proc_header *target) {
  const dd_key *key = get_dd_key(t, 1);
  for (dd_column **k = key ? key->parts : nullptr; k && *k; k++) copy_ref_column(t, *k, direction, caller, target);
}

}  // namespace

int mul_copy_ref_var(int direction, proc_header *caller, proc_header *target, const char *table) {
  const char *mine = table && *table ? table : "";
  const char *theirs = target->ref_table && *target->ref_table ? target->ref_table : "";
  dd_table *ct = *mine ? get_dd_table(mine) : nullptr;
  dd_table *tt = *theirs ? get_dd_table(theirs) : nullptr;
  if (db_traced())
    vm_tracef("mul_copy_ref_var (%s) parent pid %d (%s) main table '%s' child pid %d (%s) main table '%s'\n",
              direction ? "put" : "get", int(caller->pid), name_of(caller), mine, int(target->pid), name_of(target), theirs);
  if (!ct && !tt) return -2;
  if (!tt) {
    if (db_traced()) vm_tracef("mul_copy_ref_var create '%s' in child  %3d (%s)\n", ct->name, int(target->pid), name_of(target));
    if (!find_or_create_pr_table(ct->name, target, PR_DEFAULT)) return -2;
    tt = ct;
  } else if (!ct) {
    if (db_traced()) vm_tracef("mul_copy_ref_var create '%s' in parent %3d (%s)\n", tt->name, int(caller->pid), name_of(caller));
    if (!find_or_create_pr_table(tt->name, caller, PR_DEFAULT)) return -2;
    ct = tt;
  }
  if (!get_dd_key(ct, 1)) return -2;
  if (ct == tt) {
    if (db_traced()) vm_tracef("mul_copy_ref_var same main table copy primary key %s\n", ct->name);
    copy_key(ct, direction, caller, target);
    return 0;
  }
  // Different main tables: the caller's key goes over through its table in the target.
  if (db_traced()) vm_tracef("mul_copy_ref_var create %s in child and copy primary key\n", ct->name);
  if (!find_or_create_pr_table(ct->name, target, PR_DEFAULT)) return -2;
  copy_key(ct, direction, caller, target);
  return 0;
}

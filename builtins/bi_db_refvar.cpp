// get.ref.var and put.ref.var: the primary-key values of the main tables copied between a process
// and another (its child), through the column variables of the table records of both: the key
// itself when both have the same main table, else along a reference between the two tables.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// The variable of a column in a process (its table's record made when needed).
vm_symbol *column_variable(proc_header *p, const dd_table *t, const dd_column *c) {
  size_t n = std::strlen(t->name);
  std::string name = std::strncmp(c->name, t->name, n) == 0 && c->name[n] == '.' ? c->name
                                                                                 : std::string(t->name) + "." + c->name;
  return find_table_field_symbol(p, name.c_str());
}

// One column between the processes (a combined one part by part); a column without a variable
// on either side is skipped. Direction 0: target to caller, 1: caller to target.
void copy_ref_column(const dd_table *t, const dd_column *c, int direction, proc_header *caller, proc_header *target) {
  if (c->type == DD_COMBINED) {
    for (dd_column **k = c->u.children; k && *k; k++) copy_ref_column(t, *k, direction, caller, target);
    return;
  }
  vm_symbol *mine = column_variable(caller, t, c);
  vm_symbol *theirs = column_variable(target, t, c);
  if (!mine || !theirs) return;
  if (direction == 0) copy_value(theirs, mine);
  else copy_value(mine, theirs);
}

// A reference from a column of `from` to the table `to`, as the dictionary's route search finds
// it (only a column of `from` itself: a longer route has no column to take the key), or null.
const dd_reference *direct_reference(const dd_table *from, const dd_table *to) {
  if (!from || !to || !to->primary) return nullptr;
  dd_reference *route[1] = {};
  return find_reference_route(from, to->primary, nullptr, route, 1, 1, 0) == 1 ? route[0] : nullptr;
}

// The copy along reference r: key 1 of the referenced table `parent` in the process key_side, the
// reference column of r's table in ref_side, part by part. key_to_ref: the key's values go into
// the reference column, else back.
void copy_along(const dd_reference *r, const dd_table *parent, proc_header *key_side, proc_header *ref_side,
                bool key_to_ref, int direction) {
  std::vector<dd_column *> key = dd_key1_parts(parent);
  dd_column *list[] = {r->column, nullptr};
  std::vector<dd_column *> ref = dd_column_parts(list);
  if (db_traced()) {
    vm_tracef("mul_copy_ref_var copy primary key %s from table %s to table %s\n", r->to,
              key_to_ref ? parent->name : r->table->name, key_to_ref ? r->table->name : parent->name);
    vm_tracef("%s\n", direction ? "from parent to child" : "from child to parent");
  }
  for (size_t i = 0; i < key.size() && i < ref.size(); i++) {
    vm_symbol *k = column_variable(key_side, parent, key[i]);
    vm_symbol *v = column_variable(ref_side, r->table, ref[i]);
    if (!k || !v) continue;
    if (key_to_ref) copy_value(k, v);
    else copy_value(v, k);
  }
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
  // Different main tables: a column of the target's table that refers to the caller's, else one
  // of the caller's table that refers to the target's, ties the two keys.
  if (const dd_reference *r = direct_reference(tt, ct)) {
    copy_along(r, ct, caller, target, direction == 1, direction);
    return 0;
  }
  if (const dd_reference *r = direct_reference(ct, tt)) {
    copy_along(r, tt, target, caller, direction == 0, direction);
    return 0;
  }
  // No reference: the caller's key goes over through its table in the target.
  if (db_traced()) vm_tracef("mul_copy_ref_var create %s in child and copy primary key\n", ct->name);
  if (!find_or_create_pr_table(ct->name, target, PR_DEFAULT)) return -2;
  copy_key(ct, direction, caller, target);
  return 0;
}

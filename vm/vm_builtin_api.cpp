// The built-in author's API: arguments, the argument-count check, the wait, registration
// tables, process memory and slot words, variables by name and the company switch.
#include "vm/vm_builtin_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_mem.h"
#include "base/debug_bits.h"
#include "vm/vm_seams.h"
#include "vm/vm_frame.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_loader.h"
#include "vm/vm_object.h"
#include "vm/vm_symbol.h"

// ---- arguments --------------------------------------------------------------------------

double bi_opt_dval(int argc, int i, double fallback) { return argc >= i ? get_dval(bi_arg(i)) : fallback; }

// ---- waiting ----------------------------------------------------------------------------

void bi_end_slice() {
  if (cur_proc) cur_proc->ticks -= vm_regs.slice_count;
  vm_regs.slice_count = 0;
}

void bi_enter_section(int section) {
  if (section != BI_NO_SECTION) vm_debugger.sys_s_auto_on(section);
}

void bi_wait(uint32_t flags, int section) {
  bi_enter_section(section);
  vm_regs.vm_flags |= VM_CPU_ENTRY | flags;
  bi_end_slice();
}

// ---- registration -----------------------------------------------------------------------

namespace {

// The entry that a row of owner's table names, or null with the fault in buffer.
builtin_entry *row_entry(const char *owner, const bi_row &r, char *buffer, size_t size) {
  builtin_entry *e = r.name ? builtin_lookup(r.name) : nullptr;
  if (!e) {
    std::snprintf(buffer, size, "%s: not a built-in name", r.name ? r.name : "(null)");
    return nullptr;
  }
  if (std::strcmp(builtin_owner(e), owner) != 0) {
    std::snprintf(buffer, size, "%s: a built-in of %s", r.name, builtin_owner(e));
    return nullptr;
  }
  return e;
}

}  // namespace

const char *bi_table_fault(const char *owner, std::span<const bi_row> rows, char *buffer, size_t size) {
  for (const bi_row &r : rows)
    if (!row_entry(owner, r, buffer, size)) return buffer;
  return nullptr;
}

void bi_install(const char *owner, std::span<const bi_row> rows) {
  // Each row is looked up once, checked and installed: a wrong table ends the shell before it
  // runs anything, so that the rows installed before the wrong one make no difference.
  char why[256];
  for (const bi_row &r : rows) {
    builtin_entry *e = row_entry(owner, r, why, sizeof why);
    if (!e) {
      // A wrong table is the build's own fault, met while the shell wires itself up: it is told
      // on standard error, where nothing of the shell's trace set-up stands in between.
      std::fprintf(stderr, "The built-in table of %s is wrong (%s); the shell cannot start\n", owner, why);
      std::exit(1);
    }
    e->function = r.handler;
    e->name_function = r.name_function;
  }
}

// ---- the current process ----------------------------------------------------------------

void *proc_alloc(int32_t size) {
  if (!cur_proc || size < 0) return nullptr;
  return al_alloc(size, AL_BY_ID | AL_ZERO, cur_proc->mem_group);
}

char *proc_strdup(const char *text) {
  if (!cur_proc || !text) return nullptr;
  return al_strdup_in(cur_proc->mem_group, text, AL_BY_ID);
}

void set_proc_slot_value(int32_t slot, int32_t value) {
  proc_header *p = cur_proc;
  if (!p || slot < 0 || slot >= VM_PROC_SLOTS) return;
  p->slots[slot] = value;
  if (slot == 0 && vm_trace_level >= 1 && (vm_trace_word & DBG_CPU) && (vm_trace_word & DBG_FUN))
    vm_regs.trace_after = 1;
}

int32_t proc_slot_value(int32_t slot) {
  proc_header *p = cur_proc;
  if (!p || slot < 0 || slot >= VM_PROC_SLOTS) return 0;
  return p->slots[slot];
}

int put_lval_by_name(AlHashTable *table, const char *name, int32_t value) {
  vm_symbol *s = sym_lookup(table, name);
  if (!s) return 0;
  put_lval(s, value);
  return 1;
}

int32_t get_sval_copy(vm_symbol *s, char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (!s) return 0;
  const char *text = nullptr;
  int32_t length = 0;
  if (get_sval(&text, s, &length, 0) != 0 || !text || length <= 0) return 0;
  size_t n = size_t(length);
  if (const void *z = std::memchr(text, 0, n)) n = size_t(static_cast<const char *>(z) - text);
  if (n > size - 1) n = size - 1;  // the buffer is full: the rest is cut, never written past it
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return int32_t(n);
}

int32_t get_sval_by_name(AlHashTable *table, const char *name, char *buffer, size_t size) {
  return get_sval_copy(sym_lookup(table, name), buffer, size);
}

int bi_caller_argc() {
  adres_entry *f = frame_top();
  return f && f != frame_base() ? f->argc : 0;
}

sym_stack_entry *bi_caller_arg_entry(int n) {
  int count = bi_caller_argc();
  if (n < 1 || n > count) return nullptr;
  return frame_top()->args_top + (n - count);
}

object_in_process *bi_process_object(const char *name) { return name && *name ? get_object_in_process(1, name) : nullptr; }

namespace {
bool header_levels(const core_object *core, bi_object_levels *out) {
  if (!core || !core->header) return false;
  const object_header *h = core->header;
  *out = {h->obj_revision, h->has_ext, h->ext_version, h->ext_revision};
  return true;
}
}  // namespace

bool bi_object_header_levels(const object_in_process *object, bi_object_levels *out) {
  return object && header_levels(object->core, out);
}

bool bi_object_header_levels_by_name(const char *name, bi_object_levels *out) {
  if (!name || !*name) return false;
  int error = 0;
  core_object *core = object_in_core(name, &error, 1, 1, add_declaration, add_parameter, 0, 1);
  if (!core) return false;
  bool ok = header_levels(core, out);
  al_group_delete(core->mem_group);
  return ok;
}

int32_t switch_company(int32_t company) {
  proc_header *p = cur_proc;
  if (!p) return -1;
  std::string session(p->session, strnlen(p->session, 16));
  while (!session.empty() && session.back() == ' ') session.pop_back();
  if (!vm_builtins.allowed_to_start_session_in_company(session.c_str(), company)) return -1;
  int32_t previous = p->company;
  p->company = company;
  return previous;
}

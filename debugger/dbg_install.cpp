// The debugger's members of vm_debugger, its built-ins and its part of a process's life (a child
// of an attached process is attached; the state goes with the process).
#include "debugger/dbg_install.h"

#include <cstring>

#include "builtins/bi_process_life.h"
#include "debugger/dbg.h"
#include "debugger/dbg_core.h"
#include "debugger/prof.h"
#include "debugger/tdbg.h"
#include "base/al_user.h"
#include "builtins/bi_session_record.h"
#include "dbc/dbc_seams.h"
#include "vm/vm.h"

namespace {

// Fails when the process has no debugger state or no line_pc is recorded, and then leaves *out
// untouched, so a caller must test the result before reading the point. The four fields come from
// the same state record and belong together.
bool resume_point(proc_header *p, vm_resume_point *out) {
  dbg_process_state *d = dbg_state_of(p);
  if (!d || !d->line_pc) return false;
  out->pc = d->line_pc;
  out->s_stack_top = d->line_symbol_top;
  out->a_stack_top = d->line_frame;
  out->object = d->line_context;
  return true;
}

void clear_step(proc_header *p) { dbg_clear_step(p); }

void object_loaded(void *process, int32_t number, int event, const char *name) {
  post_dbg_event(static_cast<proc_header *>(process), number, event, name);
}

// The result is the address of an empty static, so it is not null and stays valid for the whole
// run; the argument plays no part.
const vm_dbg_lines *line_tables(void *) {
  static const vm_dbg_lines none{};  // the debugger keeps no line tables of its own
  return &none;
}

bool set_ptrace_texts(proc_header *p, const char *text1, const char *text2) {
  dbg_process_state *d = dbg_state_of(p);
  if (!d) return false;
  // A null text is stored as an empty one.
  d->ptrace_text1 = text1 ? text1 : "";
  d->ptrace_text2 = text2 ? text2 : "";
  return true;
}

int32_t debugged_pgrp(proc_header *p) {
  dbg_process_state *d = dbg_state_of(p);
  // 0 also stands for a process without debugger state.
  return d ? d->group_id : 0;
}

const char *value_text(const vm_symbol *s) {
  // One static buffer serves every call: a caller that needs two values at once must copy the
  // first. 300 bytes is the limit format_symbol_value writes to.
  static char text[300];
  format_symbol_value(s, text);
  return text;
}

void release_state(proc_header *p) {
  dbg_process_state *d = dbg_state_of(p);
  if (!d) return;
  // The history is saved and the windows closed while the state still exists, and only for a
  // session that is not remote and has its text open.
  if (!(d->flags & DBG_REMOTE) && d->text.open) {
    dbg_save_history();
    dbg_close_windows(d);
  }
  // The session is a member of the state, so the current-session pointer must be dropped before
  // the delete, or it would point into freed memory. The process's own pointer is cleared first
  // for the same reason.
  if (dbg_current_session() == &d->session) dbg_set_session(nullptr);
  p->dbg_state = nullptr;
  delete d;
}

// The 4GL tools version of the package combination, from the development table.
int tools_version(const char **rest, int32_t *length) {
  // The key is the package combination padded or cut to exactly eight characters, then "verstt":
  // "ab" gives "ab", six blanks and "verstt".
  return dev_table_read(TTADV999_FIND, rest, length, "%-8.8sverstt", al_package_comb());
}

}  // namespace

void debugger_install_services() {
  vm_debugger.stack_trace = dbg_stack_trace;
  vm_debugger.resume_point = resume_point;
  vm_debugger.clear_step = clear_step;
  vm_debugger.debug_line = dbg_debug_line;
  vm_debugger.apply_breakpoints = dbg_apply_breakpoints;
  vm_debugger.object_loaded = object_loaded;
  vm_debugger.line_tables = line_tables;
  vm_debugger.set_ptrace_texts = set_ptrace_texts;
  vm_debugger.debugged_pgrp = debugged_pgrp;
  vm_debugger.trace_builtin_call = dbg_flow_trace;
  vm_debugger.format_symbol_value = value_text;
  vm_debugger.dump_variables = dbg_dump_variables;
  vm_debugger.location = dbg_location;
  vm_expr_set_debug_lookup(dbg_lookup_symbol);
  // The two registrations are a pair: release_state takes down the state a process holds when it
  // ends.
  bi_register_process_init("debugger", dbg_process_created);
  bi_register_process_release(2, "debugger", release_state);
  dbg_builtins_install();
  vm_debugger.prof_function_call = prof_function_call;
  vm_debugger.prof_function_return = prof_function_return;
  vm_debugger.prof_switch_out = prof_process_suspend;
  vm_debugger.prof_switch_in = prof_process_resume;
  vm_debugger.prof_end = prof_end;
  vm_debugger.sys_s_auto_on = sys_s_auto_on;
  vm_debugger.sys_s_auto_on_process = sys_s_auto_on_process;
  vm_debugger.sys_s_auto_off = sys_s_auto_off;
  vm_debugger.sys_s_auto_off_process = sys_s_auto_off_process;
  vm_debugger.sys_s_auto_off_session = prof_auto_off_session;
  vm_debugger.prof_builtin_on = prof_builtin_on;
  vm_debugger.prof_builtin_off = prof_builtin_off;
  dbc_debugger.flush_section = prof_flush_hook;
  prof_tools_version_lookup = tools_version;
  prof_builtins_install();
  prof_save_startup_environment();
}

// The least bodies of the seam structures: a shell without the display server, the database
// layer, the SQL interface, the debugger and the built-in libraries. Where the virtual machine
// has a plain answer of its own (the process groups' registry, the alarm signal, a child's
// window words, a whole-text store), the default is that code.
#include "vm/vm_seams.h"

#include "base/al_fs.h"
#include "base/al_log.h"
#include "vm/bi_process.h"
#include "vm/bi_procsym.h"
#include "vm/vm_builtins.h"
#include "vm/vm_hooks.h"
#include "vm/vm_process.h"
#include "vm/vm_sched.h"

namespace {

// Gives the virtual machine something to call for its requests to the modules above it before any
// of them has installed its own functions. Five constexpr builders fill one table of function
// pointers apiece; the small text table is written out directly. Many entries do nothing or return
// the value that their caller reads as absent or permitted, while a few do real work, such as
// joining a process group. The global tables start from these values, and the matching defaults
// functions build them again so that a table can be put back. Calls go through the table's
// pointer, so a replaced member takes effect at the next call.
void log_message(int32_t, int severity, const char *text) {
  // The text is passed as an argument to "%s", so a percent sign inside a message is printed and
  // not read as a format. Severity 3 and above passes 0, lower ones 0x80.
  Log_mesg("vm", 0, "VM", severity >= 3 ? 0 : 0x80, "%s", text);
}
// Just the text is kept: source, line and function are dropped, and the severity is fixed at 3.
void message_error(const char *text, const char *, int, const char *) { vm_message(3, "%s", text); }
void nothing() {}
bool no_input(proc_header *) { return false; }
bool no_poll() { return false; }
int no_input_count(proc_header *) { return 0; }
void no_waiting_mark(bool) {}
void no_select(int32_t, int32_t, int32_t) {}
void no_signal(int32_t, int32_t, int32_t) {}
// Without forms there is no form group to prefer, so the process waits in its own pgrp whatever
// its flags say.
int32_t own_group(proc_header *p) { return p->pgrp; }
// Answers 0 and not the failure value -1, so a caller does not see an error although no window was
// moved.
int no_grab(int32_t, proc_header *, int32_t, int32_t) { return 0; }
void no_process(proc_header *) {}
void no_process_gone(proc_header *, bool) {}
bool no_form(proc_header *) { return false; }
const char *no_form_description(proc_header *, int32_t, const char *) { return nullptr; }
void no_level(int) {}
// Returns 0 for a request to set as well as for a query: after a call with 1 the reported state is
// still off.
int no_switch(int) { return 0; }
void no_lines(proc_header *, VmDumpWriter) {}
const char *no_text() { return nullptr; }

const vm_domain *no_domain(const char *) { return nullptr; }
void no_package(const char *) {}
bool no_bound(const vm_symbol *, bool, YyValue *) { return false; }
// Being false here makes find_table_field_symbol give up on a plain name before it tries to open a
// table. Names starting with "rcd.t" skip this test and end at no_table's null instead.
bool no_field_name(const char *) { return false; }
table_info *no_table(const char *, proc_header *, int) { return nullptr; }
AlResource *no_resources() { return nullptr; }

void no_retry_point(int32_t, int32_t, int32_t) {}
void no_retry_jump(int32_t, int32_t) {}

void no_stack(proc_header *, int, const char *, const function_record *, VmDumpWriter) {}
bool no_resume(proc_header *, vm_resume_point *) { return false; }
void no_step(proc_header *) {}
void no_debug_line(int32_t, const char *) {}
void no_breakpoints(object_in_process *) {}
void no_object_loaded(void *, int32_t, int, const char *) {}
const vm_dbg_lines *no_line_tables(void *) { return nullptr; }
bool no_debugger_record(proc_header *, const char *, const char *) { return false; }
int32_t no_debugged_group(proc_header *) { return 0; }
// Both calls around a built-in take its name from vm_regs.cur_builtin, so that register must still
// hold the same built-in when the second call comes. "after " carries a trailing blank to match
// the six letters of "before" and keep the columns aligned.
void builtin_call_trace(int after, int, int) {
  vm_tracef("%8d: %s fun: %s\n", int32_t(al_elapsed_ms()), after ? "after " : "before",
            builtin_name_of(vm_regs.cur_builtin, 0));
}
// An empty text and not null, unlike no_text, so the result can be printed with "%s" directly.
const char *no_value_text(const vm_symbol *) { return ""; }
// Leaves both output pointers untouched, so a caller may read them only after a true result.
bool no_location(const char **, const char **) { return false; }
void no_prof_call(const function_record *) {}
void no_prof_return(adres_entry *) {}
void no_prof_end(proc_header *, int) {}
void no_section_on(int) {}
void no_section_on_process(proc_header *, int) {}
void no_section_off(const char *, const char *, int, const char *) {}
void no_section_off_process(proc_header *, const char *, const char *, int, const char *) {}
void no_section_off_session(int32_t, const char *, int, const char *) {}
void no_builtin_anchor() {}
void no_builtin_anchor_end(const char *, ...) {}

void no_xml_log(proc_header *, const char *) {}
int32_t version_unknown(const object_in_process *) { return 0; }
void no_extern_ptr(object_in_process *) {}
bool no_common(proc_header *, vm_symbol *) { return false; }
void nothing_inherited(proc_header *, proc_header *) {}
int allowed(const char *) { return 1; }
// Refused when the library check (whatever fills it) says no.
int refused_by_lib_permission(const char *name) { return vm_builtins.lib_permission(name) ? 0 : 1; }
bool any_company(const char *, int32_t) { return true; }
int any_session(proc_header *, const char *) { return 0; }
// Reports -2, the failure result, because no key values were copied; 0 would claim that they had
// been.
int no_ref_var(int, proc_header *, proc_header *, const char *) { return -2; }
void no_process_tables(proc_header *) {}
bool no_view(const table_info *, vm_table_view *) { return false; }
table_info *no_table_id(int32_t) { return nullptr; }
// The member asks whether the delay is switched off, so false means that the random delay stays in
// force.
bool delay_on() { return false; }
int no_vpack(int, char **) { return -1; }

bool no() { return false; }
bool yes() { return true; }
int one() { return 1; }
int32_t no_server_kind() { return 5; }
const char *local_display_host() { return "127.0.0.1"; }
void no_dll_answer(const char *, const char *, int32_t) {}
void no_event_attributes(proc_header *, void *) {}

constexpr VmUi least_vm_ui() {
  // Value initialisation sets every pointer to null first, so a member added to the structure
  // without a line here stays null and must not be called.
  VmUi u{};
  u.send_message = log_message;
  u.error = message_error;
  // The one null entry in this table: code that sends trace lines has to test the pointer before
  // calling it.
  u.trace_line = nullptr;  // trace lines are not sent
  u.close = nothing;
  u.process_has_input = no_input;
  u.poll_input = no_poll;
  u.dispatch_input = nothing;
  u.pending_input_count = no_input_count;
  u.waiting = no_waiting_mark;
  u.select_input = no_select;
  u.read_signal = no_signal;
  u.group_of = own_group;
  // Joining and leaving are a pair that counts references on one group record, so a module that
  // replaces one of them has to replace the other too.
  u.create_process_group = process_group_join;
  u.destroy_process_group = process_group_leave;
  u.grab_mwindow = no_grab;
  u.share_windows = copy_parent_windows;
  u.refresh_windows = no_process;
  u.resend_status = no_process;
  u.has_form = no_form;
  u.form_description = no_form_description;
  u.hide_current_form = no_process;
  // The lambda captures nothing, which is what lets it convert to a plain function pointer. False
  // tells the caller that the output value was not set.
  u.field_bound = [](bool, YyValue *) { return false; };
  u.execute_session_file = nothing;
  u.alarm_signal = alarm_signal_wake;
  u.trace_level = no_level;
  u.message_hook = no_switch;
  u.trace_switch = no_switch;
  u.dump_forms = no_lines;
  u.dump_reports = no_lines;
  u.screen_text = no_text;
  u.server_kind = no_server_kind;
  u.display_host = local_display_host;
  u.ds_type_hook = no_process;
  u.announce_process = no_process;
  u.process_gone = no_process_gone;
  u.dll_answer = no_dll_answer;
  u.event_attributes = no_event_attributes;
  return u;
}

constexpr VmDbc least_vm_dbc() {
  VmDbc d{};
  d.find_domain = no_domain;
  d.load_package_domains = no_package;
  d.domain_bound = no_bound;
  d.is_table_field_name = no_field_name;
  d.find_or_create_pr_table = no_table;
  d.logoff = nothing;
  d.mark_dead = nothing;
  d.resources = no_resources;
  d.dump_tables = no_lines;
  return d;
}

constexpr VmSql least_vm_sql() {
  VmSql s{};
  s.query_text = no_text;
  s.perf_retry_point = no_retry_point;
  s.perf_retry_jump = no_retry_jump;
  return s;
}

constexpr VmDebugger least_vm_debugger() {
  VmDebugger d{};
  d.stack_trace = no_stack;
  d.resume_point = no_resume;
  d.clear_step = no_step;
  d.debug_line = no_debug_line;
  d.apply_breakpoints = no_breakpoints;
  d.object_loaded = no_object_loaded;
  d.line_tables = no_line_tables;
  d.set_ptrace_texts = no_debugger_record;
  d.debugged_pgrp = no_debugged_group;
  d.trace_builtin_call = builtin_call_trace;
  d.format_symbol_value = no_value_text;
  d.dump_variables = no_lines;
  d.location = no_location;
  d.prof_function_call = no_prof_call;
  d.prof_function_return = no_prof_return;
  // Both switch hooks share one empty body, which fits because they have the same signature and
  // return nothing.
  d.prof_switch_out = no_process;
  d.prof_switch_in = no_process;
  d.prof_end = no_prof_end;
  d.sys_s_auto_on = no_section_on;
  d.sys_s_auto_on_process = no_section_on_process;
  d.sys_s_auto_off = no_section_off;
  d.sys_s_auto_off_process = no_section_off_process;
  d.sys_s_auto_off_session = no_section_off_session;
  d.prof_builtin_on = no_builtin_anchor;
  d.prof_builtin_off = no_builtin_anchor_end;
  return d;
}

constexpr VmBuiltins least_vm_builtins() {
  VmBuiltins b{};
  b.xml_log_add_message = no_xml_log;
  b.object_version = version_unknown;
  b.init_extern_ptr = no_extern_ptr;
  b.init_extern_values = nothing;
  b.init_predefined_vars = nothing;
  b.check_common_types = no_common;
  b.inherit_child_state = nothing_inherited;
  b.process_init = no_process;
  b.process_release_1 = no_process;
  b.process_release_2 = no_process;
  b.lib_permission = allowed;
  // This default reads vm_builtins.lib_permission at each call, so installing a new permission
  // check changes the refusal as well. With the default check the answer 1 becomes 0, not refused.
  b.lib_permission_refused = refused_by_lib_permission;
  b.allowed_to_start_session_in_company = any_company;
  b.start_session = any_session;
  b.copy_ref_var = no_ref_var;
  b.store_current_language = store_whole_text;
  b.table_view = no_view;
  b.table_by_id = no_table_id;
  b.retry_delay_off = delay_on;
  b.end_process_tables = no_process_tables;
  b.vpack = no_vpack;
  b.xmlsql_cache_release = nothing;
  b.java_stop = nothing;
  b.ads_unload = nothing;
  return b;
}


}  // namespace

// constinit makes the compiler reject any initialiser that needs code at run time. The table is
// therefore filled before dynamic initialisation starts, and a constructor in another source file
// can call through it or replace members without its work being overwritten later.
constinit VmUi vm_ui = least_vm_ui();
// Returns a fresh table and leaves vm_ui as it is; the caller has to assign the result to restore
// it.
VmUi vm_ui_defaults() { return least_vm_ui(); }
constinit VmDbc vm_dbc = least_vm_dbc();
VmDbc vm_dbc_defaults() { return least_vm_dbc(); }
constinit VmSql vm_sql = least_vm_sql();
VmSql vm_sql_defaults() { return least_vm_sql(); }
constinit VmDebugger vm_debugger = least_vm_debugger();
VmDebugger vm_debugger_defaults() { return least_vm_debugger(); }
constinit VmBuiltins vm_builtins = least_vm_builtins();
VmBuiltins vm_builtins_defaults() { return least_vm_builtins(); }
// The values are matched by position to multibyte_store, internal_factor, ml_environment and
// latin1: not multibyte, one byte per character, no language environment, Latin-1. Three members
// have the same type, so a changed order would still compile.
constinit VmText vm_text = {no, one, no, yes};
// There is no shared builder for this table, so this list has to be kept equal to the initialiser
// above.
VmText vm_text_defaults() { return {no, one, no, yes}; }

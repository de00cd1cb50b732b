// What the virtual machine asks of the modules above it, one structure per module: the display-
// server client and forms (`vm_ui`), the database layer and data dictionary (`vm_dbc`), the SQL
// interface (`vm_sql`), the debugger, profiler and tracing (`vm_debugger`), the built-in function
// libraries (`vm_builtins`), and the text layer's facts that the text module does not keep in the
// form asked (`vm_text`). Every member starts as the least body (vm/vm_seams.cpp): what a shell
// without that module does. Each module fills its own structure in its one install function
// (`ui_install_services()`, ...), which the shell's wiring (shell/vsh_wiring.cpp) calls once, in
// tier order. No member wraps another: where two owners react to one event, each has its member.
// A module adds its members here, with their default in vm/vm_seams.cpp and their row in the
// structure's table in docs/ARCHITECTURE.md.
#pragma once
#include <cstdint>

struct proc_header;
struct object_in_process;
struct function_record;
struct sym_stack_entry;
struct adres_entry;
struct vm_symbol;
struct vm_domain;
struct table_info;
struct vm_table_view;
struct ds_process_group;
struct AlTimer;
struct AlResource;
struct YyValue;

// One line of a dump or listing (printf-style).
using VmDumpWriter = void (*)(const char *format, ...);

// A process's resume point, where the debugger's error recovery goes on after a fatal error.
struct vm_resume_point {
  const uint8_t *pc;
  sym_stack_entry *s_stack_top;
  void *a_stack_top;               // the call frame to go on in
  object_in_process *object;       // the object of that code
};

// The line tables of a process's debugging record: two tables, each for the plain object and
// for its debug version (null when that version is not loaded).
struct vm_dbg_lines {
  const void *plain[2];
  const void *debug[2];
};

// The display-server client and the forms runtime.
struct VmUi {
  // The one door of user messages (fatal errors, warnings, messages of the built-ins):
  // severity 1 message, 2 warning, 3 error, 4 fatal.
  void (*send_message)(int32_t pid, int severity, const char *text);
  // An error text at severity 3 with its source, line and function.
  void (*error)(const char *text, const char *source, int line, const char *function);
  void (*trace_line)(const char *line);  // a trace line to the display server (its switch on)
  void (*close)();                       // ends the display-server session
  // Input: pending input for p; input at the server (read and posted, no wait); the reading
  // and dispatch of what waits; the count of p's input record; the waiting mark.
  bool (*process_has_input)(proc_header *p);
  bool (*poll_input)();
  void (*dispatch_input)();
  int (*pending_input_count)(proc_header *p);
  void (*waiting)(bool on);
  // select.event.input with a window; send.signal (as the server's signal message a, b, c).
  void (*select_input)(int32_t window, int32_t mask, int32_t pid);
  void (*read_signal)(int32_t a, int32_t b, int32_t c);
  // Process groups and windows: the group whose waiter list p joins (its form's group under VM
  // flag 0x200, else its pgrp); the group record (created or joined: one reference more), its
  // release; a main window handed to p's group (0 or -1); the windows of a new child; the
  // windows following p's state (ui_flags 0x2 and 0x4); p's status line as p becomes running or
  // blocks (sent again where another process's line stands); whether p has a form; the form
  // hidden before a zoom; the session file.
  int32_t (*group_of)(proc_header *p);
  ds_process_group *(*create_process_group)(int32_t pgrp);
  void (*destroy_process_group)(ds_process_group *group);
  int (*grab_mwindow)(int32_t window, proc_header *p, int32_t pid, int32_t flag);
  void (*share_windows)(proc_header *child, proc_header *parent, bool further);
  void (*refresh_windows)(proc_header *p);
  void (*resend_status)(proc_header *p);
  bool (*has_form)(proc_header *p);
  void (*hide_current_form)(proc_header *p);
  // fmin/fmax without a variable: the bound of the current form field's domain; true when set.
  bool (*field_bound)(bool lower, YyValue *out);
  void (*execute_session_file)();
  // The alarm-signal action of suspend's timer.
  void (*alarm_signal)(AlTimer *timer);
  // The monitor's switches: trace level; message-forwarding hook and trace-to-display-server
  // switch (0 or 1 sets, -1 asks; the state).
  void (*trace_level)(int level);
  int (*message_hook)(int on);
  int (*trace_switch)(int on);
  // The process dump: forms read ("%-14s %s %c\n" each), reports ("report name 'r%12.12s'"
  // " : %*.*s\n"); the main window's text (null: none).
  void (*dump_forms)(proc_header *p, VmDumpWriter out);
  void (*dump_reports)(proc_header *p, VmDumpWriter out);
  const char *(*screen_text)();
  // The display server's kind (the server type of the session: 2 the va kind, 3 and others the
  // object kinds, 5 none) and the host it runs on ("127.0.0.1" until the session says).
  int32_t (*server_kind)();
  const char *(*display_host)();
  // A process just created: under the older display-server kind 2, a process with a main window
  // tells the server its type (message 16, DsNtype 44 or 45 by bit 0 of its flag word).
  void (*ds_type_hook)(proc_header *p);
  // A 4GL process just created: the display server learns it (CreateProcess) while a session is up.
  void (*announce_process)(proc_header *p);
  // A 4GL process ends (its first destroy phase): the windows it made itself go, then the display
  // server forgets it (DestroyProcess, flushed), while a session is up. `loaded` false: a process
  // whose load failed, which the server is told of in synchronous mode only.
  void (*process_gone)(proc_header *p, bool loaded);
  // The answer of a display-server DLL request (RecvDLL: the rebuilt call text, the return text
  // and the status), sent and flushed.
  void (*dll_answer)(const char *call_text, const char *return_text, int32_t status);
  // The attribute list of a queued extended event at the event's end: taken by p (it becomes
  // p's current list), or dropped (p null: the list is freed).
  void (*event_attributes)(proc_header *p, void *attrs);
  // The description (fattr.descr$) of form n (from 1) of the process's form table when that form
  // is named `name`; null when the process has no such form ("" while it is not read).
  const char *(*form_description)(proc_header *p, int32_t n, const char *name);
};

// The database layer and the data dictionary.
struct VmDbc {
  // The domain of a full domain name, or null; a package's domains (loaded on first use).
  const vm_domain *(*find_domain)(const char *name);
  void (*load_package_domains)(const char *package);
  // fmin/fmax: the bound of a variable's domain (null: of the current form field); true when set.
  bool (*domain_bound)(const vm_symbol *s, bool lower, YyValue *out);
  bool (*is_table_field_name)(const char *name);
  // Opens the table for the process; its field symbols and record buffer enter proc_externs.
  table_info *(*find_or_create_pr_table)(const char *table_code, proc_header *p, int create);
  void (*logoff)();                 // ends all database sessions
  void (*mark_dead)();              // a database server has ended
  AlResource *(*resources)();       // the layer's resource set, or null
  void (*dump_tables)(proc_header *p, VmDumpWriter out);  // one line per open table cursor
};

// The SQL statement interface.
struct VmSql {
  const char *(*query_text)();  // the query being processed, or null
  // The SQL performance trace of retry points.
  void (*perf_retry_point)(int32_t pid, int32_t transaction, int32_t number);
  void (*perf_retry_jump)(int32_t pid, int32_t number);
};

// The debugger, the profiler and the traces.
struct VmDebugger {
  // The one door of call-stack prints: the call frames of p (null: the current process), each
  // line headed by title, at trace level; fn is the routine being entered (null: none).
  void (*stack_trace)(proc_header *p, int level, const char *title, const function_record *fn, VmDumpWriter out);
  // The debugger record: its resume point (true, `out` filled), its pending step cancelled;
  // every LINE (pc, stack and goto may change); a routine's first entry while debugged; the
  // object loaded into a debugged process; the record's line tables (null: none); ptrace's
  // texts (false: no record); the group the process debugs (0: none).
  bool (*resume_point)(proc_header *process, vm_resume_point *out);
  void (*clear_step)(proc_header *process);
  void (*debug_line)(int32_t line, const char *source);
  void (*apply_breakpoints)(object_in_process *object);
  void (*object_loaded)(void *process, int32_t number, int event, const char *name);
  const vm_dbg_lines *(*line_tables)(void *dbg_state);
  bool (*set_ptrace_texts)(proc_header *p, const char *text1, const char *text2);
  int32_t (*debugged_pgrp)(proc_header *p);
  // The traces: a built-in call before and after; a symbol's value text.
  void (*trace_builtin_call)(int after, int argc, int result_used);
  const char *(*format_symbol_value)(const vm_symbol *s);
  // The process dump's variables; the current 4GL function and object (false: unknown).
  void (*dump_variables)(proc_header *p, VmDumpWriter out);
  bool (*location)(const char **function, const char **object);
  // The profiler: routine calls and returns; the switch-out and switch-in of profiled
  // processes; the profile of an ending one; the special sections of the waiting built-ins
  // (3 process wait, 4 zoom, 5 bucket and message wait).
  void (*prof_function_call)(const function_record *fn);
  void (*prof_function_return)(adres_entry *frame);
  void (*prof_switch_out)(proc_header *p);
  void (*prof_switch_in)(proc_header *p);
  void (*prof_end)(proc_header *p, int how);
  void (*sys_s_auto_on)(int section);
  // A section's start on behalf of process p (made current for the call): `sleep` of another
  // process opens the wait in that process.
  void (*sys_s_auto_on_process)(proc_header *p, int section);
  // A section's end: its arc label is text1 (right-justified in 8) and text2; the callers with
  // one label pass it as both. The same on behalf of process p (made current for the call).
  void (*sys_s_auto_off)(const char *text1, const char *text2, int section, const char *description);
  void (*sys_s_auto_off_process)(proc_header *p, const char *text1, const char *text2, int section,
                                 const char *description);
  void (*sys_s_auto_off_session)(int32_t pid, const char *text, int section, const char *label);
  // The anchor of a bracketing built-in (a row action, commit, abort), called only while the
  // process is profiled (VM flag of profiling): opened at the built-in's start for its running
  // call, closed at its end with the printf-formatted text as the label of its arc.
  void (*prof_builtin_on)();
  void (*prof_builtin_off)(const char *format, ...);
};

// The built-in function libraries.
struct VmBuiltins {
  // The one door of the XML log: a message node in the XML log of process (null: the current).
  void (*xml_log_add_message)(proc_header *process, const char *text);
  int32_t (*object_version)(const object_in_process *object);  // the compiler version
  // The predefined external variables: storage when a main object is read, then their values.
  void (*init_extern_ptr)(object_in_process *main_object);
  void (*init_extern_values)();
  // The initial process's predefined variables (the user's settings and "lib/dtopt<lang>").
  void (*init_predefined_vars)();
  // A COMMON symbol about to get storage in process p: true when it now shares the process's
  // record of its name (made at the first declaration; the loader gives it no storage of its
  // own), also after the fatal "Common %s different types..."; false: ordinary storage.
  bool (*check_common_types)(proc_header *p, vm_symbol *s);
  // A new child takes its parent's inherited predefined variables.
  void (*inherit_child_state)(proc_header *parent, proc_header *child);
  // The built-ins' data of a process: made when it is created, closed in the two destroy
  // phases (1: beside its table records; 2: before its memory group goes).
  void (*process_init)(proc_header *p);
  void (*process_release_1)(proc_header *p);
  void (*process_release_2)(proc_header *p);
  int (*lib_permission)(const char *object_name);  // non-zero when the user's roles allow it
  int (*lib_permission_refused)(const char *object_name);  // non-zero: a process's first object refused
  bool (*allowed_to_start_session_in_company)(const char *session, int32_t company);
  // A new process with a session code (its object loaded, the process current): the session's
  // record is taken; non-zero refuses the start (the roles, a corrupt record) and the process
  // is not created.
  int (*start_session)(proc_header *p, const char *code);
  // get.ref.var / put.ref.var: the primary-key values between the main tables (direction 0:
  // target to caller, 1: caller to target): 0, or -2.
  int (*copy_ref_var)(int direction, proc_header *caller, proc_header *target, const char *table);
  // A text into the current data language's translation of a TSS string element.
  void (*store_current_language)(vm_symbol *element, const vm_symbol *source);
  // The table layer: the view of a table record (false: none); the open table a table id names.
  bool (*table_view)(const table_info *t, vm_table_view *out);
  table_info *(*table_by_id)(int32_t id);
  bool (*retry_delay_off)();  // the retry settings switch retry point 1's random delay off
  // The first destroy phase of a process: its table records end, with its transaction.
  void (*end_process_tables)(proc_header *p);
  int (*vpack)(int argc, char **argv);  // the package tool (-1: not built)
  // The shell's end: the XML-SQL cache, the Java virtual machine, the directory-service library.
  void (*xmlsql_cache_release)();
  void (*java_stop)();
  void (*ads_unload)();
};

// The text layer's facts as the loader and the symbols ask them.
struct VmText {
  bool (*multibyte_store)();  // the text store is multibyte (else TSS_STRING is dropped)
  int (*internal_factor)();   // bytes per character of the current locale
  bool (*ml_environment)();   // multi-language environment on (8-byte language header)
  bool (*latin1)();           // the current locale is plain ISO Latin-1
};

extern VmUi vm_ui;
extern VmDbc vm_dbc;
extern VmSql vm_sql;
extern VmDebugger vm_debugger;
extern VmBuiltins vm_builtins;
extern VmText vm_text;

// The least bodies, as each structure starts (tests put them back with these).
VmUi vm_ui_defaults();
VmDbc vm_dbc_defaults();
VmSql vm_sql_defaults();
VmDebugger vm_debugger_defaults();
VmBuiltins vm_builtins_defaults();
VmText vm_text_defaults();

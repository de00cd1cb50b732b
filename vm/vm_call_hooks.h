// What the argument layer, vm_fatal and the routine and line instructions need of the
// debugger, the profiler and the built-ins: hooks with plain defaults (no debugger, no
// profiler, no XML log), installed by their owners at start-up.
#pragma once
#include <cstdint>

struct proc_header;
struct object_in_process;
struct function_record;
struct sym_stack_entry;
struct adres_entry;

// A process's resume point, where the debugger's error recovery goes on after a fatal error.
struct vm_resume_point {
  const uint8_t *pc;
  sym_stack_entry *s_stack_top;
  void *a_stack_top;               // the call frame to go on in
  object_in_process *object;       // the object of that code
};

struct VmCallHooks {
  // The process's XML log (the built-ins' message log).
  void (*xml_log_add_message)(proc_header *process, const char *text);
  // The debugger record's resume point: true and `out` filled when it holds one.
  bool (*resume_point)(proc_header *process, vm_resume_point *out);
  void (*clear_step)(proc_header *process);  // cancels a pending debugger step
  // Every LINE: the debugger may change pc, s_stack_top, goto_pc/goto_pending and CPU_ENTRY.
  void (*debug_line)(int32_t line, const char *source);
  // The first entry of a routine while the process is debugged.
  void (*apply_breakpoints)(object_in_process *object);
  // The call-stack trace of the flow traces.
  void (*print_stack_trace)(int level, const char *title, const function_record *fn);
  void (*prof_function_call)(const function_record *fn);
  void (*prof_function_return)(adres_entry *frame);
  // The compiler version of an object (BASE copies a whole string view from 1202 on).
  int32_t (*object_version)(const object_in_process *object);
  // The value text of a symbol for the flow trace.
  const char *(*format_symbol_value)(const struct vm_symbol *s);
  // The profiler's special sections of the waiting built-ins (3 process wait, 4 zoom, 5 bucket
  // and message wait): entered, left with its labels, left for another process's session.
  void (*sys_s_auto_on)(int section);
  void (*sys_s_auto_off)(const char *labels, int section, const char *text);
  void (*sys_s_auto_off_session)(int32_t pid, const char *text, int section, const char *label);
};
extern VmCallHooks vm_call_hooks;
// The defaults, for code (and tests) that restore them.
VmCallHooks vm_call_hook_defaults();

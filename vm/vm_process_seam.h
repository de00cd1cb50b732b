// What the shell's start-up and end need of the 4GL processes, the scheduler and the interpreter:
// a table that `vm_interp_install` fills from the process and scheduler code. Its defaults
// describe a shell without 4GL processes (no process can be created, and a pass of the
// interpreter only waits in the input multiplexer), which the shell's tests keep.
#pragma once
#include <cstdint>

struct proc_header;

// The running process as the end and trace code sees it.
struct VmProcessInfo {
  int32_t pid;
  const char *session;   // session code, "" when none
  int32_t company;
  const char *builtin;   // built-in being executed, null when none
  const char *object;    // current object's name, null without a current object
  int32_t cur_line;      // the current line register
  bool debugged;         // the process has a debugger record
  int64_t s_depth;       // symbol-stack entries between base and top
  int64_t a_depth;       // address-stack entries between base and top
  int64_t str_used;      // bytes used of the string stack
  bool a_stack_base_set;  // the address-stack base register is set
};

struct VmProcessServices {
  // Loads the object and creates the process; null when the object cannot be loaded.
  proc_header *(*create_process)(const char *name, int flags, void *parameters, void *templ);
  void (*set_process_args)(proc_header *process, int argc, char **argv);
  // The shell's initial process (also initialises the display-server session).
  void (*create_initial_process)();
  void (*prepare_object_tables)();  // the object loader's tables
  void (*init_schedule)();
  void (*start_pending)();          // pending start-up work of the process built-ins
  // The first process takes over the display-server main window, or becomes the special
  // server's process.
  void (*first_process_started)(proc_header *process);
  // Every process of the process table is unlinked (shell end).
  void (*unlink_all)();
  // The pid of the current process (the initial one included), -1 without one.
  int32_t (*current_pid)();
  // The current process when it is not the initial one: true and `out` filled.
  bool (*current)(VmProcessInfo *out);
  void (*dump_current)();  // the process dump of the current process
  void (*dump_list)();     // the process list and the screen dump
  // A fatal error of the current process (reported; the process resumes or ends).
  void (*fatal)(const char *text);
  // Resumes the interpreter at its set-jump point after a fault; null while there is none.
  void (*fault_resume)();
  // One pass of the interpreter (traced: the tracing build).
  void (*run_pass)(bool traced);
};
extern VmProcessServices vm_process_services;

// The defaults, for code that restores them.
VmProcessServices vm_process_defaults();

inline proc_header *create_process(const char *name, int flags, void *parameters, void *templ) {
  return vm_process_services.create_process(name, flags, parameters, templ);
}
inline int32_t vm_current_pid() { return vm_process_services.current_pid(); }

// The process built-ins: starting 4GL processes (activate, act.and.sleep, wait.and.activate),
// changing their states, waiting for children, process groups, inspecting processes, signals,
// and the argument list a process gets from its creator (argv$, argc).
// The display server's process groups, windows and session file, and the debugger record, are
// reached through hooks with plain defaults.
#pragma once
#include <cstdint>

struct proc_header;
struct AlTimer;

// Installs the built-ins of this file (called once by vm_interp_install).
void vm_process_builtins_install();
#ifdef NTV_TEST_SEAMS
// Forgets that user.sessions.init ran the session file, as in a new shell (tests that call it
// again).
void vm_process_builtins_reset_for_test();
#endif

// Turns the running call's arguments 2..argc into p's argument list (numbers as their text,
// strings as one entry, string arrays one entry per element). Nothing when there are none.
void pass_process_args(proc_header *p, int argc);
// The text of p's argument entry n (1-based), or null when there is none; the count of entries.
const char *process_arg(const proc_header *p, int n);
int process_arg_count(const proc_header *p);

// A display-server process group: reference counted. The processes that block on a group are
// on the scheduler's waiter list of the group (vm/vm_sched.h, pgrp_waiters_first).
struct ds_process_group {
  int32_t pgrp;
  int32_t refs;
  ds_process_group *next;  // the list of all groups (default registry)
};

// What the process built-ins need of the display-server client and of the debugger. Each
// default describes a shell without them; the owners install theirs at initialisation.
struct VmProcUiHooks {
  // An error text at severity 3 with its source, line and function.
  void (*ds_error)(const char *text, const char *source, int line, const char *function);
  // Hands a main window to the process group of process p (pid), 0 or -1.
  int (*ds_grab_mwindow)(int32_t window, proc_header *p, int32_t pid, int32_t flag);
  void (*ds_execute_session_file)();
  // The process group record of group pgrp (created or joined: one reference more).
  ds_process_group *(*create_process_group)(int32_t pgrp);
  // Drops one reference; the record goes at zero.
  void (*destroy_process_group)(ds_process_group *group);
  // The alarm-signal action of suspend's timer: sets the process's pending bit 0x10 when its
  // mask has it and makes it running when it sleeps.
  void (*alarm_signal_callback)(AlTimer *timer);
  // Debugger record: stores ptrace's two texts (false: the process has no record).
  bool (*dbg_set_ptrace_texts)(proc_header *p, const char *text1, const char *text2);
  // Debugger record: the process group of the process p debugs (0: none).
  int32_t (*dbg_debugged_pgrp)(proc_header *p);
};
extern VmProcUiHooks vm_proc_ui_hooks;
VmProcUiHooks vm_proc_ui_hook_defaults();

// The default registry's group records (tests and the default hooks).
ds_process_group *default_process_group(int32_t pgrp);

// The process built-ins: starting 4GL processes (activate, act.and.sleep, wait.and.activate),
// changing their states, waiting for children, process groups, inspecting processes, signals,
// and the argument list a process gets from its creator (argv$, argc).
// The display server's process groups, windows and session file, and the debugger record, are
// reached through vm_ui and vm_debugger (vm/vm_seams.h).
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


// The default registry of group records (the defaults of vm_ui's group members): the record of
// group pgrp, created or joined (one reference more); one reference less, the record going at
// zero. The alarm-signal action of suspend's timer (vm_ui.alarm_signal's default): sets the
// process's pending bit 0x10 when its mask has it and makes it running when it sleeps.
ds_process_group *process_group_join(int32_t pgrp);
void process_group_leave(ds_process_group *group);
void alarm_signal_wake(AlTimer *timer);
// The default registry's group records (tests and the default hooks).
ds_process_group *default_process_group(int32_t pgrp);

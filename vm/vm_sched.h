// The 4GL processes of the shell and their scheduler: the process table and the four queues,
// process creation (create_process, the initial process), the state changes, the slice
// hand-out with priorities, the end of a process in two destroy phases, zombies and the
// time-history record. One thread: while nothing can run, schedule waits in the input
// multiplexer.
#pragma once
#include <cstdint>
#include <ctime>

#include "vm/vm_process.h"

// A scheduler queue: an intrusive doubly linked list through proc_header::next / prev.
struct proc_queue {
  proc_header *head = nullptr, *tail = nullptr;
  int32_t count = 0;
};
extern proc_queue running_queue, blocking_queue, sleeping_queue, terminating_queue;
extern proc_header *initial_process;
extern int32_t poll_interval, poll_count;

// What the scheduler asks of the higher tiers of the virtual machine, each member filled by its
// owner's install (called by vm_interp_install): at a process's end, the process built-ins'
// work (its group and alarm timers), the event built-ins' child-end event and the vms messages'
// "exit" messages; at its destruction, the vms messages' "destroyed" message; the events pending
// for a waiting process (which count as its input); the pending SIGINT or SIGTERM served at a
// slice end, and the end of the last process (the shell end's stop(-1), which does not return;
// a body that returns makes schedule return 1, as the default and the benchmark's do). Then the
// data language and time zone of the process that becomes current (the base library's).
struct VmSchedHooks {
  void (*process_ended)(proc_header *p);
  void (*child_end_event)(proc_header *p);
  void (*vms_ended)(proc_header *p);
  void (*vms_destroyed)(proc_header *p);
  int (*pending_events)(proc_header *p);
  void (*serve_signals)();
  void (*all_ended)();
  void (*set_data_lang)(int32_t lang);    // not called for -1
  void (*set_time_zone)(const char *tz);  // default: the base library's zone, when it changes
};
extern VmSchedHooks vm_sched_hooks;
// The defaults, as the table starts (tests put them back with these).
VmSchedHooks vm_sched_defaults();

// A new child of a parent with a main window shares it (and, further, its input window): the
// default of vm_ui.share_windows, which copies the window words.
void copy_parent_windows(proc_header *child, proc_header *parent, bool further);
// The scheduler's question whether p has input: pending events or display-server input.
bool process_has_input(proc_header *p);

void init_schedule();
int schedule();
void make_running(proc_header *p);
void make_blocking(proc_header *p);
void make_sleeping(proc_header *p);
void make_terminating(proc_header *p);
proc_header *find_process(int32_t pid);
proc_header *find_process_in_state(int32_t pid, ProcState state);
proc_header *first_process();
proc_header *next_process(proc_header *p);
void for_all_processes(void (*fn)(proc_header *p));
void wake_process(int32_t pid);

// The waiter lists of the process groups: a blocking process is on the list of its group
// (group_of). make_blocking adds it, make_running / make_sleeping / make_terminating remove it.
// A process that changes its group while blocking moves with sched_set_pgrp.
void pgrp_waiter_add(proc_header *p);
void pgrp_waiter_remove(proc_header *p);
proc_header *pgrp_waiters_first(int32_t pgrp);  // next: p->waiter_next
// Sets p's pgrp; a blocking p moves from its old group's waiter list to the new one's.
void sched_set_pgrp(proc_header *p, int32_t pgrp);
// make_running for every process on the group's waiter list, until the list is empty.
void wake_group(int32_t pgrp);
// The first process of the running, then the blocking queue in the group (with need_form, only
// one that has a form: the hook decides, the default has none).
proc_header *find_group_member(int32_t pgrp, bool need_form);
// end_process(p, 1) for every sleeping, blocking and running process of the group.
void kill_group(int32_t pgrp);
void end_process(proc_header *p, int how);
void kill_pid(int32_t pid);
void update_process_state(proc_header *p);
void process_unlink(proc_header *p);
void process_destroy_fase_1(proc_header *p);
void process_destroy_fase_2(proc_header *p);
void add_bonus_ticks();
void del_bonus_ticks();
bool is_xml_handler(const char *name);
char process_state_letter(int state);
// Appends the time-history line of p to "<root>/lib/TIME.HIS" (mode 0664).
void write_time_history(proc_header *p);
extern bool vm_time_history;  // the user's time-history setting

proc_header *vm_create_process(const char *name, int flags, void *parameters, void *templ);
// The next number of the pid counter, kept from every process: the number of a display-server
// group that belongs to no process (the text debugger's windows).
int32_t vm_reserve_pid_number();
// While set, create_process loads its object in quiet mode (a missing object is not reported).
extern bool vm_create_quiet;
void vm_create_initial_process();
// The start-up timing trace (-dbgltstime) times the first process created: when p is that
// process, its time is taken and every timing sample reported (it looks for an event, or ends).
void vm_start_timing_end(proc_header *p);
// The time of the scheduler's last pass, kept while session_timeout is set (0 before the first).
time_t vm_last_activity();
#ifdef NTV_TEST_SEAMS
void vm_start_timing_reset_for_test();  // the next process created is the first again
void vm_set_last_activity_for_test(time_t at);
#endif

// Installs processes, scheduler and interpreter into vm_process_services, and the built-ins
// of this module ("exit").
void vm_interp_install();

// The interpreter: one pass of either build (returns when schedule answers non-zero).
void run_interpreter();
void run_interpreter_traced();

// The display server's process groups: reference-counted records, found by group id, that carry
// the group's key-map flag; the waiters of a group (the scheduler's list of its blocked
// processes); the clearing of a group's queue; the per-process numbers of graphic parts.
#pragma once
#include <cstdint>

struct proc_header;
struct ds_process_group;  // what the VM holds of a group record: the record itself, never looked into

struct DsProcessGroup {
  int32_t pgrp;
  int32_t refs;
  DsProcessGroup *hash_next, *hash_prev;
  int key_map;  // 1: key presses of the group go through the key map
};

// vm_ui.create_process_group: the group's record, created with one reference, a key-map flag of 1
// and an empty queue, or joined (one reference more).
ds_process_group *ds_create_process_group(int32_t group);
// vm_ui.destroy_process_group: one reference less; at none the group's queue is emptied and the
// record goes. A record that is not one of the groups is reported.
void ds_destroy_process_group(ds_process_group *group);
// The record of a group, or null.
DsProcessGroup *ds_find_process_group(int32_t group);
// The number of a new group that belongs to no process (the text debugger's windows): the next
// number of the shell's pid counter (which no process gets then), passing over one that is a
// group's already. Numbered so, the group follows the pids of the processes made before it: the
// Break button of the debugger's windows (0x864) finds its process by walking down from it.
int32_t ds_new_group_id();
int ds_process_group_count();

// The key-map flag of a group (1 for a group without a record); setting it for a group without a
// record is reported.
int ds_group_key_map(int32_t group);
void ds_set_group_key_map(int32_t group, int on);

// The first process blocked on the group (the next: p->waiter_next), null for none or an unknown
// group.
proc_header *ds_process_group_waiters(int32_t group);
// Empties the group's queue: the events removed, -1 for an unknown group (reported).
int DsClearProcessEventQueue(int32_t group);

// The next number of a graphic part of the process (from 1, its record of `ui/ds_proc_ui.h`); for
// an unknown process (reported) the next of the shell-wide object ids.
int32_t DsAllocPID(int32_t process);

// vm_ui.ds_type_hook: a process just created, with a main window, on a display server of kind 2
// tells the server its type (ChangeMainWindow with DsNtype 44 when bit 0 of its flags is set,
// else 45), flushed.
void ds_process_type_hook(proc_header *p);
// vm_ui.pending_input_count: the events waiting for the process (its own and its group's).
int ds_pending_input_count(proc_header *p);
// vm_ui.dispatch_input: what has arrived since the poll, read and carried out.
void ds_dispatch_pending_input();

void ds_groups_install();

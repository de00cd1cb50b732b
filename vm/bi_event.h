// Events of the 4GL processes: the 48-byte event record and its long-array form by type, the
// queues (one per process, one per process group), posting, peeking and taking events, the
// child-end event, and the event and timer built-ins (select.event.input, pending.events,
// peek.event, next.event, send.event, send.signal, set.timer, set.alarm, kill.timer).
#pragma once
#include <cstdint>

struct proc_header;
struct AlTimer;

// Event types; the names are what the event trace prints.
enum DsEventType : int32_t {
  DsNnoEvent = 0,
  DsNbuttonPress = 1,
  DsNbuttonRelease = 2,
  DsNmotionNotify = 3,
  DsNkeyPress = 4,
  DsNmoveWindow = 5,
  DsNresizeWindow = 6,
  DsNmenuSelect = 7,
  DsNfieldSelect = 8,
  DsNscrollbarSelect = 9,
  DsNenterNotify = 10,
  DsNleaveNotify = 11,
  DsNsetFocus = 12,
  DsNoptionSelect = 13,
  DsNbuttonDPress = 14,
  DsNclientMessage = 15,
  DsNtimerEvent = 16,
  DsNbuttonSelect = 17,
  DsNbucketMessage = 18,
  DsNprocessEvent = 19,
  DsNchangeFocus = 20,
  DsNsliderSelect = 21,
  DsNcheckBoxSelect = 22,
  DsNlistBoxSelect = 23,
  DsNradioBoxSelect = 24,
  DsNarmButton = 25,
  DsNdisarmButton = 26,
  DsNoleEvent = 27,
  DsNtermination = 28,
  DsNgridEvent = 29,
  DsNDLLEvent = 30,
  DsNtabSelect = 31,
  DsNhelpEvent = 32,
  DsNtreeSelect = 33,
  DsNioEvent = 34,
  DsNnavigatorEvent = 35,
  // 36 has no name of its own (it prints as DsNtreeSelect).
  DsNchannelEvent = 37,
};
inline constexpr int32_t DS_LAST_EVENT_TYPE = 37;

// The event record: type, target pid (0: addressed to a process group) and ten data words
// (bytes 8..47), little-endian as held in memory; some types read their last words as 16-bit
// halves.
struct DsEvent {
  int32_t type;
  int32_t target;
  int32_t data[10];
};
static_assert(sizeof(DsEvent) == 48, "the event record is 48 bytes");

// The long-array form: element 0 the type, then at most 11 values (the target is never part).
inline constexpr int DS_EVENT_LONGS = 12;

// The type's name ("DsNkeyPress"); "DsNunknownEvent" outside 0..37.
const char *ds_event_name(int32_t type);
// The number of elements after the type in the long form; -1 for a type without a layout.
int ds_event_long_count(int32_t type);
// Fills the record's type and data from array[0..11] by the type's layout (array[0]); a 16-bit
// field takes the low 16 bits of its element (70000 is stored as 4464). For a type without a
// layout nothing is written and the answer is false.
bool longs_to_event(const int32_t *array, DsEvent *ev);
// Writes the type and the data of the record into array[0..11] by its layout (16-bit fields
// sign-extended); elements the layout does not use are left alone. For a type without a layout
// nothing is written and the answer is false.
bool event_to_longs(const DsEvent *ev, int32_t *array);

// Queues. post_event queues the event for its target process and makes the target running
// when it blocks waiting for input: 1, or 0 when no living 4GL process has that pid (the
// initial process never reads events). post_group_event queues it for a process group and
// wakes the group's blocking members: 1, or 0 when no living process is in the group.
int post_event(const DsEvent *ev);
int post_group_event(int32_t pgrp, const DsEvent *ev);
// The same for an extended event with its attribute list (the display-server client's): when the
// event is queued the list goes with it, to vm_ui.event_attributes when the event is taken or
// dropped; when it is not (0) the caller keeps the list.
int post_event_attributes(const DsEvent *ev, void *attrs);
int post_group_event_attributes(int32_t pgrp, const DsEvent *ev, void *attrs);
// The events left in p's own queue, dropped (the process's end).
void release_event_queue(proc_header *p);
// The queue nodes: a pool of 100 static ones, allocated nodes beyond it; the pool's free nodes.
int event_pool_free_count();
// Events pending for p: its own queue and its group's queue.
int pending_events(proc_header *p);
// Empties the queue of a process group (the display server's signal 3): the events removed.
int clear_group_events(int32_t pgrp);
int pgrp_pending_events(proc_header *p);
// The next event of p (own queue first, then the group's): 1 with it taken (next_event) or
// copied (peek_event), 0 when there is none.
int next_event(proc_header *p, DsEvent *ev);
int peek_event(proc_header *p, DsEvent *ev);
// The same on the group's queue alone (a process that takes its events from its debugger
// context's group). The group of p, here and above, is vm_ui.group_of(p): the debugger context's
// group under VM flag 0x200, else p's own; a group event is kept when a living process has it
// as its own group or as its debugger context's.
int next_group_event(proc_header *p, DsEvent *ev);
int peek_group_event(proc_header *p, DsEvent *ev);
// Removes the events of p's own queue that `match` picks (a closed socket's): their number.
int drop_events(proc_header *p, bool (*match)(const DsEvent *ev, intptr_t argument), intptr_t argument);
// Called by end_process for the ending process: a DsNprocessEvent {19, 2, pid} for its parent
// when the parent has enabled process events (signal-mask bit 0x400). 1 when posted, else 0.
int post_child_end_event(proc_header *p);
// The expiry of a set.timer / set.alarm timer: a DsNtimerEvent carrying the timer id to the
// timer's process. A timer whose process has gone is removed.
void timer_event_callback(AlTimer *timer);


// The event a vms message carries (its long-array form), posted to its receiver: 1 when it was
// queued.
int post_vms_event(const int32_t *longs, int32_t target_pid);

// Installs the event and timer built-ins (the scheduler counts pending events as input of a
// waiting process: process_has_input, vm/vm_sched.h).
void vm_event_builtins_install();

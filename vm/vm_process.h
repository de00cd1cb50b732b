// The parts of the 4GL process record and of the register block that the object loader fills:
// the process's objects, its external symbols, its memory group and the current object's
// tables. The process issues complete these records; the fields here keep their names.
#pragma once
#include <cstdint>

struct AlHashTable;
struct object_in_process;
struct function_record;
struct vm_symbol;
// A built-in's handler takes the argument count; its result means nothing (see vm_builtin_api.h).
typedef int (*builtin_handler)(int argc);

// Process states: the scheduler's five (letters I R B S T), and PS_ENDED, the mark that
// vm_fatal leaves when no scheduler ends the process (tests of the loader alone).
enum ProcState : int32_t {
  PS_INIT = 0,
  PS_RUNNING = 1,
  PS_BLOCKING = 2,
  PS_SLEEPING = 3,
  PS_TERMINATING = 4,
  PS_ENDED = 5,
};

// Process flags used here.
enum : uint32_t {
  PF_DEBUG = 0x1,          // the process runs in debug mode (objects are not shared)
  PF_NO_PROFILE = 0x2,     // the profiler's own print process and its children
  PF_PROFILE = 0x40000,
};

// The VM flags (the register vm_flags).
enum : uint32_t {
  VM_CPU_ENTRY = 0x1,
  VM_CPU_EXIT = 0x2,
  VM_RE_ENTRY = 0x8,
  VM_DS_RETRY = 0x10,
  VM_AWAIT_EVENT = 0x20,
  VM_WAITING = 0x40,            // waiting in `wait` for a child's end
  VM_AWAIT_BUCKET = 0x1000,     // waiting in receive.bucket$ or send.wait
  VM_AWAIT_VMS = 0x2000,        // waiting for a vms message
  VM_NO_OBJECT_SWITCH = 0x100,  // resumed at the resume point
  VM_NULL_POINTER = 0x4000,
  VM_REGS_RELOADED = 0x8000,
  VM_BUILTIN_4GL_CALL = 0x20000,
  VM_PROFILING = 0x40000,
  VM_ABANDON_AT_START = 0x80000,
  VM_BONUS = 0x100000,
  VM_SWITCH_BUILD = 0x200000,
  VM_DS_RESTART = 0x800000,
};

// What the interpreter's slice end asks of the scheduler, left in slice_count instead of the
// instructions left.
enum VmSliceRequest : int32_t {
  SLICE_SAME_PROCESS = -2,  // a built-in started a 4GL call: the same process goes on (answer 0)
  SLICE_SWITCH_BUILD = -3,  // the interpreter's build changes: back to the caller (answer 1)
  SLICE_PARK = -4,          // the process is parked, the scheduler returns 1 (read, never set so far)
};

struct sym_stack_entry;
struct adres_entry;

// The register block: the 29 words of the running process's machine state, in their order
// (pointers native). The live block is `vm_regs`; the scheduler saves it into the process
// record's `regs` when the process stops running and loads it back when it runs again. While a
// process is being created its block is filled in its own record.
struct vm_registers {
  sym_stack_entry *s_stack_top;        // 0: last pushed entry
  sym_stack_entry *s_stack_base;       // 1
  adres_entry *a_stack_top;            // 2: current call frame
  adres_entry *a_stack_base;           // 3
  vm_symbol **obj_symbols;             // 4
  function_record *obj_functions;      // 5
  struct proc_object_entry *proc_objects;  // 6: the process's objects, main object first
  AlHashTable *proc_object_hash;       // 7
  void *dll_objects;                   // 8: non-zero once DLL objects are in use
  object_in_process *cur_object;       // 9
  builtin_handler *obj_builtins;       // 10
  const uint8_t *pc;                   // 11
  const uint8_t *builtin_call_pc;      // 12: inside the calling JSR, for the profiler
  AlHashTable *proc_externs;           // 13: external symbols, 1999 buckets
  char *str_stack_base;                // 14
  char *str_stack_top;                 // 15: first free byte
  const uint8_t *obj_strings;          // 16
  double *obj_doubles;                 // 17
  const uint8_t *obj_strings_end;      // 18
  int32_t cur_line;                    // 19
  uint32_t vm_flags;                   // 20
  int32_t slice_count;                 // 21: instructions left, or a VmSliceRequest
  builtin_handler cur_builtin;         // 22
  int32_t cur_builtin_index;           // 23
  builtin_handler last_builtin;        // 24
  uint32_t reserved25, reserved26;     // 25, 26
  vm_symbol *result_prev_sym;          // 27
  uint32_t trace_after;                // 28
};

// The live register block of the running process.
extern vm_registers vm_regs;

// One entry of the process's object list.
struct proc_object_entry {
  proc_object_entry *next;      // list order
  proc_object_entry *hash_next; // chain of proc_object_hash
  char key[12];                 // the number as text (the hash's key)
  int32_t number;
  object_in_process *oip;
};

// The first call frame, as far as the loader sets it.
struct adres_entry_base {
  object_in_process *frame_object;
  const uint8_t *entry_pc;
  const uint8_t *ret_pc;
  char *str_mark;
};

struct proc_header;
extern proc_header *cur_proc;

struct proc_header {
  proc_header *next, *prev;            // links of the scheduler queue of its state
  proc_header *hash_next, *hash_prev;  // links of the process table
  int32_t pid;
  int32_t ppid;
  int32_t pgrp;                        // process-group id (the leader's pid)
  uint8_t phase;                       // destroy phase: 0 alive, 1 phase 1 done, 2 zombie, 3 to free
  uint16_t nchildren;
  int32_t company;
  char program[17];                    // base name of the created object
  char session_copy[17];
  int32_t time_slice;                  // instructions per slice
  int32_t bonus_ticks;                 // CPU boost size, 0 without boost
  int32_t one_shot_slice;              // next slice once, when non-zero
  int16_t nice;
  int16_t priority;
  uint32_t ui_flags;
  uint32_t sig_mask, sig_pending;      // bit 0x20: a child ended
  int32_t sig_alive;
  int32_t child_pid;                   // the child that ended last
  void *result;                        // handed to the parent at the end (al_alloc'd)
  int32_t *start_time;                 // 9 integers (second, minute, hour, day, month, year...)
  int32_t data_lang;                   // -1: not set
  int32_t exit_status;
  int32_t last_line;
  char tz[64];
  char session[17];
  char object_name[17];
  char name3[17];
  uint32_t flags;
  uint8_t dll_debug_mode;      // 1 while the DLL debug mode is on (dbg.set.debug.mode; the debugger reads it)
  ProcState state;
  int32_t mem_group;           // the process's memory group
  int32_t object_counter;      // numbers of object_in_process records
  int32_t ticks;
  char package[4];             // package whose domains are loaded at start ("" none)
  char *dyn_path_elems;        // ':'-separated, taken from DYN_PATH_ELEMS at creation
  proc_object_entry *proc_objects;
  AlHashTable *proc_object_hash;
  const uint8_t *code_base;
  int32_t code_size;
  int32_t nsymbols;
  bool machine_ready;
  adres_entry_base first_frame;
  char *str_stack_top;
  int32_t fatal_count;         // fatal errors raised in this process
  void *dbg_state;
  // Values and calls: where the debugger sends the process at its next LINE.
  const uint8_t *goto_pc;
  bool goto_pending;
  // Process built-ins.
  int32_t sleep_reason;                // 1 put to sleep by `sleep`, 2 waiting for wait.and.activate's child
  int32_t waited_child;                // the child wait.and.activate waits for
  void *sig_handlers[10];              // handler words of signal types 0..9 (a FUNCTION's contents)
  char **args;                         // argument list: entries {u16 index, text}, null-terminated
  struct ds_process_group *pgrp_record;  // the display server's record of the process group
  int32_t window, input_window;        // the process's window word and the one "#input" uses
  int32_t cur_menu, cur_bar;           // set by change.menu and change.bar
  int32_t mwindow, display;            // the current main window and display (change.mwindow, change.display)
  int32_t slots[8];                    // slot words of the socket and form built-ins
  // Events.
  struct ds_event_queue *event_queue;  // events for the process (vm/bi_event.h), null before the first
  // Program start through the shell server.
  uint8_t prog_wait;           // waits in run.prog for the exit status of its program
  struct cmdhost_conn *prog_conn;  // the connection of that program
  // Retry points and process symbols.
  struct retry_point *retry_points;    // newest first
  int32_t retry_alarm;                 // timer of the retry delay (0: none)
  struct procsym_state *procsym;       // change snapshots, the id table, report-pool level
  char *ref_table;                     // reference table of get.ref.var / put.ref.var
  char zoom_field[32], ret_zoom_field[32];
  uint8_t inherit_byte;
  // Buckets and vms messages.
  struct bucket_node *bucket_head, *bucket_tail;  // buckets in arrival order
  struct vms_node *vms_head, *vms_tail;           // vms messages in arrival order
  struct vms_mask_node *vms_masks;                // the mask names the process listens to
  uint8_t vms_waiting;                            // 1 while waiting in a vms receive
  int32_t vms_wanted_type;                        // its type filter (0 any)
  // Database built-ins: the process's database session and its table records.
  int32_t db_trans_id;                 // 0 until the first database built-in
  uint8_t db_trans_mode;               // 0 own session, 1 no transaction (shared session), 2 slave
  uint8_t db_child_trans;              // processes created while set become slaves
  int8_t db_test_retry;                // 0; 1 after a retry-mode write under TEST_RETRY; -1 after the forced retries
  int32_t db_master_pid;               // the master of a slave (itself otherwise)
  int32_t db_last_error;
  struct pr_table_block *db_tables;    // the table records, newest block first
  // The built-in libraries' own data of the process (builtins/bi_process_life.h), in its group.
  struct bi_process_data *bi_data;
  // Processes, scheduler and interpreter.
  vm_symbol *quick[143];               // the predefined variables' symbols (vm_quick.h)
  struct proc_id_table *ids;           // ids of pointers handed to 4GL code (vm_quick.h)
  char printer[64];                    // default printer, copied from the parent
  proc_header *waiter_next, *waiter_prev;  // links of the group waiter list while blocking
  int32_t waiter_pgrp;                 // the group whose waiter list holds it
  // The register block while the process is not current (word 20: the saved VM flags). While
  // the process is current the live block is vm_regs.
  vm_registers regs;
};

// A process's register block: the live one for the current process, else the saved one.
inline vm_registers &proc_regs(proc_header *p) { return p == cur_proc ? vm_regs : p->regs; }

// The running process (null outside a 4GL process).
extern proc_header *cur_proc;

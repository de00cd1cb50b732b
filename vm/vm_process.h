// The parts of the 4GL process record and of the register block that the object loader fills:
// the process's objects, its external symbols, its memory group and the current object's
// tables. The process issues complete these records; the fields here keep their names.
#pragma once
#include <cstdint>

struct AlHashTable;
struct object_in_process;
struct function_record;
struct vm_symbol;
typedef int (*builtin_handler)(int argc);

// Process states (the scheduler's; only those the loader and vm_fatal look at).
enum ProcState : int32_t { PS_INIT = 0, PS_RUNNING = 1, PS_TERMINATING = 2, PS_ENDED = 3 };

// Process flags used here.
enum : uint32_t {
  PF_DEBUG = 0x1,          // the process runs in debug mode (objects are not shared)
  PF_NO_PROFILE = 0x2,     // the profiler's own print process and its children
  PF_PROFILE = 0x40000,
};

// VM flags used here.
enum : uint32_t {
  VM_CPU_ENTRY = 0x1,
  VM_RE_ENTRY = 0x8,
  VM_NO_OBJECT_SWITCH = 0x100,
  VM_PROFILING = 0x40000,
  VM_ABANDON_AT_START = 0x80000,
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
  int32_t slice_count;                 // 21: instructions left, or a request code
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

struct proc_header {
  int32_t pid;
  int32_t ppid;
  char session[17];
  char object_name[17];
  char name3[17];
  uint32_t flags;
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
  vm_registers regs;
};

// The running process (null outside a 4GL process).
extern proc_header *cur_proc;

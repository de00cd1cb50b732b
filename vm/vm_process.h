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

// The register block fields of the loader (the 29-word block of the interpreter holds them).
struct vm_registers {
  const uint8_t *pc;
  object_in_process *cur_object;
  vm_symbol **obj_symbols;
  function_record *obj_functions;
  builtin_handler *obj_builtins;
  const uint8_t *obj_strings;
  const uint8_t *obj_strings_end;
  double *obj_doubles;
  AlHashTable *proc_externs;
  void *dll_objects;          // non-zero once DLL objects are in use
  uint32_t vm_flags;
  int32_t cur_line;
  int32_t cur_builtin_index;  // index of the called name of the running built-in call
  int32_t slice_count;
};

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

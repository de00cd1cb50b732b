// Built-ins on the symbols of processes: variables of another process by name, by element and
// through the reference keys of the main tables; change snapshots of variables (changed,
// not.curr); the report pool shared with a report process; symbols by name and by id; the
// zoom process; and the argument list a process is started with.
#pragma once
#include <cstdint>
#include <cstring>

struct AlTextEntry;
struct proc_header;
struct vm_symbol;

// The data of a numeric symbol: its address into *area and its size in bytes (4 per LONG, 8 per
// DOUBLE element); -1 for any other symbol or one without contents. The address is the
// symbol's value address (sym_value_address), which serves strings as well.
int32_t sym_data_area(const vm_symbol *s, void **area);
// The snapshot data of a variable (a multi-language string flattened into a work buffer that
// the next call reuses) and its size; null for a variable without contents.
const void *sym_snapshot_area(const vm_symbol *s, int32_t *size);
// Writes snapshot data of that size back into the variable.
void sym_snapshot_restore(vm_symbol *s, const void *data, int32_t size);

// The kinds of the process's id table (vm/vm_quick.h) these built-ins use.
enum : int { PROC_ID_SYMBOL = 0, PROC_ID_SNAPSHOT = 1 };

// Argument list of a process: entries of a 16-bit index (1, 2, ...) and the text.
inline uint16_t arg_entry_index(const char *entry) {
  uint16_t i;
  std::memcpy(&i, entry, 2);
  return i;
}
inline const char *arg_entry_text(const char *entry) { return entry + 2; }
// A new entry of the index and the text's `length` bytes (and a zero byte) in the memory group.
char *arg_entry_new(const char *text, size_t length, uint16_t index, int32_t group);
// Copies a null-terminated vector of texts into the process's argument list (in its group);
// the shell's start-up reaches it through vm_process_services.set_process_args.
void set_process_args(proc_header *p, const char *const *vector);
// One entry with index 1 holding a copy of the text, allocated in the memory group: 0, or -1.
int make_arg_entry(const char *text, int32_t group, char **out);


// The whole text of source written into the element: the default of the current language's
// store (vm_builtins.store_current_language) without multi-language built-ins.
void store_whole_text(vm_symbol *element, const vm_symbol *source);

// Installs get.var, put.var, the indexed and reference forms, the change checks, the report
// pool, get.symbol, link.on.stack, push.by.name and zoom.to$.
void vm_procsym_builtins_install();

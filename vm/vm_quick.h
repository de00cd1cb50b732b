// The per-process quick-access slots of the predefined variables (link_quick_access, with
// make_symbol_alias for the variables that read and write a form-definition field) and the
// per-process id table that hands 4GL code small integers for native pointers.
#pragma once
#include <cstdint>

struct vm_symbol;
struct object_in_process;

// The quick-access table: 143 rows {name, alias name}; null names are unused rows.
inline constexpr int VM_QUICK_SLOTS = 143;
struct vm_quick_row {
  const char *name;
  const char *alias;
};
extern const vm_quick_row vm_quick_rows[VM_QUICK_SLOTS];

// The 16-bit slot word of a symbol: the quick-access row of a predefined variable, the query id
// of a query symbol; 0xFFFF on a new symbol.
inline uint16_t sym_slot_word(const vm_symbol *s);
inline void set_sym_slot_word(vm_symbol *s, uint16_t v);

// Fills the empty quick-access slots of the current process from its external symbols and links
// the variables that have an alias field (trace with -dbgobj -dbgsym at trace level 2). `object`
// names the object being linked in the trace; null for the initial process.
void link_quick_access(const object_in_process *object);

// Makes `alias` name the data of `symbol`: 0, or -1 when the symbol has no data area.
int make_symbol_alias(const vm_symbol *symbol, vm_symbol *alias);

// The id table of a process: 7 kinds, 128 buckets per kind, chains of 8-slot chunks. An id is
// (bucket << 24) + slot number along the chain + 1, bucket = (pointer >> 4) & 127; 0 is none.
inline constexpr int VM_ID_KINDS = 7;
struct proc_id_table;
struct proc_header;
proc_id_table *proc_id_table_new(int32_t mem_group);
// The current process's id of `pointer` (registered when new); 0 for a null pointer or kind.
uint32_t proc_ptr_to_id(int kind, const void *pointer);
// The pointer of an id, 0 when the id names no registered pointer.
void *proc_id_to_ptr(int kind, uint32_t id);
// Frees the id's slot; the next new pointer of its bucket may take it.
void proc_id_release(int kind, uint32_t id);
// The same for the table of a given process (null: none).
uint32_t proc_ptr_to_id_of(proc_header *p, int kind, const void *pointer);
void *proc_id_to_ptr_of(proc_header *p, int kind, uint32_t id);
void proc_id_release_of(proc_header *p, int kind, uint32_t id);

#include "vm/vm_symbol.h"
inline uint16_t sym_slot_word(const vm_symbol *s) { return uint16_t(s->slot_word & 0xFFFF); }
inline void set_sym_slot_word(vm_symbol *s, uint16_t v) { s->slot_word = (s->slot_word & 0xFFFF0000u) | v; }

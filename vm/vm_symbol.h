// 4GL symbols: the vm_symbol record, its flag word, the dimension pairs of arrays, the entry of
// the symbol stack, the flag and type texts of traces, and the lookups of the symbol tables
// (external-symbol hash, an object's symbol hash, table fields by name).
#pragma once
#include <cstdint>

struct AlHashTable;
struct proc_header;
struct table_info;  // the per-process table record of the database built-ins

// Flags of a symbol (in-memory vocabulary).
enum : uint32_t {
  SYM_LONG = 0x1,
  SYM_DOUBLE = 0x2,
  SYM_STRING = 0x4,
  SYM_POINTER = 0x8,
  SYM_ARRAY = 0x10,
  SYM_FIXED = 0x20,
  SYM_DD_NAME = 0x40,
  SYM_FUNCTION = 0x80,
  SYM_EXTERN = 0x100,
  SYM_BASED = 0x200,
  SYM_COMMON = 0x400,
  SYM_COMBINED = 0x800,
  SYM_EXPR = 0x1000,       // also the 4-byte width marker while a record is read
  SYM_NOT_FIXED = 0x2000,  // also the 2-byte width marker while a record is read
  SYM_TSS_STRING = 0x4000,
  SYM_TABLE = 0x8000,      // printed as TABLE and ALLOCATED
  SYM_BOOLEAN = 0x10000,
  SYM_EXT_SYM = 0x20000,
  SYM_STRIP_SYM = 0x40000,
  SYM_DIRTY_SYM = 0x80000,
  SYM_GLOBALSCOPE = 0x100000,
  SYM_BYTE_CAPACITY = 0x200000,  // a TSS_STRING whose capacity counts bytes (no name)
};
inline constexpr uint32_t SYM_WIDTH4 = 0x1000, SYM_WIDTH2 = 0x2000;

// One dimension of an array: the innermost has stride 1.
struct sym_dim {
  uint32_t stride;
  uint32_t extent;
};

// The value words. Plain LONG and DOUBLE keep their number here; the other kinds keep native
// pointers (never squeezed into 32 bits).
union sym_value {
  int32_t lval;
  double dval;
  sym_dim *dims_end;  // ARRAY: just after the last dimension pair
  table_info *table;  // table, record-buffer and table-field symbols
  struct {
    char *base_data;  // EXPR: start of the base symbol's data
    int32_t basic_version;
  } expr;
};

struct vm_symbol {
  uint32_t flags;
  vm_symbol *hash_next;  // chain link of the symbol hashes
  const char *name;      // "" for unnamed symbols
  void *contents;
  void *after;
  uint32_t unused6;
  sym_value value;
  int32_t malloc_id;     // -3: in the string stack
  int32_t sym_size;
  uint16_t ndims;
  int16_t language;      // -1 when made
  // Low half: the slot word, a quick-access row's slot or a query symbol's query id (0xFFFF:
  // neither); the high half is kept.
  uint32_t slot_word;
};

inline sym_dim *sym_dims(const vm_symbol *s) { return s->value.dims_end - s->ndims; }

// One entry of the symbol stack: the symbol it stands for, one free word, and a temporary of
// its own that instructions making a value build in (and point `sym` at).
struct sym_stack_entry {
  vm_symbol *sym;
  uint32_t word;
  vm_symbol temp;
};

// The flag text ("|LONG|ARRAY..."), in one static buffer that the next call overwrites.
const char *sym_flags_text(uint32_t flags);
// "long", "double", "string", "mb string", "boolean" or "!!!unknown!!!"; "" below trace level 3
// is the caller's choice (the plain form is given here).
const char *symbol_type_name(uint32_t flags);
// "0x%p name '%s' flags %s value: ..." into the slot-th of a set of trace buffers.
const char *symbol_trace_text(const vm_symbol *s, int slot);

// A new symbol of the process (empty name, language -1), in the process's memory group.
vm_symbol *new_symbol(proc_header *p);
// Sets the dimension pairs of an array from values read innermost first (values[0] the
// innermost), in the process's memory group; sets sym_size: the innermost extent for a STRING
// array, else the product of the extents. False when a product overflows.
bool symbol_set_dims(proc_header *p, vm_symbol *s, const uint32_t *innermost_first, int ndims);

// The process's table field (or record buffer) of that name, opening its table when needed;
// null when no table provides it.
vm_symbol *find_table_field_symbol(proc_header *p, const char *name);
// Makes the arguments, locals and other symbols of function f (0-based) of an object on its
// first call, from the descriptor of its link block: 0, or -1 (message given).
int make_function_symbols(struct object_in_process *o, int f);

// A lookup in a symbol hash that retries with a '$' added (or removed).
vm_symbol *find_symbol_dollar(AlHashTable *hash, const char *name);

// By name, in the given symbol table (normally the current process's global symbols). An
// unknown name (or no table) gives null.
vm_symbol *sym_lookup(AlHashTable *table, const char *name);
// The query id kept in a query symbol's 16-bit id word (the low half of `slot_word`); -1 for a
// null symbol or the invalid id 65535.
int32_t get_qid(const vm_symbol *s);
// True when the symbol's memory id is -1, -2 or -3 or names a memory group in use.
bool sym_memory_valid(const vm_symbol *s);
// Symbol flags of a data-dictionary field type; 0 for an unknown type.
uint32_t dd_type_to_sym_flags(int32_t type);
// Compares text (length bytes; beyond them absent) with the zero-terminated other over at most
// n bytes: the difference of the first differing bytes, 0 when equal; *position the byte reached
// (the tracing interpreter's text comparison).
int sym_text_compare(int32_t length, const char *text, const char *other, int32_t n, int32_t *position);

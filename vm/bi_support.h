// Small routines the built-in libraries use: global 4GL variables by name, the query id of a
// query symbol, the company switch, the symbol flags of a data-dictionary type, the process's
// slot words, allocation in the current process's memory group, a symbol's memory check, the
// tracing interpreter's text comparison and its floating-point fault filter.
#pragma once
#include <cstddef>
#include <cstdint>

struct AlHashTable;
struct vm_symbol;

// By name, in the given symbol table (normally the current process's global symbols). An
// unknown name does nothing and gives 0 (null).
vm_symbol *sym_lookup(AlHashTable *table, const char *name);
// 1 when the symbol was found and set, 0 when the name is unknown.
int put_lval_by_name(AlHashTable *table, const char *name, int32_t value);
// The symbol's raw text (up to its size, stopping at a zero byte) with a zero byte into buffer
// (size bytes with the zero; a longer text is cut): its length. An unknown name or a symbol
// without a text gives the empty text.
int32_t get_sval_by_name(AlHashTable *table, const char *name, char *buffer, size_t size);
int32_t get_sval_copy(vm_symbol *s, char *buffer, size_t size);

// The query id kept in a query symbol's 16-bit id word (the low half of `slot_word`); -1 for a
// null symbol or the invalid id 65535.
int32_t get_qid(const vm_symbol *s);
// The previous company number, or -1 when the current session may not run in the company.
int32_t switch_company(int32_t company);
// Symbol flags of a data-dictionary field type; 0 for an unknown type.
uint32_t dd_type_to_sym_flags(int32_t type);

// The process's slot words (set by the socket and form built-ins).
inline constexpr int VM_PROC_SLOTS = 8;
void set_proc_slot_value(int32_t slot, int32_t value);
int32_t proc_slot_value(int32_t slot);

// Zero-filled memory and a text copy in the current process's memory group (freed with it).
void *proc_alloc(int32_t size);
char *proc_strdup(const char *text);

// True when the symbol's memory id is -1, -2 or -3 or names a memory group in use.
bool sym_memory_valid(const vm_symbol *s);

// Compares text (length bytes; beyond them absent) with the zero-terminated other over at most
// n bytes: the difference of the first differing bytes, 0 when equal; *position the byte reached.
int sym_text_compare(int32_t length, const char *text, const char *other, int32_t n, int32_t *position);

// The floating-point fault filter of the interpreter: -1 for the si_code of a SIGFPE that is a
// 4GL arithmetic fault (integer divide by zero, float overflow, underflow, divide by zero),
// which the shell turns into the process's fatal error; 0 for any other code (look further).
int vm_fpe_filter(int si_code);


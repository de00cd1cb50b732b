// The memory, byte-layout and bit built-ins (bi_memory.cpp): the storage of BASED variables
// (alloc.mem, free.mem), copying, filling and comparing whole variables (copy.mem, set.mem,
// cmp.mem), numbers into and out of text storage in fixed byte layouts (store.*, load.*), bit
// operations on longs (bit.*) and the description of an enumeration value (enum.descr$).
#pragma once
#include <cstdint>

struct vm_symbol;

// The bytes of a symbol's data that may be read or written (0 without storage): its data size,
// bounded by its end pointer where it has one.
int32_t bi_storage_bytes(const vm_symbol *s);

// The storage a BASED variable views (its own block from alloc.mem, or the target of at.base and
// base.extern): base.next moves it only inside. Per process; a process's records go when it ends.
void bi_view_set(const vm_symbol *s, const char *start, const char *end);
bool bi_view_limits(const vm_symbol *s, const char **start, const char **end);
void bi_view_forget(const vm_symbol *s);

// New zero-filled storage of `bytes` (and a zero byte after them) for a plain BASED variable, its
// old block given back: the storage, or null (not BASED, an array, no memory; nothing changed).
char *bi_based_resize(vm_symbol *s, int32_t bytes);
// Gives a BASED variable's storage back when the process made it (free.mem); the variable has none.
void bi_based_free(vm_symbol *s);

void bi_memory_install();

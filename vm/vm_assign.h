// Assignment between symbols: assign_symbol (between the basic types), mv_symbols (arrays,
// strings and record buffers), put_sval_n and copy_text (the FIXED, NOT_FIXED, STRIP_SYM and
// multibyte-capacity rules on byte buffers), the consistency check is_valid_symbol and
// compare_counted_text.
#pragma once
#include <cstdint>

#include "vm/vm_symbol.h"

// 0 stored; -1 not stored (null pointer raised, or the incompatible-types error).
int assign_symbol(const vm_symbol *s, vm_symbol *d);
int mv_symbols(vm_symbol *d, const vm_symbol *s);
int put_sval_n(vm_symbol *d, const char *text, int n, uint32_t source_flags);
// Copies at most n bytes of src (to its first zero byte) into dst of byte capacity B and, for
// TSS_STRING, character capacity C; pads (FIXED), closes with a zero byte (*full = 0) or leaves
// the rest (NOT_FIXED). Overlapping areas are safe. The bytes of text written.
int copy_text(int n, char *dst, const char *src, int B, int C, uint32_t flags, int *full);
void make_fixed(vm_symbol *s);
void pad_string(vm_symbol *s, int offset);
bool is_valid_symbol(const vm_symbol *s, int report);
bool is_valid_symbol_deep(const vm_symbol *s, int report);
int compare_counted_text(int len_a, const char *a, const char *b, int count);

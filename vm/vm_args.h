// The built-in argument and result layer: how a handler reads its arguments (get_lval,
// get_dval, get_sval, _get_sval), writes output arguments (put_lval, put_dval, put_sval) and
// leaves its result in the first argument's entry (result_lval, result_sval, result_sval_tss),
// the array checks, and the errors of the layer (null pointer, illegal type).
#pragma once
#include <cstdint>

#include "vm/vm_process.h"
#include "vm/vm_symbol.h"

// The one reading behind get_lval / get_dval (report 1) and the value instructions' quiet
// val_get_lval / val_get_dval (report 0: a symbol of no basic type or without storage gives 0
// and no message).
int32_t arg_read_long(const vm_symbol *s, int report);
double arg_read_double(const vm_symbol *s, int report);
// Reading. Fatal (through vm_fatal) on a symbol of no basic type or without storage; the
// neutral result is 0 or -1. A plain LONG (its number in the symbol itself) is read inline: most
// arguments of a built-in are.
inline int32_t get_lval(vm_symbol *s) {
  if (s && (s->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_POINTER | SYM_ARRAY)) == SYM_LONG) return s->value.lval;
  return arg_read_long(s, 1);
}
double get_dval(vm_symbol *s);
// The text of a symbol: 0, or -1 on error. Mode 0: numbers formatted at str_stack_top without
// keeping them, a STRING's own text (not zero-terminated); modes 1 and 2: always a
// zero-terminated text, kept on the string stack when it had to be made (mode 2 also takes an
// object's string constant as it is).
int get_sval(const char **text, vm_symbol *s, int32_t *length, int mode);
// The text form into buf (size bytes with the zero): 0 complete, 1 cut, -1 error. Flags: 0x1
// drop trailing blanks, 0x2 no warning when cut, 0x4 a DOUBLE as "%.*e" with 15 digits.
int _get_sval(vm_symbol *s, char *buf, int size, int flags);

// Output arguments.
void put_lval(vm_symbol *s, int32_t value);
void put_dval(vm_symbol *s, double value);
// length -1: up to the zero byte; a null text is the empty text.
void put_sval(vm_symbol *s, const char *text, int32_t length);

// Function results, in the entry s_stack_top names (the first argument's): its temporary, the
// symbol it named before kept in result_prev_sym. A LONG is left inline.
inline vm_symbol *result_entry_temp() {
  sym_stack_entry *e = vm_regs.s_stack_top;
  vm_regs.result_prev_sym = e->sym;
  e->sym = &e->temp;
  return &e->temp;
}
inline void result_lval(int32_t value) {
  vm_symbol *t = result_entry_temp();
  t->flags = SYM_LONG;
  t->contents = &t->value;
  t->ndims = 0;
  t->value.lval = value;
}
void result_sval(const char *text, int32_t length);
void result_sval_tss(int multi_language, const char *text, int32_t length, int copy);
// A multi-language string result on the string stack with `size` text bytes (sym_size: size plus
// the language header) and a language buffer of its own: the current text and every language's
// text zero-filled, each language's status 127, FIXED and NOT_FIXED taken from `flags`. The caller
// fills the texts and status bytes. Null after the fatal error when the string stack has no room
// or no data languages are in force.
vm_symbol *result_sval_ml(int32_t size, uint32_t flags);

// Arrays: 0, or -1 after "Not an array" / "Type mismatch".
int check_array_dims(vm_symbol *s, int ndims, void **contents, uint32_t type_mask, int32_t *sizes);
// The view of one element in `out` from 1-based subscripts (for a STRING array or a string the
// last is the position inside the element, in characters for a TSS string): LONG|POINTER or
// DOUBLE|POINTER at the element of a numeric array, an EXPR view of a string's text. -1 when a
// subscript lies outside its extent.
int array_element(const int32_t *subscripts, const vm_symbol *array, vm_symbol *out);
// The extents into sizes (string length first when asked, for a STRING array); their count.
int get_array_dims(int32_t *sizes, int string_length_first, vm_symbol *s);

// Errors of the layer.
void zero_pointer_error(const vm_symbol *s, const char *operation);

// The string stack: its end, whether a text lies in it, the free bytes above the top.
char *str_stack_end();
bool in_string_stack(const void *p);
int64_t str_stack_free();

// Stores n bytes of text into a STRING symbol under its FIXED / NOT_FIXED rules (source flags:
// STRIP_SYM drops trailing blanks); a shorter text ends in a zero byte and marks DIRTY_SYM.
void arg_store_text(vm_symbol *d, const char *text, int32_t n, uint32_t source_flags);

// What the value instructions share: reading numbers and texts out of symbols, building number
// temporaries, the string stack, the errors of a value (null pointer, float exception, operand
// of the wrong kind) and the text-layer services they need (comparison, display width and the
// database factor), with the message texts MR_INDEXOUT, MR_ARRY_ERR, MR_FLT_LINE and MR_FLT_IN.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vm/vm_interp.h"
#include "vm/vm_resources.h"

struct AlTextEntry;

// Text-layer services of the value instructions. Defaults: byte order (the plain store mode's
// order for both the byte and the collating comparison), one column per character, the current
// locale's database factor.
struct VmValueTextHooks {
  // len1 bytes of a against len2 bytes of b; collating 1 asks for native collating order.
  int (*strnncmp)(const char *a, int len1, const char *b, int len2, int collating);
  // Columns of the first n bytes of a TSS text (n = -1: up to the terminating zero).
  int (*mbswidth)(const char *text, int n);
  int (*database_factor)();
};
extern VmValueTextHooks vm_value_text_hooks;
// The defaults, as the table starts (tests put them back with these).
VmValueTextHooks vm_value_text_defaults();
// The value layer's part of the VM's initialisation: the text services above become the text
// module's (TSSstrnncmp, TSSmbswidth) and the built-ins set.strip.mode and
// set.symbol.strip.mode are installed.
void vm_values_builtins_install();
// The plain store mode's byte comparison (the default above).
int val_byte_strnncmp(const char *a, int len1, const char *b, int len2, int collating);

// --- errors ------------------------------------------------------------------------------
// A symbol without contents: the loop ends the slice and reports MR_NULL_POINTER with the
// symbol's name (empty when the symbol is not known).
void val_null_pointer_note(const vm_symbol *s);
inline int val_null_pointer(const vm_symbol *s = nullptr) {
  vm_regs.vm_flags |= VM_NULL_POINTER;
  val_null_pointer_note(s);
  return OP_SLICE_END;
}
// The same from outside the loop (assignment, built-ins): the rest of the slice is charged.
void val_null_pointer_outside(const vm_symbol *s = nullptr);
// The name noted with the pending null pointer ("" when none), taken once: the next is empty.
const char *val_null_pointer_take();
// Ends the slice after a fatal error that must not go on with the next instruction.
int val_end_slice();
// The float-exception error of the current process (MR_FLT_LINE or MR_FLT_IN); ends the slice.
int val_float_exception();
// A text where a number is read (or a number where a text is read): reported, slice ended.
int val_wrong_kind(const vm_symbol *s, const char *operation);

// --- numbers -----------------------------------------------------------------------------
inline int32_t val_long(const vm_symbol *s) {
  int32_t v;
  std::memcpy(&v, s->contents, 4);
  return v;
}
inline double val_double(const vm_symbol *s) {
  double v;
  std::memcpy(&v, s->contents, 8);
  return v;
}
inline void val_store_long(vm_symbol *s, int32_t v) { std::memcpy(s->contents, &v, 4); }
inline void val_store_double(vm_symbol *s, double v) { std::memcpy(s->contents, &v, 8); }
// A double to LONG: truncated toward zero; outside the 32-bit range (or NaN) -2147483648.
inline int32_t val_double_to_long(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}
// The number of a LONG or DOUBLE operand as a double; false for any other kind.
inline bool val_number(const vm_symbol *s, double *out) {
  if (s->flags & SYM_LONG) {
    *out = val_long(s);
    return true;
  }
  if (s->flags & SYM_DOUBLE) {
    *out = val_double(s);
    return true;
  }
  return false;
}
// The quiet form of get_lval and get_dval (a string is read as a number text; a symbol of no
// basic type or without storage gives 0 without a message): subscripts and positions.
int32_t val_get_lval(const vm_symbol *s);
double val_get_dval(const vm_symbol *s);

// Number temporaries in a stack entry.
inline vm_symbol *val_temp_long(sym_stack_entry *e, int32_t v) {
  vm_symbol *t = &e->temp;
  t->flags = SYM_LONG;
  t->contents = &t->value;
  t->value.lval = v;
  e->sym = t;
  return t;
}
inline vm_symbol *val_temp_double(sym_stack_entry *e, double v) {
  vm_symbol *t = &e->temp;
  t->flags = SYM_DOUBLE;
  t->contents = &t->value;
  t->value.dval = v;
  e->sym = t;
  return t;
}

// --- texts -------------------------------------------------------------------------------
// The text of a symbol without copying (get_sval mode 0): a string's value address and string
// size, cut at its first zero byte; a number formatted at the string-stack top (not advanced).
// False when the symbol has no contents.
bool val_text(const vm_symbol *s, const char **text, int *len);
// Length of a text up to n bytes or its first zero byte.
inline int val_bounded_len(const char *t, int n) {
  if (n <= 0) return 0;
  const void *z = std::memchr(t, 0, static_cast<size_t>(n));
  return z ? static_cast<int>(static_cast<const char *>(z) - t) : n;
}
// True when the text lies in the symbol stack's temporaries / in the string stack.
inline bool val_in_symbol_stack(const vm_symbol *s) {
  auto *p = reinterpret_cast<const char *>(s);
  auto *base = reinterpret_cast<const char *>(vm_regs.s_stack_base);
  return base && p >= base && p < base + static_cast<long>(max_s_stack) * sizeof(sym_stack_entry);
}
inline bool val_in_string_stack(const char *p) {
  return p >= vm_regs.str_stack_base && p < vm_regs.str_stack_base + vshell_max_strbuf_size;
}
// The string-stack mark of the current frame (RESETBUF).
char *val_frame_mark();
// Room left on the string stack from p; a concatenation that needs more ends the process
// (val_string_overflow, out of line).
bool val_string_overflow(long need);
inline bool val_string_room(const char *p, long need) {
  const char *base = vm_regs.str_stack_base;
  if (base && p >= base && p <= base + vshell_max_strbuf_size && need <= base + vshell_max_strbuf_size - p) return true;
  return val_string_overflow(need);
}

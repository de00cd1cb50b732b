// Arithmetic and concatenation: ADD to X_DECR and the CAT forms.
// (Handlers specialise vm_op<Op> of vm_interp.h.) LONG arithmetic wraps at 32 bits, DIV and MOD
// truncate, a division by zero is the float-exception error by an explicit check, and an operand
// that is not a number is reported instead of being read as a double.
#pragma once
#include <cmath>

#include "vm/vm_assign.h"
#include "vm/vm_interp.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_values.h"

namespace ops_arith {
// Carries out the interpreter's arithmetic and text-joining instructions. The vm_op handlers at
// the end find their operands on the value stack or through 16-bit operands at w.pc, step past
// those, and pass the symbols to the functions in ops_arith. Arithmetic takes an inlined path for
// LONGs and an out-of-line path through double. Results go into the temporary of a stack entry, or
// into X's own storage for the in-place forms. Stack concatenation also moves
// vm_regs.str_stack_top, so both operand texts must be taken before the result is placed.
enum Op { A_ADD, A_SUB, A_MUL, A_DIV, A_MOD };

// LONG op LONG; false for a division by zero.
inline bool long_op(Op op, int32_t a, int32_t b, int32_t *r) {
  // The sums are done unsigned because signed overflow is undefined in C++: INT32_MAX + 1 becomes
  // INT32_MIN, and 65536 * 65536 becomes 0.
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  switch (op) {
    case A_ADD: *r = static_cast<int32_t>(ua + ub); return true;
    case A_SUB: *r = static_cast<int32_t>(ua - ub); return true;
    case A_MUL: *r = static_cast<int32_t>(ua * ub); return true;
    case A_DIV:
      // INT32_MIN / -1 does not fit 32 bits and may trap in hardware, so after the zero test it is
      // answered directly with INT32_MIN, the wrapped value. Other quotients drop the fraction: -7
      // / 2 is -3.
      if (b == 0) return false;
      *r = (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
      return true;
    case A_MOD:
      // A divisor of -1 always leaves remainder 0 and is answered without dividing, since
      // INT32_MIN % -1 is undefined. The sign follows a: -7 % 2 is -1.
      if (b == 0) return false;
      *r = (b == -1) ? 0 : a % b;
      return true;
  }
  return false;
}
// double op double; false for a division by zero or an overflow (the trapped faults).
inline bool double_op(Op op, double a, double b, double *r) {
  switch (op) {
    case A_ADD: *r = a + b; break;
    case A_SUB: *r = a - b; break;
    case A_MUL: *r = a * b; break;
    case A_DIV:
      // Stops 5 / 0 here. A NaN or zero dividend goes on to the division and gives NaN, which the
      // infinity test at the end lets through.
      if (b == 0.0 && a == a && a != 0.0) return false;
      *r = a / b;
      break;
    case A_MOD: *r = std::fmod(a, b); return true;
  }
  // Infinity counts as an overflow only when both operands were finite: 1e308 * 10 fails, while
  // infinity + 1 passes on as infinity. A_MOD has already returned and skips this test.
  return !(std::isinf(*r) && std::isfinite(a) && std::isfinite(b));
}
// a op b into the temporary of entry e, when they are not two LONGs (out of line).
__attribute__((noinline)) inline int binary_numbers(Op op, const vm_symbol *a, const vm_symbol *b, sym_stack_entry *e) {
  double x, y, r = 0;
  // Both null tests come before either conversion, so a null b is reported ahead of an a of the
  // wrong kind.
  if (!a->contents) return val_null_pointer(a);
  if (!b->contents) return val_null_pointer(b);
  if (!val_number(a, &x)) return val_wrong_kind(a, "arithmetic");
  if (!val_number(b, &y)) return val_wrong_kind(b, "arithmetic");
  if (!double_op(op, x, y, &r)) return val_float_exception();
  // Written only after x and y have been read, because a may be the very temporary of e that this
  // overwrites. On an error e keeps its old value.
  val_temp_double(e, r);
  return OP_NEXT;
}
// a op b into the temporary of entry e; two LONGs are the inline case.
__attribute__((always_inline)) inline int binary(Op op, const vm_symbol *a, const vm_symbol *b, sym_stack_entry *e) {
  // The AND keeps SYM_LONG only when both symbols have it, so one LONG with one double goes to
  // binary_numbers. The result passes through the local r because a can be e's own temporary.
  if ((a->flags & b->flags & SYM_LONG)) {
    int32_t r;
    if (!long_op(op, val_long(a), val_long(b), &r)) return val_float_exception();
    val_temp_long(e, r);
    return OP_NEXT;
  }
  return binary_numbers(op, a, b, e);
}
// X op Y stored into X, keeping X's type.
inline int in_place(Op op, vm_symbol *x, const vm_symbol *y) {
  // When both are null, X is the one reported.
  if (!x->contents || !y->contents) return val_null_pointer(!x->contents ? x : y);
  if (x->flags & SYM_LONG) {
    if (y->flags & SYM_LONG) {
      int32_t r;
      if (!long_op(op, val_long(x), val_long(y), &r)) return val_float_exception();
      val_store_long(x, r);
      return OP_NEXT;
    }
    // A LONG X with another kind of Y is computed in double and only the result is converted: 7 *
    // 1.5 gives 10.5, which then goes through val_double_to_long. X stays a LONG and is untouched
    // if any step fails.
    double b, r = 0;
    if (!val_number(y, &b)) return val_wrong_kind(y, "arithmetic");
    if (!double_op(op, val_long(x), b, &r)) return val_float_exception();
    val_store_long(x, val_double_to_long(r));
    return OP_NEXT;
  }
  double a, b, r = 0;
  if (!val_number(x, &a)) return val_wrong_kind(x, "arithmetic");
  if (!val_number(y, &b)) return val_wrong_kind(y, "arithmetic");
  if (!double_op(op, a, b, &r)) return val_float_exception();
  val_store_double(x, r);
  return OP_NEXT;
}
// -a, a + 1, a - 1 of v into entry e (k: 0 NEG, 1 INCR, -1 DECR); a LONG is the inline case.
__attribute__((noinline)) inline int unary_other(int k, const vm_symbol *v, sym_stack_entry *e) {
  // A LONG without contents also arrives here, since the inline path tests contents as well as the
  // flag.
  if (!v->contents) return val_null_pointer(v);
  double d;
  if (!val_number(v, &d)) return val_wrong_kind(v, "arithmetic");
  val_temp_double(e, k == 0 ? -d : d + k);
  return OP_NEXT;
}
__attribute__((always_inline)) inline int unary(int k, const vm_symbol *v, sym_stack_entry *e) {
  if (__builtin_expect(v->contents && (v->flags & SYM_LONG), 1)) {
    uint32_t a = static_cast<uint32_t>(val_long(v));
    // k = -1 becomes 0xFFFFFFFF as unsigned, and adding that is subtracting 1 modulo 2^32: 5 gives
    // 4. Negating INT32_MIN gives INT32_MIN again.
    val_temp_long(e, static_cast<int32_t>(k == 0 ? 0u - a : a + static_cast<uint32_t>(k)));
    return OP_NEXT;
  }
  return unary_other(k, v, e);
}
__attribute__((noinline)) inline int unary_in_place_other(int k, vm_symbol *x) {
  // Reached for a null X of whatever type and for an X that is not a LONG, so the null test has to
  // come first.
  if (!x->contents) return val_null_pointer(x);
  double d;
  if (!val_number(x, &d)) return val_wrong_kind(x, "arithmetic");
  val_store_double(x, k == 0 ? -d : d + k);
  return OP_NEXT;
}
__attribute__((always_inline)) inline int unary_in_place(int k, vm_symbol *x) {
  // The contents test guards the val_long read; a null X falls through to unary_in_place_other,
  // which reports it.
  if (__builtin_expect(x->contents && (x->flags & SYM_LONG), 1)) {
    uint32_t a = static_cast<uint32_t>(val_long(x));
    val_store_long(x, static_cast<int32_t>(k == 0 ? 0u - a : a + static_cast<uint32_t>(k)));
    return OP_NEXT;
  }
  return unary_in_place_other(k, x);
}

// The text of an operand (val_text): a plain string's is its own bytes up to the first zero,
// read here; numbers and multi-language texts are val_text's.
__attribute__((always_inline)) inline bool operand_text(const vm_symbol *s, const char **text, int *len) {
  // Null contents fail this test too and go to val_text; when that returns false, cat raises the
  // null pointer error.
  if (s->contents && !(s->flags & (SYM_LONG | SYM_DOUBLE | SYM_TSS_STRING))) {
    *text = static_cast<const char *>(s->contents);
    *len = val_bounded_len(*text, s->sym_size);
    return true;
  }
  return val_text(s, text, len);
}
// The text b of a string symbol is the last thing on the string stack (text and its zero).
inline bool last_on_string_stack(const vm_symbol *s, const char *text, int len) {
  // A text of 3 bytes at address 100 has its zero at 103, so it is the last one exactly when the
  // top is 104. Symbols flagged SYM_POINTER or SYM_EXPR, or lying outside the symbol stack, do not
  // qualify, so their bytes are never extended or released.
  return !(s->flags & (SYM_POINTER | SYM_EXPR)) && val_in_symbol_stack(s) && val_in_string_stack(text) &&
         vm_regs.str_stack_top == text + len + 1;
}
// Builds the concatenation of two texts into entry e. a_in_place: a's text already stands at
// `start` (and b's text is appended after it).
inline int finish_cat(sym_stack_entry *e, char *start, int bytes, bool tss, bool header) {
  vm_symbol *t = &e->temp;
  // t may be the left operand itself, whose flags are lost here; cat therefore works out tss and
  // header beforehand and passes them in.
  t->flags = SYM_STRING | (tss ? SYM_TSS_STRING : 0u);
  t->contents = start;
  t->malloc_id = -3;
  t->ndims = 1;
  t->sym_size = bytes;
  e->sym = t;
  if (header) {
    // The symbol's size grows by the header before the new top is computed from it and before the
    // mlsym calls, which work on t as filled in here.
    t->sym_size = mlsym_size_add(bytes);
    vm_regs.str_stack_top = start + t->sym_size + 1;
    mlsym_init_elements(0, t);
    mlsym_invalidate(t, 0);
  } else {
    // sym_size does not count the closing zero, hence the extra 1. This keeps the condition
    // last_on_string_stack looks for, so the next CAT in a chain can append to this result.
    vm_regs.str_stack_top = start + bytes + 1;
  }
  return OP_NEXT;
}
// The texts at, bt are copied one after the other from dst (checked for room first).
inline bool copy_two(char *dst, const char *at, int al, const char *bt, int bl) {
  // The sum is made in long so that adding the two int lengths cannot overflow before the room
  // test.
  if (!val_string_room(dst, static_cast<long>(al) + bl + 1)) return false;
  std::memmove(dst, at, static_cast<size_t>(al));
  std::memmove(dst + al, bt, static_cast<size_t>(bl));
  dst[al + bl] = 0;
  return true;
}
inline int cat(const vm_symbol *a, const vm_symbol *b, sym_stack_entry *e, bool allow_reuse_b) {
  const bool tss = (a->flags | b->flags) & SYM_TSS_STRING;
  const bool header = tss && mlsym_env_active();
  const char *at, *bt;
  int al, bl;
  if (!operand_text(b, &bt, &bl)) return val_null_pointer(b);
  // A number's text is formatted at the top: keep it there while a's text is taken.
  char *saved_top = vm_regs.str_stack_top;
  char btemp[400];
  // Without this copy, 12 CAT 34 would format both numbers at the same top and the second would
  // overwrite the first. The copy carries no zero; bl alone gives its length.
  if (b->flags & (SYM_LONG | SYM_DOUBLE)) {
    std::memcpy(btemp, bt, static_cast<size_t>(bl));
    bt = btemp;
  }
  if (!operand_text(a, &at, &al)) return val_null_pointer(a);
  char atemp[400];
  // Moves a's digits off the top of the string stack, where the result may be built.
  if (a->flags & (SYM_LONG | SYM_DOUBLE)) {
    std::memcpy(atemp, at, static_cast<size_t>(al));
    at = atemp;
  }
  bool b_released = false;
  // Lowering the top to b's first byte can make a's text the last one, which allows the append in
  // place below.
  if (allow_reuse_b && last_on_string_stack(b, bt, bl)) {
    vm_regs.str_stack_top = const_cast<char *>(bt);
    b_released = true;
  }
  // With no header: "ab" at 100 and "cd" at 103 have the top at 106. Releasing b sets it to 103, a
  // is now last, "cd" moves to 102, the zero goes to 104 and the top becomes 105. An a for which
  // mlsym_is_ml holds is not extended but copied to a new place.
  if (last_on_string_stack(a, at, al) && !((a->flags & SYM_TSS_STRING) && mlsym_is_ml(a))) {
    char *start = const_cast<char *>(at);
    if (header) {
      if (!copy_two(start + MLSYM_HEADER, at, al, bt, bl)) return OP_SLICE_END;
    } else {
      // Room is needed only for b and the zero, as a's bytes already stand. The move must be
      // memmove: a released b starts one byte above its destination and overlaps it.
      if (!val_string_room(start + al, bl + 1L)) return OP_SLICE_END;
      std::memmove(start + al, bt, static_cast<size_t>(bl));
      start[al + bl] = 0;
    }
    return finish_cat(e, start, al + bl, tss, header);
  }
  // a could not be extended, so b's text must be covered by the top again; otherwise copying a to
  // the top would overwrite b before it is read.
  if (b_released) vm_regs.str_stack_top = saved_top;
  char *start = vm_regs.str_stack_top;
  if (!start) return val_null_pointer();
  if (!copy_two(start + (header ? MLSYM_HEADER : 0), at, al, bt, bl)) return OP_SLICE_END;
  return finish_cat(e, start, al + bl, tss, header);
}

// XXY_CAT: Y's text appended into X's own storage.
inline int cat_in_place(vm_symbol *x, const vm_symbol *y) {
  const char *xt;
  int xl;
  if (!x->contents || !val_text(x, &xt, &xl)) return val_null_pointer(x);
  char *p = const_cast<char *>(xt);
  int L = sym_string_size(x);
  int factor = vm_value_text_hooks.database_factor();
  // For a SYM_TSS_STRING, room is what remains after the present text: 20 bytes at factor 4 give
  // 5, and a width of 3 leaves 2. For other strings it serves only as the test below, and the copy
  // is limited by L.
  int room = L / factor;
  if (x->flags & SYM_TSS_STRING) room -= vm_value_text_hooks.mbswidth(p, L);
  if (room <= 0) return OP_NEXT;
  char *z = static_cast<char *>(std::memchr(p, 0, static_cast<size_t>(L)));
  // With no zero within its size X is full, and the append leaves it unchanged without an error. Y
  // has not been looked at yet, so a null Y is not reported in that case.
  if (!z) return OP_NEXT;
  L -= static_cast<int>(z - p);
  p = z;
  const char *yt;
  int yl;
  if (!val_text(y, &yt, &yl)) return val_null_pointer(y);
  if (x->flags & SYM_TSS_STRING) {
    // The copy is held to both limits: room 2 at factor 4 allows 8 bytes, or fewer when L, the
    // bytes left after X's text, is smaller.
    int full, bytes = room * factor < L ? room * factor : L;
    int n = copy_text(yl, p, yt, bytes, room, x->flags | SYM_NOT_FIXED, &full);
    p += n;
    L -= n;
  } else {
    int i = 0;
    // The i < yl test also ends X appended to itself, where the first byte copied replaces the
    // zero that closed Y: "ab" becomes "abab" and stops.
    while (L > 0 && i < yl && yt[i]) {
      *p++ = yt[i++];
      L--;
    }
  }
  if (L > 0 && !(x->flags & SYM_NOT_FIXED)) {
    // Blanks fill a SYM_FIXED X to its end, leaving no zero in it, so a later append finds it full
    // and changes nothing.
    if (x->flags & SYM_FIXED) {
      std::memset(p, ' ', static_cast<size_t>(L));
    } else {
      *p = 0;
      x->flags |= SYM_DIRTY_SYM;
    }
  }
  // Runs once the new bytes are in place; the returns for a full X skip it, as nothing changed.
  mlsym_select_language(x);
  return OP_NEXT;
}
}  // namespace ops_arith

// Makes four handlers per operator: both operands on the stack, the right one named in the code,
// both named with a new entry pushed, and X changed in place. With 7 below 2 on the stack, SUB
// gives 5 in the lower entry. The popped entry b is still readable because the result goes into
// the entry beneath it.
#define VM_ARITH_STACK(OPC, OPK)                                                             \
  template <> struct vm_op<OPC> {                                                            \
    template <bool T> static int run(vm_work &w) {                                           \
      sym_stack_entry *b = w.sp--;                                                           \
      return ops_arith::binary(ops_arith::OPK, w.sp->sym, b->sym, w.sp);                     \
    }                                                                                        \
  };                                                                                         \
  template <> struct vm_op<TTX_##OPC> {                                                      \
    template <bool T> static int run(vm_work &w) {                                           \
      const vm_symbol *x = vm_sym(w, code_u16(w.pc));                                            \
      w.pc += 2;                                                                             \
      return ops_arith::binary(ops_arith::OPK, w.sp->sym, x, w.sp);                          \
    }                                                                                        \
  };                                                                                         \
  template <> struct vm_op<TXY_##OPC> {                                                      \
    template <bool T> __attribute__((always_inline)) static int run(vm_work &w) {            \
      const vm_symbol *x = vm_sym(w, code_u16(w.pc)), *y = vm_sym(w, code_u16(w.pc + 2));            \
      w.pc += 4;                                                                             \
      ++w.sp;                                                                                \
      return ops_arith::binary(ops_arith::OPK, x, y, w.sp);                                  \
    }                                                                                        \
  };                                                                                         \
  template <> struct vm_op<XXY_##OPC> {                                                      \
    template <bool T> static int run(vm_work &w) {                                           \
      vm_symbol *x = vm_sym(w, code_u16(w.pc));                                                  \
      const vm_symbol *y = vm_sym(w, code_u16(w.pc + 2));                                        \
      w.pc += 4;                                                                             \
      return ops_arith::in_place(ops_arith::OPK, x, y);                                      \
    }                                                                                        \
  };
VM_ARITH_STACK(ADD, A_ADD)
VM_ARITH_STACK(SUB, A_SUB)
VM_ARITH_STACK(MUL, A_MUL)
VM_ARITH_STACK(DIV, A_DIV)
VM_ARITH_STACK(MOD, A_MOD)
#undef VM_ARITH_STACK

#define VM_ARITH_UNARY(OPC, K)                                                               \
  template <> struct vm_op<OPC> {                                                            \
    template <bool T> static int run(vm_work &w) { return ops_arith::unary(K, w.sp->sym, w.sp); } \
  };                                                                                         \
  template <> struct vm_op<TX_##OPC> {                                                       \
    template <bool T> static int run(vm_work &w) {                                           \
      const vm_symbol *x = vm_sym(w, code_u16(w.pc));                                            \
      w.pc += 2;                                                                             \
      ++w.sp;                                                                                \
      return ops_arith::unary(K, x, w.sp);                                                   \
    }                                                                                        \
  };                                                                                         \
  template <> struct vm_op<X_##OPC> {                                                        \
    template <bool T> static int run(vm_work &w) {                                           \
      vm_symbol *x = vm_sym(w, code_u16(w.pc));                                                  \
      w.pc += 2;                                                                             \
      return ops_arith::unary_in_place(K, x);                                                \
    }                                                                                        \
  };
VM_ARITH_UNARY(NEG, 0)
VM_ARITH_UNARY(INCR, 1)
VM_ARITH_UNARY(DECR, -1)
#undef VM_ARITH_UNARY

template <> struct vm_op<CAT> {
  template <bool T> static int run(vm_work &w) {
    // Tested before the pop because cat looks at b first: a null left operand is thus reported
    // ahead of a null right one.
    if (!(w.sp - 1)->sym || !(w.sp - 1)->sym->contents) return val_null_pointer();
    sym_stack_entry *b = w.sp--;
    // b has just been popped, so its text on the string stack may be released and reused.
    return ops_arith::cat(w.sp->sym, b->sym, w.sp, true);
  }
};
template <> struct vm_op<TTX_CAT> {
  template <bool T> static int run(vm_work &w) {
    const vm_symbol *x = vm_sym(w, code_u16(w.pc));
    w.pc += 2;
    // x is named by the code rather than popped from the stack, so cat may not release its text.
    return ops_arith::cat(w.sp->sym, x, w.sp, false);
  }
};
template <> struct vm_op<TXY_CAT> {
  template <bool T> static int run(vm_work &w) {
    const vm_symbol *x = vm_sym(w, code_u16(w.pc)), *y = vm_sym(w, code_u16(w.pc + 2));
    w.pc += 4;
    // The new entry is pushed first, since cat builds the result in its temporary.
    ++w.sp;
    return ops_arith::cat(x, y, w.sp, false);
  }
};
template <> struct vm_op<XXY_CAT> {
  template <bool T> static int run(vm_work &w) {
    vm_symbol *x = vm_sym(w, code_u16(w.pc));
    const vm_symbol *y = vm_sym(w, code_u16(w.pc + 2));
    w.pc += 4;
    // The value stack is not touched; the result exists only in X.
    return ops_arith::cat_in_place(x, y);
  }
};

// Data movement: the PUSH forms, MOVE, XY_MOVE, POFF, POES, POP and RESETBUF.
// (Handlers specialise vm_op<Op> of vm_interp.h.)
#pragma once
#include "text/tss.h"
#include "vm/vm_assign.h"
#include "vm/vm_fatal.h"
#include "vm/vm_interp.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_values.h"

namespace ops_move {
// The string-stack top of the current frame (val_frame_mark, inline for MOVE).
inline char *frame_mark() {
  // With no frame active the mark is the base of the string stack, so a reset there empties the
  // whole stack.
  adres_entry *f = vm_regs.a_stack_top;
  return f ? f->str_mark : vm_regs.str_stack_base;
}
// Pushes a reference to the symbol itself, not a copy of its value, which is what lets MOVE store
// through an entry pushed this way. The top entry is in use, so every push steps sp before it
// writes.
__attribute__((always_inline)) inline int push_ref(vm_work &w, unsigned index) {
  (++w.sp)->sym = vm_sym(w, index);
  return OP_NEXT;
}
// Pushes a string constant without copying it: the entry's own temporary describes bytes that stay
// in the object's string table. A two-byte length precedes the text, so a constant of length 5 at
// offset 40 has its text at 42 to 46.
inline int push_string(vm_work &w, uint32_t offset) {
  const uint8_t *p = vm_regs.obj_strings + offset;
  vm_symbol *t = &(++w.sp)->temp;
  t->flags = SYM_STRING;
  t->contents = const_cast<uint8_t *>(p + 2);
  t->sym_size = int32_t(code_u16(p));
  t->ndims = 1;
  w.sp->sym = t;
  return OP_NEXT;
}
// MOVE and XY_MOVE: reset the string stack, assign. A failed general assignment (already
// reported) raises no null-pointer error in either build.
// (The general assignment is out of line; LONG into LONG is the handler's own.)
__attribute__((noinline)) inline int assign_general(vm_symbol *dst, vm_symbol *src) {
  // The operands swap here: assign_symbol takes the source first, the functions of this namespace
  // the destination.
  assign_symbol(src, dst);
  return (vm_regs.vm_flags & VM_NULL_POINTER) ? OP_SLICE_END : OP_NEXT;
}
// A plain text into a plain string: neither side multi-language, a view or a record, and no
// stripping asked by the source. The store is the general one's (copy_text: cut at the first
// zero, padded when FIXED, else ended by a zero that marks the string dirty).
inline bool plain_text_pair(const vm_symbol *dst, const vm_symbol *src) {
  // The destination must keep SYM_STRING alone out of all these bits. The source is tested against
  // a shorter mask without SYM_EXPR, so a view can be read on this path but never written.
  constexpr uint32_t kind = SYM_COMBINED | SYM_ARRAY | SYM_STRING | SYM_DOUBLE | SYM_LONG;
  return (dst->flags & (kind | SYM_TSS_STRING | SYM_EXPR)) == SYM_STRING &&
         (src->flags & (SYM_STRING | SYM_COMBINED | SYM_TSS_STRING | SYM_STRIP_SYM)) == SYM_STRING;
}
__attribute__((noinline)) inline int assign_text(vm_symbol *dst, const vm_symbol *src) {
  int full;
  copy_text(src->sym_size, static_cast<char *>(dst->contents), static_cast<const char *>(src->contents), dst->sym_size,
            dst->sym_size, dst->flags, &full);
  // The bit makes POFF and POES call sym_clean before they measure the string. A store that fills
  // the string leaves the bit as it was.
  if (!full) dst->flags |= SYM_DIRTY_SYM;
  return OP_NEXT;
}
// Tries the cheapest store first: LONG into LONG, then plain text, then the general conversions.
// The null test has to precede them, since the first two use both contents directly.
__attribute__((always_inline)) inline int assign(vm_symbol *dst, vm_symbol *src) {
  // Only the pointer moves and no byte is cleared, so source text lying above the mark is still
  // there when the copy begins.
  vm_regs.str_stack_top = frame_mark();
  // When both sides are null, the destination is the one reported.
  if (!dst->contents || !src->contents) return val_null_pointer(!dst->contents ? dst : src);
  // The AND requires SYM_LONG on both sides, while the OR rejects an array or combined flag on
  // either one.
  if (__builtin_expect((dst->flags & src->flags & SYM_LONG) && !((dst->flags | src->flags) & (SYM_ARRAY | SYM_COMBINED)), 1)) {
    val_store_long(dst, val_long(src));  // the common case: LONG into LONG
    return OP_NEXT;
  }
  if (plain_text_pair(dst, src)) return assign_text(dst, src);
  return assign_general(dst, src);
}
// Reports the subscript as the program gave it, counted from 1. Array dimensions are passed as 1
// and up; a character position is passed as 0, except by POES on a plain string, which passes 1.
inline void index_out(const vm_symbol *x, int32_t c, int dim, int32_t bound) {
  vm_fatal(MR_INDEXOUT, x->name ? x->name : "", c, dim, bound);
}
// Pops the subscripts of the n array dimensions (last first) and sums their offsets; false
// after MR_INDEXOUT.
inline bool subscripts(vm_work &w, const vm_symbol *x, int n, long *offset) {
  // With extents 3 and 4 and strides 4 and 1, subscripts (2, 3) add 2 * 1 for the last dimension
  // and then 1 * 4 for the first, giving offset 6.
  const sym_dim *d = sym_dims(x);
  for (int k = n; k >= 1; k--) {
    vm_symbol *s = (w.sp--)->sym;
    // A subscript without contents counts as 0, which the range test below refuses.
    int32_t sk = s->contents ? val_get_lval(s) : 0;
    // Widened before the subtraction, so the smallest 32-bit subscript cannot overflow.
    int64_t j = static_cast<int64_t>(sk) - 1;
    if (j < 0 || j >= d[k - 1].extent) {
      // The offset is only partly summed at this point, so a caller must drop it and leave when it
      // sees false.
      index_out(x, sk, k, static_cast<int32_t>(d[k - 1].extent));
      return false;
    }
    *offset += j * d[k - 1].stride;
  }
  return true;
}
// POFF views strings and arrays, POES strings only: any other symbol is refused (a plain LONG
// has no elements to view).
inline int not_viewable(const vm_symbol *x, const char *op) {
  vm_fatal(MR_NOT_INDEXABLE, op, x->name ? x->name : "", sym_flags_text(x->flags));
  return val_end_slice();
}

// The view of a plain string's bytes from `at` on, `size` of them, in the entry's temporary
// symbol: it keeps the string's own base (a view of a view keeps the first one's), so that
// writes through it reach the string and its multi-language version is checked.
inline void string_view(sym_stack_entry *e, const vm_symbol *x, const char *at, int32_t size) {
  // The temporary may hold the very position the caller is working from, so callers read that
  // value before they build the view here.
  vm_symbol *v = &e->temp;
  v->flags = (x->flags & ~(SYM_COMBINED | SYM_DD_NAME | SYM_POINTER)) | SYM_EXPR;
  v->contents = const_cast<char *>(at);
  v->malloc_id = x->malloc_id;
  // The source is itself a view, for instance a parameter bound to one, so its base, version and
  // end are taken over unchanged.
  if (x->flags & SYM_EXPR) {
    v->value = x->value;
    v->after = x->after;
  } else {
    v->value.expr.base_data = static_cast<char *>(x->contents);
    v->value.expr.basic_version = mlsym_view_version(x, static_cast<char *>(x->contents));
    // This is the end of the base string, not of the view: 4 bytes viewed inside a 10-byte string
    // give sym_size 4, but after still lies 10 bytes past the base.
    v->after = static_cast<char *>(x->contents) + x->sym_size;
  }
  v->sym_size = size;
  v->ndims = 1;
  v->name = x->name;
  e->sym = v;
}
}  // namespace ops_move

template <> struct vm_op<PUSH> {
  template <bool T> static int run(vm_work &w) {
    unsigned i = code_u16(w.pc);
    w.pc += 2;
    return ops_move::push_ref(w, i);
  }
};
// The one-byte operand reaches symbols 0 to 255; PUSH takes two bytes for higher indexes.
template <> struct vm_op<PUSH_B> {
  template <bool T> static int run(vm_work &w) { return ops_move::push_ref(w, *w.pc++); }
};
template <> struct vm_op<RESETBUF> {
  template <bool T> static int run(vm_work &) {
    // Only string space is given back; the entries of the symbol stack stay where they are.
    vm_regs.str_stack_top = val_frame_mark();
    return OP_NEXT;
  }
};
template <> struct vm_op<PUSHBYTE> {
  template <bool T> static int run(vm_work &w) {
    ++w.sp;
    // The operand is unsigned, so this form yields 0 to 255; negative constants have their own
    // opcodes.
    val_temp_long(w.sp, *w.pc++);
    return OP_NEXT;
  }
};
template <> struct vm_op<PUSHINT> {
  template <bool T> static int run(vm_work &w) {
    ++w.sp;
    val_temp_long(w.sp, code_u16(w.pc));
    w.pc += 2;
    return OP_NEXT;
  }
};
template <> struct vm_op<PUSHLONG> {
  template <bool T> static int run(vm_work &w) {
    uint32_t v = code_u32(w.pc);
    w.pc += 4;
    ++w.sp;
    // The 32 bits are reinterpreted as signed, so 0xFFFFFFFF pushes -1.
    val_temp_long(w.sp, static_cast<int32_t>(v));
    return OP_NEXT;
  }
};
template <> struct vm_op<PUSHNEGB> {
  template <bool T> static int run(vm_work &w) {
    ++w.sp;
    val_temp_long(w.sp, -static_cast<int32_t>(*w.pc++));
    return OP_NEXT;
  }
};
template <> struct vm_op<PUSHNEGI> {
  template <bool T> static int run(vm_work &w) {
    ++w.sp;
    // The operand holds the magnitude and is made signed before it is negated: 40 pushes -40, and
    // the lowest value is -65535.
    val_temp_long(w.sp, -static_cast<int32_t>(code_u16(w.pc)));
    w.pc += 2;
    return OP_NEXT;
  }
};
template <> struct vm_op<PUSHNEGL> {
  template <bool T> static int run(vm_work &w) {
    uint32_t v = code_u32(w.pc);
    w.pc += 4;
    ++w.sp;
    // Negating in unsigned arithmetic avoids signed overflow: a magnitude of 0x80000000 becomes
    // the smallest LONG.
    val_temp_long(w.sp, static_cast<int32_t>(0u - v));
    return OP_NEXT;
  }
};
template <> struct vm_op<PUSHFP_B> {
  template <bool T> static int run(vm_work &w) {
    ++w.sp;
    // The operand is an index into the object's table of doubles, not the value.
    val_temp_double(w.sp, vm_regs.obj_doubles[*w.pc++]);
    return OP_NEXT;
  }
};
template <> struct vm_op<PUSHFP> {
  template <bool T> static int run(vm_work &w) {
    ++w.sp;
    val_temp_double(w.sp, vm_regs.obj_doubles[code_u16(w.pc)]);
    w.pc += 2;
    return OP_NEXT;
  }
};
template <> struct vm_op<PUSHS_B> {
  // The three string forms differ only in how far their offset reaches: 255 here, 65535 with two
  // bytes and 16777215 with three.
  template <bool T> static int run(vm_work &w) { return ops_move::push_string(w, *w.pc++); }
};
template <> struct vm_op<PUSHS> {
  template <bool T> static int run(vm_work &w) {
    uint32_t o = code_u16(w.pc);
    w.pc += 2;
    return ops_move::push_string(w, o);
  }
};
template <> struct vm_op<PUSHS_3B> {
  template <bool T> static int run(vm_work &w) {
    uint32_t o = code_u24(w.pc);
    w.pc += 3;
    return ops_move::push_string(w, o);
  }
};
template <> struct vm_op<MOVE> {
  template <bool T> __attribute__((always_inline)) static int run(vm_work &w) {
    // The destination was pushed first, so the source is on top. Both entries are popped before
    // the store, which keeps the stack balanced if it fails; popping clears nothing, so a source
    // held in an entry's temporary remains readable.
    vm_symbol *src = w.sp->sym, *dst = (w.sp - 1)->sym;
    w.sp -= 2;
    return ops_move::assign(dst, src);
  }
};
template <> struct vm_op<XY_MOVE> {
  template <bool T> __attribute__((always_inline)) static int run(vm_work &w) {
    // The destination is the first operand, and the symbol stack is not touched.
    vm_symbol *x = vm_sym(w, code_u16(w.pc)), *y = vm_sym(w, code_u16(w.pc + 2));
    w.pc += 4;
    return ops_move::assign(x, y);
  }
};
template <> struct vm_op<XY_MOV_B> {
  template <bool T> __attribute__((always_inline)) static int run(vm_work &w) {
    vm_symbol *x = vm_sym(w, w.pc[0]), *y = vm_sym(w, w.pc[1]);
    w.pc += 2;
    return ops_move::assign(x, y);
  }
};
template <> struct vm_op<POP> {
  template <bool T> static int run(vm_work &w) {
    --w.sp;
    return OP_NEXT;
  }
};

// Views a symbol from a position on. For strings the character position lies beneath any
// subscripts and its entry receives the view; a numeric array has subscripts only.
template <> struct vm_op<POFF> {
  static constexpr bool out_of_loop = true;
  template <bool T> static int run(vm_work &w) {
    vm_symbol *x = vm_sym(w, code_u16(w.pc));
    w.pc += 2;
    if (!x->contents) return val_null_pointer(x);
    if (!(x->flags & (SYM_STRING | SYM_ARRAY))) return ops_move::not_viewable(x, "POFF");
    const bool tss = x->flags & SYM_TSS_STRING;
    if ((x->flags & SYM_STRING) && x->ndims <= 1) {
      // Cleaning comes first because the text and its length are read next.
      if (x->flags & SYM_DIRTY_SYM) sym_clean(x);
      const char *text;
      int L;
      if (!val_text(x, &text, &L)) return val_null_pointer(x);
      L = sym_string_size(x);
      sym_stack_entry *e = w.sp;
      int32_t c = e->sym->contents ? val_get_lval(e->sym) : 0;
      int64_t i = static_cast<int64_t>(c) - 1;
      // Positions count from 1, so an empty string has no valid one.
      if (i < 0 || i >= L) {
        ops_move::index_out(x, c, 0, L);
        return OP_NEXT;
      }
      // Positions count characters but views are cut in bytes: for position 3, if the first 2
      // characters take 4 bytes, the view starts at byte 4. Position 1 needs no conversion.
      if (tss && i > 0) {
        int b = tss_bytes_of_chars(static_cast<int>(i), L, text);
        if (b < 0) {
          ops_move::index_out(x, c, 0, L);
          return OP_NEXT;
        }
        i = b;
      }
      // Position 4 of a 10-byte text gives i = 3 and a view of 7 bytes.
      ops_move::string_view(e, x, text + i, static_cast<int32_t>(L - i));
      return OP_NEXT;
    }
    if (x->flags & SYM_STRING) {  // a string array: subscripts, then the character position
      long offset = 0;
      int n = x->ndims - 1;
      // Found before the subscripts are popped; once all n are gone, sp has come down to this same
      // entry.
      sym_stack_entry *ce = w.sp - n;
      if (!ops_move::subscripts(w, x, n, &offset)) return OP_NEXT;
      int32_t c = ce->sym->contents ? val_get_lval(ce->sym) : 0;
      int32_t L = x->sym_size;
      int64_t j = static_cast<int64_t>(c) - 1;
      if (j < 0 || j >= L) {
        ops_move::index_out(x, c, 0, L);
        return OP_NEXT;
      }
      vm_symbol *v = &ce->temp;
      char *element = static_cast<char *>(x->contents) + offset;
      v->flags = x->flags & ~(SYM_COMBINED | SYM_ARRAY | SYM_DD_NAME);
      v->contents = element;
      v->malloc_id = x->malloc_id;
      v->sym_size = L;
      v->name = x->name;
      ce->sym = v;
      // Position 1 stands for the whole element: after keeps the end of the array and SYM_POINTER
      // is set. Other positions end after at this element and become a view.
      if (c == 1) {
        v->after = x->after;
        v->flags |= SYM_POINTER;
        v->ndims = 1;
        return OP_NEXT;
      }
      v->after = element + L;
      v->value.expr.base_data = element;
      v->value.expr.basic_version = mlsym_view_version(v, element);
      v->flags &= ~SYM_POINTER;
      v->ndims = 1;
      const char *text;
      int tl;
      if (!val_text(v, &text, &tl)) return val_null_pointer(v);
      if (tss) {
        int b = tss_bytes_of_chars(static_cast<int>(j), sym_string_size(v), text);
        if (b < 0) {
          ops_move::index_out(x, c, 0, L);
          return OP_NEXT;
        }
        j = b;
      }
      // Set only once val_text has read the temporary as a whole element; from here on it
      // describes part of one.
      v->flags |= SYM_EXPR;
      int32_t esize = sym_string_size(v);
      v->contents = const_cast<char *>(text) + j;
      v->sym_size = static_cast<int32_t>(esize - j);
      return OP_NEXT;
    }
    // A numeric array: the element view is pushed.
    long offset = 0;
    if (!ops_move::subscripts(w, x, x->ndims, &offset)) return OP_NEXT;
    // All subscripts are gone, so this push reuses the slot of the first: two subscripts leave the
    // stack one entry lower.
    sym_stack_entry *e = ++w.sp;
    vm_symbol *v = &e->temp;
    bool lng = x->flags & SYM_LONG;
    v->flags = lng ? (SYM_LONG | SYM_POINTER) : (SYM_DOUBLE | SYM_POINTER);
    // The offset counts elements here, so 6 means 24 bytes for LONG and 48 for DOUBLE. For string
    // arrays it is added as bytes.
    v->contents = static_cast<char *>(x->contents) + offset * (lng ? 4 : 8);
    v->after = x->after;
    v->sym_size = static_cast<int32_t>(x->sym_size - offset);
    v->ndims = 0;
    e->sym = v;
    return OP_NEXT;
  }
};

// Like POFF but with a length, which lies on top of the subscripts and position. Zero is accepted
// and gives an empty view; a negative length is reported.
template <> struct vm_op<POES> {
  static constexpr bool out_of_loop = true;
  template <bool T> static int run(vm_work &w) {
    vm_symbol *x = vm_sym(w, code_u16(w.pc));
    w.pc += 2;
    if (!x->contents) return val_null_pointer(x);
    if (!(x->flags & SYM_STRING)) return ops_move::not_viewable(x, "POES");
    vm_symbol *ns = w.sp->sym;
    if (!ns->contents) return val_null_pointer(ns);
    int32_t n = val_get_lval(ns);
    if (n < 0) {
      vm_fatal(MR_ARRY_ERR, n, x->name ? x->name : "");
      return OP_NEXT;
    }
    const bool tss = x->flags & SYM_TSS_STRING;
    // The length must go before the subscripts can be popped from the top.
    --w.sp;  // n
    if (x->ndims <= 1) {
      sym_stack_entry *e = w.sp;
      int32_t p = e->sym->contents ? val_get_lval(e->sym) : 0;
      int64_t i = static_cast<int64_t>(p) - 1;
      if (i < 0 || i >= x->sym_size) {
        ops_move::index_out(x, p, 1, x->sym_size);
        return OP_NEXT;
      }
      if (x->flags & SYM_DIRTY_SYM) sym_clean(x);
      const char *text;
      int L;
      if (!val_text(x, &text, &L)) return val_null_pointer(x);
      L = sym_string_size(x);
      int64_t len = n;
      if (tss) {
        int b = tss_bytes_of_chars(static_cast<int>(i), L, text);
        if (b < 0) {
          ops_move::index_out(x, p, 1, x->sym_size);
          return OP_NEXT;
        }
        i = b;
        // The length is measured from the start just found, because characters may differ in
        // width. A negative result means the view runs to the end of the text.
        int nb = tss_bytes_of_chars(n, static_cast<int>(L - i), text + i);
        len = nb < 0 ? L - i : nb;
      }
      // The length is cut to what remains: position 8 and length 5 in a 10-byte text give 3 bytes.
      ops_move::string_view(e, x, text + i, static_cast<int32_t>(len < L - i ? len : L - i));
      return OP_NEXT;
    }
    long offset = 0;
    int k = x->ndims - 1;
    sym_stack_entry *pe = w.sp - k;
    if (!ops_move::subscripts(w, x, k, &offset)) return OP_NEXT;
    int32_t p = pe->sym->contents ? val_get_lval(pe->sym) : 0;
    int32_t L = x->sym_size;
    int64_t i = static_cast<int64_t>(p) - 1;
    if (i < 0 || i >= L) {
      ops_move::index_out(x, p, 0, L);
      return OP_NEXT;
    }
    char *element = static_cast<char *>(x->contents) + offset;
    vm_symbol *v = &pe->temp;
    v->flags = x->flags & ~(SYM_COMBINED | SYM_ARRAY | SYM_DD_NAME);
    v->contents = element;
    v->malloc_id = x->malloc_id;
    v->value.expr.base_data = element;
    v->value.expr.basic_version = mlsym_view_version(v, element);
    v->after = element + L;
    v->sym_size = L;
    v->name = x->name;
    int64_t len = n;
    int32_t esize = L;
    if (tss) {
      const char *text;
      int tl;
      if (!val_text(v, &text, &tl)) return val_null_pointer(v);
      esize = sym_string_size(v);
      v->contents = const_cast<char *>(text);
      int b = tss_bytes_of_chars(static_cast<int>(i), esize, text);
      int nb = b < 0 ? -1 : tss_bytes_of_chars(n, static_cast<int>(esize - b), text + b);
      // For an array element a negative result for the length is reported as out of range, where
      // the plain string above takes the rest of the text.
      if (b < 0 || nb < 0) {
        ops_move::index_out(x, p, 0, L);
        return OP_NEXT;
      }
      i = b;
      len = nb;
    }
    v->flags = (v->flags & ~SYM_POINTER) | SYM_EXPR;
    v->contents = static_cast<char *>(v->contents) + i;
    v->sym_size = static_cast<int32_t>(len < esize - i ? len : esize - i);
    v->ndims = 1;
    // Linked last, so a failure above leaves the entry referring to the position it held.
    pe->sym = v;
    return OP_NEXT;
  }
};

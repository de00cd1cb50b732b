// Comparison and branch: the TB, CB and EQ21 forms in their three encodings and BRA.
// (Handlers specialise vm_op<Op> of vm_interp.h.) Two LONGs compare as integers, other number
// pairs through al_dcmp, strings by bytes or, with TSS_STRING, by the collating comparison.
#pragma once
#include "base/al_num.h"
#include "vm/vm_interp.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_values.h"

namespace ops_compare {
// The relation is a template argument of the branch handlers, so each handler's switch in holds or
// holds_long has a constant selector.
enum Rel { R_GT, R_GE, R_LT, R_LE, R_EQ, R_NE };
inline bool holds(Rel r, int c) {
  switch (r) {
    case R_GT: return c > 0;
    case R_GE: return c >= 0;
    case R_LT: return c < 0;
    case R_LE: return c <= 0;
    case R_EQ: return c == 0;
    case R_NE: return c != 0;
  }
  return false;
}
// The relation between two LONGs, without the -1/0/1 step.
inline bool holds_long(Rel r, int32_t x, int32_t y) {
  switch (r) {
    case R_GT: return x > y;
    case R_GE: return x >= y;
    case R_LT: return x < y;
    case R_LE: return x <= y;
    case R_EQ: return x == y;
    case R_NE: return x != y;
  }
  return false;
}
// Where the three encodings branch to, and where they go on.
enum Enc { E_WORD, E_FWD, E_BACK };
// The offset counts from the operand's own address, not from the opcode or the next instruction.
// With the operand at 100, the word 0xFFF6 is -10 and leads to 90; a byte of 10 leads to 110 in
// E_FWD and to 90 in E_BACK.
template <Enc E>
inline const uint8_t *target(const uint8_t *pc) {
  // The cast gives the word its sign; without it no E_WORD branch could go backwards.
  if constexpr (E == E_WORD) return pc + static_cast<int16_t>(code_u16(pc));
  else if constexpr (E == E_FWD) return pc + *pc;
  else return pc - *pc;
}
// The branch not taken only has to skip the operand, since the pc is already past the opcode.
template <Enc E>
inline const uint8_t *next(const uint8_t *pc) {
  return pc + (E == E_WORD ? 2 : 1);
}

// Only the length shrinks, the bytes stay: "ab  " goes from 4 to 2, and a text of blanks becomes
// 0.
inline int cut_trailing_blanks(const char *t, int n) {
  while (n > 0 && t[n - 1] == ' ') n--;
  return n;
}
// The text of a TSS comparison operand (its current value, cut at its first zero byte).
inline void tss_text(const vm_symbol *s, const char **t, int *n) {
  *t = static_cast<const char *>(sym_value_address(s));
  *n = *t ? val_bounded_len(*t, sym_string_size(s)) : 0;
  // An operand without storage compares as an empty text.
  if (!*t) *t = "";
}
// Strings: -1, 0 or 1 (equality_only: byte equality when neither is TSS).
inline int compare_strings(const vm_symbol *a, const vm_symbol *b, bool equality_only) {
  // One TSS operand is enough to send both through the collating comparison.
  if (!((a->flags | b->flags) & SYM_TSS_STRING)) {
    const char *at = static_cast<const char *>(a->contents), *bt = static_cast<const char *>(b->contents);
    int al = val_bounded_len(at, a->sym_size), bl = val_bounded_len(bt, b->sym_size);
    // The lengths are compared first, so memcmp never reads past the shorter text. The 1 says only
    // that the texts differ, not which is greater.
    if (equality_only) return (al == bl && std::memcmp(at, bt, static_cast<size_t>(al)) == 0) ? 0 : 1;
    return vm_value_text_hooks.strnncmp(at, al, bt, bl, 0);
  }
  const char *at, *bt;
  int al, bl;
  tss_text(a, &at, &al);
  tss_text(b, &bt, &bl);
  // Blanks are cut only when exactly one operand is SYM_FIXED, and then from both: a fixed "ab   "
  // matches a plain "ab". In the other cases trailing blanks are passed on to the comparison.
  if (((a->flags ^ b->flags) & SYM_FIXED) != 0) {
    al = cut_trailing_blanks(at, al);
    bl = cut_trailing_blanks(bt, bl);
  }
  return vm_value_text_hooks.strnncmp(at, al, bt, bl, 1);
}
// -1, 0, 1; *bad after an operand of the wrong kind was reported. Out of line: the branch
// handlers inline only their LONG case.
__attribute__((noinline)) inline int compare(const vm_symbol *a, const vm_symbol *b, bool equality_only, bool *bad) {
  const uint32_t num = SYM_LONG | SYM_DOUBLE;
  // One number makes the comparison numeric, and the other operand must then convert through
  // val_number.
  if ((a->flags & num) || (b->flags & num)) {
    double x, y;
    if (!val_number(a, &x)) {
      val_wrong_kind(a, "compare");
      *bad = true;
      // This 0 would read as "equal", so callers must test *bad before they use the result.
      return 0;
    }
    if (!val_number(b, &y)) {
      val_wrong_kind(b, "compare");
      *bad = true;
      return 0;
    }
    return al_dcmp(x, y);
  }
  return compare_strings(a, b, equality_only);
}

// Pops the top value and compares it with zero.
template <Enc E, Rel R>
inline int test_branch(vm_work &w) {
  const vm_symbol *v = (w.sp--)->sym;
  if (!v->contents) return val_null_pointer(v);
  int c;
  if (v->flags & SYM_LONG) {
    int32_t x = val_long(v);
    // Gives the sign without a subtraction that could overflow: -5 becomes 0 - 1 = -1.
    c = (x > 0) - (x < 0);
  } else if (v->flags & SYM_DOUBLE) {
    c = al_dcmp(val_double(v), 0.0);
  } else {
    // A text gives 1 or 0, never a negative: any non-empty text, even "0", counts as 1. So R_GT
    // and R_NE branch alike here, as do R_LE and R_EQ.
    c = (v->sym_size > 0 && *static_cast<const char *>(v->contents)) ? 1 : 0;
  }
  w.pc = holds(R, c) ? target<E>(w.pc) : next<E>(w.pc);
  return OP_NEXT;
}
// The right operand was pushed last: with 3 pushed and then 5, R_LT tests 3 < 5 and branches.
template <Enc E, Rel R>
inline int compare_branch(vm_work &w) {
  const vm_symbol *b = w.sp->sym, *a = (w.sp - 1)->sym;
  // Both entries are gone on every path, including the error returns below.
  w.sp -= 2;
  if (!a->contents || !b->contents) return val_null_pointer(!a->contents ? a : b);
  if (__builtin_expect(a->flags & b->flags & SYM_LONG, 1)) {  // the common case, one branch
    if (holds_long(R, val_long(a), val_long(b)))
      w.pc = target<E>(w.pc);
    else
      w.pc = next<E>(w.pc);
    return OP_NEXT;
  }
  bool bad = false;
  int c = compare(a, b, R == R_EQ || R == R_NE, &bad);
  if (bad) return OP_SLICE_END;
  w.pc = holds(R, c) ? target<E>(w.pc) : next<E>(w.pc);
  return OP_NEXT;
}
// On equality both entries go and the branch is taken; otherwise only the top one goes, leaving
// the lower value for another test. With 7 below 5, the 7 stays; once another 7 is pushed, both
// are dropped and the pc moves to the target.
template <Enc E>
inline int eq21(vm_work &w) {
  const vm_symbol *b = w.sp->sym, *a = (w.sp - 1)->sym;
  // Nothing is popped before the checks, so both entries are still on the stack after an error.
  if (!a->contents || !b->contents) return val_null_pointer(!a->contents ? a : b);
  bool bad = false;
  // Only zero or not zero matters here, so the LONG case needs no order.
  int c = (a->flags & b->flags & SYM_LONG) ? (val_long(a) != val_long(b)) : compare(a, b, true, &bad);
  if (bad) return OP_SLICE_END;
  if (c == 0) {
    w.sp -= 2;
    w.pc = target<E>(w.pc);
  } else {
    w.sp -= 1;
    w.pc = next<E>(w.pc);
  }
  return OP_NEXT;
}
}  // namespace ops_compare

// Ties the opcodes of one encoding to their templates. BRA tests nothing and leaves the symbol
// stack alone.
#define VM_CMP_OPS(PFX, ENC)                                                                                   \
  template <> struct vm_op<PFX##TBGT> { template <bool T> static int run(vm_work &w) { return ops_compare::test_branch<ops_compare::ENC, ops_compare::R_GT>(w); } }; \
  template <> struct vm_op<PFX##TBLE> { template <bool T> static int run(vm_work &w) { return ops_compare::test_branch<ops_compare::ENC, ops_compare::R_LE>(w); } }; \
  template <> struct vm_op<PFX##TBEQ> { template <bool T> static int run(vm_work &w) { return ops_compare::test_branch<ops_compare::ENC, ops_compare::R_EQ>(w); } }; \
  template <> struct vm_op<PFX##TBNE> { template <bool T> static int run(vm_work &w) { return ops_compare::test_branch<ops_compare::ENC, ops_compare::R_NE>(w); } }; \
  template <> struct vm_op<PFX##EQ21> { template <bool T> static int run(vm_work &w) { return ops_compare::eq21<ops_compare::ENC>(w); } }; \
  template <> struct vm_op<PFX##CBGT> { template <bool T> static int run(vm_work &w) { return ops_compare::compare_branch<ops_compare::ENC, ops_compare::R_GT>(w); } }; \
  template <> struct vm_op<PFX##CBGE> { template <bool T> static int run(vm_work &w) { return ops_compare::compare_branch<ops_compare::ENC, ops_compare::R_GE>(w); } }; \
  template <> struct vm_op<PFX##CBLT> { template <bool T> static int run(vm_work &w) { return ops_compare::compare_branch<ops_compare::ENC, ops_compare::R_LT>(w); } }; \
  template <> struct vm_op<PFX##CBLE> { template <bool T> static int run(vm_work &w) { return ops_compare::compare_branch<ops_compare::ENC, ops_compare::R_LE>(w); } }; \
  template <> struct vm_op<PFX##CBEQ> { template <bool T> static int run(vm_work &w) { return ops_compare::compare_branch<ops_compare::ENC, ops_compare::R_EQ>(w); } }; \
  template <> struct vm_op<PFX##CBNE> { template <bool T> static int run(vm_work &w) { return ops_compare::compare_branch<ops_compare::ENC, ops_compare::R_NE>(w); } }; \
  template <> struct vm_op<PFX##BRA> { template <bool T> static int run(vm_work &w) { w.pc = ops_compare::target<ops_compare::ENC>(w.pc); return OP_NEXT; } };
// The empty prefix yields the bare opcode names, such as TBGT; the next two lines yield F_TBGT and
// B_TBGT.
VM_CMP_OPS(, E_WORD)
VM_CMP_OPS(F_, E_FWD)
VM_CMP_OPS(B_, E_BACK)
#undef VM_CMP_OPS

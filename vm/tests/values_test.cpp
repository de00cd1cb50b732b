// The value instructions run one at a time over a small symbol stack: data movement and
// subscripting, arithmetic and concatenation, compare and branch, assignment between symbols,
// multi-language symbols and the storage of record-buffer fields.
#include <cstring>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "vm/tests/vm_test_env.h"
#include "vm/vm_assign.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_ops.h"
#include "vm/vm_record.h"
#include "vm/vm_resources.h"
#include "vm/vm_seams.h"

namespace {
using vm_test::Said;

// Runs single instructions without the interpreter loop. Long, Double and Str fill symbol i and
// enter it in syms_, the operand bytes given to Run name symbols by that index, and results are
// read from the top of stack_ or from the symbol's own storage. Calling a helper again with the
// same index refills the same symbol, so pointers taken earlier see the new value.
class Values : public vm_test::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    std::memset(stack_, 0, sizeof stack_);
    // The fill pattern lets a test see whether a byte of the string stack was written.
    std::memset(strbuf_, 0x55, sizeof strbuf_);
    vm_regs = vm_registers{};
    vm_regs.s_stack_base = stack_;
    vm_regs.str_stack_base = vm_regs.str_stack_top = strbuf_;
    vshell_max_strbuf_size = sizeof strbuf_;
    // Starts above zero so that an error which ends the slice can be seen setting it to 0.
    vm_regs.slice_count = 100;
    // Entry 0 stays unused: pushes advance sp first, so sp == stack_ means empty and Depth() gives
    // 0.
    w_.sp = stack_;
    w_.syms = syms_;
  }
  // A test that defines data languages leaves them undefined again, as a new program finds them
  // (no data_langs file in the test installation), so that strings are single-language again.
  void TearDown() override {
    al_data_langs_reset_for_test();
    mlsym_env_reset_for_test();
    VmTest::TearDown();
  }
  vm_symbol *Long(int i, int32_t v) {
    vm_symbol *s = &own_[i];
    *s = vm_symbol{};
    s->flags = SYM_LONG;
    s->contents = &s->value;
    s->value.lval = v;
    s->name = "l";
    syms_[i] = s;
    return s;
  }
  // Long has already pointed contents at value; only the kind and the number are replaced.
  vm_symbol *Double(int i, double v) {
    vm_symbol *s = Long(i, 0);
    s->flags = SYM_DOUBLE;
    s->value.dval = v;
    return s;
  }
  // The size may differ from the text length: the rest of data_[i] is zero, so Str(4, "abc", 10)
  // is a text of 3 in room for 10. Text and size must both fit in the 64 bytes of data_[i].
  vm_symbol *Str(int i, const std::string &text, int size, uint32_t extra = 0) {
    vm_symbol *s = &own_[i];
    *s = vm_symbol{};
    s->flags = SYM_STRING | extra;
    s->contents = data_[i];
    std::memset(data_[i], 0, sizeof data_[i]);
    std::memcpy(data_[i], text.data(), text.size());
    s->sym_size = size;
    s->ndims = 1;
    s->name = "str";
    s->malloc_id = -1;
    syms_[i] = s;
    return s;
  }
  void Push(vm_symbol *s) { (++w_.sp)->sym = s; }
  void PushLong(int32_t v) { val_temp_long(++w_.sp, v); }
  template <Opcode Op>
  int Run(std::vector<uint8_t> operands = {}) {
    // The bytes are kept in a member because w_.pc still points into them after the return, and
    // tests compare it with code_.data(). The next Run replaces them, so such a comparison must
    // come first. The extra byte gives instructions without operands something to point at.
    code_ = operands;
    code_.push_back(0);
    w_.pc = code_.data();
    return vm_op<Op>::template run<false>(w_);
  }
  vm_symbol *Top() { return w_.sp->sym; }
  // Takes sym_size bytes, so zero bytes within the size show up in the comparison.
  std::string TopText() { return std::string(static_cast<char *>(Top()->contents), Top()->sym_size); }
  int Depth() { return static_cast<int>(w_.sp - stack_); }

  sym_stack_entry stack_[32];
  char strbuf_[4096];
  // own_, data_ and syms_ share one index: symbol i, its text bytes and its entry in the operand
  // table.
  vm_symbol own_[16];
  char data_[16][64];
  vm_symbol *syms_[16] = {};
  vm_work w_{};
  std::vector<uint8_t> code_;
};

// --- data movement ------------------------------------------------------------------------
TEST_F(Values, PoffAndPoesOnAPlainString) {
  vm_symbol *x = Str(1, "abcdef", 6);
  // Positions count from 1: position 3 of 6 leaves 6 - 3 + 1 = 4 characters, 'cdef'.
  struct { int32_t c; int len; const char *want; } poff[] = {{1, 6, "abcdef"}, {3, 4, "cdef"}};
  for (auto &k : poff) {
    PushLong(k.c);
    EXPECT_EQ(Run<POFF>({0, 1}), OP_NEXT);
    EXPECT_EQ(TopText(), k.want);
    EXPECT_TRUE(Top()->flags & SYM_EXPR);
    // The view shares the bytes of its base and remembers where they start.
    EXPECT_EQ(Top()->value.expr.base_data, x->contents);
    w_.sp = stack_;
  }
  // Valid positions are 1 to 6, so these are the values just outside both ends and a negative one.
  for (int32_t c : {0, 7, -1}) {
    vm_test::Messages().clear();
    PushLong(c);
    Run<POFF>({0, 1});
    EXPECT_TRUE(Said("str index " + std::to_string(c) + " out of dims [0] 6")) << c;
    w_.sp = stack_;
  }
  // The start is pushed first, then the size. From position 2 only 5 characters are left, so the
  // size 10 is cut to 5; a negative size, as below, is an error.
  PushLong(2);
  PushLong(10);
  Run<POES>({0, 1});
  EXPECT_EQ(Depth(), 1);
  EXPECT_EQ(TopText(), "bcdef");
  w_.sp = stack_;
  PushLong(2);
  PushLong(-1);
  Run<POES>({0, 1});
  EXPECT_TRUE(Said("Array bound error size -1 not in str"));
  EXPECT_EQ(Depth(), 2);  // the stack is unchanged
}

TEST_F(Values, PoffStartsAMultibyteViewAfterWholeCharacters) {
  // 'a', an extended character, 'b': the third character starts at byte 5.
  Str(1, std::string("a\x9B\x41\x42\x43" "bc", 7), 7, SYM_TSS_STRING);
  // The position counts characters: 1 byte for 'a' and 4 for the extended one are skipped. The
  // literal above is split because a hex escape would otherwise take in the letters 'bc'.
  PushLong(3);
  Run<POFF>({0, 1});
  EXPECT_EQ(TopText(), "bc");
}

TEST_F(Values, PoffOnANumericArrayViewsTheElement) {
  vm_symbol *a = Long(1, 0);
  int32_t cells[12];
  for (int i = 0; i < 12; i++) cells[i] = 100 + i;
  // Each pair is stride and extent, giving 3 rows of 4. Element (2, 4) is at (2 - 1) * 4 + (4 - 1)
  // * 1 = 7, which holds 107 and has 12 - 7 = 5 elements from it to the end.
  sym_dim dims[2] = {{4, 3}, {1, 4}};
  a->flags = SYM_LONG | SYM_ARRAY;
  a->contents = cells;
  a->after = cells + 12;
  a->ndims = 2;
  // The symbol points past its last pair, so the pairs are found by counting ndims back from
  // there.
  a->value.dims_end = dims + 2;
  a->sym_size = 12;
  PushLong(2);
  PushLong(4);
  Run<POFF>({0, 1});
  EXPECT_EQ(Depth(), 1);
  EXPECT_EQ(Top()->flags, SYM_LONG | SYM_POINTER);
  EXPECT_EQ(val_long(Top()), 107);
  EXPECT_EQ(Top()->sym_size, 5);
  w_.sp = stack_;
  PushLong(4);
  PushLong(1);
  Run<POFF>({0, 1});
  // The first subscript is the bad one; the message shows it as dimension [1], since the last
  // dimension is [0].
  EXPECT_TRUE(Said("l index 4 out of dims [1] 3"));
}

TEST_F(Values, PushesAndMoveFastPath) {
  // The two operand bytes are unsigned, so FF FF is 65535 and not -1; PUSHNEGI negates that same
  // number.
  Run<PUSHINT>({0xFF, 0xFF});
  EXPECT_EQ(val_long(Top()), 65535);
  Run<PUSHNEGI>({0xFF, 0xFF});
  EXPECT_EQ(val_long(Top()), -65535);
  // The operand is 2^31, whose negative is exactly INT32_MIN. PUSHLONG, in contrast, reads its
  // four bytes as a signed number.
  Run<PUSHNEGL>({0x80, 0, 0, 0});
  EXPECT_EQ(val_long(Top()), INT32_MIN);
  Run<PUSHLONG>({0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(val_long(Top()), -1);
  Run<PUSHNEGB>({0});
  EXPECT_EQ(val_long(Top()), 0);
  vm_symbol *x = Long(1, 5), *d = Double(2, 1e10);
  // The target index comes first, then the source. 1e10 does not fit in a LONG and becomes
  // INT32_MIN; -3.99 below is cut toward zero.
  Run<XY_MOVE>({0, 1, 0, 2});
  EXPECT_EQ(x->value.lval, INT32_MIN);
  Double(2, -3.99);
  Run<XY_MOV_B>({1, 2});
  EXPECT_EQ(x->value.lval, -3);
  (void)d;
  // The pushes above left their results on the stack; without this the depth check after MOVE
  // would count them.
  w_.sp = stack_;
  Push(x);
  PushLong(42);
  EXPECT_EQ(Run<MOVE>(), OP_NEXT);
  EXPECT_EQ(x->value.lval, 42);
  EXPECT_EQ(Depth(), 0);
  // A source without contents: the null-pointer error ends the slice.
  vm_symbol *based = Long(3, 0);
  based->contents = nullptr;
  Push(x);
  Push(based);
  EXPECT_EQ(Run<MOVE>(), OP_SLICE_END);
  EXPECT_TRUE(vm_regs.vm_flags & VM_NULL_POINTER);
}

// --- arithmetic ---------------------------------------------------------------------------
TEST_F(Values, LongAndDoubleArithmetic) {
  // LONG results wrap at 32 bits: 65536 * 65536 is 2^32 and leaves 0. Division truncates toward
  // zero and the remainder takes the sign of the dividend. INT32_MIN by -1 needs its own handling,
  // because the plain C++ division overflows there.
  struct Case { Opcode op; int32_t a, b, want; } longs[] = {
      {ADD, INT32_MAX, 1, INT32_MIN}, {DIV, -7, 2, -3},          {MOD, -7, 2, -1},
      {DIV, INT32_MIN, -1, INT32_MIN}, {MOD, INT32_MIN, -1, 0}, {MUL, 65536, 65536, 0},
      {SUB, INT32_MIN, 1, INT32_MAX},
  };
  for (auto &c : longs) {
    w_.sp = stack_;
    PushLong(c.a);
    PushLong(c.b);
    // The opcode is a template argument of Run, so a value from the table needs one case for each
    // instruction.
    switch (c.op) {
      case ADD: Run<ADD>(); break;
      case SUB: Run<SUB>(); break;
      case MUL: Run<MUL>(); break;
      case DIV: Run<DIV>(); break;
      default: Run<MOD>(); break;
    }
    EXPECT_EQ(Top()->flags, SYM_LONG);
    EXPECT_EQ(val_long(Top()), c.want) << c.a << " op " << c.b;
  }
  w_.sp = stack_;
  Long(1, 1);
  Double(2, 0.5);
  // One DOUBLE operand makes the result DOUBLE, even with a LONG on the other side.
  Run<TXY_ADD>({0, 1, 0, 2});
  EXPECT_EQ(Top()->flags, SYM_DOUBLE);
  EXPECT_EQ(val_double(Top()), 1.5);
  Double(1, -7.5);
  Double(2, 2);
  Run<TXY_MOD>({0, 1, 0, 2});
  EXPECT_EQ(val_double(Top()), -1.5);
  vm_symbol *x = Long(1, 1);
  Double(2, 2.9);
  // XXY_ADD stores into its first operand, which keeps its kind: 1 + 2.9 = 3.9 is stored as 3, and
  // the sum with 1e12 is out of range.
  Run<XXY_ADD>({0, 1, 0, 2});
  EXPECT_EQ(x->value.lval, 3);
  Double(2, 1e12);
  Run<XXY_ADD>({0, 1, 0, 2});
  EXPECT_EQ(x->value.lval, INT32_MIN);
  Long(1, INT32_MIN);
  Run<X_NEG>({0, 1});
  EXPECT_EQ(own_[1].value.lval, INT32_MIN);
  Run<TX_INCR>({0, 1});
  EXPECT_EQ(val_long(Top()), INT32_MIN + 1);
}

TEST_F(Values, DivisionByZeroIsTheFloatException) {
  vm_regs.cur_line = 12;
  PushLong(1);
  PushLong(0);
  EXPECT_EQ(Run<DIV>(), OP_SLICE_END);
  EXPECT_TRUE(Said("float exception in ''"));
  EXPECT_EQ(vm_regs.slice_count, 0);
  vm_test::Messages().clear();
  // The error above changes the process, so it is set running again before the next instruction is
  // tried.
  proc_->state = PS_RUNNING;
  w_.sp = stack_;
  Double(1, 1.0);
  Double(2, 0.0);
  EXPECT_EQ(Run<TXY_DIV>({0, 1, 0, 2}), OP_SLICE_END);
  EXPECT_TRUE(Said("float exception"));
  // 0/0 and fmod by 0 give a NaN without error.
  vm_test::Messages().clear();
  proc_->state = PS_RUNNING;
  Double(1, 0.0);
  EXPECT_EQ(Run<TXY_DIV>({0, 1, 0, 2}), OP_NEXT);
  EXPECT_TRUE(std::isnan(val_double(Top())));
  Double(1, 5.0);
  EXPECT_EQ(Run<TXY_MOD>({0, 1, 0, 2}), OP_NEXT);
  EXPECT_TRUE(vm_test::Messages().empty());
}

TEST_F(Values, ATextWhereANumberIsReadIsReported) {
  Long(1, 1);
  Str(2, "12", 2);
  // The digits in '12' do not help: arithmetic does not convert text, whereas concatenation does
  // turn a LONG into text.
  EXPECT_EQ(Run<TXY_ADD>({0, 1, 0, 2}), OP_SLICE_END);
  EXPECT_TRUE(Said("operand of the wrong kind (|STRING) name 'str'"));
}

TEST_F(Values, ConcatenationReusesTheStringStack) {
  Str(1, "ab", 2);
  Str(2, "cd", 2);
  Str(3, "ef", 2);
  Run<TXY_CAT>({0, 1, 0, 2});  // 'abcd' on the string stack
  char *first = static_cast<char *>(Top()->contents);
  Run<TXY_CAT>({0, 3, 0, 1});  // 'efab' right after it
  // The left text already stands at 'first', so the right one is moved up against it. The result
  // needs 8 characters and a zero byte, which puts the top at first + 9 and gives back the rest of
  // the second text.
  Run<CAT>();
  EXPECT_EQ(TopText(), "abcdefab");
  EXPECT_EQ(Top()->contents, first);
  EXPECT_EQ(vm_regs.str_stack_top, first + 9);
  EXPECT_EQ(Top()->malloc_id, -3);
  w_.sp = stack_;
  Str(4, "abc", 10);
  // The first operand ends at its first zero byte, not at its size of 10, so 'cd' follows directly
  // after 'abc'.
  Run<TXY_CAT>({0, 4, 0, 2});
  EXPECT_EQ(TopText(), "abccd");
  Long(5, 12);
  Str(6, "a", 1);
  Run<TXY_CAT>({0, 5, 0, 6});
  EXPECT_EQ(TopText(), "12a");
  PushLong(7);
  Run<CAT>();
  EXPECT_EQ(TopText(), "12a7");
}

TEST_F(Values, ConcatenationPastTheStringStackEndsTheProcess) {
  // 'abcdabcd' and its zero byte need 9 bytes. The check on byte 6 below shows that nothing was
  // written past the limit.
  vshell_max_strbuf_size = 6;
  Str(1, "abcd", 4);
  Run<TXY_CAT>({0, 1, 0, 1});
  EXPECT_TRUE(Said("string stack overflow"));
  EXPECT_EQ(proc_->state, PS_ENDED);
  EXPECT_EQ(strbuf_[6], 0x55);
}

TEST_F(Values, CatInPlaceKeepsTheStringRules) {
  vm_symbol *x = Str(1, "ab", 6);
  Str(2, "cdefgh", 6);
  // The target keeps its size: 2 + 6 characters are cut to the 6 that fit.
  Run<XXY_CAT>({0, 1, 0, 2});
  EXPECT_EQ(std::string(data_[1], 6), "abcdef");
  x = Str(1, "ab", 6);
  Str(2, "c", 1);
  // The shorter result is closed with a zero byte and the symbol marked DIRTY_SYM. The FIXED
  // target below gets blanks up to its size instead.
  Run<XXY_CAT>({0, 1, 0, 2});
  EXPECT_EQ(std::string(data_[1], 4), std::string("abc\0", 4));
  EXPECT_TRUE(x->flags & SYM_DIRTY_SYM);
  Str(1, std::string("ab\0\0\0", 5), 5, SYM_FIXED);
  Run<XXY_CAT>({0, 1, 0, 2});
  EXPECT_EQ(std::string(data_[1], 5), "abc  ");
}

// --- compare and branch -------------------------------------------------------------------
TEST_F(Values, CompareAndBranchInThreeEncodings) {
  // Branch taken: the 2-byte displacement from the operand; F_ adds, B_ subtracts.
  PushLong(-1);
  PushLong(1);
  Run<CBLT>({0x00, 0x10});
  EXPECT_EQ(w_.pc, code_.data() + 0x10);
  PushLong(-1);
  PushLong(1);
  Run<F_CBLT>({5});
  EXPECT_EQ(w_.pc, code_.data() + 5);
  PushLong(1);
  PushLong(-1);
  Run<B_CBLT>({5});
  EXPECT_EQ(w_.pc, code_.data() + 1);  // not taken
  // The 2-byte displacement is signed, so FF FF steps one byte back from the operand.
  Run<BRA>({0xFF, 0xFF});
  EXPECT_EQ(w_.pc, code_.data() - 1);
  EXPECT_EQ(Depth(), 0);
  // A DOUBLE this close to zero counts as zero, so the branch is taken.
  Double(1, 1e-12);
  Push(syms_[1]);
  Run<TBEQ>({0, 9});
  EXPECT_EQ(w_.pc, code_.data() + 9);
  // One blank is a non-empty text and branches. The next text begins with a zero byte, so it
  // counts as empty despite its size of 2.
  Str(2, " ", 1);
  Push(syms_[2]);
  Run<F_TBNE>({4});
  EXPECT_EQ(w_.pc, code_.data() + 4);
  Str(2, std::string("\0x", 2), 2);
  Push(syms_[2]);
  Run<F_TBNE>({4});
  EXPECT_EQ(w_.pc, code_.data() + 1);
}

TEST_F(Values, StringComparisons) {
  // Tells whether the branch was taken: pc is then 7 bytes on, against 1 when it falls through.
  auto cb = [&](vm_symbol *a, vm_symbol *b, bool eq) {
    Push(a);
    Push(b);
    if (eq)
      Run<F_CBEQ>({7});
    else
      Run<F_CBLT>({7});
    return w_.pc == code_.data() + 7;
  };
  EXPECT_TRUE(cb(Str(1, "ab", 2), Str(2, "b", 1), false));
  EXPECT_FALSE(cb(Str(1, "b", 1), Str(2, "ab", 2), false));
  EXPECT_TRUE(cb(Str(1, std::string("\xE9", 1), 1), Str(2, "z", 1), true) == false);
  EXPECT_TRUE(cb(Str(1, "z", 1), Str(2, std::string("\xE9", 1), 1), false));  // unsigned bytes
  EXPECT_FALSE(cb(Str(1, "ab ", 3), Str(2, "ab", 2), true));                     // blanks count
  // With TSS_STRING on both sides and FIXED on one, the trailing blank no longer matters, unlike
  // in the plain comparison above.
  EXPECT_TRUE(cb(Str(1, "ab ", 3, SYM_FIXED | SYM_TSS_STRING), Str(2, "ab", 2, SYM_TSS_STRING), true));
  EXPECT_TRUE(cb(Str(1, std::string("ab\0z", 4), 4), Str(2, "ab", 2), true));
}

TEST_F(Values, Eq21KeepsItsSelector) {
  PushLong(3);
  PushLong(4);
  // 3 and 4 differ, so only the 4 is popped and the selector stays for the next case. When the
  // case matches, as below, both are popped.
  Run<EQ21>({0, 8});
  EXPECT_EQ(Depth(), 1);
  EXPECT_EQ(val_long(Top()), 3);
  EXPECT_EQ(w_.pc, code_.data() + 2);
  PushLong(3);
  Run<B_EQ21>({1});
  EXPECT_EQ(Depth(), 0);
  EXPECT_EQ(w_.pc, code_.data() - 1);
}

// --- assignment ---------------------------------------------------------------------------
TEST_F(Values, StripSymIntoFixedPlainAndNotFixed) {
  vm_symbol *src = Str(1, "ab  ", 4, SYM_STRIP_SYM);
  vm_symbol *fixed = Str(2, "zzzzzz", 6, SYM_FIXED);
  // STRIP_SYM drops the trailing blanks of the source, so just 'ab' is copied. What follows
  // depends on the target: FIXED fills with blanks, a plain string gets one zero byte, and
  // NOT_FIXED keeps its old bytes.
  assign_symbol(src, fixed);
  EXPECT_EQ(std::string(data_[2], 6), "ab    ");
  vm_symbol *plain = Str(3, "zzzzzz", 6);
  assign_symbol(src, plain);
  EXPECT_EQ(std::string(data_[3], 6), std::string("ab\0zzz", 6));
  EXPECT_TRUE(plain->flags & SYM_DIRTY_SYM);
  vm_symbol *nf = Str(4, "zzzzzz", 6, SYM_NOT_FIXED);
  assign_symbol(src, nf);
  EXPECT_EQ(std::string(data_[4], 6), "abzzzz");
  src->flags &= ~SYM_STRIP_SYM;
  assign_symbol(src, Str(4, "zzzzzz", 6, SYM_NOT_FIXED));
  EXPECT_EQ(std::string(data_[4], 6), "ab  zz");
}

TEST_F(Values, ArraysAndIncompatibleTypes) {
  int32_t ten[10], five[5] = {};
  for (int i = 0; i < 10; i++) ten[i] = i + 1;
  vm_symbol a = {}, b = {};
  a.flags = b.flags = SYM_LONG | SYM_ARRAY;
  a.contents = ten;
  a.sym_size = 10;
  b.contents = five;
  b.sym_size = 5;
  // The target's size limits the copy: elements 1 to 5 are taken, and five[] has no room for more.
  EXPECT_EQ(assign_symbol(&a, &b), 0);
  EXPECT_EQ(five[4], 5);
  char s1[8], s2[8];
  sym_dim d1[2] = {{4, 2}, {1, 4}}, d2[3] = {{4, 1}, {4, 1}, {1, 4}};
  vm_symbol sa = {}, sb = {};
  sa.flags = sb.flags = SYM_STRING | SYM_ARRAY | SYM_FIXED;
  sa.contents = s1;
  sa.ndims = 2;
  sa.value.dims_end = d1 + 2;
  sb.contents = s2;
  sb.ndims = 3;
  sb.value.dims_end = d2 + 3;
  sa.name = "sa";
  sb.name = "sb";
  // The source is the first argument, but the message names the target first. Two dimensions
  // against three is enough to refuse the assignment.
  EXPECT_EQ(assign_symbol(&sb, &sa), -1);
  EXPECT_TRUE(Said("mv_symbols error : INCOMPATIBLE TYPES:\n(sa |STRING|ARRAY|FIXED, sb |STRING|ARRAY|FIXED)"));
  proc_->state = PS_RUNNING;
  vm_test::Messages().clear();
  EXPECT_EQ(assign_symbol(Long(1, 3), &sa), -1);
  EXPECT_TRUE(Said("INCOMPATIBLE TYPES"));
}

TEST_F(Values, CopyTextOverlapsAndWidth) {
  char buf[16] = "abcdef";
  int full;
  // Source and target overlap by four bytes. A simple forward copy would read bytes it had already
  // overwritten and give 'abababab'.
  EXPECT_EQ(copy_text(6, buf + 2, buf, 8, 8, SYM_NOT_FIXED, &full), 6);
  EXPECT_EQ(std::string(buf, 8), "ababcdef");
  char out[8];
  std::memset(out, 'z', sizeof out);
  // Character capacity 2 of a TSS text: 'a' and one extended character (4 bytes), no more.
  EXPECT_EQ(copy_text(6, out, "a\x9B\x41\x42\x43" "b", 8, 2, SYM_TSS_STRING, &full), 5);
  EXPECT_EQ(full, 0);
  EXPECT_EQ(out[5], 0);
  // The return value counts the text bytes copied, 3, and not the two blanks added for FIXED.
  EXPECT_EQ(copy_text(3, out, "xyz", 5, 5, SYM_FIXED, &full), 3);
  EXPECT_EQ(std::string(out, 5), "xyz  ");
  // The result is the second text's byte minus the first's at the first difference: 'd' - 'c' = 1.
  // 'ab' has ended where 'c' stands, which gives 0 - 'c'.
  EXPECT_EQ(compare_counted_text(3, "abc", "abd", 3), 1);
  EXPECT_EQ(compare_counted_text(3, "abc", "ab", 3), -'c');
}

TEST_F(Values, IsValidSymbolNamesTheFirstBrokenRule) {
  struct Case { uint32_t flags; uint16_t ndims; const char *text; } cases[] = {
      {SYM_LONG | SYM_DOUBLE, 0, "a symbol should be either LONG, DOUBLE, or STRING"},
      {SYM_LONG | SYM_ARRAY, 5, "an ARRAY symbol cannot have 5 dimensions"},
      {SYM_LONG | SYM_POINTER, 0, "LONG/DOUBLE symbol has invalid contents pointer"},
      {SYM_LONG | SYM_TSS_STRING, 0, "TSS_STRING flag but no STRING flag"},
      {SYM_DOUBLE | SYM_FIXED, 0, "FIXED flag but no STRING flag"},
      {SYM_STRING | SYM_EXPR | SYM_POINTER, 1, "both EXPR and POINTER flags"},
      {SYM_STRING | SYM_COMBINED, 1, "All (and only) rcd.t... symbols may be COMBINED"},
      {SYM_STRING | SYM_DD_NAME, 1, "DD_NAME symbol with unexpected name: expected ppmmm123.column"},
      {SYM_STRING | SYM_TABLE, 1, "TABLE symbol (table pointer) must be a LONG"},
  };
  for (auto &c : cases) {
    vm_test::Messages().clear();
    proc_->state = PS_RUNNING;
    vm_symbol s = {};
    s.flags = c.flags;
    s.ndims = c.ndims;
    s.name = "x";
    // Correct for a plain number but wrong for one marked POINTER, which is what the third case
    // relies on.
    s.contents = &s.value;
    // With 0 the check only answers; with 1 it also sends the message.
    EXPECT_FALSE(is_valid_symbol(&s, 0));
    EXPECT_TRUE(vm_test::Messages().empty());
    EXPECT_FALSE(is_valid_symbol(&s, 1));
    EXPECT_TRUE(Said(std::string("'x'): ") + c.text)) << c.text;
  }
  EXPECT_TRUE(is_valid_symbol(Long(1, 3), 1));
  EXPECT_TRUE(is_valid_symbol(Str(2, "ab", 4), 1));
}

// --- record buffers -----------------------------------------------------------------------
TEST_F(Values, ColumnStorage) {
  // The columns lie back to back, at offsets 0, 1, 3, 7 and 11 with lengths 1, 2, 4, 4 and 6, so
  // they use the first 17 bytes of the record.
  char rec[32] = {};
  vm_dd_column c1 = {0, 1, 1, 1, "c1", 0, 0}, c2 = {1, 2, 1, 2, "c2", 0, 0}, c3 = {3, 4, 1, 3, "c3", 0, 0},
               c4 = {7, 4, 1, 4, "c4", 0, 0}, c6 = {11, 6, 1, 6, "c6", 0, 6};
  // 300 is 0x12C and one byte keeps only 0x2C, which is why reading it back below gives 44.
  put_field_from_symbol(rec, &c1, Long(1, 300), 0);
  EXPECT_EQ(static_cast<unsigned char>(rec[0]), 0x2C);
  // Integers are stored with the high byte first, so -2 is FF FE, and the sign survives the way
  // back. The float in c4 has its low byte first.
  put_field_from_symbol(rec, &c2, Long(1, -2), 0);
  EXPECT_EQ(std::string(rec + 1, 2), "\xFF\xFE");
  std::memcpy(rec + 3, "\x00\x00\x01\x00", 4);
  vm_symbol *l = Long(2, 0);
  get_field_into_symbol(rec, &c3, l, 0);
  EXPECT_EQ(l->value.lval, 256);
  get_field_into_symbol(rec, &c2, l, 0);
  EXPECT_EQ(l->value.lval, -2);
  get_field_into_symbol(rec, &c1, l, 0);
  EXPECT_EQ(l->value.lval, 44);
  put_field_from_symbol(rec, &c4, Double(3, 1.5), 0);
  EXPECT_EQ(std::string(rec + 7, 4), std::string("\x00\x00\xC0\x3F", 4));  // struct.pack('<f', 1.5)
  put_field_from_symbol(rec, &c6, Str(4, "abcdefghij", 10), 0);
  EXPECT_EQ(std::string(rec + 11, 6), "abcdef");
  // The text ends at its zero byte, and blanks replace what the longer text before it had left in
  // the field.
  put_field_from_symbol(rec, &c6, Str(4, "ab", 3), 0);
  EXPECT_EQ(std::string(rec + 11, 6), "ab    ");
  EXPECT_EQ(put_field_from_symbol(rec, &c6, Long(1, 1), 0), -1);
  EXPECT_TRUE(Said("type of symbol l incompatible with type of field c6"));
  EXPECT_EQ(set_symbol_strip_mode(Long(1, 1), 1), -1);
}

struct FakeTable {
  vm_table_view view;
};
// Casts back to FakeTable, so while this hook is installed only table pointers made from a
// FakeTable may reach it.
bool fake_view(const table_info *t, vm_table_view *out) {
  *out = reinterpret_cast<const FakeTable *>(t)->view;
  return true;
}

TEST_F(Values, RecordBufferLengthsMustAgree) {
  char r1[120] = {}, r2[118] = {};
  FakeTable t1 = {{"tabone01", 120, false, 0, nullptr, r1, nullptr}};
  FakeTable t2 = {{"tabtwo02", 118, false, 0, nullptr, r2, nullptr}};
  vm_builtins.table_view = fake_view;
  vm_symbol a = {}, b = {};
  a.flags = b.flags = SYM_STRING | SYM_COMBINED | SYM_DD_NAME;
  a.contents = r1;
  a.sym_size = 120;
  a.value.table = reinterpret_cast<table_info *>(&t1);
  b.contents = r2;
  b.sym_size = 118;
  b.value.table = reinterpret_cast<table_info *>(&t2);
  EXPECT_EQ(assign_symbol(&a, &b), -1);
  EXPECT_TRUE(Said("Assignment between record buffers tabone01 (int_len 120)  --> tabtwo02 (int_len 118) not possible"));
  // t1 and t2 end with this test, so the hook that reads them is replaced by one that reports no
  // view.
  vm_builtins.table_view = [](const table_info *, vm_table_view *) { return false; };
}

// --- multi-language symbols -----------------------------------------------------------------
TEST_F(Values, MultiLanguageStatusSelectAndStaleness) {
  al_parse_data_langs("eng:b\nger:a\nfre:a\n");
  al_data_lang_set_index(0);
  mlsym_env_reset_for_test();
  if (al_data_lang_count() != 3) GTEST_SKIP() << "data languages not set up: " << al_data_lang_count();
  // The first 8 bytes are set apart for the multi-language data and the text starts after them, so
  // a size of 12 leaves 4 text bytes.
  vm_symbol *s = Str(1, "", 8 + 4, SYM_TSS_STRING);
  mlsym_init_elements(0, s);
  std::memcpy(data_[1] + 8, "abc", 3);
  EXPECT_EQ(sym_string_size(s), 4);
  mlsym_alloc_languages(data_[1], s->sym_size, -1);
  for (int k = 0; k < 3; k++) EXPECT_EQ(mlsym_language_status(s, k), 127);
  EXPECT_STREQ(mlsym_language_text(s, 0), "und");
  unsigned char *b = mlsym_buffer(mlsym_handle(data_[1]));
  ASSERT_NE(b, nullptr);
  // Three languages take 5 bytes each, 4 of text and 1 of status: 15 bytes, with the status at 4,
  // 9 and 14.
  std::memset(b, 0, 15);
  b[4] = 0x40 | 63;  // every slot undefined and empty: the collapse drops the buffer
  b[9] = 0x40 | 63;
  b[14] = 0x40 | 63;
  EXPECT_EQ(mlsym_is_correct(s, 1), 0);
  EXPECT_TRUE(Said("every flat MLV should be stored flat"));
  mlsym_collapse(4, -1, data_[1]);
  EXPECT_EQ(mlsym_handle(data_[1]), 0u);
  // A view made before a write and used after it.
  proc_->state = PS_RUNNING;
  PushLong(2);
  Run<POFF>({0, 1});
  // A copy, so that the view outlives its stack entry and still describes the base as it was
  // before the change.
  vm_symbol view = *Top();
  mlsym_invalidate(s, 0);
  EXPECT_EQ(sym_value_address(&view), nullptr);
  EXPECT_TRUE(Said("used after changing base symbol"));
}
}  // namespace

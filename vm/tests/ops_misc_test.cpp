// SWITCH_T, CAT_N, TO_LONG and LINE run by hand on a made symbol stack: direct tables with a
// low value and a step, searched LONG cases, the unknown kind, the three kinds of CAT_N
// destination and the new temporary, TO_LONG of numbers and texts, LINE's counters.
#include <gtest/gtest.h>

#include "vm/ops_misc.h"
#include "vm/tests/calls_env.h"
#include "vm/vm_seams.h"

namespace {

class OpsMiscTest : public vm_test::CallsTest {
 protected:
  vm_work Work(const uint8_t *pc) {
    vm_work w{};
    w.pc = pc;
    w.sp = vm_regs.s_stack_top;
    return w;
  }
};

TEST_F(OpsMiscTest, SwitchDirectWithLowAndStep) {
  // Case bodies lie before the switch: code[0..2]; B = code + 4.
  // selector sym 0; N=3 D=3 L=10 S=5; K=0 E=7; offsets 4, 3, 0 (entry 2 takes the default).
  uint8_t code[] = {NOP, NOP, NOP, SWITCH_T, 2, 0, 7, 3, 7, 3, 7, 10, 7, 5, 0, 7, 4, 3, 0, NOP};
  const uint8_t *b = code + 4;
  vm_symbol *sel = Long(0);
  vm_symbol *table[1] = {sel};
  struct Case {
    int32_t v;
    const uint8_t *to;
  } cases[] = {{10, b - 4}, {15, b - 3}, {20, b - 3}, {12, b - 3}, {5, b - 3}, {25, b - 3}};
  for (const Case &c : cases) {
    sel->value.lval = c.v;
    vm_work w = Work(b);
    w.syms = table;
    vm_op<SWITCH_T>::run<false>(w);
    EXPECT_EQ(w.pc, c.to) << c.v;
  }
  // With D = 0 the default is the instruction after the table.
  code[9] = 0;
  sel->value.lval = 25;
  vm_work w = Work(b);
  w.syms = table;
  vm_op<SWITCH_T>::run<false>(w);
  EXPECT_EQ(w.pc, code + 19);
}

TEST_F(OpsMiscTest, SwitchSearchesLongAndTextCases) {
  // K=8 cases 1, 7, 300 with one-byte offsets 1, 2, 3.
  uint8_t code[] = {NOP, NOP, NOP, SWITCH_T, 2, 0, 7, 3, 7, 0, 7, 0, 7, 0, 8, 7,
                    0, 1, 1, 0, 7, 2, 1, 44, 3, NOP};
  const uint8_t *b = code + 4;
  vm_symbol *sel = Long(7);
  vm_symbol *table[1] = {sel};
  vm_work w = Work(b);
  w.syms = table;
  vm_op<SWITCH_T>::run<false>(w);
  EXPECT_EQ(w.pc, b - 2);
  sel->value.lval = 8;
  w = Work(b);
  w.syms = table;
  vm_op<SWITCH_T>::run<false>(w);
  EXPECT_EQ(w.pc, code + 25);
  // A text selector "300" is read as its number, not as its bytes.
  table[0] = Str("300", 3);
  w = Work(b);
  w.syms = table;
  vm_op<SWITCH_T>::run<false>(w);
  EXPECT_EQ(w.pc, b - 3);
  // Kind 9 is refused.
  code[14] = 9;
  w = Work(b);
  w.syms = table;
  EXPECT_EQ(vm_op<SWITCH_T>::run<false>(w), OP_SLICE_END);
  EXPECT_TRUE(vm_test::Said("4:SWITCH_T: unknown case kind 9"));
}

TEST_F(OpsMiscTest, SwitchSearchesDoubleAndTextCases) {
  // K=11: cases 1.5 and 2.5 (doubles 0 and 1), offsets 1 and 2; the default is after the table.
  double dbls[] = {1.5, 2.5};
  vm_regs.obj_doubles = dbls;
  uint8_t code[] = {NOP, NOP, NOP, SWITCH_T, 2, 0, 7, 2, 7, 0, 7, 0, 7, 0, 11, 7, 0, 1, 1, 2, NOP};
  const uint8_t *b = code + 4;
  vm_symbol *table[1] = {nullptr};
  struct DCase {
    double v;
    const uint8_t *to;
  } dcases[] = {{2.5, b - 2}, {2.5 + 0.5e-07, b - 2}, {1.5 - 0.5e-07, b - 1}, {2.5 + 2e-07, code + 20}, {2.0, code + 20}};
  for (const DCase &c : dcases) {
    table[0] = Double(c.v);
    vm_work w = Work(b);
    w.syms = table;
    vm_op<SWITCH_T>::run<false>(w);
    EXPECT_EQ(w.pc, c.to) << c.v;
  }
  // K=4: cases "12" and "AB" (string constants 0 and 4); a LONG selector is compared as its text.
  static const uint8_t strs[] = {0, 2, '1', '2', 0, 2, 'A', 'B'};
  vm_regs.obj_strings = strs;
  uint8_t text[] = {NOP, NOP, NOP, SWITCH_T, 2, 0, 7, 2, 7, 0, 7, 0, 7, 0, 4, 7, 0, 1, 4, 2, NOP};
  b = text + 4;
  struct TCase {
    vm_symbol *s;
    const uint8_t *to;
  } tcases[] = {{Long(12), b - 1}, {Str("AB", 2), b - 2}, {Str("AB ", 3), text + 20}, {Str("A", 1), text + 20}};
  for (const TCase &c : tcases) {
    table[0] = c.s;
    vm_work w = Work(b);
    w.syms = table;
    vm_op<SWITCH_T>::run<false>(w);
    EXPECT_EQ(w.pc, c.to);
  }
}

TEST_F(OpsMiscTest, SwitchTextComparison) {
  using vm_misc::compare_case_text;
  auto cmp = [](const char *c, const char *s) {
    return compare_case_text(reinterpret_cast<const uint8_t *>(c), int32_t(std::strlen(c)),
                             reinterpret_cast<const uint8_t *>(s), int32_t(std::strlen(s)));
  };
  EXPECT_LT(cmp("AB", "AB "), 0);
  EXPECT_EQ(cmp("AB", "AB"), 0);
  EXPECT_GT(cmp("ABC", "AB"), 0);
  EXPECT_LT(cmp("AA", "AB"), 0);
}

TEST_F(OpsMiscTest, CatNIntoVariablesAndANewTemporary) {
  static const uint8_t strs[] = {0, 2, 'a', 'b', 0, 2, 'c', 'd'};
  vm_regs.obj_strings = strs;
  struct Case {
    uint32_t flags;
    std::string want;
  } cases[] = {{SYM_FIXED, "abcd "}, {0, std::string("abcd\0", 5)}, {SYM_NOT_FIXED, "abcdx"}};
  for (const Case &c : cases) {
    vm_symbol *d = Str("xxxxx", 5, c.flags);
    vm_symbol *table[1] = {d};
    uint8_t code[] = {0, 2, 0, 4, 0, 4, 4, 0};
    vm_work w = Work(code);
    w.syms = table;
    vm_op<CAT_N>::run<false>(w);
    EXPECT_EQ(Text(d), c.want);
    EXPECT_EQ(w.pc, code + 8);
  }
  // Appending to the variable itself keeps its text.
  vm_symbol *x = Str("ab", 6);
  vm_symbol *table[1] = {x};
  uint8_t app[] = {0, 2, 0, 2, 0, 4, 4, 0};
  vm_work w = Work(app);
  w.syms = table;
  vm_op<CAT_N>::run<false>(w);
  EXPECT_EQ(std::string(static_cast<char *>(x->contents), 5), std::string("abcd\0", 5));
  // A new temporary from two stack operands.
  Push(Str("12", 2));
  Push(Str("34", 2));
  uint8_t tmp[] = {2, 1, 13, 13, 0};
  char *top = vm_regs.str_stack_top;
  w = Work(tmp);
  sym_stack_entry *before = w.sp;
  vm_op<CAT_N>::run<false>(w);
  EXPECT_EQ(w.sp, before - 1);
  EXPECT_EQ(w.sp->sym, &w.sp->temp);
  EXPECT_STREQ(static_cast<char *>(w.sp->temp.contents), "1234");
  EXPECT_EQ(w.sp->temp.contents, top);
  EXPECT_EQ(w.sp->temp.sym_size, 5);
  EXPECT_EQ(w.sp->temp.malloc_id, -3);
  EXPECT_EQ(vm_regs.str_stack_top, top + 5);
  // And TO_LONG of it gives its number.
  vm_op<TO_LONG>::run<false>(w);
  EXPECT_EQ(get_lval(w.sp->sym), 1234);
  // A string stack with less than 100 bytes free copies nothing (no negative capacity).
  vm_regs.str_stack_top = str_stack_end() - 10;
  Push(Str("56", 2));
  uint8_t one[] = {1, 1, 1, 0};
  w = Work(one);
  vm_op<CAT_N>::run<false>(w);
  EXPECT_EQ(w.sp->temp.sym_size, 1);
}

TEST_F(OpsMiscTest, ToLong) {
  struct Case {
    vm_symbol *s;
    int32_t want;
  } cases[] = {{Str(" -42x", 5), -42}, {Double(3.99), 3}, {Double(-3.99), -3}, {Long(9), 9}, {Str("", 3), 0}};
  for (const Case &c : cases) {
    Push(c.s);
    vm_work w = Work(nullptr);
    EXPECT_EQ(vm_op<TO_LONG>::run<false>(w), OP_NEXT);
    EXPECT_EQ(w.sp->sym->flags, SYM_LONG);
    EXPECT_EQ(*static_cast<int32_t *>(w.sp->sym->contents), c.want);
  }
  vm_symbol *d = Sym(SYM_DOUBLE, "");
  Push(d);
  vm_work w = Work(nullptr);
  EXPECT_EQ(vm_op<TO_LONG>::run<false>(w), OP_SLICE_END);
  EXPECT_TRUE(vm_regs.vm_flags & VM_NULL_POINTER);
}

TEST_F(OpsMiscTest, LineCountsAndTheDebuggerHold) {
  static const uint8_t strs[] = {0, 3, 'a', '.', 'x', 'y'};  // no zero after the name's bytes
  vm_regs.obj_strings = strs;
  uint8_t code[] = {NOP, LINE, 0, 12, 0, 0, 0, NOP};
  uint32_t counts[sizeof code + 1] = {};
  object_in_process o{};
  o.profile_counts = counts;
  vm_regs.cur_object = &o;
  proc_->code_base = code;
  static int calls;
  static std::string seen;
  calls = 0;
  vm_debugger.debug_line = [](int32_t line, const char *src) {
    ++calls;
    seen = std::to_string(line) + ":" + src;
  };
  for (int i = 0; i < 2; ++i) {
    vm_work w = Work(code + 2);
    vm_op<LINE>::run<false>(w);
    EXPECT_EQ(w.pc, code + 7);
  }
  EXPECT_EQ(counts[6], 2u);
  EXPECT_EQ(vm_regs.cur_line, 12);
  EXPECT_EQ(seen, "12:a.x");
  vm_debugger.debug_line = [](int32_t, const char *) { vm_regs.vm_flags |= VM_CPU_ENTRY; };
  vm_work w = Work(code + 2);
  vm_op<LINE>::run<false>(w);
  EXPECT_EQ(w.pc, code + 1);
  EXPECT_EQ(counts[6], 2u);
  EXPECT_FALSE(vm_regs.vm_flags & VM_CPU_ENTRY);
}

TEST_F(OpsMiscTest, BaseBindsTheBasedVariable) {
  vm_symbol *based = Str("", 4, SYM_BASED | SYM_POINTER, "b");
  vm_symbol *src = Str("hello", 5, SYM_TSS_STRING | SYM_DIRTY_SYM, "s");
  src->malloc_id = 7;
  Push(based);
  sym_stack_entry *top = Push(src);
  // Objects before compiler version 1202: the storage only.
  vm_work w = Work(nullptr);
  vm_op<BASE>::run<false>(w);
  EXPECT_EQ(w.sp, top - 2);
  EXPECT_EQ(based->contents, src->contents);
  EXPECT_EQ(based->malloc_id, 7);
  EXPECT_EQ(based->sym_size, 4);
  EXPECT_FALSE(src->flags & SYM_DIRTY_SYM);
  // From 1202 on: the whole view.
  vm_builtins.object_version = [](const object_in_process *) { return 1202; };
  w = Work(nullptr);
  w.sp = top;
  vm_op<BASE>::run<false>(w);
  EXPECT_EQ(based->sym_size, 5);
  EXPECT_EQ(based->after, src->after);
  EXPECT_EQ(based->flags & (SYM_POINTER | SYM_TSS_STRING | SYM_BASED), uint32_t(SYM_TSS_STRING | SYM_BASED));
}

}  // namespace

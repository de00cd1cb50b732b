// SUB_TEXT and RET run by hand on a made object and frames: binding by reference and by value,
// the argument-count, kind and recursion errors, copy-back, the result copied onto the string
// stack, "No return value", the procedure drop, and SUB_LINK refused; the common shape (LONG
// arguments by value, a number returned) and what must leave it: by-reference copy-back, the
// recursion and kind errors, an unmade parameter, the profiler and the flow trace.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vm/ops_routine.h"
#include "vm/tests/calls_env.h"
#include "vm/vm_seams.h"

namespace {

using vm_test::Said;

class OpsRoutineTest : public vm_test::CallsTest {
 protected:
  void SetUp() override {
    CallsTest::SetUp();
    // NOP; SUB_TEXT (link at 9, fn 0); RET; link block: 2 parameters, &p0 and p1.
    const uint8_t code[] = {NOP, SUB_TEXT, 0, 0, 0, 3, 0, 0, RET, SUB_LINK, 0, 0, 0, 14, 2, 0, 0, 0, 0, 0x80, 0, 0, 1};
    std::memcpy(code_, code, sizeof code);
    p0_ = Str("", 4, 0, "p0");
    p1_ = Long(0, "p1");
    syms_tab_[0] = p0_;
    syms_tab_[1] = p1_;
    func_.name = "calc";
    func_.flags = SYM_FUNCTION | 0x8000;
    obj_.code = code_;
    obj_.symbols = syms_tab_;
    obj_.functions = &func_;
    obj_.nfunctions = 1;
    vm_regs.cur_object = &obj_;
    frames_[0].frame_object = &obj_;
    frames_[0].str_mark = vm_regs.str_stack_top;
  }
  // A call of the routine with the pushed arguments (the call instruction's share of the frame).
  vm_work Call(uint8_t argc, uint8_t drop = 0) {
    frames_[1] = adres_entry{};
    frames_[1].argc = argc;
    frames_[1].drop = drop;
    frames_[1].entry_pc = code_ + 1;
    frames_[1].ret_pc = ret_;
    frame_set_top(&frames_[1]);
    vm_work w{};
    w.pc = code_ + 2;
    w.sp = vm_regs.s_stack_top;
    w.syms = syms_tab_;
    vm_regs.obj_functions = &func_;
    return w;
  }
  uint8_t code_[32] = {};
  uint8_t ret_[4] = {};
  vm_symbol *syms_tab_[2] = {};
  function_record func_{};
  object_in_process obj_{};
  vm_symbol *p0_ = nullptr, *p1_ = nullptr;
};

TEST_F(OpsRoutineTest, BindsByReferenceAndByValueAndCopiesBack) {
  vm_symbol *a0 = Str("abc", 6, SYM_FIXED, "title");
  vm_symbol *a1 = Long(5, "count");
  sym_stack_entry *first = Push(a0);
  Push(a1);
  Push(Long(99));  // a third argument for two parameters: not bound
  vm_work w = Call(3);
  ASSERT_EQ(vm_op<SUB_TEXT>::run<false>(w), OP_NEXT);
  EXPECT_TRUE(vm_test::Messages().empty()) << vm_test::Messages()[0];
  EXPECT_EQ(w.pc, code_ + 8);
  EXPECT_EQ(frames_[1].args_top, first + 2);
  EXPECT_EQ(frames_[1].frame_object, &obj_);
  EXPECT_EQ(func_.refcount, 1);
  EXPECT_EQ(p0_->contents, a0->contents);  // an alias of the caller's text
  EXPECT_EQ(p0_->sym_size, 6);
  EXPECT_TRUE(p0_->flags & SYM_FIXED);
  EXPECT_EQ(p1_->value.lval, 5);
  // The routine gives the string a new block and changes the LONG; it returns a local text.
  static char fresh[] = "newtxt";
  p0_->contents = fresh;
  p1_->value.lval = 8;
  vm_symbol *local = Str("result", 6, 0, "loc");
  ++w.sp;
  w.sp->sym = local;
  ASSERT_EQ(vm_op<RET>::run<false>(w), OP_NEXT);
  EXPECT_EQ(a0->contents, fresh);     // by reference: the new block is the caller's
  EXPECT_EQ(a1->value.lval, 5);       // by value: not copied back
  EXPECT_EQ(func_.refcount, 0);
  EXPECT_EQ(w.pc, ret_ + 2);
  EXPECT_EQ(frame_top(), &frames_[0]);
  ASSERT_EQ(w.sp, first);
  EXPECT_EQ(w.sp->sym, &w.sp->temp);
  EXPECT_TRUE(in_string_stack(w.sp->temp.contents));  // a copy, not the local's buffer
  EXPECT_EQ(Text(&w.sp->temp), "result");
  EXPECT_EQ(w.sp->temp.malloc_id, -3);
  std::memcpy(local->contents, "XXXXXX", 6);
  EXPECT_EQ(Text(&w.sp->temp), "result");
}

TEST_F(OpsRoutineTest, ArgumentErrors) {
  Push(Str("abc", 3));
  vm_work w = Call(1);
  vm_op<SUB_TEXT>::run<false>(w);
  EXPECT_TRUE(Said("4:Illegal number of args (1) for function calc expected 2.\n"));
  vm_test::Messages().clear();
  proc_->state = PS_RUNNING;
  func_.refcount = 0;
  Push(Long(1));
  Push(Long(2));
  w = Call(2);
  vm_op<SUB_TEXT>::run<false>(w);
  EXPECT_TRUE(Said("4:Arg error calc(p0): (|LONG, expected: |STRING)\n")) << vm_test::Messages()[0];
  // An array element (EXPR) of the parameter's kind is accepted.
  vm_test::Messages().clear();
  proc_->state = PS_RUNNING;
  func_.refcount = 0;
  Push(Str("ab", 2, SYM_ARRAY | SYM_EXPR | SYM_FIXED));
  Push(Long(2));
  w = Call(2);
  vm_op<SUB_TEXT>::run<false>(w);
  EXPECT_TRUE(vm_test::Messages().empty());
  // Entered again while active: the recursion errors, nothing bound.
  p1_->value.lval = 0;
  Push(Str("cd", 2));
  Push(Long(7));
  w = Call(2);
  vm_op<SUB_TEXT>::run<false>(w);
  EXPECT_TRUE(Said("4:Function 'calc'; Recursion not possible refcount=2.\n"));
  EXPECT_EQ(p1_->value.lval, 0);
}

TEST_F(OpsRoutineTest, NoReturnValueAndTheProcedureDrop) {
  sym_stack_entry *first = Push(Str("abc", 3));
  Push(Long(1));
  vm_work w = Call(2);
  vm_op<SUB_TEXT>::run<false>(w);
  vm_op<RET>::run<false>(w);
  EXPECT_TRUE(Said("4:No return value"));
  proc_->state = PS_RUNNING;
  vm_test::Messages().clear();
  w = Call(2, 1);
  char *mark = vm_regs.str_stack_top;
  vm_op<SUB_TEXT>::run<false>(w);
  vm_regs.str_stack_top += 20;  // temporaries of the routine
  ++w.sp;
  w.sp->sym = Long(3);
  vm_op<RET>::run<false>(w);
  EXPECT_TRUE(vm_test::Messages().empty());
  EXPECT_EQ(w.sp, first - 1);
  EXPECT_EQ(vm_regs.str_stack_top, frames_[0].str_mark);
  (void)mark;
}

// A routine of two LONG parameters: p0 by reference, p1 by value.
class OpsRoutineLongTest : public OpsRoutineTest {
 protected:
  void SetUp() override {
    OpsRoutineTest::SetUp();
    p0_ = Long(0, "p0");
    syms_tab_[0] = p0_;
    func_.name = "sum";
    obj_.name = "olong";
    obj_.symbols_start = encoded_;
    obj_.symbols_end = encoded_ + sizeof encoded_;
    calls_.clear();
    vm_debugger.prof_function_call = [](const function_record *) { calls_.push_back("prof call"); };
    vm_debugger.prof_function_return = [](adres_entry *) { calls_.push_back("prof return"); };
    vm_debugger.stack_trace = [](proc_header *, int, const char *title, const function_record *, VmDumpWriter) { calls_.push_back(title); };
  }
  void TearDown() override {
    vm_trace_word = 0;
    OpsRoutineTest::TearDown();
  }
  // The routine's result: a LONG temporary pushed above the arguments.
  void Result(vm_work &w, int32_t v, uint32_t more = 0) {
    ++w.sp;
    w.sp->temp = vm_symbol{};
    w.sp->temp.flags = SYM_LONG | more;
    w.sp->temp.name = "tmp";
    w.sp->temp.value.lval = v;
    w.sp->temp.contents = &w.sp->temp.value;
    w.sp->sym = &w.sp->temp;
  }
  static inline std::vector<std::string> calls_;
  uint8_t encoded_[8] = {};
  vm_symbol *arg1_ = nullptr;  // the second argument of a case
};

TEST_F(OpsRoutineLongTest, LongsByValueInAndANumberOut) {
  vm_symbol *a0 = Long(5, "a"), *a1 = Long(7, "b");
  sym_stack_entry *first = Push(a0);
  Push(a1);
  vm_work w = Call(2);
  ASSERT_EQ(vm_op<SUB_TEXT>::run<false>(w), OP_NEXT);
  EXPECT_EQ(w.pc, code_ + 8);
  EXPECT_EQ(vm_regs.pc, code_ + 8);
  EXPECT_EQ(frames_[1].args_top, first + 1);
  EXPECT_EQ(frames_[1].str_mark, vm_regs.str_stack_top);
  EXPECT_EQ(frames_[1].frame_object, &obj_);
  EXPECT_EQ(func_.refcount, 1);
  EXPECT_EQ(p0_->value.lval, 5);
  EXPECT_EQ(p1_->value.lval, 7);
  // The routine changes both; p0 is by reference and goes back to the caller, p1 does not.
  p0_->value.lval = 50;
  p1_->value.lval = 70;
  Result(w, 123, SYM_DD_NAME);
  vm_symbol *source = w.sp->sym;
  ASSERT_EQ(vm_op<RET>::run<false>(w), OP_NEXT);
  EXPECT_EQ(a0->value.lval, 50);
  EXPECT_EQ(a1->value.lval, 7);
  EXPECT_EQ(func_.refcount, 0);
  EXPECT_EQ(w.pc, ret_ + 2);
  EXPECT_EQ(frame_top(), &frames_[0]);
  ASSERT_EQ(w.sp, first);
  EXPECT_EQ(w.sp->sym, &first->temp);
  EXPECT_EQ(first->temp.contents, &first->temp.value);  // its own value, not the routine's temporary
  EXPECT_EQ(first->temp.value.lval, 123);
  EXPECT_STREQ(first->temp.name, "");
  EXPECT_EQ(first->temp.flags, uint32_t(SYM_LONG));
  EXPECT_STREQ(source->name, "tmp");
  EXPECT_TRUE(vm_test::Messages().empty());
}

TEST_F(OpsRoutineLongTest, AResultInTheFirstEntryAndAnElementView) {
  // No arguments: the result entry is the one the result goes to.
  code_[14] = 0;
  vm_work w = Call(0);
  sym_stack_entry *first = w.sp + 1;
  ASSERT_EQ(vm_op<SUB_TEXT>::run<false>(w), OP_NEXT);
  Result(w, 9);
  ASSERT_EQ(vm_op<RET>::run<false>(w), OP_NEXT);
  ASSERT_EQ(w.sp, first);
  EXPECT_EQ(first->temp.value.lval, 9);
  EXPECT_EQ(first->temp.contents, &first->temp.value);
  // A view of an array element keeps pointing at the element.
  int32_t elements[3] = {1, 2, 3};
  w = Call(0);
  ASSERT_EQ(vm_op<SUB_TEXT>::run<false>(w), OP_NEXT);
  Result(w, 0, SYM_POINTER);
  w.sp->temp.contents = &elements[2];
  ASSERT_EQ(vm_op<RET>::run<false>(w), OP_NEXT);
  EXPECT_EQ(first->temp.contents, &elements[2]);
  EXPECT_EQ(func_.refcount, 0);
}

TEST_F(OpsRoutineLongTest, WhatLeavesTheCommonShape) {
  struct Case {
    const char *what;
    std::function<void()> set;
    int32_t p1;                        // p1 after the entry
    std::vector<std::string> calls;    // hooks called by the entry and the return
    const char *message;               // the error of the entry, "" for none
  };
  const Case cases[] = {
      {"plain", [] {}, 7, {}, ""},
      {"a DOUBLE argument", [this] { arg1_ = Double(7.9, "d"); }, 7, {},
       "4:Arg error sum(p1): (|DOUBLE, expected: |LONG)\n"},
      {"active already", [this] { func_.refcount = 1; }, 0, {},
       "4:Function 'sum'; Recursion not possible refcount=2.\n"},
      {"an unmade parameter", [this] { syms_tab_[1] = reinterpret_cast<vm_symbol *>(encoded_ + 2); },
       -1, {}, "4:Symbol 1 of object olong is used before it is made"},
      {"the profiler", [] { vm_regs.vm_flags |= VM_PROFILING; }, 7, {"prof call", "prof return"}, ""},
      {"the flow trace", [] { vm_trace_word = 0x2000000; }, 7, {"Flow: -->> ", "Flow: <<-- "}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vm_test::Messages().clear();
    calls_.clear();
    proc_->state = PS_RUNNING;
    vm_regs.vm_flags = 0;
    vm_trace_word = 0;
    func_ = function_record{};
    func_.name = "sum";
    func_.flags = SYM_FUNCTION | 0x8000;
    syms_tab_[1] = p1_;
    p0_->value.lval = p1_->value.lval = 0;
    vm_regs.s_stack_top = vm_regs.s_stack_base;
    arg1_ = Long(7, "b");
    c.set();
    vm_symbol *a0 = Long(5, "a");
    Push(a0);
    Push(arg1_);
    vm_work w = Call(2);
    int st = vm_op<SUB_TEXT>::run<false>(w);
    if (*c.message) {
      EXPECT_TRUE(Said(c.message)) << (vm_test::Messages().empty() ? "" : vm_test::Messages()[0]);
    } else {
      EXPECT_EQ(st, OP_NEXT);
      EXPECT_TRUE(vm_test::Messages().empty()) << vm_test::Messages()[0];
    }
    if (c.p1 >= 0) {
      EXPECT_EQ(p1_->value.lval, c.p1);
    }
    if (st != OP_NEXT || *c.message) continue;
    p0_->value.lval = 50;
    Result(w, 1);
    EXPECT_EQ(vm_op<RET>::run<false>(w), OP_NEXT);
    EXPECT_EQ(a0->value.lval, 50);  // copied back on every path
    EXPECT_EQ(func_.refcount, 0);
    EXPECT_EQ(calls_, c.calls);
  }
}

TEST_F(OpsRoutineTest, SubLinkIsRefused) {
  vm_work w = Call(0);
  w.pc = code_ + 10;
  EXPECT_EQ(vm_op<SUB_LINK>::run<false>(w), OP_SLICE_END);
  EXPECT_TRUE(Said("4:SUB_LINK: routine without a return path\n"));
}

}  // namespace

// What the interpreter loop and the instruction handlers share: the loop's working copies and
// `vm_op<Op>`, which each group of instructions specialises in its own header (ops_*.h, all
// included by vm_ops.h into the one file that holds the loop). The symbol-stack entry is
// vm_symbol.h's.
// A handler is entered with `w.pc` just past its opcode byte and leaves it past its operands
// (or at a branch target).
#pragma once
#include <cstdint>

#include "vm/vm_object.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_process.h"
#include "vm/vm_symbol.h"
#include "vm/vm_frame.h"

// The loop's working copies of the registers pc, s_stack_top and obj_symbols. Handlers that
// call out (built-ins, LINE, calls that may switch objects) store them into `vm_regs` before and
// reload them after. (obj_functions, which only the calls through the function table and the
// routine entry read, is read from `vm_regs` itself: one machine register less for the loop
// keeps the working copies out of memory.)
// (pc and sp are not neighbours: a handler that moves both would otherwise be compiled into one
// wide load of the pair just after two narrow stores of it, which stalls.)
// `slots_end` goes with `syms`: the end of the running object's encoded symbol records, below
// which a slot may still hold one (see vm_sym); all ones, the default, has every slot checked
// against the object itself.
struct vm_work {
  const uint8_t *pc;
  vm_symbol **syms;
  sym_stack_entry *sp;
  uintptr_t slots_end = UINTPTR_MAX;

  void store() const {
    vm_regs.pc = pc;
    vm_regs.s_stack_top = sp;
    vm_regs.obj_symbols = syms;
  }
  void load() {
    pc = vm_regs.pc;
    sp = vm_regs.s_stack_top;
    load_object();
  }
  // Every working register from another copy, one field at a time (a copy that a handler out
  // of line has just stored field by field would stall a wide load of two at once).
  void take(const vm_work &t) {
    pc = t.pc;
    sp = t.sp;
    syms = t.syms;
    slots_end = t.slots_end;
  }
  // The object registers' part after a call that may have switched the current object.
  void load_object() {
    syms = vm_regs.obj_symbols;
    const object_in_process *o = vm_regs.cur_object;
    slots_end = o ? reinterpret_cast<uintptr_t>(o->symbols_end) : 0;
  }
};

// What a handler tells the loop.
enum op_status : int {
  OP_NEXT = 0,       // go on with the next instruction
  OP_SLICE_END = 1,  // go to the slice end now (a null pointer sets vm_flags 0x4000 first)
};

// A handler run out of line gets its copy of the working registers by value and gives it back by
// value with its status: the loop's own copy never has its address taken, so it stays in
// machine registers. (Handlers inside the loop work on the loop's copy itself.)
struct vm_step {
  vm_work w;
  int status;
};
template <int (*Handler)(vm_work &)>
__attribute__((noinline)) vm_step vm_out_of_loop(vm_work w) {
  int r = Handler(w);
  return {w, r};
}
template <int (*Handler)(vm_work &)>
__attribute__((always_inline)) inline int vm_run_out_of_loop(vm_work &w) {
  vm_step s = vm_out_of_loop<Handler>(w);
  w.take(s.w);
  return s.status;
}

// A symbol operand of the running object. A slot that still holds its encoded record (a
// non-external symbol of the main level: such symbols are made only when a routine that
// declares them is entered) is refused: vm_unmade_slot reports a fatal error and gives a symbol
// without contents, which the handler treats as a null pointer (not reported a second time).
vm_symbol *vm_unmade_slot(unsigned index);
#ifdef NTV_TEST_SEAMS
// Forgets that an unmade slot was reported in this slice, as the slice end does (tests that run
// handlers by hand, outside the loop that ends the slice).
void vm_unmade_reset_for_test();
#endif
// True when the slot may hold an encoded record of the running object: only a pointer below the
// end of those records is checked against the object.
__attribute__((always_inline)) inline bool vm_slot_unmade(const vm_work &w, const vm_symbol *s) {
  if (__builtin_expect(reinterpret_cast<uintptr_t>(s) >= w.slots_end, 1)) return false;
  const object_in_process *o = vm_regs.cur_object;
  return o && slot_is_encoded(o, s);
}
__attribute__((always_inline)) inline vm_symbol *vm_sym(const vm_work &w, unsigned index) {
  vm_symbol *s = w.syms[index];
  if (__builtin_expect(vm_slot_unmade(w, s), 0)) return vm_unmade_slot(index);
  return s;
}

// The text debugger's "trap on": a pending step is cancelled before every built-in call.
extern bool vm_trap_calls;

// The tracing build's flow traces of a routine's entry (after its binding) and return, and its
// LINE trace; the plain build's are the handlers' own.
void vm_trace_routine_entry(adres_entry *frame);
void vm_trace_routine_return(const adres_entry *frame);
void vm_trace_line(int32_t line, const char *source);

// An instruction whose handler is not part of this build: the process ends with a fatal error.
int vm_op_not_built(vm_work &w, unsigned opcode);

// The handler of one opcode; `Traced` is true in the tracing build of the loop. Groups of
// instructions specialise it:
//   template <> struct vm_op<ADD> { template <bool Traced> static int run(vm_work &w) { ... } };
// A long handler that the loop should run out of line says so with a member
// `static constexpr bool out_of_loop = true;`.
template <Opcode Op>
struct vm_op {
  static constexpr bool not_built = true;  // (the specialisations have no such member)
  template <bool Traced>
  static int run(vm_work &w) {
    return vm_op_not_built(w, Op);
  }
};

template <Opcode Op>
concept vm_op_out_of_loop = requires { vm_op<Op>::out_of_loop; };

// The bonus warning of a slice end (resource bonus_timeout_warning 1 to 3): a warning of the
// running bonus process through the message door, or at level 3 its fatal error.
void vm_bonus_warning();

// What the interpreter loop and the instruction handlers share: the symbol-stack entry, the
// loop's working copies, and `vm_op<Op>`, which each group of instructions specialises in its
// own header (ops_*.h, all included by vm_ops.h into the one file that holds the loop).
// A handler is entered with `w.pc` just past its opcode byte and leaves it past its operands
// (or at a branch target).
#pragma once
#include <cstdint>

#include "vm/vm_object.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_process.h"
#include "vm/vm_symbol.h"
#include "vm/vm_frame.h"

// One entry of the symbol stack: the symbol it stands for, one free word, and a temporary of
// its own that instructions making a value build in (and point `sym` at).
struct sym_stack_entry {
  vm_symbol *sym;
  uint32_t word;
  vm_symbol temp;
};

// The loop's working copies of the registers pc, s_stack_top, obj_symbols and obj_functions.
// Handlers that call out (built-ins, LINE, calls that may switch objects) store them into
// `vm_regs` before and reload them after.
struct vm_work {
  const uint8_t *pc;
  sym_stack_entry *sp;
  vm_symbol **syms;
  function_record *funcs;

  void store() const {
    vm_regs.pc = pc;
    vm_regs.s_stack_top = sp;
    vm_regs.obj_symbols = syms;
    vm_regs.obj_functions = funcs;
  }
  void load() {
    pc = vm_regs.pc;
    sp = vm_regs.s_stack_top;
    syms = vm_regs.obj_symbols;
    funcs = vm_regs.obj_functions;
  }
};

// What a handler tells the loop.
enum op_status : int {
  OP_NEXT = 0,       // go on with the next instruction
  OP_SLICE_END = 1,  // go to the slice end now (a null pointer sets vm_flags 0x4000 first)
};

// An instruction whose handler is not part of this build: the process ends with a fatal error.
int vm_op_not_built(vm_work &w, unsigned opcode);

// The handler of one opcode; `Traced` is true in the tracing build of the loop. Groups of
// instructions specialise it:
//   template <> struct vm_op<ADD> { template <bool Traced> static int run(vm_work &w) { ... } };
template <Opcode Op>
struct vm_op {
  template <bool Traced>
  static int run(vm_work &w) {
    return vm_op_not_built(w, Op);
  }
};

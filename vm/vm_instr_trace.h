// The tracing build's traces of single instructions: with -dbginstr at trace level 3 or more,
// the AFTER trace of the PUSH family and the BEFORE/AFTER traces of the arithmetic families
// (CALC_TTT, CALC_TT, CALC_TTX, CALC_TXY, CALC_TX, CALC_XXY, CALC_XX); with -dbgsym at trace
// level 2 or more, the check of every pushed symbol by is_valid_symbol. The loop runs each
// handler through vm_run_op, which in the plain build is the handler alone.
#pragma once
#include <cstdint>

#include "base/debug_bits.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"

enum VmInstrTrace : uint8_t {
  ITRACE_NONE,
  ITRACE_PUSH,
  ITRACE_TTT,
  ITRACE_TT,
  ITRACE_TTX,
  ITRACE_TXY,
  ITRACE_TX,
  ITRACE_XXY,
  ITRACE_XX,
};
// The trace of an opcode: the PUSH family (1, 2, 4 to 14) and the arithmetic families (21-25,
// 27-29, 30-34, 36-40, 42-44, 45-49, 51-53); the concatenations and everything else have none.
constexpr VmInstrTrace vm_instr_trace_of(unsigned op) {
  if (op == PUSH || op == PUSH_B || (op >= PUSHBYTE && op <= PUSHS_3B)) return ITRACE_PUSH;
  if (op >= ADD && op <= MOD) return ITRACE_TTT;
  if (op >= NEG && op <= DECR) return ITRACE_TT;
  if (op >= TTX_ADD && op <= TTX_MOD) return ITRACE_TTX;
  if (op >= TXY_ADD && op <= TXY_MOD) return ITRACE_TXY;
  if (op >= TX_NEG && op <= TX_DECR) return ITRACE_TX;
  if (op >= XXY_ADD && op <= XXY_MOD) return ITRACE_XXY;
  if (op >= X_NEG && op <= X_DECR) return ITRACE_XX;
  return ITRACE_NONE;
}

// The instruction traces (-dbginstr at trace level 3), the symbol check (-dbgsym at trace level
// 2), either of them.
inline bool vm_instr_trace_on() { return (vm_trace_word & DBG_INSTR) && vm_trace_level >= 3; }
inline bool vm_symbol_check_on() { return (vm_trace_word & DBG_SYM) && vm_trace_level >= 2; }
inline bool vm_instr_traces_on() { return vm_instr_trace_on() || vm_symbol_check_on(); }
// What the AFTER trace of an in-place instruction needs from before it: its X.
struct VmInstrTraceNote {
  const vm_symbol *x = nullptr;
};
// Before the handler (pc at the first operand) and after it (only when it went on normally).
void vm_instr_trace_before(unsigned op, const vm_work &w, VmInstrTraceNote *note);
void vm_instr_trace_after(unsigned op, const vm_work &w, const VmInstrTraceNote &note);

template <bool Traced, Opcode Op>
__attribute__((always_inline)) inline int vm_run_op(vm_work &w) {
  if constexpr (!Traced || vm_instr_trace_of(Op) == ITRACE_NONE) {
    return vm_op<Op>::template run<Traced>(w);
  } else {
    if (__builtin_expect(!vm_instr_traces_on(), 1)) return vm_op<Op>::template run<true>(w);
    // (The traces get copies: the loop's own working registers never have their address taken.)
    VmInstrTraceNote note;
    vm_work before = w;
    vm_instr_trace_before(Op, before, &note);
    int r = vm_op<Op>::template run<true>(w);
    vm_work after = w;
    if (r == OP_NEXT) vm_instr_trace_after(Op, after, note);
    return r;
  }
}

/*
 * Writes the trace texts around a single push or arithmetic instruction and checks pushed symbols.
 * vm_run_op calls the first function with pc at the first operand, runs the handler, and calls the
 * second when the handler answered OP_NEXT. Operands come from the symbol stack or from slot
 * numbers in the code, depending on the opcode's family. The note carries the X symbol across the
 * handler, because an in-place result does not appear on the stack.
 */
#include "vm/vm_instr_trace.h"

#include "vm/vm_assign.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_values.h"

namespace {

// The symbol of the operand at byte `at` after the opcode, read without making it: null for a
// slot that is not made yet (the handler reports that).
const vm_symbol *operand(const vm_work &w, int at) {
  // The operand is a two-byte slot number, so a second operand is read at byte 2. Reading the slot
  // directly keeps the trace from changing what the handler will find.
  const vm_symbol *s = w.syms[code_u16(w.pc + at)];
  const object_in_process *o = vm_regs.cur_object;
  return o && slot_is_encoded(o, s) ? nullptr : s;
}
const char *text(const vm_symbol *s, int slot) { return s ? symbol_trace_text(s, slot) : "<no symbol>"; }

// "ADD_LL" ... "MOD_LL" for the five operations, "NEG_L", "INC_L", "DEC_L" for the three.
const char *operation(unsigned op) {
  // The index is the distance from the family's first opcode, so the opcodes must keep this order:
  // the fourth of a binary family gives 3, "DIV_LL", which the %3.3s of the traces shortens to
  // DIV.
  static const char *const binary[] = {"ADD_LL", "SUB_LL", "MUL_LL", "DIV_LL", "MOD_LL"};
  static const char *const unary[] = {"NEG_L", "INC_L", "DEC_L"};
  switch (vm_instr_trace_of(op)) {
    case ITRACE_TTT: return binary[op - ADD];
    case ITRACE_TTX: return binary[op - TTX_ADD];
    case ITRACE_TXY: return binary[op - TXY_ADD];
    case ITRACE_XXY: return binary[op - XXY_ADD];
    case ITRACE_TT: return unary[op - NEG];
    case ITRACE_TX: return unary[op - TX_NEG];
    case ITRACE_XX: return unary[op - X_NEG];
    default: return "";
  }
}
const char *family(VmInstrTrace kind) {
  switch (kind) {
    case ITRACE_TTT: return "\"CALC_TTT\"";
    case ITRACE_TT: return "\"CALC_TT\"";
    case ITRACE_TTX: return "\"CALC_TTX\"";
    case ITRACE_TXY: return "\"CALC_TXY\"";
    case ITRACE_TX: return "\"CALC_TX\"";
    case ITRACE_XXY: return "\"CALC_XXY\"";
    case ITRACE_XX: return "\"CALC_XX\"";
    default: return "";
  }
}

}  // namespace

void vm_instr_trace_before(unsigned op, const vm_work &w, VmInstrTraceNote *note) {
  VmInstrTrace kind = vm_instr_trace_of(op);
  // vm_run_op also comes here when just the symbol check is on, so the trace switch is tested
  // again.
  if (kind == ITRACE_PUSH || !vm_instr_trace_on()) return;
  const char *f = family(kind), *o = operation(op);
  // The operands, and the entry whose temporary receives a stack result.
  const vm_symbol *a = nullptr, *b = nullptr;
  const sym_stack_entry *result = w.sp;
  switch (kind) {
    // The left operand lies below the top, and the result replaces it once both are consumed.
    case ITRACE_TTT: a = (w.sp - 1)->sym, b = w.sp->sym, result = w.sp - 1; break;
    case ITRACE_TT: a = w.sp->sym; break;
    case ITRACE_TTX: a = w.sp->sym, b = operand(w, 0); break;
    // Nothing is popped here, so the result goes into the entry above the present top.
    case ITRACE_TXY: a = operand(w, 0), b = operand(w, 2), result = w.sp + 1; break;
    case ITRACE_TX: a = operand(w, 0), result = w.sp + 1; break;
    case ITRACE_XXY: a = operand(w, 0), b = operand(w, 2); break;
    case ITRACE_XX: a = operand(w, 0); break;
    default: return;
  }
  // The address alone is printed; the temporary may not hold a value yet.
  const void *stack = &result->temp;
  switch (kind) {
    case ITRACE_TTT:
    case ITRACE_TTX:
    case ITRACE_TXY:
      vm_tracef("BEFORE %s (%3.3s)\n\t\t\tstack 0x%p\n\t\t\tsym1  %s\n\t\t\tsym2  %s\n", f, o, stack,
                text(a, 0), text(b, 1));
      break;
    case ITRACE_TT:
    case ITRACE_TX:
      vm_tracef("BEFORE %s (%3.3s)\n\t\t\tstack 0x%p\n\t\t\tsym1  %s\n", f, o, stack, text(a, 0));
      break;
    case ITRACE_XXY:
      vm_tracef("BEFORE %s (%3.3s)\n\t\t\tsymX %s\n\t\t\tsymY %s\n", f, o, text(a, 0), text(b, 1));
      break;
    default: vm_tracef("BEFORE %s (%3.3s)\n\t\t\tsymX %s\n", f, o, text(a, 0)); break;
  }
  // Saved for every family, but read back for the in-place ones.
  note->x = a;
}

void vm_instr_trace_after(unsigned op, const vm_work &w, const VmInstrTraceNote &note) {
  VmInstrTrace kind = vm_instr_trace_of(op);
  if (kind == ITRACE_PUSH) {
    if (vm_instr_trace_on())
      vm_tracef("AFTER  %-10s\n\t\t\tstack value %s\n", opcode_table[op].name, text(w.sp->sym, 0));
    // (A slot that was never made stands as an empty symbol, already reported.)
    const vm_symbol *s = w.sp->sym;
    // The check has its own switch and runs even when no trace is written.
    if (vm_symbol_check_on() && s && (s->flags || s->contents)) is_valid_symbol(s, 1);
    return;
  }
  if (!vm_instr_trace_on()) return;
  // An in-place instruction leaves its result in X, so the same symbol is printed again with its
  // new value; the other families show the top of the stack.
  if (kind == ITRACE_XXY || kind == ITRACE_XX)
    vm_tracef("AFTER  %s\n\t\t\tsymX %s\n", family(kind), text(note.x, 0));
  else
    vm_tracef("AFTER  %s\n\t\t\tstack %s\n", family(kind), text(w.sp->sym, 0));
}

// Calls: the F_, B_, I_ and S_JSR forms into 4GL code (each pushes a frame on the address
// stack) and the JSR forms into built-ins (the handler protocol with CPU_ENTRY: a handler that
// must wait leaves the call to be made again). (Handlers specialise vm_op<Op> of vm_interp.h.)
#pragma once
#include "base/al_fs.h"
#include "base/debug_bits.h"
#include "vm/vm_builtins.h"
#include "vm/vm_seams.h"
#include "vm/vm_fatal.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_loader.h"
#include "vm/vm_resources.h"

namespace vm_call {

// Pushes the frame of a call into 4GL code and goes to the target. A full address stack is a
// fatal error; no frame is written past its end.
__attribute__((always_inline)) inline int enter(vm_work &w, uint8_t argc, const uint8_t *ret_pc, bool proc, const uint8_t *target) {
  adres_entry *f = vm_regs.a_stack_top + 1;
  if (f >= vm_regs.a_stack_base + max_a_stack) {
    w.store();
    vm_fatal(MR_ADR_STACK_FULL, long(max_a_stack));
    return OP_SLICE_END;
  }
  vm_regs.a_stack_top = f;
  f->argc = argc;
  f->ret_pc = ret_pc;
  f->on_return = nullptr;
  f->drop = proc ? 1 : 0;
  f->entry_pc = target;
  w.pc = target;
  return OP_NEXT;
}

// F_ and B_ forms: Fwd is the direction, Args whether a count byte comes first.
template <bool Fwd, bool Args, bool Proc>
inline int relative(vm_work &w) {
  uint8_t argc = Args ? w.pc[0] : 0;
  const uint8_t *off = w.pc + (Args ? 1 : 0);
  uint32_t d = code_u16(off);
  return enter(w, argc, off, Proc, Fwd ? off + d : off - d);
}

template <bool Args, bool Proc>
__attribute__((always_inline)) inline int indirect(vm_work &w) {
  uint8_t argc = Args ? w.pc[0] : 0;
  const uint8_t *op = w.pc + (Args ? 1 : 0);
  const vm_symbol *s = vm_sym(w, code_u16(op));
  if (!s) {
    vm_regs.vm_flags |= VM_NULL_POINTER;
    return OP_SLICE_END;
  }
  // The value is an offset into the running object's code; anything outside it is refused.
  const object_in_process *o = vm_regs.cur_object;
  uint32_t code_size = o && o->core && o->core->header ? o->core->header->sect[2].size : 0;
  if (s->value.lval < 0 || uint32_t(s->value.lval) >= code_size) {
    vm_fatal(MR_JSR_TARGET, int(s->value.lval), o ? o->name : "");
    return OP_SLICE_END;
  }
  if (o->core->code_starts && !code_starts_at(o->core, uint32_t(s->value.lval))) {
    vm_fatal("I_JSR target %d not at an instruction of object %s\n", int(s->value.lval), o->name);
    return OP_SLICE_END;
  }
  return enter(w, argc, op, Proc, cur_proc->code_base + s->value.lval);
}

template <bool Traced, bool Args, bool Proc>
__attribute__((always_inline)) inline int through_table(vm_work &w) {
  uint8_t argc = Args ? w.pc[0] : 0;
  const uint8_t *op = w.pc + (Args ? 1 : 0);
  function_record *rec = vm_regs.obj_functions + code_u16(op);
  if (rec->flags & 0x100) {
    w.store();
    if (link_function(rec) != 0) return OP_SLICE_END;
    w.load_object();
  }
  if (!rec->entry_pc) {  // a function of the object without code: the process cannot go on
    w.store();
    vm_fatal("Function %s has no code", rec->name ? rec->name : "");
    return OP_SLICE_END;
  }
  int st = enter(w, argc, op, Proc, rec->entry_pc);
  if constexpr (Traced) {
    if (st == OP_NEXT && debug_all(vm_trace_word, DBG_CALL_POINT)) {
      vm_regs.a_stack_top->trace_time = int32_t(al_elapsed_ms());
      vm_tracef("%8d: Call Point for %s\n", vm_regs.a_stack_top->trace_time, rec->name ? rec->name : "");
    }
  }
  return st;
}

// The built-in call protocol. `at` is the call's opcode address, `after` the address after it.
// Inline in each JSR form: the call's operands are constants there.
template <bool Traced>
__attribute__((always_inline)) inline int builtin(vm_work &w, unsigned n, int argc, bool args, bool proc, const uint8_t *at, const uint8_t *after) {
  sym_stack_entry *before = w.sp;
  object_in_process *o = vm_regs.cur_object;
  if (!vm_regs.obj_builtins || (o && int(n) >= o->nbuiltins) || !vm_regs.obj_builtins[n]) {
    w.pc = after;
    w.store();
    vm_fatal(MR_UNDEF_INDEX, n);
    return OP_SLICE_END;
  }
  vm_regs.cur_builtin_index = int32_t(n);
  builtin_handler fn = vm_regs.cur_builtin = vm_regs.obj_builtins[n];
  if (args && argc > 0)
    w.sp -= argc - 1;
  else
    w.sp += 1;
  vm_regs.s_stack_top = w.sp;
  vm_regs.builtin_call_pc = after - 2;
  vm_regs.pc = after;
  int pass = args ? argc : 0;
  if constexpr (Traced) {
    if (vm_trace_word & DBG_FUN) vm_debugger.trace_builtin_call(0, pass, 0);
    if (vm_trap_calls && cur_proc) vm_debugger.clear_step(cur_proc);
  }
  (void)fn(pass);  // the result means nothing (vm_builtin_api.h); CPU_ENTRY asks for the retry
  if constexpr (Traced) {
    if (vm_trace_word & DBG_FUN) vm_debugger.trace_builtin_call(1, pass, proc ? 0 : 1);
  }
  if (vm_regs.vm_flags & VM_CPU_ENTRY) {
    // The handler must wait: the same call runs again with the same arguments.
    vm_regs.vm_flags &= ~VM_CPU_ENTRY;
    w.pc = at;
    w.sp = before;
  } else {
    w.pc = after;
    if (proc) {
      if (args) w.sp -= 1; else w.sp = before;
      if (vm_regs.a_stack_top) vm_regs.str_stack_top = vm_regs.a_stack_top->str_mark;
    }
  }
  vm_regs.last_builtin = fn;
  vm_regs.cur_builtin = nullptr;
  return OP_NEXT;
}

}  // namespace vm_call

#define VM_CALL_OP(OPC, BODY) \
  template <> struct vm_op<OPC> { template <bool Traced> __attribute__((always_inline)) static int run(vm_work &w) { BODY; } };

VM_CALL_OP(F_JSR, return (vm_call::relative<true, true, false>(w)))
VM_CALL_OP(F_JSR_0, return (vm_call::relative<true, false, false>(w)))
VM_CALL_OP(F_JSR_P, return (vm_call::relative<true, true, true>(w)))
VM_CALL_OP(F_JSR_0P, return (vm_call::relative<true, false, true>(w)))
VM_CALL_OP(B_JSR, return (vm_call::relative<false, true, false>(w)))
VM_CALL_OP(B_JSR_0, return (vm_call::relative<false, false, false>(w)))
VM_CALL_OP(B_JSR_P, return (vm_call::relative<false, true, true>(w)))
VM_CALL_OP(B_JSR_0P, return (vm_call::relative<false, false, true>(w)))
VM_CALL_OP(I_JSR, return (vm_call::indirect<true, false>(w)))
VM_CALL_OP(I_JSR_0, return (vm_call::indirect<false, false>(w)))
VM_CALL_OP(I_JSR_P, return (vm_call::indirect<true, true>(w)))
VM_CALL_OP(I_JSR_0P, return (vm_call::indirect<false, true>(w)))
VM_CALL_OP(S_JSR, return (vm_call::through_table<Traced, true, false>(w)))
VM_CALL_OP(S_JSR_0, return (vm_call::through_table<Traced, false, false>(w)))
VM_CALL_OP(S_JSR_P, return (vm_call::through_table<Traced, true, true>(w)))
VM_CALL_OP(S_JSR_0P, return (vm_call::through_table<Traced, false, true>(w)))
// JSR u16 n, u8 argc; the B forms carry a one-byte number.
VM_CALL_OP(JSR, return (vm_call::builtin<Traced>(w, code_u16(w.pc), w.pc[2], true, false, w.pc - 1, w.pc + 3)))
VM_CALL_OP(JSR_0, return (vm_call::builtin<Traced>(w, code_u16(w.pc), 0, false, false, w.pc - 1, w.pc + 2)))
VM_CALL_OP(JSR_P, return (vm_call::builtin<Traced>(w, code_u16(w.pc), w.pc[2], true, true, w.pc - 1, w.pc + 3)))
VM_CALL_OP(JSR_0P, return (vm_call::builtin<Traced>(w, code_u16(w.pc), 0, false, true, w.pc - 1, w.pc + 2)))
VM_CALL_OP(JSR_B, return (vm_call::builtin<Traced>(w, w.pc[0], w.pc[1], true, false, w.pc - 1, w.pc + 2)))
VM_CALL_OP(JSR_0_B, return (vm_call::builtin<Traced>(w, w.pc[0], 0, false, false, w.pc - 1, w.pc + 1)))
VM_CALL_OP(JSR_P_B, return (vm_call::builtin<Traced>(w, w.pc[0], w.pc[1], true, true, w.pc - 1, w.pc + 2)))
VM_CALL_OP(JSR_0P_B, return (vm_call::builtin<Traced>(w, w.pc[0], 0, false, true, w.pc - 1, w.pc + 1)))

#undef VM_CALL_OP

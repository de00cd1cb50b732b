// The interpreter loop, written once as a template over the tracing switch and instantiated
// twice: run_interpreter (plain) and run_interpreter_traced (stack checks and the instruction
// trace before every instruction). Fetch, dispatch by opcode, the slice count, the slice end
// with its hand-over to the scheduler, and the re-entry point after an arithmetic fault.
#include <csetjmp>
#include <cstdio>

#include "base/al_fs.h"
#include "vm/vm_builtins.h"
#include "vm/vm_call_hooks.h"
#include "vm/vm_fatal.h"
#include "vm/vm_hooks.h"
#include "vm/vm_ops.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_resources.h"
#include "vm/vm_sched.h"
#include "vm/vsh_exit.h"

namespace {

bool slice_end_at_line = false;
bool unmade_reported = false;  // the null pointer of this slice end is an unmade slot's
vm_symbol unmade_symbol{};     // what a handler gets for an unmade slot: no contents
sigjmp_buf restart_point;
bool restart_armed = false;

constexpr uint32_t DBG_INSTR = 0x2000;

void interp_restart() {
  if (restart_armed) siglongjmp(restart_point, 1);
}

// The six stack checks of the tracing build: false when a stack was out of bounds. The register
// is set back inside the stack before the error is reported (the report reads the frames), and
// the slice ends before the instruction.
bool stacks_in_bounds(vm_work &w) {
  int32_t pid = cur_proc ? cur_proc->pid : 0;
  bool ok = true;
  if (vm_regs.s_stack_base) {
    long depth = long(w.sp - vm_regs.s_stack_base);
    if (depth < 0 || depth >= max_s_stack) {
      w.sp = depth < 0 ? vm_regs.s_stack_base : vm_regs.s_stack_base + (max_s_stack - 1);
      vm_regs.s_stack_top = w.sp;
      vm_fatal(depth < 0 ? "%d: Symbol stack underflow %ld\n" : "%d: Symbol stack overflow %ld\n", pid, depth);
      ok = false;
    }
  }
  if (vm_regs.a_stack_base) {
    long depth = long(vm_regs.a_stack_top - vm_regs.a_stack_base);
    if (depth < 0 || depth >= max_a_stack) {
      vm_regs.a_stack_top = depth < 0 ? vm_regs.a_stack_base : vm_regs.a_stack_base + (max_a_stack - 1);
      vm_fatal(depth < 0 ? "%d: Adres stack underflow %ld\n" : "%d: Adres stack overflow %ld\n", pid, depth);
      ok = false;
    }
  }
  if (vm_regs.str_stack_base) {
    long used = long(vm_regs.str_stack_top - vm_regs.str_stack_base);
    if (used < 0 || used >= vshell_max_strbuf_size) {
      vm_regs.str_stack_top = used < 0 ? vm_regs.str_stack_base : vm_regs.str_stack_base + (vshell_max_strbuf_size - 1);
      vm_fatal(used < 0 ? "%d: String stack underflow %ld\n" : "%d: String stack overflow %ld\n", pid, used);
      ok = false;
    }
  }
  return ok;
}

void trace_instruction(const vm_work &w) {
  unsigned op = *w.pc;
  const uint8_t *code_base = cur_proc ? cur_proc->code_base : nullptr;
  vm_tracef("%d line %d pc 0x%08lx:%5d) instr %3o:%-10s) s_stack %2ld a_stack %2ld n_free %2ld\n", cur_proc ? cur_proc->pid : 0,
            vm_regs.cur_line, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w.pc)), code_base ? int(w.pc - code_base) : 0, op,
            op <= 121 ? opcode_table[op].name : " *** error *** ",
            vm_regs.s_stack_base ? long(w.sp - vm_regs.s_stack_base) : 0L,
            vm_regs.a_stack_base ? long(vm_regs.a_stack_top - vm_regs.a_stack_base) : 0L,
            vm_regs.str_stack_base ? long(vm_regs.str_stack_top - vm_regs.str_stack_base) : 0L);
}

// The bonus warning of the slice end.
void bonus_warning() {
  int level = bonus_timeout_warning;
  if (level < 1 || level > 3) return;
  uint32_t f = vm_regs.vm_flags;
  if (!(f & VM_BONUS)) return;
  if (!((f & VM_DS_RETRY) || !cur_proc || cur_proc->state != PS_RUNNING)) return;
  if (f & (VM_CPU_EXIT | VM_NO_OBJECT_SWITCH)) return;
  const char *fn = builtin_name_of(vm_regs.last_builtin, 0);
  const char *obj = vm_regs.cur_object ? vm_regs.cur_object->name : "";
  char text[512];
  if (level == 3) {
    vm_fatal("%s() in object %s: Bonus process loosing bonus ticks. Aborting...", fn, obj);
    return;
  }
  std::snprintf(text, sizeof text,
                level == 1 ? "%s() in object %s: Bonus process is scheduled out"
                           : "%s() in object %s: Bonus process is scheduled out. Stopping in debugger if possible",
                fn, obj);
  vsh_end_services.ds_send_message(cur_proc ? cur_proc->pid : 0, 2, text);
}

#define VM_CASE(n) \
  case n: st = vm_op<Opcode(n)>::template run<Traced>(w); break;
#define VM_CASE10(n) VM_CASE(n) VM_CASE(n + 1) VM_CASE(n + 2) VM_CASE(n + 3) VM_CASE(n + 4) \
  VM_CASE(n + 5) VM_CASE(n + 6) VM_CASE(n + 7) VM_CASE(n + 8) VM_CASE(n + 9)

template <bool Traced>
void interpreter() {
  vm_work w;
  slice_end_at_line = false;
  restart_armed = true;
  if (sigsetjmp(restart_point, 1)) {
    // Back from a fault: vm_fatal has reported it; go on from the registers.
  }
  w.load();
  for (;;) {
    if (--vm_regs.slice_count > 0) {
      if constexpr (Traced) {
        if (!stacks_in_bounds(w)) goto slice_end;
        if (vm_trace_word & DBG_INSTR) trace_instruction(w);
      }
      unsigned op = *w.pc++;
      int st = OP_NEXT;
      switch (op) {
        case NOP: break;
        VM_CASE(1) VM_CASE(2) VM_CASE(3) VM_CASE(4) VM_CASE(5) VM_CASE(6) VM_CASE(7) VM_CASE(8) VM_CASE(9)
        VM_CASE10(10) VM_CASE10(20) VM_CASE10(30) VM_CASE10(40) VM_CASE10(50) VM_CASE10(60) VM_CASE10(70)
        VM_CASE10(80) VM_CASE10(90) VM_CASE10(100) VM_CASE10(110)
        VM_CASE(120) VM_CASE(121)
        default: st = OP_SLICE_END; break;  // 122 and above: the slice ends, the byte is consumed
      }
      if (st == OP_NEXT) continue;
    }
  slice_end:
    if (vm_regs.vm_flags & VM_BUILTIN_4GL_CALL) {
      vm_regs.vm_flags &= ~VM_BUILTIN_4GL_CALL;
      adres_entry *f = vm_regs.a_stack_top;
      f->ret_pc = w.pc - 2;
      if (vm_regs.s_stack_top != w.sp) f->drop++;
      w.sp += int(f->argc) + int(f->drop) - 1;
      w.pc = vm_regs.pc;
      vm_regs.slice_count = -2;
    }
    if (vm_regs.vm_flags & VM_NULL_POINTER) {
      vm_regs.vm_flags &= ~VM_NULL_POINTER;
      if (!unmade_reported) vm_fatal("Use of NULL pointer on '%s'", "");
    }
    unmade_reported = false;
    if (slice_end_at_line)
      slice_end_at_line = false;
    else
      bonus_warning();
    bool reloaded = (vm_regs.vm_flags & VM_REGS_RELOADED) != 0;
    if (reloaded) {
      vm_regs.vm_flags &= ~VM_REGS_RELOADED;
    } else {
      vm_regs.pc = w.pc;
      vm_regs.s_stack_top = w.sp;
    }
    if (vm_regs.vm_flags & VM_SWITCH_BUILD) {
      vm_regs.vm_flags &= ~VM_SWITCH_BUILD;
      vm_regs.slice_count = -3;
    }
    if (schedule() == 0) {
      w.load();
      continue;
    }
    if (!reloaded) w.store();
    restart_armed = false;
    return;
  }
}

#undef VM_CASE
#undef VM_CASE10

}  // namespace

vm_symbol *vm_unmade_slot(unsigned index) {
  const object_in_process *o = vm_regs.cur_object;
  if (!unmade_reported) {
    vm_fatal("Symbol %u of object %s is used before it is made", index, o && o->name ? o->name : "");
    unmade_reported = true;
  }
  unmade_symbol = vm_symbol{};
  unmade_symbol.name = "";
  unmade_symbol.language = -1;
  return &unmade_symbol;
}

namespace {

void default_builtin_trace(int after, int, int) {
  vm_tracef("%8d: %s fun: %s\n", int32_t(al_elapsed_ms()), after ? "after " : "before",
            builtin_name_of(vm_regs.cur_builtin, 0));
}
void default_full_stack() {
  vm_tracef("Stack trace:\n");
  vm_call_hooks.print_stack_trace(vm_trace_level, "", nullptr);
  vm_tracef("End Stack trace\n");
}

constexpr uint32_t DBG_FLOW = 0x2000000, DBG_STACK = 0x800000, DBG_FUN = 0x10;

}  // namespace

VmTraceHooks vm_trace_hook_defaults() { return {default_builtin_trace, default_full_stack}; }
VmTraceHooks vm_trace_hooks = vm_trace_hook_defaults();
bool vm_trap_calls = false;

void vm_trace_routine_entry(adres_entry *f) {
  if (vm_trace_word & DBG_STACK) vm_trace_hooks.print_full_stack();
  if (!(vm_trace_word & DBG_FLOW)) return;
  f->trace_time = int32_t(al_elapsed_ms());
  char title[64];
  std::snprintf(title, sizeof title, "%8d: Flow: -->> ", f->trace_time);
  vm_call_hooks.print_stack_trace(vm_trace_level, title, nullptr);
}

void vm_trace_routine_return(const adres_entry *f) {
  if (!(vm_trace_word & DBG_FLOW)) return;
  char title[64];
  std::snprintf(title, sizeof title, "%8d: Flow: <<-- ", int32_t(al_elapsed_ms()) - f->trace_time);
  vm_call_hooks.print_stack_trace(vm_trace_level, title, nullptr);
}

void vm_trace_line(int32_t line, const char *source) {
  if (vm_trace_level >= 3 && (vm_trace_word & DBG_FUN)) vm_tracef("        : #%5.5d %s\n", int(line), source);
}

int vm_op_not_built(vm_work &w, unsigned opcode) {
  (void)w;
  vm_fatal("Illegal instruction %u (%s)", opcode, opcode_display_name(opcode));
  return OP_SLICE_END;
}

void run_interpreter() { interpreter<false>(); }
void run_interpreter_traced() { interpreter<true>(); }
void vm_interp_fault_resume() { interp_restart(); }

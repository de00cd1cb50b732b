// The interpreter loop, written once as a template over the tracing switch and instantiated
// twice: run_interpreter (plain) and run_interpreter_traced (stack and pc checks and the
// instruction trace before every instruction, the pc check after it). Fetch, dispatch by opcode
// (the table and the handlers made from opcodes.inc), the slice count, the slice end with its
// hand-over to the scheduler, and the re-entry point after an arithmetic fault.
#include <csetjmp>
#include <cstdio>

#include "base/debug_bits.h"
#include "base/al_fs.h"
#include "vm/vm_builtins.h"
#include "vm/vm_seams.h"
#include "vm/vm_fatal.h"
#include "vm/vm_hooks.h"
#include "vm/vm_instr_trace.h"
#include "vm/vm_ops.h"
#include "vm/vm_resources.h"
#include "vm/vm_sched.h"

namespace {

bool unmade_reported = false;  // the null pointer of this slice end is an unmade slot's
vm_symbol unmade_symbol{};     // what a handler gets for an unmade slot: no contents
sigjmp_buf restart_point;
bool restart_armed = false;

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
      vm_fatal(depth < 0 ? MR_SYM_UNDERFLOW : MR_SYM_OVERFLOW, pid, depth);
      ok = false;
    }
  }
  if (vm_regs.a_stack_base) {
    long depth = long(vm_regs.a_stack_top - vm_regs.a_stack_base);
    if (depth < 0 || depth >= max_a_stack) {
      vm_regs.a_stack_top = depth < 0 ? vm_regs.a_stack_base : vm_regs.a_stack_base + (max_a_stack - 1);
      vm_fatal(depth < 0 ? MR_ADR_UNDERFLOW : MR_ADR_OVERFLOW, pid, depth);
      ok = false;
    }
  }
  if (vm_regs.str_stack_base) {
    long used = long(vm_regs.str_stack_top - vm_regs.str_stack_base);
    if (used < 0 || used >= vshell_max_strbuf_size) {
      vm_regs.str_stack_top = used < 0 ? vm_regs.str_stack_base : vm_regs.str_stack_base + (vshell_max_strbuf_size - 1);
      vm_fatal(used < 0 ? MR_STR_UNDERFLOW : MR_STR_OVERFLOW, pid, used);
      ok = false;
    }
  }
  return ok;
}

// The code of the running object, for the pc checks of the tracing build: false when no object
// runs (a test that drives the registers by hand).
bool running_code(const uint8_t **code, const uint8_t **end) {
  const object_in_process *o = vm_regs.cur_object;
  if (!o || !o->code || !o->core || !o->core->header) return false;
  *code = o->code;
  *end = o->code + o->core->header->sect[2].size;
  return true;
}

const char *running_name() {
  const object_in_process *o = vm_regs.cur_object;
  return o && o->name ? o->name : "";
}

// Before an instruction: pc inside the running object's code. (A pc that ran off the code's
// end would execute whatever bytes follow it.)
bool pc_in_code(const uint8_t *pc) {
  const uint8_t *code, *end;
  if (!running_code(&code, &end) || (pc >= code && pc < end)) return true;
  vm_fatal("pc check: pc %ld outside the code of object %s (%ld bytes)", long(pc - code), running_name(), long(end - code));
  return false;
}

// After an instruction that went on (OP_NEXT): pc right after it, its length from the opcode
// table, unless the instruction may jump (which pc_in_code then checks before the next one).
__attribute__((noinline)) bool pc_moved_by_length(unsigned op, const uint8_t *at, const uint8_t *pc) {
  if (opcode_dispatch[op] != OD_RUN) return true;
  const uint8_t *code, *end;
  if (!running_code(&code, &end) || at < code || at >= end) return true;
  int len = op == CAT_N ? cat_n_length(at, end) : instr_length_bounded(at, end);
  if (len > 0 && pc == at + len) return true;
  vm_fatal("pc check: %s at %ld of object %s left pc at %ld, not after its %d bytes", opcode_display_name(op), long(at - code),
           running_name(), long(pc - code), len);
  return false;
}

void trace_instruction(const vm_work &w) {
  unsigned op = *w.pc;
  const uint8_t *code_base = cur_proc ? cur_proc->code_base : nullptr;
  vm_tracef("%d line %d pc 0x%08lx:%5d) instr %3o:%-10s) s_stack %2ld a_stack %2ld n_free %2ld\n", cur_proc ? cur_proc->pid : 0,
            vm_regs.cur_line, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w.pc)), code_base ? int(w.pc - code_base) : 0, op,
            opcode_display_name(op),
            vm_regs.s_stack_base ? long(w.sp - vm_regs.s_stack_base) : 0L,
            vm_regs.a_stack_base ? long(vm_regs.a_stack_top - vm_regs.a_stack_base) : 0L,
            vm_regs.str_stack_base ? long(vm_regs.str_stack_top - vm_regs.str_stack_base) : 0L);
}


// Threaded dispatch: every handler ends with its own copy of the fetch and the jump through the
// label table (GCC and clang's labels as values), so that each jump is predicted on its own.
// Opcodes without an executor (LAST and above) jump to op_bad: the slice ends with the byte
// consumed.
// A handler as the loop runs it: inside the loop on the loop's own working registers, or out of
// it on a copy (vm_run_out_of_loop). A handler inside the loop must be inlined whole: one that
// the compiler left out of line would take the address of the loop's copy, and every working
// register would then live in memory (vm/bench/count_instructions.sh shows it). The compiler
// stops inlining early in a function this large, so such handlers that are not one-liners carry
// always_inline.
template <bool Traced, Opcode Op>
int run_op_out(vm_work &w) {
  return vm_run_op<Traced, Op>(w);
}
template <bool Traced, Opcode Op>
__attribute__((always_inline)) inline int vm_op_call(vm_work &w) {
  if constexpr (vm_op_out_of_loop<Op>)
    return vm_run_out_of_loop<run_op_out<Traced, Op>>(w);
  else
    return vm_run_op<Traced, Op>(w);
}

// One tick off the slice: true when the slice is used up. (On x86-64 one subtract in memory
// and its flags; compilers otherwise load, decrement, store and test.)
__attribute__((always_inline)) inline bool slice_tick() {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
  bool over;
  __asm__("subl $1, %0" : "+m"(vm_regs.slice_count), "=@ccle"(over));
  return over;
#else
  return --vm_regs.slice_count <= 0;
#endif
}

// The slice counter is the register itself: one decrement in memory per instruction, so that
// whatever a handler calls (built-ins, fatal errors, the scheduler's services) reads it exact and
// may end the slice by setting it to 0, with nothing to reconcile after the handler.
// Handlers inside the loop work on the loop's copy of the working registers, which never has
// its address taken and so stays in machine registers; handlers out of the loop get theirs by
// value (vm_run_out_of_loop).
#define VM_NEXT                                                              \
  if (slice_tick()) goto slice_end;                                          \
  if constexpr (Traced) {                                                    \
    vm_work t = w;                                                           \
    bool ok = stacks_in_bounds(t) && pc_in_code(t.pc);                       \
    if (ok && (vm_trace_word & DBG_INSTR)) trace_instruction(t);             \
    w.take(t);                                                               \
    if (!ok) goto slice_end;                                                 \
  }                                                                          \
  {                                                                          \
    const void *next = labels[*w.pc];                                        \
    ++w.pc;                                                                  \
    goto *next;                                                              \
  }
#define VM_OP(name)                                                          \
  op_##name : {                                                              \
    const uint8_t *at = w.pc - 1;                                            \
    int r = vm_op_call<Traced, name>(w);                                     \
    if constexpr (Traced)                                                    \
      if (r == OP_NEXT && !pc_moved_by_length(name, at, w.pc))               \
        r = OP_SLICE_END;                                                    \
    (void)at;                                                                \
    if (__builtin_expect(r != OP_NEXT, 0)) goto slice_end;                   \
  }                                                                          \
  VM_NEXT

// The loop itself: one pass from the registers until schedule answers that it must return.
// (The re-entry point is armed by the caller: a function that calls sigsetjmp keeps its locals
// in memory, and the loop's working copies must stay in machine registers.)
template <bool Traced>
__attribute__((noinline)) void interpreter_loop() {
  // The dispatch table: a label per opcode of opcodes.inc, op_bad for the other byte values.
  // (A constant table: the loop keeps its address in a register.)
#define VM_LABEL_RUN(name) &&op_##name
#define VM_LABEL_JUMP(name) &&op_##name
#define VM_LABEL_TICK(name) &&op_##name
#define VM_LABEL_NONE(name) &&op_bad
#define VM_BAD4 &&op_bad, &&op_bad, &&op_bad, &&op_bad
#define VM_BAD16 VM_BAD4, VM_BAD4, VM_BAD4, VM_BAD4
#define VM_BAD64 VM_BAD16, VM_BAD16, VM_BAD16, VM_BAD16
  static const void *const labels[] = {
#define OP(code, name, length, kind, twin, alternate, dispatch) VM_LABEL_##dispatch(name),
#include "vm/opcodes.inc"
#undef OP
      VM_BAD64, VM_BAD64, VM_BAD4,  // the byte values after the list
  };
  static_assert(sizeof labels / sizeof labels[0] == 256, "a label for every byte value: the padding follows the list");
#undef VM_LABEL_RUN
#undef VM_LABEL_JUMP
#undef VM_LABEL_TICK
#undef VM_LABEL_NONE
#undef VM_BAD4
#undef VM_BAD16
#undef VM_BAD64
  vm_work w;
  w.load();
  for (;;) {
    VM_NEXT
  // The handlers, in code order.
#define VM_HANDLER_RUN(name) VM_OP(name)
#define VM_HANDLER_JUMP(name) VM_OP(name)
#define VM_HANDLER_TICK(name) \
  op_##name : VM_NEXT
#define VM_HANDLER_NONE(name)
#define OP(code, name, length, kind, twin, alternate, dispatch) VM_HANDLER_##dispatch(name)
#include "vm/opcodes.inc"
#undef OP
#undef VM_HANDLER_RUN
#undef VM_HANDLER_JUMP
#undef VM_HANDLER_TICK
#undef VM_HANDLER_NONE
  op_bad:
  slice_end:
    if (vm_regs.vm_flags & VM_BUILTIN_4GL_CALL) {
      vm_regs.vm_flags &= ~VM_BUILTIN_4GL_CALL;
      adres_entry *f = vm_regs.a_stack_top;
      f->ret_pc = w.pc - 2;
      if (vm_regs.s_stack_top != w.sp) f->drop++;
      w.sp += int(f->argc) + int(f->drop) - 1;
      w.pc = vm_regs.pc;
      vm_regs.slice_count = SLICE_SAME_PROCESS;
    }
    if (vm_regs.vm_flags & VM_NULL_POINTER) {
      vm_regs.vm_flags &= ~VM_NULL_POINTER;
      const char *name = val_null_pointer_take();
      if (!unmade_reported) vm_fatal(MR_NULL_POINTER, name);
    }
    unmade_reported = false;
    if (slice_end_at_line)
      slice_end_at_line = false;
    else
      vm_bonus_warning();
    bool reloaded = (vm_regs.vm_flags & VM_REGS_RELOADED) != 0;
    if (reloaded) {
      vm_regs.vm_flags &= ~VM_REGS_RELOADED;
    } else {
      vm_regs.pc = w.pc;
      vm_regs.s_stack_top = w.sp;
    }
    if (vm_regs.vm_flags & VM_SWITCH_BUILD) {
      vm_regs.vm_flags &= ~VM_SWITCH_BUILD;
      vm_regs.slice_count = SLICE_SWITCH_BUILD;
    }
    if (schedule() == 0) {
      w.load();
      continue;
    }
    if (!reloaded) w.store();
    return;
  }
}

template <bool Traced>
void interpreter() {
  slice_end_at_line = false;
  restart_armed = true;
  if (sigsetjmp(restart_point, 1)) {
    // Back from a fault: vm_fatal has reported it; go on from the registers.
  }
  interpreter_loop<Traced>();
  restart_armed = false;
}

// Every opcode that the loop runs has a handler, and only those: vm_op<Op> is specialised.
template <Opcode Op>
concept has_handler = !requires { vm_op<Op>::not_built; };
#define OP(code, name, length, kind, twin, alternate, dispatch)                                   \
  static_assert(has_handler<name> == (OD_##dispatch == OD_RUN || OD_##dispatch == OD_JUMP), \
                #name ": a handler exactly for the opcodes that run");
#include "vm/opcodes.inc"
#undef OP

#undef VM_NEXT
#undef VM_OP

}  // namespace

void vm_bonus_warning() {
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
    vm_fatal(MR_BONUS_ABORT, fn, obj);
    return;
  }
  std::snprintf(text, sizeof text,
                level == 1 ? "%s() in object %s: Bonus process is scheduled out"
                           : "%s() in object %s: Bonus process is scheduled out. Stopping in debugger if possible",
                fn, obj);
  vm_ui.send_message(cur_proc ? cur_proc->pid : 0, 2, text);
}

vm_symbol *vm_unmade_slot(unsigned index) {
  const object_in_process *o = vm_regs.cur_object;
  if (!unmade_reported) {
    vm_fatal(MR_SYM_UNMADE, index, o && o->name ? o->name : "");
    unmade_reported = true;
  }
  unmade_symbol = vm_symbol{};
  unmade_symbol.name = "";
  unmade_symbol.language = -1;
  return &unmade_symbol;
}
#ifdef NTV_TEST_SEAMS
void vm_unmade_reset_for_test() {
  unmade_reported = false;
  unmade_symbol = vm_symbol{};
}
#endif

namespace {

// -dbgstack: the whole call stack at every routine entry.
void full_stack_trace() {
  vm_tracef("Stack trace:\n");
  vm_debugger.stack_trace(nullptr, vm_trace_level, "", nullptr, vm_tracef);
  vm_tracef("End Stack trace\n");
}

}  // namespace

bool vm_trap_calls = false;

void vm_trace_routine_entry(adres_entry *f) {
  if (vm_trace_word & DBG_STACK) full_stack_trace();
  if (!(vm_trace_word & DBG_FLOW)) return;
  f->trace_time = int32_t(al_elapsed_ms());
  char title[64];
  std::snprintf(title, sizeof title, "%8d: Flow: -->> ", f->trace_time);
  vm_debugger.stack_trace(nullptr, vm_trace_level, title, nullptr, vm_tracef);
}

void vm_trace_routine_return(const adres_entry *f) {
  if (!(vm_trace_word & DBG_FLOW)) return;
  char title[64];
  std::snprintf(title, sizeof title, "%8d: Flow: <<-- ", int32_t(al_elapsed_ms()) - f->trace_time);
  vm_debugger.stack_trace(nullptr, vm_trace_level, title, nullptr, vm_tracef);
}

void vm_trace_line(int32_t line, const char *source) {
  if (vm_trace_level >= 3 && (vm_trace_word & DBG_FUN)) vm_tracef("        : #%5.5d %s\n", int(line), source);
}

int vm_op_not_built(vm_work &w, unsigned opcode) {
  (void)w;
  vm_fatal(MR_ILL_INSTR, opcode, opcode_display_name(opcode));
  return OP_SLICE_END;
}

void run_interpreter() { interpreter<false>(); }
void run_interpreter_traced() { interpreter<true>(); }
void vm_interp_fault_resume() { interp_restart(); }

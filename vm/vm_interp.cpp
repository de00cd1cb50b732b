// The interpreter loop, written once as a template over the tracing switch and instantiated
// twice: run_interpreter (plain) and run_interpreter_traced (stack checks and the instruction
// trace before every instruction). Fetch, dispatch by opcode, the slice count, the slice end
// with its hand-over to the scheduler, and the re-entry point after an arithmetic fault.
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


// Threaded dispatch: every handler ends with its own copy of the fetch and the jump through the
// label table (GCC and clang's labels as values), so that each jump is predicted on its own.
// Opcodes 122 and above jump to op_bad: the slice ends with the byte consumed.
// The working registers back from a handler's copy, one field at a time: a handler that was not
// inlined has just stored them one by one, and a wide load of two at once would stall.
__attribute__((always_inline)) inline void vm_take(vm_work &w, const vm_work &t) {
  w.pc = t.pc;
  __asm__("" : "+r"(w.pc));
  w.sp = t.sp;
  __asm__("" : "+r"(w.sp));
  w.syms = t.syms;
  __asm__("" : "+r"(w.syms));
  w.funcs = t.funcs;
  __asm__("" : "+r"(w.funcs));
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
// Handlers get a copy of the working registers: the loop's own copy never has its address
// taken and so stays in machine registers; only a handler that passes its copy out of line
// keeps that copy in memory.
#define VM_NEXT                                                              \
  if (slice_tick()) goto slice_end;                                          \
  if constexpr (Traced) {                                                    \
    vm_work t = w;                                                           \
    bool ok = stacks_in_bounds(t);                                           \
    if (ok && (vm_trace_word & DBG_INSTR)) trace_instruction(t);             \
    vm_take(w, t);                                                           \
    if (!ok) goto slice_end;                                                 \
  }                                                                          \
  goto *labels[*w.pc++];
#define VM_OP(n)                                                             \
  op_##n : {                                                                 \
    vm_work t = w;                                                           \
    int r = vm_run_op<Traced, Opcode(n)>(t);                                 \
    vm_take(w, t);                                                           \
    if (__builtin_expect(r != OP_NEXT, 0)) goto slice_end;                   \
  }                                                                          \
  VM_NEXT

// The loop itself: one pass from the registers until schedule answers that it must return.
// (The re-entry point is armed by the caller: a function that calls sigsetjmp keeps its locals
// in memory, and the loop's working copies must stay in machine registers.)
template <bool Traced>
__attribute__((noinline)) void interpreter_loop() {
  static const void *const labels[256] = {
      &&op_0, &&op_1, &&op_2, &&op_3, &&op_4, &&op_5, &&op_6, &&op_7, &&op_8, &&op_9, &&op_10, &&op_11,
      &&op_12, &&op_13, &&op_14, &&op_15, &&op_16, &&op_17, &&op_18, &&op_19, &&op_20, &&op_21, &&op_22,
      &&op_23, &&op_24, &&op_25, &&op_26, &&op_27, &&op_28, &&op_29, &&op_30, &&op_31, &&op_32, &&op_33,
      &&op_34, &&op_35, &&op_36, &&op_37, &&op_38, &&op_39, &&op_40, &&op_41, &&op_42, &&op_43, &&op_44,
      &&op_45, &&op_46, &&op_47, &&op_48, &&op_49, &&op_50, &&op_51, &&op_52, &&op_53, &&op_54, &&op_55,
      &&op_56, &&op_57, &&op_58, &&op_59, &&op_60, &&op_61, &&op_62, &&op_63, &&op_64, &&op_65, &&op_66,
      &&op_67, &&op_68, &&op_69, &&op_70, &&op_71, &&op_72, &&op_73, &&op_74, &&op_75, &&op_76, &&op_77,
      &&op_78, &&op_79, &&op_80, &&op_81, &&op_82, &&op_83, &&op_84, &&op_85, &&op_86, &&op_87, &&op_88,
      &&op_89, &&op_90, &&op_91, &&op_92, &&op_93, &&op_94, &&op_95, &&op_96, &&op_97, &&op_98, &&op_99,
      &&op_100, &&op_101, &&op_102, &&op_103, &&op_104, &&op_105, &&op_106, &&op_107, &&op_108, &&op_109,
      &&op_110, &&op_111, &&op_112, &&op_113, &&op_114, &&op_115, &&op_116, &&op_117, &&op_118, &&op_119,
      &&op_120, &&op_121, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
      &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad, &&op_bad,
  };
  vm_work w;
  w.load();
  for (;;) {
    VM_NEXT
  op_0:  // NOP: only its tick
    VM_NEXT
  VM_OP(1) VM_OP(2) VM_OP(3) VM_OP(4) VM_OP(5) VM_OP(6) VM_OP(7) VM_OP(8) VM_OP(9) VM_OP(10) VM_OP(11)
  VM_OP(12) VM_OP(13) VM_OP(14) VM_OP(15) VM_OP(16) VM_OP(17) VM_OP(18) VM_OP(19) VM_OP(20) VM_OP(21)
  VM_OP(22) VM_OP(23) VM_OP(24) VM_OP(25) VM_OP(26) VM_OP(27) VM_OP(28) VM_OP(29) VM_OP(30) VM_OP(31)
  VM_OP(32) VM_OP(33) VM_OP(34) VM_OP(35) VM_OP(36) VM_OP(37) VM_OP(38) VM_OP(39) VM_OP(40) VM_OP(41)
  VM_OP(42) VM_OP(43) VM_OP(44) VM_OP(45) VM_OP(46) VM_OP(47) VM_OP(48) VM_OP(49) VM_OP(50) VM_OP(51)
  VM_OP(52) VM_OP(53) VM_OP(54) VM_OP(55) VM_OP(56) VM_OP(57) VM_OP(58) VM_OP(59) VM_OP(60) VM_OP(61)
  VM_OP(62) VM_OP(63) VM_OP(64) VM_OP(65) VM_OP(66) VM_OP(67) VM_OP(68) VM_OP(69) VM_OP(70) VM_OP(71)
  VM_OP(72) VM_OP(73) VM_OP(74) VM_OP(75) VM_OP(76) VM_OP(77) VM_OP(78) VM_OP(79) VM_OP(80) VM_OP(81)
  VM_OP(82) VM_OP(83) VM_OP(84) VM_OP(85) VM_OP(86) VM_OP(87) VM_OP(88) VM_OP(89) VM_OP(90) VM_OP(91)
  VM_OP(92) VM_OP(93) VM_OP(94) VM_OP(95) VM_OP(96) VM_OP(97) VM_OP(98) VM_OP(99) VM_OP(100) VM_OP(101)
  VM_OP(102) VM_OP(103) VM_OP(104) VM_OP(105) VM_OP(106) VM_OP(107) VM_OP(108) VM_OP(109) VM_OP(110)
  VM_OP(111) VM_OP(112) VM_OP(113) VM_OP(114) VM_OP(115) VM_OP(116) VM_OP(117) VM_OP(118) VM_OP(119)
  VM_OP(120) VM_OP(121)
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

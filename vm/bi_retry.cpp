// Retry points: setting one (retry.point waits one slice so that its state is the process's
// saved state, then records where the program stands), jumping back (the frames above it are
// unwound as their returns would, the registers restored, and the retry.point call runs again
// and answers 1), the level query and the random delay of retry point 1.
#include "vm/bi_retry.h"

#include <sys/time.h>

#include <cstring>

#include "base/al_fs.h"
#include "base/al_mem.h"
#include "base/al_random.h"
#include "base/al_timer.h"
#include "base/debug_bits.h"
#include "vm/bi_process.h"
#include "vm/bi_procsym.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_loader.h"
#include "vm/vm_resources.h"
#include "vm/vm_sched.h"

namespace {

constexpr uint32_t SIG_ALARM = 0x10;       // signal type 4

// Every field of the frame: a frame pushed later at the same place differs in one of them.
bool same_frame(const adres_entry &a, const adres_entry &b) {
  return a.str_mark == b.str_mark && a.ret_pc == b.ret_pc && a.entry_pc == b.entry_pc &&
         a.frame_object == b.frame_object && a.args_top == b.args_top && a.argc == b.argc && a.drop == b.drop &&
         a.on_return == b.on_return && a.trace_time == b.trace_time;
}

// The retry point's frame is still the one it was set in.
bool frame_alive(const retry_point *rp) {
  adres_entry *top = vm_regs.a_stack_top;
  if (!top || !rp->a_top || rp->a_top > top || rp->a_top < vm_regs.a_stack_base) return false;
  return same_frame(*rp->a_top, rp->frame);
}

// The start of the running built-in call (JSR or JSR_P: u16 number, u8 count; JSR_B or
// JSR_P_B: u8 number, u8 count), from the position after it; null when it is neither.
const uint8_t *call_start(int argc) {
  const uint8_t *after = vm_regs.pc;
  const uint8_t *code = cur_proc ? cur_proc->code_base : nullptr;
  if (!after || !code || argc < 1 || argc > 255) return nullptr;
  uint32_t n = uint32_t(vm_regs.cur_builtin_index);
  if (after - 4 >= code && (after[-4] == JSR || after[-4] == JSR_P) &&
      uint32_t(after[-3] << 8 | after[-2]) == n && after[-1] == argc)
    return after - 4;
  if (after - 3 >= code && (after[-3] == JSR_B || after[-3] == JSR_P_B) && after[-2] == n && after[-1] == argc)
    return after - 3;
  return nullptr;
}

// Unwinds one frame as its return would: the routine is no longer active.
void unwind_frame(adres_entry *f) {
  vm_regs.a_stack_top = f;
  const uint8_t *e = f->entry_pc;
  if (f->frame_object && e && *e == SUB_TEXT) {
    uint32_t fn = uint32_t(e[5] << 8 | e[6]);
    if (int(fn) < f->frame_object->nfunctions) {
      function_record *rec = &f->frame_object->functions[fn];
      if (rec->refcount > 0) rec->refcount--;
    }
  }
  if (vm_regs.vm_flags & VM_PROFILING) vm_debugger.prof_function_return(f);
  if (vm_trace_word & DBG_FLOW) {
    char title[48];
    if (vm_trace_word & DBG_CPU)
      std::snprintf(title, sizeof title, "%8d: Flow:R<<-- ", int32_t(al_elapsed_ms()));
    else
      std::snprintf(title, sizeof title, "Flow:R<<-- ");
    vm_debugger.stack_trace(nullptr, vm_trace_level, title, nullptr, vm_tracef);
  }
}

int bi_retry_point(int argc) {
  proc_header *p = cur_proc;
  if (vm_regs.vm_flags & VM_RETRY_ARRIVED) {
    vm_regs.vm_flags &= ~(VM_RETRY_ARRIVED | VM_RE_ENTRY);
    p->sig_mask &= ~SIG_ALARM;
    p->sig_pending &= ~SIG_ALARM;
    int32_t n = bi_opt_lval(argc, 1);
    if (p->retry_alarm) {
      // The delay's timer, when something woke the process before it ran out.
      al_timer_kill(p->retry_alarm);
      p->retry_alarm = 0;
    }
    if (retry_point *rp = find_retry_point(p, n)) {
      if (rp->number == 1 && !vm_builtins.retry_delay_off())
        vm_debugger.sys_s_auto_off("retry.point", "retry.point", BI_PROCESS_WAIT, "3GL sleep/wait");
      vm_regs.str_stack_top = rp->str_top;
    }
    if (vm_trace_word & DBG_LCK) vm_tracef("arrived in retry.point %d\n", n);
    result_lval(1);
    return BI_DONE;
  }
  if (!bi_resuming()) {
    bi_wait();  // one slice, so that the state recorded is the process's saved state
    return BI_DONE;
  }
  vm_regs.vm_flags &= ~VM_RE_ENTRY;
  const uint8_t *at = call_start(argc);
  if (!at) {
    result_lval(-1);  // no number, or a call form the jump could not repeat
    return 1;
  }
  int32_t n = get_lval(bi_arg(1));
  retry_point *rp = find_retry_point(p, n);
  if (!rp) {
    rp = static_cast<retry_point *>(al_alloc(sizeof(retry_point), AL_BY_ID | AL_ZERO, p->mem_group));
    if (!rp) {
      result_lval(-1);
      return 1;
    }
    rp->next = p->retry_points;
    p->retry_points = rp;
  }
  vm_sql.perf_retry_point(p->pid, p->db_trans_id, n);
  rp->number = n;
  rp->jumps = 0;
  rp->pc = at;
  rp->s_top = bi_arg_entry(argc);
  rp->a_top = vm_regs.a_stack_top;
  rp->str_top = vm_regs.str_stack_top;
  if (rp->a_top) rp->frame = *rp->a_top;
  if (vm_trace_word & DBG_LCK) vm_tracef("set retry.point no %d on %d\n", n, vm_regs.cur_line);
  result_lval(0);
  return 1;
}

int bi_jump_retry_point(int argc) {
  if (jump_retry_point(bi_opt_lval(argc, 1)) != 0) result_lval(-1);
  return BI_DONE;
}

int bi_retry_level(int argc) {
  result_lval(retry_point_level(bi_opt_lval(argc, 1)));
  return BI_DONE;
}

}  // namespace

retry_point *find_retry_point(proc_header *p, int32_t n) {
  for (retry_point *rp = p ? p->retry_points : nullptr; rp; rp = rp->next)
    if (rp->number == n) return rp;
  return nullptr;
}

int jump_retry_point(int32_t n) {
  proc_header *p = cur_proc;
  retry_point *rp = find_retry_point(p, n);
  if (!rp || !frame_alive(rp)) {
    if (vm_trace_word & DBG_LCK) vm_tracef("jump retry.point no %d on %d failed\n", n, vm_regs.cur_line);
    return -1;
  }
  vm_sql.perf_retry_jump(p->pid, n);
  if (n == 1 && (vm_trace_word & DBG_LCK)) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    double since = double(now.tv_sec - rp->last_jump_sec) + double(now.tv_usec - rp->last_jump_usec) / 1e6;
    if (since * 1000.0 >= double(vse_trace_min_retry))
      vm_tracef("jump retry.point on %d after %.3f sec\n", vm_regs.cur_line, since);
    rp->last_jump_sec = now.tv_sec;
    rp->last_jump_usec = now.tv_usec;
  }
  for (adres_entry *f = vm_regs.a_stack_top; f > rp->a_top; --f) unwind_frame(f);

  vm_regs.pc = rp->pc;
  vm_regs.s_stack_top = rp->s_top;
  vm_regs.a_stack_top = rp->a_top;
  vm_regs.str_stack_top = rp->str_top;
  if (rp->frame.frame_object) load_object_registers(p, rp->frame.frame_object);
  // The retry.point call runs again: its argument entry holds the number once more (the
  // program has used the stack since).
  sym_stack_entry *arg = rp->s_top;
  vm_symbol *t = &arg->temp;
  *t = vm_symbol{};
  t->flags = SYM_LONG;
  t->name = "";
  t->contents = &t->value;
  t->value.lval = n;
  t->language = -1;
  arg->sym = t;

  rp->jumps++;
  vm_regs.vm_flags = (vm_regs.vm_flags & ~VM_RE_ENTRY) | VM_REGS_RELOADED | VM_RETRY_ARRIVED;
  bi_end_slice();
  if (n == 1 && !vm_builtins.retry_delay_off()) {
    make_sleeping(p);
    int32_t r = al_random_below(30);
    if (p->retry_alarm) al_timer_kill(p->retry_alarm);
    p->retry_alarm =
        al_timer_create(p->pid, AL_TIMER_ALARM_SIGNAL, vm_ui.alarm_signal, (r + 10) * 100);
    p->sig_mask |= SIG_ALARM;
    bi_enter_section(BI_PROCESS_WAIT);
  }
  if (vm_trace_word & DBG_LCK) vm_tracef("jump retry.point no %d on %d oke\n", n, vm_regs.cur_line);
  return 0;
}

int32_t retry_point_level(int32_t n) {
  retry_point *rp = find_retry_point(cur_proc, n);
  if (!rp) return -1;
  if (!frame_alive(rp)) return -2;
  return rp->jumps;
}

void retry_point_1_reset() {
  if (retry_point *rp = find_retry_point(cur_proc, 1)) rp->jumps = 0;
}

void vm_retry_builtins_install() {
  static constexpr bi_row rows[] = {
      {"retry.point", bi_retry_point},
      {"jump.retry.point", bi_jump_retry_point},
      {"retry.level", bi_retry_level},
  };
  bi_install("vm", rows);
  vm_procsym_builtins_install();
}

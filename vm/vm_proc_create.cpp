// Creation of 4GL processes: create_process (the record in its own memory group, inherited
// fields, the start object loaded with the new process current, its base frame) and the
// shell's initial process; the process services the shell calls, installed by
// vm_interp_install.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/al_hash.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_timing.h"
#include "base/al_user.h"
#include "vm/bi_bucket.h"
#include "vm/bi_event.h"
#include "vm/bi_process.h"
#include "vm/bi_retry.h"
#include "vm/bi_vms.h"
#include "vm/vm_args.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_dump.h"
#include "vm/vm_expr.h"
#include "vm/vm_fatal.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_loader.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_quick.h"
#include "vm/vm_resources.h"
#include "vm/vm_sched.h"
#include "vm/vm_values.h"
#include "vm/vsh_control.h"
#include "vm/vsh_exit.h"

void table_insert(proc_header *p);
void table_remove(proc_header *p);
void vm_interp_fault_resume();
extern int32_t server_type;  // vm/vsh_state.h (not included: its MR_ texts clash with vm_values.h)
extern int32_t lts_timing;   // the same

namespace {

int32_t pid_counter = 0;

void trim_right(char *s) {
  for (size_t n = std::strlen(s); n > 0 && s[n - 1] == ' '; --n) s[n - 1] = 0;
}

// The base frame: the start object's first routine.
void push_base_frame(proc_header *p) {
  adres_entry *f = vm_regs.a_stack_base;
  if (!f) return;
  *f = adres_entry{};
  f->str_mark = vm_regs.str_stack_top;
  f->ret_pc = p->first_frame.ret_pc;
  f->entry_pc = p->first_frame.entry_pc;
  f->frame_object = p->first_frame.frame_object;
  f->args_top = vm_regs.s_stack_top;
  vm_regs.a_stack_top = f;
}

vm_symbol *extern_named(const char *name) {
  return vm_regs.proc_externs ? static_cast<vm_symbol *>(al_hash_lookup(vm_regs.proc_externs, name, 0)) : nullptr;
}

// Copies a text of the parent into the child's memory group.
char *copy_text_in(const char *text, int32_t group) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  auto *c = static_cast<char *>(al_alloc(int32_t(n), AL_BY_ID, group));
  if (c) std::memcpy(c, text, n);
  return c;
}

}  // namespace

bool vm_create_quiet = false;

namespace {

// The start-up timing trace (-dbgltstime): the first process the shell creates is timed from its
// creation until it first looks for an event or ends.
timing_sample process_start{"create_process"};
proc_header *timed_process = nullptr;
bool process_timed = false;  // the first process has been chosen

}  // namespace

void vm_start_timing_end(proc_header *p) {
  if (!p || p != timed_process) return;
  timed_process = nullptr;
  timing_sample_stop(&process_start);
  timing_sample_report();
}

#ifdef NTV_TEST_SEAMS
void vm_start_timing_reset_for_test() {
  timed_process = nullptr;
  process_timed = false;
}
#endif

proc_header *vm_create_process(const char *name, int flags, void *parameters, void *templ) {
  (void)parameters;
  (void)templ;
  char copy[256];
  std::snprintf(copy, sizeof copy, "%s", name ? name : "");
  int32_t pid = pid_counter++;
  proc_header *parent = cur_proc;
  vm_registers saved = vm_regs;

  int32_t group = al_group_create(16384, 0);
  auto *p = static_cast<proc_header *>(al_alloc(sizeof(proc_header), AL_BY_ID | AL_ZERO, group));
  if (!p) {
    al_group_delete(group);
    return nullptr;
  }
  if (lts_timing && !process_timed) {
    process_timed = true;
    timed_process = p;
    timing_sample_start(&process_start);
  }
  p->mem_group = group;
  cur_proc = p;
  vm_regs = p->regs;

  const char *base = copy;
  for (const char *c = copy; *c; ++c)
    if (*c == '/' || *c == '\\') base = c + 1;
  char object[256];
  bool menu = base[0] == 'm';
  std::snprintf(object, sizeof object, "%s", menu && three_gl_menu_shell ? three_gl_menu_shell : copy);
  trim_right(object);

  p->pid = pid;
  p->ppid = parent ? parent->pid : 0;
  p->data_lang = parent ? parent->data_lang : -1;
  p->pgrp = parent ? parent->pgrp : pid;
  table_insert(p);
  p->sig_alive = 1;
  p->nice = parent ? parent->nice : 0;
  p->state = PS_INIT;
  if (parent) parent->nchildren++;
  p->ui_flags = (parent ? parent->ui_flags : 0) | 0x4;
  p->company = parent ? parent->company : 0;
  if (parent) {
    std::memcpy(p->tz, parent->tz, sizeof p->tz);
    std::memcpy(p->printer, parent->printer, sizeof p->printer);
    p->dyn_path_elems = copy_text_in(parent->dyn_path_elems, group);
  }
  // The parent's main window is shared; so are its further windows, unless the shell serves
  // without forms (server type 2) or the parent is in a form's group.
  if (parent && parent->window)
    vm_ui.share_windows(p, parent, server_type != 2 && !vm_ui.has_form(parent));
  p->time_slice = timeslice > 0 ? timeslice : 1;
  p->bonus_ticks = bonus_enable ? bonus_time_slice : 0;

  // A process that does not start: its objects and its place in the process table go, the
  // parent is current again.
  auto abandon = [&]() -> proc_header * {
    p->regs = vm_regs;  // what the load made, released from the process's own record
    release_process_objects(p);
    table_remove(p);
    vm_ui.process_gone(p, false);
    if (parent && parent->nchildren) parent->nchildren--;
    vm_regs = saved;
    cur_proc = parent;
    al_group_delete(group);
    return nullptr;  // the pid number stays used
  };
  uint32_t load_flags = 0;
  int r = start_process_object(object, &load_flags, vm_create_quiet ? 1 : 0);
  if (r != 0 || (vm_regs.vm_flags & VM_ABANDON_AT_START)) return abandon();
  push_base_frame(p);
  p->ids = proc_id_table_new(group);
  link_quick_access(p->proc_objects ? p->proc_objects->oip : nullptr);

  char basename[256];
  std::snprintf(basename, sizeof basename, "%s", base);
  trim_right(basename);
  if (menu || basename[0] == 'r') std::snprintf(p->session, sizeof p->session, "%.16s", basename);
  std::snprintf(p->program, sizeof p->program, "%.16s", basename);
  // A process with a session code starts that session: its record, or a refusal.
  if (p->session[0]) {
    char code[sizeof p->session];
    std::snprintf(code, sizeof code, "%s", p->session);
    trim_right(code);
    if (code[0] && vm_builtins.start_session(p, code) != 0) return abandon();
  }
  vm_ui.announce_process(p);
  std::snprintf(p->session_copy, sizeof p->session_copy, "%s", p->session);
  trim_right(p->session_copy);
  if (vm_symbol *s = extern_named("prog.name$"); s && (s->flags & SYM_STRING))
    put_sval(s, p->program, int32_t(std::strlen(p->program)));
  // A parent that runs hands its inherited predefined variables on (its registers are the
  // ones saved aside: the live block is the child's now).
  if (parent && parent->state != PS_INIT) {
    parent->regs = saved;
    vm_builtins.inherit_child_state(parent, p);
  }
  // A child of a process other than the initial one, in its parent's group, runs in the
  // background.
  if (parent && parent != initial_process && parent->pgrp == p->pgrp)
    if (vm_symbol *s = extern_named("background"); s && (s->flags & SYM_LONG) && !(s->flags & SYM_ARRAY)) put_lval(s, 1);

  // The database session: an object flagged 0x1 uses the shell's shared session; a process created
  // while its parent's child-transaction flag is set is a slave of the parent's master and passes
  // the master on to its own children.
  p->db_master_pid = pid;
  if (load_flags & 0x1) {
    p->db_trans_mode = 1;
  } else if (parent && parent->db_child_trans) {
    p->db_trans_mode = 2;
    p->db_master_pid = parent->db_master_pid;
    p->db_child_trans = 1;
  }
  if (flags & 1) make_running(p); else make_sleeping(p);
  vm_regs.vm_flags = (p->flags & PF_PROFILE) ? VM_PROFILING : 0;  // the profiling choice stays
  vm_regs.reserved25 = vm_regs.reserved26 = 0;
  p->regs = vm_regs;
  if (vm_time_history) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    auto *st = static_cast<int32_t *>(al_alloc(9 * sizeof(int32_t), AL_BY_ID | AL_ZERO, group));
    if (st) {
      int32_t v[9] = {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_wday, t.tm_yday,
                      t.tm_isdst};
      std::memcpy(st, v, sizeof v);
      p->start_time = st;
    }
  }
  vm_builtins.process_init(p);  // the built-ins' data of the process
  vm_regs = saved;
  cur_proc = parent;
  vms_process_created(p);
  return p;
}

int32_t vm_reserve_pid_number() { return pid_counter++; }

void vm_create_initial_process() {
  auto *p = static_cast<proc_header *>(al_alloc(sizeof(proc_header), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  p->pid = pid_counter++;
  p->db_master_pid = p->pid;
  p->mem_group = al_group_create(4096, 0);
  initial_process = p;
  cur_proc = p;
  p->data_lang = -1;
  p->pgrp = p->pid;
  p->sig_alive = 1;
  p->state = PS_INIT;
  p->company = al_user_compnr();  // every later process inherits it
  p->ids = proc_id_table_new(p->mem_group);
  if (const char *d = std::getenv("DYN_PATH_ELEMS")) p->dyn_path_elems = copy_text_in(d, p->mem_group);
  std::snprintf(p->session, sizeof p->session, "%s", "init");
  std::snprintf(p->program, sizeof p->program, "%s", "INIT");
  vm_regs = vm_registers{};
  vm_expr_install();
  vm_builtins.init_predefined_vars();
  link_quick_access(nullptr);
  p->regs = vm_regs;
}

namespace {

void run_pass(bool traced) {
  if (traced) run_interpreter_traced(); else run_interpreter();
}

int32_t current_pid() { return cur_proc ? cur_proc->pid : -1; }

bool current(VmProcessInfo *out) {
  proc_header *p = cur_proc;
  if (!p || p == initial_process) return false;
  *out = VmProcessInfo{};
  out->pid = p->pid;
  out->session = p->session;
  out->company = p->company;
  out->builtin = vm_regs.cur_builtin ? builtin_name_of(vm_regs.cur_builtin, 0) : nullptr;
  out->object = vm_regs.cur_object ? vm_regs.cur_object->name : nullptr;
  out->cur_line = vm_regs.cur_line;
  out->debugged = p->dbg_state != nullptr;
  out->s_depth = vm_regs.s_stack_base ? vm_regs.s_stack_top - vm_regs.s_stack_base : 0;
  out->a_depth = vm_regs.a_stack_base ? vm_regs.a_stack_top - vm_regs.a_stack_base : 0;
  out->str_used = vm_regs.str_stack_base ? vm_regs.str_stack_top - vm_regs.str_stack_base : 0;
  out->a_stack_base_set = vm_regs.a_stack_base != nullptr;
  return true;
}

void unlink_all() {
  for (proc_header *p = first_process(), *n; p; p = n) {
    n = next_process(p);
    process_unlink(p);
  }
}

void fatal_text(const char *text) { vm_fatal("%s", text); }

}  // namespace

void vm_interp_install() {
  vm_process_services.create_process = vm_create_process;
  vm_process_services.create_initial_process = vm_create_initial_process;
  vm_process_services.prepare_object_tables = vm_loader_init;
  vm_process_services.init_schedule = init_schedule;
  vm_process_services.unlink_all = unlink_all;
  vm_process_services.current_pid = current_pid;
  vm_process_services.current = current;
  vm_process_services.fatal = fatal_text;
  vm_process_services.run_pass = run_pass;
  vm_process_services.fault_resume = vm_interp_fault_resume;
  vm_process_services.dump_current = [] { process_dump(cur_proc); };
  vm_process_services.dump_list = process_list_dump;
  vm_sched_hooks.serve_signals = vsh_serve_signals;
  vm_sched_hooks.all_ended = [] { stop(-1); };
  vm_values_builtins_install();
  vm_process_builtins_install();
  vm_event_builtins_install();
  vm_shellsrv_builtins_install();  // run.prog, run.vesk.prog, toggle.cpu, vsh.mesg$
  vm_retry_builtins_install();
  vm_bucket_builtins_install();
  vm_vms_builtins_install();
}

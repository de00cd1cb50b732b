// The process built-ins: activate and its variants, reactivate, sleep, suspend, kill, abort,
// renice, wait, the process groups, pstat, oipstat, obj_in_core, ptrace, signal,
// user.sessions.init and grab.mwindow; the argument list of a process (pass_process_args,
// argv$, argc) and the default process-group registry of a shell without display server.
#include "vm/bi_process.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "base/al_timer.h"
#include "base/debug_bits.h"
#include "vm/bi_event.h"
#include "vm/bi_procsym.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"
#include "vm/vm_interp.h"
#include "vm/vm_hooks.h"
#include "vm/vm_loader.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_object.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_sched.h"
#include "vm/vm_symbol.h"
#include "vm/vm_values.h"

namespace {

// Signal bits of the process record.
constexpr uint32_t SIG_ALARM = 0x10;   // type 4: suspend and the retry delay
// These bits are 1 shifted by the signal type, the same rule bi_signal uses: type 4 gives 0x10 and
// type 5 gives 0x20.
constexpr uint32_t SIG_CHILD = 0x20;   // type 5: a child ended

bool traced() { return (vm_trace_word & DBG_MULACT) != 0; }
int32_t my_pid() { return cur_proc ? cur_proc->pid : 0; }

// The running process keeps its object list in vm_regs, while another process has it in its saved
// regs. Without a list there, the process record's own list serves, and without a named first
// object the result is p->object_name.
const char *main_object_name(const proc_header *p) {
  const proc_object_entry *e = p == cur_proc ? vm_regs.proc_objects : p->regs.proc_objects;
  if (!e) e = p->proc_objects;
  if (e && e->oip && e->oip->name) return e->oip->name;
  return p->object_name;
}

void trim_right(std::string &s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// ---- default hooks ----------------------------------------------------------------------

ds_process_group *group_list = nullptr;

}  // namespace

// Each call adds one reference and needs one process_group_leave. A new record comes zeroed, so
// refs goes from 0 to 1 here. Null means the allocation failed.
ds_process_group *process_group_join(int32_t pgrp) {
  ds_process_group *g = default_process_group(pgrp);
  if (!g) {
    g = static_cast<ds_process_group *>(al_alloc(sizeof(ds_process_group), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
    if (!g) return nullptr;
    g->pgrp = pgrp;
    g->next = group_list;
    group_list = g;
  }
  g->refs++;
  return g;
}

// A null group is ignored. While references remain, only the count changes; the last one takes the
// record out of the list before it is freed, so default_process_group cannot find a freed record.
void process_group_leave(ds_process_group *g) {
  if (!g || --g->refs > 0) return;
  for (ds_process_group **at = &group_list; *at; at = &(*at)->next)
    if (*at == g) {
      *at = g->next;
      break;
    }
  al_free(g);
}

// The timer holds a process id and not a pointer, so a process that has ended in the meantime is
// simply not found. The pending bit is set before the wake-up because bi_suspend tests it when it
// is re-entered.
void alarm_signal_wake(AlTimer *t) {
  proc_header *p = find_process(t->process);
  if (!p || !(p->sig_mask & SIG_ALARM)) return;
  p->sig_pending |= SIG_ALARM;
  if (p->state == PS_SLEEPING) make_running(p);
}

namespace {

// ---- the argument list ------------------------------------------------------------------

std::string bounded_text(const char *text, int32_t n) {
  // The text ends at the first zero byte or after n bytes, whichever comes first, so a full field
  // without a terminator is read correctly.
  const void *z = std::memchr(text, 0, size_t(n));
  return std::string(text, z ? size_t(static_cast<const char *>(z) - text) : size_t(n));
}

// Appends the texts of one argument to out: one per element for a string array, one for a string
// or number, and none when the value cannot be read.
void argument_texts(vm_symbol *s, std::vector<std::string> &out) {
  if (!s) return;
  // This test comes before the plain string test because an array of strings has the SYM_STRING
  // flag too.
  if ((s->flags & SYM_STRING) && (s->flags & SYM_ARRAY)) {
    int32_t sizes[16] = {};
    int n = get_array_dims(sizes, 1, s);
    if (n < 1 || !s->contents) return;
    // The element count is the product of the sizes after sizes[0]: sizes of {20, 3, 4} give 12
    // entries.
    int64_t count = 1;
    for (int d = 1; d < n && d < 16; ++d) count *= sizes[d];
    int32_t stride = s->sym_size;
    int32_t text_size = sym_string_size(s);
    // An element may carry bytes in front of its text. With a stride of 30 and a text size of 20,
    // the text is read from byte 10 of each element. If the text size exceeds the stride, the
    // whole stride is taken as text.
    int32_t header = stride - text_size;
    if (header < 0) header = 0, text_size = stride;
    const char *base = static_cast<const char *>(s->contents);
    for (int64_t i = 0; i < count; ++i) out.push_back(bounded_text(base + i * stride + header, text_size));
    return;
  }
  if (s->flags & SYM_STRING) {
    const char *text = nullptr;
    int32_t length = 0;
    if (get_sval(&text, s, &length, 0) != 0 || !text) return;
    out.push_back(bounded_text(text, length));
    return;
  }
  char number[31];
  if (_get_sval(s, number, sizeof number, 0x1 | 0x2) < 0) return;
  out.push_back(number);
}

// ---- starting processes ------------------------------------------------------------------

proc_header *start_child(const char *name, int running, bool quiet) {
  // vm_create_quiet is a global that create_process runs under, so the earlier value is put back
  // afterwards and later creations are unaffected.
  bool keep = vm_create_quiet;
  vm_create_quiet = quiet;
  proc_header *p = create_process(name, running, nullptr, nullptr);
  vm_create_quiet = keep;
  return p;
}

// Shared by activate and act.and.sleep, which differ in the running value given to create_process
// and in the trace text. The call's result is the new pid, or 0 when no process was made.
int32_t activate_common(int argc, int running, const char *trace_format) {
  if (bi_too_few(argc, 1, 0)) return 0;
  const char *name = nullptr;
  int32_t length = 0;
  if (get_sval(&name, bi_arg(1), &length, 2) != 0 || !name) {
    result_lval(0);
    return 0;
  }
  std::string object(name);
  proc_header *p = start_child(object.c_str(), running, false);
  // The arguments can be passed only once the process exists, because the list is allocated in its
  // memory group.
  if (p) pass_process_args(p, argc);
  int32_t pid = p ? p->pid : 0;
  if (traced()) vm_tracef(trace_format, object.c_str(), pid, my_pid());
  result_lval(pid);
  return pid;
}

int bi_activate(int argc) {
  activate_common(argc, 1, "activate '%s': %d by %d\n");
  return BI_DONE;
}

int bi_act_and_sleep(int argc) {
  activate_common(argc, 0, "activate and sleep '%s': %d by %d\n");
  return BI_DONE;
}

// Argument 1 is a list of object names separated by semicolons. They are tried from left to right
// until one starts, and the caller then sleeps with that child recorded as waited_child.
int bi_wait_and_activate(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  const char *list = nullptr;
  int32_t length = 0;
  if (get_sval(&list, bi_arg(1), &length, 2) != 0 || !list) {
    result_lval(0);
    return BI_DONE;
  }
  std::vector<std::string> names;
  // Blanks around each name are dropped: "m1 ; m2" gives "m1" and "m2". An empty part, as in
  // "m1;;m2", stays in the vector and is skipped by the start loop.
  for (std::string rest(list);;) {
    size_t semi = rest.find(';');
    std::string one = rest.substr(0, semi);
    trim_right(one);
    size_t lead = one.find_first_not_of(' ');
    names.push_back(lead == std::string::npos ? std::string() : one.substr(lead));
    if (semi == std::string::npos) break;
    rest.erase(0, semi + 1);
  }
  proc_header *child = nullptr;
  std::string started;
  for (size_t i = 0; i < names.size() && !child; ++i) {
    if (names[i].empty()) continue;
    // Creation is quiet while another name follows in the list, so a failed attempt with
    // alternatives left is treated differently from one on the last name.
    child = start_child(names[i].c_str(), 1, i + 1 < names.size());
    if (child) started = names[i];
  }
  if (child) pass_process_args(child, argc);
  int32_t pid = child ? child->pid : 0;
  if (traced()) vm_tracef("wait and activate '%s' %d by %d\n", child ? started.c_str() : list, pid, my_pid());
  // The result is stored before the caller sleeps, and VM_RE_ENTRY is not set here, so no second
  // pass is needed to deliver the pid.
  result_lval(pid);
  // Without a child there is nothing to wait for, and without a current process there is nobody to
  // put to sleep.
  if (!child || !cur_proc) return BI_DONE;
  proc_header *me = cur_proc;
  me->sleep_reason = 2;
  me->waited_child = pid;
  std::string session(child->session, strnlen(child->session, sizeof child->session - 1));
  trim_right(session);
  std::snprintf(me->session_copy, sizeof me->session_copy, "%s", session.c_str());
  bi_enter_section(BI_PROCESS_WAIT);
  make_sleeping(me);
  bi_end_slice();
  return BI_DONE;
}

bool sessions_initialised = false;  // user.sessions.init ran the session file (once per shell)

int bi_user_sessions_init(int) {
  if (traced()) vm_tracef("user.sessions.init: called by program %s\n", cur_proc ? main_object_name(cur_proc) : "");
  if (sessions_initialised) return BI_DONE;
  // The flag is set before the session file runs, so a call made from within that file returns at
  // once instead of starting it again.
  sessions_initialised = true;
  vm_ui.execute_session_file();
  return BI_DONE;
}

// ---- changing states -------------------------------------------------------------------

int bi_reactivate(int argc) {
  int32_t pid = bi_opt_lval(argc, 1);
  if (traced()) vm_tracef("reactivate %d by %d\n", pid, my_pid());
  // A pid of 0, an unknown pid and a process in a state other than sleeping are ignored without a
  // message.
  if (proc_header *p = pid ? find_process(pid) : nullptr; p && p->state == PS_SLEEPING) make_running(p);
  return BI_DONE;
}

int bi_sleep(int argc) {
  int32_t pid = bi_opt_lval(argc, 1);
  if (traced()) vm_tracef("sleep %d by %d\n", pid, my_pid());
  if (proc_header *p = pid ? find_process(pid) : nullptr; p && p->state == PS_RUNNING) {
    // Reason 1 marks this plain sleep; wait.and.activate stores 2 in the same field.
    p->sleep_reason = 1;
    // The wait is the sleeping process's: its section ends when that process runs again.
    if (p == cur_proc)
      bi_enter_section(BI_PROCESS_WAIT);
    else
      vm_debugger.sys_s_auto_on_process(p, BI_PROCESS_WAIT);
    make_sleeping(p);
  }
  // The caller gives up its slice even when the pid was not found or another process was put to
  // sleep.
  bi_end_slice();
  return BI_DONE;
}

// Used for the first sleep and for each repeated one. VM_RE_ENTRY makes the built-in run again
// when the process wakes, which is how bi_suspend gets to check why it woke.
void suspend_sleep() {
  make_sleeping(cur_proc);
  bi_wait(VM_RE_ENTRY, BI_PROCESS_WAIT);
}

// Works in two phases. The first call starts a timer and sleeps; a re-entered call looks at the
// alarm bit to tell the timer's wake-up from any other.
int bi_suspend(int argc) {
  proc_header *me = cur_proc;
  int32_t seconds = bi_opt_lval(argc, 1);
  if (!me) return BI_DONE;
  if (!bi_resuming()) {
    // Zero or negative seconds start no timer and just end the slice.
    if (seconds <= 0) {
      bi_end_slice();
      return BI_DONE;
    }
    // The mask bit has to be set before the timer can fire, because alarm_signal_wake ignores a
    // process without it and the sleep would not end.
    me->sig_mask |= SIG_ALARM;
    // The product is computed in 64 bits and then limited to INT32_MAX: 3000000 seconds would be
    // 3000000000 ms and become 2147483647 ms, nearly 25 days.
    int64_t ms = int64_t(seconds) * 1000;
    al_timer_create(me->pid, AL_TIMER_ALARM_SIGNAL, vm_ui.alarm_signal,
                    ms > INT32_MAX ? INT32_MAX : int32_t(ms));
    suspend_sleep();
    return BI_DONE;
  }
  // The timer has fired. Both alarm bits and the re-entry flag are cleared, so the next suspend
  // begins as a first call with a new timer.
  if (me->sig_pending & SIG_ALARM) {
    me->sig_mask &= ~SIG_ALARM;
    me->sig_pending &= ~SIG_ALARM;
    vm_regs.vm_flags &= ~VM_RE_ENTRY;
    vm_debugger.sys_s_auto_off("suspend", "suspend", BI_PROCESS_WAIT, "3GL sleep/wait");
    return BI_DONE;
  }
  // Something else woke the process, for example reactivate. It sleeps again without a new timer,
  // so the first timer still decides the total delay.
  suspend_sleep();
  return BI_DONE;
}

int bi_kill(int argc) {
  int32_t pid = bi_opt_lval(argc, 1);
  proc_header *p = pid ? find_process(pid) : nullptr;
  if (!p) return BI_DONE;
  if (traced()) {
    if (p == cur_proc) vm_tracef("kill %d\n", pid);
    else vm_tracef("kill %d by %d\n", pid, my_pid());
  }
  end_process(p, 1);
  return BI_DONE;
}

int bi_abort(int) {
  if (cur_proc) end_process(cur_proc, 1);
  return BI_DONE;
}

// The result is the nice value from before the call. A value outside -20..20 changes nothing but
// still returns the current one, so renice can serve as a query.
int bi_renice(int argc) {
  int32_t pid = bi_opt_lval(argc, 1);
  int32_t nice = bi_opt_lval(argc, 2);
  proc_header *p = pid ? find_process(pid) : nullptr;
  if (!p) {
    result_lval(0);
    return BI_DONE;
  }
  int32_t old = p->nice;
  if (nice >= -20 && nice <= 20) p->nice = int16_t(nice);
  result_lval(old);
  return BI_DONE;
}

// ---- waiting for children --------------------------------------------------------------

void collect(proc_header *me, vm_symbol *pid_var) {
  // Hands one ended child to the caller: its pid goes into pid_var and its text becomes the call's
  // result. Clearing the pending bit and me->result makes sure the same child is not reported
  // twice.
  if (pid_var) put_lval(pid_var, me->child_pid);
  me->sig_pending &= ~SIG_CHILD;
  char *text = static_cast<char *>(me->result);
  me->result = nullptr;
  result_sval(text ? text : "", -1);
  // The text was detached from the process above and is freed only after result_sval has used it.
  if (text) al_free(text);
}

// Waits for a child to end. The first call can answer at once, while a re-entered call decides
// between collecting the child and sleeping again.
int bi_wait(int argc) {
  proc_header *me = cur_proc;
  if (!me || argc < 1) {
    result_sval("", 0);
    return BI_DONE;
  }
  vm_symbol *pid_var = bi_arg(1);
  int32_t no_wait = bi_opt_lval(argc, 2);
  if (!bi_resuming()) {
    vm_debugger.sys_s_auto_off("3GL process wait", "3GL process wait", BI_PROCESS_WAIT, "");
    // These cases do not block. A child end that is already pending is collected; otherwise the
    // pid variable gets -1 when there are no children and 0 when children are still running.
    if (me->nchildren == 0 || no_wait == 1) {
      if (me->sig_pending & SIG_CHILD) {
        collect(me, pid_var);
      } else {
        put_lval(pid_var, me->nchildren == 0 ? -1 : 0);
        result_sval("", 0);
      }
      return BI_DONE;
    }
  }
  bool pending = (me->sig_pending & SIG_CHILD) != 0;
  bool again = (vm_regs.vm_flags & VM_RE_ENTRY) != 0;
  // With children left, the call sleeps while no child end is pending; on re-entry a pending one
  // counts only if sig_mask has SIG_CHILD. With nchildren at 0 it goes on to collect, since no
  // further child end could wake it.
  bool wait_more = me->nchildren > 0 && (!pending || (again && !(me->sig_mask & SIG_CHILD)));
  if (wait_more) {
    make_sleeping(me);
    bi_wait(VM_RE_ENTRY | VM_WAITING, BI_PROCESS_WAIT);
    return BI_DONE;
  }
  // Both flags set by bi_wait are removed, so that the next wait of this process is taken as a
  // first call.
  vm_regs.vm_flags &= ~(VM_RE_ENTRY | VM_WAITING);
  vm_debugger.sys_s_auto_off("3GL process wait", "3GL process wait", BI_PROCESS_WAIT, "");
  collect(me, pid_var);
  return BI_DONE;
}

// ---- process groups ---------------------------------------------------------------------

int bi_set_pgrp(int argc) {
  int32_t pid = bi_opt_lval(argc, 1);
  int32_t group = bi_opt_lval(argc, 2);
  // Pid 0 means the calling process here, unlike in get.pgrp, where it gives the result 0.
  proc_header *p = pid == 0 ? cur_proc : find_process(pid);
  if (!p) {
    result_lval(0);
    return BI_DONE;
  }
  if (group == 0) {
    // Group 0 names no group: reported, and the process keeps its own.
    vm_ui.error("illegal process group id 0\n", "mul_fun", 712, "mul_setpgrp");
    result_lval(0);
    return BI_DONE;
  }
  if (group != p->pgrp) {
    ds_process_group *old = p->pgrp_record;
    // The new group is joined before the old one is left, and p->pgrp_record takes over the
    // reference just gained.
    ds_process_group *now = vm_ui.create_process_group(group);
    if (old) vm_ui.destroy_process_group(old);
    p->pgrp_record = now;
    sched_set_pgrp(p, group);  // a blocking process moves to the new group's waiter list
  }
  // A process whose group is its own pid gets its variable "background" set to 0, even when the
  // group number did not change.
  if (group == p->pid) put_lval_by_name(proc_regs(p).proc_externs, "background", 0);
  result_lval(group);
  return BI_DONE;
}

int bi_get_pgrp(int argc) {
  int32_t pid = bi_opt_lval(argc, 1);
  if (pid == 0) {
    result_lval(0);
    return BI_DONE;
  }
  proc_header *p = find_process(pid);
  result_lval(p ? p->pgrp : -1);
  return BI_DONE;
}

int bi_kill_pgrp(int argc) {
  int32_t group = bi_opt_lval(argc, 1);
  if (group == 0) return BI_DONE;
  // The members are gathered first and ended afterwards, so the walk along the next links does not
  // run while end_process changes the queues. The caller can be among them.
  std::vector<proc_header *> members;
  for (proc_queue *q : {&running_queue, &sleeping_queue, &blocking_queue})
    for (proc_header *p = q->head; p; p = p->next)
      if (p->pgrp == group || vm_debugger.debugged_pgrp(p) == group) members.push_back(p);
  for (proc_header *p : members) end_process(p, 1);
  return BI_DONE;
}

int bi_grab_mwindow(int argc) {
  int32_t window = bi_opt_lval(argc, 1);
  int32_t flag = bi_opt_lval(argc, 2);
  if (cur_proc) vm_ui.grab_mwindow(window, cur_proc, cur_proc->pid, flag);
  return BI_DONE;
}

// ---- inspecting processes ----------------------------------------------------------------

int bi_pstat(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  int32_t pid = get_lval(bi_arg(1));
  // Pid 0 or -1 starts a walk at the initial process. The result is the next pid, so a program can
  // pass it back in until it gets 0.
  proc_header *p = pid == 0 || pid == -1 ? initial_process : find_process(pid);
  if (!p) {
    result_lval(-1);
    return BI_DONE;
  }
  void *contents = nullptr;
  int32_t sizes[1] = {0};
  if (check_array_dims(bi_arg(3), 1, &contents, SYM_LONG, sizes) != 0) {
    result_lval(-1);
    return BI_DONE;
  }
  // Argument 1 gets the real pid, which matters when the caller passed 0 or -1.
  put_lval(bi_arg(1), p->pid);
  put_sval(bi_arg(2), p->session, int32_t(strnlen(p->session, sizeof p->session)));
  const int32_t values[12] = {p->state,  p->pgrp,   p->ppid,  int32_t(proc_regs(p).vm_flags),
                              p->nice,   p->ticks,  p->window, p->priority,
                              al_group_used_bytes(p->mem_group), p->input_window, p->cur_menu, p->cur_bar};
  // The caller's array may be shorter than the twelve values. With 5 elements it receives state,
  // pgrp, ppid, the VM flags and nice; a longer array keeps its remaining elements.
  int32_t n = sizes[0] < 12 ? sizes[0] : 12;
  if (contents && n > 0) std::memcpy(contents, values, size_t(n) * sizeof(int32_t));
  proc_header *next = p == initial_process ? first_process() : next_process(p);
  result_lval(next ? next->pid : 0);
  return BI_DONE;
}

int bi_oipstat(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  int32_t pid = get_lval(bi_arg(1));
  int32_t number = get_lval(bi_arg(2));
  proc_header *p = pid < 0 ? nullptr : find_process(pid);
  if (!p) {
    result_lval(0);
    return BI_DONE;
  }
  proc_object_entry *e = proc_regs(p).proc_objects;
  if (!e) e = p->proc_objects;
  // Number -1 selects the first object. The result is the number of the entry after the one found,
  // or 0 at the end, so the list can be walked call by call.
  if (number != -1)
    while (e && e->number != number) e = e->next;
  if (!e || !e->oip) {
    result_lval(0);
    return BI_DONE;
  }
  put_sval(bi_arg(3), e->oip->name ? e->oip->name : "", -1);
  if (argc >= 4) {
    const char *path = e->oip->core && e->oip->core->full_path ? e->oip->core->full_path : "";
    put_sval(bi_arg(4), path, -1);
  }
  result_lval(e->next ? e->next->number : 0);
  return BI_DONE;
}

int bi_obj_in_core(int argc) {
  if (argc >= 1) put_sval(bi_arg(1), objects_in_core_list().c_str(), -1);
  result_lval(0);
  return BI_DONE;
}

int bi_ptrace(int argc) {
  int32_t pid = bi_opt_lval(argc, 1);
  proc_header *p = pid ? find_process(pid) : nullptr;
  // A process without a debugger record has nowhere to keep the texts.
  if (!p || !p->dbg_state) {
    result_lval(-1);
    return BI_DONE;
  }
  char text1[32] = "", text2[128] = "";
  if (argc >= 2) _get_sval(bi_arg(2), text1, sizeof text1, 0x2);
  if (argc >= 3) _get_sval(bi_arg(3), text2, sizeof text2, 0x2);
  result_lval(vm_debugger.set_ptrace_texts(p, text1, text2) ? 1 : -1);
  return BI_DONE;
}

// ---- signals ----------------------------------------------------------------------------

int bi_signal(int argc) {
  int32_t type = bi_opt_lval(argc, 1);
  // The range 0 to 9 is checked before type is used as a shift count and as an index into
  // sig_handlers.
  if (type < 0 || type >= 10) {
    char text[64];
    std::snprintf(text, sizeof text, "signal type %d unknown\n", type);
    vm_ui.error(text, "mul_fun", 583, "mul_signal");
    return BI_DONE;
  }
  proc_header *me = cur_proc;
  if (!me || argc < 2) return BI_DONE;
  vm_symbol *action = bi_arg(2);
  uint32_t bit = 1u << type;
  // A function symbol installs a handler and enables the signal. Any other action is read as a
  // number, where values other than 0, 1 and 2 change nothing.
  if (action && (action->flags & SYM_FUNCTION)) {
    me->sig_handlers[type] = action->contents;
    me->sig_mask |= bit;
    return BI_DONE;
  }
  switch (get_lval(action)) {
    case 0: me->sig_mask &= ~bit; break;  // the default: off for every type
    case 1: me->sig_mask &= ~bit; break;
    case 2: me->sig_mask |= bit; break;
    default: break;
  }
  return BI_DONE;
}

// ---- the argument list built-ins ------------------------------------------------------------

int bi_argv(int argc) {
  int32_t n = bi_opt_lval(argc, 1);
  proc_header *me = cur_proc;
  const char *text = nullptr;
  // Entry 0 is the name of the main object; the passed arguments start at 1, matching the index
  // stored in each entry.
  if (me) text = n == 0 ? main_object_name(me) : process_arg(me, n);
  result_sval(text ? text : "", -1);
  return BI_DONE;
}

int bi_argc(int) {
  // The object name counts as an entry, so three passed arguments give 4 and a process without
  // arguments gives 1.
  result_lval(cur_proc ? process_arg_count(cur_proc) + 1 : 1);
  return BI_DONE;
}

// The end of a process: it leaves its group's waiter list and drops its group reference; its
// alarm-signal timers go.
void process_ended(proc_header *p) {
  release_event_queue(p);  // an ending process receives no events: its queue's lists go now
  if (ds_process_group *g = p->pgrp_record) {
    // The record pointer is cleared before the reference is dropped, so the process does not point
    // to a group that may be freed by that call.
    p->pgrp_record = nullptr;
    vm_ui.destroy_process_group(g);
  }
  al_timer_kill_signals(p->pid);
}

}  // namespace


// A plain search that leaves the reference count alone; a caller that wants to keep the record
// uses process_group_join.
ds_process_group *default_process_group(int32_t pgrp) {
  for (ds_process_group *g = group_list; g; g = g->next)
    if (g->pgrp == pgrp) return g;
  return nullptr;
}

void pass_process_args(proc_header *p, int argc) {
  if (!p || argc < 2) return;
  std::vector<std::string> texts;
  // Argument 1 is the object name, so the list begins with argument 2. One string array can add
  // several texts, so entry numbers may differ from argument numbers.
  for (int i = 2; i <= argc; ++i) argument_texts(bi_arg(i), texts);
  if (texts.empty()) return;
  // One slot more than the texs is allocated for the null pointer that ends the list.
  auto **list = static_cast<char **>(
      al_alloc(int32_t((texts.size() + 1) * sizeof(char *)), AL_BY_ID | AL_ZERO, p->mem_group));
  if (!list) return;
  size_t made = 0;
  // A text whose entry cannot be allocated is left out and the next one takes its index, so the
  // indexes stay 1, 2, 3 without gaps and no null cuts the list short.
  for (size_t i = 0; i < texts.size(); ++i)
    if (char *e = arg_entry_new(texts[i].data(), texts[i].size(), uint16_t(made + 1), p->mem_group)) list[made++] = e;
  list[made] = nullptr;
  p->args = list;
}

const char *process_arg(const proc_header *p, int n) {
  if (!p || !p->args || n < 1) return nullptr;
  // The entry is found by the index stored inside it, not by its position in the list.
  for (char **e = p->args; *e; ++e)
    if (arg_entry_index(*e) == n) return arg_entry_text(*e);
  return nullptr;
}

int process_arg_count(const proc_header *p) {
  int n = 0;
  if (p && p->args)
    for (char **e = p->args; *e; ++e) ++n;
  return n;
}

#ifdef NTV_TEST_SEAMS
void vm_process_builtins_reset_for_test() { sessions_initialised = false; }
#endif

void vm_process_builtins_install() {
  // The scheduler reaches the clean-up of groups, event queues and timers through this hook when a
  // process ends.
  vm_sched_hooks.process_ended = process_ended;
  static constexpr bi_row rows[] = {
      {"activate", bi_activate},
      {"act.and.sleep", bi_act_and_sleep},
      {"wait.and.activate", bi_wait_and_activate},
      {"user.sessions.init", bi_user_sessions_init},
      {"reactivate", bi_reactivate},
      {"sleep", bi_sleep},
      {"suspend", bi_suspend},
      {"kill", bi_kill},
      {"abort", bi_abort},
      {"renice", bi_renice},
      {"wait", bi_wait},
      {"set.pgrp", bi_set_pgrp},
      {"get.pgrp", bi_get_pgrp},
      {"kill.pgrp", bi_kill_pgrp},
      {"grab.mwindow", bi_grab_mwindow},
      {"pstat", bi_pstat},
      {"oipstat", bi_oipstat},
      {"obj_in_core", bi_obj_in_core},
      {"ptrace", bi_ptrace},
      {"signal", bi_signal},
      {"argv$", bi_argv},
      {"argc", bi_argc},
  };
  bi_install("vm", rows);
}

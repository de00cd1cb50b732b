// The scheduler of the 4GL processes: process table, the four state queues, the state changes,
// one pass of `schedule` (reaping, input poll, priorities, switch and slice), the end of a
// process (end_process, the two destroy phases, zombies), the CPU boost and the time-history
// record.
#include "vm/vm_sched.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_mem.h"
#include "base/al_datalang.h"
#include "base/al_path.h"
#include "base/al_tz.h"
#include "base/al_user.h"
#include "base/al_timer.h"
#include "base/debug_bits.h"
#include "base/ipc_input.h"
#include "vm/vm_dump.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_loader.h"
#include "vm/vm_messages.h"
#include "vm/vm_resources.h"
#include "vm/vsh_state.h"

// Moves process records between intrusive queues that follow their state and, on each scheduler
// pass, picks the record that runs next. Records are also hashed by pid, and blocking ones are
// linked to a waiter list of their group. The registers of the current process live in vm_regs,
// and its own record holds an older copy until a switch saves them. An ended process goes to the
// terminating queue, loses its resources in phase one, reports to its parent, and is released in
// phase two near the end of a pass. init_schedule empties the lists without releasing records, so
// it belongs before the first process exists.
proc_queue running_queue, blocking_queue, sleeping_queue, terminating_queue;
proc_header *initial_process = nullptr;
// Both count passes of schedule, not time: input is polled once poll_count has reached
// poll_interval.
int32_t poll_interval = 0, poll_count = 0;
bool vm_time_history = false;

namespace {

void nothing_ended(proc_header *) {}
int no_events(proc_header *) { return 0; }
void nothing() {}
void shell_data_lang(int32_t lang) { al_data_lang_set_index(lang); }
// A null or empty zone changes nothing, so such a process runs under the zone set before it.
// Comparing first avoids setting a zone that is already in force.
void shell_time_zone(const char *tz) {
  if (!tz || !*tz) return;
  char now[AL_TZ_NAME_MAX + 1] = "";
  al_gettz(now);
  if (std::strcmp(now, tz) != 0) al_settz(tz);
}

constexpr int TABLE_BUCKETS = 32;
proc_header *table[TABLE_BUCKETS];
// The last hit of find_process. table_remove has to clear it, because the record's memory is
// released soon afterwards.
proc_header *last_found = nullptr;
pid_t shell_pid = 0;
proc_header *parked = nullptr;
time_t last_activity = 0;

bool sched_debug() { return (vm_trace_word & DBG_SCHED) != 0; }

void strace(const char *fn, const char *format, ...) __attribute__((format(printf, 2, 3)));
void strace(const char *fn, const char *format, ...) {
  if (!sched_debug()) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  vm_tracef("SCHEDULE DEBUG in %s(): %s", fn, text);
}

// Wrong state changes: reported, the process is left as it was.
void serror(const char *fn, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void serror(const char *fn, int line, const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  vm_message(3, MR_SCHED_ERROR, line, fn, text);
}

// The process must be on no queue: the four queues share the same next and prev links, so a record
// still linked elsewhere would corrupt both lists.
void q_append(proc_queue &q, proc_header *p) {
  p->next = nullptr;
  p->prev = q.tail;
  if (q.tail) q.tail->next = p; else q.head = p;
  q.tail = p;
  q.count++;
}
// q must be the queue that holds p. At either end of the list it is q's head or tail that gets
// rewritten, and q's count that drops.
void q_remove(proc_queue &q, proc_header *p) {
  if (p->prev) p->prev->next = p->next; else q.head = p->next;
  if (p->next) p->next->prev = p->prev; else q.tail = p->prev;
  p->next = p->prev = nullptr;
  q.count--;
}
// Null for a process that has just been created, which is on no queue yet; make_terminating relies
// on this to skip the removal.
proc_queue *queue_of(int state) {
  switch (state) {
    case PS_RUNNING: return &running_queue;
    case PS_BLOCKING: return &blocking_queue;
    case PS_SLEEPING: return &sleeping_queue;
    case PS_TERMINATING: return &terminating_queue;
    default: return nullptr;
  }
}

// The unsigned cast keeps the index within 0 to 31 for a negative number too: 70 gives 6, and -1
// gives 31 instead of a negative index.
int bucket(int32_t pid) { return int(uint32_t(pid) % TABLE_BUCKETS); }

// For the current process the saved flags may be out of date, so the live register set is read
// instead.
uint32_t flags_of(proc_header *p) { return p == cur_proc ? vm_regs.vm_flags : p->regs.vm_flags; }

// The slice counter's rest leaves the process's ticks (a slice ended from outside the loop).
void drop_rest_of_slice(proc_header *p) {
  // give_slice charges ticks in advance, so an early end pays back what was not used: with 100
  // charged and 30 left, 70 remain charged. Callers must do this before they overwrite
  // slice_count.
  if (vm_regs.slice_count > 0) p->ticks -= vm_regs.slice_count;
}

}  // namespace

VmSchedHooks vm_sched_defaults() {
  // The values are positional and must stay in the member order of VmSchedHooks; the first four
  // share one type, so the compiler would not notice a swap among them.
  return {nothing_ended, nothing_ended, nothing_ended, nothing_ended, no_events,
          nothing,       nothing,       shell_data_lang, shell_time_zone};
}

VmSchedHooks vm_sched_hooks = vm_sched_defaults();

void copy_parent_windows(proc_header *child, proc_header *parent, bool further) {
  child->window = parent->window;
  if (further) child->input_window = parent->input_window;
}

bool process_has_input(proc_header *p) {
  // The display's check reads what the server sent, which may queue an event for the process
  // (or its group) while the check itself answers no: the events are counted after it, or the
  // process would block with its event queued and nothing left to wake it.
  if (vm_ui.process_has_input(p)) return true;
  return vm_sched_hooks.pending_events(p) > 0;
}

// ---- Group waiter lists ------------------------------------------------------------------------

namespace {

struct waiter_list {
  proc_header *head = nullptr, *tail = nullptr;
};
// The map is built on first use, so it does not depend on the initialisation order of other
// globals. References to its lists stay valid while other groups are inserted.
std::unordered_map<int32_t, waiter_list> &waiters() {
  static std::unordered_map<int32_t, waiter_list> w;
  return w;
}
// On a list: linked to a neighbour, or alone at the head of its group's list (a zeroed record
// is on none).
bool on_waiter_list(const proc_header *p) {
  if (p->waiter_prev || p->waiter_next) return true;
  // Looks under the group noted when the process was added, since its group may have changed in
  // the meantime.
  auto it = waiters().find(p->waiter_pgrp);
  return it != waiters().end() && it->second.head == p;
}

}  // namespace

// A process already on a list is taken off first, so adding it twice leaves one entry, at the tail
// of the list of its present group.
void pgrp_waiter_add(proc_header *p) {
  if (on_waiter_list(p)) pgrp_waiter_remove(p);
  int32_t g = vm_ui.group_of(p);
  waiter_list &l = waiters()[g];
  p->waiter_pgrp = g;
  p->waiter_next = nullptr;
  p->waiter_prev = l.tail;
  if (l.tail) l.tail->waiter_next = p; else l.head = p;
  l.tail = p;
  strace("make_blocking", "process %d added to pgrp %d\n", p->pid, g);
}

void pgrp_waiter_remove(proc_header *p) {
  if (!on_waiter_list(p)) return;
  auto it = waiters().find(p->waiter_pgrp);
  waiter_list &l = it->second;
  if (p->waiter_prev) p->waiter_prev->waiter_next = p->waiter_next; else l.head = p->waiter_next;
  if (p->waiter_next) p->waiter_next->waiter_prev = p->waiter_prev; else l.tail = p->waiter_prev;
  strace("pgrp_waiter_remove", "process %d removed from pgrp %d\n", p->pid, p->waiter_pgrp);
  p->waiter_next = p->waiter_prev = nullptr;
  // An empty list is dropped from the map, so groups without waiters take no space. This must come
  // last, as it destroys the list that l refers to.
  if (!l.head) waiters().erase(it);
}

proc_header *pgrp_waiters_first(int32_t pgrp) {
  auto it = waiters().find(pgrp);
  return it == waiters().end() ? nullptr : it->second.head;
}

void sched_set_pgrp(proc_header *p, int32_t pgrp) {
  bool waiting = p->state == PS_BLOCKING;
  if (waiting) pgrp_waiter_remove(p);
  p->pgrp = pgrp;
  // Added again only after pgrp is set, so that the group is worked out from the new value.
  if (waiting) pgrp_waiter_add(p);
}

void wake_group(int32_t pgrp) {
  // The head is fetched anew on each round because make_running unlinks the process it wakes. An
  // entry that is no longer blocking is only dropped from the list.
  while (proc_header *p = pgrp_waiters_first(pgrp)) {
    if (p->state == PS_BLOCKING) make_running(p);
    else pgrp_waiter_remove(p);
  }
}

proc_header *find_group_member(int32_t pgrp, bool need_form) {
  for (proc_queue *q : {&running_queue, &blocking_queue})
    for (proc_header *p = q->head; p; p = p->next)
      if (vm_ui.group_of(p) == pgrp && (!need_form || vm_ui.has_form(p))) return p;
  return nullptr;
}

void kill_group(int32_t pgrp) {
  for (proc_queue *q : {&sleeping_queue, &blocking_queue, &running_queue})
    for (proc_header *p = q->head, *n; p; p = n) {
      // Read first, because end_process moves p to the terminating queue and rewrites its link.
      n = p->next;
      if (vm_ui.group_of(p) == pgrp) end_process(p, 1);
    }
}

void table_insert(proc_header *p) {
  proc_header *&head = table[bucket(p->pid)];
  p->hash_prev = nullptr;
  p->hash_next = head;
  if (head) head->hash_prev = p;
  head = p;
}
// Does nothing harmful for a record that is not in the table: the bucket head is replaced only if
// it really is p.
void table_remove(proc_header *p) {
  if (p->hash_prev) p->hash_prev->hash_next = p->hash_next;
  else if (table[bucket(p->pid)] == p) table[bucket(p->pid)] = p->hash_next;
  if (p->hash_next) p->hash_next->hash_prev = p->hash_prev;
  p->hash_next = p->hash_prev = nullptr;
  if (last_found == p) last_found = nullptr;
}

// Terminating processes and zombies are still found, since a record leaves the table only in the
// second destroy phase. A miss leaves the cached hit as it was.
proc_header *find_process(int32_t pid) {
  if (last_found && last_found->pid == pid) return last_found;
  for (proc_header *p = table[bucket(pid)]; p; p = p->hash_next)
    if (p->pid == pid) return last_found = p;
  return nullptr;
}
proc_header *find_process_in_state(int32_t pid, ProcState state) {
  proc_header *p = find_process(pid);
  return p && p->state == state ? p : nullptr;
}
proc_header *first_process() {
  for (proc_header *p : table)
    if (p) return p;
  return nullptr;
}
// Continues along p's chain, then with the next bucket in use. p must still be in the table, so a
// caller that destroys p has to fetch its successor first.
proc_header *next_process(proc_header *p) {
  if (p->hash_next) return p->hash_next;
  for (int b = bucket(p->pid) + 1; b < TABLE_BUCKETS; ++b)
    if (table[b]) return table[b];
  return nullptr;
}
// Terminating processes are not visited. The successor is read before fn runs, so fn may requeue
// or end the process it is given.
void for_all_processes(void (*fn)(proc_header *)) {
  for (proc_queue *q : {&running_queue, &sleeping_queue, &blocking_queue})
    for (proc_header *p = q->head, *n; p; p = n) {
      n = p->next;
      fn(p);
    }
}

char process_state_letter(int state) {
  static const char letters[] = "IRBST";
  return state >= 0 && state <= 4 ? letters[state] : '?';
}

// Compares prefixes only, so a longer name that starts with one of the two still matches; null
// does not.
bool is_xml_handler(const char *name) {
  return name && std::strncmp(name, "tm", 2) == 0 &&
         (std::strncmp(name + 2, "vdexmlhand", 10) == 0 || std::strncmp(name + 2, "voaxmlhand", 10) == 0);
}

void init_schedule() {
  waiters().clear();
  running_queue = blocking_queue = sleeping_queue = terminating_queue = proc_queue{};
  for (proc_header *&b : table) b = nullptr;
  last_found = nullptr;
  parked = nullptr;
  shell_pid = getpid();
  poll_interval = maxinterval;
  poll_count = 0;
  if (sched_debug()) vm_tracef("schedule debugging on\n");
}

void make_running(proc_header *p) {
  static const char fn[] = "make_running";
  if (p->state == PS_RUNNING) return strace(fn, "process %d allready running\n", p->pid);
  if (p == initial_process) return strace(fn, "init process is illegal here\n");
  switch (p->state) {
    // The starting priority falls as nice rises: nice 5 starts at 15, nice 0 at 20.
    case PS_INIT: p->priority = int16_t(20 - p->nice); break;
    case PS_BLOCKING:
      q_remove(blocking_queue, p);
      pgrp_waiter_remove(p);
      break;
    case PS_SLEEPING: q_remove(sleeping_queue, p); break;
    case PS_TERMINATING: return serror(fn, __LINE__, "cannot make terminating process %d running", p->pid);
    default: return serror(fn, __LINE__, "unknown state %d for process %d", p->state, p->pid);
  }
  p->state = PS_RUNNING;
  q_append(running_queue, p);
  strace(fn, "process %d running\n", p->pid);
  if ((p->ui_flags & 0x6) == 0x6) vm_ui.refresh_windows(p);
  vm_ui.resend_status(p);
  if (!low_memory_target() && is_xml_handler(p->program)) low_memory_arm(p);
}

void make_blocking(proc_header *p) {
  static const char fn[] = "make_blocking";
  if (p->state == PS_BLOCKING) return strace(fn, "process %d allready blocking\n", p->pid);
  switch (p->state) {
    case PS_INIT: break;
    case PS_RUNNING: q_remove(running_queue, p); break;
    case PS_SLEEPING: q_remove(sleeping_queue, p); break;
    case PS_TERMINATING: return serror(fn, __LINE__, "cannot make terminating process %d blocking\n", p->pid);
    default: return serror(fn, __LINE__, "unknown state %d for process %d\n", p->state, p->pid);
  }
  // Noted before the state is overwritten, since only a process coming out of sleep has its
  // windows refreshed here.
  bool from_sleep = p->state == PS_SLEEPING;
  pgrp_waiter_add(p);
  if (from_sleep && (p->ui_flags & 0x6) == 0x6) vm_ui.refresh_windows(p);
  p->state = PS_BLOCKING;
  q_append(blocking_queue, p);
  strace(fn, "process %d blocking\n", p->pid);
  vm_ui.resend_status(p);
}

// A sleeping process is on no group waiter list, so neither wake_group nor wake_process reaches
// it.
void make_sleeping(proc_header *p) {
  static const char fn[] = "make_sleeping";
  if (p->state == PS_SLEEPING) return;
  switch (p->state) {
    case PS_INIT: break;
    case PS_RUNNING: q_remove(running_queue, p); break;
    case PS_BLOCKING:
      q_remove(blocking_queue, p);
      pgrp_waiter_remove(p);
      break;
    case PS_TERMINATING: return serror(fn, __LINE__, "cannot make terminating process %d sleeping\n", p->pid);
    default: return serror(fn, __LINE__, "unknown state %d for process %d\n", p->state, p->pid);
  }
  p->state = PS_SLEEPING;
  q_append(sleeping_queue, p);
  strace(fn, "process %d sleeping\n", p->pid);
}

void make_terminating(proc_header *p) {
  static const char fn[] = "make_terminating";
  if (p->state == PS_TERMINATING) return strace(fn, "process %d allready terminating\n", p->pid);
  // The old queue is found from the old state, so this has to happen before the state is changed.
  if (proc_queue *q = queue_of(p->state)) q_remove(*q, p);
  if (p->state == PS_BLOCKING) pgrp_waiter_remove(p);
  p->state = PS_TERMINATING;
  q_append(terminating_queue, p);
  if (low_memory_target() && is_xml_handler(p->program)) low_memory_disarm();
  strace(fn, "process %d terminating\n", p->pid);
}

void wake_process(int32_t pid) {
  if (proc_header *p = find_process(pid); p && p->state == PS_BLOCKING) make_running(p);
}

// The profiler and the hooks run first, while the process is still on its old queue and keeps its
// session name and resources. The record itself is not released here; schedule does that later.
// Null and the initial process are ignored.
void end_process(proc_header *p, int how) {
  if (!p || p == initial_process) return;
  vm_start_timing_end(p);
  vm_debugger.prof_end(p, how);
  vm_sched_hooks.process_ended(p);
  vm_sched_hooks.child_end_event(p);
  vm_sched_hooks.vms_ended(p);
  if (p == cur_proc) {
    // The refund reads slice_count, so it must come before the counter is zeroed.
    drop_rest_of_slice(p);
    vm_regs.vm_flags |= VM_CPU_EXIT;
    vm_regs.slice_count = 0;
  }
  make_terminating(p);
  if (p->phase == 0) process_destroy_fase_1(p);
  // A process that entered with phase 0 has just reached phase 1, so its parent is told within the
  // same call.
  if (p->phase == 1 || p->phase == 2) update_process_state(p);
}

void kill_pid(int32_t pid) {
  if (proc_header *p = find_process(pid)) end_process(p, 0);
}

// Decides whether an ended process may be released (phase 3) or must wait as a zombie (phase 2).
// Without a living parent it is released. A parent with bit 0x20 in its mask takes one child at a
// time, so while that bit is pending the next child waits. Other parents are woken only if they
// are waiting or share the child's group.
void update_process_state(proc_header *p) {
  static const char fn[] = "update_process_state";
  if (p->ppid == 0) {
    p->phase = 3;
    return;
  }
  proc_header *parent = find_process(p->ppid);
  if (!parent) {
    strace(fn, "parent process %d is probably killed\n", p->ppid);
    p->phase = 3;
    p->ppid = 0;
    return;
  }
  bool wake;
  if (parent->sig_mask & 0x20) {
    if (parent->sig_pending & 0x20) {
      if (p->phase != 2) strace(fn, "process %d turned into a zombie\n", p->pid);
      p->phase = 2;
      return;
    }
    wake = true;
  } else {
    wake = (flags_of(parent) & VM_WAITING) || p->pgrp == parent->pgrp;
  }
  p->phase = 3;
  if (parent->nchildren) parent->nchildren--;
  if (!wake) return;
  strace(fn, "process %d awakens parent %d\n", p->pid, parent->pid);
  parent->sig_pending |= 0x20;
  parent->child_pid = p->pid;
  // The result changes owner: the parent's earlier one is freed, and the child's pointer is
  // cleared so that the second destroy phase does not free it again.
  if (parent->result) al_free(parent->result);
  parent->result = p->result;
  p->result = nullptr;
  if (parent->state == PS_SLEEPING) {
    // A parent that wants display input and has none would only be sent to the blocking queue by
    // the next pass, so it goes there directly.
    if ((flags_of(parent) & VM_DS_RETRY) && !process_has_input(parent))
      make_blocking(parent);
    else
      make_running(parent);
  }
}

void write_time_history(proc_header *p) {
  if (!p->start_time) return;
  std::string path = std::string(al_vse_dir()) + "/lib/TIME.HIS";
  // 0664, not world-writable: the umask is cleared for the open and restored after it.
  mode_t old = umask(0);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
  umask(old);
  if (fd < 0) return;
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  const int32_t *s = p->start_time;
  char line[256];
  // Start and end are written in the same column order, with two-digit years: a tm_year of 125
  // gives 2025 and is written as 25. The company comes from the current process, not from p.
  int n = std::snprintf(line, sizeof line, "%03d|%-8.8s|%-13.13s|%02d|%02d|%02d|%02d|%02d|%02d|%02d|%02d|%02d|%02d\n",
                        cur_proc ? cur_proc->company : 0, al_current_user(), p->session, s[3], s[4], s[5] % 100,
                        s[2], s[1], t.tm_mday, t.tm_mon + 1, (t.tm_year + 1900) % 100, t.tm_hour, t.tm_min);
  if (n > 0) {
    // snprintf returns the length it wanted, so a line of 256 characters or more is cut to the 255
    // that were stored. A single write in append mode keeps the line in one piece when several
    // shells use the file.
    ssize_t w = write(fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    (void)w;
  }
  close(fd);
}

// Releases what the process holds but keeps its record in the table and on the terminating queue,
// so that the parent can still be told about it.
void process_destroy_fase_1(proc_header *p) {
  static const char fn[] = "process_destroy_fase_1";
  strace(fn, "process %d \n", p->pid);
  if (p->state != PS_TERMINATING) make_terminating(p);
  if (p->phase != 0) return serror(fn, __LINE__, "process is allready in fase %d\n", p->phase);
  // Must come before the session name is replaced by "<defunct>", because the history line
  // contains it.
  if (vm_time_history) write_time_history(p);
  if (p == initial_process) return serror(fn, __LINE__, "cannot unlink initial process\n");
  al_timer_kill_all(p->pid);
  vm_builtins.end_process_tables(p);
  vm_builtins.process_release_1(p);
  p->phase = 1;
  std::snprintf(p->session, sizeof p->session, "%s", "<defunct>");
  vm_ui.process_gone(p, true);
  vm_sched_hooks.vms_destroyed(p);
}

void process_destroy_fase_2(proc_header *p) {
  static const char fn[] = "process_destroy_fase_2";
  strace(fn, "process %d \n", p->pid);
  if (p == initial_process) return serror(fn, __LINE__, "cannot unlink initial process\n");
  // The live registers belong to the process about to vanish, so the initial process and its
  // registers take their place.
  if (p == cur_proc) {
    strace(fn, "should not unlink current process\n");
    cur_proc = initial_process;
    if (initial_process) vm_regs = initial_process->regs;
  }
  if (p->state != PS_TERMINATING) return serror(fn, __LINE__, "process %d has wrong state %d\n", p->pid, p->state);
  q_remove(terminating_queue, p);
  proc_header *keep = cur_proc;
  cur_proc = p;  // the loader and the built-ins release the current process's data
  vm_builtins.process_release_2(p);
  release_process_objects(p);
  cur_proc = keep;
  table_remove(p);
  // Still set only if no parent took the result over.
  if (p->result) al_free(p->result);
  p->result = nullptr;
  if (parked == p) parked = nullptr;
  al_group_delete(p->mem_group);  // the record lives in it
}

// Releases a process at once, even a zombie. It does not go through update_process_state, so it
// does not wake the parent itself.
void process_unlink(proc_header *p) {
  if (p == initial_process) return;
  if (p->phase == 0) {
    process_destroy_fase_1(p);
    process_destroy_fase_2(p);
  } else if (p->phase <= 3) {
    process_destroy_fase_2(p);
  } else {
    serror("process_unlink", __LINE__, "destroy fase %d\n", p->phase);
  }
}

// Replaces the rest of the running slice by the bonus: with 40 ticks left and a bonus of 500,
// ticks drops by 40 and rises by 500. The VM_BONUS test stops a second call from charging the
// bonus again.
void add_bonus_ticks() {
  proc_header *p = cur_proc;
  if (!p || p->bonus_ticks <= 0 || (vm_regs.vm_flags & VM_BONUS)) return;
  drop_rest_of_slice(p);
  vm_regs.vm_flags |= VM_BONUS;
  vm_regs.slice_count = p->bonus_ticks;
  p->ticks += p->bonus_ticks;
  strace("add_bonus_ticks", "Boosting current cpu\n");
}

void del_bonus_ticks() {
  proc_header *p = cur_proc;
  if (!p || p->bonus_ticks <= 0) return;
  drop_rest_of_slice(p);
  vm_regs.vm_flags &= ~VM_BONUS;
  vm_regs.slice_count = 0;
  strace("del_bonus_ticks", "Loosing bonus ticks\n");
}

namespace {

// Zombies are asked about again on each call, so one moves on once its parent has cleared the
// pending bit or is gone.
void reap_pass_1() {
  for (proc_header *p = terminating_queue.head, *n; p; p = n) {
    n = p->next;
    if (p->phase == 0) process_destroy_fase_1(p);
    else if (p->phase == 1 || p->phase == 2) update_process_state(p);
  }
}

// Works on the live registers, so the chosen process must already be switched in. The bonus is
// handed out again for as long as VM_BONUS is set; a one-shot slice replaces the normal one once.
void give_slice(proc_header *p) {
  if (p->bonus_ticks > 0 && (vm_regs.vm_flags & VM_BONUS)) {
    vm_regs.slice_count = p->bonus_ticks;
    p->ticks += p->bonus_ticks;
    return;
  }
  if (p->one_shot_slice) {
    vm_regs.slice_count = p->one_shot_slice;
    p->one_shot_slice = 0;
  } else {
    vm_regs.slice_count = p->time_slice;
  }
  p->ticks += p->time_slice;
}

}  // namespace

time_t vm_last_activity() { return last_activity; }
#ifdef NTV_TEST_SEAMS
void vm_set_last_activity_for_test(time_t at) { last_activity = at; }
#endif

// Answers 0 when the caller's interpreter loop may go on with cur_proc, and 1 when it has to
// return.
int schedule() {
  static const char fn[] = "schedule";
  vm_sched_hooks.serve_signals();  // a SIGINT or SIGTERM ends the shell here while a process keeps running
  if (session_timeout > 0) last_activity = time(nullptr);
  proc_header *cur = cur_proc == initial_process ? nullptr : cur_proc;
  if (cur) strace(fn, "start - proces_header = %d\n", cur->pid);
  else strace(fn, "start - proces_header == NULL\n");
  if (cur) {
    // The current process falls back to its base priority, while the others keep what they gained
    // by waiting.
    cur->priority = int16_t(20 - cur->nice);
    cur->regs.vm_flags = vm_regs.vm_flags;
  }
  low_memory_pass();
  if (terminating_queue.head) reap_pass_1();
  // Input poll. The timers that are due run with it: a process sleeping on an alarm must wake
  // while others keep running, not only when the shell waits in the multiplexer.
  if (poll_count >= poll_interval && (blocking_queue.head || sleeping_queue.head)) {
    al_timer_run();
    if (vm_ui.poll_input()) {
      vm_ui.dispatch_input();
      // Input makes polling four times as frequent, and each empty poll then relaxes it by one
      // pass: an interval of 40 drops to 10 and climbs back to maxinterval step by step.
      poll_interval >>= 2;
    } else if (poll_interval < maxinterval) {
      poll_interval++;
    }
    poll_count = 0;
  } else {
    if (!blocking_queue.head && poll_interval < maxinterval) poll_interval = maxinterval;
    poll_count++;
  }
  if (cur && (vm_regs.vm_flags & VM_CPU_EXIT) && cur->state != PS_TERMINATING)
    strace(fn, "process %d has CPU_EXIT flag in wrong queue\n", cur->pid);
  if (cur && cur->state == PS_RUNNING && (vm_regs.vm_flags & VM_DS_RETRY) && !process_has_input(cur)) {
    cur->regs = vm_regs;
    make_blocking(cur);
    strace(fn, "current process %d to blocking queue, ip=%d\n", cur->pid, vm_ui.pending_input_count(cur));
  }
  int answer = 0;
  // The slice counter doubles as a request: special SLICE_ values in it ask for something other
  // than a normal switch.
  int32_t request = vm_regs.slice_count;
  // The process gives up the interpreter but stays on its queue with its registers saved, so a
  // later pass can choose it again.
  if (cur && request == SLICE_PARK) {
    parked = cur;
    cur->regs = vm_regs;
    cur_proc = nullptr;
    vm_regs.slice_count = 0;
    return 1;
  }
  if (cur && (request == SLICE_SWITCH_BUILD || request == SLICE_SAME_PROCESS)) {
    answer = request == SLICE_SWITCH_BUILD ? 1 : 0;
  } else {
    proc_header *cand = nullptr;
    // Repeats because the walk below can send the last running process to the blocking queue,
    // which leaves no candidate and means waiting for input again.
    for (;;) {
      if (!running_queue.head) {
        if (!blocking_queue.head && !sleeping_queue.head) {
          // No process left.
          if (sleeping_queue.head) serror(fn, __LINE__, "sleeping processes terminated\n");
          if (blocking_queue.head) serror(fn, __LINE__, "blocking processses terminated\n");
          if (cur_proc && cur_proc != initial_process) cur_proc->regs = vm_regs;
          cur_proc = initial_process;
          if (initial_process) vm_regs = initial_process->regs;
          vm_sched_hooks.all_ended();
          return 1;
        }
        strace(fn, "no running process - blocking\n");
        while (!running_queue.head && (blocking_queue.head || sleeping_queue.head)) {
          vm_ui.waiting(true);
          if (IpcHandleInput(-1) > 0 && vm_ui.poll_input()) vm_ui.dispatch_input();
          vm_ui.waiting(false);
        }
      }
      // Starting with the current process lets it win a tie, since a rival needs a strictly higher
      // priority.
      cand = cur && cur->state == PS_RUNNING ? cur : nullptr;
      for (proc_header *p = running_queue.head, *n; p; p = n) {
        n = p->next;
        uint32_t f = flags_of(p);
        if ((f & VM_CPU_EXIT) && sched_debug()) {
          strace(fn, "process %d with CPU_EXIT flag\n", p->pid);
          continue;
        }
        if ((f & VM_DS_RETRY) && !process_has_input(p)) {
          if (p == cur_proc) p->regs = vm_regs;
          make_blocking(p);
          strace(fn, "process %d has no input\n", p->pid);
          if (cand == p) cand = nullptr;
          continue;
        }
        // Waiting raises priority. Take A (current) ahead of B, both with nice 0 and priority 20.
        // In the first pass both reach 40 and A stays. In the second A is reset and reaches 40
        // again while B reaches 60 and wins. From then on they alternate.
        p->priority = int16_t(p->priority + 20);
        if (!cand || cand->priority < p->priority) cand = p;
      }
      if (cand) break;
    }
    if (cand != cur_proc) {
      if (cur_proc && cur_proc != initial_process) {
        // The profiler closes its account before the registers are exchanged. After a park
        // cur_proc is null and there is nothing to save.
        vm_debugger.prof_switch_out(cur_proc);
        cur_proc->regs = vm_regs;
      }
      vm_regs = cand->regs;
      cur_proc = cand;
      // With -1 the process keeps the data language of the one that ran before it.
      if (cand->data_lang != -1) vm_sched_hooks.set_data_lang(cand->data_lang);
      vm_debugger.prof_switch_in(cand);
      vm_sched_hooks.set_time_zone(cand->tz);
    }
  }
  give_slice(cur_proc);
  // Records are released only after the switch, because the switch still writes the registers of
  // the old process into its record.
  if (terminating_queue.head) {
    reap_pass_1();
    for (proc_header *p = terminating_queue.head, *n; p; p = n) {
      n = p->next;
      // Phase 2 marks a zombie, which stays queued until its parent can take the news.
      if (p->phase != 2) process_destroy_fase_2(p);
    }
  }
  strace(fn, "end - proces_header = %d\n", cur_proc ? cur_proc->pid : -1);
  return answer;
}

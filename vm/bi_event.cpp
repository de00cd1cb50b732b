// Events of the 4GL processes: the layouts that map an event record onto its long-array form,
// the per-process and per-group queues with post / peek / next, the child-end and timer events,
// and the built-ins that wait for, inspect, send and select events, and set and kill timers.
#include "vm/bi_event.h"

#include <climits>
#include <cstring>

#include "base/al_list.h"
#include "base/al_mem.h"
#include "base/al_timer.h"
#include "base/debug_bits.h"
#include "vm/bi_vms.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_messages.h"
#include "vm/vm_process.h"
#include "vm/vm_sched.h"
#include "vm/vm_seams.h"

// One queued event; an extended event carries the display server's attribute list.
struct ds_event_node {
  ds_event_node *next;
  DsEvent event;
  void *attrs;
};
// A first-in first-out queue of events, in the memory group of its owner.
struct ds_event_queue {
  ds_event_node *head, *tail;
  int32_t count;
};

namespace {

// ---- Layouts -------------------------------------------------------------------------------

// One element of the long form: its byte offset in the record and whether it is a signed
// 16-bit field.
struct Field {
  uint8_t offset;
  bool half;
};
struct Layout {
  int count;  // elements after the type
  Field fields[11];
};

// A 32-bit word and a signed 16-bit half at a byte offset.
constexpr Field W(int offset) { return Field{uint8_t(offset), false}; }
constexpr Field H(int offset) { return Field{uint8_t(offset), true}; }

constexpr Layout kButton = {7, {W(8), W(12), W(16), W(24), W(20), W(28), W(32)}};
constexpr Layout kMotion = {6, {W(8), W(12), W(16), W(20), W(24), W(28)}};
constexpr Layout kKey = {7, {W(8), W(12), W(16), W(20), W(28), W(32), W(24)}};
constexpr Layout kWindow = {5, {W(8), W(12), W(16), W(20), W(24)}};
constexpr Layout kTwo = {2, {W(8), W(12)}};
constexpr Layout kOne = {1, {W(8)}};
constexpr Layout kThree = {3, {W(8), W(12), W(16)}};
constexpr Layout kFour = {4, {W(8), W(12), W(16), W(20)}};
constexpr Layout kFourHalf = {4, {W(8), W(12), W(16), H(20)}};
constexpr Layout kGrid = {11, {W(8), W(12), W(16), W(20), W(24), W(28), W(32), W(36), W(40), H(44), H(46)}};

// The layout of each type 0..37; null: no conversion.
constexpr const Layout *kLayouts[DS_LAST_EVENT_TYPE + 1] = {
    nullptr,     &kButton, &kButton,  &kMotion,   &kKey,    &kWindow,   &kWindow,  &kTwo,     // 0-7
    &kOne,       &kThree,  &kWindow,  &kWindow,   &kOne,    nullptr,    &kButton,  &kThree,   // 8-15
    &kOne,       &kFour,   &kThree,   &kThree,    &kTwo,    &kThree,    nullptr,   &kFourHalf,  // 16-23
    nullptr,     &kFour,   &kFour,    &kWindow,   &kThree,  &kGrid,     nullptr,   &kTwo,     // 24-31
    &kWindow,    &kFourHalf, &kTwo,   &kOne,      nullptr,  &kFour,                           // 32-37
};

constexpr const char *kNames[DS_LAST_EVENT_TYPE + 1] = {
    "DsNnoEvent",        "DsNbuttonPress",     "DsNbuttonRelease", "DsNmotionNotify",   "DsNkeyPress",
    "DsNmoveWindow",     "DsNresizeWindow",    "DsNmenuSelect",    "DsNfieldSelect",    "DsNscrollbarSelect",
    "DsNenterNotify",    "DsNleaveNotify",     "DsNsetFocus",      "DsNoptionSelect",   "DsNbuttonDPress",
    "DsNclientMessage",  "DsNtimerEvent",      "DsNbuttonSelect",  "DsNbucketMessage",  "DsNprocessEvent",
    "DsNchangeFocus",    "DsNsliderSelect",    "DsNcheckBoxSelect", "DsNlistBoxSelect", "DsNradioBoxSelect",
    "DsNarmButton",      "DsNdisarmButton",    "DsNoleEvent",      "DsNtermination",    "DsNgridEvent",
    "DsNDLLEvent",       "DsNtabSelect",       "DsNhelpEvent",     "DsNtreeSelect",     "DsNioEvent",
    "DsNnavigatorEvent", "DsNtreeSelect",      "DsNchannelEvent",
};

const Layout *layout_of(int32_t type) {
  return type >= 0 && type <= DS_LAST_EVENT_TYPE ? kLayouts[type] : nullptr;
}

// ---- Queues --------------------------------------------------------------------------------

// The nodes: a pool of static ones on a free list, taken from its head; when it is empty a node
// is allocated, and an allocated node is freed instead of returned.
constexpr int kPoolNodes = 100;
ds_event_node pool_nodes[kPoolNodes];
ds_event_node *free_nodes = nullptr;
bool pool_ready = false;

bool from_pool(const ds_event_node *n) { return n >= pool_nodes && n < pool_nodes + kPoolNodes; }

ds_event_node *new_node() {
  if (!pool_ready) {
    for (int i = kPoolNodes - 1; i >= 0; --i) {
      pool_nodes[i].next = free_nodes;
      free_nodes = &pool_nodes[i];
    }
    pool_ready = true;
  }
  ds_event_node *n = free_nodes;
  if (n) {
    free_nodes = n->next;
    *n = ds_event_node{};
    return n;
  }
  return static_cast<ds_event_node *>(al_alloc(sizeof(ds_event_node), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
}

// The node's end: its attribute list to the process that took the event (null: dropped).
void release_node(ds_event_node *n, proc_header *taker) {
  if (n->attrs) vm_ui.event_attributes(taker, n->attrs);
  n->attrs = nullptr;
  if (from_pool(n)) {
    n->next = free_nodes;
    free_nodes = n;
  } else {
    al_free(n);
  }
}

// The queue of a process group (events addressed to the group); kept while it holds events.
struct GroupQueue {
  int32_t pgrp;
  ds_event_queue queue;
};
AlList *group_queues = nullptr;

int no_order(void *, void *) { return 0; }
int same_group(void *key, void *data) { return *static_cast<int32_t *>(key) == static_cast<GroupQueue *>(data)->pgrp; }
void free_group(void *data) {
  auto *g = static_cast<GroupQueue *>(data);
  for (ds_event_node *n = g->queue.head, *next; n; n = next) {
    next = n->next;
    release_node(n, nullptr);
  }
  al_free(g);
}

GroupQueue *find_group(int32_t pgrp, bool create) {
  if (!group_queues) {
    if (!create) return nullptr;
    group_queues = al_list_create(no_order, same_group, free_group);
  }
  al_list_find(group_queues, &pgrp);
  if (al_list_valid(group_queues)) return static_cast<GroupQueue *>(al_list_data(group_queues));
  if (!create) return nullptr;
  auto *g = static_cast<GroupQueue *>(al_alloc(sizeof(GroupQueue), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  g->pgrp = pgrp;
  al_list_insert(group_queues, g);
  return g;
}

void drop_group_if_empty(GroupQueue *g) {
  if (g->queue.count) return;
  al_list_find(group_queues, &g->pgrp);
  if (al_list_valid(group_queues)) al_list_delete_current(group_queues);
}

bool append(ds_event_queue *q, const DsEvent *ev, void *attrs) {
  ds_event_node *n = new_node();
  if (!n) return false;
  n->event = *ev;
  n->attrs = attrs;
  if (q->tail) q->tail->next = n; else q->head = n;
  q->tail = n;
  q->count++;
  return true;
}

void take_first(ds_event_queue *q, proc_header *taker) {
  ds_event_node *n = q->head;
  q->head = n->next;
  if (!q->head) q->tail = nullptr;
  q->count--;
  release_node(n, taker);
}

// A process that can receive events: alive and not the initial process.
bool receives_events(const proc_header *p) {
  return p && p != initial_process && p->phase == 0 && p->state != PS_TERMINATING && p->state != PS_ENDED;
}

// A process waiting for input or events blocks; a new event lets it run again.
void wake(proc_header *p) {
  if (p->state == PS_BLOCKING) make_running(p);
}

}  // namespace

const char *ds_event_name(int32_t type) {
  return type >= 0 && type <= DS_LAST_EVENT_TYPE ? kNames[type] : "DsNunknownEvent";
}

int ds_event_long_count(int32_t type) {
  const Layout *l = layout_of(type);
  return l ? l->count : -1;
}

bool longs_to_event(const int32_t *array, DsEvent *ev) {
  const Layout *l = layout_of(array[0]);
  if (!l) return false;
  ev->type = array[0];
  auto *bytes = reinterpret_cast<unsigned char *>(ev);
  for (int i = 0; i < l->count; ++i) {
    const Field &f = l->fields[i];
    if (f.half) {
      // Only the low 16 bits of the element fit the field.
      auto v = int16_t(uint16_t(uint32_t(array[i + 1]) & 0xFFFFu));
      std::memcpy(bytes + f.offset, &v, sizeof v);
    } else {
      std::memcpy(bytes + f.offset, &array[i + 1], sizeof(int32_t));
    }
  }
  return true;
}

bool event_to_longs(const DsEvent *ev, int32_t *array) {
  const Layout *l = layout_of(ev->type);
  if (!l) return false;
  array[0] = ev->type;
  const auto *bytes = reinterpret_cast<const unsigned char *>(ev);
  for (int i = 0; i < l->count; ++i) {
    const Field &f = l->fields[i];
    if (f.half) {
      int16_t v;
      std::memcpy(&v, bytes + f.offset, sizeof v);
      array[i + 1] = v;
    } else {
      std::memcpy(&array[i + 1], bytes + f.offset, sizeof(int32_t));
    }
  }
  return true;
}

int post_event(const DsEvent *ev) { return post_event_attributes(ev, nullptr); }

int post_event_attributes(const DsEvent *ev, void *attrs) {
  if (!ev || ev->target <= 0) return 0;
  proc_header *p = find_process(ev->target);
  if (!receives_events(p)) return 0;
  if (!p->event_queue)
    p->event_queue = static_cast<ds_event_queue *>(al_alloc(sizeof(ds_event_queue), AL_BY_ID | AL_ZERO, p->mem_group));
  if (!p->event_queue || !append(p->event_queue, ev, attrs)) return 0;
  wake(p);
  return 1;
}

int post_group_event(int32_t pgrp, const DsEvent *ev) { return post_group_event_attributes(pgrp, ev, nullptr); }

namespace {
// The group whose queue a process reads: its debugger context's while the process is inside the
// debugger (VM flag 0x200), else its own.
int32_t event_group(proc_header *p) { return vm_ui.group_of ? vm_ui.group_of(p) : p->pgrp; }
// A process belongs to its own group and to the group of its debugger context, whether it is
// inside the debugger at the moment or not: events for either are kept for it.
bool in_group(proc_header *p, int32_t pgrp) {
  if (p->pgrp == pgrp) return true;
  return p->dbg_state && vm_debugger.debugged_pgrp && vm_debugger.debugged_pgrp(p) == pgrp;
}
}  // namespace

int post_group_event_attributes(int32_t pgrp, const DsEvent *ev, void *attrs) {
  bool member = false;
  for (proc_header *p = first_process(); p && !member; p = next_process(p))
    member = receives_events(p) && in_group(p, pgrp);
  if (!ev || !member) return 0;
  if (!append(&find_group(pgrp, true)->queue, ev, attrs)) return 0;
  for (proc_header *p = blocking_queue.head, *n; p; p = n) {
    n = p->next;
    if (event_group(p) == pgrp) wake(p);
  }
  return 1;
}

int clear_group_events(int32_t pgrp) {
  GroupQueue *g = find_group(pgrp, false);
  if (!g) return 0;
  int n = g->queue.count;
  while (g->queue.head) take_first(&g->queue, nullptr);
  drop_group_if_empty(g);
  return n;
}

int pgrp_pending_events(proc_header *p) {
  if (!p) return 0;
  GroupQueue *g = find_group(event_group(p), false);
  return g ? g->queue.count : 0;
}

int pending_events(proc_header *p) {
  if (!p) return 0;
  return (p->event_queue ? p->event_queue->count : 0) + pgrp_pending_events(p);
}

int peek_group_event(proc_header *p, DsEvent *ev) {
  GroupQueue *g = p ? find_group(event_group(p), false) : nullptr;
  if (!g || !g->queue.head) return 0;
  *ev = g->queue.head->event;
  return 1;
}

int next_group_event(proc_header *p, DsEvent *ev) {
  if (!peek_group_event(p, ev)) return 0;
  GroupQueue *g = find_group(event_group(p), false);
  take_first(&g->queue, p);
  drop_group_if_empty(g);
  return 1;
}

int peek_event(proc_header *p, DsEvent *ev) {
  if (!p) return 0;
  if (p->event_queue && p->event_queue->head) {
    *ev = p->event_queue->head->event;
    return 1;
  }
  return peek_group_event(p, ev);
}

int next_event(proc_header *p, DsEvent *ev) {
  if (!p) return 0;
  if (p->event_queue && p->event_queue->head) {
    *ev = p->event_queue->head->event;
    take_first(p->event_queue, p);
    return 1;
  }
  return next_group_event(p, ev);
}

int drop_events(proc_header *p, bool (*match)(const DsEvent *ev, intptr_t argument), intptr_t argument) {
  ds_event_queue *q = p ? p->event_queue : nullptr;
  if (!q) return 0;
  int dropped = 0;
  ds_event_node *prev = nullptr;
  for (ds_event_node *n = q->head, *next; n; n = next) {
    next = n->next;
    if (!match(&n->event, argument)) {
      prev = n;
      continue;
    }
    if (prev) prev->next = next; else q->head = next;
    if (q->tail == n) q->tail = prev;
    q->count--;
    release_node(n, nullptr);
    ++dropped;
  }
  return dropped;
}

void release_event_queue(proc_header *p) {
  ds_event_queue *q = p ? p->event_queue : nullptr;
  if (!q) return;
  while (q->head) take_first(q, nullptr);
}

int event_pool_free_count() {
  if (!pool_ready) return kPoolNodes;
  int n = 0;
  for (ds_event_node *f = free_nodes; f; f = f->next) ++n;
  return n;
}

int post_child_end_event(proc_header *p) {
  if (!p || p->ppid == 0) return 0;
  proc_header *parent = find_process(p->ppid);
  if (!parent || !(parent->sig_mask & 0x400)) return 0;
  int32_t longs[DS_EVENT_LONGS] = {DsNprocessEvent, 2, p->pid};
  DsEvent ev{};
  longs_to_event(longs, &ev);
  ev.target = parent->pid;
  return post_event(&ev);
}

void timer_event_callback(AlTimer *timer) {
  int32_t longs[DS_EVENT_LONGS] = {DsNtimerEvent, timer->id};
  DsEvent ev{};
  longs_to_event(longs, &ev);
  ev.target = timer->process;
  if (!post_event(&ev)) al_timer_kill(timer->id);  // its process has gone
}

// ---- Built-ins -----------------------------------------------------------------------------

namespace {

// The event argument of peek.event / next.event: a one-dimensional LONG array.
bool event_array(vm_symbol *s, int32_t **contents, int32_t *elements) {
  void *c = nullptr;
  int32_t sizes[1] = {0};
  if (check_array_dims(s, 1, &c, SYM_LONG, sizes) != 0) return false;
  *contents = static_cast<int32_t *>(c);
  *elements = c ? sizes[0] : 0;
  return true;
}

// peek.event and next.event: the type of the next event; without one the caller waits.
int look_for_event(int argc, bool take) {
  proc_header *p = cur_proc;
  int32_t *contents = nullptr, elements = 0;
  if (argc >= 1 && !event_array(bi_arg(1), &contents, &elements)) return 1;
  if (take) vm_start_timing_end(p);
  DsEvent ev;
  if (!(take ? next_event(p, &ev) : peek_event(p, &ev))) {
    // Nothing yet: the call runs again once input arrives.
    bi_wait(VM_DS_RETRY);
    return BI_DONE;
  }
  vm_regs.vm_flags &= ~VM_DS_RETRY;
  if (take && (vm_trace_word & DBG_MULACT))
    vm_tracef("next.event() %d received event %s\n", p->pid, ds_event_name(ev.type));
  int32_t longs[DS_EVENT_LONGS] = {};
  if (contents && event_to_longs(&ev, longs)) {
    int32_t n = elements < DS_EVENT_LONGS ? elements : DS_EVENT_LONGS;
    std::memcpy(contents, longs, size_t(n) * sizeof(int32_t));
  }
  result_lval(ev.type);
  return 1;
}

int bi_peek_event(int argc) { return look_for_event(argc, false); }
int bi_next_event(int argc) { return look_for_event(argc, true); }

int bi_pending_events(int) {
  result_lval(pending_events(cur_proc));
  return BI_DONE;
}

int bi_select_event_input(int argc) {
  int32_t window = bi_opt_lval(argc, 1);
  int32_t mask = bi_opt_lval(argc, 2);
  proc_header *p = cur_proc;
  if (window != 0) {
    vm_ui.select_input(window, mask, p->pid);
    return BI_DONE;
  }
  if (mask & 0x10000) p->sig_mask |= 0x400; else p->sig_mask &= ~0x400u;
  if (mask & 0x20000) p->sig_mask |= 0x800; else p->sig_mask &= ~0x800u;
  return BI_DONE;
}

int bi_send_event(int argc) {
  if (argc != 2) {
    result_lval(0);
    return BI_DONE;
  }
  vm_symbol *array = bi_arg(1);
  int32_t pid = get_lval(bi_arg(2));
  int32_t *contents = nullptr, elements = 0;
  if (!event_array(array, &contents, &elements)) return BI_DONE;
  int32_t longs[DS_EVENT_LONGS] = {};
  std::memcpy(longs, contents, size_t(elements < DS_EVENT_LONGS ? elements : DS_EVENT_LONGS) * sizeof(int32_t));
  int posted = 0;
  DsEvent ev{};
  if (pid < 1) {
    posted = 0;
  } else if (!longs_to_event(longs, &ev)) {
    // A type without a layout would post a record of undefined contents: refused.
    vm_message(3, MR_EVENT_TYPE, longs[0]);
  } else {
    ev.target = pid;
    posted = post_event(&ev);
  }
  result_lval(posted);
  return BI_DONE;
}

int bi_send_signal(int argc) {
  int32_t v[3] = {};
  for (int i = 0; i < 3 && i < argc; ++i) v[i] = get_lval(bi_arg(i + 1));
  vm_ui.read_signal(v[2], v[1], v[0]);
  return BI_DONE;
}

// set.timer / set.alarm: a timer of the caller in seconds; its id, or -1 when refused.
int start_timer(int argc, int32_t type) {
  int32_t seconds = bi_opt_lval(argc, 1);
  int32_t id = -1;
  if (seconds > INT32_MAX / 1000)
    vm_message(3, MR_TIMER_REFUSED, seconds);
  else
    id = al_timer_create(cur_proc->pid, type, timer_event_callback, seconds * 1000);
  result_lval(id);
  return 1;
}
int bi_set_timer(int argc) { return start_timer(argc, AL_TIMER_REPEAT); }
int bi_set_alarm(int argc) { return start_timer(argc, AL_TIMER_ALARM); }

// kill.timer: removes a timer of the caller (the timers of other processes and of the shell
// are not the program's to remove).
int bi_kill_timer(int argc) {
  if (argc < 1 || !al_timer_list) return BI_DONE;
  int32_t id = get_lval(bi_arg(1));
  al_list_find(al_timer_list, &id);
  if (!al_list_valid(al_timer_list)) return BI_DONE;
  if (static_cast<AlTimer *>(al_list_data(al_timer_list))->process == cur_proc->pid) al_timer_kill(id);
  return BI_DONE;
}

}  // namespace

int post_vms_event(const int32_t *longs, int32_t target_pid) {
  static_assert(VMS_EVENT_LONGS == DS_EVENT_LONGS);
  DsEvent ev{};
  if (!longs_to_event(longs, &ev)) return 0;
  ev.target = target_pid;
  return post_event(&ev);
}

void vm_event_builtins_install() {
  vm_sched_hooks.child_end_event = [](proc_header *p) { post_child_end_event(p); };
  vm_sched_hooks.pending_events = pending_events;
  static constexpr bi_row rows[] = {
      {"select.event.input", bi_select_event_input},
      {"pending.events", bi_pending_events},
      {"peek.event", bi_peek_event},
      {"next.event", bi_next_event},
      {"send.event", bi_send_event},
      {"send.signal", bi_send_signal},
      {"set.timer", bi_set_timer},
      {"set.alarm", bi_set_alarm},
      {"kill.timer", bi_kill_timer},
  };
  bi_install("vm", rows);
}

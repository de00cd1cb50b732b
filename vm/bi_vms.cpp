// vms messages: sending to one process or to the listeners of a mask, the mask file and the
// processes it starts, the waiting receive with its type filter, the mask lists, the shell's
// own messages at process start and end, and the vms.* built-ins.
#include "vm/bi_vms.h"

#include <cstdlib>
#include <cstring>

#include "base/al_hash.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/debug_bits.h"
#include "base/strm.h"
#include "vm/bi_event.h"
#include "vm/bi_process.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_messages.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_sched.h"
#include "vm/vm_symbol.h"
#include "vm/vm_values.h"

namespace {

constexpr int MASK_BUCKETS = 17;
constexpr int LINE_MAX = 255;
constexpr const char *LABEL = "3GL bucket/wait";

bool tracing() { return (vm_trace_word & DBG_MULACT) != 0; }
int32_t pid_of(const proc_header *p) { return p ? p->pid : -1; }
bool alive(const proc_header *p) { return p && p->state != PS_TERMINATING && p->phase == 0; }

AlHashTable *mask_table = nullptr;
bool masks_read = false;
// Set while vms_start_mask_process runs, to stop a start-up message from starting a further
// process.
bool starting_mask_process = false;

// A mask name argument: at most 31 characters, trailing blanks removed.
void mask_arg(vm_symbol *s, char (&out)[VMS_MASK_MAX + 1]) {
  out[0] = 0;
  if (_get_sval(s, out, sizeof out, 0x1 | 0x2) < 0) out[0] = 0;
  // A name of blanks alone becomes empty, which adding and deleting ignore and a send treats as no
  // mask.
  for (size_t n = std::strlen(out); n > 0 && out[n - 1] == ' '; --n) out[n - 1] = 0;
}

// The text argument of a send: at most 16384 characters, cut without a warning.
std::string text_arg(vm_symbol *s) {
  std::string buf(size_t(VMS_TEXT_MAX) + 1, '\0');
  if (_get_sval(s, buf.data(), int(buf.size()), 0x2) < 0) return std::string();
  // The text ends at its first zero byte; text with zero bytes inside needs the five-argument form
  // of vms.send.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// for_all_processes takes a plain function without a context argument, so the message being
// broadcast is passed through this variable. broadcast saves and restores the outer value, which
// keeps a nested broadcast from leaving the wrong message behind.
vms_message *broadcast_message = nullptr;
void broadcast_one(proc_header *p) { send_vms(p, broadcast_message); }
void broadcast(vms_message *m) {
  vms_message *outer = broadcast_message;
  broadcast_message = m;
  for_all_processes(broadcast_one);
  broadcast_message = outer;
}

// Turns the message into one with an event. Elements 0 and 1 are overwritten with the event type
// and the sender's pid whatever the caller supplied, and missing elements become 0. The message
// type is forced to 0, so a receiver with a positive type filter does not see it.
void fill_event(vms_message *m, const int32_t *values, int count) {
  m->has_event = true;
  for (int i = 0; i < VMS_EVENT_LONGS; ++i) m->event[i] = values && i < count ? values[i] : 0;
  m->event[0] = VMS_EVENT_TYPE;
  m->event[1] = pid_of(m->sender);
  m->type = 0;
}

}  // namespace

#ifdef NTV_TEST_SEAMS
int (*vms_post_event)(const int32_t *longs, int32_t target_pid) = post_vms_event;
// Null puts the real posting routine back.
void vms_set_post_event_for_test(int (*post)(const int32_t *longs, int32_t target_pid)) {
  vms_post_event = post ? post : post_vms_event;
}
#else
constexpr auto vms_post_event = post_vms_event;
#endif

// Filter 0 takes every type, a positive one that type alone, and a negative one all types up to
// its absolute value: -5 passes 3 and 5 but not 6. The negation is done in 64 bits because the
// smallest 32-bit value has no positive counterpart.
bool vms_type_passes(int32_t filter, int32_t type) {
  if (filter == 0) return true;
  if (filter > 0) return type == filter;
  return type <= -int64_t(filter);
}

bool vms_has_mask(const proc_header *p, const char *name) {
  for (const vms_mask_node *n = p->vms_masks; n; n = n->next)
    if (std::strcmp(n->name, name) == 0) return true;
  return false;
}

// Ignores an empty name and one already in the list, so a name occurs once and a single delete
// removes it. New names go to the end of the list.
void vms_add_mask(proc_header *p, const char *name) {
  if (!p || !name || !*name || vms_has_mask(p, name)) return;
  size_t len = std::strlen(name);
  // Node and name share one block in the process's memory group: the name starts right behind the
  // node, and one al_free releases both.
  auto *n = static_cast<vms_mask_node *>(
      al_alloc(int32_t(sizeof(vms_mask_node) + len + 1), AL_BY_ID | AL_FREEABLE | AL_ZERO, p->mem_group));
  if (!n) return;
  n->name = reinterpret_cast<char *>(n + 1);
  std::memcpy(n->name, name, len + 1);
  vms_mask_node **tail = &p->vms_masks;
  while (*tail) tail = &(*tail)->next;
  *tail = n;
  if (tracing()) vm_tracef("vms_add_mask '%s' for process %d\n", name, p->pid);
}

void vms_delete_mask(proc_header *p, const char *name) {
  if (!p || !name) return;
  // Walks the links rather than the nodes, so removing the first node needs no special case.
  for (vms_mask_node **at = &p->vms_masks; *at; at = &(*at)->next) {
    if (std::strcmp((*at)->name, name) != 0) continue;
    vms_mask_node *n = *at;
    *at = n->next;
    al_free(n);
    if (tracing()) vm_tracef("vms_delete_mask '%s' for process %d\n", name, p->pid);
    return;
  }
}

// Delivers a message to one process: checks that it can receive and listens to the mask, posts the
// event if there is one, queues a copy of the text and wakes a matching waiter. The message itself
// is only read apart from last_receiver, so the same one can go to many processes and the caller
// may release its text afterwards.
void send_vms(proc_header *r, vms_message *m) {
  // Processes that are ending get nothing, except that the initial process is served in whatever
  // state it is.
  if (!alive(r) && r != initial_process) return;
  if (m->mask && !vms_has_mask(r, m->mask)) return;
  if (m->has_event) {
    if (r->pid == 0) return;
    int32_t longs[VMS_EVENT_LONGS];
    std::memcpy(longs, m->event, sizeof longs);
    // The event goes first: when it cannot be posted, no text is queued and last_receiver stays as
    // it was, so the sender can tell that this process was not reached.
    if (!vms_post_event(longs, r->pid)) return;
  }
  size_t len = m->length < 0 ? std::strlen(m->text ? m->text : "") : size_t(m->length);
  size_t mlen = m->mask ? std::strlen(m->mask) : 0;
  // One block holds the node, the text with its zero and the mask with its zero, in the receiver's
  // memory group. For the text "hi" and the mask "m" the mask starts 3 bytes after the text. The
  // zero after the text comes from AL_ZERO, as only len bytes are copied.
  auto *n = static_cast<vms_node *>(al_alloc(int32_t(sizeof(vms_node) + len + 1 + (m->mask ? mlen + 1 : 0)),
                                             AL_BY_ID | AL_FREEABLE | AL_ZERO, r->mem_group));
  if (!n) return;
  n->text = reinterpret_cast<char *>(n + 1);
  if (len) std::memcpy(n->text, m->text, len);
  if (m->mask) {
    n->mask = n->text + len + 1;
    std::memcpy(n->mask, m->mask, mlen + 1);
  }
  n->sender = pid_of(m->sender);
  n->type = m->type;
  n->length = int32_t(len);
  // Appended at the tail, so messages that pass the same filter are received in the order they
  // were sent.
  if (r->vms_tail) r->vms_tail->next = n; else r->vms_head = n;
  r->vms_tail = n;
  if (tracing())
    vm_tracef("send_vms %d to %d %s '%.*s' mask '%s'\n", n->sender, r->pid, m->has_event ? "include event" : "",
              int(len), n->text, m->mask ? m->mask : "null");
  // A waiter is woken only by a message its filter accepts; otherwise it would run and find
  // nothing to take. The current process is already running and is left alone.
  if (r != cur_proc && (proc_regs(r).vm_flags & VM_AWAIT_VMS) &&
      (!r->vms_waiting || vms_type_passes(r->vms_wanted_type, m->type)))
    make_running(r);
  // A broadcast overwrites this at each delivery, so it ends as the pid of the last process
  // reached.
  m->last_receiver = r->pid;
}

// The common path of all sends that may use the mask file. With a pid the message goes to that
// process alone, which must still listen to the mask if one is given. With pid 0 it goes to all
// listeners of the mask, and if there are none, a process is started from the mask file and gets
// it. The result is the last receiver's pid, or 0 when nobody was reached.
int32_t vms_send_message_from(proc_header *sender, const int32_t *values, int count, const char *text, int32_t length,
                              int32_t type, const char *mask, int32_t pid) {
  vms_message m{};
  m.text = text ? text : "";
  m.length = length;
  m.mask = mask && *mask ? mask : nullptr;
  m.sender = sender;
  m.type = type;
  // A non-null values pointer makes this an event message even with count 0, and fill_event then
  // replaces the type given above.
  if (values) fill_event(&m, values, count);
  if (pid != 0) {
    if (proc_header *r = find_process(pid)) send_vms(r, &m);
    return m.last_receiver;
  }
  if (!m.mask) return 0;
  broadcast(&m);
  if (m.last_receiver != 0) return m.last_receiver;
  // Reached only when the broadcast found no listener; the first such call reads the mask file.
  vms_mask_record *rec = vms_read_masks(m.mask);
  if (!rec) return 0;
  proc_header *np = vms_start_mask_process(rec);
  if (!np) return 0;
  send_vms(np, &m);
  if (m.last_receiver != np->pid) {
    m.mask = nullptr;  // the started process does not listen to the mask: it gets it all the same
    send_vms(np, &m);
  }
  return m.last_receiver;
}

int32_t vms_send_message(const int32_t *values, int count, const char *text, int32_t length, int32_t type,
                         const char *mask, int32_t pid) {
  return vms_send_message_from(cur_proc, values, count, text, length, type, mask, pid);
}

// Takes the first queued message that passes the filter; earlier ones that do not pass stay in
// place. Returns 0 when the caller can go on, which with no_wait includes the case of no message
// (sender -1, empty text). Returns -1 when the process was put to sleep, and the built-in must
// then return without setting a result. It needs a current process.
int vms_receive(int32_t *sender, std::string *text, char *mask, int mask_size, int no_wait, int32_t filter,
                int peek) {
  proc_header *p = cur_proc;
  vms_node *prev = nullptr, *n = p->vms_head;
  while (n && !vms_type_passes(filter, n->type)) {
    prev = n;
    n = n->next;
  }
  if (mask && mask_size > 0) mask[0] = 0;
  if (!n) {
    text->clear();
    if (no_wait) {
      *sender = -1;
      return 0;
    }
    // send_vms reads the flag, vms_waiting and vms_wanted_type to decide whether to wake this
    // process, so all three are set before it goes to sleep.
    vm_regs.vm_flags |= VM_AWAIT_VMS;
    p->vms_waiting = 1;
    p->vms_wanted_type = filter;
    make_sleeping(p);
    bi_wait(0, BI_MESSAGE_WAIT);
    return -1;
  }
  // A sender with an explicit length may queue more than VMS_TEXT_MAX bytes; the excess is cut
  // here and is gone once the node is freed.
  text->assign(n->text, size_t(n->length < VMS_TEXT_MAX ? n->length : VMS_TEXT_MAX));
  *sender = n->sender;
  if (mask && mask_size > 0 && n->mask) {
    std::strncpy(mask, n->mask, size_t(mask_size - 1));
    // strncpy writes no zero when the mask fills the buffer.
    mask[mask_size - 1] = 0;
  }
  if (tracing())
    vm_tracef("%s_vms %d from %d '%.*s' mask '%s'\n", peek ? "peek" : "receive", p->pid, n->sender,
              int(text->size()), text->c_str(), n->mask ? n->mask : "null");
  // A peek leaves the message queued and the waiting state untouched.
  if (peek) return 0;
  if (prev) prev->next = n->next; else p->vms_head = n->next;
  // When the last node is taken the tail steps back to the one before it, or to null for an empty
  // queue. send_vms relies on this: a stale tail would make it link the next message to freed
  // memory.
  if (p->vms_tail == n) p->vms_tail = prev;
  al_free(n);
  vm_debugger.sys_s_auto_off("vms.receive", "vms.receive", BI_MESSAGE_WAIT, LABEL);
  // The wait is over; leaving the flag set would let later sends wake the process while it waits
  // for something else.
  vm_regs.vm_flags &= ~VM_AWAIT_VMS;
  p->vms_waiting = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The mask file

bool vms_parse_mask_line(const char *line, std::string *mask, std::string *object, bool *auto_mask, bool *boot) {
  // Splits a line into trimmed fields at colons and commas: mask, object, automatic mask, boot.
  // The line "ord : bin/ord : y : boot" gives the mask ord and the object bin/ord with both flags
  // true. Three to seven fields are accepted, and the outputs are written only when the line is
  // valid.
  std::string fields[8];
  int count = 0;
  const char *p = line;
  for (;;) {
    const char *end = p;
    while (*end && *end != ':' && *end != ',') ++end;
    // Stops before a ninth field would be stored beyond the array.
    if (count == 8) return false;  // 8 or more fields
    const char *a = p, *b = end;
    auto around = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\''; };
    while (a < b && around(*a)) ++a;
    while (b > a && around(b[-1])) --b;
    fields[count++].assign(a, size_t(b - a));
    if (!*end) break;
    p = end + 1;
  }
  if (count >= 8 || count < 3) return false;
  // Tested after trimming, so an indented comment line, or one starting with a quote, is
  // recognised too.
  if (!fields[0].empty() && fields[0][0] == '#') return false;
  if (fields[0].empty() || fields[1].empty()) return false;
  *mask = fields[0];
  *object = fields[1];
  *auto_mask = !fields[2].empty() && fields[2][0] == 'y';
  *boot = count >= 4 && fields[3] == "boot";
  return true;
}

namespace {

AlHashTable *table() {
  // Made on first use, so the table can be searched or walked before the file is read and again
  // after vms_mask_table_reset.
  if (!mask_table) {
    vms_mask_record sample{};
    mask_table = al_hash_create(AL_HASH_PTR_KEY, &sample.link, &sample.name, &sample, MASK_BUCKETS, nullptr);
  }
  return mask_table;
}

void add_record(const std::string &mask, const std::string &object, bool auto_mask, bool boot) {
  if (al_hash_find(table(), mask.c_str())) return;  // the first line of a name holds
  // Record, mask name and object name share one block; the 2 extra bytes are the two terminating
  // zeros. It is allocated without a process's group, since the table serves the whole shell.
  auto *r = static_cast<vms_mask_record *>(
      al_alloc(int32_t(sizeof(vms_mask_record) + mask.size() + object.size() + 2), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!r) return;
  r->name = reinterpret_cast<char *>(r + 1);
  std::memcpy(r->name, mask.c_str(), mask.size() + 1);
  r->object = r->name + mask.size() + 1;
  std::memcpy(r->object, object.c_str(), object.size() + 1);
  r->auto_mask = auto_mask;
  r->boot = boot;
  al_hash_insert(table(), r);
}

}  // namespace

int vms_read_mask_stream(STRM *s) {
  int added = 0;
  for (;;) {
    char line[LINE_MAX + 1];
    int n = 0, c;
    bool too_long = false;
    while ((c = sgetc(s)) != -1 && c != '\n') {
      // Past the limit the characters are still read up to the line's end, so that the next pass
      // starts at a new line.
      if (n < LINE_MAX) line[n++] = char(c); else too_long = true;
    }
    // Only an end of file with nothing before it stops here; a last line without a newline is
    // still parsed, and the loop ends at the second test.
    if (c == -1 && n == 0) break;
    line[n] = 0;
    std::string mask, object;
    bool auto_mask, boot;
    // A line longer than the limit is skipped whole: no part of it is read as a line of its own.
    if (!too_long && vms_parse_mask_line(line, &mask, &object, &auto_mask, &boot)) {
      // add_record does not report a duplicate or a failed allocation, so the growth of the table
      // tells whether the line added a record.
      int before = al_hash_count(table());
      add_record(mask, object, auto_mask, boot);
      added += al_hash_count(table()) - before;
    }
    if (c == -1) break;
  }
  return added;
}

// Loads the mask file if that was not yet tried, then looks the name up; a null name only loads.
vms_mask_record *vms_read_masks(const char *name) {
  if (!masks_read) {
    // Set before the open, so a file that cannot be opened gives one message and is not tried
    // again until vms_mask_table_reset.
    masks_read = true;  // one attempt per shell
    table();
    const char *file = al_getenv0("VMS_MASK_FILE");
    // The variable names a file of its own (an absolute name as it is); the default lies under
    // the installation root.
    STRM *s = file && *file == '/' ? sopen_default(file, "rt") : al_vse_sopen_rt("%s", file && *file ? file : "lib/vms_mask");
    if (!s) {
      vm_message(4, MR_VMS_MASK_OPEN);
    } else {
      vms_read_mask_stream(s);
      sclose(s);
    }
  }
  return name ? static_cast<vms_mask_record *>(al_hash_find(table(), name)) : nullptr;
}

void vms_mask_table_reset() {
  if (mask_table) al_hash_destroy(mask_table, nullptr);
  mask_table = nullptr;
  masks_read = false;
}

vms_mask_record *vms_mask_next(vms_mask_record *r, int32_t *index) {
  return static_cast<vms_mask_record *>(al_hash_next(table(), r, index));
}

proc_header *vms_start_mask_process(vms_mask_record *r) {
  // A process started for a mask sends its own start-up messages; they start nothing more.
  if (!r || starting_mask_process) return nullptr;
  // Creating the process can send messages for masks nobody listens to, which lead back here; with
  // the flag set that inner call returns null and the recursion ends.
  starting_mask_process = true;
  proc_header *caller = cur_proc;
  int32_t window = 0;
  if (initial_process) {
    // Created from the initial process without its window: the new process shares none.
    cur_proc = initial_process;
    window = initial_process->window;
    // The window is taken away only for the length of create_process and put back right after it,
    // whether or not the process was created.
    initial_process->window = 0;
  }
  proc_header *np = create_process(r->object, 1, nullptr, nullptr);
  if (initial_process) initial_process->window = window;
  cur_proc = caller;
  starting_mask_process = false;
  if (!np) return nullptr;
  // Keeps vms_start_boot_processes from starting the record again. A send to the mask does not
  // look at it, so a mask without a listener can start its object more than once.
  r->started = 1;
  // The new process was created in the initial process's name; here it becomes a child of the real
  // caller. Both child counts move with it, and the old parent's is not taken below zero.
  if (caller && caller != initial_process && np->ppid != caller->pid) {
    if (proc_header *was = find_process(np->ppid); was && was->nchildren) was->nchildren--;
    np->ppid = caller->pid;
    caller->nchildren++;
  }
  // Done before returning, so the send that caused the start already finds the process listening
  // to the mask.
  if (r->auto_mask) vms_add_mask(np, r->name);
  // The leader of a group of its own, as set.pgrp makes it.
  if (np->pgrp != np->pid || !np->pgrp_record) {
    ds_process_group *old = np->pgrp_record;
    np->pgrp_record = vm_ui.create_process_group(np->pid);
    if (old) vm_ui.destroy_process_group(old);
    np->pgrp = np->pid;
  }
  // Has no effect in a program that has no global variable of this name.
  if (np->regs.proc_externs) put_lval_by_name(np->regs.proc_externs, "background", 0);
  return np;
}

void vms_start_boot_processes(bool skip_poll_daemon) {
  // The file is loaded before the walk, so a message sent while a process starts does not load
  // records into the table being walked.
  vms_read_masks(nullptr);
  int32_t index = 0;
  for (vms_mask_record *r = vms_mask_next(nullptr, &index); r; r = vms_mask_next(r, &index)) {
    // A record whose process was already started, for instance by a send during an earlier round
    // of this loop, is passed over.
    if (!r->boot || r->started) continue;
    if (skip_poll_daemon && std::strstr(r->object, "ttstpoledaem")) continue;
    vms_start_mask_process(r);
  }
}

// ---------------------------------------------------------------------------------------------
// The shell's own messages

namespace {

void to_parent(proc_header *p, const char *text, const char *mask) {
  // A process that is its own parent gets no message about itself.
  proc_header *parent = p->ppid != p->pid ? find_process(p->ppid) : nullptr;
  if (!parent) return;
  vms_message m{};
  m.text = text;
  m.length = -1;
  m.mask = mask;
  m.sender = p;
  fill_event(&m, nullptr, 0);
  // Sent directly to the parent, which gets it only if it listens to the mask; unlike a send by
  // mask, this does not start a process from the mask file.
  send_vms(parent, &m);
}

// The exit text is added after one blank when there is one: "exit" with the result "done" gives
// "exit done", and a null or empty result leaves the word alone.
std::string with_exit_text(const char *word, const proc_header *p) {
  std::string t = word;
  if (const char *exit_text = static_cast<const char *>(p->result); exit_text && *exit_text) {
    t += ' ';
    t += exit_text;
  }
  return t;
}

const char *const SHUTDOWN = "vms.shutdown";
// Working state of check_listener, kept here because for_all_processes passes it nothing but the
// process; vms_process_destroyed resets it before each count.
bool all_listen = true;
int others = 0;
proc_header *destroyed = nullptr;
void check_listener(proc_header *q) {
  if (q == destroyed) return;
  ++others;
  if (!vms_has_mask(q, SHUTDOWN)) all_listen = false;
}

}  // namespace

// Tells the parent first, then the listeners of vms.startup. With no listener, the second message
// may start the process that the mask file names for it.
void vms_process_created(proc_header *p) {
  if (!p) return;
  to_parent(p, "startup.child", "vms.startup.child");
  int32_t ev[2] = {VMS_EVENT_TYPE, p->pid};
  vms_send_message_from(p, ev, 2, "startup", -1, 0, "vms.startup", 0);
}

void vms_process_ended(proc_header *p) {
  if (!p) return;
  // The temporary text lives until the call returns, which is enough because send_vms copies it
  // into the receiver's queue.
  to_parent(p, with_exit_text("exit.child", p).c_str(), "vms.exit.child");
  int32_t ev[2] = {VMS_EVENT_TYPE, p->pid};
  vms_send_message_from(p, ev, 2, with_exit_text("exit", p).c_str(), -1, 0, "vms.exit", 0);
}

// Announces the shutdown when all remaining processes listen to vms.shutdown. With three left of
// which two listen, nothing is sent; with none left there is nobody to tell.
void vms_process_destroyed(proc_header *p) {
  if (!p) return;
  all_listen = true;
  others = 0;
  destroyed = p;
  for_all_processes(check_listener);
  destroyed = nullptr;
  if (!others || !all_listen) return;
  vms_message m{};
  m.text = SHUTDOWN;
  m.length = -1;
  m.sender = p;
  fill_event(&m, nullptr, 0);
  // The message carries no mask, so send_vms makes no mask check; the count above has already
  // established that the others listen.
  broadcast(&m);
}

// The two texts are joined with a colon, a null one counting as empty: "a" and null give "a:".
void vms_send_user_message(const char *text1, const char *text2) {
  std::string t = std::string(text1 ? text1 : "") + ":" + (text2 ? text2 : "");
  int32_t ev[2] = {VMS_EVENT_TYPE, pid_of(cur_proc)};
  vms_send_message_from(cur_proc, ev, 2, t.c_str(), -1, 0, "vshell.message", 0);
}

void vms_send_exec_dll(const char *request, int32_t registered_pid) {
  int32_t ev[2] = {VMS_EVENT_TYPE, pid_of(cur_proc)};
  // The registered process is tried first. If it is gone, or the send returns 0 because it does
  // not listen to the mask or the event was not posted, the request goes out by mask instead.
  if (registered_pid > 0 && find_process(registered_pid) &&
      vms_send_message_from(cur_proc, ev, 2, request, -1, 0, "vms.exec.dll", registered_pid))
    return;
  vms_send_message_from(cur_proc, ev, 2, request, -1, 0, "vms.exec.dll", 0);
}

// ---------------------------------------------------------------------------------------------
// Built-ins

namespace {

// vms.send(text, kind, mask, pid [, length]) -> LONG
int bi_vms_send(int argc) {
  if (argc != 4 && argc != 5) {
    result_lval(0);
    return BI_DONE;
  }
  char mask[VMS_MASK_MAX + 1];
  mask_arg(bi_arg(3), mask);
  int32_t pid = get_lval(bi_arg(4));
  vm_symbol *kind = bi_arg(2);
  const int32_t *values = nullptr;
  int count = 0;
  int32_t type = 0;
  // The second argument must be a LONG: an array supplies the values of an event, a single value
  // is the message type.
  if (!(kind->flags & SYM_LONG)) {
    result_lval(0);
    return BI_DONE;
  }
  if (kind->flags & SYM_ARRAY) {
    void *contents = nullptr;
    int32_t sizes[8] = {0};
    if (check_array_dims(kind, 1, &contents, SYM_LONG, sizes) != 0) {
      result_lval(0);
      return BI_DONE;
    }
    // An array without contents must still give an event message, so values may not be null here;
    // with count 0 fill_event does not read this element.
    static const int32_t none[1] = {0};
    values = contents ? static_cast<const int32_t *>(contents) : none;
    count = contents ? sizes[0] : 0;
  } else {
    type = get_lval(kind);
  }
  std::string text;
  if (argc == 5) {
    // The length argument can only shorten the text: for 10 bytes, 4 sends the first 4, while -1
    // or 20 sends all 10. Zero bytes within the text are kept.
    int32_t limit = get_lval(bi_arg(5));
    const char *t = nullptr;
    int32_t len = 0;
    if (get_sval(&t, bi_arg(1), &len, 0) == 0 && t)
      text.assign(t, size_t(limit >= 0 && limit < len ? limit : len));
  } else {
    text = text_arg(bi_arg(1));
  }
  // The size is passed explicitly, so the text is not measured up to its first zero byte.
  int32_t r = vms_send_message(values, values ? count : 0, text.data(), int32_t(text.size()), type, mask, pid);
  result_lval(r);
  return BI_DONE;
}

// The receive built-ins' common part: false when the caller now waits.
bool receive(int32_t filter, int no_wait, int peek, int32_t *sender, std::string *text, char (&mask)[VMS_MASK_MAX + 1]) {
  return vms_receive(sender, text, mask, sizeof mask, no_wait, filter, peek) != -1;
}

// vms.peek$([type-and-sender [, mask]]) -> STRING
int bi_vms_peek(int argc) {
  if (argc > 2) {
    vm_message(3, MR_VMS_PEEK_ARGS, argc);
    result_sval("", 0);
    return BI_DONE;
  }
  int32_t filter = bi_opt_lval(argc, 1);
  int32_t sender = -1;
  std::string text;
  char mask[VMS_MASK_MAX + 1];
  // With no-wait set the common part cannot report a wait, so its result needs no test.
  receive(filter, 1, 1, &sender, &text, mask);
  // The argument is the type filter on entry and the sender on return, so a program that calls in
  // a loop must set it again each time or the last sender's pid becomes the filter.
  if (argc >= 1) put_lval(bi_arg(1), sender);
  if (argc >= 2) put_sval(bi_arg(2), mask, -1);
  result_sval(text.c_str(), int32_t(text.size()));
  return BI_DONE;
}

// vms.receive$([type-and-sender [, no-wait [, mask]]]) -> STRING
int bi_vms_receive(int argc) {
  int32_t filter = bi_opt_lval(argc, 1);
  int no_wait = bi_opt_lval(argc, 2);
  int32_t sender = -1;
  std::string text;
  char mask[VMS_MASK_MAX + 1];
  // While the process waits neither the arguments nor a result are written, so the filter in
  // argument 1 is still the caller's.
  if (!receive(filter, no_wait, 0, &sender, &text, mask)) return BI_DONE;
  if (argc >= 1) put_lval(bi_arg(1), sender);
  if (argc >= 3) put_sval(bi_arg(3), mask, -1);
  result_sval(text.c_str(), int32_t(text.size()));
  return BI_DONE;
}

// vms.receive.buffer(buffer, length [, type [, no-wait [, mask]]]) -> LONG sender
int bi_vms_receive_buffer(int argc) {
  if (argc < 2 || argc > 5) {
    vm_message(3, MR_VMS_RECV_ARGS, argc);
    result_lval(-1);
    return BI_DONE;
  }
  // The filter has an argument of its own here and is not overwritten; the sender comes back as
  // the result instead.
  int32_t filter = bi_opt_lval(argc, 3);
  int no_wait = bi_opt_lval(argc, 4);
  int32_t sender = -1;
  std::string text;
  char mask[VMS_MASK_MAX + 1];
  if (!receive(filter, no_wait, 0, &sender, &text, mask)) return BI_DONE;
  vm_symbol *buf = bi_arg(1);
  int32_t copied = 0;
  if (buf->flags & SYM_STRING) {
    auto *data = static_cast<char *>(sym_value_address(buf));
    int32_t size = sym_string_size(buf);
    if (!data) {
      zero_pointer_error(buf, "vms.receive.buffer");
      return BI_DONE;
    }
    // A longer message is cut to the buffer's size. With 8 bytes and a text of 5, a fixed string
    // gets 3 blanks behind it; the other kinds get zeros, except that a SYM_NOT_FIXED one keeps
    // its old bytes there.
    copied = int32_t(text.size()) < size ? int32_t(text.size()) : size;
    std::memcpy(data, text.data(), size_t(copied));
    if (buf->flags & SYM_FIXED) std::memset(data + copied, ' ', size_t(size - copied));
    else if (!(buf->flags & SYM_NOT_FIXED)) std::memset(data + copied, 0, size_t(size - copied));
    mlsym_select_language(buf);
  } else {
    put_sval(buf, text.c_str(), int32_t(text.size()));
    copied = int32_t(text.size());
  }
  // The count of bytes stored, not the message's full length; 0 when no-wait found no message.
  put_lval(bi_arg(2), copied);
  if (argc == 5) put_sval(bi_arg(5), mask, -1);
  result_lval(sender);
  return BI_DONE;
}

// Without a pid the current process is meant. An unknown or ending process gives null, which
// vms_add_mask and vms_delete_mask ignore, so the built-ins return 0 in that case as well.
proc_header *mask_target(int argc) {
  if (argc < 2) return cur_proc;
  proc_header *p = find_process(get_lval(bi_arg(2)));
  return alive(p) ? p : nullptr;
}

// vms.add.mask(name [, pid]) -> LONG 0
int bi_vms_add_mask(int argc) {
  if (argc >= 1) {
    char mask[VMS_MASK_MAX + 1];
    mask_arg(bi_arg(1), mask);
    vms_add_mask(mask_target(argc), mask);
  }
  result_lval(0);
  return BI_DONE;
}

// vms.delete.mask(name [, pid]) -> LONG 0
int bi_vms_delete_mask(int argc) {
  if (argc >= 1) {
    char mask[VMS_MASK_MAX + 1];
    mask_arg(bi_arg(1), mask);
    vms_delete_mask(mask_target(argc), mask);
  }
  result_lval(0);
  return BI_DONE;
}

bool vms_init_done = false;

// vms.init(): the boot processes of the mask file, once per shell.
int bi_vms_init(int) {
  if (tracing()) vm_tracef("vms.init: called by program %s\n", cur_proc ? cur_proc->program : "");
  if (!vms_init_done) {
    // Set before the processes start, so a vms.init called by one of them does not start the boot
    // list again.
    vms_init_done = true;
    vms_start_boot_processes(true);
  }
  result_lval(0);
  return BI_DONE;
}

}  // namespace

#ifdef NTV_TEST_SEAMS
// Clears the mask table and the one-time flags so that the next test reads the mask file and runs
// vms.init afresh.
void vms_reset_for_test() {
  vms_mask_table_reset();
  vms_init_done = false;
  starting_mask_process = false;
}
#endif

void vm_vms_builtins_install() {
  // The scheduler reaches the exit and shutdown messages through these two hooks.
  vm_sched_hooks.vms_ended = vms_process_ended;
  vm_sched_hooks.vms_destroyed = vms_process_destroyed;
  static constexpr bi_row rows[] = {
      {"vms.send", bi_vms_send},         {"vms.peek$", bi_vms_peek},
      {"vms.receive$", bi_vms_receive},  {"vms.receive.buffer", bi_vms_receive_buffer},
      {"vms.add.mask", bi_vms_add_mask}, {"vms.delete.mask", bi_vms_delete_mask},
      {"vms.init", bi_vms_init},
  };
  bi_install("vm", rows);
}

// Buckets between the 4GL processes of one shell: the bucket queue of a process, the send that
// wakes a waiting receiver, and the built-ins send.bucket, receive.bucket$ and send.wait (which
// sends and then waits for a bucket from anyone).
#include "vm/bi_bucket.h"

#include <cstring>
#include <string>

#include "base/al_mem.h"
#include "base/debug_bits.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_sched.h"
#include "vm/vm_values.h"

namespace {

constexpr int32_t TEXT_MAX = 16384;
constexpr const char *LABEL = "3GL bucket/wait";

bool tracing() { return (vm_trace_word & DBG_MULACT) != 0; }

// The text argument: at most 16384 characters, cut without a warning.
std::string text_arg(vm_symbol *s) {
  std::string buf(size_t(TEXT_MAX) + 1, '\0');
  if (_get_sval(s, buf.data(), int(buf.size()), 0x2) < 0) return std::string();
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Takes the first bucket of the process: its text (at most 16384 bytes) and sender.
void take(proc_header *p, std::string *text, int32_t *sender) {
  bucket_node *n = p->bucket_head;
  p->bucket_head = n->next;
  if (!p->bucket_head) p->bucket_tail = nullptr;
  text->assign(n->text, size_t(n->length < TEXT_MAX ? n->length : TEXT_MAX));
  *sender = n->sender;
  al_free(n);
}

// The caller waits for a bucket: the call runs again when a sender wakes it.
void wait_for_bucket(proc_header *p) {
  vm_regs.vm_flags |= VM_AWAIT_BUCKET;
  make_sleeping(p);
  bi_wait(0, BI_MESSAGE_WAIT);
}

}  // namespace

bool bucket_send(proc_header *sender, int32_t receiver_pid, const char *text, int32_t length) {
  proc_header *r = find_process(receiver_pid);
  if (!r || r->state == PS_TERMINATING || r->phase != 0) return false;
  if (length < 0) length = int32_t(std::strlen(text ? text : ""));
  int32_t group = r->mem_group != -1 ? r->mem_group : sender ? sender->mem_group : 0;
  auto *n = static_cast<bucket_node *>(
      al_alloc(int32_t(sizeof(bucket_node)) + length + 1, AL_BY_ID | AL_FREEABLE | AL_ZERO, group));
  if (!n) return false;
  n->text = reinterpret_cast<char *>(n + 1);
  if (length) std::memcpy(n->text, text, size_t(length));
  n->sender = sender ? sender->pid : -1;
  n->length = length;
  if (r->bucket_tail) r->bucket_tail->next = n; else r->bucket_head = n;
  r->bucket_tail = n;
  if (r != cur_proc && (proc_regs(r).vm_flags & VM_AWAIT_BUCKET)) make_running(r);
  return true;
}

int bucket_count(const proc_header *p) {
  int n = 0;
  for (const bucket_node *b = p->bucket_head; b; b = b->next) ++n;
  return n;
}

namespace {

// send.bucket(pid, text) -> LONG: the pid, or -1 when there is no such process.
int bi_send_bucket(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  int32_t pid = get_lval(bi_arg(1));
  std::string text = text_arg(bi_arg(2));
  bool sent = bucket_send(cur_proc, pid, text.data(), int32_t(text.size()));
  if (tracing()) vm_tracef("send_bucket %d to %d\n", cur_proc->pid, pid);
  result_lval(sent ? pid : -1);
  return BI_DONE;
}

// receive.bucket$(pid variable) -> STRING: the first bucket; waits while there is none.
int bi_receive_bucket(int argc) {
  proc_header *p = cur_proc;
  if (!p->bucket_head) {
    wait_for_bucket(p);
    return BI_DONE;
  }
  std::string text;
  int32_t sender = -1;
  take(p, &text, &sender);
  vm_debugger.sys_s_auto_off_session(sender, LABEL, BI_MESSAGE_WAIT, "receive.bucket$");
  vm_regs.vm_flags &= ~VM_AWAIT_BUCKET;
  if (tracing()) vm_tracef("receive_bucket %d from %d\n", p->pid, sender);
  if (argc >= 1) put_lval(bi_arg(1), sender);
  result_sval(text.c_str(), int32_t(text.size()));
  return BI_DONE;
}

// send.wait(pid variable, text) -> LONG: sends, then waits for a bucket from anyone; 0 with
// the sender in the pid variable (the text received is dropped), -1 for an unknown pid.
int bi_send_wait(int argc) {
  proc_header *p = cur_proc;
  if (!(vm_regs.vm_flags & VM_RE_ENTRY)) {
    if (bi_too_few(argc, 2, -1)) return BI_DONE;
    int32_t pid = get_lval(bi_arg(1));
    std::string text = text_arg(bi_arg(2));
    if (!bucket_send(p, pid, text.data(), int32_t(text.size()))) {
      result_lval(-1);
      return BI_DONE;
    }
    if (tracing()) vm_tracef("send_wait send %d to %d\n", p->pid, pid);
    vm_regs.vm_flags |= VM_RE_ENTRY;
  }
  if (!p->bucket_head) {
    wait_for_bucket(p);
    return BI_DONE;
  }
  std::string text;
  int32_t sender = -1;
  take(p, &text, &sender);
  vm_regs.vm_flags &= ~(VM_AWAIT_BUCKET | VM_RE_ENTRY);
  vm_debugger.sys_s_auto_off(text.c_str(), text.c_str(), BI_MESSAGE_WAIT, LABEL);
  if (tracing()) vm_tracef("send_wait receive %d from %d\n", p->pid, sender);
  if (argc >= 1) put_lval(bi_arg(1), sender);
  result_lval(0);
  return BI_DONE;
}

}  // namespace

void vm_bucket_builtins_install() {
  static constexpr bi_row rows[] = {
      {"send.bucket", bi_send_bucket},
      {"receive.bucket$", bi_receive_bucket},
      {"send.wait", bi_send_wait},
  };
  bi_install("vm", rows);
}

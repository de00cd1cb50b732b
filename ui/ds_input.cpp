// The reading of what the display server sends: frames by class, the reply records of the
// processes, the synchronise round trip and the object-id counter.
#include "ui/ds_input.h"

#include <cerrno>
#include <map>
#include <memory>
#include <poll.h>

#include "base/al_log.h"
#include "base/ipc_input.h"
#include "base/strm.h"
#include "ui/ds_dispatch.h"
#include "ui/ds_events.h"
#include "vm/vm.h"

namespace {

STRM *in_stream = nullptr, *out_stream = nullptr;
int input_polled = 0;
// Set when DsReadInput meets the server's answer. DsSendSync tests it besides the returned class,
// so an answer read by another call during the wait still ends the round trip.
bool sync_answered = false;
bool fatal_seen = false;  // a fatal error for a process came during a synchronise round trip
int32_t object_counter = 11;
bool note_time = false;
time_t last_input = 0;
std::map<int32_t, std::unique_ptr<DsReply>> replies;

int InputFd() {
  if (!in_stream) return -1;
  return (in_stream->flags & STRM_IPC) ? ipc_channel_ops.wait_fd(in_stream) : sfileno(in_stream);
}

// Bytes already taken into the stream's buffer or the channel's read-ahead no longer show on the
// descriptor, so Ready must ask here before it polls; otherwise a complete frame could sit
// unnoticed.
bool Buffered() {
  return in_stream && (in_stream->rcnt > 0 || ((in_stream->flags & STRM_IPC) && ipc_channel_ops.readahead(in_stream) > 0));
}

// Input is there (or the stream ended): a read does not wait for its first byte.
bool Ready(int ms) {
  if (Buffered()) return true;
  int fd = InputFd();
  if (fd < 0) return false;
  struct pollfd p = {fd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  // A hang-up or error counts as ready, so that the caller goes on to read and discovers the end
  // of the stream.
  return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// Maps 0 to the current process. With no current process (a negative pid) the key stays 0, so such
// replies share one record.
int32_t ProcessOf(int32_t process) {
  if (process != 0) return process;
  int32_t pid = vm_current_pid();
  return pid < 0 ? 0 : pid;
}

// A reply for a blocked process makes it running; a running one keeps its state.
void wake_blocked(int32_t process) {
  proc_header *p = find_process(process);
  if (p && p->state == PS_BLOCKING) make_running(p);
}

}  // namespace

void ds_input_set_streams(STRM *in, STRM *out, int polled) {
  in_stream = in;
  out_stream = out;
  input_polled = polled;
  DsWireSetStreams(in, out);
}
STRM *ds_input_stream() { return in_stream; }
STRM *ds_output_stream() { return out_stream; }

bool ds_input_wait(int ms) {
  // Requests still in the output buffer have not reached the server, so waiting for their answer
  // without this flush could wait for nothing.
  if (out_stream) sflush(out_stream);
  return input_polled && Ready(ms);
}

int DsReadInput() {
  int last = 0;
  for (;;) {
    if (out_stream) sflush(out_stream);
    if (!input_polled || !in_stream || !Ready(0)) return last;
    if (!Buffered()) {  // the stream ended or the channel is gone: no frame to look for
      // Ready is also true at the end of the stream, and one byte tells the two apart. It is
      // pushed back because it belongs to the frame about to be read.
      int c = sgetc(in_stream);
      if (c < 0) return -1;
      sungetc(c, in_stream);
    }
    if (note_time) last_input = time(nullptr);
    uint16_t cls = 0;
    if (!DsReadMessageNumber() || DsReadClass(&cls) <= 0) return last;
    last = cls;
    switch (cls) {
      case DS_CLASS_REPLY: {
        DsHeader h{};
        if (DsReadMessageHeader(&h) <= 0) break;
        DsReadReplyInto(DsReplyOf(h.process), h);
        wake_blocked(h.process);
        break;
      }
      case DS_CLASS_DLL_ANSWER: {
        DsHeader h{};
        // Unlike a plain reply, this answer is passed on even when reading fails, with ok 0, so
        // ds_dll_answer learns of the failure.
        int ok = DsReadMessageHeader(&h) > 0;
        DsReply *r = DsReplyOf(h.process);
        if (ok) ok = DsReadReplyInto(r, h) > 0;
        ds_dll_answer(h.process, r, ok);
        break;
      }
      case DS_CLASS_REPLY_ERROR: {
        DsHeader h{};
        if (DsReadMessageHeader(&h) <= 0) break;
        DsSetReplyError(DsReplyOf(h.process), h);
        wake_blocked(h.process);
        break;
      }
      case DS_CLASS_EVENT: {
        DsEvent ev{};
        if (DsReadEvent(&ev) > 0) ds_post_server_event(&ev, nullptr);
        break;
      }
      case DS_CLASS_EXT_EVENT: {
        DsEvent ev{};
        // After a successful read the list is handed on with the event and must not be freed here;
        // after a failed read it still belongs to this case, including attributes read so far.
        auto *list = new DsAttrList{};
        if (DsReadExtEvent(&ev, list) > 0) {
          ds_post_server_event(&ev, list);
        } else {
          DsAttrListFree(list);
          delete list;
        }
        break;
      }
      case DS_CLASS_SIGNAL: {
        int32_t w[3];
        if (DsReadSignal(w) > 0) ds_carry_out_signal(w[0], w[1], w[2]);
        break;
      }
      // Returns at once, so frames behind the answer stay unread until the next call.
      case DS_CLASS_SYNC: sync_answered = true; return 7;
      case DS_CLASS_FATAL: {
        int32_t process = 0, object = 0;
        if (DsReadMulFatalError(&process, &object) <= 0) break;
        fatal_seen = true;
        ds_fatal_for_process(process, object);
        break;
      }
      default: DsError("ds_rmess", "DsReadInput", DsText::DS_UNKNOWNMESSCLASS, int(cls));
    }
  }
}

DsReply *DsReplyOf(int32_t process) {
  // The record is held by pointer and made on first use, so the address returned stays valid while
  // other processes are added, until DsRepliesClear.
  std::unique_ptr<DsReply> &r = replies[ProcessOf(process)];
  if (!r) r = std::make_unique<DsReply>();
  return r.get();
}

int DsNextReply(int32_t process) {
  if (process != 0 && !replies.count(process) && !find_process(process) &&
      !(initial_process && initial_process->pid == process)) {
    DsError("ds_rmess", "DsNextReply", DsText::DS_NOPROC, int(process));
    return -1;
  }
  DsReply *r = DsReplyOf(process);
  // Input is read only if no result is stored yet. Taking the state resets it to 0, so one reply
  // is reported once and a second call gives 0 until another arrives.
  if (r->state == 0) DsReadInput();
  int state = r->state;
  r->state = 0;
  return state;
}

void DsRepliesClear() {
  for (auto &[pid, r] : replies) DsAttrListFree(&r->list);
  replies.clear();
}

int DsSendSync(int64_t timeout) {
  // Both flags are cleared before the frame is written, so an answer left from an earlier round
  // trip cannot end this one.
  sync_answered = fatal_seen = false;
  if (!DsWriteSync()) return 0;
  for (;;) {
    int cls = DsReadInput();
    if (cls == 7 || sync_answered) break;
    if (cls < 0) return 0;
    // Microseconds become milliseconds, rounded down and capped at the largest int: 2500000 gives
    // 2500, 999 gives 0. Each pass waits the full time again, so the limit applies to silence and
    // not to the whole round trip.
    int64_t ms = timeout < 0 ? -1 : timeout / 1000;
    if (!ds_input_wait(int(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms)) && timeout >= 0) {
      if (DsGetTrace()) DsTrace("DsSendSync receives %d\n", fatal_seen ? 1 : 0);
      return 0;
    }
  }
  if (DsGetTrace()) DsTrace("DsSendSync receives %d\n", fatal_seen ? 1 : 0);
  return 1;
}

void ds_input_note_time(bool on) {
  note_time = on;
  // The clock starts at the moment of switching on, so an old or zero time does not count as a
  // long silence.
  if (on) last_input = time(nullptr);
}
time_t ds_last_input_time() { return last_input; }

int32_t ds_next_object_id() { return object_counter++; }

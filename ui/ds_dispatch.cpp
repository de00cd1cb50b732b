// Carrying out what the display server sends: events posted by type (the key map, the bridge's
// requests, the DLL events), the signals, the fatal error for a process and the DLL answers.
#include "ui/ds_dispatch.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_user.h"
#include "base/strm.h"
#include "ui/ds_client.h"
#include "ui/ds_groups.h"
#include "ui/ds_input.h"
#include "ui/ds_session.h"
#include "ui/ds_tables.h"
#include "vm/vm.h"
#include "vm/vm_seams.h"

namespace {

constexpr const char *kSource = "ds_rmess";

constexpr uint32_t kInterruptBit = 1u << 2;  // the process's signal type 2, the interrupt
// While this is non-zero, ds_fatal_for_process leaves the process running. Signal 4 stores its b
// here as it comes, and ds_set_sync_mode writes it directly.
int sync_mode = 0;
bool flush_always = false;
bool bridge_registered = false;
DsBridge bridge{};

// Only logs. The event's attribute list is not touched here, because ds_post_server_event frees it
// once post_server_event has returned 0.
void drop(const DsEvent *ev, const char *why) {
  Log_mesg(kSource, __LINE__, "DsReadInput", LOG_FILE, "Event %s for %s %d dropped", ds_event_name(ev->type), why, int(ev->target));
}

// The bytes of one TSS character at s (1, or 4 for an extended character); 0 when it is cut.
size_t tss_char_length(const unsigned char *s, size_t left) {
  // The lead byte 0x9B alone marks an extended character; the three bytes behind it are not
  // checked.
  if (s[0] != 0x9B) return 1;
  return left >= 4 ? 4 : 0;
}

// A key run: the first character replaces the key and the event is queued, every further one
// is queued as a copy with its key.
int post_key_run(DsEvent *ev, const std::string &run) {
  // The bytes are read as unsigned so that values from 0x80 up do not sign-extend into the key.
  // Each copy keeps the original event's other words, modifiers included. The copies go straight
  // to post_group_event and not back through the key map, so a run containing its own bound key
  // cannot loop. An empty run queues nothing and returns 0.
  auto *s = reinterpret_cast<const unsigned char *>(run.data());
  size_t at = 0, n = run.size();
  int queued = 0;
  while (at < n) {
    size_t len = tss_char_length(s + at, n - at);
    if (len == 0) {
      DsReportText(kSource, __LINE__, "DsReadInput", 3, "TSS error 40: incomplete extended character in a key run");
      // Characters queued before the cut one stay queued; only the incomplete tail is lost.
      break;
    }
    uint32_t key = 0;
    // Bytes are packed with the first one highest: 'a' gives 0x61, and 9B 01 02 03 gives
    // 0x9B010203.
    for (size_t i = 0; i < len; ++i) key = key << 8 | s[at + i];
    DsEvent copy = *ev;
    copy.data[1] = int32_t(key);
    queued |= post_group_event(copy.target, &copy);
    at += len;
  }
  return queued;
}

// A waiting process of the group (blocking or sleeping), or null.
proc_header *waiting_member(int32_t group) {
  for (proc_header *p = first_process(); p; p = next_process(p))
    if ((p->state == PS_BLOCKING || p->state == PS_SLEEPING) && vm_ui.group_of(p) == group) return p;
  return nullptr;
}

// Kind 4: kill, abort, debug, restart.
void key_action(int action, int32_t group) {
  // Actions 1 and 3 need a waiting member of the group and do nothing without one. Actions 2 and 4
  // concern the whole shell, so they ignore the group. The action numbers are not the signal
  // numbers: action 2 becomes signal 5 with b 1, and action 4 becomes signal 7.
  proc_header *p = waiting_member(group);
  switch (action) {
    case 1: if (p) ds_carry_out_signal(1, p->pid, 0); break;
    case 2: ds_carry_out_signal(5, 0, 1); break;
    case 3: if (p) ds_carry_out_signal(3, p->pid, 0); break;
    case 4: ds_carry_out_signal(7, 0, 0); break;
    default: break;
  }
}

// Must never be null, since callers invoke it without a test; ds_set_program_start_check puts the
// default back when it is given null.
bool (*may_start_programs)() = [] { return al_user_type() == 'S'; };

void not_started(const char *program) {
  Log_mesg(kSource, __LINE__, "DsReadInput", LOG_FILE, "Program %s is not started from the display server", program);
}

// A program in a main window and group of its own (a key binding of kind 2, signals 6 and 10).
void start_own_program(const std::string &name) {
  if (!may_start_programs()) return not_started(name.c_str());
  DsSessionLine line;
  line.program = name;
  if (!name.empty() && name[0] == 'm' && ds_server_type() != 2) {
    // A menu on an object-kind server runs under the program that shows menus there.
    const char *gui = al_user_env().startprogram_gui;
    std::string first = gui ? gui : "";
    // Only the first word is used: "prog -x" gives "prog", with the menu's name as its single
    // argument. If the setting is missing, empty or starts with a blank, the word is empty and the
    // menu is started directly.
    first = first.substr(0, first.find_first_of(" \t"));
    if (!first.empty()) {
      line.program = first;
      line.args = {name};
    }
  }
  if (!ds_start_session_program(line)) not_started(name.c_str());
}

// A program as a child of a waiting process of the group (a key binding of kind 3).
void start_subprocess(const std::string &name, int32_t group) {
  proc_header *parent = waiting_member(group);
  if (!may_start_programs() || !parent) return not_started(name.c_str());
  // The parent is made the current process for the length of create_process, so that the new
  // process is created in its context. vm_regs holds the live registers of the current process, so
  // they are stored in its record before the switch, and both cur_proc and vm_regs are put back
  // afterwards. Leaving out either restore would let the interrupted process go on with the
  // parent's state.
  proc_header *was = cur_proc;
  vm_registers regs = vm_regs;
  if (was) was->regs = vm_regs;
  cur_proc = parent;
  vm_regs = parent->regs;
  proc_header *p = create_process(name.c_str(), 1, nullptr, nullptr);
  cur_proc = was;
  vm_regs = regs;
  if (p) p->flags &= ~uint32_t(2);
  else not_started(name.c_str());
}

}  // namespace

bool ds_event_for_process(int32_t type) {
  switch (type) {
    case DsNtimerEvent: case DsNbucketMessage: case DsNprocessEvent: case DsNtermination: case DsNioEvent:
    case DsNchannelEvent: return true;
    default: return false;
  }
}

namespace {

void free_list(DsAttrList *list) {
  // A null list is accepted, so callers can pass on events that had no attributes.
  if (!list) return;
  DsAttrListFree(list);
  delete list;
}

// Owns one list for each process id that has an entry. An entry may hold null when the last event
// taken had no list.
std::map<int32_t, DsAttrList *> &current_lists() {
  static std::map<int32_t, DsAttrList *> m;
  return m;
}

}  // namespace

void ds_event_attributes(proc_header *p, void *attrs) {
  auto *list = static_cast<DsAttrList *>(attrs);
  if (!p) return free_list(list);
  // The reference creates a null entry for a process seen for the first time, and freeing that
  // null does nothing. The new list is then owned by the map.
  DsAttrList *&at = current_lists()[p->pid];
  free_list(at);
  at = list;
}

// The pointer stays valid only until the process takes its next event or is released, as both free
// the list.
const DsAttrList *DsGetProcEventAttributes(int32_t process) {
  auto it = current_lists().find(process);
  return it == current_lists().end() ? nullptr : it->second;
}

void ds_event_attributes_release(proc_header *p) {
  auto it = current_lists().find(p->pid);
  if (it == current_lists().end()) return;
  free_list(it->second);
  current_lists().erase(it);
}

namespace {

// What ds_post_server_event does: 1 when the event was queued with the list, 2 when key presses
// were queued in its place, 0 when nothing was.
int post_server_event(DsEvent *ev, DsAttrList *list) {
  if (ev->type == DsNkeyPress && ds_group_key_map(ev->target)) {
    uint32_t w3 = uint32_t(ev->data[1]);
    // For a plain key, bit 0x800 of data[4] is merged into the lookup value: key 0x61 with data[4]
    // 0x1800 is looked up as 0x861. Extended keys are looked up unchanged, because all their bits
    // belong to the character.
    uint32_t key = w3 < 0x9B000000u ? (w3 | (uint32_t(ev->data[4]) & 0x800)) : w3;
    if (const DsKeyBinding *b = ds_key_binding(key)) {
      switch (b->kind) {
        // The queued copies carry no attribute list, hence 2 and not 1: the caller must still free
        // it.
        case 1: return post_key_run(ev, b->value) ? 2 : 0;
        case 2: start_own_program(b->value); return 0;
        case 3: start_subprocess(b->value, ev->target); return 0;
        case 4: key_action(b->action, ev->target); return 0;
        case 5: ds_load_key_map(b->value.c_str()); return 0;
        // A binding of another kind falls through, and the key press is posted like an unbound
        // one.
        default: break;
      }
    }
  }
  if (ev->type == 36) {  // a request of the display server for the bridge
    // The list is only lent here; returning 0 makes the caller free it.
    ds_xma_request(ev, list);
    return 0;
  }
  if (ev->type == DsNDLLEvent) {
    DsMessage(int(DsMessageType::SendDLL), 0, 0);
    DsSendMessage();
    if (STRM *out = ds_output_stream()) sflush(out);
    return 0;
  }
  if (ds_event_for_process(ev->type)) {
    proc_header *p = find_process(ev->target);
    // An ending process counts as missing. The post comes last in the test, so it is tried only
    // for a live process, and a failed post leaves the list with the caller.
    if (!p || p->state == PS_TERMINATING || p->state == PS_ENDED || !post_event_attributes(ev, list)) {
      drop(ev, "process");
      return 0;
    }
    return 1;
  }
  if (ev->type == DsNbuttonSelect && ev->data[1] == 0x864) {
    // Searches downwards from the id just below the target: for target 7 it tries 6, then 5, and
    // so on. It stops at the first id without a process or at the first process with a debugger
    // context, whose step is cleared. The event itself is still posted to its group below.
    for (int32_t pid = ev->target - 1; pid > 0; --pid) {
      proc_header *p = find_process(pid);
      if (!p) break;
      if (p->dbg_state) {
        vm_debugger.clear_step(p);
        break;
      }
    }
  }
  if (!post_group_event_attributes(ev->target, ev, list)) {
    drop(ev, "process group");
    return 0;
  }
  return 1;
}

}  // namespace

int ds_post_server_event(DsEvent *ev, DsAttrList *list) {
  int r = post_server_event(ev, list);
  // Only result 1 hands the list to the queue. Result 2 also reports success, but its list is
  // freed here.
  if (r != 1) free_list(list);
  return r ? 1 : 0;
}

// Also reached from key_action and from DsReadSignal, so a and b may come from a key binding or a
// program as well as from the display server.
void ds_carry_out_signal(int32_t signal, int32_t a, int32_t b) {
  switch (signal) {
    case 0: DsToggleTrace(); break;
    case 1:
      if (a != 0) {
        if (proc_header *p = find_process(a)) end_process(p, 1);
        else DsError(kSource, "DsReadSignal", DsText::DS_NOPROC, int(a));
      }
      break;
    case 2:
      for (proc_header *p = first_process(), *n; p; p = n) {
        // The successor is fetched before end_process, which may change the list that p stands in.
        n = next_process(p);
        // Besides members of group a, this ends a process whose debugger context works on group a,
        // even if its own group is another.
        if (p->state != PS_TERMINATING && p->state != PS_ENDED &&
            (vm_ui.group_of(p) == a || (p->dbg_state && vm_debugger.debugged_pgrp(p) == a)))
          end_process(p, 1);
      }
      break;
    case 3: {
      proc_header *p = find_process(a);
      if (!p) {
        DsError(kSource, "DsReadSignal", DsText::DS_NOPROC, int(a));
        break;
      }
      vm_debugger.clear_step(p);
      if (p->dbg_state) clear_group_events(vm_debugger.debugged_pgrp(p));
      break;
    }
    case 4:
      sync_mode = b;
      flush_always = !flush_always;
      if (DsGetTrace()) DsTrace(b ? "Synchronize on\n" : "Synchronize off\n");
      break;
    case 5:
      // With b 1 the shell stops at once. With both values 0 the session is first marked as lost,
      // and any other pair is only reported.
      if (b == 1) {
        stop(-1);
      } else if (a == 0 && b == 0) {
        ds_session_lost();
        stop(-1);
      } else {
        DsError(kSource, "DsReadSignal", DsText::DS_INTERR);
      }
      break;
    case 6: start_own_program("ottstpshell"); break;
    case 7:
      ds_key_map_reset();
      ds_load_key_map(nullptr);
      break;
    case 8:
      if (proc_header *p = find_process(a)) {
        // The interrupt is recorded only if the process has its bit in sig_mask. A sleeping
        // process is made running so that it can notice; in other states the bit just stays
        // pending. An unknown process is ignored without a report, unlike signals 1 and 3.
        if (p->sig_mask & kInterruptBit) {
          p->sig_pending |= kInterruptBit;
          if (p->state == PS_SLEEPING) make_running(p);
        }
      }
      break;
    case 9: DsError(kSource, "DsReadSignal", DsText::DS_UNKNOWNSIG, int(signal)); break;
    case 10:
      if (b == 0) {
        AlMemStats s = al_mem_stats();
        std::fprintf(stderr, "********** start m_help vshell ***********\n");
        std::fprintf(stderr, "memory: current %zu, total %zu, free %zu\n", s.current, s.total, s.free);
        std::fprintf(stderr, "************* end m_help *****************\n");
      } else if (b >= 1 && b <= 3) {
        static const char *const programs[] = {"ttstpvshdebug", "ttsit0100m000", "ottgbfprocess"};
        // b counts from 1, so 2 starts programs[1], "ttsit0100m000". Values outside 0 to 3 do
        // nothing.
        start_own_program(programs[b - 1]);
      }
      break;
    default: DsError(kSource, "DsReadSignal", DsText::DS_UNKNOWNSIG, int(signal));
  }
}

void ds_fatal_for_process(int32_t process, int32_t object) {
  if (DsGetTrace())
    DsTrace("** DsReadMulFatalError received for process %ld, object %ld **\n", long(process), long(object));
  if (process == 0 || sync_mode) return;
  proc_header *p = find_process(process);
  if (!p || p->state == PS_TERMINATING || p->state == PS_ENDED) return;
  // The message goes out before end_process, while the process it names still exists.
  ds_send_message(process, 4, "%s", DsTextOf(DsText::DS_REQERRMESS));
  end_process(p, 1);
}

void ds_dll_answer(int32_t process, const DsReply *reply, int read_ok) {
  char text[4096] = "";
  // An unread answer gets code 3 without the reply being looked at. When DsDllAnswerText gives 0,
  // the reply's object supplies the code instead. Codes 1 and 2 execute the text, 3 executes
  // "vms.exit", and other codes do nothing.
  int32_t code = read_ok ? DsDllAnswerText(reply, text, sizeof text) : 3;
  if (read_ok && code == 0) code = reply->object;
  if (code == 1 || code == 2)
    vms_send_exec_dll(text, process);
  else if (code == 3)
    vms_send_exec_dll("vms.exit", process);
}

void ds_send_dll_result(const char *call_text, const char *return_text, int32_t status) {
  DsMessage(int(DsMessageType::RecvDLL), 0, 0);
  DsSetAttribute(int(DsAttr::DsNstring), call_text ? call_text : "");
  DsSetAttribute(int(DsAttr::DsNreturnString), return_text ? return_text : "");
  DsSetAttribute(int(DsAttr::DsNmode), status);
  DsSendMessage();
  if (STRM *out = ds_output_stream()) sflush(out);
}

bool ds_process_can_go_on(proc_header *p) {
  // The current process has its live flags in vm_regs; the copy in its own record may be out of
  // date.
  uint32_t flags = p == cur_proc ? vm_regs.vm_flags : p->regs.vm_flags;
  if (!(flags & VM_DS_RETRY)) return false;
  if (flags & VM_AWAIT_EVENT) {  // it asked for an event and found none
    // Inside the debugger (VM flag 0x200) only the debugger context's group counts.
    auto count = (flags & 0x200) ? pgrp_pending_events : pending_events;
    // Input is read only when nothing is waiting yet, and once at most; the count is then taken
    // again, since that read may have posted the event.
    if (count(p) == 0) DsReadInput();
    return count(p) > 0;
  }
  // The same record is checked again after DsReadInput, so this relies on it staying in place
  // while replies are read in.
  DsReply *r = DsReplyOf(p->pid);
  if (r->state == 0) DsReadInput();
  return r->state != 0;
}

void ds_error_text(const char *text, const char *source, int line, const char *function) {
  // The text is passed as an argument to "%s" here and below, so a percent sign in it is not taken
  // as a format.
  Log_mesg(source ? source : "", line, function ? function : "", 0, "%s", text ? text : "");
  ds_send_message(cur_proc ? cur_proc->pid : 0, 3, "%s", text ? text : "");
}

int ds_message_hook(int on) {
  static int hook = 0;
  // A negative value only asks; any positive one is stored as 1.
  if (on >= 0) hook = on ? 1 : 0;
  return hook;
}

void ds_set_program_start_check(bool (*allowed)()) {
  may_start_programs = allowed ? allowed : +[] { return al_user_type() == 'S'; };
}

int ds_sync_mode() { return sync_mode; }
void ds_set_sync_mode(int on) { sync_mode = on; }


void ds_register_bridge(const DsBridge *b) {
  bridge_registered = b != nullptr;
  // The table is copied, so the caller's structure need not outlive the call. Registering again
  // replaces the earlier bridge.
  bridge = b ? *b : DsBridge{};
}

void ds_xma_reply(int32_t context, int32_t mode, int32_t error, const char *text, const void *data, int32_t length) {
  DsMessage(int(DsMessageType::XmaReply), 0, 0);
  if (context) DsSetAttribute(int(DsAttr::DsNcontext), context);
  // Zero is a real value for mode and error and is sent; only negative ones, and mode 4, are left
  // out. For context it is 0 that means none.
  if (mode >= 0 && mode != 4) DsSetAttribute(int(DsAttr::DsNmode), mode);
  if (error >= 0) DsSetAttribute(int(DsAttr::DsNerror), error);
  if (text) DsSetAttribute(int(DsAttr::DsNstring), text);
  if (data) DsSetAttribute(int(DsAttr::DsNdata), data, length);
  DsSendMessage();
  if (STRM *out = ds_output_stream()) sflush(out);
}

void ds_xma_request(const DsEvent *ev, const DsAttrList *list) {
  // Mode 4 stands when the list is null or has no mode, which is why the attribute's presence is
  // tested before it is read.
  int32_t mode = 4, context = 0, ignored = 0;
  const void *text = nullptr, *data = nullptr;
  if (list) {
    if (DsAttrIndex(list->attrs, list->count, int(DsAttr::DsNmode)) >= 0)
      DsGetAttribute(list, int(DsAttr::DsNmode), &mode, nullptr);
    DsGetAttribute(list, int(DsAttr::DsNcontext), &context, nullptr);
    DsGetAttribute(list, int(DsAttr::DsNstring), &ignored, &text);
    // The caller frees the list after this returns, so a bridge function should not count on text
    // or data beyond its own call.
    DsGetAttribute(list, int(DsAttr::DsNdata), &ignored, &data);
  }
  int32_t length = list ? DsGetAttributeLength(list, int(DsAttr::DsNdata)) : 0;
  const char *s = static_cast<const char *>(text);
  int32_t w1 = ev->target, w2 = ev->data[0];
  static const char kNotRunning[] = "DS Bridge is not running";
  if (bridge_registered) {
    switch (mode) {
      // Each entry point may be null; its request is then dropped without an answer.
      case 0: if (bridge.stop) bridge.stop(context); break;
      case 1: if (bridge.open) bridge.open(w1, w2, context, s); break;
      case 2: if (bridge.close) bridge.close(w1, w2, context); break;
      case 3: if (bridge.data) bridge.data(w1, w2, context, data, length); break;
      case 4: if (bridge.request) bridge.request(s, data, length, w1, w2); break;
      case 5: if (bridge.suspend) bridge.suspend(w1, w2, context); break;
      case 6: if (bridge.resume) bridge.resume(w1, context); break;
      default: break;
    }
    return;
  }
  static const int32_t errors[] = {1, 1, 1, 2, 2, 3, 3};
  // Guards the table index, so an unknown mode gets no answer. Mode 3 is answered with error 2 and
  // mode 5 with error 3; for mode 4 the error is 2 and ds_xma_reply leaves the mode out.
  if (mode < 0 || mode > 6) return;
  ds_xma_reply(context, mode, errors[mode], kNotRunning, nullptr, 0);
}

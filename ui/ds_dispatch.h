// What the display server sends, carried out: events to their process or process group (the key
// map applied to key presses, the bridge's requests and the DLL events answered), the signals,
// the fatal error for a process, the DLL answers; the synchronous mode, and the bridge that
// answers the display server's own requests.
#pragma once
#include <cstdint>

#include "ui/ds_wire.h"

// Event types addressed to one process (w1 a process id); every other type goes to a group.
bool ds_event_for_process(int32_t type);
// A received event (list: the attributes of an extended event, allocated with new, else null),
// posted by its type: 1 when it was queued, 0 when it was carried out otherwise, dropped (logged)
// or refused. The list goes with the queued event; otherwise it is freed here.
int ds_post_server_event(DsEvent *ev, DsAttrList *list);
struct proc_header;
// vm_ui.event_attributes: the list of an extended event that p took becomes p's current one (the
// one before freed); a dropped event's list (p null) is freed.
void ds_event_attributes(proc_header *p, void *attrs);
// The attribute list of the extended event that the process took last (null: none).
const DsAttrList *DsGetProcEventAttributes(int32_t process);
// The process's current list goes with it.
void ds_event_attributes_release(proc_header *p);

// A signal of the display server: 0 the protocol trace, 1 end process a, 2 end group a, 3 cancel
// the step of process a (its debugger's group queue emptied), 4 synchronous mode b, 5 stop the
// shell, 6 and 10 (b 1-3) programs, 7 the key map again, 8 interrupt process a, 10 (b 0) the
// allocator's dump; others reported.
void ds_carry_out_signal(int32_t signal, int32_t a, int32_t b);
// The fatal error for a process (class 8): outside synchronous mode it ends the process with
// "process terminated by display server".
void ds_fatal_for_process(int32_t process, int32_t object);
// A DLL answer (class 9) with its answer code (the object; 0 when it could not be read).
void ds_dll_answer(int32_t process, const DsReply *reply, int read_ok);
// The shell's answer to a DLL request (vm_ui.dll_answer): RecvDLL with DsNstring the rebuilt call
// text, DsNreturnString the return text and DsNmode the status, flushed.
void ds_send_dll_result(const char *call_text, const char *return_text, int32_t status);

struct proc_header;
// Whether a process that waits for the display server can go on (vm_ui.process_has_input): with
// VM_DS_RETRY set, whether its reply (or reply error) has come, or under VM_AWAIT_EVENT whether
// events wait for it, input read once first.
bool ds_process_can_go_on(proc_header *p);
// vm_ui.error: the text logged with its source, line and function, and shown as an error.
void ds_error_text(const char *text, const char *source, int line, const char *function);
// The message trace of run-time messages ("DS MESSAGE:     %s\n" ...): 0 or 1 sets, -1 asks.
int ds_message_hook(int on);

// Whether the user may start programs from key bindings and signals (default: a super user);
// null restores the default.
void ds_set_program_start_check(bool (*allowed)());

int ds_sync_mode();
void ds_set_sync_mode(int on);  // tests

// The bridge of the display server's requests (event 36): seven entry points, one per operation;
// at most one registered. Without one every request is answered "DS Bridge is not running".
struct DsBridge {
  void (*stop)(int32_t context);
  void (*open)(int32_t w1, int32_t w2, int32_t context, const char *text);
  void (*close)(int32_t w1, int32_t w2, int32_t context);
  void (*data)(int32_t w1, int32_t w2, int32_t context, const void *data, int32_t length);
  void (*request)(const char *text, const void *data, int32_t length, int32_t w1, int32_t w2);
  void (*suspend)(int32_t w1, int32_t w2, int32_t context);
  void (*resume)(int32_t w1, int32_t context);
};
void ds_register_bridge(const DsBridge *bridge);  // null unregisters
void ds_xma_request(const DsEvent *ev, const DsAttrList *list);
// An answer to the display server: XmaReply with the context (when not 0), the mode (not when 4
// or -1), the error (-1: none), the text and data (null: none).
void ds_xma_reply(int32_t context, int32_t mode, int32_t error, const char *text, const void *data, int32_t length);

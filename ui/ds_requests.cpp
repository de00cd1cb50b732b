/*
 * Builds the requests that 4GL processes send to the display server and reads the values out of
 * the replies. A request is opened for an object and a process, filled with attributes and sent; a
 * query names the attributes it wants with dummy values and later picks them out of the process's
 * reply. Many window functions branch on the server type, because type 2 takes window messages
 * with numbered sub-commands and the others take object messages. Replies are awaited either by
 * blocking, or by ending the slice and running the built-in again, with VM flags recording that
 * the request has gone out.
 */
#include "ui/ds_requests.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ipc_input.h"
#include "base/strm.h"
#include "ui/ds_client.h"
#include "ui/ds_input.h"
#include "ui/ds_session.h"
#include "ui/ds_tables.h"
#include "ui/ds_wire.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

constexpr const char *kSource = "ds_req";

using M = DsMessageType;
using A = DsAttr;

bool right_to_left = false;
// Callers get pointers to these two arrays, which all processes share, so the values must be used
// before the next attribute query overwrites them.
int32_t mwindow_attrs[17];
int32_t window_attrs[8];
// A window-attribute query that asked the object's type first keeps it until its reply.
std::unordered_map<int32_t, int32_t> pending_window_type;

// Type 2 is the server that takes window messages with a sub-command in DsNtype.
bool old_kind() { return ds_server_type() == 2; }

// The message has no handle: the set calls that follow add to the one opened last, so nothing else
// may open a message before it is sent. A negative pid stands for the requesting process, while 0
// is passed on as it is.
void open(M type, int32_t object, int32_t pid = -1) { DsMessage(int(type), pid < 0 ? ds_request_pid() : pid, object); }
void set(A id, int32_t value) { DsSetAttribute(int(id), value); }
void set(A id, const char *text) { DsSetAttribute(int(id), text); }
void send() { DsSendMessage(); }
// For messages that should leave the output buffer now instead of with some later flush.
void send_flushed() {
  DsSendMessage();
  ds_flush();
}

// The older kind's window message with its sub-command, or the object message.
void window_message(M older, int32_t sub, M object_kind, int32_t window) {
  // Only the older kind needs the sub-command; for the object message, the attributes that the
  // caller sets next say what is changed or asked.
  if (old_kind()) {
    open(older, window);
    set(A::DsNtype, sub);
  } else {
    open(object_kind, window);
  }
}

const DsAttrList *reply_list(int32_t pid) { return &DsReplyOf(pid)->list; }

// A re-entrant query whose request is a plain function of its window.
struct Query {
  // A plain function pointer, so the lambdas passed here cannot capture anything and get the
  // window as their argument.
  void (*build)(int32_t window);
  int32_t window;
};
void send_query(void *context) {
  auto *q = static_cast<Query *>(context);
  q->build(q->window);
  send();
}
int query(void (*build)(int32_t), int32_t window, uint32_t sent, uint32_t wait) {
  // A stack object is enough, because the context is used only inside this call. When the built-in
  // is run again a new one is made, and it goes unused since the request is already out.
  Query q{build, window};
  return ds_reentrant_reply(sent, wait, send_query, &q);
}

// Blocking query of the window's mode (-1 on a reply error).
int32_t mwindow_mode_now(int32_t window) {
  // The zero given to an attribute in a query is only a placeholder; the server's value comes back
  // under the same id.
  open(M::GetObject, window);
  set(A::DsNmode, 0);
  send_flushed();
  int32_t pid = ds_request_pid();
  if (ds_wait_reply(pid) != 1) return -1;
  return ds_reply_value(pid, int(A::DsNmode));
}

// The attribute of each dimension that the flags choose, by the window's mode; 0 for none.
struct Dimensions {
  // Each is meaningful only when its flag below is true.
  A horizontal, vertical;
  bool has_h, has_v;
};
// Flags 0x180 in mode 1 choose DsNcolumns and DsNrows, and in any other mode DsNwidth and
// DsNheight. Horizontal and vertical bits are independent, so 0x20 alone chooses a maximum width
// or column count and no vertical attribute.
Dimensions chosen(int32_t flags, int32_t mode) {
  bool chars = mode == 1;
  Dimensions d{};
  d.has_h = d.has_v = true;
  // The first matching bit wins: with 0xA0 both 0x80 and 0x20 are set, and the plain size is
  // taken, not the maximum.
  if (flags & 0x80)
    d.horizontal = chars ? A::DsNcolumns : A::DsNwidth;
  else if (flags & 0x20)
    d.horizontal = chars ? A::DsNmaxColumns : A::DsNmaxWidth;
  else if (flags & 0x08)
    d.horizontal = chars ? A::DsNminColumns : A::DsNminWidth;
  else
    d.has_h = false;
  if (flags & 0x100)
    d.vertical = chars ? A::DsNrows : A::DsNheight;
  else if (flags & 0x40)
    d.vertical = chars ? A::DsNmaxRows : A::DsNmaxHeight;
  else if (flags & 0x10)
    d.vertical = chars ? A::DsNminRows : A::DsNminHeight;
  else
    d.has_v = false;
  return d;
}

// The position here is the index in the array handed to callers, so the order must not change:
// index 0 is the mode and index 16 the display.
constexpr A kMwindowAttrs[17] = {A::DsNmode,    A::DsNflags,      A::DsNbackground, A::DsNprocessGroup, A::DsNrows,
                                 A::DsNcolumns, A::DsNminRows,    A::DsNminColumns, A::DsNmaxRows,      A::DsNmaxColumns,
                                 A::DsNwidth,   A::DsNheight,     A::DsNminWidth,   A::DsNminHeight,    A::DsNmaxWidth,
                                 A::DsNmaxHeight, A::DsNdisplay};

// The character-window sub-commands: their attributes in order and whether they are flushed.
struct CwindowCommand {
  int sub;
  // Also the exact number of values that a caller has to pass; the attributes after it are unused.
  int count;
  A attrs[5];
  bool flush;
};
// Values are matched to attributes by position, so reordering an entry changes the meaning of its
// callers' arrays. Sub-command 24 with the values 3 and 10 sends row 3 and column 10, and is
// flushed.
constexpr CwindowCommand kCwindow[] = {
    {2, 4, {A::DsNrow, A::DsNcolumn, A::DsNrows, A::DsNcolumns}, false},
    {5, 1, {A::DsNforeground}, false},
    {6, 1, {A::DsNbackground}, false},
    {7, 0, {}, false},
    {8, 0, {}, true},
    {9, 2, {A::DsNrow, A::DsNcolumn}, false},
    {10, 0, {}, false},
    {12, 1, {A::DsNcolumn}, false},
    {13, 0, {}, false},
    {14, 1, {A::DsNattribute}, false},
    {15, 1, {A::DsNattribute}, false},
    {16, 1, {A::DsNattribute}, false},
    {17, 1, {A::DsNattribute}, false},
    {19, 0, {}, false},
    {20, 5, {A::DsNrow, A::DsNcolumn, A::DsNcolumns, A::DsNmode, A::DsNattribute}, false},
    {22, 1, {A::DsNobject}, true},
    {24, 2, {A::DsNrow, A::DsNcolumn}, true},
    {25, 2, {A::DsNrows, A::DsNcolumns}, true},
    {26, 0, {}, false},
    {27, 0, {}, false},
    {47, 1, {A::DsNmode}, true},
};

const CwindowCommand *cwindow_command(int sub) {
  for (const CwindowCommand &c : kCwindow)
    if (c.sub == sub) return &c;
  // Sub-commands without an entry, such as 1 or 11, end here and are refused by ds_cwindow.
  return nullptr;
}

// Five key codes become small character codes and the rest pass unchanged: 512 gives 10, and 65
// stays 65.
int32_t translate_key(int32_t key) {
  switch (key) {
    case 512: return 10;
    case 513: return 11;
    case 514: return 8;
    case 515: return 12;
    case 554: return 25;
    default: return key;
  }
}

struct DebugKind {
  const char *name;
  int kind, second;
};
constexpr DebugKind kDebugKinds[] = {{"vx debug", 1, 0}, {"va debug", 2, 0}};

}  // namespace

// ---- waiting ------------------------------------------------------------------------------

int32_t ds_request_pid() {
  int32_t pid = vm_current_pid();
  // A negative pid has a special meaning to open(), so it is replaced by 0 here and callers can
  // use the result without a check.
  return pid < 0 ? 0 : pid;
}

void ds_flush() {
  if (STRM *out = ds_output_stream()) sflush(out);
}

// Waits in place without giving up the slice, so the calling process goes no further until a reply
// or an error comes. The result is 1 or -1, never 0.
int ds_wait_reply(int32_t pid) {
  ds_flush();
  for (;;) {
    int r = DsNextReply(pid);
    if (r == 1) return 1;
    if (r != 0) return -1;
    // Without a live session and an input stream no reply can arrive, and the loop would not end.
    if (ds_session_state() < 0 || !ds_input_stream()) return -1;
    // Handling input may have produced more output, which has to go out before the next wait.
    ds_flush();
    IpcHandleInput(-1);
  }
}

// Returns 1 with a reply ready, 0 when the built-in has to be run again, and -1 on an error. The
// bits in wait must include those in sent: they are set while waiting, and it is the sent bits
// that keep the next pass from sending the request twice.
int ds_reentrant_reply(uint32_t sent, uint32_t wait, void (*send_request)(void *), void *context) {
  if (!(vm_regs.vm_flags & sent)) {
    send_request(context);
    ds_flush();
  }
  int r = DsNextReply(ds_request_pid());
  // A lost session falls through to the error return, so a process is not left retrying for a
  // reply that cannot come.
  if (r == 0 && ds_session_state() >= 0 && ds_input_stream()) {
    vm_regs.vm_flags |= wait;
    bi_end_slice();
    return 0;
  }
  // Cleared after success and error alike, otherwise the next query would believe its own request
  // already sent.
  vm_regs.vm_flags &= ~wait;
  return r == 1 ? 1 : -1;
}

// The value starts at 0, so a caller cannot tell an attribute missing from the reply from one that
// is really zero.
int32_t ds_reply_value(int32_t pid, int attribute) {
  int32_t value = 0;
  DsGetAttribute(reply_list(pid), attribute, &value, nullptr);
  return value;
}

// ---- main windows -------------------------------------------------------------------------

int32_t ds_create_mwindow(const DsGeometry *geometry, int32_t pgrp, const char *title, int32_t mode, int32_t flags) {
  // The id is chosen on this side, so the window number can be returned at once without waiting
  // for the server.
  int32_t window = ds_next_object_id();
  if (old_kind()) {
    open(M::CreateMainWindow, window);
  } else {
    open(M::CreateObject, window);
    set(A::DsNobjectType, int32_t(DsClass::DsCmwindow));
  }
  // The position is left out unless the geometry holds one. A null geometry also gives a window
  // that is not iconic, on display 0.
  if (geometry && geometry->position) {
    set(A::DsNx, geometry->x);
    set(A::DsNy, geometry->y);
  }
  set(A::DsNiconic, geometry ? geometry->iconic : 0);
  set(A::DsNtitle, title);
  set(A::DsNmode, mode);
  set(A::DsNflags, flags);
  set(A::DsNdisplay, geometry ? geometry->display : 0);
  set(A::DsNprocessGroup, pgrp);
  send();
  return window;
}

// On the object kind the switch is expressed as one of two states, 13 for on and 12 for off; the
// older kind gets sub-command 1 with the switch as its attribute.
void ds_rebuild_window(int32_t window, int on) {
  if (old_kind()) {
    open(M::ChangeMainWindow, window);
    set(A::DsNtype, 1);
    set(A::DsNattribute, on);
  } else {
    open(M::ChangeObject, window);
    set(A::DsNsetState, on ? 13 : 12);
  }
  send_flushed();
}

void ds_grab_mwindow(int32_t window, int32_t pgrp) {
  window_message(M::ChangeMainWindow, 43, M::ChangeObject, window);
  set(A::DsNprocessGroup, pgrp);
  send();
}

// Gives 0 both while the reply is outstanding and on an error; VM_RE_ENTRY is still set only in
// the first case.
int32_t ds_get_mwindow_object(int32_t window) {
  auto build = [](int32_t w) {
    window_message(M::GetMainWindow, 21, M::GetObject, w);
    if (!old_kind()) set(A::DsNwindow, 0);
  };
  if (query(build, window, VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY) != 1) return 0;
  // The answer must be read under the id that the server kind uses, DsNobject for the older one
  // and DsNwindow for the others.
  return ds_reply_value(ds_request_pid(), int(old_kind() ? A::DsNobject : A::DsNwindow));
}

void ds_set_mwindow_size(int32_t window, int32_t flags, int32_t width, int32_t height) {
  if (old_kind()) {
    open(M::ChangeMainWindow, window);
    set(A::DsNtype, 25);
    set(A::DsNflags, flags);
    set(A::DsNwidth, width);
    set(A::DsNheight, height);
    send();
    return;
  }
  // The flags alone do not say whether the numbers are characters or pixels, so the object kind is
  // first asked for the window's mode, with a blocking round trip. If that fails, nothing is
  // changed.
  int32_t mode = mwindow_mode_now(window);
  if (mode < 0) return;
  Dimensions d = chosen(flags, mode);
  open(M::ChangeObject, window);
  // Only the chosen dimensions are sent: flags 0x80 change the width and leave the height as it
  // is.
  if (d.has_h) set(d.horizontal, width);
  if (d.has_v) set(d.vertical, height);
  send();
}

void ds_set_mwindow_mode(int32_t window, int32_t mode, int32_t flags) {
  window_message(M::ChangeMainWindow, 38, M::ChangeObject, window);
  set(A::DsNmode, mode);
  set(A::DsNflags, flags);
  send_flushed();
}

void ds_set_mwindow_title(int32_t window, const char *title) {
  window_message(M::ChangeMainWindow, 42, M::ChangeObject, window);
  set(A::DsNtitle, title);
  send();
}

int ds_get_mwindow_mode(int32_t window, int32_t *mode, int32_t *flags) {
  auto build = [](int32_t w) {
    window_message(M::GetMainWindow, 39, M::GetObject, w);
    if (!old_kind()) {
      set(A::DsNmode, 0);
      set(A::DsNflags, 0);
    }
  };
  int r = query(build, window, VM_DS_RETRY, VM_DS_RETRY);
  // While the reply is outstanding the outputs stay untouched; on an error both are set to 0.
  if (r == 0) return 0;
  int32_t pid = ds_request_pid();
  *mode = r == 1 ? ds_reply_value(pid, int(A::DsNmode)) : 0;
  *flags = r == 1 ? ds_reply_value(pid, int(A::DsNflags)) : 0;
  return r;
}

// The object kind needs two queries: a blocking one for the mode, then the one for the sizes,
// which can be re-entrant. The flags go in as the choice of dimensions and come out as the
// window's own flags. Returns 1, 0 while waiting, or -1.
int ds_get_mwindow_size(int32_t window, int32_t *flags, int32_t *width, int32_t *height, bool block) {
  // The flags are copied, because the caller's variable is overwritten at the end while the
  // original choice is still needed to read the reply.
  struct Context {
    int32_t window, flags, mode;
  } c{window, *flags, 0};
  auto send_request = [](void *p) {
    auto *c = static_cast<Context *>(p);
    if (old_kind()) {
      open(M::GetMainWindow, c->window);
      set(A::DsNtype, 30);
      set(A::DsNflags, c->flags);
    } else {
      Dimensions d = chosen(c->flags, c->mode);
      open(M::GetObject, c->window);
      if (d.has_h) set(d.horizontal, 0);
      if (d.has_v) set(d.vertical, 0);
      set(A::DsNflags, 0);
      set(A::DsNmode, 0);
    }
    send();
  };
  int32_t pid = ds_request_pid();
  // A blocking call sends its request in full even when the retry flag is set, since it does not
  // take part in the re-entry.
  bool resuming = (vm_regs.vm_flags & VM_DS_RETRY) && !block;
  if (!old_kind() && !resuming) {
    c.mode = mwindow_mode_now(window);
    if (c.mode < 0) return -1;
    // Here the map holds the window's mode and not an object type. It has to outlive this call, as
    // the local context is gone when the built-in runs again.
    pending_window_type[pid] = c.mode;
  } else if (resuming) {
    c.mode = pending_window_type[pid];
  }
  int r;
  if (block) {
    send_request(&c);
    r = ds_wait_reply(pid);
  } else {
    r = ds_reentrant_reply(VM_DS_RETRY, VM_DS_RETRY, send_request, &c);
    if (r == 0) return 0;
  }
  // Reached on every outcome except waiting, so the kept mode does not outlast its query.
  pending_window_type.erase(pid);
  *width = *height = 0;
  if (r != 1) return -1;
  if (old_kind()) {
    *width = ds_reply_value(pid, int(A::DsNwidth));
    *height = ds_reply_value(pid, int(A::DsNheight));
  } else {
    // The same flags and mode as in the request give the same attribute ids. A dimension that was
    // not chosen stays 0.
    Dimensions d = chosen(c.flags, c.mode);
    if (d.has_h) *width = ds_reply_value(pid, int(d.horizontal));
    if (d.has_v) *height = ds_reply_value(pid, int(d.vertical));
  }
  *flags = ds_reply_value(pid, int(A::DsNflags));
  return 1;
}

// Returns 1 with the values, and 0 both while waiting and on an error; in the latter cases count
// is 0.
int ds_get_mwindow_attrs(int32_t window, int32_t *count, const int32_t **values) {
  auto build = [](int32_t w) {
    window_message(M::GetMainWindow, 46, M::GetObject, w);
    if (!old_kind())
      for (A a : kMwindowAttrs) set(a, 0);
  };
  *count = 0;
  *values = mwindow_attrs;
  if (query(build, window, VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY) != 1) return 0;
  int32_t pid = ds_request_pid();
  if (old_kind()) {
    const void *data = nullptr;
    int32_t value = 0;
    // The older kind sends all values as one long array, and the caller is given a pointer into
    // the reply itself. It is borrowed: it must not be freed, and should be used before another
    // reply is read.
    if (!DsGetAttribute(reply_list(pid), int(A::DsNlongArray), &value, &data) || !data) return 0;
    *count = DsGetAttributeLength(reply_list(pid), int(A::DsNlongArray));
    *values = static_cast<const int32_t *>(data);
    return 1;
  }
  // The 17 separate attributes are gathered in table order, and one that the reply lacks reads as
  // 0.
  for (int i = 0; i < 17; ++i) mwindow_attrs[i] = ds_reply_value(pid, int(kMwindowAttrs[i]));
  *count = 17;
  return 1;
}

// The results have one layout for both window classes: parent, two position values, two size
// values, border width, background, event mask. The object kind returns -1 when the object is
// neither a graphic nor a character window; 0 means waiting or an error.
int ds_get_window_attrs(int32_t window, int32_t *count, const int32_t **values) {
  *count = 0;
  *values = window_attrs;
  int32_t pid = ds_request_pid();
  if (old_kind()) {
    auto build = [](int32_t w) {
      open(M::GetWindow, w);
      set(A::DsNtype, 46);
    };
    if (query(build, window, VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY) != 1) return 0;
    const void *data = nullptr;
    int32_t value = 0;
    if (!DsGetAttribute(reply_list(pid), int(A::DsNlongArray), &value, &data) || !data) return 0;
    *count = DsGetAttributeLength(reply_list(pid), int(A::DsNlongArray));
    *values = static_cast<const int32_t *>(data);
    return 1;
  }
  struct Context {
    int32_t window;
    bool graphic;
  } c{window, false};
  // Only the first pass asks for the type, with a blocking query. Later passes must not, as its
  // reply would get mixed up with the one still outstanding, so they use the remembered type.
  if (!(vm_regs.vm_flags & VM_RE_ENTRY)) {
    int32_t type = ds_get_object_type(window);
    if (type != int32_t(DsClass::DsCgwindow) && type != int32_t(DsClass::DsCcwindow)) return -1;
    pending_window_type[pid] = type;
  }
  c.graphic = pending_window_type[pid] == int32_t(DsClass::DsCgwindow);
  auto send_request = [](void *p) {
    auto *c = static_cast<Context *>(p);
    open(M::GetObject, c->window);
    set(A::DsNparent, 0);
    set(A::DsNobjectType, 0);
    // The two classes are asked for different attributes: pixels and a border for graphic windows,
    // rows and columns for the others.
    if (c->graphic) {
      for (A a : {A::DsNx, A::DsNy, A::DsNwidth, A::DsNheight, A::DsNborderWidth}) set(a, 0);
    } else {
      for (A a : {A::DsNrow, A::DsNcolumn, A::DsNrows, A::DsNcolumns}) set(a, 0);
    }
    set(A::DsNbackground, 0);
    set(A::DsNeventMask, 0);
    send();
  };
  int r = ds_reentrant_reply(VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY, send_request, &c);
  if (r == 0) return 0;
  pending_window_type.erase(pid);
  if (r != 1) return 0;
  auto v = [&](A a) { return ds_reply_value(pid, int(a)); };
  window_attrs[0] = v(A::DsNparent);
  if (c.graphic) {
    window_attrs[1] = v(A::DsNx);
    window_attrs[2] = v(A::DsNy);
    window_attrs[3] = v(A::DsNwidth);
    window_attrs[4] = v(A::DsNheight);
    window_attrs[5] = v(A::DsNborderWidth);
  } else {
    // Column comes before row and columns before rows, to match x before y and width before height
    // in the graphic case.
    window_attrs[1] = v(A::DsNcolumn);
    window_attrs[2] = v(A::DsNrow);
    window_attrs[3] = v(A::DsNcolumns);
    window_attrs[4] = v(A::DsNrows);
    // The border width was not asked for here, but its slot is filled so that the following
    // indexes stay the same.
    window_attrs[5] = 0;
  }
  window_attrs[6] = v(A::DsNbackground);
  window_attrs[7] = v(A::DsNeventMask);
  *count = 8;
  return 1;
}

// Blocks for the reply. On success the text is a malloc copy that the caller must free; on failure
// the pointer is null and both counts are 0.
int ds_dump_window(int32_t window, int32_t size, char **text, int32_t *rows, int32_t *columns) {
  *text = nullptr;
  *rows = *columns = 0;
  if (old_kind()) {
    open(M::GetMainWindow, window);
    set(A::DsNtype, 23);
    set(A::DsNobject, window);
  } else {
    open(M::GetObject, window);
    // The empty value, with its length given as 0, names DsNdata as an attribute wanted in the
    // reply.
    DsSetAttribute(int(A::DsNdata), "", 0);
    set(A::DsNwindow, window);
  }
  set(A::DsNsize, size);
  send_flushed();
  int32_t pid = ds_request_pid();
  if (ds_wait_reply(pid) != 1) return 0;
  const void *data = nullptr;
  int32_t value = 0;
  if (!DsGetAttribute(reply_list(pid), int(A::DsNdata), &value, &data) || !data) return 0;
  int32_t length = DsGetAttributeLength(reply_list(pid), int(A::DsNdata));
  // One byte more than the data for the terminator, so 80 bytes of dump take 81. The copy makes
  // the text independent of the reply.
  char *copy = static_cast<char *>(malloc(size_t(length) + 1));
  if (!copy) return 0;
  memcpy(copy, data, size_t(length));
  copy[length] = '\0';
  *text = copy;
  *rows = ds_reply_value(pid, int(A::DsNrows));
  *columns = ds_reply_value(pid, int(A::DsNcolumns));
  return 1;
}

namespace {
// The same change has two numbers: older is the DsNtype sub-command of the older kind, and state
// the DsNsetState value of the object kind.
void window_state(int32_t window, int32_t older, int32_t state, bool flush) {
  if (old_kind()) {
    open(M::ChangeWindow, window);
    set(A::DsNtype, older);
  } else {
    open(M::ChangeObject, window);
    set(A::DsNsetState, state);
  }
  flush ? send_flushed() : send();
}
}  // namespace

// Of the five calls below only the refresh is flushed; the others stay buffered until something
// else flushes the stream.
void ds_map_window(int32_t window) { window_state(window, 33, 1, false); }
void ds_unmap_window(int32_t window) { window_state(window, 34, 2, false); }
void ds_raise_window(int32_t window) { window_state(window, 36, 4, false); }
void ds_lower_window(int32_t window) { window_state(window, 35, 5, false); }
void ds_refresh_window(int32_t window) { window_state(window, 1, 11, true); }

// The two server kinds take the mask under different attributes, DsNinputMask for the older and
// DsNeventMask for the others.
void ds_select_event_input(int32_t window, int32_t mask) {
  if (old_kind()) {
    open(M::ChangeWindow, window);
    set(A::DsNtype, 32);
    set(A::DsNinputMask, mask);
  } else {
    open(M::ChangeObject, window);
    set(A::DsNeventMask, mask);
  }
  send();
}

void ds_destroy_window(int32_t window) { ds_destroy_window_for(-1, window); }

void ds_destroy_window_for(int32_t pid, int32_t window) {
  // The pid is passed through, so a window can be destroyed in the name of another process; -1
  // stands for the requesting one.
  open(old_kind() ? M::DestroyWindow : M::DestroyObject, window, pid);
  send();
}

void ds_set_mwindow_state(int32_t window, int on) {
  // The object kind has no counterpart here, and the call does nothing on it.
  if (!old_kind()) return;
  open(M::ChangeMainWindow, window);
  set(A::DsNtype, on ? 44 : 45);
  send_flushed();
}

void ds_set_status_field(int32_t window, int32_t field, const char *text) {
  // With right-to-left on, the field number is mirrored around 2: field 1 is sent as 3, 3 as 1,
  // and 2 stays.
  open(M::SetStatusField, window);
  set(A::DsNfieldNumber, right_to_left ? 4 - field : field);
  set(A::DsNstring, text);
  send();
}

void ds_set_right_to_left(bool on) { right_to_left = on; }
bool ds_right_to_left() { return right_to_left; }

void ds_link_object(int32_t object, int32_t process) {
  open(M::LinkObject, object);
  set(A::DsNprocess, process);
  send();
}

int32_t ds_get_object_type(int32_t object) {
  // The older kind is not asked, so 0 stands for an unknown type there as well as for a failed
  // query.
  if (old_kind()) return 0;
  open(M::GetObject, object);
  set(A::DsNobjectType, 0);
  send_flushed();
  int32_t pid = ds_request_pid();
  if (ds_wait_reply(pid) != 1) return 0;
  return ds_reply_value(pid, int(A::DsNobjectType));
}

// ---- processes and displays ---------------------------------------------------------------

void ds_create_process(int32_t process, const char *name) {
  // The message is sent in the name of the given process, which need not be the current one, and
  // there is no object, hence 0. The input mask has every bit set.
  open(M::CreateProcess, 0, process);
  set(A::DsNname, name);
  set(A::DsNinputMask, int32_t(0xFFFFFFFF));
  send();
}

void ds_announce_process(proc_header *p) {
  // Does nothing for a null process or while the session is not in state 1, so it can be called
  // without checking for a display.
  if (p && ds_session_state() == 1) ds_create_process(p->pid, p->program);
}

void ds_destroy_process(int32_t process) {
  // Without a session in state 1 there is no server to tell.
  if (ds_session_state() != 1) return;
  open(M::DestroyProcess, 0, process);
  send_flushed();
}

void ds_change_process(int32_t process) {
  // Unlike creating and destroying, this is sent by the current process, and the other process is
  // named in an attribute.
  open(M::ChangeProcess, 0);
  set(A::DsNtype, 3);
  set(A::DsNprocess, process);
  send();
}

int32_t ds_open_display(const char *name) {
  auto send_request = [](void *p) {
    open(M::ChangeServer, 0);
    set(A::DsNname, static_cast<const char *>(p));
    set(A::DsNtype, 5);
    send();
  };
  // The cast only gets the name through the void pointer; the callback reads it as const again.
  // The result is 0 while waiting and on failure, else the display's number.
  if (ds_reentrant_reply(VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY, send_request, const_cast<char *>(name)) != 1)
    return 0;
  return ds_reply_value(ds_request_pid(), int(A::DsNdisplay));
}

int ds_link_display(int32_t display) {
  auto send_request = [](void *p) {
    open(M::ChangeServer, 0);
    set(A::DsNtype, 7);
    set(A::DsNdisplay, *static_cast<int32_t *>(p));
    send();
  };
  // The address of the parameter is good enough, as the callback runs within this call or not at
  // all.
  return ds_reentrant_reply(VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY, send_request, &display) == 1 ? 1 : 0;
}

namespace {
// Shared by the plain send and the re-entrant request, so both put the same attributes in the
// message.
void send_field_input(void *context) {
  auto *r = static_cast<const DsFieldRequest *>(context);
  open(M::FieldInput, r->window);
  set(A::DsNrow, r->row);
  set(A::DsNcolumn, r->column);
  // The keys go with an explicit length, so zero bytes among them are kept.
  DsSetAttribute(int(A::DsNdata), r->keys.data(), int32_t(r->keys.size()));
  set(A::DsNoinp, r->old_value);
  set(A::DsNminl, r->min_length);
  set(A::DsNmaxl, r->max_length);
  set(A::DsNmaxbytes, r->max_bytes);
  set(A::DsNoptions, r->options);
  send();
}
}  // namespace

// Sends and flushes only: no reply is read and no VM flag is touched.
void ds_field_input_send(const DsFieldRequest &request) {
  send_field_input(const_cast<DsFieldRequest *>(&request));
  ds_flush();
}

int ds_field_input_request(const DsFieldRequest &request, std::string *text, int32_t *key) {
  // VM_DS_RESTART marks this request as sent, unlike most queries here, which test VM_DS_RETRY or
  // VM_RE_ENTRY. Both bits are set while waiting and cleared at the end.
  int r = ds_reentrant_reply(VM_DS_RESTART, VM_DS_RESTART | VM_DS_RETRY, send_field_input,
                             const_cast<DsFieldRequest *>(&request));
  // While waiting (0) and on an error (-1) the caller's text and key keep their old values.
  if (r != 1) return r;
  int32_t pid = ds_request_pid();
  const void *data = nullptr;
  // The length from the reply sets the size of the text, so zero bytes inside it survive. A reply
  // without text empties the string.
  if (DsGetAttribute(reply_list(pid), int(A::DsNoinp), nullptr, &data) && data)
    text->assign(static_cast<const char *>(data), size_t(DsGetAttributeLength(reply_list(pid), int(A::DsNoinp))));
  else
    text->clear();
  *key = ds_reply_value(pid, int(A::DsNreturnValue));
  return 1;
}

void ds_set_keyboard_language(int32_t display, int32_t language) {
  open(M::ChangeServer, 0);
  set(A::DsNtype, 11);
  set(A::DsNdisplay, display);
  set(A::DsNkeyboardLang, language);
  send();
}

namespace {
// The word is an index into the event's longs, 2 for the width and 3 for the height. An event of
// type 6 is accepted whatever its window; any other must carry the given window in word 1.
// Otherwise an error is reported and 0 returned.
int32_t event_word(const DsEvent *event, int32_t window, int word) {
  int32_t longs[DS_EVENT_LONGS] = {};
  if (event && event_to_longs(event, longs) && (event->type == 6 || longs[1] == window)) return longs[word];
  DsReportText(kSource, __LINE__, "ds_get_width", 3, "wrong event type or window\n");
  return 0;
}
}  // namespace

int32_t ds_get_width(const DsEvent *event, int32_t window) { return event_word(event, window, 2); }
int32_t ds_get_height(const DsEvent *event, int32_t window) { return event_word(event, window, 3); }

// The meaning of the result depends on the group: a blocking wait gives 1 or -1, a send without
// reply gives 1, and the re-entrant ones give 1 when answered, else 0. The argument a is a mode
// for 1 and 2 and a display for 8.
int ds_server_command(int sub, int32_t a, int32_t b) {
  int32_t pid = ds_request_pid();
  switch (sub) {
    case 1:
    case 2:
      open(M::ChangeServer, 0);
      set(A::DsNtype, sub);
      set(A::DsNmode, a);
      // The column count goes only with sub-command 1, so b is ignored for 2.
      if (sub == 1) set(A::DsNcolumns, b);
      send_flushed();
      return ds_wait_reply(pid);
    case 3:
    case 4:
    case 6:
      open(M::ChangeServer, 0);
      set(A::DsNtype, sub);
      // No reply is awaited for these, so 1 only says that the message was written.
      sub == 4 ? send_flushed() : send();
      return 1;
    case 8:
    case 9: {
      struct Context {
        int sub;
        int32_t display;
      } c{sub, a};
      auto send_request = [](void *p) {
        auto *c = static_cast<Context *>(p);
        open(M::ChangeServer, 0);
        set(A::DsNtype, c->sub);
        if (c->sub == 8) set(A::DsNdisplay, c->display);
        send();
      };
      // Waiting and failure both become 0; the VM flags tell them apart.
      return ds_reentrant_reply(VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY, send_request, &c) == 1 ? 1 : 0;
    }
    default:
      return 0;
  }
}

int ds_debug_kind(const char *name) {
  for (const DebugKind &k : kDebugKinds)
    if (name && strcmp(name, k.name) == 0) return k.kind;
  return 0;
}
int ds_debug_kind_second(const char *name) {
  for (const DebugKind &k : kDebugKinds)
    if (name && strcmp(name, k.name) == 0) return k.second;
  return 0;
}

// ---- character windows --------------------------------------------------------------------

void ds_cwindow(int32_t window, int sub, const int32_t *values, int count) {
  const CwindowCommand *c = cwindow_command(sub);
  // Checked before a message is opened, so a bad call sends nothing, and the loop below cannot run
  // past the command's attributes.
  if (!c || c->count != count) {
    DsReportText(kSource, __LINE__, "ds_cwindow", 3, "wrong character-window command\n");
    return;
  }
  open(M::ChangeCWindow, window);
  set(A::DsNtype, sub);
  for (int i = 0; i < count; ++i) set(c->attrs[i], values[i]);
  c->flush ? send_flushed() : send();
}

void ds_mark_columns(int32_t window, int mode, int32_t row, int32_t column, int32_t columns, int32_t attribute) {
  // The order follows the table entry of sub-command 20, where the mode comes fourth, and not this
  // function's parameters, where it comes second.
  const int32_t v[] = {row, column, columns, mode, attribute};
  ds_cwindow(window, 20, v, 5);
}

int32_t ds_create_window(int32_t parent, int32_t rows, int32_t columns, int32_t row, int32_t column, int32_t foreground,
                         int32_t background) {
  int32_t window = ds_next_object_id();
  // Sent the same way to both server kinds. Type 1 is used here, while the subwindow helper below
  // sends 2 or 3.
  open(M::CreateCWindow, window);
  set(A::DsNparent, parent);
  set(A::DsNtype, 1);
  set(A::DsNcolumn, column);
  set(A::DsNrow, row);
  set(A::DsNcolumns, columns);
  set(A::DsNrows, rows);
  set(A::DsNforeground, foreground);
  set(A::DsNbackground, background);
  send();
  return window;
}

namespace {
int32_t create_subwindow(int32_t type, int32_t parent, int32_t context, int32_t rows, int32_t columns, int32_t row,
                         int32_t column, const int32_t *xy) {
  int32_t window = ds_next_object_id();
  open(M::CreateCWindow, window);
  set(A::DsNparent, parent);
  set(A::DsNcontext, context);
  set(A::DsNtype, type);
  set(A::DsNcolumn, column);
  set(A::DsNrow, row);
  set(A::DsNcolumns, columns);
  set(A::DsNrows, rows);
  // Only the frame window passes a pixel position; for a plain subwindow both attributes are left
  // out of the message.
  if (xy) {
    set(A::DsNx, xy[0]);
    set(A::DsNy, xy[1]);
  }
  set(A::DsNborderWidth, 0);
  send();
  return window;
}
}  // namespace

int32_t ds_create_subwindow(int32_t parent, int32_t context, int32_t rows, int32_t columns, int32_t row, int32_t column) {
  return create_subwindow(2, parent, context, rows, columns, row, column, nullptr);
}

int32_t ds_create_frame_window(int32_t parent, int32_t context, int32_t rows, int32_t columns, int32_t row,
                               int32_t column, int32_t x, int32_t y) {
  const int32_t xy[] = {x, y};
  return create_subwindow(3, parent, context, rows, columns, row, column, xy);
}

void ds_window_command(int32_t window, int32_t code) {
  if (old_kind()) {
    open(M::ChangeWindow, window);
    set(A::DsNtype, code);
    send_flushed();
    return;
  }
  // For the object kind the codes shrink to two states: 37 becomes 3 and any other code becomes
  // 11.
  open(M::ChangeObject, window);
  set(A::DsNsetState, code == 37 ? 3 : 11);
  send();
  // With bit 0x10 of the session flag, code 1 causes two changes in a row, state 11 and then state
  // 6. The single flush at the end covers both.
  if ((ds_session_flag() & 0x10) && code == 1) {
    open(M::ChangeObject, window);
    set(A::DsNsetState, 6);
    send();
  }
  ds_flush();
}

void ds_print_bytes(int32_t window, const char *text, int32_t length) {
  open(M::PrintPrimitive, window);
  // The length is explicit, so the text needs no terminator and may hold zero bytes.
  DsSetAttribute(int(A::DsNdata), text, length);
  send();
}

void ds_print_text(int32_t window, const char *text) { ds_print_bytes(window, text, int32_t(strlen(text))); }

void ds_print_repeat(int32_t window, int32_t count, char c) {
  // A zero or negative count prints nothing; without this test -1 would turn into an enormous
  // size_t for the string.
  if (count <= 0) return;
  std::string run(size_t(count), c);
  ds_print_bytes(window, run.data(), count);
}

int ds_printf(int32_t window, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char local[4096];
  va_list copy;
  // The first vsnprintf uses up args, so a second list is kept for formatting again when the text
  // does not fit.
  va_copy(copy, args);
  int n = vsnprintf(local, sizeof local, format, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return 0;
  }
  // The count excludes the terminator: 4095 characters still fit in the local buffer, while 4096
  // go through the string of 4097 bytes.
  if (size_t(n) < sizeof local) {
    ds_print_bytes(window, local, n);
  } else {  // longer than the local buffer: formatted whole, nothing cut
    std::string big(size_t(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), format, copy);
    ds_print_bytes(window, big.data(), n);
  }
  va_end(copy);
  return n;
}

void ds_print_open_paren(int32_t window) { ds_print_bytes(window, "(", 1); }

int32_t ds_aux_open(int32_t window) {
  open(M::PrintAux, window);
  set(A::DsNtype, 1);
  send_flushed();
  int32_t pid = ds_request_pid();
  if (ds_wait_reply(pid) != 1) return -1;
  // The server's answer comes back under DsNtype, the same attribute that carried the sub-command;
  // -1 stands for a missing reply.
  return ds_reply_value(pid, int(A::DsNtype));
}

void ds_aux_print(int32_t window, const char *text, int32_t size, int32_t mode) {
  open(M::PrintAux, window);
  set(A::DsNtype, 2);
  set(A::DsNstring, text);
  set(A::DsNsize, size);
  set(A::DsNmode, mode);
  send();
}

void ds_aux_close(int32_t window) {
  open(M::PrintAux, window);
  set(A::DsNtype, 3);
  send();
}

void ds_print_string(int32_t window, int32_t x, int32_t y, const char *text, int32_t attribute) {
  open(M::PrintString, window);
  set(A::DsNx, x);
  set(A::DsNy, y);
  set(A::DsNattribute, attribute);
  set(A::DsNstring, text);
  send();
}

void ds_draw_box(int32_t window, int32_t x, int32_t y, int32_t width, int32_t height, int32_t attribute) {
  open(M::DrawCPrim, window);
  set(A::DsNtype, 5);
  set(A::DsNx, x);
  set(A::DsNy, y);
  set(A::DsNwidth, width);
  set(A::DsNheight, height);
  set(A::DsNattribute, attribute);
  send();
}

void ds_draw_line_char(int32_t window, int32_t feature, int32_t attribute) {
  open(M::DrawCPrim, window);
  set(A::DsNtype, 20);
  set(A::DsNcodeFeature, feature);
  set(A::DsNattribute, attribute);
  send();
}

// A result of 0 covers two cases: while waiting row and column are left alone, and on an error
// they are set to 0. A blocking call has only the second.
int ds_get_cursor(int32_t window, int32_t *row, int32_t *column, bool block) {
  auto build = [](int32_t w) {
    open(M::GetCWindow, w);
    set(A::DsNtype, 11);
  };
  int32_t pid = ds_request_pid();
  int r;
  if (block) {
    build(window);
    send();
    r = ds_wait_reply(pid);
  } else {
    // VM_DS_RETRY alone tells that the request was sent; VM_DS_RESTART is set and cleared along
    // with it.
    r = query(build, window, VM_DS_RETRY, VM_DS_RETRY | VM_DS_RESTART);
    if (r == 0) return 0;
  }
  *row = r == 1 ? ds_reply_value(pid, int(A::DsNrow)) : 0;
  *column = r == 1 ? ds_reply_value(pid, int(A::DsNcolumn)) : 0;
  return r == 1 ? 1 : 0;
}

int ds_get_window_size(int32_t window, int32_t *rows, int32_t *columns) {
  auto build = [](int32_t w) {
    open(M::GetCWindow, w);
    set(A::DsNtype, 30);
  };
  int r = query(build, window, VM_DS_RETRY, VM_DS_RETRY);
  // Returning here keeps the caller's values untouched while the reply is outstanding; an error
  // sets both to 0 further down.
  if (r == 0) return 0;
  int32_t pid = ds_request_pid();
  *rows = r == 1 ? ds_reply_value(pid, int(A::DsNrows)) : 0;
  *columns = r == 1 ? ds_reply_value(pid, int(A::DsNcolumns)) : 0;
  return r == 1 ? 1 : 0;
}

// Waits for a key by running the built-in again, or just looks once with option 99. Returns 1 when
// finished and 0 when it has to be run again; with option 99 a result of 1 and key 0 means that no
// key was there.
int ds_keyin(int32_t window, int32_t *key, int option) {
  // Sub-command 8 goes out on the first pass only, as the retry flag is set on the later ones; a
  // single look skips it.
  if (!(vm_regs.vm_flags & VM_DS_RETRY) && option != 99) ds_cwindow(window, 8);
  *key = 0;
  proc_header *p = cur_proc;
  DsEvent ev{};
  while (p && next_event(p, &ev) == 1) {
    // Events other than key presses are taken from the queue and dropped.
    if (ev.type != DsNkeyPress) continue;
    *key = translate_key(ev.data[1]);
    ds_cwindow(window, 7);
    ds_flush();
    // Cleared so that the next call counts as a first pass and sends sub-command 8 again.
    vm_regs.vm_flags &= ~VM_DS_RETRY;
    return 1;
  }
  if (option == 99) {
    vm_regs.vm_flags &= ~VM_AWAIT_EVENT;
    return 1;
  }
  vm_regs.vm_flags |= VM_DS_RETRY;
  bi_end_slice();
  return 0;
}

// The stream holds records of four header bytes (x, y, attribute, length) and then the text; a
// header with length 0 ends the dump. Returns 0 if the input stops earlier, and the strings sent
// before that stay sent.
int ds_print_dump(int32_t window, STRM *in) {
  int ok = 1;
  for (;;) {
    int x = sgetc(in), y = sgetc(in), attribute = sgetc(in), length = sgetc(in);
    if (x < 0 || y < 0 || attribute < 0 || length < 0) {
      ok = 0;
      break;
    }
    if (length == 0) break;
    // The length comes from a single byte and is at most 255, which leaves room for the
    // terminator.
    char text[256];
    if (sread(in, text, length) != length) {
      ok = 0;
      break;
    }
    text[length] = '\0';
    // The attribute byte is moved up by eight bits: 2 in the dump is sent as 512.
    ds_print_string(window, x, y, text, attribute * 256);
  }
  ds_flush();
  return ok;
}

int ds_skip_text_block(STRM *in) {
  for (;;) {
    int x = sgetc(in), y = sgetc(in), attribute = sgetc(in), length = sgetc(in);
    // Input that ends inside a header is a failure, while a complete header with length 0 is the
    // normal end of the block.
    if (x < 0 || y < 0 || attribute < 0 || length < 0) return 0;
    if (length == 0) return 1;
    if (sgetc(in) < 0) return 0;
    for (int i = 0; i < length; ++i)
      if (sgetc(in) < 0) return 0;
  }
}

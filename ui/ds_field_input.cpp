// Field input on a character window: the options, the key loop, the check at the end, the
// drawing of the shown part, the message program, and the built-ins over them.
#include "ui/ds_field_input.h"

#include <fribidi.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "base/al_esc.h"
#include "base/al_log.h"
#include "base/debug_bits.h"
#include "base/al_res.h"
#include "base/os/os_library.h"
#include "base/al_user.h"
#include "builtins/bi_process_life.h"
#include "text/codeweave_binding.h"
#include "text/tss.h"
#include "text/tss_locale.h"
#include "text/tss_width.h"
#include "ui/ds_bi_args.h"
#include "ui/ds_client.h"
#include "ui/ds_events.h"
#include "ui/ds_input.h"
#include "ui/ds_requests.h"
#include "ui/ds_session.h"
#include "ui/ds_tables.h"
#include "ui/ds_wire.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// GNU FriBidi, loaded with the first right-to-left field: every library linked with a program
// costs each start a little.
struct Fribidi {
  decltype(&::fribidi_log2vis) fribidi_log2vis = nullptr;
};
Fribidi fribidi;
const OsLibraryEntry kFribidiEntries[] = {
    os_library_entry("fribidi_log2vis", &fribidi.fribidi_log2vis),
};
OsLazyLibrary fribidi_library(FRIBIDI_SONAME, kFribidiEntries, sizeof kFribidiEntries / sizeof kFribidiEntries[0]);

constexpr int32_t kEnter = 13;
constexpr uint32_t kNone = 0xFFFFFFFFu;  // no limit of the conversion library

struct Field {
  std::u32string text, old;
  size_t first = 0, cursor = 0;
  size_t shown_end = 0;  // behind the last character counted for the shown part
  int ghost = 0;         // the ghost mark: 0 none, 1 at the end, 2 at the start
  DsFieldOptions opt;
  uint32_t flags = 0;
  int32_t max_bytes = 0, min_length = 0, max_length = 0, shown = 0, term_key = 0, line = 0, column = 0;
  int32_t window = 0;
  char fill = '.';
  bool first_key = true;
  std::string old_value;
  DsEvent last_event{};  // the last event the input took
  bool has_event = false;
  int32_t message_child = 0;  // the message program running for a refusal
  int32_t process_reason = 0;  // the reason of the last process event the input took
  bool switchable = false;     // +ABIDI in a right-to-left locale: the direction switches
  bool sub_object = false;     // the field's sub-object was created on the server (session flag 0x10)
};

std::map<int32_t, Field> &fields() {
  static std::map<int32_t, Field> m;
  return m;
}

void (*message_hook)(const char *message, const char *press) = nullptr;

bool extended(char32_t c) { return c >= 0x9B000000u; }
int bytes_of(char32_t c) { return extended(c) ? 4 : 1; }
int width_of(char32_t c) {
  const TssWchar w[2] = {TssWchar(c), 0};
  int n = TSSwcswidth(w, 1);
  return n < 0 ? 1 : n;
}
int total_bytes(const std::u32string &s) {
  int n = 0;
  for (char32_t c : s) n += bytes_of(c);
  return n;
}
int total_width(const std::u32string &s, size_t from = 0, size_t to = std::u32string::npos) {
  int n = 0;
  for (size_t i = from; i < s.size() && i < to; ++i) n += width_of(s[i]);
  return n;
}

std::u32string to_wide(const std::string &text) {
  std::u32string out;
  for (size_t at = 0; at < text.size();) {
    if (uint8_t(text[at]) == 0x9B && at + 4 <= text.size()) {
      out.push_back(TSSmbs2wc(text.data() + at));
      at += 4;
    } else {
      out.push_back(uint8_t(text[at++]));
    }
  }
  return out;
}
std::string to_tss(const std::u32string &wide) {
  std::string out;
  char buf[8];
  for (char32_t c : wide) {
    if (extended(c)) {
      int n = TSSwctomb(TssWchar(c), buf);
      if (n > 0) out.append(buf, size_t(n));
    } else {
      out.push_back(char(uint8_t(c)));
    }
  }
  return out;
}

// A quoted text from at (blanks, then the quote), to the next quote not escaped by an odd number of
// backslashes, unescaped; at moves behind it. Empty when there is no quote.
std::string quoted(const char *s, size_t *at) {
  while (s[*at] == ' ' || s[*at] == '\t') ++*at;
  char q = s[*at];
  if (q != '\'' && q != '"') return {};
  size_t i = *at + 1, start = i;
  while (s[i]) {
    if (uint8_t(s[i]) == 0x9B) {
      for (int k = 0; k < 4 && s[i]; ++k) ++i;
      continue;
    }
    if (s[i] == q) {
      size_t backslashes = 0;
      for (size_t j = i; j > start && s[j - 1] == '\\'; --j) ++backslashes;
      if (backslashes % 2 == 0) break;
    }
    ++i;
  }
  std::string raw(s + start, i - start);
  *at = s[i] ? i + 1 : i;
  std::string out(raw.size() + 1, '\0');
  al_unescape0(out.data(), raw.c_str());
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool starts(const char *s, size_t at, const char *word) {
  for (size_t k = 0; word[k]; ++k)
    if (std::toupper(uint8_t(s[at + k])) != word[k]) return false;
  return true;
}

void send_mode(const Field &f) {
  const int32_t mode[] = {(f.flags & DS_FI_INSERT) ? 1 : 2};
  ds_cwindow(f.window, 47, mode, 1);
}
void beep(const Field &f) {
  ds_cwindow(f.window, 10);
  ds_flush();
}

// The field's direction and the typing direction (right to left when set).
constexpr uint32_t kFieldRtl = 0x200000u, kTypingRtl = 0x400000u;
// The VM flag of a process that takes its events from its debugger context's group.
constexpr uint32_t kDebuggerEvents = 0x200;

bool right_to_left(const Field &f) { return (f.flags & kFieldRtl) != 0; }

// The next event of the input: inside the debugger from the debugger context's group alone (the
// process's own events wait until it leaves the debugger), else its own queue, then its group's.
int take_event(proc_header *p, DsEvent *ev) {
  return (vm_regs.vm_flags & kDebuggerEvents) ? next_group_event(p, ev) : next_event(p, ev);
}
int look_at_event(proc_header *p, DsEvent *ev) {
  return (vm_regs.vm_flags & kDebuggerEvents) ? peek_group_event(p, ev) : peek_event(p, ev);
}

// The display's keyboard follows the typing direction: language 1 right to left, 0 left to
// right (and 0 again when the input ends).
void keyboard_language(const Field &f, bool reset = false) {
  if (!f.switchable) return;
  ds_set_keyboard_language(cur_proc ? cur_proc->display : 0, !reset && (f.flags & kTypingRtl) ? 1 : 0);
}

// The Unicode code point of a character as the reordering needs it: plain characters by their
// ISO 8859-1 value, an extended character in the UTF-T store through the conversion library;
// others count as a neutral.
FriBidiChar code_point(char32_t c) {
  if (c < 0x100) return FriBidiChar(c);
  if (TSSstore_mode() == 2 && codeweave.TssIteratorTssToUtf32_Initialize) {
    char bytes[8] = {};
    int n = TSSwctomb(TssWchar(c), bytes);
    TssConversionControl control = {uint32_t(n), kNone, kNone,
                                    TssFlagNulEndsInput | TssFlagNoTerminator | TssFlagNoCombiningReorder, 0, 0, 0};
    TssIteratorState it;
    codeweave.TssIteratorTssToUtf32_Initialize(&it, reinterpret_cast<const uint8_t *>(bytes), &control);
    FriBidiChar cp = 0xFFFD;
    if (codeweave.TssIteratorTssToUtf32_HasNext(&it)) cp = codeweave.TssIteratorTssToUtf32_GetNext(&it);
    codeweave.TssIteratorTssToUtf32_Finalize(&it, &control);
    return cp;
  }
  return 0xFFFD;
}

// The characters in their visual order in a right-to-left paragraph.
std::u32string visual_order(const std::u32string &logical) {
  if (logical.empty()) return logical;
  std::vector<FriBidiChar> text(logical.size()), shown(logical.size() + 1);
  std::vector<FriBidiStrIndex> to_logical(logical.size());
  for (size_t i = 0; i < logical.size(); ++i) text[i] = code_point(logical[i]);
  FriBidiParType base = FRIBIDI_PAR_RTL;
  std::string why;
  if (!fribidi_library.load(&why)) {
    static bool logged = false;  // once: the field is drawn again at every key
    if (!logged) Log_mesg("ds_field_input", __LINE__, "visual_order", 0, "Right-to-left fields keep their logical order: %s", why.c_str());
    logged = true;
    return logical;
  }
  if (!fribidi.fribidi_log2vis(text.data(), FriBidiStrIndex(text.size()), &base, shown.data(), nullptr, to_logical.data(),
                       nullptr))
    return logical;
  std::u32string out(logical.size(), U' ');
  for (size_t v = 0; v < logical.size(); ++v) out[v] = logical[size_t(to_logical[v])];
  return out;
}

// The shown part: the first shown character moves so that the cursor stays inside the shown
// length; the characters counted from it until their columns reach the shown length. A wide
// character that crosses the end leaves one column over, which a ghost mark fills: at the end
// (state 1) where the text goes on behind the shown part, at the start (state 2) when the cursor
// stands on that character and the part moves right to show it whole.
void layout(Field &f) {
  f.ghost = 0;
  f.shown_end = f.first;
  if (f.text.empty()) {
    f.first = f.shown_end = 0;
    return;
  }
  if (f.cursor < f.first) f.first = f.cursor;
  while (f.first < f.cursor && total_width(f.text, f.first, f.cursor) >= f.shown) ++f.first;
  size_t end = f.first;
  int width = 0;
  while (end < f.text.size() && width < f.shown) width += width_of(f.text[end++]);
  size_t last_slot = f.max_length > 0 ? size_t(f.max_length - 1) : 0;
  if (width < f.shown && f.first > 0 && f.cursor != last_slot) {
    // The text ends inside the shown length: characters before the first come back into view
    // while they fit beside the cursor.
    int cursor_column = f.cursor >= f.text.size() ? 1 : 0;
    while (f.first > 0 && width + width_of(f.text[f.first - 1]) + cursor_column <= f.shown)
      width += width_of(f.text[--f.first]);
  }
  f.shown_end = end;
  if (width <= f.shown) return;
  size_t last = end - 1;
  if (f.cursor == f.first) {
    f.ghost = 1;
  } else if (f.cursor == last || width_of(f.text[last]) != 2) {
    // The last character is shown whole: characters leave at the start until the mark fits.
    while (f.first < last && f.first < f.cursor && width > f.shown - 1) width -= width_of(f.text[f.first++]);
    f.ghost = width <= f.shown - 1 ? 2 : 1;
  } else {
    f.ghost = 1;
  }
}

void draw(Field &f, bool running) {
  if (f.flags & DS_FI_HIDDEN) return;
  layout(f);
  size_t end = f.ghost == 1 ? f.shown_end - 1 : f.shown_end;
  std::u32string part = f.text.substr(f.first, end - f.first);
  int width = total_width(part) + (f.ghost ? 1 : 0);
  bool rtl = right_to_left(f);
  std::string out = to_tss(rtl ? visual_order(part) : part);
  // Right to left the marks change places: the text goes on to the left of the shown part.
  if (f.ghost == 2) {
    if (rtl) out.push_back(ds_ghost_mark(false));
    else out.insert(out.begin(), ds_ghost_mark(true));
  } else if (f.ghost == 1) {
    if (rtl) out.insert(out.begin(), ds_ghost_mark(true));
    else out.push_back(ds_ghost_mark(false));
  }
  bool framed = running && (f.fill == 'r' || f.fill == 'u');
  char fill = framed ? ' ' : f.fill;
  int room = f.max_bytes - total_bytes(part);
  std::string pad;
  for (int pos = width; pos < f.shown; ++pos) pad.push_back(pos - width < room ? fill : ' ');
  // Right to left the empty positions stand before the text, mirrored.
  out = rtl ? std::string(pad.rbegin(), pad.rend()) + out : out + pad;
  ds_set_cursor(f.window, f.line, f.column);
  const int32_t attribute[] = {f.fill == 'r' ? 1024 : 2048};
  if (framed) ds_cwindow(f.window, 14, attribute, 1);
  ds_print_bytes(f.window, out.data(), int32_t(out.size()));
  if (framed) ds_cwindow(f.window, 15, attribute, 1);
  int offset = total_width(f.text, f.first, f.cursor) + (f.ghost == 2 ? 1 : 0);
  ds_set_cursor(f.window, f.line, rtl ? f.column + f.shown - 1 - offset : f.column + offset);
}

// The message program with the text and "Press <RETURN>"; the input takes no events while it
// runs (it reads the user's answer from the same group).
void show_message(Field &f, const char *message) {
  const char *press = vm_msg(MR_MSG_TKST);
  if (message_hook) return message_hook(message, press);
  char *argv[] = {const_cast<char *>(message), const_cast<char *>(press)};
  proc_header *child = create_process("ottstpmess", 1, nullptr, nullptr);
  if (child) {
    vm_process_services.set_process_args(child, 2, argv);
    f.message_child = child->pid;
    return;
  }
  std::fprintf(stderr, "%s\n%s\n", message, press);
}

bool message_running(Field &f) {
  if (!f.message_child) return false;
  proc_header *c = find_process(f.message_child);
  if (c && c->state != PS_TERMINATING && c->state != PS_ENDED) return true;
  f.message_child = 0;
  return false;
}

void refuse(Field &f, const char *message, size_t at) {
  show_message(f, message);
  f.flags |= DS_FI_FAILED;
  f.cursor = at < f.text.size() ? at : f.text.size();
}

void justify(Field &f) {
  size_t a = 0, b = f.text.size();
  while (a < b && f.text[a] == ' ') ++a;
  while (b > a && f.text[b - 1] == ' ') --b;
  std::u32string core = f.text.substr(a, b - a);
  int len = int(core.size());
  int target = f.shown;
  if (f.max_bytes < target) target = f.max_bytes;
  if (len >= target) {
    f.text = core;
    return;
  }
  int pad = target - len, left = 0;
  if (f.flags & DS_FI_RIGHT) left = pad;
  else if (f.flags & DS_FI_CENTRE) left = pad / 2;
  f.text = std::u32string(size_t(left), U' ') + core + std::u32string(size_t(pad - left), U' ');
}

// The check of the value at the end: true when it is accepted.
bool check(Field &f) {
  std::u32string &t = f.text;
  if (t == U",") return true;
  if (t.empty() && (f.flags & DS_FI_NONEMPTY)) {
    refuse(f, vm_msg(MR_DFLT_MSG), 0);
    return false;
  }
  if ((f.flags & DS_FI_EXPONENT) && t.size() == 1 && (t[0] == 'e' || t[0] == 'E')) {
    t = U"E";
    return true;
  }
  if (f.flags & DS_FI_YES_NO) {
    const char *yes_no = vm_msg(MR_CHECK_JN);
    if (t.size() == 1 && t[0] < 256 && t[0] && std::strchr(yes_no, int(t[0]))) {
      t[0] = char32_t(std::toupper(int(t[0])));
      return true;
    }
    refuse(f, vm_msg(MR_MSG_J_NE), 0);
    return false;
  }
  int32_t minimum = f.min_length;
  bool single_allowed = t.size() == 1 && f.opt.allowed.find(t[0]) != std::u32string::npos;
  if ((f.flags & (DS_FI_NUMERIC | DS_FI_INTEGER)) && !single_allowed) {
    size_t i = 0;
    if (i < t.size() && t[i] == '-') {
      ++minimum;
      ++i;
    }
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
      if (f.flags & DS_FI_INTEGER) {
        refuse(f, vm_msg(MR_INTMSG), i);
        return false;
      }
      ++i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    }
    if (i < t.size()) {
      refuse(f, vm_msg(MR_GETALMSG), i);
      return false;
    }
  }
  if (f.flags & (DS_FI_LEFT | DS_FI_RIGHT | DS_FI_CENTRE)) justify(f);
  if (int32_t(t.size()) < minimum) {
    refuse(f, vm_msg(MR_TKRT_MSG), t.size());
    return false;
  }
  return true;
}

// A text for the trace: escaped, at most 108 bytes.
std::string escaped(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    char buf[8];
    if (c < 32 || c >= 127) std::snprintf(buf, sizeof buf, "\\%03o", c);
    else buf[0] = char(c), buf[1] = 0;
    if (out.size() + std::strlen(buf) > 108) break;
    out += buf;
  }
  return out;
}

// -dbgdata: the field as it starts.
void trace_start(const Field &f, const char *options) {
  vm_tracef("** data.input (pid %d, gid %d, wid %d, line %d, col %d):\n", int(ds_request_pid()),
            cur_proc ? int(cur_proc->pgrp) : 0, int(f.window), int(f.line), int(f.column));
  vm_tracef("\toptions  '%s'\n", escaped(options).c_str());
  vm_tracef("\toinp     '%s'\n", escaped(f.old_value).c_str());
  vm_tracef("\tminl     %d\n", int(f.min_length));
  vm_tracef("\tmaxl     %d\n", int(f.max_length));
  vm_tracef("\tmaxbytes %d\n", int(f.max_bytes));
  vm_tracef("\tbytes    %d\n", total_bytes(f.text));
  vm_tracef("\tsiz      %d\n", int(f.shown));
  vm_tracef("\tflags    %o (octal)\n", unsigned(f.flags));
}

// A server with the session flag 0x10 is told of the field while it is edited: the window's
// state 6 and a sub-object of one row over the shown length, both undone when the input ends
// (the sub-object as the field of its parent: it has no id of its own).
void field_sub_object(Field &f, bool create) {
  const int32_t pid = ds_request_pid();
  if (create) {
    DsMessage(int(DsMessageType::ChangeObject), pid, f.window);
    DsSetAttribute(int(DsAttr::DsNsetState), 6);
    DsSendMessage();
    DsMessage(int(DsMessageType::CreateSubObject), pid, 0);
    DsSetAttribute(int(DsAttr::DsNparent), f.window);
    DsSetAttribute(int(DsAttr::DsNrow), f.line);
    DsSetAttribute(int(DsAttr::DsNcolumn), f.column);
    DsSetAttribute(int(DsAttr::DsNrows), 1);
    DsSetAttribute(int(DsAttr::DsNcolumns), f.shown);
    DsSendMessage();
  } else {
    DsMessage(int(DsMessageType::DestroySubObject), pid, 0);
    DsSetAttribute(int(DsAttr::DsNparent), f.window);
    DsSendMessage();
    DsMessage(int(DsMessageType::ChangeObject), pid, f.window);
    DsSetAttribute(int(DsAttr::DsNsetState), 7);
    DsSendMessage();
  }
  f.sub_object = create;
}

void start(Field &f, int32_t window, const char *options, int32_t line, int32_t column, int32_t min_length,
           int32_t max_length, int32_t max_bytes, const char *old_value) {
  // A message still running (a refusal of the forms' checks) keeps the new input waiting.
  const int32_t message = f.message_child, reason = f.process_reason;
  f = Field{};
  f.message_child = message;
  f.process_reason = reason;
  f.window = window;
  f.line = line;
  f.column = column;
  f.min_length = min_length;
  f.old_value = old_value ? old_value : "";
  if (min_length == 0 && max_length == 0) {
    f.max_length = f.max_bytes = 132;
    f.fill = ' ';
  } else {
    char input_ch = al_user_env().input_ch;
    f.fill = input_ch ? input_ch : '.';
    f.max_length = max_length;
    f.max_bytes = max_bytes > 0 ? max_bytes : max_length;
  }
  f.opt = ds_parse_field_options(options ? options : "");
  f.flags = f.opt.flags;
  if (!f.opt.warnings.empty()) ds_send_message(ds_request_pid(), 2, "%s", f.opt.warnings.c_str());
  if (f.opt.fill) f.fill = f.opt.fill;
  if (f.opt.max_bytes >= 0) f.max_bytes = f.opt.max_bytes;
  if ((f.flags & DS_FI_MULTIBYTE) && vm_text.internal_factor() > 1) f.max_length /= vm_text.internal_factor();
  f.shown = f.opt.shown >= 0 && f.opt.shown < f.max_length ? f.opt.shown : f.max_length;
  std::string old = f.old_value;
  if ((f.flags & (DS_FI_LEFT | DS_FI_RIGHT | DS_FI_CENTRE)) && !(f.flags & DS_FI_NO_EDIT))
    old.erase(0, old.find_first_not_of(' ') == std::string::npos ? old.size() : old.find_first_not_of(' '));
  f.text = f.old = to_wide(old);
  if ((f.flags & DS_FI_ABIDI) && TSSlocale_is_bidi()) {
    // A switchable field starts right to left for an old value with a character beyond ASCII,
    // or for an empty one when the user's setting says so.
    f.switchable = true;
    bool high = false;
    for (size_t i = 0; i < f.old_value.size() && i < 32767 && !high; ++i) high = uint8_t(f.old_value[i]) >= 0x80;
    if (high || (f.old_value.empty() && al_user_env().bidi)) f.flags |= kFieldRtl | kTypingRtl;
  }
  if (char v[8]; al_get_resource("insert_mode", v, sizeof v) == 1 && v[0] && v[0] != '0') f.flags |= DS_FI_INSERT;
  if (char v[8]; al_get_resource("append_mode", v, sizeof v) == 1 && v[0] && v[0] != '0') f.cursor = f.text.size();
  send_mode(f);
  keyboard_language(f);
  draw(f, true);
  if (debug_level & DBG_DATA) trace_start(f, options ? options : "");
  if (ds_session_flag() & 0x10) field_sub_object(f, true);
}

// A click at the 0-based row and column: the cursor on the clicked character of the shown part,
// or behind the text when the click lies at or behind its end; false when it misses the field.
bool place_cursor(Field &f, int32_t row, int32_t column) {
  if (row != f.line || column < f.column || column >= f.column + f.shown) return false;
  int offset = right_to_left(f) ? f.column + f.shown - 1 - column : column - f.column;
  if (f.ghost == 2) --offset;  // the mark's column
  size_t at = f.first;
  for (int col = 0; at < f.text.size() && at < f.shown_end; ++at) {
    col += width_of(f.text[at]);
    if (col > offset) break;
  }
  size_t last_slot = f.max_length > 0 ? size_t(f.max_length - 1) : 0;
  f.cursor = at < last_slot ? at : last_slot;
  f.flags |= DS_FI_REDRAW;
  return true;
}

// The key of an event (extended characters are 0x9B000000 and above); 0 when the event is
// dropped or when it ends the input with a result (stored in *result).
int64_t event_key(Field &f, const DsEvent &ev, int *result) {
  switch (ev.type) {
    case DsNkeyPress: {
      int64_t k = uint32_t(ev.data[1]);
      bool modifier = (ev.data[4] & 0x1000) != 0;
      if (k >= 512 && k <= 557) {
        switch (k) {
          case 512: return 10;
          case 513: return 11;
          case 514: return right_to_left(f) ? 12 : 8;
          case 515: return right_to_left(f) ? 8 : 12;
          case 516: return modifier ? 811 : 516;
          case 554: return modifier ? 810 : 554;
          case 556: return 21;
          case 557: return 4;
          default: return k;
        }
      }
      return k;
    }
    case DsNbuttonPress:
    case DsNbuttonDPress:
      // A click on the field places the cursor; any other mouse event in its window (in any
      // window while the events come from the debugger's group) counts as Enter.
      if (ev.data[0] != f.window && !(vm_regs.vm_flags & kDebuggerEvents)) {
        *result = 3;
        return 0;
      }
      if (ev.type == DsNbuttonPress && ev.data[0] == f.window && place_cursor(f, ev.data[2] - 1, ev.data[1] - 1)) {
        *result = 8;
        return 0;
      }
      return kEnter + 0x10000;  // counts as Enter, ends with result 4
    case DsNresizeWindow: *result = 5; return 0;
    case DsNmenuSelect: *result = 6; return 0;
    case DsNbucketMessage:
    case DsNchannelEvent: *result = 9; return 0;
    case DsNbuttonSelect:
      // A process event; the debugger reads its reason as a key.
      f.process_reason = ev.data[1];
      if (cur_proc && cur_proc->dbg_state) {
        if (f.process_reason == 14 || f.process_reason == 6) f.term_key = 1027;
        else if (f.process_reason == 15) f.term_key = 65434;
        else if (f.process_reason == 16) f.term_key = 65435;
      }
      *result = 6;
      return 0;
    default: return 0;
  }
}

bool known_below_256(int32_t k) {
  return k == 8 || k == 9 || k == 10 || k == 12 || k == 13 || k == 24 || k == 25 || (k >= 32 && k <= 255);
}

// A character typed: inserted or replacing the one under the cursor; false when refused.
void type_char(Field &f, char32_t c) {
  if (f.opt.refused.find(c) != std::u32string::npos ||
      (!f.opt.allowed.empty() && f.opt.allowed.find(c) == std::u32string::npos)) {
    std::string one = to_tss(std::u32string(1, c));
    char message[512];
    std::snprintf(message, sizeof message, vm_msg(MR_TSSTEKENMSG), one.c_str());
    show_message(f, message);
    return;
  }
  bool insert = (f.flags & DS_FI_INSERT) != 0;
  std::u32string next = f.text;
  size_t at = f.cursor;
  if (at == 0 && !insert && !(f.flags & DS_FI_KEEP) && f.first_key) next.clear();
  if (insert || at >= next.size()) next.insert(next.begin() + long(at < next.size() ? at : next.size()), c);
  else next[at] = c;
  if (total_bytes(next) > f.max_bytes || total_width(next) > f.max_length) {
    beep(f);
    return;
  }
  f.text = next;
  f.first_key = false;
  size_t last_slot = f.max_length > 0 ? size_t(f.max_length - 1) : 0;
  f.cursor = at + 1;
  if (total_width(f.text) >= f.max_length && f.cursor > last_slot) f.cursor = last_slot;
  f.flags |= DS_FI_REDRAW;
}

// The end of the input: the result and the out text.
int finish(Field &f, int result, std::string *text, int32_t *key) {
  ds_cwindow(f.window, 7);
  f.first = f.cursor = 0;
  draw(f, false);
  ds_set_cursor(f.window, f.line, f.column);
  if (f.sub_object) field_sub_object(f, false);
  vm_regs.vm_flags &= ~(VM_DS_RETRY | VM_AWAIT_EVENT);
  f.flags &= ~(DS_FI_KEY_READ | DS_FI_INSERT);
  if (result == 4 || result == 5 || result == 6 || result == 9) {
    *text = f.old_value;
  } else if (f.term_key == 856) {
    if (cur_proc) vm_debugger.clear_step(cur_proc);
    *key = f.term_key;
    send_mode(f);
    keyboard_language(f, true);
    ds_flush();
    return 7;
  } else if (f.term_key && f.term_key != kEnter) {
    *text = std::string(1, char(uint8_t(f.term_key)));
  } else {
    *text = to_tss(f.text);
  }
  *key = f.term_key;
  send_mode(f);
  keyboard_language(f, true);
  ds_flush();
  if (debug_level & DBG_DATA) {
    vm_tracef("\tdinp     '%s'\n", escaped(*text).c_str());
    vm_tracef("\tnchars   %d\n", int(f.text.size()));
    vm_tracef("\toutlen   %d\n", int(text->size()));
    vm_tracef("\tghost    %s\n", f.ghost == 1 ? "at end of string" : f.ghost == 2 ? "at start of string" : "not present");
  }
  return result;
}

// The whole field handed to a server that edits it itself, with the keys typed so far: 10 when
// it answered (a reply error keeps the old value), 3 while waiting.
int server_input(proc_header *p, int32_t window, const char *options, int32_t line, int32_t column,
                 int32_t min_length, int32_t max_length, int32_t max_bytes, const char *old_value, std::string *text,
                 int32_t *key) {
  DsFieldRequest request{window, line, column, {}, old_value ? old_value : "", options ? options : "",
                         min_length, max_length, max_bytes > 0 ? max_bytes : max_length};
  if (!(vm_regs.vm_flags & VM_DS_RESTART)) {
    DsReadInput();  // the keys that have arrived
    DsEvent ev{};
    for (int n = 0; n < 255 && look_at_event(p, &ev) && ev.type == DsNkeyPress; ++n) {
      take_event(p, &ev);
      uint32_t k = uint32_t(ev.data[1]);
      for (int shift = 24; shift >= 0; shift -= 8) request.keys.push_back(char(k >> shift));
    }
  }
  int r = ds_field_input_request(request, text, key);
  if (r == 0) return 3;
  if (r < 0) {
    *text = request.old_value;
    *key = 0;
  }
  return 10;
}

}  // namespace

DsFieldOptions ds_parse_field_options(const char *s) {
  DsFieldOptions o;
  auto warn = [&o](const char *name) { o.warnings += std::string("Warning: old option ignored: ") + name + "\n"; };
  auto append = [](std::u32string *list, const std::string &text) { *list += to_wide(text); };
  for (size_t at = 0; s[at];) {
    char c = char(std::toupper(uint8_t(s[at])));
    if (c < '+' || c > 'Y') {
      ++at;
      continue;
    }
    size_t next = at + 1;
    switch (c) {
      case '<': o.flags |= DS_FI_LEFT; break;
      case '>': o.flags |= DS_FI_RIGHT; break;
      case 'B': o.flags |= DS_FI_NONEMPTY; break;
      case 'C': o.flags |= DS_FI_KEEP; break;
      case 'E': o.flags |= DS_FI_EXPONENT; break;
      case 'G': o.flags |= DS_FI_NUMERIC; break;
      case 'K': o.flags |= DS_FI_LOWER; break;
      case 'N': o.flags |= DS_FI_INTEGER; break;
      case 'P': o.flags |= DS_FI_HIDDEN; break;
      case 'R': o.flags |= DS_FI_AUTO_RETURN; break;
      case 'U': o.flags |= DS_FI_UPPER; break;
      case 'X': o.flags |= DS_FI_NO_EDIT; break;
      case 'Y': o.flags |= DS_FI_YES_NO; break;
      case 'S': o.flags |= DS_FI_CENTRE; break;
      case '+':
        if (starts(s, at, "+BIDI")) o.flags |= DS_FI_BIDI, next = at + 5;
        else if (starts(s, at, "+ABIDI")) o.flags |= DS_FI_ABIDI, next = at + 6;
        break;
      case 'D':
        if (starts(s, at, "DFORMAT")) warn("DFORMAT"), next = at + 7;
        else warn("D");
        break;
      case 'F':
        if (starts(s, at, "FILL")) {
          next = at + 4;
          std::string q = quoted(s, &next);
          if (!q.empty()) o.fill = q[0];
        } else if (starts(s, at, "FORMAT")) {
          warn("FORMAT");
          next = at + 6;
        } else {
          o.flags |= DS_FI_DOT;
        }
        break;
      case 'M':
        if (starts(s, at, "MB")) o.flags |= DS_FI_MULTIBYTE, next = at + 2;
        else if (starts(s, at, "MIN")) warn("MIN"), next = at + 3;
        else if (starts(s, at, "MAX")) warn("MAX"), next = at + 3;
        break;
      case 'L':
        if (starts(s, at, "LEN")) {
          next = at + 3;
          o.shown = std::atoi(quoted(s, &next).c_str());
        } else if (starts(s, at, "LIB")) {
          next = at + 3;
          o.max_bytes = std::atoi(quoted(s, &next).c_str());
        } else {
          append(&o.leave, quoted(s, &next));
        }
        break;
      case 'T':
        if (starts(s, at, "TSS")) o.flags |= DS_FI_MULTIBYTE, next = at + 3;
        else append(&o.allowed, quoted(s, &next));
        break;
      case 'V': append(&o.refused, quoted(s, &next)); break;
      default: break;
    }
    at = next;
  }
  if (!(o.flags & DS_FI_DOT)) o.leave.push_back(U'.');
  if ((o.flags & DS_FI_EXPONENT) && !o.allowed.empty()) o.allowed += U"eE";
  if (o.flags & (DS_FI_NUMERIC | DS_FI_INTEGER)) o.flags &= ~uint32_t(0x700000);
  return o;
}

int ds_data_input(int32_t window, const char *options, int32_t line, int32_t column, int32_t min_length,
                  int32_t max_length, int32_t max_bytes, const char *old_value, std::string *text, int32_t *key) {
  proc_header *p = cur_proc;
  if (!p) return 1;
  Field &f = fields()[p->pid];
  if (ds_server_field_input()) {
    f.window = window;  // for a restart
    return server_input(p, window, options, line, column, min_length, max_length, max_bytes, old_value, text, key);
  }
  if (!(vm_regs.vm_flags & VM_DS_RETRY)) {
    start(f, window, options, line, column, min_length, max_length, max_bytes, old_value);
    if (f.flags & DS_FI_NO_EDIT) return finish(f, 1, text, key);
  }
  if (!(f.flags & DS_FI_KEY_READ)) {
    ds_cwindow(f.window, 8);
    ds_refresh_window(f.window);
    f.flags |= DS_FI_KEY_READ;
  }
  for (;;) {
    if ((f.flags & DS_FI_REDRAW)) {
      draw(f, true);
      f.flags &= ~uint32_t(DS_FI_REDRAW);
    }
    size_t last_slot = f.max_length > 0 ? size_t(f.max_length - 1) : 0;
    int64_t k = 0;
    if ((f.flags & DS_FI_AUTO_RETURN) && !f.first_key && f.cursor == last_slot && f.cursor < f.text.size() &&
        !(f.flags & DS_FI_FAILED)) {
      k = kEnter;
    } else {
      DsEvent ev{};
      if (message_running(f) || !take_event(p, &ev)) {
        ds_flush();
        vm_regs.vm_flags |= VM_DS_RETRY | VM_AWAIT_EVENT;
        return 3;
      }
      f.last_event = ev;
      f.has_event = true;
      int result = 0;
      k = event_key(f, ev, &result);
      if (result == 3) {
        ds_flush();
        vm_regs.vm_flags |= VM_DS_RETRY | VM_AWAIT_EVENT;
        return 3;
      }
      if (result == 8) {
        draw(f, true);
        f.flags &= ~uint32_t(DS_FI_REDRAW);
        ds_flush();
        vm_regs.vm_flags |= VM_DS_RETRY | VM_AWAIT_EVENT;
        return 2;
      }
      if (result) return finish(f, result, text, key);
      if (k == 0) continue;
      if (k == kEnter + 0x10000) {
        f.flags &= ~uint32_t(DS_FI_FAILED);
        if (check(f)) {
          f.term_key = kEnter;
          return finish(f, 4, text, key);
        }
        f.flags |= DS_FI_REDRAW;
        continue;
      }
    }
    if (k > 255) {
      if (extended(char32_t(k))) {
        if (!(f.flags & DS_FI_MULTIBYTE)) {
          beep(f);
          continue;
        }
        type_char(f, char32_t(k));
        continue;
      }
      if (k != 516 && k != 517 && k != 554 && k != 810 && k != 811 && k != 812) {
        f.term_key = int32_t(k);
        return finish(f, 1, text, key);
      }
    } else {
      if (f.flags & DS_FI_UPPER) k = std::toupper(int(k));
      if (f.flags & DS_FI_LOWER) k = std::tolower(int(k));
      if (f.cursor == 0 && f.opt.leave.find(char32_t(k)) != std::u32string::npos && !(f.flags & DS_FI_INSERT)) {
        f.term_key = int32_t(k);
        return finish(f, 1, text, key);
      }
      if (!known_below_256(int32_t(k))) {
        beep(f);
        ds_refresh_window(f.window);
        continue;
      }
    }
    switch (k) {
      case 13:
      case 10:
        f.flags &= ~uint32_t(DS_FI_FAILED);
        if (check(f)) {
          f.term_key = kEnter;
          return finish(f, 1, text, key);
        }
        f.flags |= DS_FI_REDRAW;
        break;
      case 8:
        if (f.cursor == 0) beep(f);
        else --f.cursor, f.flags |= DS_FI_REDRAW;
        break;
      case 12:
        if (f.cursor >= f.text.size() || f.cursor >= last_slot) beep(f);
        else ++f.cursor, f.flags |= DS_FI_REDRAW;
        break;
      case 516: f.cursor = 0, f.flags |= DS_FI_REDRAW; break;
      case 517: f.cursor = f.text.size() < last_slot ? f.text.size() : last_slot, f.flags |= DS_FI_REDRAW; break;
      case 24: f.text.clear(), f.cursor = 0, f.flags |= DS_FI_REDRAW; break;
      case 9: f.text.erase(f.cursor < f.text.size() ? f.cursor : f.text.size()), f.flags |= DS_FI_REDRAW; break;
      case 127:
        if (f.cursor < f.text.size()) f.text.erase(f.cursor, 1);
        else if (!f.text.empty()) f.text.pop_back(), f.cursor = f.text.size();
        f.flags |= DS_FI_REDRAW;
        break;
      case 25:
      case 554:
        f.flags ^= DS_FI_INSERT;
        send_mode(f);
        break;
      case 810:
        // The typing direction, while the field runs right to left.
        if (!f.switchable || !right_to_left(f)) {
          beep(f);
          break;
        }
        f.flags ^= kTypingRtl;
        keyboard_language(f);
        f.flags |= DS_FI_REDRAW;
        break;
      case 812:
        // The field's direction; the typing direction follows it.
        if (!f.switchable) {
          beep(f);
          break;
        }
        f.flags ^= kFieldRtl;
        f.flags = (f.flags & ~kTypingRtl) | (right_to_left(f) ? kTypingRtl : 0);
        keyboard_language(f);
        f.flags |= DS_FI_REDRAW;
        break;
      case 811:
        if (!f.switchable) beep(f);
        break;
      default: type_char(f, char32_t(k)); break;
    }
  }
}

void ds_data_input_resume() {
  proc_header *p = cur_proc;
  auto it = p ? fields().find(p->pid) : fields().end();
  if (it == fields().end()) return;
  Field &f = it->second;
  if (ds_server_field_input()) {
    DsFieldRequest empty{f.window, 255, 255, {}, "", "", 0, 0, 0};
    ds_field_input_send(empty);
    vm_regs.vm_flags |= VM_DS_RESTART | VM_DS_RETRY;
    return;
  }
  draw(f, true);
  f.flags &= ~uint32_t(DS_FI_REDRAW);
  if (!(f.flags & DS_FI_KEY_READ)) {
    ds_cwindow(f.window, 8);
    ds_refresh_window(f.window);
    f.flags |= DS_FI_KEY_READ;
  }
  f.flags &= ~uint32_t(DS_FI_INSERT);
  send_mode(f);
  ds_flush();
  vm_regs.vm_flags |= VM_DS_RETRY;
}

int32_t ds_input(int32_t window, std::string *text, const char *options, int32_t line, int32_t column,
                 int32_t min_length, int32_t max_length, int32_t max_bytes, const char *old_value) {
  int32_t key = 0;
  uint32_t saved = vm_regs.vm_flags & (VM_DS_RETRY | VM_AWAIT_EVENT);
  vm_regs.vm_flags &= ~(VM_DS_RETRY | VM_AWAIT_EVENT);
  for (;;) {
    int r = ds_data_input(window, options, line, column, min_length, max_length, max_bytes, old_value, text, &key);
    if (r == 1 || r == 7 || r == 10) break;
    // The debugger's reader ends on a resized window and on its process events.
    if (cur_proc && cur_proc->dbg_state && (r == 5 || r == 6)) {
      int32_t reason = fields()[cur_proc->pid].process_reason;
      if (r == 5) key = 65433;
      else if (reason == 15) key = 65434;
      else if (reason == 16) key = 65435;
      break;
    }
    if (r != 3) {
      vm_regs.vm_flags |= VM_DS_RETRY;
      continue;
    }
    if (ds_session_state() < 0 || !ds_input_stream()) break;
    ds_input_wait(-1);
    DsReadInput();
  }
  vm_regs.vm_flags = (vm_regs.vm_flags & ~(VM_DS_RETRY | VM_AWAIT_EVENT)) | saved;
  return key;
}

char ds_ghost_mark(bool start) {
  char c = start ? al_user_env().ghoststart : al_user_env().ghostend;
  return c ? c : char(start ? 171 : 187);
}

void ds_show_field_message(const char *message) {
  if (cur_proc) show_message(fields()[cur_proc->pid], message);
}

void ds_set_field_message_hook(void (*show)(const char *message, const char *press)) { message_hook = show; }

void ds_field_input_release(proc_header *p) { fields().erase(p->pid); }

bool ds_field_last_event(proc_header *p, DsEvent *event) {
  auto it = p ? fields().find(p->pid) : fields().end();
  if (it == fields().end() || !it->second.has_event) return false;
  *event = it->second.last_event;
  return true;
}

namespace {

std::string arg_text(int i) { return ds_bi::text(i, std::string::npos); }

int32_t window_of_process() { return cur_proc ? cur_proc->window : 0; }

void wait_or_retry(int r) {
  if (r == 3) bi_wait(0);
  else vm_regs.vm_flags |= VM_CPU_ENTRY;
}

// The last event of the process's input into a LONG array of at least the long form's size.
bool pack_last_event(vm_symbol *array) {
  void *contents = nullptr;
  int32_t sizes[4] = {};
  if (check_array_dims(array, 1, &contents, SYM_LONG, sizes) < 0) return false;
  if (sizes[0] < DS_EVENT_LONGS) {
    vm_fatal("Dimensions too small for event structure");
    return false;
  }
  auto it = cur_proc ? fields().find(cur_proc->pid) : fields().end();
  if (it != fields().end() && it->second.has_event) event_to_longs(&it->second.last_event, static_cast<int32_t *>(contents));
  return true;
}

// data.input(out text, options, "line column minimum maximum", old value [, maximum bytes
// [, out key [, event array]]]): the result code of the input; the array gets the last event.
int data_input(int argc) {
  if (bi_too_few(argc, 4, 0)) return BI_DONE;
  if (argc >= 7 && !(vm_regs.vm_flags & VM_DS_RETRY)) {
    // A too small array is refused before the input starts.
    void *contents = nullptr;
    int32_t sizes[4] = {};
    if (check_array_dims(bi_arg(7), 1, &contents, SYM_LONG, sizes) >= 0 && sizes[0] < DS_EVENT_LONGS) {
      vm_fatal("Dimensions too small for event structure");
      return BI_DONE;
    }
  }
  std::string options = arg_text(2), place = arg_text(3), old = arg_text(4);
  int32_t n[4] = {0, 0, 0, 0};
  std::sscanf(place.c_str(), "%d %d %d %d", &n[0], &n[1], &n[2], &n[3]);
  int32_t max_bytes = bi_opt_lval(argc, 5, n[3]);
  std::string text;
  int32_t key = 0;
  int r = ds_data_input(window_of_process(), options.c_str(), n[0], n[1], n[2], n[3], max_bytes, old.c_str(), &text, &key);
  if (r == 2 || r == 3) {
    wait_or_retry(r);
    return BI_DONE;
  }
  if (r != 7) put_sval(bi_arg(1), text.data(), int32_t(text.size()));  // 10: the server's text
  if (argc >= 6) put_lval(bi_arg(6), key);
  if (argc >= 7 && !pack_last_event(bi_arg(7))) return BI_DONE;
  result_lval(r);
  return BI_DONE;
}

// get(row, column, text, variable [, options [, minimum, maximum]]): the text shown at the
// position, edited there, its final value shown again and stored.
int get(int argc) {
  if (bi_too_few(argc, 4, 0)) return BI_DONE;
  int32_t row = get_lval(bi_arg(1)) - 1, column = get_lval(bi_arg(2)) - 1;
  std::string old = arg_text(3), options = argc >= 5 ? arg_text(5) : std::string();
  int32_t minimum = bi_opt_lval(argc, 6, 0), maximum = bi_opt_lval(argc, 7, 0);
  int32_t window = window_of_process();
  if (!(vm_regs.vm_flags & VM_DS_RETRY)) {
    const int32_t on[] = {1}, off[] = {0};
    ds_cwindow(window, 17, on, 1);
    const int32_t at[] = {row, column};
    ds_cwindow(window, 9, at, 2);
    ds_print_bytes(window, old.data(), int32_t(old.size()));
    ds_cwindow(window, 17, off, 1);
  }
  std::string text;
  int32_t key = 0;
  int r = ds_data_input(window, options.c_str(), row, column, minimum, maximum, maximum, old.c_str(), &text, &key);
  if (r == 2 || r == 3) {
    wait_or_retry(r);
    return BI_DONE;
  }
  const int32_t at[] = {row, column};
  ds_cwindow(window, 9, at, 2);
  ds_print_bytes(window, text.data(), int32_t(text.size()));
  ds_refresh_window(window);
  ds_flush();
  put_sval(bi_arg(4), text.data(), int32_t(text.size()));
  result_lval(key);
  return BI_DONE;
}

// #input(out text): one line from the process's input window, blocking.
int hash_input(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  int32_t window = cur_proc && cur_proc->input_window ? cur_proc->input_window : window_of_process();
  int32_t row = 0, column = 0;
  ds_get_cursor(window, &row, &column, true);
  std::string text;
  ds_input(window, &text, "", row, column, 0, 0, 1023, "");
  if (text.size() > 1023) text.resize(1023);
  put_sval(bi_arg(1), text.data(), int32_t(text.size()));
  return BI_DONE;
}

const bi_row kRows[] = {
    {"data.input", data_input},
    {"get", get},
    {"#input", hash_input},
};

}  // namespace

void ds_field_input_install() {
  bi_install("ui", kRows);
  bi_register_process_release(2, "ui_field_input", ds_field_input_release);
}

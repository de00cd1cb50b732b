/*
 * Builds and changes menus, menu items and speed bars by sending attribute messages to the display
 * server, for 4GL programs through the built-ins in kRows and for C++ callers through the ds_
 * functions. Requests follow one order: open starts a message, set adds attributes, send ends it,
 * and send_flushed also pushes it out. New menus and bars get ids from the shell's own counter, so
 * creation waits for no answer; only get.cascade.menu reads a reply. A menu file is parsed into
 * lines first and then replayed as creations, which rely on the bar id kept for the process.
 */
#include "ui/ds_menus.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/al_esc.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_user.h"
#include "ui/ds_bi_args.h"
#include "ui/ds_client.h"
#include "ui/ds_input.h"
#include "ui/ds_proc_ui.h"
#include "ui/ds_requests.h"
#include "ui/ds_session.h"
#include "ui/ds_tables.h"
#include "ui/ds_wire.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

using M = DsMessageType;
using A = DsAttr;
using ds_bi::arg;
using ds_bi::result;

// Object classes as sent in DsNobjectType. The kind argument of create.menu is a separate
// numbering: its 7 makes a pulldown, which is class 8 here.
constexpr int32_t kBarMenu = 6, kPopupMenu = 7, kPulldownMenu = 8, kCascadeButton = 9, kMenuButton = 14,
                  kSpeedBar = 25, kSpeedBarButton = 26;

void open(M type, int32_t object) { DsMessage(int(type), ds_request_pid(), object); }
void set(A id, int32_t value) { DsSetAttribute(int(id), value); }
void set(A id, const char *text) { DsSetAttribute(int(id), text); }
void send() { DsSendMessage(); }
void send_flushed() {
  DsSendMessage();
  ds_flush();
}

int32_t main_window() { return cur_proc ? cur_proc->mwindow : 0; }

// ---- the menu file -------------------------------------------------------------------------

bool blank(char c) { return c == ' ' || c == '\t'; }
// A carriage return is not counted as space, so parse_line has to deal with it separately.
bool space(char c) { return blank(c) || c == '\n'; }

// Reads a keyword, a label, a number and a mnemonic; false means the line has no known keyword.
// For "menuitem Save as,12,a" the result is keyword 3, label "Save as", number 12 and mnemonic
// 'a'; without the last field the mnemonic is 'S', the label's first character.
bool parse_line(const std::string &line, DsMenuLine *out) {
  size_t at = 0, n = line.size();
  while (at < n && space(line[at])) ++at;
  size_t start = at;
  while (at < n && !space(line[at])) ++at;
  std::string word = line.substr(start, at - start);
  for (char &c : word) c = char(std::tolower(uint8_t(c)));
  if (word == "menu") out->keyword = 1;
  else if (word == "popup") out->keyword = 2;
  else if (word == "menuitem") out->keyword = 3;
  else return false;
  out->number = 0;
  out->mnemonic = 0;
  out->label.clear();
  while (at < n && blank(line[at])) ++at;
  if (at < n && line[at] == ',') return true;  // an empty label ends the line
  start = at;
  while (at < n && line[at] != '\t' && line[at] != ',') ++at;
  std::string raw = line.substr(start, at - start);
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
  // The zero-filled buffer has room for the raw text and its terminator, which suffices as long as
  // resolving escapes does not lengthen the text. Assigning through c_str then drops the unused
  // tail.
  std::string resolved(raw.size() + 1, '\0');
  al_unescape0(resolved.data(), raw.c_str());
  out->label = resolved.c_str();
  while (at < n && line[at] == '\t') ++at;
  if (at < n && line[at] == ',') ++at;
  while (at < n && space(line[at])) ++at;
  start = at;
  while (at < n && !space(line[at]) && line[at] != ',') ++at;
  // A missing or non-numeric field gives 0. A carriage return stuck to the digits does no harm,
  // since strtol stops there.
  out->number = int32_t(std::strtol(line.substr(start, at - start).c_str(), nullptr, 10));
  while (at < n && space(line[at])) ++at;
  if (at < n && line[at] == ',') ++at;
  while (at < n && space(line[at])) ++at;
  // A carriage return from a CRLF line end is not taken as the mnemonic; the label's first
  // character is used instead.
  if (at < n && line[at] != '\r') out->mnemonic = line[at];
  else if (!out->label.empty()) out->mnemonic = out->label[0];
  return true;
}

// ---- built-ins -----------------------------------------------------------------------------

// create.menu(kind, unused): 0 without a main window.
int create_menu(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  const int32_t window = main_window();
  if (!window) return result(0);
  switch (arg(1)) {
    case 6: return result(ds_create_menu_object(window, kBarMenu));
    case 7: {
      // The pulldown goes under the bar last created for the process, or under its current menu if
      // no bar is recorded.
      int32_t bar = ds_proc_ui().bar_menu;
      return result(ds_create_menu_object(bar ? bar : cur_proc->cur_menu, kPulldownMenu));
    }
    default: return result(ds_create_menu_object(window, kPopupMenu));
  }
}

int load_menu(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  const std::string name = ds_bi::text(1, 127);
  const int32_t window = main_window();
  if (!window) return result(0);
  return result(ds_load_menu(window, name.c_str()));
}

int current_menu(int) { return result(cur_proc ? cur_proc->cur_menu : 0); }
int change_menu(int argc) {
  if (bi_too_few(argc, 1) || !cur_proc) return BI_DONE;
  // Only the process's record changes here; no message goes to the server.
  cur_proc->cur_menu = arg(1);
  return BI_DONE;
}
int current_bar(int) { return result(cur_proc ? cur_proc->cur_bar : 0); }
int change_bar(int argc) {
  if (bi_too_few(argc, 1) || !cur_proc) return BI_DONE;
  cur_proc->cur_bar = arg(1);
  return BI_DONE;
}

// popup.menu(menu, window, x, y)
int popup_menu(int argc) {
  if (bi_too_few(argc, 4, 0)) return BI_DONE;
  const int32_t menu = arg(1);
  // Window, position and state go out as three separate messages in this order, so the menu has
  // its place before the last one changes its state. Only the last is flushed, which carries the
  // earlier ones along.
  open(M::ChangeObject, menu);
  set(A::DsNwindow, arg(2));
  send();
  open(M::ChangeObject, menu);
  set(A::DsNx, arg(3));
  set(A::DsNy, arg(4));
  send();
  open(M::ChangeObject, menu);
  set(A::DsNsetState, 1);
  send_flushed();
  return result(menu);
}

int set_menu(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  open(M::ChangeObject, main_window());
  set(A::DsNbarMenu, arg(1));
  send();
  return BI_DONE;
}

// (object, attribute): ChangeObject with DsNattribute.
int change_attr(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  open(M::ChangeObject, arg(1));
  set(A::DsNattribute, arg(2));
  send();
  return BI_DONE;
}
int destroy_object(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  open(M::DestroyObject, arg(1));
  send();
  return BI_DONE;
}
// (item, menu or bar): DestroySubObject naming the item.
int destroy_item(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  // The message is addressed to the menu or bar, and DsNparent carries the item. The create
  // requests do the reverse: they are addressed to the item and name the menu in DsNparent.
  open(M::DestroySubObject, arg(2));
  set(A::DsNparent, arg(1));
  send();
  return BI_DONE;
}
// (item, menu or bar, value): ChangeSubObject naming the item with one attribute.
int change_item(int argc, A id) {
  if (bi_too_few(argc, 3)) return BI_DONE;
  // Only a name is text; for the other attributes argument 3 is sent as a number.
  const std::string label = id == A::DsNname ? ds_bi::text(3, 255) : std::string();
  open(M::ChangeSubObject, arg(2));
  set(A::DsNparent, arg(1));
  if (id == A::DsNname) {
    set(id, label.c_str());
  } else {
    set(id, arg(3));
  }
  send();
  return BI_DONE;
}
int change_menu_item_name(int argc) { return change_item(argc, A::DsNname); }
int change_cascade_menu(int argc) { return change_item(argc, A::DsNsubMenu); }
int change_item_attr(int argc) { return change_item(argc, A::DsNattribute); }

// create.menu.button(menu, id, unused, label [, mnemonic], attribute)
int create_menu_button(int argc) {
  if (bi_too_few(argc, 5, 0)) return BI_DONE;
  const std::string label = ds_bi::text(4, 255);
  // The optional mnemonic sits before the attribute and shifts it: with five arguments the
  // attribute is the fifth, with six the fifth is the mnemonic and the sixth the attribute. When
  // omitted, the mnemonic is the label's first character, or empty for an empty label.
  const bool given = argc >= 6;
  const std::string mnemonic = given ? ds_bi::text(5, 9) : label.substr(0, 1);
  return result(ds_create_menu_button(arg(1), arg(2), label.c_str(), mnemonic.c_str(), arg(given ? 6 : 5)));
}

// create.cascade.button(menu, id, unused, label, sub-menu [, mnemonic], attribute)
int create_cascade_button(int argc) {
  if (bi_too_few(argc, 6, 0)) return BI_DONE;
  const std::string label = ds_bi::text(4, 255);
  const bool given = argc >= 7;
  const std::string mnemonic = given ? ds_bi::text(6, 9) : label.substr(0, 1);
  return result(ds_create_cascade_button(arg(1), arg(2), label.c_str(), arg(5), mnemonic.c_str(), arg(given ? 7 : 6)));
}

// The resource timeout as a signed byte: the immediate retries of get.cascade.menu.
int32_t immediate_retries() {
  char text[32];
  // The value is narrowed to eight bits: "5" gives 5, but "200" gives -56, which makes
  // get.cascade.menu end its slice from the first unanswered try. A missing or empty resource
  // gives 1.
  if (al_get_resource("timeout", text, sizeof text) == 1 && text[0]) return int8_t(std::strtol(text, nullptr, 10));
  return 1;
}

// get.cascade.menu(item, menu): retries at once up to the resource's count, then gives up its
// slice between tries.
int get_cascade_menu(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  DsProcUi &ui = ds_proc_ui();
  const int32_t pid = ds_request_pid();
  // The request is sent on the first entry only. Later entries carry VM_RE_ENTRY and just look for
  // the reply; without this test each retry would send another request.
  if (!(vm_regs.vm_flags & VM_RE_ENTRY)) {
    ui.cascade_retries = 0;
    open(M::GetSubObject, arg(2));
    set(A::DsNparent, arg(1));
    set(A::DsNsubMenu, 0);
    send_flushed();
  }
  int r = DsNextReply(pid);
  // Waiting goes on only while the session lives and has an input stream; otherwise the call falls
  // through and returns 0 instead of retrying for ever.
  if (r == 0 && ds_session_state() >= 0 && ds_input_stream()) {
    vm_regs.vm_flags |= VM_RE_ENTRY | VM_DS_RETRY | VM_CPU_ENTRY;
    // The count is compared before it is raised: with a limit of 1 the first two unanswered tries
    // see 0 and 1 and retry at once, and the third sees 2 and ends the slice.
    if (ui.cascade_retries++ > immediate_retries()) bi_end_slice();
    return BI_DONE;
  }
  // The re-entry flag must be cleared before finishing, or the next get.cascade.menu would skip
  // its request and wait for a reply nobody asked for.
  vm_regs.vm_flags &= ~(VM_RE_ENTRY | VM_DS_RETRY);
  return result(r == 1 ? ds_reply_value(pid, int(A::DsNsubMenu)) : 0);
}

// create.bar(parent, attribute)
int create_bar(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  int32_t bar = ds_next_object_id();
  open(M::CreateObject, bar);
  set(A::DsNobjectType, kSpeedBar);
  set(A::DsNparent, arg(1));
  set(A::DsNattribute, arg(2));
  send();
  return result(bar);
}

// create.bar.button(bar, id, unused, label, attribute)
int create_bar_button(int argc) {
  if (bi_too_few(argc, 5, 0)) return BI_DONE;
  const std::string label = ds_bi::text(4, 511);
  // The program chooses the button's id, which is also sent as DsNreturnValue; no number is drawn
  // from the object counter.
  const int32_t id = arg(2);
  open(M::CreateSubObject, id);
  set(A::DsNparent, arg(1));
  set(A::DsNobjectType, kSpeedBarButton);
  set(A::DsNname, label.c_str());
  set(A::DsNattribute, arg(5));
  set(A::DsNreturnValue, id);
  send();
  return result(id);
}

constexpr bi_row kRows[] = {
    {"create.menu", create_menu},
    {"load.menu", load_menu},
    {"current.menu", current_menu},
    {"change.menu", change_menu},
    {"popup.menu", popup_menu},
    {"set.menu", set_menu},
    {"refresh.bar.menu", set_menu},
    {"change.menu.attr", change_attr},
    {"destroy.menu", destroy_object},
    {"create.menu.button", create_menu_button},
    {"create.cascade.button", create_cascade_button},
    {"change.menu.item.name", change_menu_item_name},
    {"change.cascade.menu", change_cascade_menu},
    {"change.menu.item.attr", change_item_attr},
    {"get.cascade.menu", get_cascade_menu},
    {"destroy.menu.item", destroy_item},
    {"create.bar", create_bar},
    {"current.bar", current_bar},
    {"change.bar", change_bar},
    {"change.bar.attr", change_attr},
    {"destroy.bar", destroy_object},
    {"create.bar.button", create_bar_button},
    {"change.bar.item.attr", change_item_attr},
    {"destroy.bar.item", destroy_item},
};

}  // namespace

std::vector<DsMenuLine> ds_parse_menu_file(const std::string &text) {
  std::vector<DsMenuLine> lines;
  bool started = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Longer lines are cut to 255 characters before parsing, so fields beyond that are lost. A
    // comment needs its '#' in the first column.
    if (line.size() > 255) line.resize(255);
    if (line.empty() || line[0] == '#') continue;
    DsMenuLine l;
    if (!parse_line(line, &l)) continue;
    // Once a "menu" line has been seen this stays true. Earlier popup and menuitem lines are
    // dropped, so ds_load_menu has a bar before it handles any of them.
    started |= l.keyword == 1;
    if (started) lines.push_back(l);
  }
  return lines;
}

int32_t ds_create_menu_object(int32_t parent, int32_t cls) {
  int32_t id = ds_next_object_id();
  open(M::CreateObject, id);
  set(A::DsNobjectType, cls);
  set(A::DsNparent, parent);
  send_flushed();
  // Remembered so that later pulldowns find their parent, both in create.menu and in ds_load_menu;
  // a newer bar replaces the older one.
  if (cls == kBarMenu) ds_proc_ui().bar_menu = id;
  return id;
}

int32_t ds_create_menu_button(int32_t menu, int32_t id, const char *label, const char *mnemonic, int32_t attribute) {
  open(M::CreateSubObject, id);
  set(A::DsNparent, menu);
  set(A::DsNobjectType, kMenuButton);
  set(A::DsNreturnValue, id);
  set(A::DsNname, label);
  set(A::DsNattribute, attribute);
  set(A::DsNmnemonic, mnemonic);
  send_flushed();
  return id;
}

int32_t ds_create_cascade_button(int32_t menu, int32_t id, const char *label, int32_t sub_menu, const char *mnemonic,
                                 int32_t attribute) {
  open(M::CreateSubObject, id);
  set(A::DsNparent, menu);
  set(A::DsNobjectType, kCascadeButton);
  set(A::DsNname, label);
  set(A::DsNattribute, attribute);
  set(A::DsNsubMenu, sub_menu);
  set(A::DsNmnemonic, mnemonic);
  send_flushed();
  return id;
}

// Returns the first bar created, or 0. With the object counter at 11, the lines "menu", "popup
// File,1" and "menuitem Open,101" make bar 11 and pulldown 12, then button 1 on the bar that opens
// 12, then button 101 in the pulldown; the result is 11.
int32_t ds_load_menu(int32_t window, const char *name) {
  std::string path = std::string(al_vse_dir()) + "/lib/" + name + al_user_language();
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // Streaming a file buffer that yields no characters sets the fail bit, so an empty file is
  // reported just like one that cannot be opened.
  if (!file || !(text << file.rdbuf())) {
    if (path.size() > 255) path.resize(255);
    ds_send_message(ds_request_pid(), 3, "%s", DsFormatText(DsText::DS_OPENFAILED, path.c_str()));
    return 0;
  }
  int32_t result = 0, bar = 0, pulldown = 0;
  for (const DsMenuLine &l : ds_parse_menu_file(text.str())) {
    // The server request takes text, so the character becomes a one-letter string; a mnemonic of 0
    // gives an empty one.
    const char mnemonic[2] = {l.mnemonic, 0};
    switch (l.keyword) {
      case 1:
        bar = ds_create_menu_object(window, kBarMenu);
        if (!result) result = bar;
        break;
      case 2:
        // The pulldown is created before its button because the button's message carries the
        // pulldown's id. Following menuitem lines go into this pulldown until the next popup.
        pulldown = ds_create_menu_object(ds_proc_ui().bar_menu, kPulldownMenu);
        ds_create_cascade_button(bar, l.number, l.label.c_str(), pulldown, mnemonic, 0);
        break;
      default:
        ds_create_menu_button(pulldown, l.number, l.label.c_str(), mnemonic, 0);
        break;
    }
  }
  ds_flush();
  return result;
}

void ds_menus_install() { bi_install("ui", kRows); }

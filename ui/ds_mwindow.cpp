#include "ui/ds_mwindow.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "builtins/bi_format.h"
#include "ui/ds_bi_args.h"
#include "ui/ds_client.h"
#include "ui/ds_input.h"
#include "ui/ds_requests.h"
#include "ui/ds_session.h"
#include "ui/ds_tables.h"
#include "ui/ds_wire.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"

namespace {

using ds_bi::arg;
using ds_bi::result;
using M = DsMessageType;
using A = DsAttr;

int32_t current_mwindow_id() { return cur_proc ? cur_proc->mwindow : 0; }

// get.display.data(values()): up to nine server properties; the server type.
int get_display_data(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  std::span<int32_t> values;
  int32_t scratch[9];
  if (ds_bi::long_array(bi_arg(1), &values))
    return result(ds_server_properties(values.data(), int(std::min<size_t>(values.size(), 9))));
  return result(ds_server_properties(scratch, 0));
}

int open_display(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  const std::string name = ds_bi::text(1, 511);
  int32_t display = ds_open_display(name.c_str());
  if (ds_bi::waiting()) return BI_DONE;
  return result(display);
}


int link_display(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  (void)arg(2);  // the second value travels nowhere: the request names the display only
  int r = ds_link_display(arg(1));
  if (ds_bi::waiting()) return BI_DONE;
  return result(r);
}

// ChangeServer for an object with a sub-command (and a display for 8); flushed, re-entrant.
int object_server_command(int32_t object, int32_t sub, int32_t display) {
  struct Context {
    int32_t object, sub, display;
  } c{object, sub, display};
  auto send_request = [](void *p) {
    auto *c = static_cast<Context *>(p);
    DsMessage(int(M::ChangeServer), ds_request_pid(), c->object);
    DsSetAttribute(int(A::DsNtype), c->sub);
    if (c->sub == 8) DsSetAttribute(int(A::DsNdisplay), c->display);
    DsSendMessage();
  };
  return ds_reentrant_reply(VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY, send_request, &c) == 1 ? 1 : 0;
}

int link_keyboard(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  int r = object_server_command(arg(1), 8, arg(2));
  if (ds_bi::waiting()) return BI_DONE;
  return result(r);
}
int unlink_keyboard(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  int r = object_server_command(arg(1), 9, 0);
  if (ds_bi::waiting()) return BI_DONE;
  return result(r);
}

// close.display(display): not waited for.
int close_display(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  DsMessage(int(M::ChangeServer), ds_request_pid(), arg(1));
  DsSetAttribute(int(A::DsNtype), 6);
  DsSendMessage();
  return BI_DONE;
}

int change_display(int argc) {
  if (bi_too_few(argc, 1) || !cur_proc) return BI_DONE;
  cur_proc->display = arg(1);
  return BI_DONE;
}
int current_display(int) { return result(cur_proc ? cur_proc->display : 0); }

// mb.kb.lang(language): the keyboard language of the process's current display.
int mb_kb_lang(int argc) {
  if (bi_too_few(argc, 1) || !cur_proc) return BI_DONE;
  ds_set_keyboard_language(cur_proc->display, arg(1));
  return BI_DONE;
}

int inherit_object(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  ds_link_object(arg(2), arg(1));
  return BI_DONE;
}

int change_mwindow(int argc) {
  if (bi_too_few(argc, 1) || !cur_proc) return BI_DONE;
  cur_proc->mwindow = arg(1);
  return BI_DONE;
}
int current_mwindow(int) { return result(current_mwindow_id()); }

// create.mwindow(title, mode, flags [, display]): the display is the fourth argument, else the
// current main window under flag 0x400, else the current display.
int create_mwindow(int argc) {
  if (bi_too_few(argc, 3, 0) || !cur_proc) return BI_DONE;
  const int32_t flags = arg(3);
  DsGeometry where;
  where.display = argc >= 4 ? arg(4) : (flags & 0x400) ? cur_proc->mwindow : cur_proc->display;
  const std::string title = ds_bi::text(1, 511);
  return result(ds_create_mwindow(&where, cur_proc->pgrp, title.c_str(), arg(2), flags));
}

int set_mwindow_mode(int argc) {
  if (bi_too_few(argc, 2) || !cur_proc) return BI_DONE;
  ds_set_mwindow_mode(cur_proc->mwindow, arg(1), arg(2));
  return BI_DONE;
}
int set_mwindow_title(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  const std::string title = ds_bi::text(1, 511);
  ds_set_mwindow_title(current_mwindow_id(), title.c_str());
  return BI_DONE;
}
int set_mwindow_size(int argc) {
  if (bi_too_few(argc, 3)) return BI_DONE;
  ds_set_mwindow_size(current_mwindow_id(), arg(1), arg(2), arg(3));
  return BI_DONE;
}

// get.mwindow.mode(mode, flags): 1 once the answers are stored.
int get_mwindow_mode(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  int32_t mode = 0, flags = 0;
  ds_get_mwindow_mode(current_mwindow_id(), &mode, &flags);
  if (ds_bi::waiting()) return BI_DONE;
  put_lval(bi_arg(1), mode);
  put_lval(bi_arg(2), flags);
  return result(1);
}

// get.mwindow.size(flags [, width [, height]]): the flags choose, the answers are stored.
int get_mwindow_size(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  int32_t flags = arg(1), width = 0, height = 0;
  ds_get_mwindow_size(current_mwindow_id(), &flags, &width, &height, false);
  if (ds_bi::waiting()) return BI_DONE;
  put_lval(bi_arg(1), flags);
  if (argc >= 2) put_lval(bi_arg(2), width);
  if (argc >= 3) put_lval(bi_arg(3), height);
  return result(1);
}

// get.mwindow.attrs(attrs()): up to 17 values, at most as many as the array holds.
int get_mwindow_attrs(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  int32_t count = 0;
  const int32_t *values = nullptr;
  int r = ds_get_mwindow_attrs(current_mwindow_id(), &count, &values);
  if (ds_bi::waiting()) return BI_DONE;
  std::span<int32_t> out;
  if (r != 1 || !ds_bi::long_array(bi_arg(1), &out)) return result(0);
  for (size_t i = 0; i < out.size() && i < size_t(count) && i < 17; ++i) out[i] = values[i];
  return result(1);
}

// get.window.attrs(window, attrs()): 1 when the answered values came and fit into the array.
int get_window_attrs(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  int32_t count = 0;
  const int32_t *values = nullptr;
  int r = ds_get_window_attrs(arg(1), &count, &values);
  if (ds_bi::waiting()) return BI_DONE;
  std::span<int32_t> out;
  if (r != 1 || !ds_bi::long_array(bi_arg(2), &out) || out.size() < size_t(count) || count > 8) return result(0);
  for (int32_t i = 0; i < count; ++i) out[size_t(i)] = values[i];
  return result(1);
}

int destroy_mwindow(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  ds_destroy_window(arg(1));
  return BI_DONE;
}

// dialog(severity, format [, values ...]): the formatted text as a run-time message.
int dialog(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  const int32_t severity = arg(1);
  const std::string format = ds_bi::text(2, 255);
  char text[4096];
  mir_sprintf(vm_regs.s_stack_top + 2, argc - 2, text, sizeof text, format.c_str());
  ds_send_message(ds_request_pid(), severity, "%s", text);
  return BI_DONE;
}

int sync_display_server(int) {
  ds_flush();
  return BI_DONE;
}

constexpr bi_row kRows[] = {
    {"get.display.data", get_display_data},   {"open.display", open_display},
    {"link.display", link_display},           {"link.keyboard", link_keyboard},
    {"unlink.keyboard", unlink_keyboard},     {"close.display", close_display},
    {"change.display", change_display},       {"current.display", current_display},
    {"inherit.object", inherit_object},       {"change.mwindow", change_mwindow},
    {"current.mwindow", current_mwindow},     {"create.mwindow", create_mwindow},
    {"set.mwindow.mode", set_mwindow_mode},   {"set.mwindow.title", set_mwindow_title},
    {"get.mwindow.mode", get_mwindow_mode},   {"set.mwindow.size", set_mwindow_size},
    {"get.mwindow.size", get_mwindow_size},   {"destroy.mwindow", destroy_mwindow},
    {"dialog", dialog},                       {"get.mwindow.attrs", get_mwindow_attrs},
    {"get.window.attrs", get_window_attrs},   {"sync.display.server", sync_display_server},
    {"mb.kb.lang", mb_kb_lang},
};

// Requests go out while the streams are open and the server has not gone.
bool session_up() { return ds_session_state() >= 0 && ds_output_stream(); }

}  // namespace

// The main window handed to p's process group: p's current main window from then on.
int ds_grab_main_window(int32_t window, proc_header *p, int32_t, int32_t) {
  if (!p || window == 0) return 0;
  p->mwindow = window;
  if (!session_up()) return 0;
  ds_grab_mwindow(window, p->pgrp);
  return 1;
}

// A new child shares its parent's window words, its main window and display.
void ds_share_windows(proc_header *child, proc_header *parent, bool further) {
  copy_parent_windows(child, parent, further);
  child->mwindow = parent->mwindow;
  child->display = parent->display;
}

// The windows following the process's state: its window is refreshed.
void ds_refresh_process_windows(proc_header *p) {
  if (!p || !session_up()) return;
  int32_t window = p->window ? p->window : p->mwindow;
  if (window) ds_refresh_window(window);
}

// The current process's main-window text for the process dump (null without one).
const char *ds_screen_text() {
  static std::string kept;
  int32_t window = current_mwindow_id();
  if (!window || !session_up()) return nullptr;
  char *text = nullptr;
  int32_t rows = 0, columns = 0;
  if (ds_dump_window(window, 32767, &text, &rows, &columns) != 1 || !text) return nullptr;
  kept = text;
  free(text);
  return kept.c_str();
}

void ds_mwindow_install() { bi_install("ui", kRows); }

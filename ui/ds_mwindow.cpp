#include "ui/ds_mwindow.h"

#include <cstdint>
#include <string>

#include "ui/ds_requests.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

int32_t arg(int i) { return get_lval(bi_arg(i)); }

// A text argument cut to `limit` bytes.
std::string arg_text(int i, size_t limit) {
  const char *t = nullptr;
  int32_t n = 0;
  if (get_sval(&t, bi_arg(i), &n, 0) != 0 || !t) return {};
  std::string s(t, size_t(n));
  s.resize(std::min(s.find('\0'), std::min(s.size(), limit)));
  return s;
}

int result(int32_t v) {
  result_lval(v);
  return BI_DONE;
}

int change_display(int argc) {
  if (bi_too_few(argc, 1) || !cur_proc) return BI_DONE;
  cur_proc->display = arg(1);
  return BI_DONE;
}
int current_display(int) { return result(cur_proc ? cur_proc->display : 0); }
int change_mwindow(int argc) {
  if (bi_too_few(argc, 1) || !cur_proc) return BI_DONE;
  cur_proc->mwindow = arg(1);
  return BI_DONE;
}
int current_mwindow(int) { return result(cur_proc ? cur_proc->mwindow : 0); }

// create.mwindow(title, mode, flags [, display]): the display is the fourth argument, else the
// current main window under flag 0x400, else the current display.
int create_mwindow(int argc) {
  if (bi_too_few(argc, 3, 0) || !cur_proc) return BI_DONE;
  const int32_t flags = arg(3);
  DsGeometry where;
  where.display = argc >= 4 ? arg(4) : (flags & 0x400) ? cur_proc->mwindow : cur_proc->display;
  const std::string title = arg_text(1, 511);
  return result(ds_create_mwindow(&where, cur_proc->pgrp, title.c_str(), arg(2), flags));
}

int set_mwindow_mode(int argc) {
  if (bi_too_few(argc, 2) || !cur_proc) return BI_DONE;
  ds_set_mwindow_mode(cur_proc->mwindow, arg(1), arg(2));
  return BI_DONE;
}
int destroy_mwindow(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  ds_destroy_window(arg(1));
  return BI_DONE;
}
int sync_display_server(int) {
  ds_flush();
  return BI_DONE;
}

constexpr bi_row kRows[] = {
    {"change.display", change_display},   {"current.display", current_display},
    {"change.mwindow", change_mwindow},   {"current.mwindow", current_mwindow},
    {"create.mwindow", create_mwindow},   {"set.mwindow.mode", set_mwindow_mode},
    {"destroy.mwindow", destroy_mwindow}, {"sync.display.server", sync_display_server},
};

}  // namespace

void ds_mwindow_install() { bi_install("ui", kRows); }

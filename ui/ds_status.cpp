// The status line: the fields of each process, the resend on a switch of main window owner, and
// the built-ins that write them.
#include "ui/ds_status.h"

#include <cstring>
#include <map>

#include "builtins/bi_predefined.h"
#include "builtins/bi_process_life.h"
#include "text/tss_width.h"
#include "ui/ds_requests.h"
#include "ui/ds_session.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

struct StatusLine {
  char fields[DS_STATUS_FIELDS][DS_STATUS_FIELD_BYTES] = {};
  uint32_t flags = DS_STATUS_ON;
};

std::map<int32_t, StatusLine> &lines() {
  static std::map<int32_t, StatusLine> m;
  return m;
}

StatusLine &line_of(proc_header *p) { return lines()[p->pid]; }

// The process whose line each main window shows (by window id).
std::map<int32_t, int32_t> &shown_by() {
  static std::map<int32_t, int32_t> m;
  return m;
}

bool shown_by_other(const proc_header *p) {
  auto it = shown_by().find(p->mwindow);
  return it != shown_by().end() && it->second != p->pid;
}

const char *process_name(const proc_header *p) {
  return p->object_name[0] == 'm' ? p->object_name : p->program;
}

// The field's text fitted to 60 display positions; true when it differs in its first 60 bytes.
bool store(char *field, const char *text) {
  char fitted[DS_STATUS_FIELD_BYTES * 4] = "";
  TSSfit_width(text, fitted, int(std::strlen(text)), int(sizeof fitted), DS_STATUS_FIELD_BYTES - 1, nullptr, 0, 0);
  fitted[DS_STATUS_FIELD_BYTES - 1] = '\0';
  if (std::strncmp(field, fitted, DS_STATUS_FIELD_BYTES - 1) == 0) return false;
  std::memcpy(field, fitted, DS_STATUS_FIELD_BYTES);
  return true;
}

// The processes that share p's main window (p itself when it has none).
template <class Fn>
void for_window_sharers(proc_header *p, Fn fn) {
  if (!p->mwindow) return fn(p);
  for (proc_header *q = first_process(); q; q = next_process(q))
    if (q->mwindow == p->mwindow) fn(q);
}

void switch_line(int argc, bool on) {
  if (!cur_proc || ds_server_type() == 4) return;
  auto set = [on](proc_header *q) {
    StatusLine &l = line_of(q);
    l.flags = on ? (l.flags | DS_STATUS_ON) : (l.flags & ~uint32_t(DS_STATUS_ON));
  };
  if (argc >= 1 && get_lval(bi_arg(1)) != 0) set(cur_proc);
  else for_window_sharers(cur_proc, set);
}

int status_on(int argc) {
  switch_line(argc, true);
  return BI_DONE;
}
int status_off(int argc) {
  switch_line(argc, false);
  return BI_DONE;
}

// The text argument i, or the number of a status text.
void show_argument(int field, int i) {
  if (!cur_proc) return;
  vm_symbol *s = bi_arg(i);
  if (s->flags & SYM_STRING) {
    char text[4096] = "";
    get_sval_copy(s, text, sizeof text);
    status_show(cur_proc, field, text, 0);
  } else {
    status_show(cur_proc, field, nullptr, get_lval(s));
  }
}

int status_mess(int argc) {
  if (!bi_too_few(argc, 1)) show_argument(2, 1);
  return BI_DONE;
}
int status_field(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  int32_t field = get_lval(bi_arg(1));
  if (field >= 2 && field <= DS_STATUS_FIELDS) show_argument(field, 2);
  return BI_DONE;
}

const bi_row kRows[] = {
    {"status.on", status_on},
    {"status.off", status_off},
    {"status.mess", status_mess},
    {"status.field", status_field},
};

void forget(proc_header *p) {
  lines().erase(p->pid);
  std::erase_if(shown_by(), [p](const auto &w) { return w.second == p->pid; });
}

}  // namespace

void status_show(proc_header *p, int field, const char *text, int32_t number) {
  if (!p || field < 1 || field > DS_STATUS_FIELDS) return;
  StatusLine &l = line_of(p);
  if (!(l.flags & DS_STATUS_ON)) return;
  l.flags |= DS_STATUS_CHANGED;
  if (field == 1) {
    text = process_name(p);
  } else if (!text) {
    text = dtopt_text(number);
  }
  if (!store(l.fields[field - 1], text ? text : "")) return;
  if (!p->mwindow) return;
  // Over another process's line the one field would stand among that process's texts.
  if (shown_by_other(p)) return status_resend(p);
  ds_set_status_field(p->mwindow, field - 1, l.fields[field - 1]);
  ds_flush();
  shown_by()[p->mwindow] = p->pid;
}

void status_resend(proc_header *p) {
  if (!p) return;
  StatusLine &l = line_of(p);
  // A field 1 filled here goes out with the others: left out, the window would go on showing the
  // name of the process that wrote the line before.
  if (!l.fields[0][0]) store(l.fields[0], process_name(p));
  if (p->mwindow) {
    for (int f = 1; f <= DS_STATUS_FIELDS; ++f) ds_set_status_field(p->mwindow, f - 1, l.fields[f - 1]);
    ds_flush();
    shown_by()[p->mwindow] = p->pid;
  }
}

void status_resend_if_hidden(proc_header *p) {
  if (!p || !p->mwindow) return;
  auto shown = shown_by().find(p->mwindow);
  if (shown != shown_by().end()) {
    if (shown->second != p->pid) status_resend(p);
    return;
  }
  auto l = lines().find(p->pid);
  bool unsent = false;
  if (l != lines().end())
    for (const char *f : l->second.fields) unsent |= f[0] != '\0';
  if (unsent) status_resend(p);
  else shown_by()[p->mwindow] = p->pid;  // nothing of anyone's on the line yet
}

const char *status_field_text(proc_header *p, int field) {
  if (!p || field < 1 || field > DS_STATUS_FIELDS) return "";
  return line_of(p).fields[field - 1];
}
uint32_t status_flags(proc_header *p) {
  if (!p) return 0;
  return line_of(p).flags | (p->mwindow && shown_by_other(p) ? uint32_t(DS_STATUS_HIDDEN) : 0);
}

void ds_status_install() {
  bi_install("ui", kRows);
  bi_register_process_release(2, "ui_status", forget);
}

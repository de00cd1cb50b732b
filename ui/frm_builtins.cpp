// The form built-ins over the shell: read.form and read.fast.form through the path layer, the
// dictionary and the run-time messages; the vm_ui members of the forms.
#include "ui/frm_builtins.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/strm.h"
#include "builtins/bi_process_life.h"
#include "builtins/bi_session_record.h"
#include "dbc/dd.h"
#include "ui/ds_client.h"
#include "ui/frm_menu.h"
#include "ui/frm_options.h"
#include "ui/frm_read.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

std::map<int32_t, FrmTable> tables;

}  // namespace

bool frm_read_logical(const std::string &names, std::string *bytes) {
  size_t from = 0;
  std::string last;
  for (;;) {
    size_t semi = names.find(';', from);
    std::string name = names.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
    last = name;
    bool quiet = name.rfind("{nofdlog}", 0) == 0;
    if (quiet) name.erase(0, 9);
    if (STRM *s = al_vse_sopen("rb", "%s", 0, name.c_str())) {
      bytes->clear();
      char buf[8192];
      for (int32_t n; (n = sread(s, buf, sizeof buf)) > 0;) bytes->append(buf, size_t(n));
      sclose(s);
      return true;
    }
    if (semi == std::string::npos) {
      if (!quiet && cur_proc) ds_send_message(cur_proc->pid, 3, "Error %d when opening '%s'", errno, name.c_str());
      return false;
    }
    from = semi + 1;
  }
}

namespace {

void report(const std::string &text) {
  Log_mesg("frm_read", __LINE__, cur_proc ? cur_proc->object_name : "", 1, "%s", text.c_str());
  if (cur_proc) ds_send_message(cur_proc->pid, 3, "%s", text.c_str());
}

// The domain's members of a field (the texts split, lengths and digits).
void take_domain(frm_field *f, frm_form *form, const dd_domain *d, bool keep_length) {
  FrmTexts *texts = &form->texts;
  const char *t[5] = {"", "", "", "", ""};
  const char *at = d->texts;
  for (int i = 0; at && i < 5; i++, at += std::strlen(at) + 1) t[i] = at;
  f->lega = texts->dup(t[0], std::strlen(t[0]));
  f->ille = texts->dup(t[1], std::strlen(t[1]));
  if (f->oformat[0] == '0') f->oformat = texts->dup(t[2], std::strlen(t[2]));
  f->itfo = texts->dup(t[3], std::strlen(t[3]));
  f->domm = texts->dup(t[4], std::strlen(t[4]));
  if (d->range_text) f->rang = texts->dup(d->range_text, std::strlen(d->range_text));
  bool text = d->type == 6 || d->type == 14;
  if (text) f->conv = d->word.convert;
  f->adju = char(d->adjust);
  if (f->difl) f->maxlen = d->clen;
  else if (keep_length) f->maxlen = f->digv;
  if (!text) {
    f->digv = d->digv;
    f->diga = d->diga;
    if (f->divf == 0 && d->type != 11 && d->type != 12) f->divf = d->word.value;
  } else if (f->mxdl) {
    f->diga = d->clen;
  }
}

// The field's column or domain from the dictionary, and its symbol: true for a column.
bool resolve_field(frm_field *f, frm_form *form, bool keep_length) {
  bool column = false;
  const dd_domain *d = nullptr;
  if (dd_column *c = f->name[0] ? get_dd_column(f->name) : nullptr) {
    column = true;
    f->type = c->type;
    f->flags = int16_t(c->flags);
    if ((d = c->type != 13 ? c->u.domain : nullptr)) std::snprintf(f->domain, sizeof f->domain, "%.2s%s", d->package, d->name);
  } else if (f->domain[0]) {
    if ((d = find_domain_load(f->domain))) {
      f->type = d->type;
    } else if (cur_proc) {
      ds_send_message(cur_proc->pid, 3, "field '%s' has an unknown domain '%s'", f->name, f->domain);
    }
  }
  if (d) take_domain(f, form, d, keep_length);
  else if (keep_length) f->maxlen = f->digv;
  if (vm_regs.proc_externs && f->name[0] && !sym_lookup(vm_regs.proc_externs, f->name)) {
    char text[200];
    std::snprintf(text, sizeof text, "unknown formfield '%s'", f->name);
    report(text);
  }
  return column;
}

}  // namespace

bool frm_resolve_field(frm_field *f, frm_form *form, bool keep_length) { return resolve_field(f, form, keep_length); }

namespace {

int read_forms(int argc, bool fast) {
  FrmTable *t = frm_process_table(cur_proc);
  FrmServices services{frm_read_logical, resolve_field, report};
  int count = t ? frm_read_forms(t, fast, fast && bi_opt_lval(argc, 1) == 1, services) : 0;
  if (vm_regs.proc_externs) {
    put_lval_by_name(vm_regs.proc_externs, "number.forms", count);
    if (fast && count) put_lval_by_name(vm_regs.proc_externs, "number.fields", int32_t(t->forms.back()->fields.size()));
  }
  result_lval(count ? 0 : -1);
  return BI_DONE;
}

int read_form(int argc) { return read_forms(argc, false); }
int read_fast_form(int argc) { return read_forms(argc, true); }

}  // namespace

bool frm_has_form(proc_header *p) {
  FrmTable *t = p ? &tables[p->pid] : nullptr;
  return t && t->current;
}

void frm_dump_forms(proc_header *p, VmDumpWriter out) {
  auto it = p ? tables.find(p->pid) : tables.end();
  if (it == tables.end()) return;
  for (const auto &f : it->second.forms)
    if (f->loaded) out("%-14s %s %c\n", f->name, f->descr, f.get() == it->second.current ? '*' : ' ');
}

namespace {

const bi_row kRows[] = {
    {"read.form", read_form},
    {"read.fast.form", read_fast_form},
};

}  // namespace

FrmTable *frm_process_table(proc_header *p) {
  if (!p) return nullptr;
  FrmTable *t = &tables[p->pid];
  if (!t->built) {
    const SessionRecord *r = process_session_record(p);
    frm_table_from_list(t, r ? r->field[6] : std::string(), -1);
  }
  return t;
}

void frm_forget_process(int32_t pid) { tables.erase(pid); }

void frm_install() {
  bi_install("ui", kRows);
  // A process's forms go with it (its pid may come again).
  bi_register_process_release(2, "forms", [](proc_header *p) { frm_forget_process(p->pid); });
  frm_options_install();
  mnu_install();
}

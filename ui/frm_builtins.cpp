// The form built-ins over the shell: read.form and read.fast.form through the path layer, the
// dictionary and the run-time messages; the vm_ui members of the forms.
#include "ui/frm_builtins.h"

#include <algorithm>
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
#include "base/al_expr.h"
#include "base/al_hash.h"
#include "base/al_mem.h"
#include "base/al_timing.h"
#include "text/tss_locale.h"
#include "ui/frm_control.h"
#include "ui/frm_draw.h"
#include "ui/frm_menu.h"
#include "ui/frm_options.h"
#include "ui/frm_read.h"
#include "vm/vm.h"
#include "vm/vm_seams.h"
#include "vm/vm_builtin_api.h"

namespace {

// Per-process form state, keyed by pid. frm_process_table fills an entry on first use, read_forms
// adds forms to it through frm_read_forms, and the description, dump and window queries only look
// entries up. The release hook set in frm_install erases the entry. Map entries do not move when
// others are added, so an FrmTable pointer stays good until its own pid is forgotten.
std::map<int32_t, FrmTable> tables;
// Forced form type by pid. A missing entry means none, which frm_forced_type reports as -1.
std::map<int32_t, int> forced_types;

}  // namespace

// Tries the names of a semicolon-separated list from left to right and reads the first that opens:
// for "a;b", b is tried only when a fails. bytes is cleared only after a successful open, so a
// failed call leaves the caller's content as it was.
bool frm_read_logical(const std::string &names, std::string *bytes) {
  size_t from = 0;
  std::string last;
  for (;;) {
    size_t semi = names.find(';', from);
    std::string name = names.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
    last = name;
    bool quiet = name.rfind("{nofdlog}", 0) == 0;
    // The stream layer resolves the logical name (F_FORM:, F_MENU:) through the file definitions;
    // the "{nofdlog}" context keeps a missing definition out of the log.
    STRM *s = sopen(name.c_str(), -1, "rb");
    // The prefix is nine characters long. It has to stay on for sopen, which acts on it, and comes
    // off afterwards so that only the bare name is left.
    if (quiet) name.erase(0, 9);
    if (s) {
      bytes->clear();
      char buf[8192];
      for (int32_t n; (n = sread(s, buf, sizeof buf)) > 0;) bytes->append(buf, size_t(n));
      sclose(s);
      return true;
    }
    if (semi == std::string::npos) {
      // Only a failure of the last name is reported, and only that name's own prefix can silence
      // it; earlier failures just move on to the next name.
      if (!quiet && cur_proc) ds_send_message(cur_proc->pid, 3, "Error %d when opening '%s'", errno, name.c_str());
      return false;
    }
    from = semi + 1;
  }
}

// Replaceable reader. read_forms picks up the current value at each call, so a replacement takes
// effect from the next read.
bool (*frm_file_reader)(const std::string &names, std::string *bytes) = frm_read_logical;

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
  // The domain's texts lie one after another, each ended by a NUL, in the order legal, illegal,
  // format, t[3], t[4]. A null pointer leaves all five empty.
  for (int i = 0; at && i < 5; i++, at += std::strlen(at) + 1) t[i] = at;
  f->lega = texts->dup(t[0], std::strlen(t[0]));
  f->ille = texts->dup(t[1], std::strlen(t[1]));
  // A format the form set itself is kept; only one that starts with '0' gives way to the domain's.
  if (f->oformat[0] == '0') f->oformat = texts->dup(t[2], std::strlen(t[2]));
  f->itfo = texts->dup(t[3], std::strlen(t[3]));
  f->domm = texts->dup(t[4], std::strlen(t[4]));
  if (d->range_text) f->rang = texts->dup(d->range_text, std::strlen(d->range_text));
  bool text = d->type == 6 || d->type == 14;
  if (text) f->conv = d->word.convert;
  f->adju = char(d->adjust);
  // The length must be settled before digv is overwritten below. With keep_length, a form digv of
  // 8 and a numeric domain digv of 5, the field ends with maxlen 8 and digv 5.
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

// The field's column or domain from the dictionary: true for a column.
bool resolve_field(frm_field *f, frm_form *form, bool keep_length) {
  bool column = false;
  const dd_domain *d = nullptr;
  if (dd_column *c = f->name[0] ? get_dd_column(f->name) : nullptr) {
    column = true;
    f->type = c->type;
    f->flags = int16_t(c->flags);
    if (c->flags & DDC_F) f->mandatory = 1;
    // Columns of type 13 carry no domain. For the others the full domain name is two package
    // characters plus the name, so "tc" and "item" give "tcitem".
    if ((d = c->type != 13 ? c->u.domain : nullptr)) std::snprintf(f->domain, sizeof f->domain, "%.2s%s", d->package, d->name);
  } else if (f->domain[0]) {
    if ((d = find_domain_load(f->domain))) {
      f->type = d->type;
    } else if (cur_proc) {
      ds_send_message(cur_proc->pid, 3, "field '%s' has an unknown domain '%s'", f->name, f->domain);
    }
  }
  f->domain_record = d;
  if (d) take_domain(f, form, d, keep_length);
  else if (keep_length) f->maxlen = f->digv;
  return column;
}

// Compiled expressions are zeroed and belong to the current process's memory group, or to group 0
// when no process is current.
void *expr_alloc(size_t size) {
  return al_alloc(int32_t(size), AL_BY_ID | AL_FREEABLE | AL_ZERO, cur_proc ? cur_proc->mem_group : 0);
}

const YyToken *compile(const char *text) { return yy_expr_compile(text, expr_alloc); }

// A new process-wide variable for a field that no program declares.
vm_symbol *create_field_symbol(const frm_field *f) {
  proc_header *p = cur_proc;
  if (!p || !vm_regs.proc_externs) return nullptr;
  vm_symbol *s = new_symbol(p);
  if (!s) return nullptr;
  s->name = al_strdup_in(p->mem_group, f->name, AL_BY_ID);
  s->malloc_id = p->mem_group;
  int32_t bytes = 0;
  switch (f->type) {
    case 4:
    case 5: s->flags = SYM_DOUBLE | SYM_EXTERN; break;
    case 6: s->flags = SYM_STRING | SYM_EXTERN; bytes = f->maxlen > 0 ? f->maxlen : 1; break;
    case 14:
      s->flags = SYM_STRING | SYM_TSS_STRING | SYM_EXTERN;
      // The store must hold every character at its widest internal size: 10 characters with a
      // factor of 4 take 40 bytes.
      bytes = (f->maxlen > 0 ? f->maxlen : 1) * vm_text.internal_factor();
      break;
    default: s->flags = SYM_LONG | SYM_EXTERN; break;
  }
  if (bytes) {
    // One zeroed byte more than is blank-filled, so the text is all blanks with a NUL behind it,
    // and after points at that NUL.
    auto *data = static_cast<char *>(al_alloc(bytes + 1, AL_BY_ID | AL_ZERO, p->mem_group));
    if (!data) return nullptr;
    std::memset(data, ' ', size_t(bytes));
    s->contents = data;
    s->after = data + bytes;
    s->sym_size = bytes;
    s->ndims = 1;
  } else {
    // Numbers need no separate buffer: the contents pointer refers to the symbol's own value
    // member.
    s->contents = &s->value;
  }
  // Entered last, so a failed buffer allocation leaves no half-built symbol in the table. Later
  // fields of the same name then find this one instead of making another.
  al_hash_insert(vm_regs.proc_externs, s);
  return s;
}

// The field's variable (found or made) and its display length; false when the process was
// stopped (a kind it cannot show).
bool make_field_symbol(frm_field *f, bool report_unknown) {
  vm_symbol *s = nullptr;
  // The current object's own symbols come before the process-wide ones, so a program's local
  // declaration hides an extern of the same name.
  if (vm_regs.cur_object && vm_regs.cur_object->symbol_hash) s = sym_lookup(vm_regs.cur_object->symbol_hash, f->name);
  if (!s && vm_regs.proc_externs) s = sym_lookup(vm_regs.proc_externs, f->name);
  if (!s && f->name[0]) {
    s = create_field_symbol(f);
    if (report_unknown) {
      char text[200];
      std::snprintf(text, sizeof text, "unknown formfield '%s'", f->name);
      report(text);
    }
  }
  f->symbol = s;
  if (s && (s->flags & SYM_ARRAY)) f->flags = int16_t(f->flags | 1);
  switch (f->type) {
    case 6:
    case 14: {
      f->imax = f->diga;
      // A variable longer than the field sets the display length: maxlen 10 with a 30-byte
      // variable gives 30; otherwise diga stands. The previous-value buffer below is sized from
      // the result, plus one for the NUL.
      if (s && (s->flags & SYM_STRING) && s->sym_size > f->maxlen) f->imax = int16_t(s->sym_size);
      f->previous = static_cast<char *>(proc_alloc(f->imax + 1));
      break;
    }
    case 11:
    case 12: {
      const dd_domain *d = f->domain_record;
      if (!d) {
        vm_fatal("Bitset or Enum %s without domain.", f->name);
        return false;
      }
      if (f->type == 12) {
        f->imax = 132;
        break;
      }
      f->imax = f->maxlen;
      // Type 11 takes the widest of maxlen and the descriptions of its values: maxlen 5 with
      // descriptions up to 12 gives 12. Type 12 has already left with a fixed 132.
      for (const dd_enum *e = d->word.enums; e; e = e->next)
        if (e->max_descr > f->imax) f->imax = e->max_descr;
      break;
    }
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 10: case 15: f->imax = f->maxlen; break;
    default:
      vm_fatal("Unknown '%s' flag %lo", f->name, static_cast<unsigned long>(f->type));
      return false;
  }
  return true;
}

// The search field: the last field before the first stop mark that is a column of key 1 of the
// process's main table and is entered (attr.inpfld 1).
void mark_search_field(frm_form *form) {
  char table[64] = "";
  if (vm_regs.proc_externs) get_sval_by_name(vm_regs.proc_externs, "main.table$", table, sizeof table);
  // The trailing blanks of the variable must go, or the dictionary lookup would be given a padded
  // table name.
  std::string name = table;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  dd_table *t = name.empty() ? nullptr : get_dd_table(name.c_str());
  dd_key *k = t ? get_dd_key(t, 1) : nullptr;
  if (!k) return;
  frm_field *search = nullptr;
  for (frm_field &f : form->fields) {
    if (f.field_flags & FRM_FIELD_STOP) break;
    if (!f.column || f.inpfld != 1) continue;
    const dd_column *c = get_dd_column(f.name);
    // The key's parts end with a null pointer and are compared by address, which relies on
    // get_dd_column returning the same record the key refers to. The scan does not stop at a
    // match, so a later matching field replaces an earlier one.
    for (dd_column **part = k->parts; c && part && *part; part++)
      if (*part == c) search = &f;
  }
  if (search) search->search |= 1;
}

// After a form's fields have their domains: the choice variable, the expressions, the symbols,
// the rule of fmax defaults in UTF-T and the search field.
void finish_form(frm_form *form) {
  if (form->has_choice) {
    if (vm_regs.proc_externs) form->choice_symbol = sym_lookup(vm_regs.proc_externs, "choice");
    if (form->choice_expr[0]) form->choice_code = compile(form->choice_expr);
  }
  bool fast = form->format != 2;
  bool single_byte = vm_text.multibyte_store && !vm_text.multibyte_store();
  for (frm_field &f : form->fields) {
    // This must come before make_field_symbol, which picks the string kind and the byte size of a
    // new variable from the type.
    if (f.type == 14 && single_byte) f.type = 6;  // the single-byte text store keeps no multibyte texts
    f.inpc_code = compile(f.inpc);
    if (f.deflt[0]) f.deflt_code = compile(f.deflt);
    if (f.input2[0]) f.input2_code = compile(f.input2);
    // With a domain record the range is left uncompiled here.
    if (!f.domain_record && f.rang[0]) f.rang_code = compile(f.rang);
    if (fast && TSSstore_mode() == 2 && std::strncmp(f.deflt, "fmax(", 5) == 0) f.divf = 1;
    // The process has been stopped, so the remaining fields get no symbols and no search field is
    // marked.
    if (!make_field_symbol(&f, true)) return;
  }
  mark_search_field(form);
}

}  // namespace

bool frm_resolve_field(frm_field *f, frm_form *form, bool keep_length) { return resolve_field(f, form, keep_length); }
bool frm_make_field_symbol(frm_field *f) { return make_field_symbol(f, false); }

namespace {

// The timing of read.fast.form under the start-up timing trace (-dbgltstime).
timing_sample fast_form_sample("read.fast.form");

int read_forms(int argc, bool fast) {
  bool timed = fast && lts_timing;
  if (timed) timing_sample_start(&fast_form_sample);
  FrmTable *t = frm_process_table(cur_proc);
  FrmServices services{frm_file_reader, resolve_field, report, frm_show_form, finish_form};
  // The first argument is consulted only for the fast variant. Without a process there is no table
  // and the count is 0.
  int count = t ? frm_read_forms(t, fast, fast && bi_opt_lval(argc, 1) == 1, services) : 0;
  if (vm_regs.proc_externs) {
    put_lval_by_name(vm_regs.proc_externs, "number.forms", count);
    // A nonzero count implies a table, so t is not tested again. The number is that of the last
    // form in the table.
    if (fast && count) put_lval_by_name(vm_regs.proc_externs, "number.fields", int32_t(t->forms.back()->fields.size()));
  }
  result_lval(count ? 0 : -1);
  if (timed) timing_sample_stop(&fast_form_sample);
  return BI_DONE;
}

int read_form(int argc) { return read_forms(argc, false); }
int read_fast_form(int argc) { return read_forms(argc, true); }

}  // namespace

// Indexing adds an empty entry for a pid not met before, but does not build its forms; that is
// left to frm_process_table.
bool frm_has_form(proc_header *p) {
  FrmTable *t = p ? &tables[p->pid] : nullptr;
  return t && t->current;
}

// n counts from 1. The description is returned only when the form at that position also bears the
// given name; a null name gives nullptr.
const char *frm_form_description(proc_header *p, int32_t n, const char *name) {
  auto it = p ? tables.find(p->pid) : tables.end();
  if (it == tables.end() || n < 1 || size_t(n) > it->second.forms.size()) return nullptr;
  const frm_form &f = *it->second.forms[size_t(n - 1)];
  return name && std::strcmp(f.name, name) == 0 ? f.descr : nullptr;
}

void frm_dump_forms(proc_header *p, VmDumpWriter out) {
  auto it = p ? tables.find(p->pid) : tables.end();
  if (it == tables.end()) return;
  for (const auto &f : it->second.forms)
    if (f->loaded) out("%-14s %s %c\n", f->name, f->descr, f.get() == it->second.current ? '*' : ' ');
}

namespace {

// The commands of form.control by number (1..41).
const char *const kControlNames[42] = {
    nullptr,           "first.form",        "prev.form",      "next.form",         "last.form",
    "select.form",     "first.field",       "next.field",     "prev.field",        "last.field",
    "select.field",    "curr.field",        "choice.option",  "?(13)",             "?(14)",
    "?(15)",           "s.frm.stat",        "r.frm.stat",     "gra.window",        "save.select",
    "?(20)",           "make.field.current", "set.currkey.on", "set.currkey.off",  "get.selected.field",
    "get.selected.occ", "?(26)",            "?(27)",          "?(28)",             "?(29)",
    "goto.form",       "goto.first.form",   "goto.next.form", "goto.field",        "init.first",
    "init.next",       "select.uniq.field", "?(37)",          "?(38)",             "goto.prev.field",
    "goto.last.field", "pop.frm.stat"};

char control_name[64] = "form.control";

const bi_row kRows[] = {
    {"read.form", read_form},
    {"read.fast.form", read_fast_form},
};

}  // namespace

const char *frm_control_command_name(int command) {
  static char padded[42][24];
  if (command < 1 || command > 41) return nullptr;
  const char *name = kControlNames[command];
  if (name[0] == '?') return name;
  // Each name is padded to 18 characters once and then reused, so "first.form" gets eight trailing
  // blanks. Unnamed commands, starting with '?', are returned unpadded.
  if (!padded[command][0]) std::snprintf(padded[command], sizeof padded[command], "%-18s", name);
  return padded[command];
}

// Argument 1 repeats the name built last and -1 gives the plain one. Any other value rebuilds it
// from the built-in's first argument, where an empty stack or an unknown command falls back to the
// plain name. The result is a shared buffer that the next rebuild overwrites.
const char *form_control_name(int32_t argument) {
  if (argument == 1) return control_name;
  if (argument == -1) return "form.control";
  int32_t command = vm_regs.s_stack_top ? get_lval(bi_arg(1)) : 0;
  const char *name = frm_control_command_name(command);
  if (name) std::snprintf(control_name, sizeof control_name, "form.control.%s", name);
  else std::snprintf(control_name, sizeof control_name, "form.control");
  return control_name;
}

int32_t frm_group_of(proc_header *p) {
  if (!p) return 0;
  if ((proc_regs(p).vm_flags & 0x200) && p->dbg_state && vm_debugger.debugged_pgrp) {
    int32_t g = vm_debugger.debugged_pgrp(p);
    // A zero answer from the debugger hook falls through to the process's own group.
    if (g) return g;
  }
  return p->pgrp;
}

namespace {

}  // namespace

FrmTable *frm_process_table(proc_header *p) {
  if (!p) return nullptr;
  FrmTable *t = &tables[p->pid];
  if (!t->built) {
    const SessionRecord *r = process_session_record(p);
    // The forced type is read only while the table is being built, so it has to be set before the
    // first call for the process.
    frm_table_from_list(t, r ? r->field[6] : std::string(), frm_forced_type(p));
  }
  return t;
}

void frm_forget_process(int32_t pid) {
  tables.erase(pid);
  forced_types.erase(pid);
}

// Each nonzero window appears once, in the order of the forms. An unknown pid gives an empty list
// and adds no entry.
std::vector<int32_t> frm_process_windows(int32_t pid) {
  std::vector<int32_t> out;
  auto it = tables.find(pid);
  if (it == tables.end()) return out;
  for (const auto &f : it->second.forms)
    if (f && f->window && std::find(out.begin(), out.end(), f->window) == out.end()) out.push_back(f->window);
  return out;
}

int frm_forced_type(proc_header *p) {
  auto it = p ? forced_types.find(p->pid) : forced_types.end();
  return it == forced_types.end() ? -1 : it->second;
}

void frm_set_forced_type(proc_header *p, int type) {
  if (p) forced_types[p->pid] = type;
}

namespace {
// A new process takes the forced form type its parent has when it starts it: a zoom's session
// the zoomed field's (the parent restores its own afterwards), a menu's program its item's.
void inherit_forced_type(proc_header *p) {
  int type = frm_forced_type(p->ppid ? find_process(p->ppid) : nullptr);
  if (type >= 0) frm_set_forced_type(p, type);
  else forced_types.erase(p->pid);
}
}  // namespace

void frm_install() {
  bi_install("ui", kRows);
  bi_register_process_init("forms", inherit_forced_type);
  // A process's forms go with it (its pid may come again).
  bi_register_process_release(2, "forms", [](proc_header *p) { frm_forget_process(p->pid); });
  frm_options_install();
  mnu_install();
  frm_control_install();
}

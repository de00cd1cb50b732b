// Form control, attributes, field output, domain checks and the small form built-ins (see
// frm_control.h).
#include "ui/frm_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/al_date.h"
#include "base/al_expr.h"
#include "base/al_mask.h"
#include "base/al_mem.h"
#include "base/al_num.h"
#include "base/al_user.h"
#include "builtins/bi_format.h"
#include "builtins/bi_math.h"
#include "builtins/bi_process_life.h"
#include "builtins/bi_session_record.h"
#include "dbc/dd.h"
#include "text/tss_compare.h"
#include "text/tss_locale.h"
#include "text/tss_width.h"
#include "ui/ds_bi_args.h"
#include "ui/ds_client.h"
#include "ui/ds_field_input.h"
#include "ui/frm_options.h"
#include "ui/ds_gparts.h"
#include "ui/ds_requests.h"
#include "ui/frm_builtins.h"
#include "ui/frm_draw.h"
#include "ui/frm_read.h"
#include "ui/frm_records.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"

namespace {

// ---- the process's forms and predefined variables ------------------------------------------

// The text of an enumerate or set value in the user's language (else the domain's first): 1,
// or 0 when the domain has no text for it.
int enum_text(const dd_domain *d, int32_t value, char *buffer, size_t size) {
  // The buffer is emptied before the first check, so a caller that ignores the result, as
  // field_text does, still gets a valid empty string when the domain is null or has no
  // enumeration.
  buffer[0] = 0;
  if (!d || (d->type != 11 && d->type != 12) || !d->word.enums) return 0;
  char language = al_user_language();
  // The list can hold several dd_enum nodes with differing languages. The loop only looks for a
  // node in the user's language; when there is none, the call below asks for the language of the
  // first node instead.
  for (const dd_enum *e = d->word.enums; e; e = e->next)
    if (e->language == language) return get_enum_descr(d, value, buffer, size, language);
  return get_enum_descr(d, value, buffer, size, d->word.enums->language);
}

// Null without a current process. current_form and current_field pass that null on, so the
// built-ins can test one pointer instead of checking process, table and form separately.
FrmTable *table() { return cur_proc ? frm_process_table(cur_proc) : nullptr; }
frm_form *current_form() {
  FrmTable *t = table();
  return t ? t->current : nullptr;
}
frm_field *current_field() {
  frm_form *f = current_form();
  return f ? f->current : nullptr;
}
// Formats 1 and 2 are the ones whose window this code raises, resizes and redraws itself. The
// built-ins that change a form's field list or descriptors (delete.form.field, copy.form.field,
// change.form.field) answer -5 for them.
bool plain(const frm_form *f) { return f->format == 1 || f->format == 2; }

// Slot 0 stands for "no variable". The process's own quick slot wins; if it is still unset, the
// slot's name is looked up among the process's externs. Null is a normal result, and the callers
// skip such a variable.
vm_symbol *predefined(uint16_t slot) {
  if (!slot || slot >= VM_QUICK_SLOTS || !cur_proc) return nullptr;
  if (cur_proc->quick[slot]) return cur_proc->quick[slot];
  const char *name = vm_quick_rows[slot].name;
  return name && vm_regs.proc_externs ? sym_lookup(vm_regs.proc_externs, name) : nullptr;
}
vm_symbol *named(const char *name) { return vm_regs.proc_externs ? sym_lookup(vm_regs.proc_externs, name) : nullptr; }

// Writes by the kind of the variable, not of the value: a string variable gets the decimal text, a
// double the converted number, and any other kind the value narrowed to 32 bits. A null symbol is
// ignored, so programs need not declare every predefined variable.
void store_number(vm_symbol *s, long long v) {
  if (!s) return;
  if (s->flags & SYM_STRING) {
    // The longest long long takes 20 characters with its sign, so 24 bytes hold it and the
    // terminator.
    char b[24];
    std::snprintf(b, sizeof b, "%lld", v);
    put_sval(s, b, -1);
  } else if (s->flags & SYM_DOUBLE) {
    put_dval(s, double(v));
  } else {
    put_lval(s, int32_t(v));
  }
}
// The counterpart of store_number for texts. A variable that is not a string gets the number at
// the start of the text, so "12 pcs" stores 12 and a text without a leading number stores 0.
void store_text(vm_symbol *s, const char *t) {
  if (!s) return;
  if (s->flags & SYM_STRING) put_sval(s, t ? t : "", -1);
  else store_number(s, std::atol(t ? t : "0"));
}
void set_long(const char *name, long long v) { store_number(named(name), v); }
void set_text(const char *name, const char *t) { store_text(named(name), t); }
// A variable that is missing or is a string yields the fallback, so callers cannot tell "not
// declared" from a variable that really holds that value.
int32_t var_long(const char *name, int32_t fallback = 0) {
  vm_symbol *s = named(name);
  return s && !(s->flags & SYM_STRING) ? get_lval(s) : fallback;
}
// Trailing blanks are dropped, so a variable holding nothing but blanks comes back empty. Command
// 8 of form control relies on this when it tests fattr.prevfld$.
std::string var_text(const char *name) {
  char buf[512] = "";
  if (vm_regs.proc_externs) get_sval_by_name(vm_regs.proc_externs, name, buf, sizeof buf);
  std::string s = buf;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Formats 3 and 4 have separate field layouts here, while form_layout gives both of them
// FRM_FAST3. The two functions are therefore not interchangeable for format 4.
FrmLayout field_layout(const frm_form *f) {
  switch (f->format) {
    case 0: return FRM_FAST0;
    case 3: return FRM_FAST3;
    case 4: return FRM_FAST4;
    default: return FRM_PLAIN;
  }
}
FrmLayout form_layout(const frm_form *f) {
  return f->format == 0 ? FRM_FAST0 : f->format == 3 || f->format == 4 ? FRM_FAST3 : FRM_PLAIN;
}

// The member's kind decides how it is read: 1 is a text, 2 a single character, and the rest are
// numbers. The variable's kind then decides how it is stored.
void load_member(vm_symbol *s, const frm_field &f, uint16_t member) {
  switch (frm_field_member_kind(member)) {
    case 1: store_text(s, frm_field_text(f, member)); break;
    case 2: {
      if (s->flags & SYM_STRING) {
        char c[2] = {char(frm_field_number(f, member)), 0};
        // A character member of 0 becomes an empty string, not a string that holds a zero byte.
        put_sval(s, c, c[0] ? 1 : 0);
      } else {
        put_lval(s, int32_t(frm_field_number(f, member)));
      }
      break;
    }
    default: store_number(s, frm_field_number(f, member)); break;
  }
}

// Copies the members of a field into the predefined variables the layout names for them. Entries
// without a variable, and variables the process does not have, are passed over.
void load_field_table(const frm_field *field, FrmLayout layout) {
  for (const frm_attr_desc &d : frm_field_layout(layout))
    if ((d.flags & FRM_D_HAS_VAR) && d.var)
      if (vm_symbol *s = predefined(d.var)) load_member(s, *field, d.member);
}

// ---- the state stacks of the forms ---------------------------------------------------------

struct StateNode {
  // A plain pointer into the form's array or into the copies. It stays valid after
  // delete.form.field because a deleted field is only marked and unlinked; enter_field then
  // refuses it when the state is restored.
  frm_field *field;
  // The value of last.input at the push. Command 17 puts it back together with the field, while
  // command 41 discards the node without restoring anything.
  int32_t last_input;
};

// A field's previous value by its kind (1 number, 2 double, 4 text).
struct Previous {
  // The kind says which of the three members counts. 0 means that no value was recorded yet;
  // empty_value then falls through to the text and reports it as empty.
  int type = 0;
  int32_t number = 0;
  double real = 0;
  std::string text;
};

// A field input in progress: the working copy and what the input request was built from.
struct Input {
  // True from the moment the request is built until it ends. bi_input_field is entered again while
  // the input waits, and this flag keeps it from rebuilding the request and losing the state
  // collected so far.
  bool active = false;
  const frm_field *record = nullptr;  // the field of the form
  // Taken once when the input starts, so changes to the attribute variables during the wait do not
  // affect the running request.
  frm_field copy;
  // Keeps the texts that were overlaid on the copy, so it has to live as long as the copy does,
  // across the repeated entries of the built-in.
  FrmTexts texts;
  // Both are handed to ds_data_input again on each entry. After a refused input, value holds what
  // the user typed instead of the original value.
  std::string options, value;
  // The position is 0-based and already includes the shift of the actual occurrence. max_length
  // can differ from the display length, see bi_input_field.
  int32_t row = 0, column = 0, max_length = 0;
  Previous held;  // the value holder
  // Set when the starting value is not the variable's own, because it came from a zoom session,
  // the previous value or a default. after_input_field starts from it, so attr.changed is set even
  // if the user just accepts the proposal.
  bool changed = false;
};

// The forms' state of a process beside its form table.
struct ProcForms {
  std::map<const frm_form *, std::vector<StateNode>> stacks;
  // Keyed by the form's own field, not by a working copy, whose address differs from call to call.
  // That is why output_field takes the separate parameter `record`.
  std::map<const frm_field *, Previous> previous;
  // Kept apart from the text because a session may return an empty text. before_input_field uses
  // the value only if this is set and the text is not empty.
  bool has_zoom_value = false;
  std::string zoom_value;  // what the zoom session returned
  Input input;
  DsEvent last_input_event{};
  // The fields copy.form.field made, per form (the form's own array never grows, so the links
  // into it stay valid).
  std::map<const frm_form *, std::deque<frm_field>> copies;
};
// One entry per process id, created on first use and erased by the release hook that
// frm_control_install registers. Without that hook a later process with the same id would inherit
// the stacks and field copies of the old one.
std::map<int32_t, ProcForms> procs;
// Dereferences cur_proc, so it must be called with a current process. References into the entry
// stay valid when other processes add theirs, since a std::map does not move its nodes.
ProcForms &mine() { return procs[cur_proc->pid]; }

std::vector<StateNode> &stack_of(const frm_form *f) { return mine().stacks[f]; }

// Every field of a form, copies included, also the deleted ones.
template <typename F>
void each_field(frm_form *form, F fn) {
  // The form's own array comes first and the copies after it, so callers that keep the first hit
  // prefer an original field. This is storage order, not the order in which the fields are linked.
  for (frm_field &f : form->fields) fn(f);
  // The copies hang on the current process; without one there is just the form's own array to
  // visit.
  if (!cur_proc) return;
  auto it = mine().copies.find(form);
  if (it != mine().copies.end())
    for (frm_field &f : it->second) fn(f);
}

// ---- fields --------------------------------------------------------------------------------

bool live(const frm_field *f) { return f && !(f->field_flags & FRM_FIELD_DELETED); }

// The next (previous) field in list order; from a field with a group number (attrdf.frmn: the tab
// it stands on) the next (previous) one with the same number. Navigation walks these.
frm_field *next_in_group(const frm_field *f) {
  // With a group number of 0 the direct neighbour is returned. For fields linked with the numbers
  // 1, 2, 1, the next of the first field is the third one, and the third has no next at all.
  frm_field *g = f ? f->next_field : nullptr;
  if (f && f->frmn)
    while (g && g->frmn != f->frmn) g = g->next_field;
  return g;
}
frm_field *prev_in_group(const frm_field *f) {
  frm_field *g = f ? f->prev_field : nullptr;
  if (f && f->frmn)
    while (g && g->frmn != f->frmn) g = g->prev_field;
  return g;
}

// The field of that name in the form (mode 2: on a tab form the copy on the current tab; for an
// array variable the copy of the current attr.element), the first live copy of its ring.
frm_field *find_field(frm_form *form, const std::string &name, int mode) {
  // The hash holds a single field per name. The steps below exchange it for the copy that fits the
  // current tab or array element before deletions are taken into account.
  auto it = form->field_hash.find(name);
  if (it == form->field_hash.end()) return nullptr;
  frm_field *f = it->second;
  // When the hashed field stands on another tab, a live field of that name on the tab in form.curr
  // is searched. If there is none, f becomes null and the name counts as not found.
  if (mode == 2 && form->ftype == 5) {
    int32_t tab = var_long("form.curr");
    if (f->frmn != tab) {
      frm_field *hit = nullptr;
      each_field(form, [&](frm_field &g) {
        if (!hit && live(&g) && name == g.name && g.frmn == tab) hit = &g;
      });
      f = hit;
    }
  }
  if (f && (f->flags & 1)) {
    // The sign is dropped on both sides, so an attr.element of -3 finds the copy for element 3.
    int32_t element = std::abs(var_long("attr.element"));
    frm_field *hit = nullptr;
    each_field(form, [&](frm_field &g) {
      if (!hit && live(&g) && name == g.name && std::abs(g.element) == element) hit = &g;
    });
    // Without a copy for that element the field found so far is kept, so the lookup does not fail
    // because attr.element is unset.
    if (hit) f = hit;
  }
  if (!f) return nullptr;
  // Walks the ring of fields that share the name. If the ring ends or closes without a live field,
  // the deleted one is returned, so a result that is not null may still be dead; enter_field tests
  // that.
  for (frm_field *g = f;;) {
    if (live(g)) return g;
    g = g->ring;
    if (!g || g == f) return f;
  }
}

bool tab_form(const frm_form *form) { return (form->format == 3 || form->format == 4) && form->ftype == 5; }

// The start of the linked list is found by its flag, because neither the array nor the copies tell
// which field is first. Code that changes the links must therefore move FRM_FIELD_FIRST along, or
// walks that start here find nothing.
frm_field *first_field(frm_form *form) {
  frm_field *first = nullptr;
  each_field(form, [&](frm_field &f) {
    if (!first && (f.field_flags & FRM_FIELD_FIRST) && live(&f)) first = &f;
  });
  return first;
}

// Gives the linked fields the ids 1, 2, 3 and so on after a deletion or a copy. An id can thus
// change during the life of a form, whereas uniq keeps identifying the same field.
void renumber(frm_form *form) {
  int32_t id = 0;
  for (frm_field *f = first_field(form); f; f = f->next_field) f->id = ++id;
}

// ---- moving --------------------------------------------------------------------------------

void store_form_vars(frm_form *form) {
  FrmTable *t = table();
  for (const frm_attr_desc &d : frm_form_layout(form_layout(form))) {
    if (!(d.flags & FRM_D_HAS_VAR) || !d.var) continue;
    vm_symbol *s = predefined(d.var);
    if (!s) continue;
    if (frm_member_is_text(d)) store_text(s, frm_form_text(*form, d.member));
    else store_number(s, frm_form_number(*form, d.member));
  }
  // rows and cols hold the last 0-based index, and row and col the 0-based position. A form with
  // rows 23 is reported with a height of 24.
  set_long("fattr.height", form->rows + 1);
  set_long("fattr.width", form->cols + 1);
  set_long("fattr.row", form->row + 1);
  set_long("fattr.col", form->col + 1);
  set_long("fattr.init", form->init_value);
  set_long("form.curr", form->sequence);
  // -1 tells the program that there is no neighbour, as for form.prev on the first form of the
  // table.
  long long next = -1, prev = -1;
  for (size_t i = 0; t && i < t->forms.size(); i++)
    if (t->forms[i].get() == form) {
      if (i + 1 < t->forms.size()) next = t->forms[i + 1]->sequence;
      if (i > 0) prev = t->forms[i - 1]->sequence;
    }
  set_long("form.next", next);
  set_long("form.prev", prev);
  frm_field *first = first_field(form);
  set_text("fattr.firstfld$", first ? first->name : "");
}

// The old form keeps the current fattr.init.
void leave_form(frm_form *old) {
  // Has to run before store_form_vars, which overwrites fattr.init with the value of the new form.
  // If the variable is missing, the old form's value is kept as it is.
  if (old) old->init_value = uint8_t(var_long("fattr.init", old->init_value));
}

// The visible change of form. The old form's init value is saved before the table points to the
// target, and the form variables are written last, so they describe the target.
void activate(frm_form *target, frm_form *old) {
  frm_set_look(target, FRM_LOOK_ACTIVE);
  if (plain(target)) ds_raise_window(target->window);
  if (old) {
    frm_set_look(old, FRM_LOOK_INACTIVE);
    leave_form(old);
  }
  table()->current = target;
  if (cur_proc) cur_proc->window = target->window;
  if (plain(target)) frm_draw_header_items(target->items, target->window, target->descr);
  store_form_vars(target);
}

// Changes the current form and its variables without touching windows or looks. Commands 30 to 32
// use it; the ones that show the form go through activate.
void goto_form(frm_form *target, frm_form *old) {
  leave_form(old);
  table()->current = target;
  store_form_vars(target);
}

// Step 5 of a move: the target field becomes current.
int enter_field(frm_form *form, frm_field *target, uint8_t refuse) {
  // A refused target returns before anything is written, so the current field and the fattr
  // variables remain as they were. `refuse` is a mask of field flags, and 0 lets a stop-marked
  // field through.
  if (!live(target) || (target->field_flags & refuse)) return -1;
  if ((target->field_flags & (FRM_FIELD_STOP | FRM_FIELD_LAST)) || next_in_group(target)) set_text("fattr.nextfld$", "");
  // Must come before form->current is replaced, since it records the field being left. Command 8
  // later returns to that name.
  set_text("fattr.prevfld$", form->current ? form->current->name : "");
  form->current = target;
  frm_load_field_vars(form, target);
  return 0;
}

int finish_move(frm_form *form, frm_field *target, bool reenter, uint8_t refuse) {
  // Staying on the same field succeeds without reloading its variables, so values the program put
  // into them survive. With `reenter` they are loaded afresh. If both pointers are null the result
  // is -1, because a null field is not live.
  if (target == form->current && !reenter) return live(target) ? 0 : -1;
  return enter_field(form, target, refuse);
}

// next.field's target by last.input; `stay` when nothing moves.
frm_field *next_target(frm_field *cur, bool *reenter, bool *stay) {
  // A missing last.input, or one that is a string, counts as "go forward". The tests below
  // therefore always look at the symbol as well as at the key.
  vm_symbol *li = named("last.input");
  int32_t key = li && !(li->flags & SYM_STRING) ? get_lval(li) : 0;
  if (li && key == 8) return prev_in_group(cur);
  if (li && (key == 10 || key == 11)) {
    *reenter = true;
    return cur;
  }
  if (li && key == 12) {
    *stay = true;
    return cur;
  }
  if (li && key == 999) {
    // The value 999 holds the field for one call only: it is replaced by 1 here, so the next
    // next.field moves forward normally.
    put_lval(li, 1);
    *stay = true;
    return cur;
  }
  return next_in_group(cur);
}

// next.field with its flags: without one, or with a first flag of 0 or 7 alone, or a second flag
// of 0, a stop-marked field is refused.
int next_field(frm_form *form, bool allow_stop) {
  frm_field *cur = form ? form->current : nullptr;
  if (!cur) return -1;
  bool reenter = false, stay = false;
  frm_field *target = next_target(cur, &reenter, &stay);
  // Staying is a success, but no variables are loaded, unlike the keys 10 and 11, which enter the
  // same field again.
  if (stay) return 0;
  if (!target) return -1;
  return finish_move(form, target, reenter, allow_stop ? 0 : FRM_FIELD_STOP);
}

bool stop_allowed(int count, int32_t first, int32_t second) {
  // For next.field, a single argument of 3 permits the stop field while 0 or 7 does not. Form
  // control passes 7 as the first value, so form.control(7) refuses it and form.control(7, 1)
  // permits it.
  if (count == 1) return first != 0 && first != 7;
  return count >= 2 && second != 0;
}

// init.first (kind 1) and init.last (kind 2).
int init_field(frm_form *form, int kind) {
  if (!form) return -1;
  frm_field *f = first_field(form);
  // On a tab form the whole list is searched for fields whose group number equals form.curr: kind
  // 1 takes the first match and kind 2 the last. A tab without fields gives -1.
  if (tab_form(form)) {
    int32_t tab = var_long("form.curr");
    frm_field *hit = nullptr;
    for (frm_field *g = f; g; g = g->next_field)
      if (g->frmn == tab) {
        hit = g;
        if (kind == 1) break;
      }
    f = hit;
    if (f && !live(f)) return -1;
  } else if (kind == 2) {
    while (f && !(f->field_flags & FRM_FIELD_LAST) && next_in_group(f)) f = next_in_group(f);
    if (f && !live(f)) f = nullptr;
  }
  if (!f) return -1;
  // Sets the field directly instead of through enter_field, so fattr.prevfld$ and fattr.nextfld$
  // stay unchanged and the stop mark is not tested.
  form->current = f;
  frm_load_field_vars(form, f);
  return 0;
}

int init_step(frm_form *form, bool forward) {
  frm_field *cur = form ? form->current : nullptr;
  if (!cur) return -1;
  // The flags of the list ends are tested before anything moves, so on the first or last field the
  // current field is kept and the caller's loop ends with -1.
  if (cur->field_flags & (forward ? FRM_FIELD_LAST : FRM_FIELD_FIRST)) return -1;
  frm_field *f = forward ? next_in_group(cur) : prev_in_group(cur);
  // Also assigned when the group has no further field. The form is then without a current field,
  // and another step returns -1 at the first test.
  form->current = f;
  if (!f) return -1;
  frm_load_field_vars(form, f);
  return 0;
}

frm_field *select_field(frm_form *form, vm_symbol *arg) {
  // A string argument is looked up by name with the tab and array rules of find_field. A number is
  // compared with seqnr, which is neither the id of command 21 nor the uniq of command 36.
  if (arg->flags & SYM_STRING) {
    char name[33] = "";
    _get_sval(arg, name, sizeof name, 1);
    return find_field(form, name, 2);
  }
  int32_t n = get_lval(arg);
  if (n == 0) return nullptr;
  for (frm_field *f = first_field(form); f; f = f->next_field)
    if (f->seqnr == n) return f;
  return nullptr;
}

// Marks the form's fields that belong to key number `key` of the table. The result is -2 for an
// unknown table or key and 0 otherwise, even when the form shows none of the key's columns.
void set_current_key(frm_form *form, int32_t key, const char *table_name, bool on, int *result) {
  dd_table *t = get_dd_table(table_name);
  dd_key *k = t ? get_dd_key(t, key) : nullptr;
  if (!k) {
    *result = -2;
    return;
  }
  for (dd_column **part = k->parts; part && *part; part++)
    each_field(form, [&](frm_field &f) {
      // Compares dictionary pointers instead of names, after making sure that the field stands for
      // a column. Copies of the same column are all marked, because each_field visits them too.
      if (f.column && get_dd_column(f.name) == *part) f.currkey = on ? 1 : 0;
    });
  *result = 0;
}

// get.selected.field: column and row 1-based. A form whose step is 0 matches a multi-occurrence
// field only in its own occurrence.
int selected_field(frm_form *form, int32_t column, int32_t row, int32_t *field, int32_t *occ) {
  int32_t s = form->step, n = form->occurnr;
  // The arguments count from 1, the stored positions from 0.
  int32_t c = column - 1, r = row - 1;
  for (frm_field *f = first_field(form); f; f = next_in_group(f)) {
    // A field that does not repeat has one occurrence, so a hit in a later place is rejected by
    // the range test below.
    int32_t limit = f->multioccur ? n : 1;
    int32_t o = -1;
    // In a horizontal form the occurrences lie below each other. For a field in row 4 with step 2,
    // the row argument 9 gives r = 8 and d = 4, hence o = 2, and occurrence 3 is reported. A
    // distance that is no multiple of the step is no hit.
    if (form->horizontal) {
      if (c < f->col || c > f->col + f->maxlen) continue;
      int32_t d = r - f->row;
      if (d < 0) continue;
      if (s == 0) o = d == 0 ? 0 : -1;
      else if (d % s == 0) o = d / s;
    } else {
      if (r != f->row) continue;
      int32_t d = c - f->col;
      if (d < 0) continue;
      // Here the occurrences lie side by side. For a field in column 10 with step 20 and maxlen 5,
      // the column argument 53 gives d = 42 and o = 2. The remaining 2 columns lie within the
      // field, so occurrence 3 is reported.
      o = s == 0 ? 0 : d / s;
      if (d - o * s > f->maxlen) o = -1;
    }
    if (o >= 0 && o < std::max(limit, 1)) {
      *field = f->id;
      *occ = o + 1;
      return 1;
    }
  }
  *field = 0;
  *occ = 0;
  return 0;
}

void resize(frm_form *form, int32_t r, int32_t c) {
  // r and c are the new height and width, whereas R and C are the old last row and column, so the
  // two pairs are one apart. m becomes the lowest row of a repeating field and divides the part
  // that stays from the part that moves.
  int32_t R = form->rows, C = form->cols, m = 0;
  each_field(form, [&](frm_field &f) {
    if (f.multioccur) m = std::max<int32_t>(m, f.row);
  });
  int32_t w = form->window;
  if (plain(form)) {
    ds_set_cursor(w, R, 0);
    ds_print_bytes(w, "\x1b\x1e", 2);
    const int32_t box[] = {0, C, R, 1};
    ds_cwindow(w, 2, box, 4);
    // The choice and header item 5 are blanked at their old place first, because their positions
    // are changed further down.
    if (form->has_choice) {
      ds_set_cursor(w, form->choice_row, form->choice_col);
      ds_print_repeat(w, form->choice_maxlen, ' ');
    }
    if (form->items[5].present) {
      ds_set_cursor(w, form->items[5].row, form->items[5].col);
      ds_print_repeat(w, form->items[5].width, ' ');
    }
    const int32_t size[] = {r, c};
    // When shrinking, the surplus rows are handled while the window still has its old size; when
    // growing, the window is resized first. Going from height 24 (R = 23) to 20 runs the loop 23 -
    // 20 + 1 = 4 times, once per lost row.
    if (R > r - 1) {
      ds_set_cursor(w, form->step * form->occurnr - R + r + m - 1, 0);
      for (int32_t i = 0; i < R - r + 1; i++) ds_print_bytes(w, "\x1b\x17\x01", 3);
      ds_cwindow(w, 25, size, 2);
    } else {
      ds_cwindow(w, 25, size, 2);
      ds_set_cursor(w, form->step * form->occurnr + m, 0);
      for (int32_t i = 0; i < r - R - 1; i++) ds_print_bytes(w, "\x1b\x18", 2);
    }
  }
  // The change of the last row and column. From R = 23 to a height of 20, dr is 20 - 23 - 1 = -4,
  // so a field in row 22 moves to row 18. Rows up to m keep their place.
  int32_t dr = r - R - 1, dc = c - C - 1;
  each_field(form, [&](frm_field &f) {
    if (f.row > m) f.row = uint8_t(f.row + dr);
  });
  form->choice_row = uint8_t(form->choice_row + dr);
  form->choice_col = uint8_t(form->choice_col + dc);
  if (plain(form) && form->items[5].present) {
    form->items[5].col = uint8_t(form->items[5].col + dc);
    form->items[5].row = form->choice_row;
    frm_draw_header_items(form->items, w, form->descr);
  }
  // Stored as last indexes again, matching what store_form_vars expects when it adds 1.
  form->rows = int16_t(r - 1);
  form->cols = int16_t(c - 1);
  if (plain(form) && form->rbox) ds_draw_line_char(w, form->tbox, (form->coba * 16 + form->cfba) * 256);
  set_long("fattr.width", c);
  set_long("fattr.height", r);
}

}  // namespace

void frm_load_form_vars(frm_form *form) { store_form_vars(form); }

void frm_load_field_vars(const frm_form *form, const frm_field *field) {
  // The form's own field layout is loaded first and the domain layout of formats 3 and 4 after it.
  // If both name the same variable, the domain layout's value is the one that remains.
  load_field_table(field, field_layout(form));
  if (form->format == 3) load_field_table(field, FRM_DOMAIN3);
  if (form->format == 4) load_field_table(field, FRM_DOMAIN4);
}

// The switch either finishes a command with a return or only selects target_form or target and
// breaks. The code after the switch then performs the move in one place. New commands should
// follow one of these two ways.
int32_t frm_form_control(int command, int argc) {
  FrmTable *t = table();
  if (!t) return -1;
  frm_form *form = t->current;
  // Commands 1, 30 and 31 can choose a form without having a current one. The others may rely on
  // `form` not being null after this line.
  if (!form && command != 1 && command != 30 && command != 31) return -1;
  if (command < 1 || command > 41) return -1;
  frm_form *target_form = form;
  frm_field *target = form ? form->current : nullptr;
  // By default a move stops in front of a stop-marked field. Commands 17 and 19 clear the mask,
  // because they go to a field that was saved or named explicitly.
  uint8_t refuse = FRM_FIELD_STOP;
  bool reenter = false;
  auto &forms = t->forms;
  // Index of the current form in the table, from which commands 2, 3 and 32 find the neighbouring
  // forms.
  size_t at = 0;
  while (form && at < forms.size() && forms[at].get() != form) at++;
  // Argument 1 of the built-in is the command itself, so arg(1) reads the built-in's second
  // argument. Direct uses of bi_arg in the cases count from the command.
  auto arg = [&](int i) { return bi_opt_lval(argc, i + 1); };
  auto switch_to = [&](frm_form *f) -> bool {
    if (!f) return false;
    if (f != form) activate(f, form);
    target = f->current;
    form = f;
    return true;
  };
  switch (command) {
    case 1: target_form = forms.empty() ? nullptr : forms.front().get(); break;
    case 2: target_form = at > 0 ? forms[at - 1].get() : nullptr; break;
    case 3: target_form = at + 1 < forms.size() ? forms[at + 1].get() : nullptr; break;
    case 4: target_form = forms.back().get(); break;
    case 5: {
      // Cleared first, so an unknown sequence number ends in -1 after the switch instead of
      // counting as the current form.
      target_form = nullptr;
      for (auto &f : forms)
        if (f->sequence == arg(1)) target_form = f.get();
      break;
    }
    case 6: {
      target = first_field(form);
      if (tab_form(form)) {
        int32_t tab = var_long("form.curr");
        target = nullptr;
        for (frm_field *f = first_field(form); f; f = f->next_field)
          if (f->frmn == tab) {
            target = f;
            break;
          }
      }
      if (!target) return -1;
      break;
    }
    case 7: return next_field(form, stop_allowed(argc, 7, bi_opt_lval(argc, 2)));
    case 8: {
      // The field left last, as enter_field recorded it, has priority. If the variable is empty or
      // its name is not in the form, the previous field in list order is taken.
      std::string prev = var_text("fattr.prevfld$");
      frm_field *f = prev.empty() ? nullptr : find_field(form, prev, 2);
      target = f ? f : prev_in_group(target);
      if (!target) return -1;
      break;
    }
    case 9: {
      frm_field *f = first_field(form), *last = nullptr;
      // On a tab form the last field of the current tab is wanted, and fields of other tabs may
      // stand in between, so the complete list is walked up to the stop or last mark.
      if (tab_form(form) && var_long("form.curr") != 0) {
        int32_t tab = var_long("form.curr");
        for (frm_field *g = f; g; g = g->next_field) {
          if (g->field_flags & FRM_FIELD_STOP) break;
          if (g->frmn == tab) last = g;
          if (g->field_flags & FRM_FIELD_LAST) break;
        }
      } else {
        for (; f; f = next_in_group(f)) {
          if (f->field_flags & FRM_FIELD_STOP) {
            // The stop-marked field is not a valid end position, so the field before it is chosen.
            last = prev_in_group(f);
            break;
          }
          last = f;
        }
      }
      target = last;
      if (!target) return -1;
      break;
    }
    case 10:
      if (argc < 2) return -1;
      target = select_field(form, bi_arg(2));
      if (!target) return -1;
      break;
    // The target stays the current field, and `reenter` makes finish_move load its variables
    // again.
    case 11: reenter = true; break;
    case 16: stack_of(form).push_back({form->current, var_long("last.input")}); return 0;
    case 17: {
      auto &s = stack_of(form);
      // An empty stack is no error: the target is still the current field, so finish_move returns
      // 0 if that field is live.
      if (s.empty()) break;
      StateNode n = s.back();
      s.pop_back();
      target = n.field;
      refuse = 0;
      set_long("last.input", n.last_input);
      break;
    }
    case 19: {
      // The state is pushed before the target is looked up. When the command returns -1 because of
      // its argument, the node is still on the stack until command 17 or 41 removes it.
      stack_of(form).push_back({form->current, var_long("last.input")});
      if (argc < 2) return -1;
      target = select_field(form, bi_arg(2));
      refuse = 0;
      if (!target) return -1;
      break;
    }
    case 21: {
      int32_t id = arg(1);
      target = nullptr;
      // An id of 0 matches nothing and ends in -1. Choosing the id of the current field loads its
      // variables again, because of `reenter`.
      for (frm_field *f = first_field(form); id && f; f = f->next_field)
        if (f->id == id) target = f;
      if (!target) return -1;
      reenter = true;
      break;
    }
    case 22:
    case 23: {
      if (argc < 3) return -2;
      char name[40] = "";
      _get_sval(bi_arg(3), name, sizeof name, 1);
      int result = 0;
      set_current_key(form, arg(1), name, command == 22, &result);
      return result;
    }
    case 24: {
      if (argc < 5) return 0;
      int32_t field = 0, occ = 0;
      int found = selected_field(form, arg(1), arg(2), &field, &occ);
      // Both output arguments are written in either case. When nothing lies at the position they
      // become 0, together with the result 0.
      put_lval(bi_arg(4), field);
      put_lval(bi_arg(5), occ);
      return found;
    }
    case 26: {
      int32_t r = arg(1), c = arg(2);
      // The arguments count from 1, the form keeps 0-based values, and the fattr variables get the
      // arguments unchanged.
      form->row = int16_t(r - 1);
      form->col = int16_t(c - 1);
      if (plain(form)) {
        const int32_t v[] = {r - 1, c - 1};
        ds_cwindow(form->window, 24, v, 2);
      }
      set_long("fattr.row", r);
      set_long("fattr.col", c);
      return 0;
    }
    case 27:
      // A size the form's rows and columns cannot hold changes nothing.
      if (arg(1) < 1 || arg(2) < 1 || arg(1) > 255 || arg(2) > 255) return -1;
      resize(form, arg(1), arg(2));
      return 0;
    case 28:
    case 29: {
      ds_send_message(cur_proc->pid, 3, "wrong event type or window");
      return 0;
    }
    case 30:
    case 31:
    case 32: {
      frm_form *first = forms.empty() ? nullptr : forms.front().get();
      frm_form *to = nullptr;
      // All tabs of a tab form belong to the first form of the table, so commands 30 and 32 change
      // the tab number instead of the form. Command 31 goes to the first form itself in either
      // case.
      if (first && tab_form(first) && command != 31) {
        int32_t tab = command == 30 ? arg(1) : var_long("form.curr") + 1;
        if (tab < 1 || tab > var_long("fattr.nrtabs")) return -1;
        goto_form(first, form);
        // Has to follow goto_form, which writes the form's sequence number into form.curr by way
        // of store_form_vars.
        set_long("form.curr", tab);
        return 0;
      }
      if (command == 30) {
        for (auto &f : forms)
          if (f->sequence == arg(1)) to = f.get();
        if (!to) {
          // An unknown number still makes the first form current if it is loaded, although the
          // command reports -1.
          if (first && first->loaded) t->current = first;
          return -1;
        }
      } else if (command == 31) {
        to = first;
      } else {
        to = at + 1 < forms.size() ? forms[at + 1].get() : nullptr;
      }
      if (!to) return -1;
      goto_form(to, form);
      return 0;
    }
    case 34: return init_field(form, 1);
    case 35: return init_step(form, true);
    case 36: {
      // Searches the fields of all forms, not just the current one. A number of 0 matches nothing,
      // and a deleted field ends the search with -1.
      int32_t uniq = arg(1);
      for (auto &f : forms) {
        frm_field *hit = nullptr;
        each_field(f.get(), [&](frm_field &g) {
          if (!hit && uniq && g.uniq == uniq) hit = &g;
        });
        if (!hit) continue;
        if (!live(hit)) return -1;
        // The form is switched first, so its variables are in place when the field is entered and
        // fattr.prevfld$ gets the previous field of that form.
        switch_to(f.get());
        return enter_field(f.get(), hit, 0);
      }
      return -1;
    }
    case 39: return init_step(form, false);
    case 40: return init_field(form, 2);
    case 41: {
      auto &s = stack_of(form);
      if (!s.empty()) s.pop_back();
      return 0;
    }
    default: break;  // the commands that change nothing
  }
  // A change of form takes the new form's own current field. The result is 0 if that field is live
  // or if there is none, and -1 if it was deleted in the meantime.
  if (target_form != form) {
    if (!target_form) return -1;
    activate(target_form, form);
    form = target_form;
    target = form->current;
    if (target && live(target)) {
      frm_load_field_vars(form, target);
      return 0;
    }
    return target ? -1 : 0;
  }
  return finish_move(form, target, reenter, refuse);
}

// ---- variables of fields -------------------------------------------------------------------

vm_symbol *frm_field_variable(const frm_field *f, vm_symbol *view) {
  // Returns the symbol itself for a simple variable, otherwise `view`, filled as a window on one
  // element. The caller owns `view` and must keep it alive while it uses the result. Null means
  // there is no symbol, or that the element lies outside the dimensions and vm_fatal was raised.
  vm_symbol *s = f->symbol;
  if (!s) return nullptr;
  bool text = f->type == 6 || f->type == 14;
  int32_t subs[3] = {0, 0, 1};
  int32_t element = 0;
  if (f->flags & 1) {
    // For a text array with three or more dimensions the character position comes first and the
    // element second. With sttp 0 and element 4 the subscripts are (1, 4, 1).
    if (text && s->ndims >= 3) {
      subs[0] = std::max<int32_t>(f->sttp, 1);
      subs[1] = f->element;
      subs[2] = 1;
      element = f->element;
    } else {
      subs[0] = f->element;
      subs[1] = 1;
      element = f->element;
    }
  } else if (text && f->sttp >= 2 && (s->flags & SYM_ARRAY)) {
    // A text that is not an array field but has an sttp of 2 or more is addressed from that
    // position. With 0 or 1 the whole variable is used.
    subs[0] = f->sttp;
    subs[1] = 1;
    element = f->sttp;
  } else {
    return s;
  }
  if (array_element(subs, s, view) != 0) {
    vm_fatal(MR_OUTDIMS, element, f->name);
    return nullptr;
  }
  return view;
}

void frm_field_position(const frm_form *form, const frm_field *f, int32_t occ, int32_t *row, int32_t *column) {
  // Occurrence 1 stands at the field's own place. With step 15, a field in column 10 has its third
  // occurrence in column 10 + 15 * 2 = 40, or that many rows lower in a horizontal form.
  int32_t shift = f->multioccur ? form->step * (occ - 1) : 0;
  *row = f->row;
  *column = f->col;
  if (form->horizontal) *row += shift;
  else *column += shift;
}

namespace {

int32_t actual_occ() {
  vm_symbol *s = named("actual.occ");
  return s && !(s->flags & SYM_STRING) ? get_lval(s) : 0;
}

// The working copy of a field: every member marked for input overlaid by its predefined
// variable's current value (texts kept in `texts`).
frm_field working_copy(const frm_form *form, const frm_field &f, FrmTexts *texts) {
  // The form's field itself stays untouched, so a program can change an attribute variable for one
  // output or input without altering the form. put.attrs is the way to change the field.
  frm_field copy = f;
  for (const frm_attr_desc &d : frm_field_layout(field_layout(form))) {
    if (!(d.flags & FRM_D_OVERLAY) || !d.var) continue;
    vm_symbol *s = predefined(d.var);
    if (!s) continue;
    int kind = frm_field_member_kind(d.member);
    if (kind == 0) {
      // A string variable cannot supply a number, so the member then keeps the form's value.
      if (!(s->flags & SYM_STRING)) frm_set_field_number(&copy, d.member, get_lval(s));
      continue;
    }
    std::string text(8193, '\0');
    _get_sval(s, text.data(), int(text.size()), 2);
    // Cuts the buffer back to the text actually read. Without it the string would keep its full
    // length of 8193 bytes.
    text.resize(std::strlen(text.c_str()));
    if (kind == 2) frm_set_field_number(&copy, d.member, text.empty() ? 0 : uint8_t(text[0]));
    else frm_set_field_text(&copy, d.member, text.c_str(), texts);
  }
  return copy;
}

Previous &previous_of(const frm_field *f) { return mine().previous[f]; }

// The number layout of a field: digits before and after the point.
void field_digits(const frm_field &f, int *before, int *after) {
  // The digits come from the output format, extended by its addition after a comma. If there is no
  // format, or al_edit_digits rejects it, digv and diga of the field apply.
  std::string fmt = f.oformat;
  if (f.format_addition[0]) fmt += std::string(",") + f.format_addition;
  int b = 0, a = 0;
  if (!fmt.empty() && al_edit_digits(fmt.c_str(), &b, &a) >= 0) {
    *before = b;
    *after = a;
    return;
  }
  *before = f.digv;
  *after = f.diga;
}

// ---- field output --------------------------------------------------------------------------

std::string justify(std::string text, char adju, int width) {
  // Surrounding blanks are removed before padding. "ab" in width 5 becomes three blanks and "ab"
  // for 'r', and one blank, "ab" and two blanks for 'c'. A text that is too long is returned
  // whole, and the caller cuts it.
  if (width <= 0) return text;
  size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
  std::string core = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
  if (int(core.size()) >= width) return core;
  size_t pad = size_t(width) - core.size();
  if (adju == 'r') return std::string(pad, ' ') + core;
  if (adju == 'c') return std::string(pad / 2, ' ') + core + std::string(pad - pad / 2, ' ');
  return core + std::string(pad, ' ');
}

// The format of a field (empty: none).
std::string field_format(const frm_field &f) {
  if (!f.oformat[0]) return {};
  char fmt[300];
  // A format that starts with a percent sign is used as it stands. Others are wrapped for the
  // format engine: "ZZ9V99" becomes "%.2@ZZ9V99@" for a real field with diga 2 and "%@ZZ9V99@" for
  // the other kinds.
  if (f.oformat[0] == '%') return f.oformat;
  if (f.type == 4 || f.type == 5) std::snprintf(fmt, sizeof fmt, "%%.%d@%s@", f.diga, f.oformat);
  else std::snprintf(fmt, sizeof fmt, "%%@%s@", f.oformat);
  return fmt;
}

// The value by the format, handed to the engine as a number of the field's kind (a long, or with
// `real` a double), so that each conversion reads it as it asks (a mask or an amount its text, %d
// a long, %D a day number).
void format_number(char *out, size_t size, const std::string &fmt, int32_t n, double d, bool real) {
  vm_symbol s{};
  s.flags = real ? SYM_DOUBLE : SYM_LONG;
  // The symbol points to its own value member, so it must stay at this address until mir_sprintf
  // returns.
  s.contents = &s.value;
  if (real) s.value.dval = d;
  else s.value.lval = n;
  sym_stack_entry value{};
  value.sym = &s;
  mir_sprintf(&value, 1, out, size, fmt.c_str());
}

// The value of a field's variable as the field shows it; the value read becomes the field's
// previous value.
std::string field_text(const frm_field *f, vm_symbol *v, Previous *prev) {
  std::string fmt = field_format(*f);
  char out[8192] = "";
  switch (f->type) {
    case 1: case 2: case 3: case 9: case 10: case 15: {
      int32_t n = get_lval(v);
      *prev = {1, n, 0, {}};
      if (fmt.empty()) std::snprintf(out, sizeof out, "%d", n);
      else format_number(out, sizeof out, fmt, n, 0, false);
      // A result that is just "%" is taken as the sign that the format could not be applied. The
      // message goes out and the field shows that character.
      if (!fmt.empty() && std::strcmp(out, "%") == 0 && cur_proc)
        ds_send_message(cur_proc->pid, 3, vm_msg(MR_NOFMT), fmt.c_str());
      break;
    }
    case 4:
    case 5: {
      double d = get_dval(v);
      *prev = {2, 0, d, {}};
      if (fmt.empty()) {
        std::snprintf(out, sizeof out, "%.*f", std::max<int>(f->diga, 0), d);
      } else {
        format_number(out, sizeof out, fmt, 0, d, true);
        if (std::strcmp(out, "%") == 0 && cur_proc) ds_send_message(cur_proc->pid, 3, vm_msg(MR_NOCURRFMT), fmt.c_str());
      }
      break;
    }
    case 7:
    case 8: {
      int32_t n = get_lval(v);
      *prev = {1, n, 0, {}};
      // A date field's own layout of letter pairs (DD, MM, YY, YYYY), as an edit mask would give
      // only its overflow marks.
      if (fmt.empty() || (f->type == 7 && f->oformat[0] != '%')) {
        // A day number of 0 or less leaves `out` empty, so an unset date is shown as blanks.
        if (n > 0 && al_format_date_num(f->oformat[0] ? f->oformat : "DDMMYY", n, out) < 0) std::strcpy(out, "%");
      } else {
        format_number(out, sizeof out, fmt, n, 0, false);
      }
      if (std::strcmp(out, "%") == 0 && cur_proc) ds_send_message(cur_proc->pid, 3, vm_msg(MR_NODATEFMT), f->oformat);
      break;
    }
    case 11:
    case 12: {
      int32_t n = get_lval(v);
      *prev = {1, n, 0, {}};
      // A value without a text, or a field without a domain, is shown empty, while its number is
      // still remembered as the previous value.
      if (f->domain_record) enum_text(f->domain_record, n, out, sizeof out);
      break;
    }
    default:
      _get_sval(v, out, sizeof out, 2);
      *prev = {4, 0, 0, out};
      // The limit of imax + 1 bytes matches the size with which copy.form.field allocates this
      // buffer. A longer text is cut in it, but not in the Previous entry.
      if (f->previous) std::snprintf(f->previous, size_t(std::max<int>(f->imax, 0)) + 1, "%s", out);
      break;
  }
  return out;
}

int output_field(frm_form *form, const frm_field *f, const frm_field *record, int32_t attribute, bool use_cwin) {
  if (use_cwin) {
    // A value other than 0 replaces the form's window permanently, not just for this output.
    int32_t cwin = var_long("fattr.cwin");
    if (cwin) form->window = cwin;
  }
  int32_t w = form->window, row, col;
  frm_field_position(form, f, actual_occ(), &row, &col);
  ds_set_cursor(w, row, col);
  // With echo off, just blanks are printed. The variable is not read, so the remembered previous
  // value does not change either.
  if (f->echo == 0) {
    ds_cwindow(w, 17, &attribute, 1);
    ds_print_repeat(w, f->maxlen, ' ');
    return 0;
  }
  vm_symbol view;
  vm_symbol *v = frm_field_variable(f, &view);
  if (!v) return 0;
  int32_t a = attribute ? attribute : f->cf;
  ds_cwindow(w, 17, &a, 1);
  int32_t colour = f->color;
  ds_cwindow(w, 5, &colour, 1);
  // field_text also stores the value as the previous one of `record`. The output is thus what
  // get.var.from.field later returns to.
  std::string text = justify(field_text(f, v, &previous_of(record)), f->adju, f->maxlen);
  if (f->maxlen > 0) {
    // Fitted into the field's columns, the mark `ghostend` where the text is cut.
    std::string fitted(text.size() + 8, '\0');
    char *end = nullptr;
    TSSfit_width(text.c_str(), fitted.data(), int(text.size()), int(fitted.size()), f->maxlen, &end,
                 uint8_t(ds_ghost_mark(false)), 0);
    // The length comes from the end pointer that TSSfit_width delivers, since the buffer was
    // created larger than the text.
    fitted.resize(size_t(end - fitted.data()));
    text = fitted;
  }
  ds_print_bytes(w, text.data(), int32_t(text.size()));
  return 0;
}

int bi_output_field(int argc) {
  frm_form *form = current_form();
  frm_field *f = form ? form->current : nullptr;
  if (!live(f)) {
    result_lval(-1);
    return BI_DONE;
  }
  FrmTexts texts;
  // The attribute variables are laid over a copy for this output. The form's own field is passed
  // along as the owner of the previous value.
  frm_field copy = working_copy(form, *f, &texts);
  result_lval(output_field(form, &copy, f, bi_opt_lval(argc, 1), true));
  return BI_DONE;
}

int bi_print_form(int) {
  frm_form *form = current_form();
  if (!form) return BI_DONE;
  // Prints in list order up to the first stop-marked field. The fields are passed directly,
  // without the overlay of attribute variables and without a look at fattr.cwin.
  for (frm_field *f = first_field(form); f; f = f->next_field) {
    if (f->field_flags & FRM_FIELD_STOP) break;
    if (live(f)) output_field(form, f, f, 0, false);
  }
  return BI_DONE;
}

int bi_print_const(int argc) {
  frm_form *form = current_form();
  frm_field *f = form ? form->current : nullptr;
  if (!live(f)) {
    result_lval(-1);
    return BI_DONE;
  }
  int32_t w = form->window, row, col;
  frm_field_position(form, f, actual_occ(), &row, &col);
  ds_set_cursor(w, row, col);
  std::string text;
  if (f->echo) {
    int32_t a = f->cf, c = f->color;
    ds_cwindow(w, 17, &a, 1);
    ds_cwindow(w, 5, &c, 1);
    char arg[1024] = "";
    if (argc >= 1) _get_sval(bi_arg(1), arg, sizeof arg, 0);
    size_t n = std::strlen(arg);
    // Without an argument the field is filled with asterisks, and a single character is repeated
    // over its whole length. Other texts are cut or padded to maxlen: with 5, "abcdefg" prints
    // "abcde" and "ab" prints "ab" with three blanks.
    if (argc < 1) text.assign(size_t(std::max<int>(f->maxlen, 0)), '*');
    else if (n == 1) text.assign(size_t(std::max<int>(f->maxlen, 0)), arg[0]);
    else {
      char buf[1100];
      std::snprintf(buf, sizeof buf, "%-*.*s", f->maxlen, f->maxlen, arg);
      text = buf;
    }
  } else {
    // With echo off the constant is not shown either; blanks are printed with attribute 0.
    int32_t zero = 0;
    ds_cwindow(w, 17, &zero, 1);
    text.assign(size_t(std::max<int>(f->maxlen, 0)), ' ');
  }
  ds_print_bytes(w, text.data(), int32_t(text.size()));
  result_lval(0);
  return BI_DONE;
}

int bi_set_field_blank(int argc) {
  frm_form *form = current_form();
  if (!form || form->fields.empty()) {
    result_lval(0);
    return BI_DONE;
  }
  int32_t zero = 0;
  ds_cwindow(form->window, 17, &zero, 1);
  // No argument means all occurrences, one argument the occurrences from there to the last, and
  // two arguments a range. A range that starts below 1 or runs backwards gives -1.
  int32_t from = 1, to = form->occurnr;
  if (argc == 1) from = get_lval(bi_arg(1));
  if (argc == 2) {
    from = get_lval(bi_arg(1));
    to = get_lval(bi_arg(2));
  }
  if (from < 1 || from > to) {
    result_lval(-1);
    return BI_DONE;
  }
  // Fields that do not repeat are blanked only in the call without arguments, since a range of
  // occurrences does not concern them.
  bool all = argc == 0;
  for (frm_field *f = first_field(form); f; f = f->next_field) {
    if (f->field_flags & FRM_FIELD_STOP) break;
    if (!live(f)) continue;
    if (f->multioccur) {
      for (int32_t k = from; k <= to; k++) {
        int32_t row, col;
        frm_field_position(form, f, k, &row, &col);
        ds_set_cursor(form->window, row, col);
        ds_print_repeat(form->window, f->maxlen, ' ');
      }
    } else if (all) {
      ds_set_cursor(form->window, f->row, f->col);
      ds_print_repeat(form->window, f->maxlen, ' ');
    }
  }
  ds_flush();
  result_lval(0);
  return BI_DONE;
}

// ---- field input ---------------------------------------------------------------------------

inline constexpr uint32_t VM_ZOOM_RETURNED = 0x400;

bool text_kind(int kind) { return kind == 6 || kind == 14; }

void add_key(std::string *list, int32_t key) {
  // The keys are placed between single quotes in the option text, so a quote among them would end
  // the list early. Values outside 1 to 255 do not fit into one character.
  if (key > 0 && key < 256 && key != '\'') list->push_back(char(key));
}

// The keys that end the input of a field (the "L" list without the field's own nowait$ keys).
std::string end_keys(const frm_form *form, const frm_field &f) {
  // Chooses the option table the keys are looked up in: 3 for a horizontal form with several
  // occurrences and ftype 2 or 3, otherwise 7.
  int t = form->horizontal && form->occurnr > 1 && (form->ftype == 2 || form->ftype == 3) ? 3 : 7;
  int line = form->occurnr > 1 ? 2 : 1;
  std::string keys;
  for (int code : {6, 12, 9, 8, 1, 3, 4, 5}) add_key(&keys, opt_key_of_code(t, code, form));
  // A form with several occurrences gets two more keys. Since line is then 2, the codes are 12 and
  // 10.
  if (line != 1) {
    add_key(&keys, opt_key_of_code(t, line + 10, form));
    add_key(&keys, opt_key_of_code(t, 10, form));
  }
  if (!text_kind(f.type)) add_key(&keys, opt_key_of_code(3, 2, form));
  // The zoom key ends the input only on a field that has a zoom code without bit 4. Fields with
  // that bit do not take typed input before the zoom has returned.
  if (f.zoomcode && !(f.zoomcode & 4)) add_key(&keys, opt_key_of_code(t, 7, form));
  return keys;
}

std::string trim_right(std::string t) {
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// Zero and a blank text count as "nothing entered". before_input_field then proposes the previous
// value or the default, so a real 0 in the variable is replaced as well.
bool empty_value(const Previous &v) {
  return v.type == 1 ? v.number == 0 : v.type == 2 ? v.real == 0.0 : trim_right(v.text).empty();
}

// The value text of the input request from the value holder.
std::string value_text(const frm_field &f, const Previous &v) {
  char buf[600] = "";
  switch (f.type) {
    case 4:
    case 5: {
      int before = 0, after = 0;
      field_digits(f, &before, &after);
      std::snprintf(buf, sizeof buf, "%.*f", std::max(after, 0), v.real);
      return buf;
    }
    case 7:
      // A day number of 0 or less gives an empty text. A layout that cannot show the date is
      // reported, and the input also starts empty.
      if (v.number > 0 && al_format_date_num(f.oformat[0] ? f.oformat : "DDMMYY", v.number, buf) < 0) {
        ds_send_message(cur_proc->pid, 3, "%s", vm_msg(MR_E_DAYNR));
        return {};
      }
      return v.number > 0 ? buf : "";
    case 11:
    case 12:
      if (f.domain_record && v.number) enum_text(f.domain_record, v.number, buf, sizeof buf);
      return trim_right(buf);
    default:
      if (v.type == 4) return trim_right(v.text);
      std::snprintf(buf, sizeof buf, "%d", v.number);
      return buf;
  }
}

// Loads the value and builds the option and value texts of the input request, then puts the
// cursor on the field with its colours.
bool before_input_field(frm_form *form, Input *in, vm_symbol *v) {
  // Runs once per input, after the working copy was made. The order matters: the value is loaded,
  // then replaced by a returned zoom value, then by a default if it is still empty, and only then
  // turned into text.
  frm_field &f = in->copy;
  ProcForms &me = mine();
  set_long("last.input", 0);
  in->changed = false;
  if ((f.zoomcode & 4) && !(vm_regs.vm_flags & VM_ZOOM_RETURNED))
    ds_send_message(cur_proc->pid, 3, "%s: %s: error in var zoomed", "frm_inp", "before_input_field");
  // The request's options are collected as one string. A right-aligned long field with nothing
  // else set yields "N", then "L='" with the end keys and a quote, then ">" and finally "F".
  std::string o;
  char buf[64];
  Previous &val = in->held;
  val = {};
  switch (f.type) {
    case 1: case 2: case 3: case 8: val = {1, get_lval(v), 0, {}}; o += "N"; if (f.type == 8) o.erase(o.size() - 1); break;
    case 4:
    case 5: {
      int before = 0, after = 0;
      field_digits(f, &before, &after);
      o += after > 0 ? "G" : "N";
      val = {2, 0, get_dval(v), {}};
      break;
    }
    case 6:
    case 14: {
      char text[530] = "";
      _get_sval(v, text, sizeof text, 2);
      val = {4, 0, 0, text};
      // The display is narrower than the variable, so the visible length is sent separately from
      // the length that may be typed.
      if (f.maxlen < v->sym_size) {
        std::snprintf(buf, sizeof buf, "LEN='%d'", f.maxlen);
        o += buf;
      }
      break;
    }
    case 7: val = {1, get_lval(v), 0, {}}; break;
    case 11:
    case 12:
      val = {1, get_lval(v), 0, {}};
      if (f.maxlen < f.imax) {
        std::snprintf(buf, sizeof buf, "LEN='%d'", f.maxlen);
        o += buf;
      }
      break;
    case 15: break;
    default:
      ds_send_message(cur_proc->pid, 2, "Unknown '%s' flag %lo", f.name, static_cast<unsigned long>(f.type));
      val = {4, 0, 0, {}};
      break;
  }
  if (f.type == 14 || f.type == 12 || f.type == 11) o += ds_right_to_left() ? "+ABIDI" : "MB";
  // A value returned from the zoom session replaces the variable's. With bit 8 of zoomcode the
  // flag stays set until the input ends; otherwise it is cleared here, so the value is not applied
  // a second time.
  if ((vm_regs.vm_flags & VM_ZOOM_RETURNED) && me.has_zoom_value && !me.zoom_value.empty()) {
    if (f.zoomcode & 8) o += "X";
    else vm_regs.vm_flags &= ~VM_ZOOM_RETURNED;
    Previous z = val;
    if (val.type == 1) z.number = std::atoi(me.zoom_value.c_str());
    else if (val.type == 2) z.real = std::atof(me.zoom_value.c_str());
    else z.text = me.zoom_value;
    // Just the member that belongs to the kind can differ, since z began as a copy of val. A
    // difference marks the input as changed although nothing was typed.
    if (z.number != val.number || z.real != val.real || z.text != val.text) in->changed = true;
    val = z;
  } else if (vm_regs.vm_flags & VM_ZOOM_RETURNED) {
    vm_regs.vm_flags &= ~VM_ZOOM_RETURNED;
  }
  if (f.wait == 0) o += "R";
  if (f.lega[0]) o += std::string("T='") + f.lega + "'";
  if (f.ille[0]) o += std::string("V='") + f.ille + "'";
  o += std::string("L='") + f.nowait + end_keys(form, f) + "'";
  if (f.conv == 'l') o += "K";
  if (f.conv == 'u') o += "U";
  if (f.echo == 0) o += "P";
  if (f.adju == 'c') o += "S";
  if (f.adju == 'l') o += "<";
  if (f.adju == 'r') o += ">";
  // dorp 0 proposes the previous value, provided it has the same kind, and dorp 1 evaluates the
  // default expression. The previous value is looked up under the form's field, not under the
  // working copy.
  if (empty_value(val)) {
    const Previous *record = &previous_of(in->record);
    if (f.dorp == 0 && record->type == val.type) {
      val = *record;
    } else if (f.dorp == 1 && f.deflt_code) {
      if (val.type == 1) val.number = yy_expr_eval_long(f.deflt_code, 0);
      else if (val.type == 2) val.real = yy_expr_eval_double(f.deflt_code, 0);
      else {
        // A static work buffer that each evaluation overwrites, hence the copy into val.text right
        // afterwards.
        static char text[YY_STRING_MAX];
        text[0] = 0;
        yy_expr_eval_string(f.deflt_code, text, 0);
        val.text = text;
      }
    }
    if (!empty_value(val)) in->changed = true;
  }
  // Built only now, so that a zoom value or default chosen above is what the user sees.
  in->value = value_text(f, val);
  if (f.type == 7) o += "T='+-0123456789'";
  o += "F";
  in->options = o;
  ds_set_cursor(form->window, in->row, in->column);
  int32_t a = f.cf, c = f.color;
  ds_cwindow(form->window, 17, &a, 1);
  ds_cwindow(form->window, 5, &c, 1);
  return true;
}

void refuse(const char *text) { ds_show_field_message(text); }
// The message must take exactly one int, as the two digit messages of after_input_field do.
void refuse(VmMsgId id, int n) {
  char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, vm_msg(id), n);
#pragma GCC diagnostic pop
  refuse(text);
}

// Converts and checks the typed text into the variable: false when it is refused.
bool after_input_field(Input *in, vm_symbol *v, const std::string &typed) {
  // On refusal the function returns before the variable is written, so the old value survives
  // until a valid input arrives. On success the variable is set, and attr.changed is raised if the
  // value differs.
  frm_field &f = in->copy;
  bool changed = in->changed;
  std::string t = typed;
  switch (f.type) {
    case 1: case 2: case 3: case 8: case 9: case 10: {
      int32_t n = int32_t(std::strtol(t.c_str(), nullptr, 10));
      if (n != get_lval(v)) changed = true;
      put_lval(v, n);
      break;
    }
    case 4:
    case 5: {
      int before = 0, after = 0;
      field_digits(f, &before, &after);
      std::string u = t;
      size_t a = u.find_first_not_of(' ');
      u = a == std::string::npos ? std::string() : trim_right(u.substr(a));
      size_t point = u.find('.');
      // A comma is accepted as the decimal point when there is no point in the text: "12,5" is
      // read as 12.5.
      if (point == std::string::npos) point = u.find(',');
      if (point != std::string::npos) u[point] = '.';
      double x = std::strtod(u.c_str(), nullptr);
      // A number typed without a point is divided by divf. With divf 100 and two decimals, "1234"
      // becomes 12.34, and u is rewritten so that the digit checks below see "12.34".
      if (point == std::string::npos && f.divf > 1) {
        x /= f.divf;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", std::max(after, 0), x);
        u = buf;
        point = u.find('.');
      }
      std::string whole = point == std::string::npos ? u : u.substr(0, point);
      std::string frac = point == std::string::npos ? std::string() : u.substr(point + 1);
      int digits = 0;
      // Only digits are counted, so a sign does not use up a place. With `before` 3, "-123" passes
      // and "1234" is refused.
      for (char c : whole) digits += c >= '0' && c <= '9';
      if (digits > before) {
        refuse(MR_BEFOREPT, before);
        return false;
      }
      int decimals = 0;
      for (char c : frac) decimals += c >= '0' && c <= '9';
      if (decimals > after) {
        refuse(MR_AFTERPNT, after);
        return false;
      }
      // Differences below half a unit of the last decimal are not a change. With two decimals the
      // limit is 0.005, which absorbs the rounding of the displayed text.
      if (std::fabs(x - get_dval(v)) >= 0.5 * std::pow(10.0, -after)) changed = true;
      put_dval(v, x);
      break;
    }
    case 6:
    case 14: {
      if (f.itfo[0]) {
        char out[1100];
        // The input format is applied only when text and format are both shorter than 512, in view
        // of the fixed output buffer. If it cannot be applied, the typed text is kept and a
        // message is sent.
        if (t.size() < 512 && std::strlen(f.itfo) < 512 && al_edit(out, f.itfo, t.c_str())) t = out;
        else ds_send_message(cur_proc->pid, 3, vm_msg(MR_OVERFLOW), f.itfo, t.c_str());
      }
      t = trim_right(t);
      char old[8193] = "";
      _get_sval(v, old, sizeof old, 3);
      if (t != old) changed = true;
      put_sval(v, t.c_str(), int32_t(t.size()));
      break;
    }
    case 7: {
      const char *pattern = f.oformat[0] ? f.oformat : "DDMMYY";
      // A blank input clears the date to 0 without consulting the pattern. A negative result of
      // the parser means that the text is no date.
      int32_t day = trim_right(t).empty() ? 0 : al_parse_date(pattern, t.c_str());
      if (day < 0) {
        refuse(vm_msg(MR_DATM_MSG));
        return false;
      }
      if (day != get_lval(v)) changed = true;
      put_lval(v, day);
      break;
    }
    case 11:
    case 12: {
      std::string u = trim_right(t);
      size_t a = u.find_first_not_of(' ');
      u = a == std::string::npos ? std::string() : u.substr(a);
      int32_t value = 0;
      // An empty text sets the value to 0 without a lookup. Otherwise the descriptions and
      // keywords of all language nodes are tried, so a text in another language than the displayed
      // one is accepted too.
      if (!u.empty()) {
        bool found = false;
        for (const dd_enum *e = f.domain_record ? f.domain_record->word.enums : nullptr; e && !found; e = e->next)
          for (int i = 0; i < e->count && !found; i++) {
            std::string d = trim_right(e->entries[i].descr ? e->entries[i].descr : "");
            if (d == u || (e->entries[i].keyword && u == e->entries[i].keyword)) {
              value = e->entries[i].value;
              found = true;
            }
          }
        bool allowed = found;
        // A set value may use only the bits of bitset_mask: with mask 5 the value 2 is refused. A
        // mask of 0 sets no limit.
        if (found && f.type == 12 && (value & ~f.bitset_mask) && f.bitset_mask) allowed = false;
        if (found && f.type == 11 && f.enum_mask[0]) {
          // The mask has one character per value, starting with value 1. With "101", value 2 is
          // refused because of its '0', and value 4 because it lies past the end.
          int32_t at = value - 1;
          allowed = at >= 0 && at < int32_t(std::strlen(f.enum_mask)) && f.enum_mask[at] != '0' && f.enum_mask[at] != ' ';
        }
        if (!allowed) {
          refuse(vm_msg(MR_ENUM_ERR));
          return false;
        }
      }
      if (value != get_lval(v)) changed = true;
      put_lval(v, value);
      break;
    }
    default: break;
  }
  // The variable is only ever raised here, not reset, so a program that reads it per field has to
  // clear it itself.
  if (changed) set_long("attr.changed", 1);
  return true;
}

void record_input_event(int32_t kind_key, int32_t key) {
  DsEvent &e = mine().last_input_event;
  // Starts from an empty event so that no data of the previous input remains in the members not
  // set below.
  e = DsEvent{};
  e.type = DsNkeyPress;
  e.target = cur_proc->pid;
  e.data[0] = kind_key;
  e.data[1] = key;
}

int bi_input_field(int) {
  frm_form *form = current_form();
  frm_field *f = form ? form->current : nullptr;
  if (!live(f)) {
    result_lval(-1);
    return BI_DONE;
  }
  // This reference outlives the single call. The built-in returns while the user types and is
  // entered again until ds_data_input reports an end.
  Input &in = mine().input;
  if (!in.active) {
    frm_field_position(form, f, actual_occ(), &in.row, &in.column);
    in.copy = working_copy(form, *f, &in.texts);
    in.record = f;
    // A field with bit 4 is filled by zooming. As long as no zoom has returned, the built-in
    // reports the zoom option's key as if it had been pressed and finishes without asking for
    // input.
    if ((in.copy.zoomcode & 4) && !(vm_regs.vm_flags & VM_ZOOM_RETURNED)) {
      int32_t key = opt_key_of_code(0, 34, form);
      set_long("last.input", key);
      record_input_event(4, key);
      result_lval(0);
      return BI_DONE;
    }
    vm_symbol view;
    vm_symbol *v = frm_field_variable(&in.copy, &view);
    if (!v) {
      result_lval(-1);
      return BI_DONE;
    }
    before_input_field(form, &in, v);
    // For text fields a diga other than 0 limits the typed length. Otherwise the display length is
    // the limit.
    in.max_length = text_kind(in.copy.type) && in.copy.diga ? in.copy.diga : in.copy.maxlen;
    in.active = true;
    vm_regs.vm_flags &= ~VM_DS_RETRY;
  }
  std::string text;
  int32_t key = 0;
  int r = ds_data_input(form->window, in.options.c_str(), in.row, in.column, in.copy.minlen, in.max_length,
                        in.copy.imax, in.value.c_str(), &text, &key);
  // VM_CPU_ENTRY has this built-in entered again. With 7 the request is dropped as well, so the
  // next entry builds it anew from the current variables.
  if (r == 2 || r == 7) {
    if (r == 7) in.active = false;
    vm_regs.vm_flags |= VM_CPU_ENTRY;
    return BI_DONE;
  }
  // The input is still waiting: `active` stays true and no result is set, so the next entry goes
  // on with the same request.
  if (r == 3) {
    bi_wait(0);
    return BI_DONE;
  }
  in.active = false;
  // A key other than 13 leaves the variable untouched; the typed text is not converted, and
  // last.input tells the program which key it was.
  bool ended_by_key = key && key != 13;
  if (ended_by_key) {
    set_long("last.input", key);
  } else {
    vm_symbol view;
    // The element view is built again, because the one from the first entry was a local variable
    // of a call that has long returned.
    vm_symbol *v = frm_field_variable(&in.copy, &view);
    if (v && !after_input_field(&in, v, text)) {
      // Refused: the input goes on with what was typed, its display restarted.
      in.active = true;
      in.value = text;
      ds_data_input_resume();
      vm_regs.vm_flags |= VM_CPU_ENTRY;
      return BI_DONE;
    }
    set_long("last.input", 13);
  }
  FrmTexts texts;
  // The field is redrawn from the variable with a fresh overlay, so the screen shows the stored
  // value, also after an input that was ended by a key.
  frm_field copy = working_copy(form, *f, &texts);
  output_field(form, &copy, f, 0, true);
  // The flag survives until here for fields with bit 8 of zoomcode. It is cleared so that the next
  // input does not take the zoom value again.
  if (vm_regs.vm_flags & VM_ZOOM_RETURNED) {
    vm_regs.vm_flags &= ~VM_ZOOM_RETURNED;
    record_input_event(4, 13);
  } else if (r == 10) {
    record_input_event(4, key ? key : 13);
  } else {
    record_input_event(r, key);
  }
  ds_flush();
  result_lval(0);
  return BI_DONE;
}

int bi_put_var_to_field(int argc) {
  frm_form *form = current_form();
  frm_field *f = form ? form->current : nullptr;
  vm_symbol view;
  vm_symbol *v = live(f) && argc >= 1 ? frm_field_variable(f, &view) : nullptr;
  if (!v) {
    result_lval(-1);
    return BI_DONE;
  }
  vm_symbol *value = bi_arg(1);
  Previous &prev = previous_of(f);
  switch (f->type) {
    case 4:
    case 5: {
      int before = 0, after = 0;
      field_digits(*f, &before, &after);
      double x = get_dval(value);
      char buf[400];
      // Six more decimals than allowed are printed to reveal digits the field cannot hold. With
      // two decimals, 12.345 prints as 12.34500000, leaves "345" and is refused with -1, while
      // 12.5 leaves "5" and passes.
      std::snprintf(buf, sizeof buf, "%.*f", std::max(after, 0) + 6, std::fabs(x));
      std::string u = buf;
      size_t point = u.find('.');
      std::string whole = u.substr(0, point), frac = point == std::string::npos ? "" : u.substr(point + 1);
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      // A leading zero needs no place, so 0.5 also fits a field without digits before the point.
      if (whole == "0") whole.clear();
      if (int(whole.size()) > before || int(frac.size()) > after) {
        result_lval(-1);
        return BI_DONE;
      }
      put_dval(v, x);
      prev = {2, 0, x, {}};
      break;
    }
    case 6:
    case 14: {
      char text[8193] = "";
      _get_sval(value, text, sizeof text, 2);
      std::string t = text;
      if (f->itfo[0]) {
        char out[1100];
        if (t.size() < 512 && std::strlen(f->itfo) < 512 && al_edit(out, f->itfo, t.c_str())) t = out;
      }
      put_sval(v, t.c_str(), int32_t(t.size()));
      // The remembered value is cut to imax bytes, the size of the field's previous buffer,
      // whereas the variable receives the full text.
      prev = {4, 0, 0, t.substr(0, size_t(std::max<int>(f->imax, 0)))};
      if (f->previous) std::snprintf(f->previous, size_t(std::max<int>(f->imax, 0)) + 1, "%s", prev.text.c_str());
      break;
    }
    default: {
      int32_t n = get_lval(value);
      put_lval(v, n);
      prev = {1, n, 0, {}};
      break;
    }
  }
  result_lval(0);
  return BI_DONE;
}

int bi_get_var_from_field(int) {
  frm_form *form = current_form();
  frm_field *f = form ? form->current : nullptr;
  vm_symbol view;
  vm_symbol *v = live(f) ? frm_field_variable(f, &view) : nullptr;
  if (!v) {
    result_lval(-1);
    return BI_DONE;
  }
  // Writes the last shown or stored value back into the variable, which undoes a change made since
  // then. A number kind is converted to the variable's type; if nothing was recorded, the result
  // is 0 or an empty text.
  const Previous &prev = previous_of(f);
  if (v->flags & SYM_STRING) put_sval(v, prev.text.c_str(), int32_t(prev.text.size()));
  else if (v->flags & SYM_DOUBLE) put_dval(v, prev.type == 2 ? prev.real : prev.number);
  else put_lval(v, prev.type == 2 ? int32_t(prev.real) : prev.number);
  result_lval(0);
  return BI_DONE;
}

// ---- form.control and navigation -----------------------------------------------------------

int bi_form_control(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  result_lval(frm_form_control(get_lval(bi_arg(1)), argc));
  return BI_DONE;
}

int bi_next_field(int argc) {
  result_lval(next_field(current_form(), stop_allowed(argc, bi_opt_lval(argc, 1), bi_opt_lval(argc, 2))));
  return BI_DONE;
}
int bi_init_first(int) {
  result_lval(init_field(current_form(), 1));
  return BI_DONE;
}
int bi_init_last(int) {
  result_lval(init_field(current_form(), 2));
  return BI_DONE;
}
int bi_init_next(int) {
  result_lval(init_step(current_form(), true));
  return BI_DONE;
}
int bi_init_prev(int) {
  result_lval(init_step(current_form(), false));
  return BI_DONE;
}

frm_field *field_by_uniq(frm_form *form, int32_t uniq) {
  for (frm_field *f = first_field(form); f; f = f->next_field)
    if (f->uniq == uniq && live(f)) return f;
  return nullptr;
}

int bi_delete_form_field(int argc) {
  frm_form *form = current_form();
  int32_t r = 0;
  // The results are -6 for no form or no fields, -5 for formats 1 and 2, and -8 for an unknown
  // number. 0 stands for success.
  if (!form || form->fields.empty()) r = -6;
  else if (plain(form)) r = -5;
  frm_field *f = r ? nullptr : field_by_uniq(form, bi_opt_lval(argc, 1));
  if (!r && !f) r = -8;
  if (f) {
    frm_field *prev = f->prev_field, *next = f->next_field;
    if (prev) prev->next_field = next;
    if (next) next->prev_field = prev;
    // The end marks pass to the neighbours. Without this first_field would find no start, and the
    // walks that stop at the last mark would miss it.
    if ((f->field_flags & FRM_FIELD_FIRST) && next) next->field_flags |= FRM_FIELD_FIRST;
    if ((f->field_flags & FRM_FIELD_LAST) && prev) prev->field_flags |= FRM_FIELD_LAST;
    auto it = form->field_hash.find(f->name);
    // If the name led to the deleted field, it is handed to the next live field of the ring, so
    // lookups by name continue to work while a copy exists.
    if (it != form->field_hash.end() && it->second == f) {
      form->field_hash.erase(it);
      for (frm_field *g = f->ring; g && g != f; g = g->ring)
        if (live(g)) {
          form->field_hash.emplace(g->name, g);
          break;
        }
    }
    // The memory stays, since the state stacks, the previous values or form->current may still
    // refer to the field. Once marked, it fails the live() test.
    f->field_flags = uint8_t((f->field_flags & ~(FRM_FIELD_FIRST | FRM_FIELD_LAST)) | FRM_FIELD_DELETED);
    f->ring_deleted = true;
    f->prev_field = f->next_field = nullptr;
    renumber(form);
    if (f->search) {
      f->search = 0;
    }
  }
  result_lval(r);
  return BI_DONE;
}

int bi_copy_form_field(int argc) {
  frm_form *form = current_form();
  FrmTable *t = table();
  int32_t r = 0;
  if (!form || form->fields.empty()) r = -6;
  else if (plain(form)) r = -5;
  // The first number names the field to copy and the second the one it is placed behind. A missing
  // source gives -8 and a missing place -9.
  frm_field *src = r ? nullptr : field_by_uniq(form, bi_opt_lval(argc, 1));
  if (!r && !src) r = -8;
  frm_field *after = src ? field_by_uniq(form, bi_opt_lval(argc, 2)) : nullptr;
  if (src && !after) r = -9;
  if (r) {
    result_lval(r);
    return BI_DONE;
  }
  char name[256] = "";
  if (argc >= 3) _get_sval(bi_arg(3), name, sizeof name, 1);
  std::deque<frm_field> &store = mine().copies[form];
  store.push_back(*src);
  // The address stays valid when further copies are added, because a deque does not move its
  // elements on push_back. The links, the hash and the ring all rely on that.
  frm_field *copy = &store.back();
  bool renamed = std::strcmp(name, src->name) != 0;
  copy->name = form->texts.dup(name, std::strlen(name));
  // The domain can be replaced only in formats 3 and 4. frm_resolve_field then fills in its kind,
  // lengths and digits.
  if (argc >= 4 && (form->format == 3 || form->format == 4)) {
    char domain[15] = "";
    _get_sval(bi_arg(4), domain, sizeof domain, 1);
    std::snprintf(copy->domain, sizeof copy->domain, "%s", domain);
    copy->column = frm_resolve_field(copy, form, false);
  }
  // Under a new name the copy needs a variable and a ring of its own. Under the same name it
  // shares the source's variable and is put behind it in the ring, where find_field can reach it.
  if (renamed) {
    copy->symbol = nullptr;
    copy->ring = copy;
    if (!frm_make_field_symbol(copy)) {
      result_lval(-1);
      return BI_DONE;
    }
    if (vm_trace_word) vm_tracef("\tcreate new symbol size %d bytes\n", copy->symbol ? copy->symbol->sym_size : 0);
  } else {
    copy->ring = src->ring;
    src->ring = copy;
  }
  // A copy stands behind an existing field, so it is not the first one. If that field carried the
  // stop or last mark, the mark moves on to the copy, which now stands at the end.
  copy->field_flags = uint8_t(copy->field_flags & ~(FRM_FIELD_FIRST | FRM_FIELD_STOP | FRM_FIELD_LAST));
  copy->field_flags |= uint8_t(after->field_flags & (FRM_FIELD_STOP | FRM_FIELD_LAST));
  after->field_flags = uint8_t(after->field_flags & ~(FRM_FIELD_STOP | FRM_FIELD_LAST));
  // The member copied from the source points to the source's buffer. A separate one is allocated
  // so that the two fields do not overwrite each other's previous text.
  if (text_kind(copy->type) && src->previous) {
    copy->previous = static_cast<char *>(proc_alloc(std::max<int>(copy->imax, 0) + 1));
    std::snprintf(copy->previous, size_t(std::max<int>(copy->imax, 0)) + 1, "%s", src->previous);
  }
  copy->prev_field = after;
  copy->next_field = after->next_field;
  if (after->next_field) after->next_field->prev_field = copy;
  after->next_field = copy;
  // The counter belongs to the table, not to the form, so the number identifies the field among
  // all forms of the process.
  copy->uniq = ++t->field_counter;
  // emplace does not replace an existing entry. A copy with the same name is thus reached through
  // the ring, while the name still leads to the original.
  form->field_hash.emplace(copy->name, copy);
  renumber(form);
  result_lval(copy->uniq);
  return BI_DONE;
}

// ---- attributes ----------------------------------------------------------------------------

int bi_iget_fld_attr(int argc) {
  // Without a current field, or with an unknown number, the result is -1.
  frm_field *f = current_field();
  int32_t n = bi_opt_lval(argc, 1), v = -1;
  if (f) {
    switch (n) {
      case 1: v = f->type; break;
      case 2: v = f->flags; break;
      case 3: v = f->mandatory; break;
      case 4: v = f->row; break;
      case 5: v = f->col; break;
      case 6: v = f->imax; break;
      case 7: v = f->rndm; break;
      // The letters are turned into codes: adjustment gives 1 for 'l' and 2 for 'r', conversion 1
      // for 'u' and 2 for 'l'. Other letters give 0.
      case 8: v = f->adju == 'l' ? 1 : f->adju == 'r' ? 2 : 0; break;
      case 9: v = f->conv == 'l' ? 2 : f->conv == 'u' ? 1 : 0; break;
      case 10: v = f->tab; break;
      case 11: v = f->id; break;
      case 12: v = f->zoomcode; break;
      default: ds_send_message(cur_proc->pid, 3, "get_field_attr: bad attribute type (%d)\r\n", n); break;
    }
  }
  result_lval(v);
  return BI_DONE;
}

int bi_sget_fld_attr(int argc) {
  frm_field *f = current_field();
  int32_t n = bi_opt_lval(argc, 1);
  std::string v;
  if (f) {
    switch (n) {
      case 100: v = f->descr; break;
      // The full domain name is the two characters of the package followed by the name: "ab" and
      // "date" give "abdate".
      case 101: v = f->domain_record ? std::string(f->domain_record->package, 2) + f->domain_record->name : ""; break;
      case 102: v = f->oformat; break;
      case 103: v = f->zoomsession; break;
      case 104: v = f->lega; break;
      case 105: v = f->ille; break;
      case 106: v = f->message; break;
      default: ds_send_message(cur_proc->pid, 3, "get_field_attr: bad attribute type (%d)\r\n", n); break;
    }
  }
  result_sval(v.c_str(), int32_t(v.size()));
  return BI_DONE;
}

int bi_iput_fld_attr(int argc) {
  frm_field *f = current_field();
  int32_t n = bi_opt_lval(argc, 1), v = bi_opt_lval(argc, 2), r = f ? 0 : -1;
  if (f) {
    // Just the attributes 10, 13 and 14 can be written this way; other numbers send a message and
    // return -1.
    switch (n) {
      case 10: f->tab = uint8_t(v); break;
      case 13: f->search = v; break;
      case 14: f->permission = uint8_t(v); break;
      default:
        ds_send_message(cur_proc->pid, 3, "put_field_attr: bad attribute type (%d)\r\n", n);
        r = -1;
        break;
    }
  }
  result_lval(r);
  return BI_DONE;
}

// Accepts the call, changes nothing and sets no result.
int bi_sput_fld_attr(int) { return BI_DONE; }

int bi_iget_frm_attr(int argc) {
  frm_form *form = current_form();
  int32_t n = bi_opt_lval(argc, 1), v = -1;
  if (form) {
    switch (n) {
      case 1: v = form->occurnr; break;
      case 2: v = form->step; break;
      case 3: v = form->horizontal; break;
      // The numbers 100 to 102 are the text attributes of sget.frm.attr. Asking for them as
      // numbers gives 0 without a message, just as the numbers 1 to 3 give an empty text there.
      case 100: case 101: case 102: v = 0; break;
      default: ds_send_message(cur_proc->pid, 3, "get_frm_attr: bad attribute type\r\n"); break;
    }
  }
  result_lval(v);
  return BI_DONE;
}

int bi_sget_frm_attr(int argc) {
  frm_form *form = current_form();
  int32_t n = bi_opt_lval(argc, 1);
  std::string v;
  if (form) {
    switch (n) {
      case 1: case 2: case 3: break;
      case 100: v = form->descr; break;
      case 101: v = form->choice_text; break;
      case 102: v = form->choice_value; break;
      default: ds_send_message(cur_proc->pid, 3, "get_frm_attr: bad attribute type\r\n"); break;
    }
  }
  result_sval(v.c_str(), int32_t(v.size()));
  return BI_DONE;
}

int bi_iput_frm_attr(int argc) {
  frm_form *form = current_form();
  int32_t n = bi_opt_lval(argc, 1), v = bi_opt_lval(argc, 2), r = form ? 0 : -1;
  if (form) {
    switch (n) {
      case 1: form->occurnr = uint8_t(v); break;
      case 2: form->step = uint8_t(v); break;
      case 3: form->horizontal = uint8_t(v); break;
      default:
        ds_send_message(cur_proc->pid, 3, "put_frm_attr: bad attribute type (%d)\r\n", n);
        r = -1;
        break;
    }
  }
  result_lval(r);
  return BI_DONE;
}

int bi_get_attrs(int) {
  frm_field *f = current_field();
  // The plain layout is used whatever the form's format is, and put.attrs reads the same layout
  // back, so the two form a pair.
  if (f) load_field_table(f, FRM_PLAIN);
  result_lval(f ? 0 : -1);
  return BI_DONE;
}

int bi_put_attrs(int) {
  frm_form *form = current_form();
  frm_field *f = form ? form->current : nullptr;
  if (f) {
    // Unlike working_copy this changes the form's field itself, limited to the members marked
    // FRM_D_PUT. The new texts are kept with the form.
    for (const frm_attr_desc &d : frm_field_layout(FRM_PLAIN)) {
      if (!(d.flags & FRM_D_PUT) || !d.var) continue;
      vm_symbol *s = predefined(d.var);
      if (!s) continue;
      int kind = frm_field_member_kind(d.member);
      if (kind == 0) {
        frm_set_field_number(f, d.member, (s->flags & SYM_STRING) ? 0 : get_lval(s));
        continue;
      }
      std::string text(8193, '\0');
      _get_sval(s, text.data(), int(text.size()), 1);
      text.resize(std::strlen(text.c_str()));
      if (kind == 2) frm_set_field_number(f, d.member, text.empty() ? 0 : uint8_t(text[0]));
      else if (text != frm_field_text(*f, d.member)) frm_set_field_text(f, d.member, text.c_str(), &form->texts);
    }
  }
  result_lval(f ? 0 : -1);
  return BI_DONE;
}

// The field of iget/sget.field.attr by attr.uniq over every form (null after the error).
frm_field *field_of_number(int32_t n, const char *which, frm_form **form_out) {
  FrmTable *t = table();
  // Each failure raises vm_fatal and returns null, so the callers only supply a neutral result.
  // The message tells a deleted field from one that never existed.
  if (!t || t->forms.empty()) {
    vm_fatal("%s.field.attr(): No current form for field nr %d", which, n);
    return nullptr;
  }
  for (auto &form : t->forms) {
    frm_field *hit = nullptr;
    each_field(form.get(), [&](frm_field &f) {
      if (!hit && f.uniq == n) hit = &f;
    });
    if (!hit) continue;
    if (!live(hit)) {
      vm_fatal("Field %d (%s) does not exist (deleted)", n, hit->name);
      return nullptr;
    }
    *form_out = form.get();
    return hit;
  }
  vm_fatal("%s.field.attr(): Field %d cannot be found", which, n);
  return nullptr;
}

// The descriptor entry of an attribute variable in the form's layout (-5 another format, -4 not
// an attribute variable, -1 the layout does not hold it).
int attribute_entry(const frm_form *form, vm_symbol *attr, frm_attr_desc *out, bool report) {
  if (form->format != 0 && form->format != 3 && form->format != 4) return -5;
  const char *name = attr && attr->name ? attr->name : nullptr;
  uint16_t slot = 0;
  // The attribute is identified by the name of the variable passed, not by its value. Slot 0 is
  // left out, because it means "no variable".
  for (int i = 1; name && i < VM_QUICK_SLOTS; i++)
    if (vm_quick_rows[i].name && std::strcmp(vm_quick_rows[i].name, name) == 0) slot = uint16_t(i);
  if (!slot) {
    if (report) vm_fatal("Invalid attribute name (%s)", name ? name : "--unknown--");
    return -4;
  }
  // The field layout is searched first and the domain layout of formats 3 and 4 second. For
  // attr.conv and attr.adju that order is reversed, so the domain's member is the one that is read
  // or changed.
  std::vector<FrmLayout> layouts = {field_layout(form)};
  bool dom_first = (form->format == 3 || form->format == 4) &&
                   (std::strcmp(name, "attr.conv") == 0 || std::strcmp(name, "attr.adju") == 0);
  FrmLayout dom = form->format == 3 ? FRM_DOMAIN3 : FRM_DOMAIN4;
  if (dom_first) layouts.insert(layouts.begin(), dom);
  else if (form->format != 0) layouts.push_back(dom);
  for (FrmLayout l : layouts)
    for (const frm_attr_desc &d : frm_field_layout(l))
      if (d.var == slot) {
        *out = d;
        return 0;
      }
  return -1;
}

bool is_previous(vm_symbol *attr) { return attr && attr->name && std::strcmp(attr->name, "attr.previous$") == 0; }

int bi_iget_field_attr(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  frm_form *form = nullptr;
  frm_field *f = field_of_number(get_lval(bi_arg(1)), "iget", &form);
  if (!f) {
    result_lval(-1);
    return BI_DONE;
  }
  vm_symbol *attr = bi_arg(2);
  // The previous text lives in the field's own buffer and is answered before the layouts are
  // searched.
  if (is_previous(attr)) {
    result_lval(f->previous ? std::atoi(f->previous) : 0);
    return BI_DONE;
  }
  frm_attr_desc d{};
  int r = attribute_entry(form, attr, &d, true);
  if (r) {
    result_lval(r == -5 ? -5 : -1);
    return BI_DONE;
  }
  int kind = frm_field_member_kind(d.member);
  // Texts and characters cannot be returned as a number; sget.field.attr makes the opposite test.
  if (kind != 0) {
    ds_send_message(cur_proc->pid, 3, "attribute type mismatch");
    result_lval(-1);
    return BI_DONE;
  }
  result_lval(int32_t(frm_field_number(*f, d.member)));
  return BI_DONE;
}

int bi_sget_field_attr(int argc) {
  if (bi_too_few(argc, 2, BI_EMPTY_TEXT)) return BI_DONE;
  frm_form *form = nullptr;
  frm_field *f = field_of_number(get_lval(bi_arg(1)), "sget", &form);
  if (!f) {
    result_sval("", 0);
    return BI_DONE;
  }
  vm_symbol *attr = bi_arg(2);
  if (is_previous(attr)) {
    const char *p = f->previous ? f->previous : "";
    result_sval(p, -1);
    return BI_DONE;
  }
  frm_attr_desc d{};
  if (attribute_entry(form, attr, &d, true) != 0) {
    result_sval("", 0);
    return BI_DONE;
  }
  int kind = frm_field_member_kind(d.member);
  if (kind == 0) {
    ds_send_message(cur_proc->pid, 3, "attribute type mismatch");
    result_sval("", 0);
    return BI_DONE;
  }
  if (kind == 2) {
    char c[2] = {char(frm_field_number(*f, d.member)), 0};
    result_sval(c, c[0] ? 1 : 0);
  } else {
    result_sval(frm_field_text(*f, d.member), -1);
  }
  return BI_DONE;
}

int bi_change_form_field(int argc) {
  // The arguments are pairs of attribute and value, so an odd count is refused with -2 before
  // anything changes.
  if (argc % 2) {
    result_lval(-2);
    return BI_DONE;
  }
  frm_form *form = current_form();
  frm_field *f = form ? form->current : nullptr;
  if (!f) {
    result_lval(-6);
    return BI_DONE;
  }
  if (plain(form)) {
    result_lval(-5);
    return BI_DONE;
  }
  for (int i = 1; i + 1 <= argc; i += 2) {
    vm_symbol *attr = bi_arg(i), *value = bi_arg(i + 1);
    frm_attr_desc d{};
    int r = attribute_entry(form, attr, &d, false);
    // The pairs are applied one after the other. When a later pair names no attribute variable,
    // the call returns -4 with the earlier pairs already in effect.
    if (r == -4) {
      result_lval(-4);
      return BI_DONE;
    }
    // An attribute the form's layouts do not hold is skipped, as is a value whose type does not
    // fit. The call can thus return 0 without having changed anything.
    if (r) continue;
    int kind = frm_field_member_kind(d.member);
    if (value->flags & SYM_STRING) {
      char text[8193] = "";
      _get_sval(value, text, sizeof text, 0);
      if (kind == 1) frm_set_field_text(f, d.member, text, &form->texts);
      else if (kind == 2) frm_set_field_number(f, d.member, uint8_t(text[0]));
      else continue;
      // The predefined variable is updated too. Otherwise the next output or input would overlay
      // the field with the old value of the variable.
      if (vm_symbol *s = predefined(d.var)) store_text(s, text);
    } else {
      if (kind != 0) continue;
      int32_t v = get_lval(value);
      frm_set_field_number(f, d.member, v);
      if (vm_symbol *s = predefined(d.var)) store_number(s, v);
    }
  }
  result_lval(0);
  return BI_DONE;
}

// ---- domain checks and limits ----------------------------------------------------------------

bool check_long(int32_t v, const YyToken *range) { return !range || yy_expr_eval_bool(range, 1, v) != 0; }
bool check_double(int digits, const YyToken *range, double v) {
  // `digits` limits the places before the point: with 3, the value 1000 is refused and 999.99
  // passes. From 16 digits on the test is dropped.
  if (digits < 16 && v >= std::pow(10.0, digits)) return false;
  return !range || yy_expr_eval_bool(range, 2, v) != 0;
}
bool check_text(const char *text, const char *legal, const YyToken *range, const char *illegal, bool mandatory) {
  while (*text == ' ') text++;
  std::string t = text;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // A blank text is valid unless the field is mandatory, and the remaining tests are skipped.
  // Otherwise the range sees the text without its surrounding blanks, and blanks inside it are
  // accepted even if they are not among the legal characters.
  if (t.empty()) return !mandatory;
  if (range && yy_expr_eval_bool(range, 3, t.c_str()) == 0) return false;
  if (legal && legal[0])
    for (char c : t)
      if (c != ' ' && !std::strchr(legal, c)) return false;
  if (illegal && illegal[0])
    for (char c : t)
      if (std::strchr(illegal, c)) return false;
  return true;
}
bool check_enum(int32_t v, const dd_domain *d) {
  char buf[256];
  // A value is valid if it has a text in the chosen language, so the check agrees with what the
  // field can display.
  return d && enum_text(d, v, buf, sizeof buf) > 0;
}

// A column's 4GL variable name ("table.column") and its own name.
std::string column_variable(const dd_table *t, const dd_column &c) {
  size_t n = std::strlen(t->name);
  // The dictionary name may already contain the table. For table "ab100" both "item" and
  // "ab100.item" give "ab100.item"; column_name goes the opposite way.
  if (std::strncmp(c.name, t->name, n) == 0 && c.name[n] == '.') return c.name;
  return std::string(t->name) + "." + c.name;
}
const char *column_name(const dd_table *t, const dd_column &c) {
  size_t n = std::strlen(t->name);
  return std::strncmp(c.name, t->name, n) == 0 && c.name[n] == '.' ? c.name + n + 1 : c.name;
}

// If the field has a domain, its range decides, even if it is empty. The field's own range applies
// only without a domain.
const YyToken *range_of(const frm_field *f) { return f->domain_record ? f->domain_record->range : f->rang_code; }

// A value by kind: 1 valid, 0 invalid.
bool check_value(vm_symbol *v, int kind, bool mandatory, int digits, const YyToken *range, const char *legal,
                 const char *illegal, const dd_domain *d) {
  // Zero and blank texts count as "not filled in": they are valid unless the field is mandatory,
  // and no range is applied to them. Kinds not listed are invalid.
  switch (kind) {
    case 1: case 2: case 3: case 7: case 8: {
      int32_t n = get_lval(v);
      return n == 0 ? !mandatory : check_long(n, range);
    }
    case 4:
    case 5: {
      double x = get_dval(v);
      return x == 0.0 ? !mandatory : check_double(digits, range, x);
    }
    case 6:
    case 14: {
      char text[8193] = "";
      _get_sval(v, text, sizeof text, 2);
      return check_text(text, legal, range, illegal, mandatory);
    }
    case 11:
    case 12: {
      int32_t n = get_lval(v);
      return n == 0 ? !mandatory : check_enum(n, d);
    }
    default: return false;
  }
}

int bi_check_domain(int argc) {
  frm_field *f = current_field();
  if (!f) {
    result_lval(1);
    return BI_DONE;
  }
  vm_symbol view;
  vm_symbol *v = frm_field_variable(f, &view);
  bool ok = v && check_value(v, f->type, f->mandatory != 0, f->digv, range_of(f), f->lega, f->ille, f->domain_record);
  // The result is 1 without a current field, 0 for a valid value and 2 for an invalid one. The
  // optional arguments receive the field name and its message, in the latter case only.
  if (!ok) {
    if (argc >= 1) put_sval(bi_arg(1), f->name, -1);
    if (argc >= 2) put_sval(bi_arg(2), f->domm, -1);
  }
  result_lval(ok ? 0 : 2);
  return BI_DONE;
}

int bi_check_all_domain(int argc) {
  if (bi_too_few(argc, 1, 1)) return BI_DONE;
  char name[33] = "";
  _get_sval(bi_arg(1), name, sizeof name, 1);
  dd_table *t = get_dd_table(name);
  if (!t) {
    result_lval(1);
    return BI_DONE;
  }
  for (int i = 0; i < t->ncolumns; i++) {
    dd_column *c = &t->columns[i];
    // Columns of type 13 and those without a domain are passed over, as are columns whose variable
    // the process does not have. The check ends at the first invalid column.
    if (c->type == 13 || !c->u.domain) continue;
    const dd_domain *d = c->u.domain;
    vm_symbol *v = named(column_variable(t, *c).c_str());
    if (!v) continue;
    const char *texts[2] = {"", ""};
    // The domain's texts lie one behind the other, each closed by a zero byte. The first two are
    // the legal and the illegal characters.
    const char *at = d->texts;
    for (int k = 0; at && k < 2; k++, at += std::strlen(at) + 1) texts[k] = at;
    bool ok = check_value(v, d->type, (c->flags & 2) != 0, d->digv, d->range, texts[0], texts[1], d);
    if (!ok) {
      const char *err = d->texts;
      // Skipping four texts leads to the fifth, which is returned as the message of the domain.
      for (int k = 0; err && k < 4; k++) err += std::strlen(err) + 1;
      if (argc >= 2) put_sval(bi_arg(2), column_name(t, *c), -1);
      if (argc >= 3) put_sval(bi_arg(3), err ? err : "", -1);
      result_lval(2);
      return BI_DONE;
    }
  }
  result_lval(0);
  return BI_DONE;
}

int32_t last_day_number() {
  // Calculated on the first call and then kept, as the last day does not change.
  static int32_t day = al_date_to_num(9999, 12, 31);
  return day;
}

// set.min / set.max / set.fmin / set.fmax.
void set_limit(int argc, bool lower, bool with_case) {
  if (argc < 1) return;
  vm_symbol *v = bi_arg(1);
  const dd_domain *d = nullptr;
  // The limits come from the domain named in the second argument, else from the dictionary column
  // with the variable's name, else from the field of that name in the current form. If none is
  // found, the variable's own type decides.
  if (argc >= 2) {
    char name[40] = "";
    _get_sval(bi_arg(2), name, sizeof name, 1);
    d = find_domain_load(name);
  }
  if (!d && v->name) {
    const dd_column *c = get_dd_column(v->name);
    if (c && c->type != 13) d = c->u.domain;
  }
  int kind = d ? d->type : 0;
  if (!d && v->name && current_form())
    if (frm_field *f = find_field(current_form(), v->name, 0)) {
      kind = f->type;
      d = f->domain_record;
    }
  // Without a domain or field, strings count as kind 14 or 6, doubles as 5 and the rest as 3, a
  // 32-bit number.
  if (!kind) kind = (v->flags & SYM_STRING) ? ((v->flags & SYM_TSS_STRING) ? 14 : 6) : (v->flags & SYM_DOUBLE) ? 5 : 3;
  double x = 0;
  bool text = false;
  auto narrow_long = [&](int32_t lo, int32_t hi) {
    // A range expression narrows the limits of the data type; without one the type's own limit is
    // used.
    x = d && d->range ? yy_expr_range_long(d->range, lower, lo, hi, d->digv) : (lower ? lo : hi);
  };
  switch (kind) {
    case 1: narrow_long(0, d && d->word.value == 1 ? 1 : 127); break;
    case 2: narrow_long(-32768, 32767); break;
    case 3: case 9: narrow_long(INT32_MIN, INT32_MAX); break;
    case 4:
    case 5: {
      double lim = kind == 4 ? 9.999999999999e31 : 9.999999999999e75;
      x = d && d->range ? yy_expr_range_double(d->range, d->digv, lower, d->diga, -lim, lim) : (lower ? -lim : lim);
      break;
    }
    case 7: x = lower ? 0 : last_day_number(); break;
    case 8: x = lower ? 0 : INT32_MAX; break;
    case 11: {
      int32_t lo = 0, hi = 0;
      if (d) get_enum_range(d, &lo, &hi);
      // The highest value of an enumeration is capped at 127, the same upper limit as kind 1 has.
      x = lower ? lo : std::min(hi, 127);
      break;
    }
    case 12: {
      int32_t lo = 0, hi = INT32_MAX;
      if (d && !lower) get_enum_range(d, &lo, &hi);
      x = lower ? 0 : hi;
      break;
    }
    default: text = true; break;
  }
  std::vector<vm_symbol *> targets;
  std::vector<vm_symbol> views;
  // A numeric array gets the limit in every element that can be addressed. A string is excluded,
  // since it is filled as one value.
  if ((v->flags & SYM_ARRAY) && !(v->flags & SYM_STRING)) {
    int32_t n = v->sym_size;
    // Sized once before the loop, because `targets` keeps pointers into this vector and a later
    // growth would leave them dangling.
    views.resize(size_t(std::max(n, 0)));
    for (int32_t i = 0; i < n; i++) {
      int32_t sub[1] = {i + 1};
      if (array_element(sub, v, &views[size_t(i)]) == 0) targets.push_back(&views[size_t(i)]);
    }
  } else {
    targets.push_back(v);
  }
  for (vm_symbol *t : targets) {
    if (text || (t->flags & SYM_STRING)) {
      std::string s;
      if (text) {
        // The text limit fills the variable's whole length, at most 1024 characters: blanks for
        // the lower limit and '~' for the upper.
        int32_t n = std::min<int32_t>(std::max<int32_t>(t->sym_size, 0), 1024);
        char c = lower ? ' ' : char(0xFF);
        if (!lower) c = '~';
        s.assign(size_t(n), c);
        if (with_case && d && d->word.convert == 'l')
          for (char &ch : s) ch = char(std::tolower(uint8_t(ch)));
        if (with_case && d && d->word.convert == 'u')
          for (char &ch : s) ch = char(std::toupper(uint8_t(ch)));
      } else {
        // A numeric limit for a string variable is written as text, with six decimals for the real
        // kinds.
        char b[64];
        if (kind == 4 || kind == 5) std::snprintf(b, sizeof b, "%.6f", x);
        else std::snprintf(b, sizeof b, "%ld", long(x));
        s = b;
      }
      put_sval(t, s.c_str(), int32_t(s.size()));
    } else if (t->flags & SYM_DOUBLE) {
      put_dval(t, x);
    } else {
      put_lval(t, int32_t(x));
    }
  }
}

int bi_set_min(int argc) { set_limit(argc, true, false); return BI_DONE; }
int bi_set_max(int argc) { set_limit(argc, false, false); return BI_DONE; }
int bi_set_fmin(int argc) { set_limit(argc, true, true); return BI_DONE; }
int bi_set_fmax(int argc) { set_limit(argc, false, true); return BI_DONE; }

// ---- occurrence marks, keys, defaults, rounding ------------------------------------------------

int bi_mark_occurrence(int argc) {
  frm_form *form = current_form();
  int32_t o = bi_opt_lval(argc, 1), m = bi_opt_lval(argc, 2);
  // An occurrence below 1 is accepted only with bit 128, which asks for a refresh. A number above
  // the form's occurrences is refused in either case.
  if (!form || form->fields.empty() || o > form->occurnr || (o < 1 && !(m & 128))) {
    result_lval(-1);
    return BI_DONE;
  }
  int32_t w = form->window;
  int32_t shift = form->step * (o - 1);
  // On a right-to-left display the occurrences count from the other side. With 4 occurrences and
  // step 10, occurrence 1 is shifted by 30 columns and occurrence 4 by 0.
  if (!form->horizontal && ds_right_to_left()) shift = form->step * (form->occurnr - o);
  auto place = [&](const frm_field *f, int32_t *row, int32_t *col) {
    *row = f->row;
    *col = f->col;
    if (form->horizontal) *row += shift;
    else *col += shift;
  };
  if (m & (16 | 32)) {
    // If bits 16 and 32 are both set, 16 wins. The mark is put on every live repeating field of
    // the occurrence.
    int mode = (m & 16) ? 1 : 2;
    for (frm_field *f = first_field(form); f; f = f->next_field)
      if (f->multioccur && live(f)) {
        int32_t row, col;
        place(f, &row, &col);
        ds_mark_columns(w, mode, row, col, f->maxlen, 1024);
      }
  }
  // Bit 1 concerns just the first live repeating field, which is why the loop ends after placing
  // the cursor.
  if (m & 1) {
    for (frm_field *f = first_field(form); f; f = f->next_field)
      if (f->multioccur && live(f)) {
        int32_t row, col;
        place(f, &row, &col);
        ds_set_cursor(w, row, col);
        ds_cwindow(w, 8);
        break;
      }
  }
  if (m & (1 | 128)) ds_refresh_window(w);
  result_lval(0);
  return BI_DONE;
}

int32_t be_int(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[i];
  // Two-byte values are sign-extended: the bytes FF FE give -2 and not 65534. Bytes are stored
  // with the highest first.
  return n == 2 ? int32_t(int16_t(v)) : int32_t(v);
}

int bi_key_compare(int argc) {
  if (bi_too_few(argc, 4, 0)) return BI_DONE;
  const char *a = nullptr, *b = nullptr;
  int32_t la = 0, lb = 0;
  if (get_sval(&a, bi_arg(1), &la, 0) != 0 || get_sval(&b, bi_arg(2), &lb, 0) != 0) {
    result_lval(0);
    return BI_DONE;
  }
  vm_symbol *desc = bi_arg(3);
  int32_t parts = get_lval(bi_arg(4));
  int32_t result = 0;
  // The parts are compared in turn, and the first difference decides. The result is -1, 0 or 1, as
  // for a sort comparison.
  for (int32_t i = 0; i < parts && result == 0; i++) {
    vm_symbol e[3];
    int32_t sub[3] = {0, 0, 0};
    int32_t v[3] = {0, 0, 0};
    bool ok = true;
    for (int k = 0; k < 3 && ok; k++) {
      // The descriptor holds three numbers per part: position from 1, length and type. The second
      // part (i = 1) is read from the elements 4, 5 and 6.
      sub[0] = i * 3 + k + 1;
      ok = array_element(sub, desc, &e[k]) == 0;
      if (ok) v[k] = get_lval(&e[k]);
    }
    if (!ok) break;
    int32_t pos = v[0] - 1, len = v[1], type = v[2];
    // The sum is formed in 64 bits so that large numbers in the descriptor cannot overflow it. A
    // part that reaches beyond either text ends the comparison as equal so far.
    if (pos < 0 || len < 0 || int64_t(pos) + len > la || int64_t(pos) + len > lb) break;
    auto pa = reinterpret_cast<const uint8_t *>(a) + pos, pb = reinterpret_cast<const uint8_t *>(b) + pos;
    switch (type) {
      case 1: case 11: case 15: {
        int c = std::memcmp(pa, pb, size_t(len));
        result = c < 0 ? -1 : c > 0;
        break;
      }
      case 2:
      case 3: case 7: case 8: case 9: case 10: case 12: {
        int n = type == 2 ? 2 : 4;
        if (len < n) break;
        int32_t x = be_int(pa, n), y = be_int(pb, n);
        result = x < y ? -1 : x > y;
        break;
      }
      case 4:
      case 5: {
        double x, y;
        if (type == 4) {
          // Floating-point parts are copied in the machine's byte order, in contrast to the
          // integers above. memcpy is used because the position need not be aligned.
          float fx, fy;
          if (len < 4) break;
          std::memcpy(&fx, pa, 4);
          std::memcpy(&fy, pb, 4);
          x = fx, y = fy;
        } else {
          if (len < 8) break;
          std::memcpy(&x, pa, 8);
          std::memcpy(&y, pb, 8);
        }
        result = x < y ? -1 : x > y;
        break;
      }
      case 6:
      case 14: {
        // Texts are compared by the collation of the text library, not byte by byte, so the order
        // follows the locale.
        int c = TSSstrncoll_n(len, reinterpret_cast<const char *>(pa), reinterpret_cast<const char *>(pb));
        result = c < 0 ? -1 : c > 0;
        break;
      }
      // A plain break would leave only the switch, so the counter is set to the end to stop the
      // loop at an unknown type.
      default: i = parts; break;
    }
  }
  result_lval(result);
  return BI_DONE;
}

int bi_set_fields_default(int) {
  frm_form *form = current_form();
  if (!form || form->fields.empty()) {
    result_lval(-1);
    return BI_DONE;
  }
  for (frm_field *f = first_field(form); f; f = f->next_field) {
    vm_symbol view;
    vm_symbol *v = frm_field_variable(f, &view);
    if (!v) {
      // The lookup may have raised a fatal error for an element out of range. If the process has
      // ended, the built-in returns at once without a result; otherwise the field is skipped.
      if (!cur_proc || cur_proc->state == 0) return BI_DONE;
      continue;
    }
    if (v->flags & SYM_STRING) {
      static char text[YY_STRING_MAX];
      text[0] = 0;
      // A field without a default expression is cleared: texts become empty and numbers 0.
      // Existing values are overwritten in either case.
      if (f->deflt_code) yy_expr_eval_string(f->deflt_code, text, 0);
      put_sval(v, text, -1);
    } else if (v->flags & SYM_DOUBLE) {
      put_dval(v, f->deflt_code ? yy_expr_eval_double(f->deflt_code, 0) : 0.0);
    } else {
      put_lval(v, f->deflt_code ? yy_expr_eval_long(f->deflt_code, 0) : 0);
    }
  }
  result_lval(0);
  return BI_DONE;
}

// Rounds the double columns of a table's record to their domains' decimals.
void round_table(const char *name) {
  dd_table *t = get_dd_table(name);
  if (!t) return;
  for (int i = 0; i < t->ncolumns; i++) {
    const dd_column *c = &t->columns[i];
    if (c->type == 13 || !c->u.domain) continue;
    const dd_domain *d = c->u.domain;
    // Only the real kinds 4 and 5 have decimals to round; other columns are left alone.
    if (d->type != 4 && d->type != 5) continue;
    vm_symbol *v = named(column_variable(t, *c).c_str());
    if (!v || !(v->flags & SYM_DOUBLE)) continue;
    int32_t n = (v->flags & SYM_ARRAY) ? v->sym_size : 1;
    for (int32_t k = 0; k < n; k++) {
      vm_symbol e;
      vm_symbol *target = v;
      if (v->flags & SYM_ARRAY) {
        int32_t sub[1] = {k + 1};
        if (array_element(sub, v, &e) != 0) break;
        target = &e;
      }
      double r;
      // The element is written back only if the rounding succeeded, so a failure keeps the old
      // number.
      if (al_round_to(&r, get_dval(target), d->diga, 1) == 0) put_dval(target, r);
    }
  }
}

int bi_table_round(int argc) {
  if (argc == 0) {
    // Without arguments the table named in main.table$ is rounded; if that is empty, nothing
    // happens. The result is 0 even for unknown table names.
    std::string main = var_text("main.table$");
    if (!main.empty()) round_table(main.c_str());
  }
  for (int i = 1; i <= argc; i++) {
    char name[40] = "";
    _get_sval(bi_arg(i), name, sizeof name, 1);
    round_table(name);
  }
  result_lval(0);
  return BI_DONE;
}

// ---- zoom ----------------------------------------------------------------------------------------

// The zoom session as a child process: a session code starts the object of its session record
// (the child keeps the code, so its forms come from that record); an object name starts itself.
proc_header *start_zoom_session(const std::string &code) {
  std::string text;
  SessionRecord r;
  // A code starting with 'o' is taken as an object name. A session code whose record is missing or
  // cannot be split falls through to the last line and is started under its own name.
  if (code[0] != 'o' && session_record_text(code.c_str(), &text) && !text.empty() &&
      split_session_record(session_record_variant(text, nullptr), &r) == 0 && !r.object.empty()) {
    proc_header *child = create_process(r.object.c_str(), 1, nullptr, nullptr);
    if (child) std::snprintf(child->session, sizeof child->session, "%s", code.c_str());
    return child;
  }
  return create_process(code.c_str(), 1, nullptr, nullptr);
}

int bi_reset_zoom_info(int) {
  // Flag and value are cleared together. If the flag remained, the next input would still behave
  // as if it came back from a zoom.
  vm_regs.vm_flags &= ~VM_ZOOM_RETURNED;
  if (cur_proc) {
    mine().has_zoom_value = false;
    mine().zoom_value.clear();
  }
  result_lval(0);
  return BI_DONE;
}

int bi_act_zoom(int argc) {
  proc_header *p = cur_proc;
  // The built-in runs in two parts. The first entry starts the child and puts the process to
  // sleep; the entry after waking lands here and fetches the result.
  if (bi_resuming()) {
    proc_header *c = p->waited_child ? find_process(p->waited_child) : nullptr;
    // The process may be woken before the session has ended, so it goes back to sleep while the
    // child lives.
    if (c && c->state != PS_TERMINATING) {
      make_sleeping(p);
      bi_wait(VM_RE_ENTRY, BI_ZOOM_WAIT);
      return BI_DONE;
    }
    vm_regs.vm_flags &= ~VM_RE_ENTRY;
    p->waited_child = 0;
    // The value the zoom session returned flows into the next input.
    auto *text = static_cast<char *>(p->result);
    p->result = nullptr;
    mine().zoom_value = text ? text : "";
    mine().has_zoom_value = text != nullptr;
    if (text) al_free(text);
    result_lval(0);
    return BI_DONE;
  }
  frm_form *form = current_form();
  if (!form) {
    result_lval(-1);
    return BI_DONE;
  }
  char session[64] = "";
  std::string zfield, zreturn;
  // Remembered because the field's formpos is set only while the child is started. It is restored
  // on the way out, whether or not the start succeeded.
  int forced = frm_forced_type(p);
  // An argument other than 0 zooms on the form's choice instead of the current field, and no
  // return field is named in that case.
  if (argc >= 1 && bi_opt_lval(argc, 1)) {
    std::snprintf(session, sizeof session, "%s", form->choice_text);
    zfield = "choice";
  } else {
    frm_field *f = form->current;
    if (!f) {
      result_lval(-1);
      return BI_DONE;
    }
    std::snprintf(session, sizeof session, "%s", f->zoomsession);
    frm_set_forced_type(p, f->formpos);
    zfield = f->name;
    zreturn = f->zoomreturn;
  }
  // Set before the session starts, so that the following input.field knows that a zoom took place.
  // An older value is discarded, but not if the flag was already set.
  if (!(vm_regs.vm_flags & VM_ZOOM_RETURNED)) {
    vm_regs.vm_flags |= VM_ZOOM_RETURNED;
    mine().has_zoom_value = false;
    mine().zoom_value.clear();
  }
  // The process's own zoom names are replaced while the child is created and then restored. They
  // may be in use because this process can itself have been started by a zoom.
  char saved1[sizeof p->zoom_field], saved2[sizeof p->ret_zoom_field];
  std::memcpy(saved1, p->zoom_field, sizeof saved1);
  std::memcpy(saved2, p->ret_zoom_field, sizeof saved2);
  std::snprintf(p->zoom_field, sizeof p->zoom_field, "%s", zfield.c_str());
  std::snprintf(p->ret_zoom_field, sizeof p->ret_zoom_field, "%s", zreturn.c_str());
  std::string s = session;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  bi_end_slice();
  frm_set_look(form, FRM_LOOK_INACTIVE);
  proc_header *child = s.empty() ? nullptr : start_zoom_session(s);
  if (child) {
    std::memcpy(child->zoom_field, p->zoom_field, sizeof child->zoom_field);
    std::memcpy(child->ret_zoom_field, p->ret_zoom_field, sizeof child->ret_zoom_field);
  }
  std::memcpy(p->zoom_field, saved1, sizeof saved1);
  std::memcpy(p->ret_zoom_field, saved2, sizeof saved2);
  frm_set_forced_type(p, forced);
  // If no session could be started, the form gets its active look back and the call ends with 0,
  // without going to sleep.
  if (!child) {
    frm_set_look(form, FRM_LOOK_ACTIVE);
    result_lval(0);
    return BI_DONE;
  }
  // Must be set before the process sleeps, since the resumed call finds the child by this number.
  p->waited_child = child->pid;
  make_sleeping(p);
  bi_wait(VM_RE_ENTRY, BI_ZOOM_WAIT);
  return BI_DONE;
}

// ---- arcs and pies -------------------------------------------------------------------------------

int create_curve(int argc, int type) {
  if (bi_too_few(argc, 9, 0)) return BI_DONE;
  int16_t v[6];
  // The six geometry values are the arguments 4 to 9, narrowed to 16 bits. Arc and pie differ just
  // in the type, 6 or 7.
  for (int i = 0; i < 6; i++) v[i] = int16_t(get_lval(bi_arg(4 + i)));
  result_lval(ds_create_gpart(get_lval(bi_arg(3)), get_lval(bi_arg(1)), type, get_lval(bi_arg(2)), v, 6));
  return BI_DONE;
}
int bi_create_arc(int argc) { return create_curve(argc, 6); }
int bi_create_pie(int argc) { return create_curve(argc, 7); }

int change_curve(int argc, int type) {
  // Too few arguments end the call without a change and without a result. The geometry starts at
  // argument 3 here, because there is one argument less than for the creation.
  if (argc < 8) return BI_DONE;
  int16_t v[6];
  for (int i = 0; i < 6; i++) v[i] = int16_t(get_lval(bi_arg(3 + i)));
  ds_change_gpart(get_lval(bi_arg(2)), get_lval(bi_arg(1)), type, v, 6);
  return BI_DONE;
}
int bi_change_arc(int argc) { return change_curve(argc, 6); }
int bi_change_pie(int argc) { return change_curve(argc, 7); }

int get_curve(int argc, int kind) {
  if (bi_too_few(argc, 8, -1)) return BI_DONE;
  int type = 0;
  std::vector<int16_t> values;
  type = kind;
  int r = ds_get_gpart_geometry(get_lval(bi_arg(1)), get_lval(bi_arg(2)), 13, &type, &values);
  // The answer has not arrived yet, so nothing is stored; the built-in runs again when it is
  // there.
  if (ds_bi::waiting()) return BI_DONE;
  if (r == 1) {
    // A shorter answer is filled up with zeros, so that six values can be read. If the part was
    // not found, the output arguments keep their contents.
    values.resize(6, 0);
    for (int i = 0; i < 6; i++) put_lval(bi_arg(3 + i), values[size_t(i)]);
  }
  result_lval(r == 1 ? 1 : 0);
  return BI_DONE;
}
int bi_get_arc(int argc) { return get_curve(argc, 6); }
int bi_get_pie(int argc) { return get_curve(argc, 7); }

// Binds the 4GL names to their functions. Only form.control has a third entry, a function that
// builds its displayed name from the running command.
const bi_row kRows[] = {
    {"form.control", bi_form_control, form_control_name},
    {"next.field", bi_next_field},
    {"init.first", bi_init_first},
    {"init.last", bi_init_last},
    {"init.next", bi_init_next},
    {"init.prev", bi_init_prev},
    {"delete.form.field", bi_delete_form_field},
    {"copy.form.field", bi_copy_form_field},
    {"output.field", bi_output_field},
    {"input.field", bi_input_field},
    {"put.var.to.field", bi_put_var_to_field},
    {"get.var.from.field", bi_get_var_from_field},
    {"print.form", bi_print_form},
    {"print.const", bi_print_const},
    {"set.field.blank", bi_set_field_blank},
    {"iget.fld.attr", bi_iget_fld_attr},
    {"sget.fld.attr", bi_sget_fld_attr},
    {"iput.fld.attr", bi_iput_fld_attr},
    {"sput.fld.attr", bi_sput_fld_attr},
    {"iget.frm.attr", bi_iget_frm_attr},
    {"sget.frm.attr", bi_sget_frm_attr},
    {"iput.frm.attr", bi_iput_frm_attr},
    {"get.attrs", bi_get_attrs},
    {"put.attrs", bi_put_attrs},
    {"iget.field.attr", bi_iget_field_attr},
    {"sget.field.attr", bi_sget_field_attr},
    {"change.form.field", bi_change_form_field},
    {"check.domain", bi_check_domain},
    {"check.all.domain", bi_check_all_domain},
    {"set.min", bi_set_min},
    {"set.max", bi_set_max},
    {"set.fmin", bi_set_fmin},
    {"set.fmax", bi_set_fmax},
    {"mark.occurrence", bi_mark_occurrence},
    {"key.compare", bi_key_compare},
    {"set.fields.default", bi_set_fields_default},
    {"table.round", bi_table_round},
    {"reset.zoom.info", bi_reset_zoom_info},
    {"act.zoom", bi_act_zoom},
    {"create.arc", bi_create_arc},
    {"create.pie", bi_create_pie},
    {"change.arc", bi_change_arc},
    {"change.pie", bi_change_pie},
    {"get.arc", bi_get_arc},
    {"get.pie", bi_get_pie},
};

}  // namespace

bool frm_field_bound(bool lower, YyValue *out) {
  frm_field *f = current_field();
  // Works on the domain of the current field. Without a field or domain, or with a text domain,
  // the result is false and `out` is not written.
  const dd_domain *d = f ? f->domain_record : nullptr;
  if (!d) return false;
  int32_t lo = 0, hi = 0;
  switch (d->type) {
    case 1: lo = 0, hi = 127; break;
    case 2: lo = -32768, hi = 32767; break;
    case 3: case 9: lo = INT32_MIN, hi = INT32_MAX; break;
    case 7: lo = 0, hi = last_day_number(); break;
    case 8: lo = 0, hi = INT32_MAX; break;
    case 11:
    case 12:
      // Enumerations and sets take their bounds from the values that exist, and a range expression
      // is not considered.
      get_enum_range(d, &lo, &hi);
      out->type = YY_LONG;
      out->lval = lower ? lo : hi;
      return true;
    case 4:
    case 5: {
      double lim = d->type == 4 ? 9.999999999999e31 : 9.999999999999e75;
      out->type = YY_REAL;
      out->dval = d->range ? yy_expr_range_double(d->range, d->digv, lower, d->diga, -lim, lim) : (lower ? -lim : lim);
      return true;
    }
    default: return false;
  }
  out->type = YY_LONG;
  // The limits of the data type are passed as the outer bounds, and the domain's range narrows
  // them. Without a range they are the result.
  out->lval = d->range ? yy_expr_range_long(d->range, lower, lo, hi, d->digv) : (lower ? lo : hi);
  return true;
}

void frm_hide_current_form(proc_header *p) {
  auto *t = p ? frm_process_table(p) : nullptr;
  // Without a window there is nothing to redraw. The form stays the current one of the process;
  // just its look changes.
  if (t && t->current && t->current->window) frm_set_look(t->current, FRM_LOOK_INACTIVE);
}

void frm_control_install() {
  bi_install("ui", kRows);
  // Erasing the entry frees the field copies, stacks, previous values and an unfinished input of
  // the process. Pointers to copied fields must not be used after this hook has run.
  bi_register_process_release(2, "form states", [](proc_header *p) { procs.erase(p->pid); });
}

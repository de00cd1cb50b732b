// The expression language's call-backs for 4GL variables (value, assignment, fmin and fmax):
// the name is looked up in the current process's symbols (or with the debugger's lookup while
// it is on), the subscripts pick an element through the argument layer's element view.
#include "vm/vm_expr.h"
#include "vm/vm_seams.h"

#include <cstdio>
#include <cstring>

#include "base/al_expr.h"
#include "vm/vm_args.h"
#include "vm/vm_process.h"
#include "vm/vm_symbol.h"

namespace {

// Used by lookup while debug_active is also set; switching the debugger's lookup on before one is
// installed still finds names in the process's symbols.
VmExprLookup debug_lookup = nullptr;
bool debug_active = false;


// Gives null for a missing name, and also when no debugger lookup applies and the current process
// has no symbols; resolve then reports the name as unknown.
vm_symbol *lookup(const char *name) {
  if (!name) return nullptr;
  if (debug_active && debug_lookup) return debug_lookup(name);
  return vm_regs.proc_externs ? sym_lookup(vm_regs.proc_externs, name) : nullptr;
}

void set_long(YyValue *v, int32_t n) {
  v->type = YY_LONG;
  v->lval = n;
}

// A text into the evaluation's work area (cut when it does not fit).
void set_text(YyValue *v, const char *text, int32_t n) {
  v->type = YY_TEXT;
  // Room is the bytes left less one for the terminating zero. With 100 bytes of which 90 are used,
  // room is 9: a text of 12 is cut to 9 and the zero takes the last byte. No work area, or a full
  // one, gives -1.
  long room = yy_work_start && yy_work_next ? long(yy_work_start + yy_work_size - yy_work_next) - 1 : -1;
  if (room < 0) {
    v->text = const_cast<char *>("");
    return;
  }
  if (n > room) n = int32_t(room);
  char *at = yy_work_next;
  if (n > 0) std::memcpy(at, text, size_t(n));
  at[n] = 0;
  yy_work_next = at + n + 1;
  v->text = at;
}

// The variable that `ref` names, or the view in `out` of the element its subscripts pick; null
// after a message (unknown_format names the unknown variable).
vm_symbol *resolve(const YyValue *ref, const char *unknown_format, vm_symbol *out) {
  // Each failure below writes its message and sets expr_err to -1 before returning null, so the
  // callers need not report again.
  const char *name = ref->text ? ref->text : "";
  vm_symbol *s = lookup(name);
  if (!s) {
    yy_message(unknown_format, name);
    expr_err = -1;
    return nullptr;
  }
  if (!s->contents) {
    yy_message("Zero pointer: name '%s'", name);
    expr_err = -1;
    return nullptr;
  }
  int n = ref->nsub;
  // Without subscripts the symbol itself is returned and `out` stays unfilled; a whole array has
  // no single value, so it is refused.
  if (n == 0) {
    if (s->flags & SYM_ARRAY) {
      yy_message("Bad number of subscripts for variable '%s'", name);
      expr_err = -1;
      return nullptr;
    }
    return s;
  }
  int32_t subs[6] = {0};
  for (int i = 0; i < n && i < 4; ++i) subs[i] = ref->sub[i];
  // A plain variable counts as having one dimension, which lets a string take a position as its
  // subscript.
  int want = (s->flags & SYM_ARRAY) ? int(s->ndims) : 1;
  // The last dimension of a string array is the position in the text. With ndims 2, the single
  // subscript 3 becomes {3, 1} and n becomes 2, so the count check below passes.
  if ((s->flags & SYM_STRING) && n == want - 1) subs[n++] = 1;  // the element from its first position
  if (!(s->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING)) || n != want) {
    yy_message("Bad number of subscripts for variable '%s'", name);
    expr_err = -1;
    return nullptr;
  }
  if (array_element(subs, s, out) != 0) {
    yy_message("Array bound error for variable '%s'", name);
    expr_err = -1;
    return nullptr;
  }
  // The view belongs to the caller, so the pointer is good as long as the caller's own vm_symbol
  // lives.
  return out;
}

// The length after ';' of a reference, -1 when none.
int32_t length_of(const YyValue *ref) { return ref->nsub >= 0 && ref->nsub <= 4 ? ref->sub[ref->nsub] : -1; }

void value_hook(YyValue *result, YyValue *ref) {
  vm_symbol view;
  vm_symbol *v = resolve(ref, "Unknown symbol '%s' in expression: value 0 assumed", &view);
  if (!v) {
    set_long(result, 0);
    return;
  }
  if (v->flags & SYM_LONG) {
    set_long(result, arg_read_long(v, 0));
  } else if (v->flags & SYM_DOUBLE) {
    result->type = YY_REAL;
    result->dval = arg_read_double(v, 0);
  } else {
    const char *t = nullptr;
    int32_t len = 0;
    // The text may lie on the string stack, so the old top is put back after set_text has copied
    // it into the work area.
    char *mark = vm_regs.str_stack_top;
    if (get_sval(&t, v, &len, 0) != 0 || !t) len = 0;
    // The length stands in the slot after the last subscript: with nsub 1, sub[0] = 2 and sub[1] =
    // 5, a text of 8 from position 2 is cut to 5. A negative length means no limit.
    int32_t limit = ref->nsub > 0 ? length_of(ref) : -1;
    if (limit >= 0 && limit < len) len = limit;
    set_text(result, t ? t : "", len);
    vm_regs.str_stack_top = mark;
  }
}

// The value's type picks the case and the variable's flags pick the conversion; a variable that
// resolve refuses is left unchanged.
void assign_hook(YyValue *ref, YyValue *value) {
  vm_symbol view;
  vm_symbol *v = resolve(ref, "Unknown symbol '%s' in assignment expression", &view);
  if (!v) return;
  switch (value->type) {
    case YY_LONG:
      if (v->flags & SYM_DOUBLE) put_dval(v, value->lval);
      else if (v->flags & SYM_LONG) put_lval(v, value->lval);
      else {
        // The longest text, -2147483648, needs 12 bytes with its terminating zero.
        char text[16];
        std::snprintf(text, sizeof text, "%d", int(value->lval));
        put_sval(v, text, -1);
      }
      break;
    case YY_REAL:
      if (v->flags & SYM_STRING) {
        char text[40];
        std::snprintf(text, sizeof text, "%.15g", value->dval);
        put_sval(v, text, -1);
      } else {
        // Long variables come here too, so the conversion from real to long is left to put_dval.
        put_dval(v, value->dval);
      }
      break;
    case YY_TEXT:
      put_sval(v, value->text ? value->text : "", -1);
      break;
    default:
      break;
  }
}

void bound_hook(YyValue *result, YyValue *ref, bool lower) {
  vm_symbol view;
  const vm_symbol *s = nullptr;
  // A missing or empty name asks for the bound of the current form field; s then stays null, and
  // that selects the field branch below.
  if (ref && ref->text && *ref->text) {
    s = resolve(ref, "Unknown symbol '%s' in expression: value 0 assumed", &view);
    if (!s) {
      set_long(result, 0);
      return;
    }
  }
  // The callee fills result when it answers true. Otherwise the result is 0, with a message for
  // the missing field but none for a variable whose domain gives no bound.
  if (s ? vm_dbc.domain_bound(s, lower, result) : vm_ui.field_bound(lower, result)) return;
  if (!s) yy_message("get_minsym: No current form or field");
  set_long(result, 0);
}
void fmin_hook(YyValue *result, YyValue *ref) { bound_hook(result, ref, true); }
void fmax_hook(YyValue *result, YyValue *ref) { bound_hook(result, ref, false); }

}  // namespace


void vm_expr_install() {
  yy_value_hook = value_hook;
  yy_assign_hook = assign_hook;
  yy_fmin_hook = fmin_hook;
  yy_fmax_hook = fmax_hook;
}

// Switching the lookup off keeps this pointer, so it can be switched on again without a new
// installation.
void vm_expr_set_debug_lookup(VmExprLookup lookup_fn) { debug_lookup = lookup_fn; }
void vm_expr_debug_lookup_on() { debug_active = true; }
void vm_expr_debug_lookup_off() { debug_active = false; }
bool vm_expr_debug_lookup_active() { return debug_active; }

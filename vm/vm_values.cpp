// Reading numbers and texts out of symbols for the value instructions, their errors (float
// exception, operand of the wrong kind, null pointer from outside the loop), the string stack's
// mark and room, and the defaults of the text services they use.
#include "vm/vm_values.h"
#include "vm/vm_frame.h"

#include <cstdio>
#include <cstdlib>

#include "base/al_atof.h"
#include "base/al_esc.h"
#include "base/al_msg.h"
#include "base/al_num.h"
#include "text/tss_compare.h"
#include "text/tss_locale.h"
#include "text/tss_width.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_args.h"
#include "vm/vm_fatal.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_record.h"

// Reads symbols as numbers or texts for the value instructions and reports the values that cannot
// be used. A number asked for as text is formatted at the string-stack top, which is not advanced,
// so the text lasts only until something else is written there. Errors are raised first and then
// end the slice, while a null pointer is only flagged, with its name kept until it is taken. The
// text services start with defaults that need no set-up, and installation replaces two of them.
int val_byte_strnncmp(const char *a, int len1, const char *b, int len2, int) {
  len1 = val_bounded_len(a, len1);
  len2 = val_bounded_len(b, len2);
  if (len1 == 0) return len2 == 0 ? 0 : -1;
  if (len2 == 0) return 1;
  int n = len1 < len2 ? len1 : len2;
  for (int i = 0; i < n; i++) {
    int d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    if (d) return d;
  }
  // The common part is equal, so the longer text wins by its first extra byte: "abc" against "ab"
  // gives 99. That byte cannot be zero, as both lengths were cut at the first zero byte.
  if (len1 > n) return static_cast<unsigned char>(a[n]);
  if (len2 > n) return -static_cast<unsigned char>(b[n]);
  return 0;
}

namespace {
int plain_width(const char *text, int n) {
  if (n < 0) n = static_cast<int>(std::strlen(text));
  int w = 0;
  for (int i = 0; i < n && text[i];) {
    // A byte 0x9B takes itself and the next three bytes as one column: 'A', such a group and 'B'
    // are 6 bytes but 3 columns. A group cut off by n still counts as one.
    i += static_cast<unsigned char>(text[i]) == 0x9B ? 4 : 1;
    w++;
  }
  return w;
}
int locale_database_factor() {
  const TssLocale *l = TSScurrent_locale();
  return l && l->database_factor > 0 ? l->database_factor : 1;
}
}  // namespace

VmValueTextHooks vm_value_text_defaults() { return {val_byte_strnncmp, plain_width, locale_database_factor}; }

VmValueTextHooks vm_value_text_hooks = vm_value_text_defaults();

void vm_values_builtins_install() {
  // The database factor keeps its default, which asks the current locale at each call.
  vm_value_text_hooks.strnncmp = TSSstrnncmp;
  vm_value_text_hooks.mbswidth = TSSmbswidth;
  static constexpr bi_row rows[] = {
      {"set.strip.mode", bi_set_strip_mode},
      {"set.symbol.strip.mode", bi_set_symbol_strip_mode},
  };
  bi_install("vm", rows);
}

namespace {
char null_pointer_name[64];  // the symbol of the pending null pointer
}  // namespace

void val_null_pointer_note(const vm_symbol *s) {
  std::snprintf(null_pointer_name, sizeof null_pointer_name, "%s", s && s->name ? s->name : "");
}

const char *val_null_pointer_take() {
  // A static copy lets the pending name be cleared at once; the result holds until the next call.
  static char taken[sizeof null_pointer_name];
  std::memcpy(taken, null_pointer_name, sizeof taken);
  null_pointer_name[0] = 0;
  return taken;
}

void val_null_pointer_outside(const vm_symbol *s) {
  vm_regs.vm_flags |= VM_NULL_POINTER;
  val_null_pointer_note(s);
  val_end_slice();
}

int val_end_slice() {
  bi_end_slice();
  return OP_SLICE_END;
}

int val_float_exception() {
  const char *object = vm_regs.cur_object && vm_regs.cur_object->name ? vm_regs.cur_object->name : "";
  // The line number is reported only for a process with dbg_state; otherwise the message names
  // just the object.
  if (cur_proc && cur_proc->dbg_state)
    vm_fatal(MR_FLT_LINE, object, vm_regs.cur_line);
  else
    vm_fatal(MR_FLT_IN, object);
  return val_end_slice();
}

int val_wrong_kind(const vm_symbol *s, const char *operation) {
  vm_fatal(MR_WRONG_KIND, cur_proc ? cur_proc->pid : 0, sym_flags_text(s->flags),
           s->name && *s->name ? s->name : "<noname>", operation);
  return val_end_slice();
}

int32_t val_get_lval(const vm_symbol *s) { return arg_read_long(s, 0); }
double val_get_dval(const vm_symbol *s) { return arg_read_double(s, 0); }

bool val_text(const vm_symbol *s, const char **text, int *len) {
  if (!s->contents) return false;
  if (s->flags & (SYM_LONG | SYM_DOUBLE)) {
    char *out = vm_regs.str_stack_top;
    char num[400];
    if (s->flags & SYM_LONG)
      al_itoa(val_long(s), num);
    else
      al_fcvt_text(val_double(s), 6, num);
    int n = static_cast<int>(std::strlen(num));
    // Room is needed for the terminating zero too. Without a stack top or room the answer is an
    // empty text and still true, because false is kept for a symbol without storage.
    if (!out || !val_string_room(out, n + 1)) {
      *text = "";
      *len = 0;
      return true;
    }
    std::memcpy(out, num, static_cast<size_t>(n) + 1);
    *text = out;
    *len = n;
    return true;
  }
  const char *t = static_cast<const char *>(sym_value_address(s));
  if (!t) return false;
  int n = sym_string_size(s);
  *text = t;
  *len = val_bounded_len(t, n);
  return true;
}

char *val_frame_mark() {
  // Outside any frame the mark is the bottom of the string stack.
  adres_entry *f = vm_regs.a_stack_top;
  return f ? f->str_mark : vm_regs.str_stack_base;
}

bool val_string_overflow(long need) {
  if (!vm_regs.str_stack_base) return false;
  vm_fatal(MR_STRBUF_FULL, cur_proc ? cur_proc->pid : 0, need, vshell_max_strbuf_size);
  val_end_slice();
  return false;
}

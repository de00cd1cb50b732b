// The argument built-ins: a 4GL function called with a variable number of arguments reads and
// writes its own arguments by position (get.argc, get.arg.type, get.long.arg, get.double.arg,
// get.string.arg, put.long.arg, put.double.arg, put.string.arg), through the call frame at the
// top of the address stack.
#include "builtins/bi_arguments.h"

#include <cstring>

#include "builtins/bi_math.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// Argument n (1-based) of the calling function, or null when out of range.
vm_symbol *caller_arg(int32_t n) {
  sym_stack_entry *e = bi_caller_arg_entry(n);
  return e ? e->sym : nullptr;
}

int get_argc(int) {
  result_lval(bi_caller_argc());
  return BI_DONE;
}

int get_arg_type(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  vm_symbol *s = caller_arg(get_lval(bi_arg(1)));
  int32_t type = -1;
  if (s) {
    uint32_t kind = s->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_TSS_STRING);
    type = kind == SYM_LONG ? 3 : kind == SYM_DOUBLE ? 5 : kind == SYM_STRING ? 6
         : kind == (SYM_STRING | SYM_TSS_STRING) ? 14 : -1;
  }
  result_lval(type);
  return BI_DONE;
}

int get_long_arg(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  vm_symbol *s = caller_arg(get_lval(bi_arg(1)));
  result_lval(s ? get_lval(s) : 0);
  return BI_DONE;
}

int get_double_arg(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  vm_symbol *s = caller_arg(get_lval(bi_arg(1)));
  bi_result_dval(s ? get_dval(s) : 0.0);
  return BI_DONE;
}

// A multi-language argument as a multi-language string of its size: every language's text and
// status copied.
void copy_languages(vm_symbol *s) {
  const int width = s->sym_size - MLSYM_HEADER;
  vm_symbol *r = result_sval_ml(width, s->flags);
  if (!r) return;
  auto *re = static_cast<char *>(r->contents);
  std::memcpy(re + MLSYM_HEADER, static_cast<const char *>(s->contents) + MLSYM_HEADER, size_t(width));
  for (int k = 0; k < mlsym_language_count(); ++k) {
    auto *t = static_cast<char *>(mlsym_value_address(r, k));
    std::memcpy(t, mlsym_value_address(s, k), size_t(width));
    t[width] = char(mlsym_language_status(s, k));
  }
  mlsym_collapse(width, r->malloc_id, re);
}

int get_string_arg(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  vm_symbol *s = caller_arg(get_lval(bi_arg(1)));
  if (!s) {
    result_sval("", 0);
    return BI_DONE;
  }
  bool tss = (s->flags & SYM_TSS_STRING) != 0;
  if (tss && mlsym_is_ml(s)) {
    if (s->flags & SYM_ARRAY) {
      vm_fatal("vis_get_string_arg: illegal flag: ARRAY");
      return BI_DONE;
    }
    if (s->contents && s->sym_size >= MLSYM_HEADER) {
      copy_languages(s);
      return BI_DONE;
    }
  }
  const char *t;
  int32_t n;
  if (get_sval(&t, s, &n, 0) != 0) {
    result_sval("", 0);
    return BI_DONE;
  }
  int32_t m = 0;
  while (m < n && t[m]) ++m;
  if (tss && mlsym_env_active()) {
    result_sval_tss(1, t, m, 1);  // a view into a string: its current text, as a string of one language
    return BI_DONE;
  }
  result_sval(t, m);
  if (tss) vm_regs.s_stack_top->sym->flags |= SYM_TSS_STRING;
  return BI_DONE;
}

// Argument n when it may be written: a variable outside the symbol stack, or an EXPR or POINTER
// view inside it; a plain temporary (an expression's value) gives null.
vm_symbol *writable_arg(int32_t n) {
  sym_stack_entry *e = bi_caller_arg_entry(n);
  if (!e) return nullptr;
  vm_symbol *s = e->sym;
  const void *p = s;
  bool in_stack = p >= static_cast<const void *>(vm_regs.s_stack_base) &&
                  p < static_cast<const void *>(vm_regs.s_stack_base + max_s_stack);
  if (in_stack && !(s->flags & (SYM_EXPR | SYM_POINTER))) return nullptr;
  return s;
}

int put_long_arg(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  vm_symbol *s = writable_arg(get_lval(bi_arg(1)));
  if (s) put_lval(s, get_lval(bi_arg(2)));
  result_lval(s ? 0 : -1);
  return BI_DONE;
}

int put_double_arg(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  vm_symbol *s = writable_arg(get_lval(bi_arg(1)));
  if (s) put_dval(s, get_dval(bi_arg(2)));
  result_lval(s ? 0 : -1);
  return BI_DONE;
}

int put_string_arg(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  vm_symbol *s = writable_arg(get_lval(bi_arg(1)));
  if (s) {
    const char *t;
    int32_t n;
    if (get_sval(&t, bi_arg(2), &n, 0) == 0) {
      int32_t m = 0;
      while (m < n && t[m]) ++m;
      put_sval(s, t, m);
    }
  }
  result_lval(s ? 0 : -1);
  return BI_DONE;
}

constexpr bi_row ARGUMENT_ROWS[] = {
    {"get.argc", get_argc},
    {"get.arg.type", get_arg_type},
    {"get.long.arg", get_long_arg},
    {"get.double.arg", get_double_arg},
    {"get.string.arg", get_string_arg},
    {"put.long.arg", put_long_arg},
    {"put.double.arg", put_double_arg},
    {"put.string.arg", put_string_arg},
};

}  // namespace

void bi_arguments_install() { bi_install("builtins", ARGUMENT_ROWS); }

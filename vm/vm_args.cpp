// The built-in argument and result layer: conversions between LONG, DOUBLE and STRING symbols
// for the handlers' arguments, output arguments and results, the string-stack rules of the
// texts made on the way, the array checks, and the layer's fatal errors.
#include "vm/vm_args.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/al_atof.h"
#include "base/al_esc.h"
#include "base/al_num.h"
#include "text/tss.h"
#include "vm/vm_assign.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_fatal.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_resources.h"
#include "vm/vm_values.h"

namespace {

// The text area of a symbol (after a language header, through a base symbol's check).
char *arg_text_area(const vm_symbol *s) { return static_cast<char *>(sym_value_address(s)); }

constexpr uint32_t BASIC = SYM_LONG | SYM_DOUBLE | SYM_STRING;
constexpr uint32_t POINTER_LIKE = SYM_STRING | SYM_POINTER | SYM_ARRAY;  // 0x1C
constexpr int TEXT_MAX = 8191;

const char *name_or_none(const vm_symbol *s) { return s && s->name && *s->name ? s->name : "<noname>"; }

bool illegal_type(const vm_symbol *s, const char *op) {
  if (s && (s->flags & BASIC)) return false;
  uint32_t f = s ? s->flags : 0;
  vm_fatal(MR_ILL_TYPE, f, sym_flags_text(f), name_or_none(s), op);
  return true;
}

// The address of the number a LONG or DOUBLE symbol holds; null after the zero-pointer error.
void *number_address(vm_symbol *s, const char *op) {
  if (!(s->flags & POINTER_LIKE)) return &s->value;
  void *a = arg_text_area(s);
  if (!a) zero_pointer_error(s, op);
  return a;
}

// A STRING's text as a zero-terminated copy of at most TEXT_MAX bytes.
bool string_text(vm_symbol *s, char *buf, const char *op, bool drop_blanks) {
  const char *a = arg_text_area(s);
  if (!a) {
    zero_pointer_error(s, op);
    return false;
  }
  int32_t n = sym_string_size(s);
  if (n > TEXT_MAX) n = TEXT_MAX;
  int32_t i = 0;
  for (; i < n && a[i]; ++i) buf[i] = a[i];
  if (drop_blanks)
    while (i > 0 && buf[i - 1] == ' ') --i;
  buf[i] = 0;
  return true;
}

// atol as a 32-bit C library has it: leading white space, a sign, digits; saturates.
int32_t text_to_long(const char *t) {
  long long v = std::strtoll(t, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// A number's text at str_stack_top (kept when `keep`); null when the string stack is full.
char *number_text_on_stack(vm_symbol *s, const char *op, int32_t *length, bool keep) {
  char buf[400];
  if (s->flags & SYM_LONG) {
    auto *v = static_cast<int32_t *>(number_address(s, op));
    if (!v) return nullptr;
    al_itoa(*v, buf);
  } else {
    auto *v = static_cast<double *>(number_address(s, op));
    if (!v) return nullptr;
    al_fcvt_text(*v, 6, buf);
  }
  size_t n = std::strlen(buf);
  if (str_stack_free() < int64_t(n) + 1) {
    vm_fatal(MR_STR_STACK_FULL, op);
    return nullptr;
  }
  char *t = vm_regs.str_stack_top;
  std::memcpy(t, buf, n + 1);
  if (keep) vm_regs.str_stack_top += n + 1;
  *length = int32_t(n);
  return t;
}

// The STRING cases of arg_read_long and arg_read_double: the text read as a number. Kept out of
// line, so that the number cases do not set up the text buffer's frame.
__attribute__((noinline)) int32_t text_read_long(vm_symbol *s, int report) {
  char buf[TEXT_MAX + 1];
  if (!report && !arg_text_area(s)) return 0;
  if (!string_text(s, buf, "get_lval", true)) return 0;
  return text_to_long(buf);
}
__attribute__((noinline)) double text_read_double(vm_symbol *s, int report) {
  char buf[TEXT_MAX + 1];
  if (!report && !arg_text_area(s)) return 0;
  if (!string_text(s, buf, "get_dval", false)) return 0;
  return al_atof(buf);
}

}  // namespace

char *str_stack_end() { return vm_regs.str_stack_base ? vm_regs.str_stack_base + vshell_max_strbuf_size : nullptr; }
bool in_string_stack(const void *p) {
  auto *c = static_cast<const char *>(p);
  return vm_regs.str_stack_base && c >= vm_regs.str_stack_base && c < str_stack_end();
}
int64_t str_stack_free() {
  if (!vm_regs.str_stack_base || !vm_regs.str_stack_top) return 0;
  return str_stack_end() - vm_regs.str_stack_top;
}

void zero_pointer_error(const vm_symbol *s, const char *operation) {
  vm_regs.vm_flags |= VM_NULL_POINTER;
  val_null_pointer_note(s);
  bi_end_slice();
  vm_fatal(MR_ZERO_POINTER, name_or_none(s), operation);
}

// get_lval and get_dval, and the value instructions' quiet reading of a number: one reading
// with the layer's errors reported (fatal) or, quietly, a 0 for a symbol of no basic type or
// without storage. (The readings are inline here so that get_dval does not call through the
// exported arg_read_double; get_lval, inline in the header, reads a plain LONG itself and calls
// arg_read_long for the rest.)
namespace {
__attribute__((always_inline)) inline int32_t read_long(vm_symbol *s, int report) {
  if (!s || !(s->flags & BASIC)) return report ? (illegal_type(s, "get_lval"), 0) : 0;
  if (s->flags & (SYM_LONG | SYM_DOUBLE)) {
    void *a = (s->flags & POINTER_LIKE) ? static_cast<void *>(arg_text_area(s)) : static_cast<void *>(&s->value);
    if (!a) {
      if (report) zero_pointer_error(s, "get_lval");
      return 0;
    }
    if (s->flags & SYM_LONG) return *static_cast<int32_t *>(a);
    return val_double_to_long(*static_cast<double *>(a));
  }
  return text_read_long(s, report);
}

__attribute__((always_inline)) inline double read_double(vm_symbol *s, int report) {
  if (!s || !(s->flags & BASIC)) return report ? (illegal_type(s, "get_dval"), 0) : 0;
  if (s->flags & (SYM_LONG | SYM_DOUBLE)) {
    void *a = (s->flags & POINTER_LIKE) ? static_cast<void *>(arg_text_area(s)) : static_cast<void *>(&s->value);
    if (!a) {
      if (report) zero_pointer_error(s, "get_dval");
      return 0;
    }
    if (s->flags & SYM_LONG) return double(*static_cast<int32_t *>(a));
    return *static_cast<double *>(a);
  }
  return text_read_double(s, report);
}
}  // namespace

int32_t arg_read_long(const vm_symbol *s, int report) { return read_long(const_cast<vm_symbol *>(s), report); }
double arg_read_double(const vm_symbol *s, int report) { return read_double(const_cast<vm_symbol *>(s), report); }
double get_dval(vm_symbol *s) { return read_double(s, 1); }

int get_sval(const char **text, vm_symbol *s, int32_t *length, int mode) {
  *text = "";
  *length = 0;
  if (illegal_type(s, "get_sval")) return -1;
  if (!(s->flags & SYM_STRING)) {
    char *t = number_text_on_stack(s, "get_sval", length, mode != 0);
    if (!t) return -1;
    *text = t;
    return 0;
  }
  char *a = arg_text_area(s);
  if (!a) {
    zero_pointer_error(s, "get_sval");
    return -1;
  }
  int32_t n = sym_string_size(s);
  if (mode == 0) {
    *text = a;
    *length = n;
    return 0;
  }
  // A text that already ends in a zero byte where it may stay: the string stack (below its end)
  // or, in mode 2, the object's string constants.
  bool in_stack = in_string_stack(a) && a + n < str_stack_end();
  bool in_consts = mode == 2 && vm_regs.obj_strings && reinterpret_cast<const uint8_t *>(a) >= vm_regs.obj_strings &&
                   reinterpret_cast<const uint8_t *>(a) + n < vm_regs.obj_strings_end;
  if ((in_stack || in_consts) && a[n] == 0) {
    *text = a;
    *length = n;
    return 0;
  }
  int32_t m = 0;
  while (m < n && a[m]) ++m;
  if (str_stack_free() < int64_t(m) + 1) {
    vm_fatal(MR_STR_STACK_FULL, "get_sval");
    return -1;
  }
  char *t = vm_regs.str_stack_top;
  std::memmove(t, a, size_t(m));
  t[m] = 0;
  vm_regs.str_stack_top += m + 1;
  *text = t;
  *length = m;
  return 0;
}

int _get_sval(vm_symbol *s, char *buf, int size, int flags) {
  if (size > 0) buf[0] = 0;
  if (illegal_type(s, "_get_sval")) return -1;
  if (size <= 0) return -1;
  char num[400];
  const char *t;
  int32_t n;
  if (s->flags & SYM_LONG) {
    auto *v = static_cast<int32_t *>(number_address(s, "_get_sval"));
    if (!v) return -1;
    t = al_itoa(*v, num);
    n = int32_t(std::strlen(t));
  } else if (s->flags & SYM_DOUBLE) {
    auto *v = static_cast<double *>(number_address(s, "_get_sval"));
    if (!v) return -1;
    if (flags & 0x4)
      std::snprintf(num, sizeof num, "%.*e", 15, *v);
    else
      al_fcvt_text(*v, 6, num);
    t = num;
    n = int32_t(std::strlen(t));
  } else {
    t = arg_text_area(s);
    if (!t) {
      zero_pointer_error(s, "_get_sval");
      return -1;
    }
    int32_t cap = sym_string_size(s);
    n = 0;
    while (n < cap && t[n]) ++n;
  }
  if (flags & 0x1)
    while (n > 0 && t[n - 1] == ' ') --n;
  int32_t room = size - 1;
  int32_t m = n < room ? n : room;
  std::memmove(buf, t, size_t(m));
  buf[m] = 0;
  if (n <= room) return 0;
  if (!(flags & 0x2)) vm_message(3, MR_GET_SVAL_CUT, s->name ? s->name : "");
  return 1;
}

void arg_store_text(vm_symbol *d, const char *text, int32_t n, uint32_t source_flags) {
  if (!arg_text_area(d)) {
    zero_pointer_error(d, "put_sval");
    return;
  }
  if (n < 0) n = 0;
  // The assignment's store: STRIP_SYM, FIXED / NOT_FIXED, views, character capacities of
  // TSS strings and the multi-language after-write step.
  put_sval_n(d, text, n, source_flags);
}

void put_lval(vm_symbol *s, int32_t value) {
  if (illegal_type(s, "put_lval")) return;
  if (s->flags & SYM_STRING) {
    char buf[16];
    al_itoa(value, buf);
    arg_store_text(s, buf, int32_t(std::strlen(buf)), s->flags & SYM_STRIP_SYM);
    return;
  }
  void *a = number_address(s, "put_lval");
  if (!a) return;
  if (s->flags & SYM_LONG)
    *static_cast<int32_t *>(a) = value;
  else
    *static_cast<double *>(a) = double(value);
}

void put_dval(vm_symbol *s, double value) {
  if (illegal_type(s, "put_dval")) return;
  if (s->flags & SYM_STRING) {
    char buf[400];
    al_fcvt_text(value, 6, buf);
    int32_t n = int32_t(std::strlen(buf));
    arg_store_text(s, buf, n < 256 ? n : 256, s->flags & SYM_STRIP_SYM);
    return;
  }
  void *a = number_address(s, "put_dval");
  if (!a) return;
  if (s->flags & SYM_LONG)
    *static_cast<int32_t *>(a) = val_double_to_long(value);
  else
    *static_cast<double *>(a) = value;
}

void put_sval(vm_symbol *s, const char *text, int32_t length) {
  if (!text) text = "";
  if (length < 0) length = int32_t(std::strlen(text));
  if (illegal_type(s, "put_sval")) return;
  if (s->flags & SYM_STRING) {
    arg_store_text(s, text, length, s->flags & SYM_STRIP_SYM);
    return;
  }
  char buf[TEXT_MAX + 1];
  int32_t n = length < TEXT_MAX ? length : TEXT_MAX;
  int32_t i = 0;
  for (; i < n && text[i]; ++i) buf[i] = text[i];
  buf[i] = 0;
  void *a = number_address(s, "put_sval");
  if (!a) return;
  if (s->flags & SYM_LONG)
    *static_cast<int32_t *>(a) = text_to_long(buf);
  else
    *static_cast<double *>(a) = al_atof(buf);
}

namespace {
// The text of a string result on the string stack: as it is when it lies below the top; a text
// in the free part above the top is kept by moving the top past it; any other text is copied.
// Null when the string stack has no room.
char *keep_on_stack(const char *text, int32_t *length) {
  char *top = vm_regs.str_stack_top;
  if (in_string_stack(text) && text < top) return const_cast<char *>(text);
  int32_t m = 0;
  while (m < *length && text[m]) ++m;
  if (str_stack_free() < int64_t(m) + 1) {
    vm_fatal(MR_STR_STACK_FULL, "result_sval");
    return nullptr;
  }
  std::memmove(top, text, size_t(m));
  top[m] = 0;
  vm_regs.str_stack_top = top + m + 1;
  *length = m;
  return top;
}
}  // namespace

void result_sval(const char *text, int32_t length) {
  if (length == -1) length = text ? int32_t(std::strlen(text)) : 0;
  if (!text || length < 0) {
    text = "";
    length = 0;
  }
  vm_symbol *t = result_entry_temp();
  t->flags = SYM_STRING;
  t->ndims = 1;
  t->contents = nullptr;
  t->sym_size = 0;
  t->after = nullptr;
  char *c = keep_on_stack(text, &length);
  if (!c) return;
  t->contents = c;
  t->malloc_id = -3;
  t->sym_size = length;
  t->after = c + length;  // the end of the result's own text, never of a source copied away
}

void result_sval_tss(int multi_language, const char *text, int32_t length, int copy) {
  if (length == -1 || length == -2) length = text ? int32_t(std::strlen(text)) : 0;
  if (!text || length < 0) {
    text = "";
    length = 0;
  }
  vm_symbol *t = result_entry_temp();
  t->flags = SYM_STRING;
  t->ndims = 1;
  if (multi_language > 0 && mlsym_env_active()) {
    // A multi-language string on the string stack: the language header, the text, a zero.
    int32_t m = 0;
    while (m < length && text[m]) ++m;
    char *top = vm_regs.str_stack_top;
    if (str_stack_free() < int64_t(MLSYM_HEADER) + m + 1) {
      vm_fatal(MR_STR_STACK_FULL, "result_sval_tss");
      t->contents = nullptr;
      t->sym_size = 0;
      return;
    }
    std::memmove(top + MLSYM_HEADER, text, size_t(m));
    top[MLSYM_HEADER + m] = 0;
    t->flags = SYM_STRING | SYM_TSS_STRING;
    t->contents = top;
    t->malloc_id = -3;
    t->sym_size = MLSYM_HEADER + m + 1;
    t->after = top + t->sym_size;
    vm_regs.str_stack_top = top + t->sym_size;
    mlsym_init_elements(0, t);
    mlsym_invalidate(t, 0);
    return;
  }
  if (copy && !in_string_stack(text)) {
    char *c = keep_on_stack(text, &length);
    if (!c) {
      t->contents = nullptr;
      t->sym_size = 0;
      return;
    }
    t->contents = c;
    t->malloc_id = -3;
    t->sym_size = length + 1;
    t->after = c + length;
    return;
  }
  t->contents = const_cast<char *>(text);
  t->malloc_id = in_string_stack(text) ? -3 : (cur_proc ? cur_proc->mem_group : 0);
  t->sym_size = length;
  t->after = const_cast<char *>(text) + length;
}

vm_symbol *result_sval_ml(int32_t size, uint32_t flags) {
  if (size < 0) size = 0;
  vm_symbol *t = result_entry_temp();
  t->flags = SYM_STRING | SYM_TSS_STRING | (flags & (SYM_FIXED | SYM_NOT_FIXED));
  t->ndims = 1;
  t->contents = nullptr;
  t->sym_size = 0;
  t->after = nullptr;
  int n = mlsym_language_count();
  int64_t element = int64_t(MLSYM_HEADER) + size, buffer = (int64_t(size) + 1) * (n > 0 ? n : 1);
  if (!mlsym_env_active() || str_stack_free() < element + 1 + buffer + 1) {
    vm_fatal(MR_STR_STACK_FULL, "result_sval_ml");
    return nullptr;
  }
  char *top = vm_regs.str_stack_top;
  std::memset(top, 0, size_t(element) + 1);
  t->contents = top;
  t->malloc_id = -3;
  t->sym_size = int32_t(element);
  t->after = top + element;
  vm_regs.str_stack_top = top + element + 1;
  mlsym_init_elements(0, t);
  mlsym_alloc_languages(top, t->sym_size, -3);
  if (!mlsym_buffer(mlsym_handle(top))) {
    vm_fatal(MR_STR_STACK_FULL, "result_sval_ml");
    return nullptr;
  }
  return t;
}

int check_array_dims(vm_symbol *s, int ndims, void **contents, uint32_t type_mask, int32_t *sizes) {
  if (!s || !(s->flags & SYM_ARRAY)) {
    vm_fatal(MR_NOTARRAY);
    return -1;
  }
  // A STRING array keeps its string length as the innermost pair, which is no dimension here.
  int have = (s->flags & SYM_STRING) ? s->ndims - 1 : s->ndims;
  if (!(s->flags & type_mask) || have != ndims) {
    vm_fatal(MR_TYPEMIS);
    return -1;
  }
  *contents = s->contents;
  if (s->contents && sizes && s->value.dims_end) {
    const sym_dim *d = sym_dims(s);
    for (int i = 0; i < ndims; ++i) sizes[i] = int32_t(d[i].extent);
  }
  return 0;
}

int array_element(const int32_t *subscripts, const vm_symbol *a, vm_symbol *out) {
  if (!a || !a->contents) return -1;
  const bool str = a->flags & SYM_STRING;
  // Numeric arrays: all subscripts are dimensions; strings: the last one is the position.
  int ndim = (a->flags & SYM_ARRAY) ? (str ? a->ndims - 1 : a->ndims) : 0;
  if (!str && !(a->flags & SYM_ARRAY)) return -1;
  const sym_dim *d = ndim > 0 ? sym_dims(a) : nullptr;
  int64_t offset = 0;
  for (int k = 0; k < ndim; ++k) {
    int64_t j = int64_t(subscripts[k]) - 1;
    if (j < 0 || j >= d[k].extent) return -1;
    offset += j * d[k].stride;
  }
  *out = vm_symbol{};
  out->name = a->name;
  out->language = -1;
  out->malloc_id = a->malloc_id;
  if (!str) {
    const bool lng = a->flags & SYM_LONG;
    out->flags = lng ? (SYM_LONG | SYM_POINTER) : (SYM_DOUBLE | SYM_POINTER);
    out->contents = static_cast<char *>(a->contents) + offset * (lng ? 4 : 8);
    out->after = a->after;
    out->sym_size = int32_t(a->sym_size - offset);
    return 0;
  }
  // The element as a plain string of its own, then the view from the position.
  char *element = static_cast<char *>(a->contents) + offset;
  int32_t L = a->sym_size;
  vm_symbol e = *a;
  e.flags = a->flags & ~(SYM_ARRAY | SYM_COMBINED | SYM_DD_NAME | SYM_POINTER);
  e.contents = element;
  e.ndims = 1;
  const char *text = static_cast<const char *>(sym_value_address(&e));
  if (!text) return -1;
  int32_t esize = sym_string_size(&e);
  int64_t j = int64_t(subscripts[ndim]) - 1;
  if (j < 0 || j >= esize) return -1;
  if ((a->flags & SYM_TSS_STRING) && j > 0) {
    int b = tss_bytes_of_chars(int(j), esize, text);
    if (b < 0) return -1;
    j = b;
  }
  out->flags = e.flags | SYM_EXPR;
  out->contents = const_cast<char *>(text) + j;
  out->value.expr.base_data = element;
  out->value.expr.basic_version = mlsym_view_version(&e, element);
  out->after = element + L;
  out->sym_size = int32_t(esize - j);
  out->ndims = 1;
  return 0;
}

int get_array_dims(int32_t *sizes, int string_length_first, vm_symbol *s) {
  if (!(s->flags & SYM_ARRAY)) {
    if (s->flags & SYM_STRING) {
      sizes[0] = s->sym_size;
      return 1;
    }
    return 0;
  }
  int n = s->ndims;
  bool have = s->contents && s->value.dims_end;
  const sym_dim *d = have ? sym_dims(s) : nullptr;
  // A STRING array keeps its string length as the innermost pair.
  bool str = s->flags & SYM_STRING;
  int out = 0;
  if (str && string_length_first) sizes[out++] = have ? int32_t(d[n - 1].extent) : 0;
  int count = str ? n - 1 : n;
  for (int i = 0; i < count; ++i) sizes[out++] = have ? int32_t(d[i].extent) : 0;
  return out;
}

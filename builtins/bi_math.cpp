// The numeric built-ins: halfadj round format.round double.cmp abs int lval val str$ edit$, the C
// library's functions (cos ... sqrt, atan2, pow), lpow, max, min, random, srand, rnd.init, rnd.i
// and rnd.d. Rounding is the base library's tolerant decimal rounding.
#include "builtins/bi_math.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/al_fmt.h"
#include "base/al_log.h"
#include "base/al_mask.h"
#include "base/al_num.h"
#include "base/al_random.h"
#include "base/al_user.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"

namespace {

double arg_d(int i) { return get_dval(bi_arg(i)); }
int32_t arg_l(int i) { return get_lval(bi_arg(i)); }

// ---- rounding ---------------------------------------------------------------------------------

double rounded(double value, int decimals, int mode) {
  double r;
  return al_round_to(&r, value, decimals, mode) == 0 ? r : value;
}

int halfadj(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  bi_result_dval(rounded(arg_d(1), arg_l(2), 1));
  return BI_DONE;
}

int round_(int argc) {
  if (bi_too_few(argc, 3)) return BI_DONE;
  bi_result_dval(rounded(arg_d(1), arg_l(2), arg_l(3)));
  return BI_DONE;
}

// The third argument, the mode, is 1 when left out, as in halfadj. A format that yields no mask
// returns the value unrounded; of a good one just the decimals are used.
int format_round(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  double v = arg_d(1);
  char format[AL_FMT_FIELD_MAX];
  _get_sval(bi_arg(2), format, sizeof format, 0x1 | 0x2);
  int mode = argc >= 3 ? arg_l(3) : 1;
  int digits = 0, decimals = 0;
  if (al_edit_digits(format, &digits, &decimals) < 0) {
    bi_result_dval(v);
    return BI_DONE;
  }
  bi_result_dval(rounded(v, decimals, mode));
  return BI_DONE;
}

int double_cmp(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  result_lval(al_dcmp_tolerant(arg_d(1), arg_d(2), arg_d(3)));
  return BI_DONE;
}

// ---- conversions --------------------------------------------------------------------------------

int abs_(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  vm_symbol *s = bi_arg(1);
  if (s->flags & SYM_LONG) {
    int32_t v = get_lval(s);
    // Negated as unsigned, because -INT32_MIN overflows; that value comes back unchanged.
    result_lval(v < 0 ? int32_t(0u - uint32_t(v)) : v);
  } else {
    bi_result_dval(std::fabs(get_dval(s)));
  }
  return BI_DONE;
}

int int_(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  vm_symbol *s = bi_arg(1);
  if (s->flags & SYM_LONG) {
    result_lval(get_lval(s));
    return BI_DONE;
  }
  double v = get_dval(s);
  // Moves the value 1e-7 away from zero before cutting, so 2.99999999, a 3 that fell short in
  // binary arithmetic, gives 3 and not 2. Results outside 32 bits, and NaN, for which both
  // comparisons are false, give INT32_MIN.
  v = v >= 0 ? v + 1e-7 : v - 1e-7;
  v = std::trunc(v);
  result_lval(v >= -2147483648.0 && v <= 2147483647.0 ? int32_t(v) : INT32_MIN);
  return BI_DONE;
}

// The code level of an object (-1 when none).
int32_t code_level(const object_in_process *o) { return o ? vm_builtins.object_version(o) : -1; }

// With a second argument of 1967, 1969 or 1971 the first is ignored: the answer is 1220, the code
// level of the current object, or that of the object named third. Other codes, and 1971 without a
// name, end in the plain conversion.
int lval(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  if (argc >= 2) {
    int32_t code = arg_l(2);
    if (code == 1967) {
      result_lval(1220);
      return BI_DONE;
    }
    if (code == 1969) {
      result_lval(code_level(vm_regs.cur_object));
      return BI_DONE;
    }
    if (code == 1971 && argc >= 3) {
      char name[64];
      _get_sval(bi_arg(3), name, sizeof name, 0x1 | 0x2);
      result_lval(code_level(bi_process_object(name)));
      return BI_DONE;
    }
  }
  result_lval(arg_l(1));
  return BI_DONE;
}

int val(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  bi_result_dval(arg_d(1));
  return BI_DONE;
}

int str(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  vm_symbol *s = bi_arg(1);
  char buf[AL_FCVT_TEXT_SIZE];
  if (s->flags & SYM_LONG) std::snprintf(buf, sizeof buf, "%d", get_lval(s));
  else if (s->flags & SYM_DOUBLE) al_fcvt_text(get_dval(s), 6, buf);
  else {
    const char *t;
    int32_t n;
    if (get_sval(&t, s, &n, 0) != 0) return BI_DONE;
    result_sval(t, n);
    return BI_DONE;
  }
  result_sval(buf, -1);
  return BI_DONE;
}

int edit(int argc) {
  if (bi_too_few(argc, 2, BI_EMPTY_TEXT)) return BI_DONE;
  char value[AL_FCVT_TEXT_SIZE], mask[AL_FMT_FIELD_MAX], out[2 * AL_FMT_FIELD_MAX];
  _get_sval(bi_arg(1), value, sizeof value, 0x1 | 0x2);
  _get_sval(bi_arg(2), mask, sizeof mask, 0x2);
  if (!al_edit(out, mask, value)) {
    Log_mesg(__FILE__, __LINE__, "edit$", LOG_FILE | LOG_WARNING, "edit mask '%s' rejects the value '%s'\n", mask,
             value);
    vm_message(2, "edit$: edit mask '%s' rejects the value '%s'", mask, value);
  }
  result_sval(out, -1);
  return BI_DONE;
}

// ---- the C library ----------------------------------------------------------------------------

template <double (*F)(double)>
int unary(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  bi_result_dval(F(arg_d(1)));
  return BI_DONE;
}

int atan2_(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  bi_result_dval(std::atan2(arg_d(1), arg_d(2)));
  return BI_DONE;
}

int pow_(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  bi_result_dval(std::pow(arg_d(1), arg_d(2)));
  return BI_DONE;
}

// Base to the power exponent in 32-bit arithmetic (wrapping). A negative exponent, and a power
// that does not fit 32 bits, report the lpow error; a true -1 is a result like any.
int lpow(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  int32_t base = arg_l(1), exponent = arg_l(2);
  if (exponent < 0) {
    result_lval(-1);
    vm_fatal("Error in lpow(%d, %d)\n", base, exponent);
    return BI_DONE;
  }
  // Squares the base for each bit of the exponent and multiplies in the powers whose bit is set: 3
  // to the 5 (binary 101) is 3 * 81 = 243. Unsigned arithmetic wraps without undefined behaviour.
  uint32_t r = 1, b = uint32_t(base);
  for (int32_t e = exponent; e > 0; e >>= 1) {
    if (e & 1) r *= b;
    b *= b;
  }
  // Overflow: |base| >= 2 overflows within 32 factors, so the exact check stops soon.
  bool overflow = false;
  // Bases -1, 0 and 1 can't overflow and would run through the whole exponent, so they are left
  // out. exact is within 32 bits before each step, so the product fits 64. 2 to the 31 overflows,
  // while -2 to the 31 just fits.
  if (base < -1 || base > 1) {
    int64_t exact = 1;
    for (int32_t e = 0; e < exponent && !overflow; ++e) {
      exact *= base;
      overflow = exact > INT32_MAX || exact < INT32_MIN;
    }
  }
  result_lval(int32_t(r));
  if (overflow) vm_fatal("Error in lpow(%d, %d)\n", base, exponent);
  return BI_DONE;
}

int max_(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  double a = arg_d(1), b = arg_d(2);
  bi_result_dval(a > b ? a : b);
  return BI_DONE;
}
int min_(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  double a = arg_d(1), b = arg_d(2);
  bi_result_dval(a < b ? a : b);
  return BI_DONE;
}

// ---- random numbers ---------------------------------------------------------------------------

int random_(int) {
  result_lval(std::rand() & 0x7FFF);
  return BI_DONE;
}
int srand_(int argc) {
  // Without an argument the seed stays as it is. rnd.i and rnd.d are not affected, as rnd.init
  // seeds their generator.
  if (argc >= 1) std::srand(unsigned(arg_l(1)));
  return BI_DONE;
}
int rnd_init(int argc) {
  if (argc >= 1) al_random_seed(arg_l(1));
  return BI_DONE;
}

// 31 random bits from two draws of the 23-bit generator.
uint32_t wide_random() { return (uint32_t(al_random()) << 8 ^ uint32_t(al_random())) & 0x7FFFFFFF; }

int rnd_i(int argc) {
  if (argc < 1) {
    result_lval(al_random() & 0x7FFF);
    return BI_DONE;
  }
  int32_t n = arg_l(1);
  if (n < 1) {
    result_lval(0);
    return BI_DONE;
  }
  if (n > 32768) {
    // The whole range: rejection sampling over 31 bits, no 15-bit cut.
    uint32_t un = uint32_t(n), limit = 0x80000000u / un * un;
    // limit is the largest multiple of n up to 2147483648; draws from there on are repeated, so
    // that no remainder is favoured. For n 100000 it is 2147400000, and a draw of 250003 leaves
    // 50003 and gives 99999 - 50003 = 49996.
    uint32_t r;
    do r = wide_random();
    while (r >= limit);
    result_lval(int32_t(un - 1 - r % un));
    return BI_DONE;
  }
  uint32_t un = uint32_t(n), r;
  do r = uint32_t(al_random());
  while ((r / un + 1) * un >= 0x7FFFFFFu);
  // (r / un + 1) * un is the next multiple of n above r, so the result lies between 0 and n - 1: n
  // 6 and r 20 give 24 - 20 - 1 = 3. With n at most 32768 the 15-bit mask changes nothing.
  result_lval(int32_t(((r / un + 1) * un - r - 1) & 0x7FFF));
  return BI_DONE;
}

int rnd_d(int) {
  // Adding 1 keeps the divisor from being 0, and the smaller over the larger gives a value above 0
  // and up to 1, which equal draws reach. Draws of 1 and 3 give 2 / 4 = 0.5.
  double a = double(al_random()) + 1, b = double(al_random()) + 1;
  bi_result_dval(a < b ? a / b : b / a);
  return BI_DONE;
}

double c_log(double x) { return std::log(x); }

constexpr bi_row MATH_ROWS[] = {
    {"halfadj", halfadj},
    {"round", round_},
    {"format.round", format_round},
    {"double.cmp", double_cmp},
    {"abs", abs_},
    {"int", int_},
    {"lval", lval},
    {"val", val},
    {"str$", str},
    {"edit$", edit},
    {"cos", unary<std::cos>},
    {"sin", unary<std::sin>},
    {"tan", unary<std::tan>},
    {"acos", unary<std::acos>},
    {"asin", unary<std::asin>},
    {"atan", unary<std::atan>},
    {"cosh", unary<std::cosh>},
    {"sinh", unary<std::sinh>},
    {"tanh", unary<std::tanh>},
    {"exp", unary<std::exp>},
    {"log", unary<c_log>},
    {"log10", unary<std::log10>},
    {"sqrt", unary<std::sqrt>},
    {"atan2", atan2_},
    {"pow", pow_},
    {"lpow", lpow},
    {"max", max_},
    {"min", min_},
    {"random", random_},
    {"srand", srand_},
    {"rnd.init", rnd_init},
    {"rnd.i", rnd_i},
    {"rnd.d", rnd_d},
};

}  // namespace

int al_edit_digits(const char *format, int *integer_digits, int *decimals) {
  *integer_digits = *decimals = 0;
  char mask[AL_FMT_FIELD_MAX];
  if (al_edit_mask(format, mask, sizeof mask) < 0) return -1;
  return al_edit_positions(mask, integer_digits, decimals);
}

// Accepts a plain mask, "%...@mask@" with the mask inside, and "%...A" with a key for
// get_format_entry; digits, signs and points after the % are skipped. On failure the result is -1
// and out is "" unless size is 0. A mask too long for out is cut without an error.
int al_edit_mask(const char *format, char *out, size_t size) {
  if (size) out[0] = 0;
  if (!format) return -1;
  while (*format == ' ') ++format;
  char mask[AL_FMT_FIELD_MAX];
  if (format[0] == '%') {
    const char *p = format + 1;
    while ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') ++p;
    if (*p == '@') {
      const char *close = std::strchr(p + 1, '@');
      if (!close) return -1;
      size_t n = size_t(close - (p + 1)) < sizeof mask - 1 ? size_t(close - (p + 1)) : sizeof mask - 1;
      std::memcpy(mask, p + 1, n);
      mask[n] = 0;
    } else if (*p == 'A') {
      // The key has two fields of three characters, filled with spaces: "%A12,EUR" gives "12 EUR".
      // Without the second part, the last three come from the entry of the company, whose number
      // is written with three digits (7 as "007").
      char key[8];
      std::memset(key, ' ', 6);
      key[6] = 0;
      ++p;
      for (int i = 0; i < 3 && *p && *p != ','; ++i) key[i] = *p++;
      bool currency = false;
      if (*p == ',') {
        ++p;
        for (int i = 0; i < 3 && *p; ++i) key[3 + i] = *p++, currency = true;
      }
      if (!currency) {
        char company[8], field[AL_FMT_FIELD_MAX];
        std::snprintf(company, sizeof company, "%03d", cur_proc ? cur_proc->company : al_user_compnr());
        if (get_format_entry(AL_FMT_A, 0, company, field) != 0) return -1;
        for (int i = 0; i < 3; ++i) key[3 + i] = field[i] ? field[i] : ' ';
      }
      if (get_format_entry(AL_FMT_C, 1, key, mask) != 0) return -1;
    } else {
      return -1;
    }
  } else {
    std::snprintf(mask, sizeof mask, "%s", format);
  }
  if (!mask[0]) return -1;
  std::snprintf(out, size, "%s", mask);
  return 0;
}

void bi_result_dval(double value) {
  vm_symbol *t = &vm_regs.s_stack_top->temp;
  // The previous symbol is saved before sym is replaced. contents points into temp itself, so the
  // result lives no longer than this stack entry's temp.
  vm_regs.result_prev_sym = vm_regs.s_stack_top->sym;
  vm_regs.s_stack_top->sym = t;
  t->flags = SYM_DOUBLE;
  t->contents = &t->value;
  t->ndims = 0;
  t->value.dval = value;
}

void bi_math_install() { bi_install("builtins", MATH_ROWS); }

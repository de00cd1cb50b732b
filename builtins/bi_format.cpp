// The format engine: one pass over the format, directives with optional argument index, flags,
// width and precision, the C conversions and the 4GL's edit-mask, amount, date, time and date-
// layout conversions; the day and month name tables from the dictionary's enumeration domains;
// the built-ins sprintf$ and vsprintf$, which write their result at the string-stack top.
#include "builtins/bi_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/al_date.h"
#include "base/al_fmt.h"
#include "base/al_log.h"
#include "base/al_mask.h"
#include "base/al_num.h"
#include "base/al_tz.h"
#include "base/al_user.h"
#include "dbc/dd.h"
#include "text/tss.h"
#include "text/tss_width.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

constexpr int LIMIT = 512;         // widths and precisions beyond count as none
constexpr size_t CONVERTED = 8192;  // one converted text
constexpr unsigned char TSS_EXT = 0x9B;

// ---- output ------------------------------------------------------------------------------------

// The output buffer: never written past `end` (kept for the zero byte); a text that does not fit
// is cut before the first character that would not fit whole.
struct Out {
  char *begin, *p, *end;
  bool cut = false;
  void put(char c) {
    if (p < end) *p++ = c;
    else cut = true;
  }
  void fill(char c, int n) {
    for (; n > 0; --n) put(c);
  }
  void text(const char *t, size_t n) {
    if (size_t(end - p) >= n) {
      std::memcpy(p, t, n);
      p += n;
      return;
    }
    for (size_t i = 0; i < n;) {
      size_t step = uint8_t(t[i]) == TSS_EXT ? 4 : 1;
      if (i + step > n) step = n - i;
      if (size_t(end - p) < step) {
        cut = true;
        return;
      }
      std::memcpy(p, t + i, step);
      p += step;
      i += step;
    }
  }
};

// Bytes of the character at t (an extended character is four bytes, never more than left).
inline int char_bytes(const char *t, int left) {
  int step = uint8_t(*t) == TSS_EXT ? 4 : 1;
  return step > left ? left : step;
}
// Display columns of n bytes of TSS text.
int columns_of(const char *t, int n) {
  int i = 0;
  while (i < n && uint8_t(t[i]) >= 0x20 && uint8_t(t[i]) < 0x7F) ++i;  // printable ASCII: a column each
  return i == n ? n : TSSmbswidth(t, n);
}
// ---- the directive ----------------------------------------------------------------------------

struct Spec {
  bool minus = false, plus = false, zero = false;
  int width = 0;
  int precision = -1;
};

// The common width, precision and sign rules: text of n bytes, measured in columns or bytes,
// a negative sign; `cuts` false for d (its precision served as the digit count).
void emit(Out &o, const Spec &s, const char *t, int n, bool in_columns, bool negative, bool cuts = true);

// A text measured in columns that its precision cuts: the TSS column-limited copy, which never
// cuts inside a character (out of line: its buffer stays off the common path's frame).
__attribute__((noinline)) void emit_column_cut(Out &o, const Spec &s, const char *t, int n, bool negative) {
  char fitted[CONVERTED];
  char *end = fitted;
  TSSfit_width(t, fitted, n, int(sizeof fitted), s.precision, &end, 0, 0);
  emit(o, s, fitted, int(end - fitted), true, negative, false);
}

// The common width, precision and sign rules: text of n bytes, measured in columns or bytes,
// a negative sign; `cuts` false for d (its precision served as the digit count).
void emit(Out &o, const Spec &s, const char *t, int n, bool in_columns, bool negative, bool cuts) {
  int len = in_columns ? columns_of(t, n) : n;
  if (cuts && s.precision >= 0 && len > s.precision) {
    if (in_columns) return emit_column_cut(o, s, t, n, negative);
    n = len = s.precision;
  }
  int pad = s.width - len;
  char sign = 0;
  if (negative) sign = '-';
  else if (s.plus) sign = '+';
  if (sign) --pad;
  if (!s.minus) {
    if (s.zero) {
      if (sign) o.put(sign);
      o.fill('0', pad);
    } else {
      o.fill(' ', pad);
      if (sign) o.put(sign);
    }
    o.text(t, size_t(n));
  } else {
    if (sign) o.put(sign);
    o.text(t, size_t(n));
    o.fill(' ', pad);
  }
}

// A number written with at least `precision` digits (the d rules).
void emit_number(Out &o, const Spec &s, int32_t v) {
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char buf[LIMIT + 40];
  char *end = buf + sizeof buf, *p = end;
  uint32_t a = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
  while (a >= 100) {
    uint32_t r = a % 100;
    a /= 100;
    p -= 2;
    std::memcpy(p, pairs + 2 * r, 2);
  }
  if (a >= 10) {
    p -= 2;
    std::memcpy(p, pairs + 2 * a, 2);
  } else {
    *--p = char('0' + a);
  }
  while (end - p < s.precision) *--p = '0';
  emit(o, s, p, int(end - p), false, v < 0, false);
}

// ---- the user's options ---------------------------------------------------------------------

char user_language() { return al_user_language(); }
char first_dow_digit() {
  char c = al_user_env().first_dow;
  return c >= '1' && c <= '7' ? c : '1';
}

// ---- name tables --------------------------------------------------------------------------------

constexpr int NAME_SIZE = 60;
const char *const ENGLISH_DAYS[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char *const ENGLISH_DAY_ABBR[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const ENGLISH_MONTHS[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
const char *const ENGLISH_MONTH_ABBR[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct NameTables {
  char loaded = 0;  // the language loaded last (0: none)
  char days[7][NAME_SIZE], day_abbr[7][NAME_SIZE], months[12][NAME_SIZE], month_abbr[12][NAME_SIZE];
};
NameTables names;

void load_table(const char *domain, char (*slots)[NAME_SIZE], int count, const char *const *english, char language) {
  const dd_domain *d = find_domain_load(domain);
  bool whole = d != nullptr;
  for (int i = 0; whole && i < count; ++i)
    if (!get_enum_descr(d, i + 1, slots[i], NAME_SIZE, language) || !slots[i][0]) whole = false;
  if (whole) return;
  for (int i = 0; i < count; ++i) std::snprintf(slots[i], NAME_SIZE, "%s", english[i]);
}

void ensure_names(char language) {
  if (!language) language = user_language();
  if (names.loaded == language) return;
  load_table("ttaad.danm", names.days, 7, ENGLISH_DAYS, language);
  load_table("ttaad.daab", names.day_abbr, 7, ENGLISH_DAY_ABBR, language);
  load_table("ttaad.monm", names.months, 12, ENGLISH_MONTHS, language);
  load_table("ttaad.moab", names.month_abbr, 12, ENGLISH_MONTH_ABBR, language);
  names.loaded = language;
}

// ---- patterns of dates and times ---------------------------------------------------------------

// Flags, width and precision of a pattern directive (both limited as the format's).
const char *pattern_spec(const char *f, Spec *s) {
  if (*f == '-') s->minus = true, ++f;
  if (*f == '+') s->plus = true, ++f;
  if (*f == '0') s->zero = true, ++f;
  long w = 0;
  bool has_w = false;
  while (*f >= '0' && *f <= '9') {
    if (w <= 100000) w = w * 10 + (*f - '0');
    has_w = true, ++f;
  }
  if (has_w) s->width = w > LIMIT ? 0 : int(w);
  if (*f == '.') {
    ++f;
    long p = 0;
    bool has_p = false;
    while (*f >= '0' && *f <= '9') {
      if (p <= 100000) p = p * 10 + (*f - '0');
      has_p = true, ++f;
    }
    if (has_p && p <= LIMIT) s->precision = int(p);
  }
  return f;
}

struct DateRecord {
  int month, week, week_iso, mday, wday, yday, year, week_year;
};

bool fill_date(int32_t n, DateRecord *r) {
  if (n < 1) return false;
  if (n > AL_MAX_DAY_NUM) n = AL_MAX_DAY_NUM;
  int y, m, d, wd, yd, wk, wy, wd2, yd2, wk2;
  if (al_num_to_date(n, &y, &m, &d) != 0) return false;
  if (al_num_to_week(n, &wd, &yd, &wk, nullptr) != 0) return false;
  if (al_num_to_week(n, &wd2, &yd2, &wk2, &wy) != 0) return false;
  *r = DateRecord{m, wk, wk2, d, wd, yd, y, wy};
  return true;
}

void emit_name(Out &o, const Spec &s, const char *name) { emit(o, s, name, int(std::strlen(name)), true, false); }

// The walk of a date or time pattern: plain text copied (an extended character whole), "%%" one
// '%', each directive (flags, width, precision) handed to `directive`, which writes it and gives
// false for a character it does not know (then the '%' is written and the walk goes on after it).
template <typename Directive>
void walk_pattern(Out &o, const char *pattern, size_t plen, Directive directive) {
  const char *end = pattern + plen;
  for (const char *f = pattern; f < end;) {
    if (*f != '%') {
      int step = char_bytes(f, int(end - f));
      o.text(f, size_t(step));
      f += step;
      continue;
    }
    if (f + 1 < end && f[1] == '%') {
      o.put('%');
      f += 2;
      continue;
    }
    Spec s;
    const char *c = pattern_spec(f + 1, &s);
    if (c >= end || !directive(*c, s)) {
      o.put('%');
      ++f;
      continue;
    }
    f = c + 1;
  }
}

void date_pattern(Out &o, const char *pattern, size_t plen, int32_t n, char language) {
  DateRecord r;
  if (!fill_date(n, &r)) return;
  // A 'W' anywhere makes the years those of the week-based year.
  int year = std::memchr(pattern, 'W', plen) ? r.week_year : r.year;
  int slot = ((first_dow_digit() - '1') + (r.wday - 1)) % 7;
  walk_pattern(o, pattern, plen, [&](char c, const Spec &s) {
    switch (c) {
      case 'd': emit_number(o, s, r.mday); return true;
      case 'm': emit_number(o, s, r.month); return true;
      case 'y': emit_number(o, s, year % 100); return true;
      case 'Y': emit_number(o, s, year); return true;
      case 'j': emit_number(o, s, r.yday); return true;
      case 'e': emit_number(o, s, r.wday); return true;
      case 'w': emit_number(o, s, r.week); return true;
      case 'W': emit_number(o, s, r.week_iso); return true;
      case 'a': ensure_names(language), emit_name(o, s, names.day_abbr[slot]); return true;
      case 'A': ensure_names(language), emit_name(o, s, names.days[slot]); return true;
      case 'h': ensure_names(language), emit_name(o, s, names.month_abbr[r.month - 1]); return true;
      case 'H': ensure_names(language), emit_name(o, s, names.months[r.month - 1]); return true;
      default: return false;
    }
  });
}

void time_pattern(Out &o, const char *pattern, size_t plen, int32_t t) {
  if (t <= 0) return;
  const struct tm *tm = al_localtime(&t);
  if (!tm) return;
  int hour = tm->tm_hour, minute = tm->tm_min, second = tm->tm_sec;
  AlUserEnv &u = al_user_env();
  walk_pattern(o, pattern, plen, [&](char c, const Spec &s) {
    switch (c) {
      case 'H': emit_number(o, s, hour); return true;
      case 'h': emit_number(o, s, hour % 12 == 0 ? 12 : hour % 12); return true;
      case 'm': emit_number(o, s, minute); return true;
      case 's': emit_number(o, s, second); return true;
      case 'a': emit_name(o, s, hour < 12 ? u.timeam : u.timepm); return true;
      case 'x': {
        char sep[2] = {u.timesep ? u.timesep : '.', 0};
        emit_name(o, s, sep);
        return true;
      }
      default: return false;
    }
  });
}

// The pattern after a D, u or U conversion: "(pattern)" up to the matching parenthesis, or a code
// of up to three characters [",language"] looked up in `table` (key: code and language). False
// when the code is not found. *next is the format position after it.
bool conversion_pattern(const char *f, int table, char *pattern, size_t size, char *language, const char **next) {
  if (*f == '(') {
    int depth = 1;
    const char *p = f + 1;
    for (; *p; ++p) {
      if (*p == '(') ++depth;
      else if (*p == ')' && --depth == 0) break;
    }
    size_t n = size_t(p - (f + 1));
    if (n >= size) n = size - 1;
    std::memcpy(pattern, f + 1, n);
    pattern[n] = 0;
    *next = *p ? p + 1 : p;
    return true;
  }
  char code[8];
  int n = 0;
  while (n < 3 && f[n] && ((f[n] >= '0' && f[n] <= '9') || (f[n] >= 'A' && f[n] <= 'Z') || (f[n] >= 'a' && f[n] <= 'z')))
    code[n] = f[n], ++n;
  f += n;
  char lang = user_language();
  if (f[0] == ',' && f[1]) {
    lang = f[1];
    f += 2;
  }
  code[n] = lang;
  code[n + 1] = 0;
  *language = lang;
  *next = f;
  char field[AL_FMT_FIELD_MAX];
  if (get_format_entry(table, 1, code, field) != 0) return false;
  std::snprintf(pattern, size, "%s", field);
  return true;
}

// ---- values ---------------------------------------------------------------------------------

struct Source {
  sym_stack_entry *args;  // null: the C list
  va_list *ap;
  int count;              // values given
  int left;               // values not yet consumed (plain mode)
  int next = 0;           // the next value (plain mode)
  int mode = 0;           // 0 unknown, 1 plain, 2 indexed
  bool based_null = false;
};

// The 4GL argument of value i (0-based), or null after the BASED error.
vm_symbol *arg_symbol(Source &src, int i) {
  vm_symbol *s = src.args[i].sym;
  if ((s->flags & (SYM_BASED | SYM_POINTER)) && !s->contents) {
    vm_regs.vm_flags |= VM_NULL_POINTER;
    bi_end_slice();
    vm_message(3, "'%s' NULL and BASED", s->name ? s->name : "");
    src.based_null = true;
    return nullptr;
  }
  return s;
}

// A value in the kind the conversion asks: 'l' long, 'd' double, 's' text, 'v' any (its own kind).
struct Value {
  char kind = 'l';
  int32_t l = 0;
  double d = 0;
  const char *t = "";
  int tn = 0;
};

// The text of a 4GL argument: a string's text up to its zero byte or size, another type's text
// without trailing blanks (at most 8190 bytes) into buf.
void symbol_text(vm_symbol *s, Value *v, char *buf) {
  v->kind = 's';
  if (s->flags & SYM_STRING) {
    const char *t;
    int32_t n;
    if (get_sval(&t, s, &n, 0) != 0) return;
    int32_t m = 0;
    while (m < n && t[m]) ++m;
    v->t = t, v->tn = m;
    return;
  }
  _get_sval(s, buf, int(CONVERTED - 1), 0x1 | 0x2);
  v->t = buf, v->tn = int(std::strlen(buf));
}

bool read_value(Source &src, int index, char want, Value *v, char *buf) {
  if (src.args) {
    vm_symbol *s = arg_symbol(src, index);
    if (!s) return false;
    if (want == 'v') want = (s->flags & SYM_STRING) ? 's' : (s->flags & SYM_DOUBLE) ? 'd' : 'l';
    v->kind = want;
    if (want == 'l') v->l = get_lval(s);
    else if (want == 'd') v->d = get_dval(s);
    else symbol_text(s, v, buf);
    return true;
  }
  if (want == 'v') want = 'd';
  v->kind = want;
  if (want == 'l') v->l = va_arg(*src.ap, int32_t);
  else if (want == 'd') v->d = va_arg(*src.ap, double);
  else {
    const char *t = va_arg(*src.ap, const char *);
    v->t = t ? t : "";
    v->tn = int(std::strlen(v->t));
  }
  return true;
}

// The text of a value for '@' and 'A': a long in decimal, a double in the fixed form with the
// precision as decimals (default 6), a text as it is; into buf, zero-terminated.
const char *value_text(const Value &v, int precision, char *buf) {
  if (v.kind == 'l') std::snprintf(buf, CONVERTED, "%d", v.l);
  else if (v.kind == 'd') al_fcvt_text(v.d, precision < 0 ? 6 : precision, buf);
  else {
    size_t n = size_t(v.tn) < CONVERTED - 1 ? size_t(v.tn) : CONVERTED - 1;
    std::memmove(buf, v.t, n);
    buf[n] = 0;
  }
  return buf;
}

// ---- conversions ------------------------------------------------------------------------------

void conv_real(Out &o, const Spec &s, char c, double v) {
  char buf[2 * AL_FCVT_TEXT_SIZE];  // the conversions write at most AL_FCVT_TEXT_SIZE bytes
  int sign = 0;
  int n;
  if (c == 'f') {
    int d = s.precision < 0 ? 6 : s.precision;
    int reliable = al_double_decimals(v);
    if (reliable < 0) reliable = 0;
    if (d > reliable) d = reliable;
    n = al_fcvt_sign(v, d, buf, &sign);
  } else if (c == 'e' || c == 'E') {
    n = al_ecvt_text(v, s.precision < 0 ? 6 : s.precision, c, buf, &sign);
  } else {
    n = al_gcvt_text(v, s.precision < 0 ? 6 : s.precision, c == 'g' ? 'e' : 'E', buf, &sign);
  }
  if (n < 0) n = 0;
  Spec plain = s;
  plain.precision = -1;  // the precision served as decimals
  emit(o, plain, buf, n, false, sign != 0);
}

void conv_octal_hex(Out &o, const Spec &s, char c, int32_t v) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, c == 'o' ? "%o" : "%x", uint32_t(v));
  int pad = s.width - n;
  if (s.minus) {
    o.text(buf, size_t(n));
    o.fill(' ', pad);
    return;
  }
  o.fill(s.zero ? '0' : ' ', pad);
  o.text(buf, size_t(n));
}

void log_mask_problem(const char *mask, const char *value) {
  Log_mesg(__FILE__, __LINE__, "mir_sprintf", LOG_FILE | LOG_WARNING, "edit mask '%s' rejects the value '%s'\n", mask,
           value);
}

// "%A": amount code [",currency"]; false when a lookup fails. *next follows the codes.
bool conv_amount(Out &o, const Spec &s, const char *f, const Value &v, const char **next, char *buf) {
  char key[8];
  std::memset(key, ' ', 6);
  key[6] = 0;
  int n = 0;
  while (n < 3 && f[n] && f[n] != ',' && f[n] != '%' && f[n] != ' ') key[n] = f[n], ++n;
  f += n;
  bool currency = false;
  if (*f == ',') {
    ++f;
    int m = 0;
    while (m < 3 && f[m] && f[m] != '%' && f[m] != ' ') key[3 + m] = f[m], ++m;
    f += m;
    for (int i = 3; i < 6; ++i) currency |= key[i] != ' ';
  }
  *next = f;
  char field[AL_FMT_FIELD_MAX];
  if (!currency) {
    char company[8];
    int32_t nr = cur_proc ? cur_proc->company : al_user_compnr();
    std::snprintf(company, sizeof company, "%03d", nr);
    if (get_format_entry(AL_FMT_A, 0, company, field) != 0) return false;
    for (int i = 0; i < 3; ++i) key[3 + i] = field[i] ? field[i] : ' ';
    if (!field[0]) return false;
  }
  char currency_text[AL_FMT_FIELD_MAX], mask[AL_FMT_FIELD_MAX];
  if (get_format_entry(AL_FMT_C, 0, key, currency_text) != 0) currency_text[0] = 0;
  if (get_format_entry(AL_FMT_C, 1, key, mask) != 0) return false;
  const char *text = value_text(v, s.precision, buf);
  char edited[CONVERTED];
  if (!al_edit(edited, mask, text)) log_mask_problem(mask, text);
  const char *cur = currency_text;
  for (char *p = edited; *p; ++p)
    if (*p == '$') *p = *cur ? *cur++ : ' ';
  int len = int(std::strlen(edited));
  const char *start = edited;
  if (s.width > 0 && len > s.width) {
    while (len > s.width && !((*start >= '1' && *start <= '9') || *start == '-')) ++start, --len;
    if (len > s.width) {
      AlUserEnv &u = al_user_env();
      o.fill(u.overflow_ch ? u.overflow_ch : '!', s.width);
      return true;
    }
  }
  Spec plain = s;
  plain.precision = -1;
  emit(o, plain, start, len, false, false);
  return true;
}

// The user's date layouts for t and T.
const char *date_layout(bool separators, bool long_year) {
  AlUserEnv &u = al_user_env();
  if (!u.dateformat_long[0]) al_build_date_formats();
  const char *p = separators ? (long_year ? u.dateformat_long_sep : u.dateformat_sep)
                             : (long_year ? u.dateformat_long : u.dateformat);
  if (*p) return p;
  return separators ? (long_year ? "YYYY:MM:DD" : "YY:MM:DD") : (long_year ? "YYYYMMDD" : "YYMMDD");
}

// ---- the engine ----------------------------------------------------------------------------------

// The conversion characters (all within '@' .. 'x').
bool is_conversion(char c) {
  switch (c) {
    case 'd': case 'o': case 'x': case 'f': case 'e': case 'E': case 'g': case 'G': case 's':
    case '@': case 'A': case 'D': case 'u': case 'U': case 't': case 'T':
      return true;
    default:
      return false;
  }
}

// Reads "digits$": the index (1-based) or 0 when none; *f moves past it only when one is there.
int read_index(const char **f) {
  const char *p = *f;
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < 100000) v = v * 10 + (*p - '0');
    ++p;
  }
  if (p == *f || *p != '$') return 0;
  *f = p + 1;
  return int(v);
}

enum class Stop { NONE, ERROR };

struct Engine {
  Out o;
  Source src;
  const char *format;

  Stop missing() {
    vm_message(3, "Missing argument(s) for format '%s'.", format);
    return Stop::ERROR;
  }
  Stop mixing() {
    vm_message(3, "Mixing index and no-index modes in format '%s'.", format);
    return Stop::ERROR;
  }
  // Checks the directive's mode against the format's.
  bool mode_ok(bool indexed) {
    int m = indexed ? 2 : 1;
    if (src.mode == 0) src.mode = m;
    return src.mode == m;
  }
  // The value of a directive (index 0: the next one).
  Stop take(int index, char want, Value *v, char *buf) {
    int i;
    if (index > 0) {
      if (index > src.count) return missing();
      i = index - 1;
    } else {
      if (src.left <= 0) return missing();
      i = src.next++;
      --src.left;
    }
    if (!read_value(src, i, want, v, buf)) return Stop::ERROR;
    return Stop::NONE;
  }
  // '*' or digits of a width or precision; -2 after an error, -1 when there are none.
  long number_or_star(const char **f, Stop *stop) {
    const char *p = *f;
    if (*p == '*') {
      ++p;
      int index = read_index(&p);
      if (!mode_ok(index > 0)) {
        *stop = mixing();
        return -2;
      }
      if (index > 0 && !src.args) {
        vm_message(3, "Argument indexing not supported internally in Vshell");
        *stop = Stop::ERROR;
        return -2;
      }
      Value v;
      char buf[16];
      if ((*stop = take(index, 'l', &v, buf)) != Stop::NONE) return -2;
      *f = p;
      return v.l;
    }
    if (*p < '0' || *p > '9') return -1;
    long v = 0;
    while (*p >= '0' && *p <= '9') {
      if (v < 100000) v = v * 10 + (*p - '0');
      ++p;
    }
    *f = p;
    return v;
  }

  // The conversions with large buffers, out of line so that the common directives' frame stays
  // small. Each gives false when the output stops.
  __attribute__((noinline)) bool conv_mask(int index, const Spec &s, const char **f) {
    const char *close = std::strchr(*f, '@');
    if (!close) {
      o.put('%');
      return false;
    }
    char mask[AL_FMT_FIELD_MAX];
    size_t n = size_t(close - *f) < sizeof mask - 1 ? size_t(close - *f) : sizeof mask - 1;
    std::memcpy(mask, *f, n);
    mask[n] = 0;
    *f = close + 1;
    Value v;
    char buf[CONVERTED], text[CONVERTED], edited[CONVERTED];
    if (take(index, 'v', &v, buf) != Stop::NONE) return false;
    value_text(v, s.precision, text);
    if (!al_edit(edited, mask, text)) log_mask_problem(mask, text);
    Spec plain = s;
    plain.precision = -1;
    emit(o, plain, edited, int(std::strlen(edited)), false, false);
    return true;
  }
  __attribute__((noinline)) bool conv_amount_value(int index, const Spec &s, const char **f) {
    Value v;
    char buf[CONVERTED], text[CONVERTED];
    if (take(index, 'v', &v, buf) != Stop::NONE) return false;
    if (conv_amount(o, s, *f, v, f, text)) return true;
    o.put('%');
    return false;
  }
  __attribute__((noinline)) bool conv_date_time(int index, const Spec &s, char c, const char **f) {
    char pattern[CONVERTED], lang = 0;
    if (!conversion_pattern(*f, c == 'D' ? AL_FMT_D : AL_FMT_U, pattern, sizeof pattern, &lang, f)) {
      o.put('%');
      return false;
    }
    Value v;
    char buf[16];
    if (take(index, 'l', &v, buf) != Stop::NONE) return false;
    char text[CONVERTED];
    Out t{text, text, text + sizeof text - 1};
    if (c == 'U') {
      time_pattern(t, pattern, std::strlen(pattern), v.l);
    } else {
      int32_t day = v.l;
      if (c == 'u') {
        const struct tm *tm = v.l >= 0 ? al_localtime(&v.l) : nullptr;
        day = tm ? al_date_to_num(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday) : 0;
      }
      date_pattern(t, pattern, std::strlen(pattern), day, lang);
    }
    emit(o, s, text, int(t.p - text), true, false);
    return true;
  }

  void run() {
    const char *f = format;
    static thread_local char buf[CONVERTED];
    while (*f) {
      if (uint8_t(*f) == TSS_EXT) {
        int step = 1;
        while (step < 4 && f[step]) ++step;
        o.text(f, size_t(step));
        f += step;
        continue;
      }
      if (*f != '%') {
        const char *run_end = f + 1;
        while (*run_end && *run_end != '%' && uint8_t(*run_end) != TSS_EXT) ++run_end;
        o.text(f, size_t(run_end - f));
        f = run_end;
        continue;
      }
      const char *percent = f++;
      if (*f == '%') {
        o.put('%');
        ++f;
        continue;
      }
      int index = read_index(&f);
      Spec s;
      if (*f == '-') s.minus = true, ++f;
      if (*f == '+') s.plus = true, ++f;
      if (*f == '0') s.zero = true, ++f;
      Stop stop = Stop::NONE;
      long w = number_or_star(&f, &stop);
      if (stop != Stop::NONE) return;
      if (w >= 0 && w <= LIMIT) s.width = int(w);
      if (*f == '.') {
        ++f;
        long p = number_or_star(&f, &stop);
        if (stop != Stop::NONE) return;
        if (p >= 0 && p <= LIMIT) s.precision = int(p);
      }
      char c = *f;
      if (!c) {  // the format ends inside the directive
        o.put('%');
        return;
      }
      if (!is_conversion(c)) {
        o.put('%');
        f = percent + 1;
        continue;
      }
      ++f;
      if (!mode_ok(index > 0)) {
        mixing();
        return;
      }
      if (index > 0 && !src.args) {
        vm_message(3, "Argument indexing not supported internally in Vshell (format '%s')", format);
        return;
      }
      Value v;
      switch (c) {
        case 'd':
          if (take(index, 'l', &v, buf) != Stop::NONE) return;
          emit_number(o, s, v.l);
          break;
        case 'o':
        case 'x':
          if (take(index, 'l', &v, buf) != Stop::NONE) return;
          conv_octal_hex(o, s, c, v.l);
          break;
        case 'f':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
          if (take(index, 'd', &v, buf) != Stop::NONE) return;
          conv_real(o, s, c, v.d);
          break;
        case 's':
          if (take(index, 's', &v, buf) != Stop::NONE) return;
          emit(o, s, v.t, v.tn, true, false);
          break;
        case '@':
          if (!conv_mask(index, s, &f)) return;
          break;
        case 'A':
          if (!conv_amount_value(index, s, &f)) return;
          break;
        case 'D':
        case 'u':
        case 'U':
          if (!conv_date_time(index, s, c, &f)) return;
          break;
        case 't':
        case 'T': {
          if (take(index, 'l', &v, buf) != Stop::NONE) return;
          bool seps = c == 'T';
          const char *layout = date_layout(seps, s.width >= (seps ? 10 : 8));
          char text[64];
          if (std::strlen(layout) >= sizeof text) break;
          int n = v.l >= 1 && v.l <= AL_MAX_DAY_NUM ? al_format_date_num(layout, v.l, text) : 0;
          emit(o, s, text, n, false, false);
          break;
        }
      }
      if (src.based_null) return;
    }
  }
};

}  // namespace

int mir_vsprintf(sym_stack_entry *args, int nvalues, char *out, size_t size, const char *format, va_list ap) {
  if (!out || size == 0) return 0;
  va_list copy;
  va_copy(copy, ap);
  Engine e{Out{out, out, out + size - 1}, Source{args, &copy, nvalues, nvalues}, format ? format : ""};
  e.run();
  va_end(copy);
  if (e.src.based_null) {
    out[0] = 0;
    return 0;
  }
  *e.o.p = 0;
  if (e.o.cut)
    Log_mesg(__FILE__, __LINE__, "mir_sprintf", LOG_FILE | LOG_WARNING,
             "the result of format '%.200s' does not fit %zu bytes: cut\n", e.format, size);
  return int(e.o.p - out);
}

int mir_sprintf(sym_stack_entry *args, int nvalues, char *out, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = mir_vsprintf(args, nvalues, out, size, format, ap);
  va_end(ap);
  return n;
}

int mir_format_date(char *out, size_t size, const char *pattern, int32_t day_number, char language) {
  if (!out || size == 0) return 0;
  Out o{out, out, out + size - 1};
  date_pattern(o, pattern, std::strlen(pattern), day_number, language);
  *o.p = 0;
  return int(o.p - out);
}

int mir_format_time(char *out, size_t size, const char *pattern, int32_t utc_time, char) {
  if (!out || size == 0) return 0;
  Out o{out, out, out + size - 1};
  time_pattern(o, pattern, std::strlen(pattern), utc_time);
  *o.p = 0;
  return int(o.p - out);
}

const char *mir_day_name(int slot, bool abbreviation, char language) {
  if (slot < 1 || slot > 7) return "";
  ensure_names(language);
  return abbreviation ? names.day_abbr[slot - 1] : names.days[slot - 1];
}
const char *mir_month_name(int month, bool abbreviation, char language) {
  if (month < 1 || month > 12) return "";
  ensure_names(language);
  return abbreviation ? names.month_abbr[month - 1] : names.months[month - 1];
}
void mir_forget_names() { names.loaded = 0; }

// ---- sprintf$ and vsprintf$ ---------------------------------------------------------------------

namespace {

// The format's text: as it lies in the string stack or the object's string constants, else a
// private copy of at most `limit` bytes (a symbol's text need not end within its size).
const char *format_text(vm_symbol *s, char *copy, size_t limit) {
  const char *t;
  int32_t n;
  if (s->flags & SYM_STRING) {
    if (get_sval(&t, s, &n, 0) != 0) return nullptr;
    bool in_consts = vm_regs.obj_strings && reinterpret_cast<const uint8_t *>(t) >= vm_regs.obj_strings &&
                     reinterpret_cast<const uint8_t *>(t) + n < vm_regs.obj_strings_end;
    if (((in_string_stack(t) && t + n < str_stack_end()) || in_consts) && t[n] == 0) return t;
    size_t m = 0;
    while (m < size_t(n) && m < limit && t[m]) ++m;
    std::memcpy(copy, t, m);
    copy[m] = 0;
    return copy;
  }
  _get_sval(s, copy, int(limit + 1), 0x2);
  return copy;
}

// Formats at the string-stack top and leaves the result there (TSS when the format is).
void format_result(vm_symbol *format_sym, const char *format, sym_stack_entry *args, int nvalues) {
  char *top = vm_regs.str_stack_top;
  int64_t room = str_stack_free();
  if (room < 1) {
    result_sval("", 0);
    return;
  }
  // The format may lie at the top itself (a copy get_sval kept): write beyond it.
  if (format >= top && format < top + room) {
    size_t used = std::strlen(format) + 1;
    top += used;
    room -= int64_t(used);
    vm_regs.str_stack_top = top;
  }
  int n = mir_sprintf(args, nvalues, top, size_t(room), format);
  bool tss = (format_sym->flags & SYM_TSS_STRING) != 0;
  vm_regs.str_stack_top = top + n + 1;
  result_sval_tss(0, top, n, 0);
  if (tss) vm_regs.s_stack_top->sym->flags |= SYM_TSS_STRING;
}

int bi_sprintf(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  vm_symbol *f = bi_arg(1);
  static char copy[1024];
  const char *format = format_text(f, copy, 1023);
  if (!format) {
    result_sval("", 0);
    return BI_DONE;
  }
  format_result(f, format, vm_regs.s_stack_top + 1, argc - 1);
  return BI_DONE;
}

// vsprintf$(format, n): the calling 4GL function's arguments from its n-th to its last.
int bi_vsprintf(int argc) {
  if (bi_too_few(argc, 2, BI_EMPTY_TEXT)) return BI_DONE;
  vm_symbol *f = bi_arg(1);
  int32_t from = get_lval(bi_arg(2));
  static char copy[512];
  const char *format = format_text(f, copy, 511);
  if (!format) {
    result_sval("", 0);
    return BI_DONE;
  }
  if (from < 1) from = 1;
  int nvalues = bi_caller_argc() - from + 1;
  // Never a null list: that would mean the C list of an internal caller.
  sym_stack_entry *first = nvalues > 0 ? bi_caller_arg_entry(from) : vm_regs.s_stack_top;
  if (nvalues < 0) nvalues = 0;
  format_result(f, format, first, nvalues);
  return BI_DONE;
}

constexpr bi_row FORMAT_ROWS[] = {
    {"sprintf$", bi_sprintf},
    {"vsprintf$", bi_vsprintf},
};

}  // namespace

void bi_format_install() { bi_install("builtins", FORMAT_ROWS); }

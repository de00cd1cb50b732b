// The text built-ins: shiftl$ shiftr$ shiftc$ strip$ tolower$ toupper$ isdigit isspace asc chr$
// len len.in.bytes pos rpos concat$ string.set$ string.scan. Results are built at the string-stack
// top; a result is a TSS string exactly when the first argument is one.
#include "builtins/bi_strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/al_atof.h"
#include "base/al_num.h"
#include "text/tss.h"
#include "text/tss_error.h"
#include "text/tss_width.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// First byte of a four-byte character in a TSS string; a byte with any other value counts as a
// character by itself.
constexpr unsigned char TSS_EXT = 0x9B;

// An argument's text as the built-ins read it. `t` comes straight from get_sval and is not a copy,
// so handlers that alter text first copy it to the string-stack top.
struct Text {
  const char *t = "";
  int n = 0;  // bytes up to the first zero byte within the size
  // The length get_sval reported. It exceeds n when the text holds a zero byte, and asc adds up
  // the bytes beyond that zero too.
  int size = 0;
  bool tss = false;
};

// Reads argument i, counted from 1. If get_sval fails, the caller gets an empty text that is not
// TSS, so handlers need no error path of their own.
Text arg_text(int i) {
  Text x;
  vm_symbol *s = bi_arg(i);
  int32_t n = 0;
  if (get_sval(&x.t, s, &n, 0) != 0) return Text{};
  x.size = n;
  while (x.n < n && x.t[x.n]) ++x.n;
  x.tss = (s->flags & SYM_TSS_STRING) != 0;
  return x;
}

// Room for n bytes and a zero at the string-stack top, or null after the fatal error.
char *stack_room(int64_t n, const char *name) {
  // The extra byte is for the closing zero that callers write at top[n].
  if (str_stack_free() < n + 1) {
    vm_fatal(MR_STR_STACK_FULL, name);
    return nullptr;
  }
  return vm_regs.str_stack_top;
}

// A TSS result is a multi-language string (with its language header) while data languages are
// in force, a TSS string otherwise.
void result_text(const char *t, int n, bool tss) {
  if (tss && mlsym_env_active()) {
    result_sval_tss(1, t, n, 1);
    return;
  }
  result_sval(t, n);
  // result_sval yields a plain string, so the TSS mark is set afterwards on the symbol now on top
  // of the stack.
  if (tss) vm_regs.s_stack_top->sym->flags |= SYM_TSS_STRING;
}

// A copy of the first argument's text at the top (not yet kept), or null.
char *copy_of(const Text &x, const char *name) {
  char *top = stack_room(x.n, name);
  if (!top) return nullptr;
  // memmove tolerates a source that overlaps the destination at the stack top.
  std::memmove(top, x.t, size_t(x.n));
  top[x.n] = 0;
  return top;
}

// Bytes to step over for the character at t, where `left` must be at least 1. The step is cut to
// what remains, so a four-byte character truncated at the end of a text cannot carry a loop past
// it: with 2 bytes left the step is 2, not 4.
int char_bytes(const char *t, int left) {
  int step = uint8_t(*t) == TSS_EXT ? 4 : 1;
  return step > left ? left : step;
}

// ---- justification -----------------------------------------------------------------------------

int shiftl(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  Text x = arg_text(1);
  int i = 0;
  while (i < x.n && x.t[i] == ' ') ++i;
  // Leading blanks are dropped, not moved to the end, so the result gets shorter: "  ab" gives
  // "ab". shiftr$ and shiftc$ keep the length.
  result_text(x.t + i, x.n - i, x.tss);
  return BI_DONE;
}

int shiftr(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  Text x = arg_text(1);
  char *c = copy_of(x, "shiftr$");
  if (!c) return BI_DONE;
  // Justifies the copy in place over x.n bytes, so "ab  " becomes "  ab" and the argument itself
  // stays unchanged.
  str_justify_right(c, x.n);
  result_text(c, x.n, x.tss);
  return BI_DONE;
}

int shiftc(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  Text x = arg_text(1);
  char *c = copy_of(x, "shiftc$");
  if (!c) return BI_DONE;
  str_justify_centre(c, x.n);
  result_text(c, x.n, x.tss);
  return BI_DONE;
}

// The length of a text of `width` bytes up to its zero, and without its trailing blanks.
int text_length(const char *t, int width) {
  int m = 0;
  while (m < width && t[m]) ++m;
  return m;
}
int stripped_length(const char *t, int m) {
  while (m > 0 && t[m - 1] == ' ') --m;
  return m;
}

// strip$ of a multi-language string: each language's text without its trailing blanks, in a new
// multi-language string as long as the longest of them; the argument itself when none changes.
void strip_languages(vm_symbol *s) {
  auto *e = static_cast<char *>(s->contents);
  // The bytes one language's text may take. The subtraction relies on the caller having checked
  // that sym_size is at least MLSYM_HEADER.
  const int width = s->sym_size - MLSYM_HEADER;
  // A flat argument (no translations) reads its one text in every language.
  const int n = mlsym_language_count();
  // The text directly behind the header is measured first, apart from the per-language texts in
  // the loop below; it also takes part in `changed` and `longest`.
  int m = text_length(e + MLSYM_HEADER, width), current = stripped_length(e + MLSYM_HEADER, m);
  bool changed = current != m;
  int longest = current;
  // Stripped length of each language, kept for the copy pass because the result can only be sized
  // once the longest is known.
  std::vector<int> lengths(size_t(n > 0 ? n : 0));
  for (int k = 0; k < n; ++k) {
    const auto *t = static_cast<const char *>(mlsym_value_address(s, k));
    m = text_length(t, width);
    lengths[size_t(k)] = stripped_length(t, m);
    // One language with trailing blanks is enough to require a new string. With "ab  " and "abcd "
    // the lengths become 2 and 4, and longest is 4.
    changed |= lengths[size_t(k)] != m;
    if (lengths[size_t(k)] > longest) longest = lengths[size_t(k)];
  }
  if (!changed) {
    // Passes the whole contents, header included, which is why the length is sym_size and not the
    // text width.
    result_sval_tss(0, e, s->sym_size, 0);
    vm_regs.s_stack_top->sym->flags |= SYM_TSS_STRING;
    return;
  }
  vm_symbol *r = result_sval_ml(longest, s->flags);
  if (!r) return;
  auto *re = static_cast<char *>(r->contents);
  std::memcpy(re + MLSYM_HEADER, e + MLSYM_HEADER, size_t(current));
  for (int k = 0; k < n; ++k) {
    auto *t = static_cast<char *>(mlsym_value_address(r, k));
    std::memcpy(t, mlsym_value_address(s, k), size_t(lengths[size_t(k)]));
    // The status byte sits right behind the language's text area, so in the result its offset is
    // the new width `longest`, not the argument's width.
    t[longest] = char(mlsym_language_status(s, k));
  }
  // A flat argument gives a flat result.
  mlsym_collapse(longest, r->malloc_id, re);
}

int strip(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  vm_symbol *s = bi_arg(1);
  // The multi-language path needs a scalar with contents at least as large as the header; anything
  // else is stripped as ordinary text below.
  if (mlsym_is_ml(s) && s->contents && s->sym_size >= MLSYM_HEADER && !(s->flags & SYM_ARRAY)) {
    strip_languages(s);
    return BI_DONE;
  }
  Text x = arg_text(1);
  // Only the length shrinks; the text is still read from the argument, so no room at the stack top
  // is claimed here.
  int n = stripped_length(x.t, x.n);
  if (x.tss && mlsym_env_active()) {
    result_text(x.t, n, true);
    return BI_DONE;
  }
  result_sval_tss(0, x.t, n, 0);
  if (x.tss) vm_regs.s_stack_top->sym->flags |= SYM_TSS_STRING;
  return BI_DONE;
}

// Common body of tolower$ and toupper$. The change is made in a copy of the same byte length, and
// TSS text goes through its own routine because its characters may take four bytes.
int change_case(int argc, bool upper) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  Text x = arg_text(1);
  char *c = copy_of(x, upper ? "toupper$" : "tolower$");
  if (!c) return BI_DONE;
  if (x.tss) TSSstrncase(c, x.n, upper ? 1 : 0);
  else if (upper) TSSstrnupper(c, x.n);
  else TSSstrnlower(c, x.n);
  result_text(c, x.n, x.tss);
  return BI_DONE;
}
int tolower_(int argc) { return change_case(argc, false); }
int toupper_(int argc) { return change_case(argc, true); }

// ---- tests and codes ------------------------------------------------------------------------------

int isdigit_(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  Text x = arg_text(1);
  // One leading minus is allowed but needs a digit after it: "-12" gives 1, while "-", "" and
  // "1.5" give 0.
  int i = x.n > 0 && x.t[0] == '-' ? 1 : 0;
  bool ok = i < x.n;
  for (; ok && i < x.n; ++i) ok = x.t[i] >= '0' && x.t[i] <= '9';
  result_lval(ok ? 1 : 0);
  return BI_DONE;
}

int isspace_(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  Text x = arg_text(1);
  // An empty text leaves this true, so it gives 1. Only the blank counts; a tab gives 0.
  bool ok = true;
  for (int i = 0; ok && i < x.n; ++i) ok = x.t[i] == ' ';
  result_lval(ok ? 1 : 0);
  return BI_DONE;
}

// Adds up the character codes: "AB" gives 65 + 66 = 131. The sum is unsigned so that it wraps on
// overflow before it is returned as a 32-bit integer.
int asc(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  Text x = arg_text(1);
  uint32_t sum = 0;
  if (!x.tss) {
    for (int i = 0; i < x.size; ++i) sum += uint8_t(x.t[i]);
  } else {
    for (int i = 0; i < x.n;) {
      // A four-byte character adds one 32-bit code, first byte highest, the same order chr$
      // writes. If fewer than four bytes remain, they are added singly.
      if (uint8_t(x.t[i]) == TSS_EXT && i + 3 < x.n) {
        sum += uint32_t(uint8_t(x.t[i])) << 24 | uint32_t(uint8_t(x.t[i + 1])) << 16 |
               uint32_t(uint8_t(x.t[i + 2])) << 8 | uint8_t(x.t[i + 3]);
        i += 4;
      } else {
        sum += uint8_t(x.t[i++]);
      }
    }
  }
  result_lval(int32_t(sum));
  return BI_DONE;
}

int chr(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  // Taken as unsigned, so a negative argument becomes a large code and goes the four-byte way.
  // Four-byte characters start with 0x9B and therefore have negative codes as 32-bit integers.
  uint32_t code = uint32_t(get_lval(bi_arg(1)));
  char *top = stack_room(4, "chr$");
  if (!top) return BI_DONE;
  if (code < 257) {
    // Codes 0 and 256 both have a zero low byte and give an empty text.
    int n = (code & 0xFF) ? 1 : 0;
    top[0] = char(code & 0xFF);
    top[n] = 0;
    result_text(top, n, false);
    return BI_DONE;
  }
  top[0] = char(code >> 24), top[1] = char(code >> 16), top[2] = char(code >> 8), top[3] = char(code);
  top[4] = 0;
  result_text(top, 4, true);
  return BI_DONE;
}

int len(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  Text x = arg_text(1);
  result_lval(x.tss ? TSSmblen_n(x.size, x.t) : x.n);
  return BI_DONE;
}

int len_in_bytes(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  result_lval(arg_text(1).n);
  return BI_DONE;
}

// ---- searching ------------------------------------------------------------------------------------

int find(int argc, bool last) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  Text x = arg_text(1), part = arg_text(2);
  if (part.n == 0 || part.n > x.n) {
    result_lval(0);
    return BI_DONE;
  }
  bool chars = x.tss || part.tss;
  int found = -1;
  // If either text is TSS the search moves by whole characters, so a match cannot begin inside a
  // four-byte character.
  for (int i = 0; i + part.n <= x.n; i += chars ? char_bytes(x.t + i, x.n - i) : 1) {
    if (std::memcmp(x.t + i, part.t, size_t(part.n)) == 0) {
      found = i;
      // rpos carries on to the end, each later match replacing the earlier one.
      if (!last) break;
    }
  }
  if (found < 0) result_lval(0);
  else result_lval(chars ? TSSmblen_n(found, x.t) + 1 : found + 1);
  return BI_DONE;
}
int pos(int argc) { return find(argc, false); }
int rpos(int argc) { return find(argc, true); }

// ---- joining and repetition ---------------------------------------------------------------------

int concat(int argc) {
  if (argc < 2) return BI_DONE;  // the first argument stays the result
  Text sep = arg_text(1);
  char *top = vm_regs.str_stack_top;
  // One byte is held back for the closing zero. Pieces are built above the top without claiming
  // it, and only result_text makes them the result.
  int64_t room = str_stack_free() - 1;
  int64_t n = 0;
  char num[AL_FCVT_TEXT_SIZE];
  for (int i = 2; i <= argc; ++i) {
    vm_symbol *s = bi_arg(i);
    const char *t = num;
    int m;
    // Numbers are put into `num` as text, which each turn may reuse because the piece is copied
    // out before the next argument.
    if (s->flags & SYM_LONG) {
      m = std::snprintf(num, sizeof num, "%d", get_lval(s));
    } else if (s->flags & SYM_DOUBLE) {
      al_fcvt_text(get_dval(s), 14, num);
      m = int(std::strlen(num));
    } else {
      const char *a;
      int32_t size;
      if (get_sval(&a, s, &size, 0) != 0) return BI_DONE;
      m = 0;
      while (m < size && a[m]) ++m;
      t = a;
    }
    // The 1 allows for a separator before this piece, and is counted for the first piece too.
    if (n + m + 1 > room) {
      vm_fatal(MR_STR_STACK_FULL, "concat$");
      return BI_DONE;
    }
    // Only the separator's first byte is used, and none goes before the first piece: "," with 1
    // and "a" gives "1,a".
    if (i > 2 && sep.n > 0) top[n++] = sep.t[0];
    std::memmove(top + n, t, size_t(m));
    n += m;
  }
  top[n] = 0;
  result_text(top, int(n), sep.tss);
  return BI_DONE;
}

int string_set(int argc) {
  if (bi_too_few(argc, 2, BI_EMPTY_TEXT)) return BI_DONE;
  Text x = arg_text(1);
  int32_t count = get_lval(bi_arg(2));
  if (count < 1 || x.n == 0) {
    result_text("", 0, x.tss);
    return BI_DONE;
  }
  // Multiplied in 64 bits so that a large count cannot overflow before stack_room compares the
  // total with the free space.
  int64_t total = int64_t(x.n) * count;
  char *top = stack_room(total, "string.set$");
  if (!top) return BI_DONE;
  if (x.n == 1) std::memset(top, x.t[0], size_t(total));
  else
    for (int32_t i = 0; i < count; ++i) std::memcpy(top + int64_t(i) * x.n, x.t, size_t(x.n));
  top[total] = 0;
  result_text(top, int(total), x.tss);
  return BI_DONE;
}

// ---- string.scan ------------------------------------------------------------------------------

// Stores a field into a variable (an array's first element).
void store_field(vm_symbol *v, const char *field, int n) {
  vm_symbol element;
  if (v->flags & SYM_ARRAY) {
    int32_t subscripts[4] = {1, 1, 1, 1};
    // If the first element cannot be reached, the field is dropped and the variable keeps its
    // value.
    if (array_element(subscripts, v, &element) < 0) return;
    if (!(v->flags & SYM_STRING)) v = &element;
  }
  if (v->flags & SYM_STRING) {
    put_sval(v, field, n);
    return;
  }
  char buf[512];
  // Number conversion needs a zero-terminated text, so the field is copied and cut to 511 bytes.
  int m = n < int(sizeof buf) - 1 ? n : int(sizeof buf) - 1;
  std::memcpy(buf, field, size_t(m));
  buf[m] = 0;
  if (v->flags & SYM_DOUBLE) put_dval(v, al_atof(buf));
  else put_lval(v, int32_t(std::strtol(buf, nullptr, 10)));
}

// Walks format and input together and returns how many variables were filled. "12,abc" with
// "%d,%s" stores 12 and "abc" and gives 2.
int string_scan(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  Text in = arg_text(1), fmt = arg_text(2);
  int var = 3, assigned = 0;
  int i = 0;
  for (int f = 0; f < fmt.n;) {
    char c = fmt.t[f];
    // A literal skips every repeat of itself in the input, including none, so a missing literal
    // does not end the scan.
    if (c != '%') {
      while (i < in.n && in.t[i] == c) ++i;
      ++f;
      continue;
    }
    if (f + 1 >= fmt.n) break;
    char conv = fmt.t[f + 1];
    f += 2;
    char term = ' ';
    // The character after a conversion ends its field and is used up here, so it is not matched
    // again as a literal. At the format's end or before another '%', a blank ends the field.
    if (f < fmt.n && fmt.t[f] != '%') term = fmt.t[f++];
    // Conversions beyond the variables passed are ignored.
    if (var > argc) break;
    int start = i, counted = 0;
    bool minus = false, point = false;
    while (i < in.n && in.t[i] != term) {
      char ch = in.t[i];
      if (conv == 'd' || conv == 'f') {
        // A minus counts only at the field's start and a point only once, for 'f'. The first
        // unsuitable character ends the field and stays in the input for the next conversion.
        // Conversions other than 'd' and 'f' accept everything up to the terminator.
        bool ok = (ch >= '0' && ch <= '9') || (ch == '-' && !minus && i == start) || (conv == 'f' && ch == '.' && !point);
        if (!ok) break;
        minus |= ch == '-';
        point |= ch == '.';
      }
      i += in.tss ? char_bytes(in.t + i, in.n - i) : 1;
      ++counted;
    }
    int end = i;
    if (i < in.n && in.t[i] == term) ++i;
    if (counted == 0 && (end == start || i - start > 1)) break;
    // An empty field, which exhausted input also gives, ends the scan; variables filled earlier
    // keep their values and stay counted.
    if (end == start) break;
    store_field(bi_arg(var++), in.t + start, end - start);
    ++assigned;
  }
  result_lval(assigned);
  return BI_DONE;
}

constexpr bi_row STRING_ROWS[] = {
    {"shiftl$", shiftl},   {"shiftr$", shiftr},         {"shiftc$", shiftc},      {"strip$", strip},
    {"tolower$", tolower_}, {"toupper$", toupper_},     {"isdigit", isdigit_},    {"isspace", isspace_},
    {"asc", asc},          {"chr$", chr},               {"len", len},             {"len.in.bytes", len_in_bytes},
    {"pos", pos},          {"rpos", rpos},              {"concat$", concat},      {"string.set$", string_set},
    {"string.scan", string_scan},
};

}  // namespace

// Copies up to n bytes, stopping at a zero. With `terminate` the destination needs n + 1 bytes and
// the result points past the zero; otherwise it points just after the text. "abc" with n 2 and
// `terminate` writes "ab" and a zero and returns destination + 3.
char *str_bounded_copy(char *destination, const char *source, int32_t n, int terminate) {
  char *d = destination;
  if (n >= 1) {
    char *end = destination + n;
    while (d < end) {
      char c = *source++;
      *d = c;
      if (c == 0) break;
      ++d;
    }
  }
  if (!terminate) return d;
  *d = 0;
  return d + 1;
}

// Works on exactly n bytes and needs no closing zero. "ab  " has last 2 and shift 2 and becomes "
// ab"; an all-blank field stays blank.
void str_justify_right(char *field, int n) {
  int last = n;
  while (last > 0 && field[last - 1] == ' ') --last;
  int shift = n - last;
  if (shift == 0) return;
  // The text must move before the blanks are written, since they may cover its old place.
  std::memmove(field + shift, field, size_t(last));
  std::memset(field, ' ', size_t(shift));
}

// Unlike shiftl$, keeps the field's length: the blanks removed in front are added behind.
void str_justify_left(char *field, int n) {
  int first = 0;
  while (first < n && field[first] == ' ') ++first;
  if (first == 0) return;
  std::memmove(field, field + first, size_t(n - first));
  std::memset(field + n - first, ' ', size_t(first));
}

void str_justify_centre(char *field, int n) {
  int first = 0, last = n;
  while (first < n && field[first] == ' ') ++first;
  while (last > first && field[last - 1] == ' ') --last;
  int text_bytes = last - first;
  if (text_bytes == 0) return;
  int text_cols = TSSmbswidth(field + first, text_bytes);
  int field_cols = TSSmbswidth(field, n);
  // Centred by display columns, not bytes. For "ab   " this is (5 - 2) / 2 = 1, giving " ab  "; an
  // odd blank goes to the right.
  int lead = (field_cols - text_cols) / 2;
  if (lead < 0) lead = 0;
  if (lead + text_bytes > n) {  // does not fit: keep the start, cut at a character boundary
    lead = 0;
    int keep = 0;
    while (keep < text_bytes) {
      int step = char_bytes(field + first + keep, text_bytes - keep);
      if (keep + step > n) break;
      keep += step;
    }
    text_bytes = keep;
  }
  // Moved first because either run of blanks may overlap the text's old place. The three parts
  // together fill exactly n bytes.
  std::memmove(field + lead, field + first, size_t(text_bytes));
  std::memset(field, ' ', size_t(lead));
  std::memset(field + lead + text_bytes, ' ', size_t(n - lead - text_bytes));
}

void bi_strings_install() { bi_install("builtins", STRING_ROWS); }

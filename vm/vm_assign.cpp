// Assignment between symbols: the conversions of assign_symbol, the array, string and record
// copies of mv_symbols, the string store put_sval_n over copy_text, the multi-language copy,
// is_valid_symbol's checks and compare_counted_text.
#include "vm/vm_assign.h"
#include "vm/vm_seams.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/al_datalang.h"
#include "base/al_mlv.h"
#include "vm/vm_args.h"
#include "vm/vm_fatal.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_record.h"
#include "vm/vm_values.h"

// The byte limit and the character limit apply together: m is the byte limit, and the character
// walk runs only when n exceeds C. *full stays 1 unless a closing zero byte is written, so a
// caller learns from it whether the text ends before the capacity. A negative n or B copies
// nothing.
int copy_text(int n, char *dst, const char *src, int B, int C, uint32_t flags, int *full) {
  int m = n < B ? n : B;
  if (m < 0) m = 0;
  *full = 1;
  int len = 0;
  if ((flags & SYM_TSS_STRING) && n > C) {
    int width = 0;
    while (len < m && src[len]) {
      int step = 1, w = 1;
      // Byte 0x9B opens a four-byte sequence that is copied whole or not at all. With B = 10, C =
      // 5 and the text "ab", one such sequence of width 2, then "cd", the widths add up to 5 after
      // "c"; "d" would make 6, so the copy stops at 7 bytes.
      if (static_cast<unsigned char>(src[len]) == 0x9B) {
        if (m - len < 4) break;
        step = 4;
        w = vm_value_text_hooks.mbswidth(src + len, 4);
      }
      if (width + w > C) break;
      width += w;
      len += step;
    }
  } else {
    len = val_bounded_len(src, m);
  }
  std::memmove(dst, src, static_cast<size_t>(len));
  // NOT_FIXED leaves the bytes behind the text as they were and keeps *full at 1, so this test
  // must come before the padding.
  if (flags & SYM_NOT_FIXED) return len;
  if (len < B) {
    if (flags & SYM_FIXED) {
      std::memset(dst + len, ' ', static_cast<size_t>(B - len));
    } else {
      dst[len] = 0;
      *full = 0;
    }
  }
  return len;
}

// Prepares a view into a longer string for a store. Zero bytes directly before the view become
// blanks, otherwise the base text would end before the newly stored part. With the base "ab"
// followed by zeros and a view at offset 4, bytes 3 and 2 turn into blanks. The walk stops at the
// first non-zero byte or at the start of the base.
void make_fixed(vm_symbol *s) {
  if ((s->flags & (SYM_EXPR | SYM_FIXED)) != SYM_EXPR) return;
  char *start = s->value.expr.base_data, *p = static_cast<char *>(s->contents);
  while (p > start && p[-1] == 0) *--p = ' ';
  s->flags |= SYM_FIXED;
}

void pad_string(vm_symbol *s, int offset) {
  if (s->flags & SYM_NOT_FIXED) return;
  char *t = static_cast<char *>(s->contents);
  int cap = sym_string_size(s);
  if (mlsym_is_ml(s)) t += MLSYM_HEADER;
  // The flag bit itself is the fill byte: 0 for a string without FIXED, the value of SYM_FIXED
  // otherwise. That padding matches copy_text's only while the constant equals the code of a
  // blank. The offset counts from the start of the text, behind any language header.
  if (offset < cap) std::memset(t + offset, static_cast<int>(s->flags & SYM_FIXED), static_cast<size_t>(cap - offset));
}

// Works out the byte capacity B and the character capacity C of the destination, then leaves the
// copying to copy_text. The language header is not part of the capacity. A text that is too long
// is cut without an error; -1 comes back only when the destination has no storage.
int put_sval_n(vm_symbol *d, const char *text, int n, uint32_t sflags) {
  if (!d->contents) {
    val_null_pointer_outside(d);
    return -1;
  }
  char *area = static_cast<char *>(d->contents);
  int B = d->sym_size;
  if (mlsym_is_ml(d)) {
    area += MLSYM_HEADER;
    B -= MLSYM_HEADER;
  }
  if ((sflags & SYM_STRIP_SYM) && n > 0) {
    int k = val_bounded_len(text, n);
    while (k > 0 && text[k - 1] == ' ') k--;
    // A text of blanks only keeps its length: "ab   " shrinks from 5 to 2, while three blanks stay
    // 3.
    if (k > 0) n = k;
  }
  int factor = vm_value_text_hooks.database_factor();
  int C = B;
  if (d->flags & SYM_EXPR) {
    char *end = static_cast<char *>(d->after);
    // A view may not write past the end of its base, whatever its own sym_size says; a view
    // starting behind that end gets capacity 0.
    if (end - area < B) B = static_cast<int>(end - area);
    if (B < 0) B = 0;
    if (!(d->flags & SYM_FIXED)) make_fixed(d);
    if (d->flags & SYM_TSS_STRING) {
      char *base = d->value.expr.base_data;
      int base_bytes = static_cast<int>(end - base);
      // The character limit belongs to the whole base, so the width already taken before the view
      // is subtracted. A base of 60 bytes with factor 3 holds 20 characters; a view behind 5 of
      // them has 15 left. make_fixed ran first, so a gap of zero bytes is measured as blanks.
      C = base_bytes / factor - vm_value_text_hooks.mbswidth(base, static_cast<int>(area - base));
    }
  } else if ((d->flags & (SYM_TSS_STRING | SYM_BYTE_CAPACITY)) == SYM_TSS_STRING) {
    // With BYTE_CAPACITY set this is skipped, C stays equal to B and the byte count alone limits
    // the text.
    C = B / factor;
  }
  int full;
  copy_text(n, area, text, B, C, d->flags, &full);
  if (!full) d->flags |= SYM_DIRTY_SYM;
  // The language texts kept for the old value no longer belong to the text just stored.
  mlsym_invalidate(d, 0);
  return 0;
}

namespace {
// A multi-language source into a TSS destination: every language's text.
int ml_assign(const vm_symbol *s, vm_symbol *d) {
  // A destination without a language header can hold one text, so it gets the source's current one
  // under the ordinary store rules.
  if (!mlsym_is_ml(d)) {
    const char *t;
    int n;
    if (!val_text(s, &t, &n)) return -1;
    return put_sval_n(d, t, n, s->flags);
  }
  char *de = static_cast<char *>(d->contents);
  const char *se = static_cast<const char *>(s->contents);
  int dn = d->sym_size - MLSYM_HEADER, sn = s->sym_size - MLSYM_HEADER;
  int C = dn / vm_value_text_hooks.database_factor();
  unsigned char *sb = mlsym_buffer(mlsym_handle(se));
  int full;
  // Without a language buffer the source has just its current text; the destination drops its own
  // language texts to match.
  if (!sb) {
    copy_text(sn, de + MLSYM_HEADER, se + MLSYM_HEADER, dn, C, d->flags, &full);
    mlsym_invalidate(d, 0);
    if (!full && !(d->flags & (SYM_FIXED | SYM_NOT_FIXED))) d->flags |= SYM_DIRTY_SYM;
  } else {
    mlsym_invalidate(d, 0);
    mlsym_alloc_languages(de, d->sym_size, d->malloc_id);
    unsigned char *db = mlsym_buffer(mlsym_handle(de));
    if (!db) return -1;
    for (int k = 0; k < mlsym_language_count(); k++) {
      // Each language takes dn + 1 bytes: its text and one status byte. With dn = 10, language 2
      // starts at byte 22 and its status is byte 32. Source and destination may differ in length,
      // so each has its own step.
      char *dt = reinterpret_cast<char *>(db) + static_cast<long>(k) * (dn + 1);
      const char *st = reinterpret_cast<const char *>(sb) + static_cast<long>(k) * (sn + 1);
      copy_text(sn, dt, st, dn, C, d->flags, &full);
      dt[dn] = st[sn];
    }
    // The text behind the header must equal the buffer's text for the session language; language 0
    // stands in when no index is set.
    int lang = al_data_lang_index() < 0 ? 0 : al_data_lang_index();
    std::memcpy(de + MLSYM_HEADER, db + static_cast<long>(lang) * (dn + 1), static_cast<size_t>(dn));
    mlsym_set_version(de, mlsym_version(de) + 1);
    mlsym_collapse(dn, d->malloc_id, de);
  }
  d->flags &= ~SYM_DIRTY_SYM;
  if (!(d->flags & SYM_FIXED)) sym_strlen_fix(d);
  return 0;
}
}  // namespace

// The destination's type picks the conversion. Numbers and plain strings are handled here; arrays,
// records and a number going into a string fall through to mv_symbols. A numeric conversion that
// get_lval or get_dval rejects is not turned into -1 here.
int assign_symbol(const vm_symbol *s, vm_symbol *d) {
  if (!s->contents || !d->contents) {
    val_null_pointer_outside(!s->contents ? s : d);
    return -1;
  }
  const uint32_t kind = SYM_COMBINED | SYM_ARRAY | SYM_STRING | SYM_DOUBLE | SYM_LONG;
  switch (d->flags & kind) {
    case SYM_LONG:
      val_store_long(d, (s->flags & SYM_LONG)     ? val_long(s)
                        : (s->flags & SYM_DOUBLE) ? val_double_to_long(val_double(s))
                                                  : get_lval(const_cast<vm_symbol *>(s)));
      return 0;
    case SYM_DOUBLE:
      val_store_double(d, (s->flags & SYM_LONG) ? static_cast<double>(val_long(s))
                          : (s->flags & SYM_DOUBLE) ? val_double(s)
                                                    : get_dval(const_cast<vm_symbol *>(s)));
      return 0;
    case SYM_STRING:
      if ((s->flags & (SYM_STRING | SYM_COMBINED)) == SYM_STRING) {
        if (mlsym_is_ml(s)) return ml_assign(s, d);
        // The view's base is rebuilt and checked before its text is read; if either step fails,
        // nothing is stored.
        if ((s->flags & (SYM_EXPR | SYM_TSS_STRING)) == (SYM_EXPR | SYM_TSS_STRING) && mlsym_env_active()) {
          vm_symbol base;
          if (!expr_base_symbol(&base, 0, s) || !expr_check_base(&base, s)) return -1;
        }
        return put_sval_n(d, static_cast<const char *>(s->contents), s->sym_size, s->flags);
      }
      break;
    default:
      break;
  }
  return mv_symbols(d, s);
}

int mv_symbols(vm_symbol *d, const vm_symbol *s) {
  const uint32_t kind = SYM_COMBINED | SYM_ARRAY | SYM_STRING | SYM_DOUBLE | SYM_LONG;
  const uint32_t sk = s->flags & kind;
  switch (d->flags & kind) {
    case SYM_DOUBLE | SYM_ARRAY:
    case SYM_LONG | SYM_ARRAY: {
      if (sk != (d->flags & kind)) break;
      // sym_size counts elements here, and the shorter array sets the amount. Copying 6 LONGs into
      // an array of 10 moves 24 bytes and leaves the last 4 elements unchanged. The element types
      // must be equal, as nothing is converted.
      int n = d->sym_size < s->sym_size ? d->sym_size : s->sym_size;
      std::memmove(d->contents, s->contents, static_cast<size_t>(n) * ((sk & SYM_LONG) ? 4 : 8));
      return 0;
    }
    case SYM_STRING | SYM_ARRAY:
      if (sk != (SYM_STRING | SYM_ARRAY) || s->ndims != d->ndims) break;
      mlsym_copy(d, s, sym_data_size(d));
      return 0;
    case SYM_STRING:
      if (sk & SYM_COMBINED) return record_to_string(d, s);
      {
        const char *t;
        int n;
        if (!val_text(s, &t, &n)) return -1;
        char buf[8192];
        // One byte is kept for the closing zero, so a longer text is cut at 8191 bytes. The count
        // of 8192 passed on is just an upper bound: the store stops at that zero.
        if (n > 8191) n = 8191;
        std::memcpy(buf, t, static_cast<size_t>(n));
        buf[n] = 0;
        return put_sval_n(d, buf, 8192, s->flags);
      }
    case SYM_STRING | SYM_COMBINED:
      if (sk == (SYM_STRING | SYM_COMBINED)) return record_to_record(d, s);
      if (sk == SYM_STRING) return string_to_record(d, s);
      break;
    default:
      break;
  }
  char dflags[400];
  // The first flag text is copied because sym_flags_text is called again for the source within the
  // same message.
  std::snprintf(dflags, sizeof dflags, "%s", sym_flags_text(d->flags));
  vm_fatal(MR_INCOMPATIBLE, cur_proc ? cur_proc->pid : 0, d->name ? d->name : "",
           val_in_symbol_stack(d) ? "[tempsym]" : "", dflags, s->name ? s->name : "",
           val_in_symbol_stack(s) ? "[tempsym]" : "", sym_flags_text(s->flags));
  return -1;
}

namespace {
bool broken(const vm_symbol *s, int report, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Returns false in both modes, so a check can end with "return broken(...)"; with report 0 it
// raises nothing.
bool broken(const vm_symbol *s, int report, const char *format, ...) {
  if (!report) return false;
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  vm_fatal(MR_INVALID_SYMBOL, static_cast<const void *>(s), s->flags, s->name ? s->name : "", text);
  return false;
}

// The checks build on each other: the basic type comes first, then flag combinations, names,
// record contents, sizes and pointers. The first broken rule ends the run.
bool valid(const vm_symbol *s, int report, bool deep) {
  const uint32_t f = s->flags;
  const uint32_t basic = f & (SYM_LONG | SYM_DOUBLE | SYM_STRING);
  if (basic != SYM_LONG && basic != SYM_DOUBLE && basic != SYM_STRING)
    return broken(s, report, "a symbol should be either LONG, DOUBLE, or STRING");
  if (f & SYM_ARRAY) {
    if (s->ndims < 1 || s->ndims > 4) return broken(s, report, "an ARRAY symbol cannot have %d dimensions", s->ndims);
    if (f & (SYM_EXPR | SYM_COMBINED)) return broken(s, report, "an ARRAY symbol should not be EXPR or COMBINED");
  }
  if ((basic == SYM_LONG || basic == SYM_DOUBLE) && s->contents) {
    // A plain number must point at the value inside its own symbol, while a POINTER or ARRAY must
    // point elsewhere. A byte-wise copy of a plain symbol breaks this until contents is set again.
    bool own = s->contents == &s->value;
    if ((f & (SYM_POINTER | SYM_ARRAY)) ? own : !own)
      return broken(s, report, "LONG/DOUBLE symbol has invalid contents pointer");
  }
  if ((f & SYM_TSS_STRING) && basic != SYM_STRING) return broken(s, report, "TSS_STRING flag but no STRING flag");
  if ((f & SYM_FIXED) && basic != SYM_STRING) return broken(s, report, "FIXED flag but no STRING flag");
  if ((f & (SYM_STRING | SYM_ARRAY)) == (SYM_STRING | SYM_ARRAY) && !(f & SYM_FIXED))
    return broken(s, report, "STRING|ARRAY flags but no FIXED flag");
  if ((f & (SYM_EXPR | SYM_POINTER)) == (SYM_EXPR | SYM_POINTER)) return broken(s, report, "both EXPR and POINTER flags");
  const char *name = s->name ? s->name : "";
  bool rcd = (f & SYM_DD_NAME) && std::strncmp(name, "rcd.t", 5) == 0;
  if (((f & SYM_COMBINED) != 0) != rcd) return broken(s, report, "All (and only) rcd.t... symbols may be COMBINED");
  if ((f & SYM_COMBINED) && (basic != SYM_STRING || (f & (SYM_TSS_STRING | SYM_ARRAY | SYM_EXPR))))
    return broken(s, report, "COMBINED must be STRING, and may not be TSS_STRING|ARRAY|EXPR");
  vm_table_view tv{};
  bool have_view = false;
  if (f & SYM_DD_NAME) {
    if (rcd) {
      if (!s->value.table) return broken(s, report, "COMBINED symbol has no table info");
      have_view = vm_builtins.table_view(s->value.table, &tv);
      if (!have_view || !tv.code) return broken(s, report, "COMBINED symbol has no dd_table info");
      if (std::strncmp(name + 5, tv.code, 8) != 0 || std::strlen(name + 5) != std::strlen(tv.code))
        return broken(s, report, "COMBINED symbol with unexpected name: expected name 'rcd.t%s'", tv.code);
    } else if (std::strlen(name) < 10 || name[8] != '.') {
      // In a name such as ppmmm123.column the dot has index 8, and ten characters leave room for
      // at least one letter of the column.
      return broken(s, report, "DD_NAME symbol with unexpected name: expected ppmmm123.column");
    }
  }
  if ((f & SYM_TABLE) && basic != SYM_LONG) return broken(s, report, "TABLE symbol (table pointer) must be a LONG");
  if (rcd && have_view && s->contents != tv.record)
    return broken(s, report, "COMBINED symbol (record buffer) does not point to its own record buffer");
  // A TABLE symbol whose value names an open table of the process: that table's record.
  if ((f & SYM_TABLE) && !rcd && s->contents) {
    table_info *t = vm_builtins.table_by_id(s->value.lval);
    have_view = t && vm_builtins.table_view(t, &tv);
  }
  if ((rcd || (f & SYM_TABLE)) && have_view && tv.record) {
    for (int i = 0; i < tv.ncols; i++) {
      const vm_dd_column &c = tv.cols[i];
      // The count test also guards the division below. Just the first element of a repeated column
      // is checked: 62 bytes with count 2 give a length of 30.
      if (!(c.flags & 0x200) || c.count == 0) continue;
      MLVStatus st = mlvbuf_has_error_strict(reinterpret_cast<const unsigned char *>(tv.record + c.offset),
                                             static_cast<int>(c.size / c.count) - 1);
      if (st != MLV_OK)
        return broken(s, report, "record buffer contains incorrect MLV for field %s: %s", c.name, mlv_status_text(st));
    }
  }
  if (f & SYM_ARRAY) {
    const sym_dim *d = sym_dims(s);
    if (basic == SYM_STRING) {
      if (s->sym_size != static_cast<int32_t>(d[s->ndims - 1].extent))
        return broken(s, report, "STRING ARRAY symbol should have its length (%d) as its first dimension (%d)",
                      s->sym_size, static_cast<int>(d[s->ndims - 1].extent));
    } else {
      int each = basic == SYM_LONG ? 4 : 8;
      // Stride times extent of the first dimension is the element count: a 3 by 4 LONG array has 4
      // * 3 = 12 elements, hence 48 bytes and a sym_size of 12.
      int bytes = static_cast<int>(d[0].stride * d[0].extent) * each;
      if (s->sym_size * each != bytes)
        return broken(s, report,
                      "numeric ARRAY symbol should have a length (%d, each %d bytes) that matches the size in bytes (%d)",
                      s->sym_size, each, bytes);
    }
  }
  // A BASED symbol may have no storage yet, so the checks that depend on it are left out.
  if ((f & SYM_BASED) && !s->contents) return true;
  if ((f & SYM_TSS_STRING) && mlsym_env_active() && s->malloc_id < -3)
    return broken(s, report, "TSS_STRING symbol does not have a valid malloc_id, but has %d", s->malloc_id);
  if ((f & (SYM_ARRAY | SYM_POINTER)) == SYM_ARRAY &&
      s->after != static_cast<char *>(s->contents) + sym_data_size(s))
    return broken(s, report, "ARRAY symbol 'after' (%p) does not point at end of array data (contents %p sym_size %d)",
                  s->after, s->contents, s->sym_size);
  if (!(f & SYM_EXPR) || !deep) return mlsym_is_correct(s, report) != 0;
  if (!(f & SYM_TSS_STRING) && !(f & SYM_BASED) && s->value.expr.basic_version != 0)
    return broken(s, report, "single-byte EXPR symbol with wrong basic_version %d", s->value.expr.basic_version);
  vm_symbol base;
  // The base is checked quietly and not deeply, which limits the recursion to one level; the
  // message then names the view.
  if (!expr_base_symbol(&base, 0, s) || !valid(&base, 0, false))
    return broken(s, report, "EXPR symbol is based on invalid symbol");
  return true;
}
}  // namespace

bool is_valid_symbol(const vm_symbol *s, int report) { return valid(s, report, false); }
bool is_valid_symbol_deep(const vm_symbol *s, int report) { return valid(s, report, true); }

// The sign follows b minus a, so a positive result means b is greater. The end of b is tested
// first: "AB" against "A" gives -66, the negated code of "B". When a runs out first the result is
// 0, so "AB" with length 2 equals "ABC".
int compare_counted_text(int len_a, const char *a, const char *b, int count) {
  for (int i = 0; i < count; i++) {
    if (!b[i]) return i < len_a ? -static_cast<unsigned char>(a[i]) : 0;
    if (i >= len_a) return 0;
    int d = static_cast<unsigned char>(b[i]) - static_cast<unsigned char>(a[i]);
    if (d) return d;
  }
  return 0;
}

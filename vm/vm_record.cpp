// Record buffers: the storage of each column type (1, 2 and 4 bytes big-endian, floats and
// doubles in machine order, blank-padded texts), the symbol-to-column check, the moves between
// field symbols and the record buffer, and the record-buffer assignments.
#include "vm/vm_record.h"
#include "vm/vm_seams.h"

#include <cstring>

#include "vm/vm_builtin_api.h"
#include "vm/vm_assign.h"
#include "vm/vm_fatal.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_values.h"

namespace {

// Moves table columns between field symbols and a record buffer laid out in each column type's
// storage form. The whole-record moves try a short direct path per column and hand what it
// declines to the general per-field moves with checking off. Assignments from a record first write
// its field symbols into its buffer, and assignments to a record end by refilling the target's
// symbols from the copied bytes. Columns, buffer and symbols all come from the view that the table
// layer fills. The strip-mode functions are separate: they set or clear one flag on string
// symbols.
uint32_t column_kind(const vm_dd_column *c) {
  uint32_t k = 0;
  switch (c->type) {
    case 1: case 11: case 2: case 3: case 7: case 8: case 9: case 10: case 12: k = SYM_LONG; break;
    case 4: case 5: k = SYM_DOUBLE; break;
    case 6: case 15: case 14: k = SYM_STRING; break;
    // Kind 0 equals a symbol's masked flags only when none of the four kind bits is set, so the
    // check refuses every number, text or array symbol for an unknown column type.
    default: return 0;
  }
  return (c->flags & 0x1) ? k | SYM_ARRAY : k;
}
// This is the width in the record only; an integer array in a symbol takes 4 bytes per element
// whatever the column type.
int long_width(uint8_t type) { return type == 1 || type == 11 ? 1 : type == 2 ? 2 : 4; }

// Keeps the low bytes and drops the rest without a range check: 70000 at width 2 is stored as 0x11
// 0x70, which reads back as 4464.
inline void put_long(char *p, int width, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  if (width == 1) {
    p[0] = static_cast<char>(u);
  } else if (width == 2) {
    p[0] = static_cast<char>(u >> 8);
    p[1] = static_cast<char>(u);
  } else {
    p[0] = static_cast<char>(u >> 24);
    p[1] = static_cast<char>(u >> 16);
    p[2] = static_cast<char>(u >> 8);
    p[3] = static_cast<char>(u);
  }
}
// One byte is read unsigned and two bytes signed, so -1 stored at width 1 comes back as 255, while
// FF FE at width 2 gives -2.
inline int32_t get_long(const char *p, int width) {
  auto b = reinterpret_cast<const unsigned char *>(p);
  if (width == 1) return b[0];
  if (width == 2) return static_cast<int16_t>(b[0] << 8 | b[1]);
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
}

// ---- the direct moves of a table's columns -----------------------------------------------
// fields_to_record and record_to_fields move every column of a record at each row. The plain
// columns (a number, or a text that is neither an array nor multi-language) with a symbol of the
// kind the table layer makes for them (a LONG or DOUBLE holding its number in its value word, a
// fixed STRING that is neither an array nor a TSS string) take these moves, which do what
// put_field_from_symbol and get_field_into_symbol do (unchecked) for them; every other pair
// goes there. The field's width comes from the column type alone.

constexpr uint32_t NUMBER_IN_VALUE = SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_POINTER | SYM_ARRAY;
// Comparing the flags under this mask with SYM_STRING requires the string bit set and the array
// and TSS bits clear in one test.
constexpr uint32_t PLAIN_TEXT = SYM_STRING | SYM_ARRAY | SYM_TSS_STRING;

// A text column of one element and no language slots: its bytes, else -1.
inline int plain_text_bytes(const vm_dd_column *c) {
  // 0x201 joins the array bit 0x1 and the multi-language bit 0x200. A count of 0 passes as one
  // element, as it does in the general moves.
  return (c->flags & 0x201) || c->count > 1 ? -1 : static_cast<int>(c->size);
}

// True when the column's field was written from the symbol.
__attribute__((always_inline)) inline bool put_direct(char *r, const vm_dd_column *c, const vm_symbol *s) {
  char *f = r + c->offset;
  // The mask also holds the pointer and array bits, so equality with SYM_LONG or SYM_DOUBLE rules
  // out symbols whose value word holds something other than the number.
  uint32_t kind = s->flags & NUMBER_IN_VALUE;
  if (c->flags & 0x1) return false;
  switch (c->type) {
    case 1: case 11:
      if (kind != SYM_LONG) return false;
      put_long(f, 1, s->value.lval);
      return true;
    case 2:
      if (kind != SYM_LONG) return false;
      put_long(f, 2, s->value.lval);
      return true;
    case 3: case 7: case 8: case 9: case 10: case 12:
      if (kind != SYM_LONG) return false;
      put_long(f, 4, s->value.lval);
      return true;
    case 4: {
      if (kind != SYM_DOUBLE) return false;
      float x = static_cast<float>(s->value.dval);
      std::memcpy(f, &x, 4);
      return true;
    }
    case 5:
      if (kind != SYM_DOUBLE) return false;
      std::memcpy(f, &s->value.dval, 8);
      return true;
    case 6: case 14: case 15: {
      int bytes = plain_text_bytes(c);
      if (bytes < 0 || (s->flags & PLAIN_TEXT) != SYM_STRING) return false;
      // The shorter side sets the length and nothing is padded: a 20-byte symbol for a 30-byte
      // column leaves the last 10 bytes of the field as they were.
      std::memcpy(f, s->contents, static_cast<size_t>(bytes < s->sym_size ? bytes : s->sym_size));
      return true;
    }
    default:
      return false;
  }
}

// True when the symbol was filled from the column's field.
__attribute__((always_inline)) inline bool get_direct(const char *r, const vm_dd_column *c, vm_symbol *s) {
  const char *f = r + c->offset;
  // A symbol without storage is declined rather than skipped, so that get_field_into_symbol
  // reports it and returns the -1 that stops record_to_fields.
  if ((c->flags & 0x1) || !s->contents) return false;
  int32_t v;
  switch (c->type) {
    case 1: case 11:
      v = get_long(f, 1);
      std::memcpy(s->contents, &v, 4);
      return true;
    case 2:
      v = get_long(f, 2);
      std::memcpy(s->contents, &v, 4);
      return true;
    case 3: case 7: case 8: case 9: case 10: case 12:
      v = get_long(f, 4);
      std::memcpy(s->contents, &v, 4);
      return true;
    case 4: {
      float x;
      std::memcpy(&x, f, 4);
      double d = x;
      std::memcpy(s->contents, &d, 8);
      return true;
    }
    case 5:
      std::memcpy(s->contents, f, 8);
      return true;
    case 6: case 14: case 15: {
      int bytes = plain_text_bytes(c);
      if (bytes < 0 || (s->flags & PLAIN_TEXT) != SYM_STRING) return false;
      std::memcpy(s->contents, f, static_cast<size_t>(bytes < s->sym_size ? bytes : s->sym_size));
      if (!(s->flags & SYM_FIXED)) sym_strlen_fix(s);
      return true;
    }
    default:
      return false;
  }
}
}  // namespace


// Returns 1 for a fit and 0 after reporting a mismatch. Only the four masked bits count, so a
// fixed or TSS string passes as a plain one.
int check_field_symbol(const vm_dd_column *c, const vm_symbol *s) {
  const uint32_t mask = SYM_ARRAY | SYM_STRING | SYM_DOUBLE | SYM_LONG;
  if (column_kind(c) != (s->flags & mask)) {
    vm_fatal(MR_FIELD_TYPE, s->name && *s->name ? s->name : "<unnamed>", c->name);
    return 0;
  }
  if (!(s->flags & SYM_ARRAY)) return 1;
  // A string array has its characters as a second dimension. A text column of count 5 needs two
  // dimensions with a first extent of 5; a number column of count 5 needs one. The second extent
  // is not compared, so text lengths may differ.
  int want = (s->flags & SYM_STRING) ? 2 : 1;
  if (s->ndims != want || sym_dims(s)[0].extent != c->count) {
    vm_fatal(MR_FIELD_DIMS, s->name && *s->name ? s->name : "<unnamed>", c->name);
    return 0;
  }
  return 1;
}

// A nonzero skip_check does more than leave out the check: plain texts are then copied as raw
// bytes instead of through copy_text, so the caller must know that symbol and column agree in
// layout. An unknown column type writes nothing and still returns 0.
int put_field_from_symbol(char *r, const vm_dd_column *c, const vm_symbol *s, int skip_check) {
  if (!skip_check && !check_field_symbol(c, s)) return -1;
  char *f = r + c->offset;
  bool array = c->flags & 0x1;
  switch (c->type) {
    case 1: case 11: case 2: case 3: case 7: case 8: case 9: case 10: case 12: {
      int w = long_width(c->type);
      if (!array) {
        put_long(f, w, get_lval(const_cast<vm_symbol *>(s)));
      } else {
        // Source and target advance at different strides: for a 2-byte column, element 3 is read
        // at byte 12 of the symbol and written at byte 6 of the field.
        for (uint32_t i = 0; i < c->count; i++) {
          int32_t v;
          std::memcpy(&v, static_cast<const char *>(s->contents) + 4 * i, 4);
          put_long(f + w * i, w, v);
        }
      }
      return 0;
    }
    case 4:
      for (uint32_t i = 0; i < (array ? c->count : 1); i++) {
        double d;
        if (array)
          std::memcpy(&d, static_cast<const char *>(s->contents) + 8 * i, 8);
        else
          d = get_dval(const_cast<vm_symbol *>(s));
        float x = static_cast<float>(d);
        std::memcpy(f + 4 * i, &x, 4);
      }
      return 0;
    case 5:
      if (array) {
        std::memcpy(f, s->contents, 8 * static_cast<size_t>(c->count));
      } else {
        double d = get_dval(const_cast<vm_symbol *>(s));
        std::memcpy(f, &d, 8);
      }
      return 0;
    case 6: case 14: case 15: {
      bool mlf = c->flags & 0x200;
      // The size covers the whole field: an array of 40 bytes and count 4 has 10 bytes per
      // element. In a multi-language field the count means language slots, so the field stays
      // whole here and is divided below.
      uint32_t n = mlf ? 1 : (c->count ? c->count : 1);
      int esize = static_cast<int>(c->size / n);
      bool sml = mlsym_is_ml(s);
      int ssize = sml ? s->sym_size - MLSYM_HEADER : s->sym_size;
      // The raw copy takes the whole array as one block, which is right only when both sides have
      // the same element size.
      if (skip_check && !mlf && !sml) {
        int bytes = static_cast<int>(n) * esize;
        int have = sym_data_size(s);
        std::memcpy(f, s->contents, static_cast<size_t>(bytes < have ? bytes : have));
        return 0;
      }
      uint32_t flags = SYM_STRING | SYM_FIXED | (c->type == 14 ? uint32_t{SYM_TSS_STRING} : 0u);
      int full;
      if (!mlf) {
        for (uint32_t i = 0; i < n; i++) {
          // The copy of the symbol has its contents moved to element i, so sym_value_address
          // resolves that element and the caller's symbol stays untouched. A null address returns
          // -1 with the earlier elements already written.
          vm_symbol e = *s;
          e.contents = static_cast<char *>(s->contents) + static_cast<long>(i) * s->sym_size;
          const char *t = static_cast<const char *>(sym_value_address(&e));
          if (!t) return -1;
          copy_text(ssize, f + static_cast<long>(i) * esize, t, esize, c->domain_chars ? c->domain_chars : esize, flags,
                    &full);
        }
        return 0;
      }
      // Each slot holds its text and one status byte at its end. A field of 44 bytes with 4
      // languages has slots of 11: language 1 has text at bytes 11 to 20 and its status at byte
      // 21.
      int langs = static_cast<int>(c->count ? c->count : 1), slot = esize / langs;
      for (int k = 0; k < langs; k++) {
        const char *t = static_cast<const char *>(mlsym_value_address(s, sml ? k : -1));
        copy_text(ssize, f + k * slot, t, slot - 1, c->domain_chars ? c->domain_chars : slot - 1, flags, &full);
        f[k * slot + slot - 1] = static_cast<char>(mlsym_language_status(s, k));
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Returns -1 for a failed check or a symbol without storage, before anything is written to the
// symbol. As in the opposite move, skip_check also selects the raw copy for texts.
int get_field_into_symbol(const char *r, const vm_dd_column *c, vm_symbol *s, int skip_check) {
  if (!skip_check && !check_field_symbol(c, s)) return -1;
  const char *f = r + c->offset;
  bool array = c->flags & 0x1;
  if (!s->contents) {
    val_null_pointer_outside(s);
    return -1;
  }
  switch (c->type) {
    case 1: case 11: case 2: case 3: case 7: case 8: case 9: case 10: case 12: {
      int w = long_width(c->type);
      for (uint32_t i = 0; i < (array ? c->count : 1); i++) {
        int32_t v = get_long(f + w * i, w);
        std::memcpy(static_cast<char *>(s->contents) + 4 * i, &v, 4);
      }
      return 0;
    }
    case 4:
      for (uint32_t i = 0; i < (array ? c->count : 1); i++) {
        float x;
        std::memcpy(&x, f + 4 * i, 4);
        double d = x;
        std::memcpy(static_cast<char *>(s->contents) + 8 * i, &d, 8);
      }
      return 0;
    case 5:
      std::memcpy(s->contents, f, 8 * static_cast<size_t>(array ? c->count : 1));
      return 0;
    case 6: case 14: case 15: {
      bool mlf = c->flags & 0x200;
      uint32_t n = mlf ? 1 : (c->count ? c->count : 1);
      int esize = static_cast<int>(c->size / n);
      if (mlf) {
        int langs = static_cast<int>(c->count ? c->count : 1);
        // The length passed is the text part of one slot, without its status byte, and the outcome
        // of the fill becomes the result of the move.
        return mlsym_fill_from_mlvbuf(reinterpret_cast<const unsigned char *>(f), esize / langs - 1, s);
      }
      bool sml = mlsym_is_ml(s);
      if (skip_check && !sml) {
        int bytes = static_cast<int>(n) * esize, have = sym_data_size(s);
        std::memcpy(s->contents, f, static_cast<size_t>(bytes < have ? bytes : have));
      } else {
        int cap = sml ? s->sym_size - MLSYM_HEADER : s->sym_size;
        // For a TSS symbol the character limit is smaller than the byte capacity: 40 bytes with a
        // factor of 4 allow 10 characters.
        int C = (s->flags & SYM_TSS_STRING) ? cap / vm_value_text_hooks.database_factor() : cap;
        for (uint32_t i = 0; i < n; i++) {
          // In a multi-language symbol each element starts with a header, so the text goes behind
          // it and the capacity above is reduced by the same amount.
          char *e = static_cast<char *>(s->contents) + static_cast<long>(i) * s->sym_size + (sml ? MLSYM_HEADER : 0);
          int full;
          copy_text(esize, e, f + static_cast<long>(i) * esize, cap, C, s->flags, &full);
        }
        mlsym_invalidate(s, 0);
      }
      if (!(s->flags & SYM_FIXED)) sym_strlen_fix(s);
      return 0;
    }
    default:
      return 0;
  }
}

// A column that fails to move does not stop the others, and the result stays 0; only a missing
// view gives -1. A view without field symbols leaves the buffer as it is.
int fields_to_record(const table_info *t) {
  vm_table_view v{};
  if (!vm_builtins.table_view(t, &v)) return -1;
  // The view's members in locals: the moves write through char pointers, which could alias it.
  vm_symbol *const *fields = v.fields;
  const vm_dd_column *cols = v.cols;
  char *record = v.record;
  int n = fields ? v.ncols : 0;
  for (int i = 0; i < n; i++) {
    const vm_symbol *s = fields[i];
    if (s && s->contents && !put_direct(record, &cols[i], s)) put_field_from_symbol(record, &cols[i], s, 1);
  }
  return 0;
}

int record_to_fields(const table_info *t) {
  vm_table_view v{};
  if (!vm_builtins.table_view(t, &v)) return -1;
  vm_symbol *const *fields = v.fields;
  const vm_dd_column *cols = v.cols;
  const char *record = v.record;
  int n = fields ? v.ncols : 0;
  for (int i = 0; i < n; i++) {
    vm_symbol *s = fields[i];
    // The first failing column ends the loop, so on -1 the symbols before it already hold the new
    // record and those after it still hold the old one.
    if (s && !get_direct(record, &cols[i], s) && get_field_into_symbol(record, &cols[i], s, 1) < 0) return -1;
  }
  return 0;
}

int record_to_string(vm_symbol *d, const vm_symbol *s) {
  vm_table_view v{};
  if (!s->value.table || !vm_builtins.table_view(s->value.table, &v)) {
    int n = d->sym_size < s->sym_size ? d->sym_size : s->sym_size;
    std::memmove(d->contents, s->contents, static_cast<size_t>(n));
    return 0;
  }
  // The field symbols may hold newer values than the buffer, so they are written into it before
  // its bytes are copied.
  fields_to_record(s->value.table);
  int n = d->sym_size < v.int_len ? d->sym_size : v.int_len;
  std::memmove(d->contents, v.record, static_cast<size_t>(n));
  return 0;
}

int string_to_record(vm_symbol *d, const vm_symbol *s) {
  vm_table_view v{};
  if (!d->value.table || !vm_builtins.table_view(d->value.table, &v)) {
    int n = d->sym_size < s->sym_size ? d->sym_size : s->sym_size;
    std::memmove(d->contents, s->contents, static_cast<size_t>(n));
    return 0;
  }
  // A string shorter than the record replaces only its leading bytes. All columns are then
  // refilled, so those beyond the copied part take what the buffer already held.
  int n = s->sym_size < v.int_len ? s->sym_size : v.int_len;
  std::memmove(v.record, s->contents, static_cast<size_t>(n));
  return record_to_fields(d->value.table);
}

int record_to_record(vm_symbol *d, const vm_symbol *s) {
  vm_table_view dv{}, sv{};
  if (d->value.table && s->value.table && vm_builtins.table_view(d->value.table, &dv) &&
      vm_builtins.table_view(s->value.table, &sv)) {
    // Only the multi-language property and the length are compared, not the columns: the target's
    // own columns interpret the copied bytes. Both tests precede the first write, so a refused
    // assignment changes neither record.
    if (dv.mlf != sv.mlf) {
      vm_fatal(MR_RECBUF_MLF, sv.code, sv.mlf ? "with" : "without", sv.int_len, dv.code,
               dv.mlf ? "with" : "without", dv.int_len);
      return -1;
    }
    if (dv.int_len != sv.int_len) {
      vm_fatal(MR_RECBUF_LEN, sv.code, sv.int_len, dv.code, dv.int_len);
      return -1;
    }
    fields_to_record(s->value.table);
    std::memmove(dv.record, sv.record, static_cast<size_t>(dv.int_len));
    return record_to_fields(d->value.table);
  }
  // When either side has no table view, this is a plain copy of the shorter size; memmove allows
  // the two areas to overlap.
  int n = d->sym_size < s->sym_size ? d->sym_size : s->sym_size;
  std::memmove(d->contents, s->contents, static_cast<size_t>(n));
  return 0;
}

int set_symbol_strip_mode(vm_symbol *s, int mode) {
  if (!(s->flags & (SYM_STRING | SYM_TSS_STRING))) return -1;
  if (mode)
    s->flags |= SYM_STRIP_SYM;
  else
    s->flags &= ~SYM_STRIP_SYM;
  return 0;
}

// The -1 that number columns give is ignored, so a table with mixed columns still succeeds; -1
// here means no view or no field symbols.
int set_table_strip_mode(const table_info *t, int on) {
  vm_table_view v{};
  if (!vm_builtins.table_view(t, &v) || !v.fields) return -1;
  for (int i = 0; i < v.ncols; i++)
    if (v.fields[i]) set_symbol_strip_mode(v.fields[i], on);
  return 0;
}

int bi_set_strip_mode(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  vm_symbol *t = bi_arg(1);
  int32_t mode = get_lval(bi_arg(2));
  int32_t id = (t->flags & SYM_LONG) ? get_lval(t) : 0;
  // The open table the value names, else the table opened by the pointer's name without its
  // first character.
  table_info *ti = vm_builtins.table_by_id(id);
  // The name needs at least two characters because the first is dropped: "ttiitm001" looks up
  // "tiitm001".
  if (!ti && t->name && t->name[0] && t->name[1] && vm_dbc.find_or_create_pr_table)
    ti = vm_dbc.find_or_create_pr_table(t->name + 1, cur_proc, 1);
  result_lval(ti ? set_table_strip_mode(ti, mode) : -1);
  return BI_DONE;
}

int bi_set_symbol_strip_mode(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  result_lval(set_symbol_strip_mode(bi_arg(1), get_lval(bi_arg(2))));
  return BI_DONE;
}

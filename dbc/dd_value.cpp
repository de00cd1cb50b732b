// Column values in row images: comparison by type, defaults as text and back, the kept-text
// columns, the conversion of requested columns and the text form of rows.
#include "dbc/dd_value.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_atof.h"
#include "base/al_datalang.h"
#include "base/al_date.h"
#include "base/al_log.h"
#include "base/al_num.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "text/tss_compare.h"

namespace {

// Works on row images, in which integers are stored with the most significant byte first, and
// moves their values to and from program variables, default texts and readable dumps. The column
// type picks the path: int_width tells the integer types and their widths from the rest, which get
// real, text or raw handling. Comparisons either walk packed keys or use column offsets within
// full rows. Conversions check integer ranges before they write, so a value that does not fit
// leaves the target unchanged and is reported through vdb_errno.
int sign(long long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }
// Built from single bytes, so the result depends neither on the machine's byte order nor on
// alignment: 00 00 01 02 gives 258.
int32_t get32(const unsigned char *p) { return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]); }
int16_t get16(const unsigned char *p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }
void put32(unsigned char *p, int32_t v) {
  uint32_t u = uint32_t(v);
  p[0] = uint8_t(u >> 24), p[1] = uint8_t(u >> 16), p[2] = uint8_t(u >> 8), p[3] = uint8_t(u);
}
void put16(unsigned char *p, int32_t v) { p[0] = uint8_t(uint32_t(v) >> 8), p[1] = uint8_t(v); }

// Stored width of an integer type, 0 for the others.
int int_width(int type) {
  switch (type) {
    case DD_BYTE: case DD_ENUM: return 1;
    case DD_SHORT: return 2;
    case DD_LONG: case DD_DATE: case DD_UTC: case DD_TIME: case DD_V: case DD_SET: return 4;
    default: return 0;
  }
}

// One-byte values are unsigned here, two- and four-byte values signed. A width other than 1 or 2
// reads four bytes, so callers must rule out 0 first.
int32_t get_int(const unsigned char *p, int width) {
  return width == 1 ? int32_t(p[0]) : width == 2 ? int32_t(get16(p)) : get32(p);
}

// Compares one value of `size` bytes of the given type; 2 for an unknown type.
int compare_value(const unsigned char *a, const unsigned char *b, int type, int size) {
  switch (type) {
    case DD_BYTE: case DD_ENUM: return sign(int(a[0]) - int(b[0]));
    case DD_SHORT: return sign(get16(a) - get16(b));
    case DD_LONG: case DD_DATE: case DD_UTC: case DD_TIME: case DD_V: case DD_SET:
      // The subtraction is done in 64 bits, because INT32_MIN minus 1 would overflow an int and
      // could turn the order round.
      return sign((long long)get32(a) - get32(b));
    case DD_FLOAT: {
      double x = al_get_float(a), y = al_get_float(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case DD_DOUBLE: {
      double x = al_get_double(a), y = al_get_double(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case DD_STRING: return sign(TSSstrnncmp(reinterpret_cast<const char *>(a), size, reinterpret_cast<const char *>(b), size, 0));
    case DD_MBSTRING: return sign(TSSstrnncmp(reinterpret_cast<const char *>(a), size, reinterpret_cast<const char *>(b), size, 1));
    case DD_RAW: return sign(std::memcmp(a, b, size_t(size)));
    default: return 2;
  }
}

}  // namespace

// Compares packed keys whose columns follow one another in list order, so column offsets play no
// part. The callers' pointers move past the key when all columns are equal and stay put on a
// difference, which lets the recursion for combined columns continue from where its children
// ended.
int _compare_cols(const unsigned char **a, const unsigned char **b, dd_column *const *list) {
  const unsigned char *pa = *a, *pb = *b;
  for (; list && *list; list++) {
    const dd_column *c = *list;
    if (c->type == DD_COMBINED) {
      int r = _compare_cols(&pa, &pb, c->u.children);
      if (r) return r;
      continue;
    }
    int r = compare_value(pa, pb, c->type, c->size);
    if (r == 2) {
      Log_mesg(__FILE__, __LINE__, "_compare_cols", 0, "unknown type in compare cols 0%o\n", c->type);
      continue;
    }
    if (r) return r;
    pa += c->size, pb += c->size;
  }
  *a = pa, *b = pb;
  return 0;
}

// Both arguments are whole rows and the column's offset is applied. A combined column is decided
// by its children in order, and an unknown type is logged and counts as equal.
int dd_compare_column(const unsigned char *row_a, const unsigned char *row_b, const dd_column *c) {
  if (c->type == DD_COMBINED) return dd_compare_columns(row_a, row_b, c->u.children);
  int r = compare_value(row_a + c->offset, row_b + c->offset, c->type, c->size);
  if (r == 2) {
    Log_mesg(__FILE__, __LINE__, "_compare_cols", 0, "Unknown type in compare_column %s : 0%o\n", c->name, c->type);
    return 0;
  }
  return r;
}

int dd_compare_columns(const unsigned char *row_a, const unsigned char *row_b, dd_column *const *list) {
  for (; list && *list; list++)
    if (int r = dd_compare_column(row_a, row_b, *list)) return r;
  return 0;
}

// Writes the default text into the column in its stored form. Text and raw columns get it in every
// element; numeric columns repeat it only when flagged as arrays. A depth of 0 counts as one
// element.
void fill_default(unsigned char *row, const dd_column *c, const char *text) {
  unsigned char *p = row + c->offset;
  int depth = c->depth ? c->depth : 1;
  int elem = c->size / depth;
  bool ml = c->flags & DDC_MULTILANG;
  size_t tl = std::strlen(text);
  switch (c->type) {
    case DD_STRING:
    case DD_MBSTRING:
      for (int e = 0; e < depth; e++, p += elem) {
        // In a multi-language column the last byte of each element is a language mark and not
        // text, so an element of 31 bytes has room for 30 characters.
        int room = ml ? elem - 1 : elem;
        size_t n = std::min(tl, size_t(room > 0 ? room : 0));
        std::memcpy(p, text, n);
        std::memset(p + n, ' ', size_t(room) - n);
        if (ml && elem > 0) p[elem - 1] = 0x7F;
      }
      return;
    case DD_RAW:
      for (int e = 0; e < depth; e++, p += elem) {
        std::memset(p, 0, size_t(elem));
        // Two hex digits make one byte, and an odd last digit is dropped: "0A1" in a four-byte
        // element gives 0A 00 00 00.
        for (int i = 0; i < elem && size_t(2 * i + 1) < tl; i++) {
          char pair[3] = {text[2 * i], text[2 * i + 1], 0};
          p[i] = uint8_t(std::strtoul(pair, nullptr, 16));
        }
      }
      return;
    case DD_COMBINED: return;
    default: break;
  }
  int w = int_width(c->type);
  if (w || c->type == DD_FLOAT || c->type == DD_DOUBLE) {
    int step = w ? w : c->type == DD_FLOAT ? 4 : 8;
    int n = (c->flags & DDC_ARRAY) ? depth : 1;
    for (int e = 0; e < n; e++, p += step) {
      if (w == 1) p[0] = uint8_t(std::atoi(text));
      else if (w == 2) put16(p, std::atoi(text));
      else if (w == 4) put32(p, int32_t(std::atol(text)));
      else if (c->type == DD_FLOAT) al_put_float(p, al_atof(text));
      else al_put_double(p, al_atof(text));
    }
    return;
  }
  if (c->flags & DDC_ARRAY)
    Log_mesg(__FILE__, __LINE__, "fill_default", 0, "(1) unknown type in fill_default 0%o\n", c->type);
  Log_mesg(__FILE__, __LINE__, "fill_default", 0, "(2) unknown type in fill_default 0%o\n", c->type);
}

const char *_defa_domain(const dd_table *t, const dd_column *c, char *buffer, size_t size) {
  // With no room even for the terminator the buffer is returned untouched.
  if (!size) return buffer;
  buffer[0] = 0;
  const unsigned char *p = t->default_row + c->offset;
  int depth = c->depth ? c->depth : 1;
  int elem = c->size / depth;
  int w = int_width(c->type);
  switch (c->type) {
    case DD_STRING:
    case DD_MBSTRING: {
      int n = elem;
      if (c->flags & DDC_MULTILANG) {
        int lang = al_data_lang_index();
        // Each language has its own block, so index 2 with blocks of 11 bytes starts 22 bytes in.
        // An index outside the depth falls back to the first block.
        if (lang > 0 && lang < depth) p += lang * elem;
        n = elem - 1;
      }
      // The stored text need not be terminated, so the search for a zero byte stays within the
      // element and the print below is limited by the length found.
      const void *nul = std::memchr(p, 0, size_t(std::max(n, 0)));
      if (nul) n = int(static_cast<const unsigned char *>(nul) - p);
      std::snprintf(buffer, size, "%.*s", std::max(n, 0), reinterpret_cast<const char *>(p));
      return buffer;
    }
    case DD_RAW: {
      // Raw bytes are copied unformatted and cut so that the terminator still fits. A zero byte
      // among them ends the text early for a caller that treats it as a string.
      size_t n = std::min(size - 1, size_t(elem));
      std::memcpy(buffer, p, n);
      buffer[n] = 0;
      return buffer;
    }
    case DD_FLOAT: std::snprintf(buffer, size, "%f", al_get_float(p)); return buffer;
    case DD_DOUBLE: std::snprintf(buffer, size, "%f", al_get_double(p)); return buffer;
    case DD_COMBINED: return buffer;
    default:
      if (w) {
        std::snprintf(buffer, size, "%d", get_int(p, w));
        return buffer;
      }
      Log_mesg(__FILE__, __LINE__, "_defa_domain", 0, "unknown type in defa domain 0%o\n", c->type);
      return buffer;
  }
}

bool dd_kept_text_column(const char *full_name) {
  static const char kList[] =
      "ttadv304.layo\nttadv335.layo\nttadv364.layo\nttscm304.layo\nttscm335.layo\nttscm364.layo\n"
      "ttaad503.rcrd\nttadv980.rcrd\nttadv990.rcrd\nttdsk400.rcrd\nttadv992.qbfc\ntttxt010.text\n";
  size_t n = full_name ? std::strlen(full_name) : 0;
  if (!n) return false;
  // A hit counts only when it fills a whole line of the list. "adv304.layo" occurs inside the
  // first entry, but the character before it is a "t", so the search goes on.
  for (const char *p = kList; (p = std::strstr(p, full_name)); p++)
    if ((p == kList || p[-1] == '\n') && p[n] == '\n') return true;
  return false;
}

// --- requested columns ---------------------------------------------------------------------

namespace {

int var_width(int var_type) { return var_type == 1 ? 1 : var_type == 2 ? 2 : var_type == 3 ? 4 : 0; }

// Variables are in the machine's own byte order, unlike columns. They are read by memcpy because
// the address may not be aligned, and a one-byte variable is taken as unsigned.
int64_t read_var(const unsigned char *p, int width) {
  int32_t v = 0;
  if (width == 1) return p[0];
  if (width == 2) {
    int16_t s;
    std::memcpy(&s, p, 2);
    return s;
  }
  std::memcpy(&v, p, 4);
  return v;
}

void write_var(unsigned char *p, int width, int32_t v) {
  if (width == 1) p[0] = uint8_t(v);
  else if (width == 2) {
    int16_t s = int16_t(v);
    std::memcpy(p, &s, 2);
  } else std::memcpy(p, &v, 4);
}

// A one-byte column takes 0 to 255, while a one-byte variable also takes -128 to -1, since its
// byte may be meant as signed or unsigned. So -1 fits with `unsigned_byte` false and is refused
// with it true.
bool fits(int64_t v, int width, bool unsigned_byte) {
  if (width == 1) return unsigned_byte ? v >= 0 && v <= 255 : v >= -128 && v <= 255;
  if (width == 2) return v >= -32768 && v <= 32767;
  return v >= INT32_MIN && v <= INT32_MAX;
}

// Converts one slot; with `check` only tells whether every value fits.
bool convert(const dd_req_column &s, unsigned char *row, bool to_row, bool check) {
  unsigned char *col = row + s.offset;
  auto *var = static_cast<unsigned char *>(s.var);
  int cw = int_width(s.col_type), vw = var_width(s.var_type);
  // A count of 0 stands for a single value.
  int n = s.count ? s.count : 1;
  if (cw && vw) {
    for (int e = 0; e < n; e++) {
      unsigned char *cp = col + e * cw, *vp = var + e * vw;
      if (to_row) {
        int64_t v = read_var(vp, vw);
        if (check) {
          if (!fits(v, cw, true)) return false;
        } else if (cw == 1) cp[0] = uint8_t(v);
        else if (cw == 2) put16(cp, int32_t(v));
        else put32(cp, int32_t(v));
      } else {
        int64_t v = get_int(cp, cw);
        if (check) {
          if (!fits(v, vw, false)) return false;
        } else {
          write_var(vp, vw, int32_t(v));
        }
      }
    }
    return true;
  }
  // Only integer pairs can fail the check. The other pairs report success here before anything is
  // copied.
  if (check) return true;
  bool cf = s.col_type == DD_FLOAT, cd = s.col_type == DD_DOUBLE;
  if ((cf || cd) && (s.var_type == 4 || s.var_type == 5)) {
    int cs = cf ? 4 : 8, vs = s.var_type == 4 ? 4 : 8;
    for (int e = 0; e < n; e++) {
      unsigned char *cp = col + e * cs, *vp = var + e * vs;
      double v;
      if (to_row) {
        if (vs == 4) {
          float f;
          std::memcpy(&f, vp, 4);
          v = f;
        } else {
          std::memcpy(&v, vp, 8);
        }
        // Values go through al_round with the slot's digits only when the two widths differ: 0.1
        // held in a four-byte float widens to about 0.100000001. Equal widths keep the value as it
        // is.
        if (cs != vs) v = al_round(v, s.digits, 1);
        if (cf) al_put_float(cp, v);
        else al_put_double(cp, v);
      } else {
        v = cf ? al_get_float(cp) : al_get_double(cp);
        if (cs != vs) v = al_round(v, s.digits, 1);
        if (vs == 4) {
          float f = float(v);
          std::memcpy(vp, &f, 4);
        } else {
          std::memcpy(vp, &v, 8);
        }
      }
    }
    return true;
  }
  if (s.col_type == DD_STRING || s.col_type == DD_MBSTRING || s.col_type == DD_RAW) {
    // The shorter side sets the length. Towards the row the rest of the column is filled, with
    // zeros for raw and blanks for text; towards the variable the remaining bytes keep their old
    // content and no terminator is added.
    size_t n_copy = std::min<size_t>(s.col_size, size_t(std::max(s.var_size, 0)));
    if (to_row) {
      std::memcpy(col, var, n_copy);
      std::memset(col + n_copy, s.col_type == DD_RAW ? 0 : ' ', s.col_size - n_copy);
    } else {
      std::memcpy(var, col, n_copy);
    }
  }
  return true;
}

int convert_all(int count, unsigned char *row, const dd_req_column *slots, bool to_row) {
  // All slots are checked before the first is written, so one value out of range leaves the whole
  // target as it was.
  for (int i = 0; i < count; i++)
    if (!convert(slots[i], row, to_row, true)) {
      vdb_errno = VDB_E_OUT_OF_RANGE;
      return -1;
    }
  for (int i = 0; i < count; i++) convert(slots[i], row, to_row, false);
  return 0;
}

}  // namespace

int vars_to_row(int count, unsigned char *row, const dd_req_column *slots) { return convert_all(count, row, slots, true); }
int row_to_vars(int count, const unsigned char *row, const dd_req_column *slots) {
  // The const_cast only serves the shared signature: in this direction the row is read and not
  // written.
  return convert_all(count, const_cast<unsigned char *>(row), slots, false);
}

int vdb_row_compnr(const dd_table *t, const unsigned char *row) {
  if (!t || !row) return 65535;
  // The row buffer must reach at least six bytes beyond real_len. The cast makes the number
  // unsigned, so stored bytes FF FE give 65534 and not -2.
  return uint16_t(get16(row + t->real_len + 4));
}

void vdb_set_row_compnr(const dd_table *t, unsigned char *row, int company) {
  if (t && row) put16(row + t->real_len + 4, company);
}

// --- column hooks --------------------------------------------------------------------------

const void *dd_hook_column(const dd_table *t, const char *name, int kind) {
  // Only kind 1 leads to a column, which is null when the table lacks the name. For other kinds
  // the result is a string and must not be used as a dd_column.
  if (kind != 1) return "";
  return find_dd_column(t, name);
}

// Returns 0 when the value is stored, 1 when source and column types do not go together, and -1
// with vdb_errno set when an integer does not fit the column.
int dd_hook_store(unsigned char *row, const dd_column *c, const void *source, int source_type, int length) {
  auto *src = static_cast<const unsigned char *>(source);
  unsigned char *p = row + c->offset;
  switch (source_type) {
    case 0: return 1;
    case DD_STRING: case DD_MBSTRING: case DD_RAW: case 17:
      // At most the column's size is copied and a negative length copies nothing. The rest of the
      // column is not padded, so it keeps what the row held.
      std::memcpy(p, src, size_t(std::clamp(length, 0, int(c->size))));
      return 0;
    case DD_FLOAT: case DD_DOUBLE: {
      double v = source_type == DD_FLOAT ? al_get_float(src) : al_get_double(src);
      if (c->type == DD_FLOAT) al_put_float(p, v);
      else if (c->type == DD_DOUBLE) al_put_double(p, v);
      else return 1;
      return 0;
    }
    default: break;
  }
  int sw = int_width(source_type), cw = int_width(c->type);
  if (!sw || !cw) return 1;
  // A source that holds every element (an array column's own bytes) gives each its own value; a
  // single value goes into every element.
  int n = c->depth ? c->depth : 1;
  // For three elements and a four-byte source type, a length of 12 gives each element its own
  // value, while a length of 4 repeats the one value three times.
  bool each = length >= n * sw && n > 1;
  // Values of 2 or 4 bytes into elements of their own width always fit: the bytes as they are.
  if (sw == cw && sw > 1 && (each || n == 1)) {
    if (n == 1 && cw == 4) std::memcpy(p, src, 4);
    else if (n == 1) std::memcpy(p, src, 2);
    else std::memcpy(p, src, size_t(n * cw));
    return 0;
  }
  // This pass only checks, so that an array is never left half written when a later element does
  // not fit.
  for (int e = 0; e < n; e++) {
    const unsigned char *q = each ? src + e * sw : src;
    int64_t v = sw == 1 ? int8_t(q[0]) : sw == 2 ? get16(q) : get32(q);
    if (!fits(v, cw, true)) {
      vdb_errno = VDB_E_OUT_OF_RANGE;
      return -1;
    }
  }
  for (int e = 0; e < n; e++, p += cw) {
    const unsigned char *q = each ? src + e * sw : src;
    int64_t v = sw == 1 ? int8_t(q[0]) : sw == 2 ? get16(q) : get32(q);
    if (cw == 1) p[0] = uint8_t(v);
    else if (cw == 2) put16(p, int32_t(v));
    else put32(p, int32_t(v));
  }
  return 0;
}

// --- text forms --------------------------------------------------------------------------------

namespace {

void append(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string &out, const char *format, ...) {
  char buf[1200];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had, so it is capped at the 1199
  // characters that the buffer really holds.
  if (n > 0) out.append(buf, size_t(std::min<int>(n, int(sizeof buf) - 1)));
}

void value_text(std::string &out, const dd_column *c, const unsigned char *row) {
  if (c->type == DD_COMBINED) {
    if (c->flags & DDC_ARRAY) {
      std::fprintf(stderr, "Combined & Array not allowed\n");
      return;
    }
    // Children carry their own offsets into the same row, so the row pointer is passed on
    // unchanged.
    for (dd_column **ch = c->u.children; ch && *ch; ch++) value_text(out, *ch, row);
    return;
  }
  const unsigned char *p = row + c->offset;
  int depth = c->depth ? c->depth : 1;
  int elem = c->size / depth;
  if (c->type == DD_STRING || c->type == DD_MBSTRING) {
    if (c->flags & DDC_MULTILANG) {
      for (int l = 0; l < depth; l++, p += elem) {
        // The low six bits of the mark hold the language index. The 0x7F written by fill_default
        // gives 63 there, which differs from the index of an ordinary block, so a defaulted text
        // prints with a blank language name.
        bool fallback = (p[elem - 1] & 0x3F) != l;
        append(out, "'%.*s'(%s) ", elem - 1, reinterpret_cast<const char *>(p),
               fallback ? "   " : al_data_lang_name(l) ? al_data_lang_name(l) : "");
      }
    } else {
      // The column has no terminator, so the precision is what stops the print at its end.
      append(out, "'%.*s' ", int(c->size), reinterpret_cast<const char *>(p));
    }
    return;
  }
  int w = int_width(c->type);
  int n = (c->flags & DDC_ARRAY) ? depth : 1;
  for (int e = 0; e < n; e++, p += elem) {
    switch (c->type) {
      case DD_FLOAT: append(out, "%f ", al_get_float(p)); break;
      case DD_DOUBLE: append(out, "%f ", al_get_double(p)); break;
      case DD_DATE: {
        int y = 0, m = 0, d = 0;
        al_num_to_date(get32(p), &y, &m, &d);
        // Month, day and year without separators: 5 March 2024 prints as 03052024.
        append(out, "%02d%02d%04d ", m, d, y);
        break;
      }
      case DD_RAW:
        for (int i = 0; i < elem; i++) append(out, "%02X", p[i]);
        out += ' ';
        break;
      default:
        if (w) append(out, "%d ", get_int(p, w));
        break;
    }
  }
}

}  // namespace

std::string row_text(dd_column *const *columns, const unsigned char *row) {
  std::string out;
  for (; columns && *columns; columns++) value_text(out, *columns, row);
  return out;
}

void row_dump(const dd_table *t, const unsigned char *row, const char *title) {
  std::vector<dd_column *> cols = sorted_dd_columns(t);
  // row_text stops at a null entry, which the vector does not have by itself.
  cols.push_back(nullptr);
  std::fprintf(stderr, "%s %s\n", title, row_text(cols.data(), row).c_str());
}

void row_send_dump(const dd_table *t, const unsigned char *row) { row_dump(t, row, "Send row : "); }

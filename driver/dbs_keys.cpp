// Keys and rows of a table definition: lengths, extraction, comparison, filled keys, changed rows.
#include "driver/dbs_keys.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "driver/dbs_dd.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"

namespace {

// The two array layouts exclude each other here. A compressed column holds its elements inside
// `size`, each `elem` bytes of type `el_type`; in a plain array `size` is the length of one
// element.
bool compressed(const dbs_column *c) { return c->flags & DBS_COL_COMPR; }
bool array(const dbs_column *c) { return (c->flags & DBS_COL_ARRAY) && !compressed(c); }

// The cast through 16 bits restores the sign: bytes FF FE give -2, not 65534.
int16_t be16(const uint8_t *p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }

template <class T>
int order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The bytes a value of a numeric type takes; 0 for the types of any length.
int numeric_width(int type) {
  // The 0 for text and binary keeps the "shorter than its type" tests from ever applying to them.
  switch (type) {
    case DBS_T_BYTE: return 1;
    case DBS_T_SHORT: return 2;
    case DBS_T_LONG:
    case DBS_T_DATE:
    case DBS_T_TIME:
    case DBS_T_FLOAT: return 4;
    case DBS_T_DOUBLE: return 8;
    default: return 0;
  }
}

int compare_bytes(const uint8_t *a, const uint8_t *b, int length) {
  // memcmp promises only a sign, so the result is brought to -1, 0 or 1 here.
  int c = length > 0 ? std::memcmp(a, b, size_t(length)) : 0;
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// One value of a type: -1, 0, 1. A value shorter than its type (a definition that says so) is
// compared by its bytes, never read past.
int compare_value(int type, const uint8_t *a, const uint8_t *b, int length) {
  if (length < numeric_width(type)) return compare_bytes(a, b, length);
  switch (type) {
    case DBS_T_BYTE:
      return order(a[0], b[0]);
    case DBS_T_SHORT:
      return order(be16(a), be16(b));
    case DBS_T_LONG:
    case DBS_T_DATE:
    case DBS_T_TIME:
      return order(dbs_part_integer(a, 4), dbs_part_integer(b, 4));
    case DBS_T_FLOAT: {
      float x, y;
      std::memcpy(&x, a, 4), std::memcpy(&y, b, 4);
      return order(x, y);
    }
    case DBS_T_DOUBLE: {
      double x, y;
      std::memcpy(&x, a, 8), std::memcpy(&y, b, 8);
      return order(x, y);
    }
    case DBS_T_STRING:
    case DBS_T_MBSTRING:
    case DBS_T_BINARY:
      return compare_bytes(a, b, length);
    // An unknown type is logged but still gets a bytewise order, so the caller has a usable result
    // and no error return to check.
    default:
      dbs_mesg_begin("_compare_cols", "dbs_keys", __LINE__);
      dbs_mesg_append("unknown type in compare cols 0%o\n", type);
      dbs_mesg_flush("dbs_keys", __LINE__);
      return compare_bytes(a, b, length);
  }
}

// One part of a key: a compressed array element by element, else by its type.
int compare_part(const dbs_column *c, const uint8_t *a, const uint8_t *b) {
  if (!compressed(c)) return compare_value(c->type, a, b, c->size);
  // An element length of 0 would divide by zero; such a part has no elements and compares equal.
  int n = c->elem > 0 ? c->size / c->elem : 0;
  for (int e = 0; e < n; e++)
    if (int r = compare_value(c->el_type, a + e * c->elem, b + e * c->elem, c->elem)) return r;
  return 0;
}

bool empty_value(int type, const uint8_t *p, int length) {
  // A number shorter than its type is tested as plain bytes, so the float reads below never run
  // past it.
  if (length < numeric_width(type)) type = DBS_T_BINARY;
  switch (type) {
    case DBS_T_FLOAT: {
      float f;
      std::memcpy(&f, p, 4);
      // Compared as a number, so a negative zero is empty too, although its sign bit is set.
      return f == 0;
    }
    case DBS_T_DOUBLE: {
      double d;
      std::memcpy(&d, p, 8);
      return d == 0;
    }
    case DBS_T_STRING:
    case DBS_T_MBSTRING:
      for (int i = 0; i < length; i++)
        if (p[i] != ' ') return false;
      return true;
    case DBS_T_BYTE:
    case DBS_T_SHORT:
    case DBS_T_LONG:
    case DBS_T_DATE:
    case DBS_T_TIME:
    case DBS_T_BINARY:
      for (int i = 0; i < length; i++)
        if (p[i]) return false;
      return true;
    default:
      return true;
  }
}

// The name must be the server's internal prefix character followed by "uuid" in any case. While no
// server is set, no column qualifies.
bool uuid_column(const dbs_column *c) {
  return c->name[0] && strcasecmp(c->name + 1, "uuid") == 0 && dbs_server && c->name[0] == dbs_server->caps.internal_prefix;
}

}  // namespace

int dbs_column_length(const dbs_column *c) {
  if (compressed(c)) return c->elem;
  if (array(c)) return c->size;  // an element is never split
  int n = c->size;
  // Split parts are the records directly behind `c`, so the columns must stay in one contiguous
  // array. Parts of 250, 250 and 100 bytes, the first two flagged CONT and SPLIT, give 600.
  for (const dbs_column *p = c; (p->flags & DBS_COL_CONT) && (p->flags & DBS_COL_SPLIT); p++) n += p[1].size;
  return n;
}

int dbs_column_total_length(const dbs_column *c) {
  // A depth of 0 counts as one element. A plain array with size 20 and dept 3 takes 60 bytes.
  return (c->flags & DBS_COL_ARRAY) ? dbs_column_length(c) * (c->dept ? c->dept : 1) : dbs_column_length(c);
}

int dbs_column_full_length(const dbs_column *c) {
  if (compressed(c)) return c->elem;
  if ((c->flags & DBS_COL_SPLIT) && !array(c)) return dbs_column_length(c);
  return c->size;
}

int dbs_column_element_count(const dbs_column *c) { return (c->flags & DBS_COL_ARRAY) ? c->dept : 1; }

int dbs_column_element_type(const dbs_column *c) { return compressed(c) ? c->el_type : c->type; }

void dbs_column_info(const dbs_column *c, int *element_type, int *full_length, int *element_count) {
  *element_type = dbs_column_element_type(c);
  *full_length = dbs_column_full_length(c);
  *element_count = dbs_column_element_count(c);
}

int dbs_array_element_position(const dbs_column *c, int element, int *offset, int *length) {
  int n = dbs_column_element_count(c);
  // Elements count from 1: with a length of 20, element 3 is at offset 40. Out of range, both
  // outputs stay untouched.
  if (element < 1 || element > n) return -1;
  *length = dbs_column_length(c);
  *offset = (element - 1) * *length;
  return 0;
}

void dbs_index_maxima(const dbs_dd *dd, int *max_length, int *max_parts) {
  *max_length = *max_parts = 0;
  for (int i = 0; i < dd->n_indexes; i++) {
    const dbs_index &x = dd->indexes[i];
    int length = 0;
    // Only base parts add to the length, because dbs_column_total_length already includes the
    // split parts behind them. The part count below takes in every part.
    for (int p = 0; p < x.n_parts; p++)
      if (x.parts[p]->flags & DBS_COL_BASE) length += dbs_column_total_length(x.parts[p]);
    if (length > *max_length) *max_length = length;
    if (x.n_parts > *max_parts) *max_parts = x.n_parts;
  }
}

// Packs the columns without gaps: lengths 4 and 30 land at 0 and 4, and 34 is returned. Each
// column is one copy from its first offset, so its split parts and elements must be adjacent in
// the row. The caller's key buffer must hold the sum.
int dbs_extract_key(uint8_t *key, const uint8_t *row, dbs_column *const *columns, int count) {
  int at = 0;
  for (int i = 0; i < count; i++) {
    int n = dbs_column_total_length(columns[i]);
    std::memcpy(key + at, row + columns[i]->offset, size_t(n));
    at += n;
  }
  return at;
}

// The inverse of dbs_extract_key; it needs the same column list in the same order, and leaves the
// row's other bytes alone.
int dbs_scatter_key(uint8_t *row, const uint8_t *key, dbs_column *const *columns, int count) {
  int at = 0;
  for (int i = 0; i < count; i++) {
    int n = dbs_column_total_length(columns[i]);
    std::memcpy(row + columns[i]->offset, key + at, size_t(n));
    at += n;
  }
  return at;
}

// Copies by part size, not column length, since each split part is an entry of its own in the
// index.
int dbs_extract_index_key(uint8_t *key, const uint8_t *row, const dbs_index *x) {
  int at = 0;
  for (int p = 0; p < x->n_parts; p++) {
    std::memcpy(key + at, row + x->parts[p]->offset, size_t(x->parts[p]->size));
    at += x->parts[p]->size;
  }
  return at;
}

int dbs_scatter_index_key(uint8_t *row, const uint8_t *key, const dbs_index *x) {
  int at = 0;
  for (int p = 0; p < x->n_parts; p++) {
    std::memcpy(row + x->parts[p]->offset, key + at, size_t(x->parts[p]->size));
    at += x->parts[p]->size;
  }
  return at;
}

// Both sides are row images: each part keeps its row offset, unlike in the packed keys above.
void dbs_copy_key_parts(const dbs_index *x, const uint8_t *from, uint8_t *to) {
  for (int p = 0; p < x->n_parts; p++)
    std::memcpy(to + x->parts[p]->offset, from + x->parts[p]->offset, size_t(x->parts[p]->size));
}

void dbs_copy_column(const dbs_column *c, const uint8_t *from, uint8_t *to) {
  // Follows CONT alone, so the last record of a column must not carry that flag, or the loop runs
  // on into the next column.
  for (const dbs_column *p = c;; p++) {
    std::memcpy(to + p->offset, from + p->offset, size_t(p->size));
    if (!(p->flags & DBS_COL_CONT)) break;
  }
}

int _compare_cols(const uint8_t *x, const uint8_t *y, dbs_column *const *columns, int count) {
  for (int i = 0; i < count; i++) {
    // The first differing part decides. The sign is turned round: when X sorts before Y,
    // compare_part gives -1 and the caller gets 1.
    if (int r = compare_part(columns[i], x, y)) return -r;
    x += columns[i]->size;
    y += columns[i]->size;
  }
  return 0;
}

// Passing B first cancels the reversed sign of _compare_cols, so A before B gives -1.
int dbs_compare_keys(const dbs_index *x, const uint8_t *a, const uint8_t *b) { return _compare_cols(b, a, x->parts, x->n_parts); }

int dbs_key_is_filled(const uint8_t *key, dbs_column *const *columns, int count) {
  for (int i = 0; i < count; i++) {
    const dbs_column *c = columns[i];
    if (compressed(c)) {
      // The test of `elem` comes first in the condition to keep the division from running with 0.
      for (int e = 0; c->elem > 0 && e < c->size / c->elem; e++)
        if (!empty_value(c->el_type, key + e * c->elem, c->elem)) return 1;
    } else if (!empty_value(c->type, key, c->size)) {
      return 1;
    }
    key += c->size;
  }
  return 0;
}

int dbs_floats_differ(const dbs_column *c, const uint8_t *a, const uint8_t *b) {
  bool is_double = dbs_column_element_type(c) == DBS_T_DOUBLE;
  int n = is_double ? 8 : 4;
  // Identical bits are equal at once, whatever value they hold.
  if (std::memcmp(a, b, size_t(n)) == 0) return 0;
  double x, y, bound = is_double ? 4e15 : 4e7;
  if (is_double) {
    std::memcpy(&x, a, 8), std::memcpy(&y, b, 8);
  } else {
    float fx, fy;
    std::memcpy(&fx, a, 4), std::memcpy(&fy, b, 4);
    x = fx, y = fy;
  }
  // Catches 0.0 against -0.0, whose bits differ, and keeps the division below from having a zero
  // divisor.
  if (x == y) return 0;
  // The tolerance is relative: the smaller the gap against the sum, the larger the quotient. For
  // doubles, 1.0 and the next higher value give about 9e15, above 4e15, so they are equal; 1.0 and
  // 1.000000000000001 give about 1.8e15 and differ. Values of opposite sign give at most 1 and
  // differ.
  return std::fabs((x + y) / (x - y)) < bound ? 1 : 0;
}

int dbs_rows_differ(int count, const uint8_t *a, const uint8_t *b, dbs_column *const *columns) {
  for (int i = 0; i < count; i++) {
    const dbs_column *c = columns[i];
    if ((c->flags & DBS_COL_TRIN) || uuid_column(c)) {
      dbs_dd_trace(DBS_TRACE_DEBUG, "\nSKIP comparing column [%s]", c->name);
      continue;
    }
    int type = dbs_column_element_type(c);
    if (type == DBS_T_FLOAT || type == DBS_T_DOUBLE) {
      // Arrays are compared element by element: 24 bytes of doubles make 3 steps.
      int step = type == DBS_T_DOUBLE ? 8 : 4, n = dbs_column_total_length(c) / step;
      for (int e = 0; e < n; e++)
        if (dbs_floats_differ(c, a + c->offset + e * step, b + c->offset + e * step)) return 1;
      continue;
    }
    int n = dbs_column_total_length(c);
    // Multi-language columns have further bytes behind the base text that must be compared too:
    // with elem 30 and dept 4, 31 * 3 + 1 = 94 more.
    if (c->flags & DBS_COL_MULTILANG) n += (c->elem + 1) * (c->dept - 1) + 1;
    if (std::memcmp(a + c->offset, b + c->offset, size_t(n)) != 0) return 1;
  }
  return 0;
}
